// Particle_System: particle systems, emitters and particle types.
//
// LEAST FORM that later work extends: only the two counts that handle checks compare indices
// with. The particle code keeps them as it makes systems and types.
// Threads: main thread only.
#pragma once

#include <cstdint>

extern int32_t g_ParticleSystemCount;
extern int32_t g_ParticleTypeCount;

// Particle system instances that can be addressed (indices below it).
inline int32_t ParticleSystem_Count() { return g_ParticleSystemCount; }
// Particle type slots.
inline int32_t ParticleType_Count() { return g_ParticleTypeCount; }
