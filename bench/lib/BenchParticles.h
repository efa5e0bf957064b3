// The particle stream the particle benchmarks update and draw.
#pragma once

#include <cstdint>

#include "Files/Particle/Particle_System.h"

// A system whose one emitter streams `stream` disks a step over a width × height region, each
// living `life` steps, stepped for two lives so that as many are alive as ever will be; its id.
inline int32_t BenchParticles_MakeStream(int32_t life, int32_t stream, float width, float height) {
  const int32_t sys = ParticleSystem_Create(-1, true, nullptr, -1);
  const int32_t em = ParticleEmitter_Create(sys);
  const int32_t type = ParticleType_Create();
  CParticleType* t = ParticleType_Get(type);
  t->shape = 1;
  t->lifeMin = t->lifeMax = life;
  t->speedMin = 1.0f, t->speedMax = 3.0f;
  t->dirMin = 0.0f, t->dirMax = 360.0f, t->dirWiggle = 10.0f;
  t->colourMode = 1, t->c1 = 0xFFFFFF, t->c2 = 0x0000FF;
  t->alpha1 = 1.0f, t->alpha2 = 0.5f, t->alpha3 = 0.0f;
  ParticleEmitter_SetRegion(sys, em, 0, width, 0, height, 0, 0);
  ParticleEmitter_SetStream(sys, em, type, static_cast<float>(stream));
  for (int i = 0; i < 2 * life; ++i) ParticleSystem_Update(sys);
  return sys;
}
