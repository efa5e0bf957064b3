// Particles: one system holding 100,000 live particles of one built-in shape (a stream of 1,000 a
// step, each living 100 steps, moving with speed, direction wiggle and a colour fade).
//   BM_ParticleUpdate100000: one update of the system (ageing, spawning the stream, motion,
//   appearance). Time is per update.
//   BM_ParticleBatch100000: drawing the system into the vertex batch and its flush, on the
//   recording null device (CPU cost only). Time is per frame.
// The counters give how often a particle pool or the batcher's staging memory grew per step or
// frame after warm-up (both should be 0: no allocation in the steady state).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_EmbeddedImage.h"
#include "Files/Graphics_API/DirectX11/GR_D3D.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"
#include "Files/Particle/Particle_System.h"
#include "Platform/Timing.h"
#include "host/gpu/HostGpu.h"

namespace {

constexpr int32_t kBenchStream = 1000;
constexpr int32_t kBenchLife = 100;
constexpr int kBenchWarmUpSteps = 2 * kBenchLife;

// A system streaming disks until 100,000 are alive; its id.
int32_t Bench_MakeSystem() {
  Particle_Reset();
  const int32_t sys = ParticleSystem_Create(-1, true, nullptr, -1);
  const int32_t em = ParticleEmitter_Create(sys);
  const int32_t type = ParticleType_Create();
  CParticleType* t = ParticleType_Get(type);
  t->shape = 1;
  t->lifeMin = t->lifeMax = kBenchLife;
  t->speedMin = 1.0f, t->speedMax = 3.0f;
  t->dirMin = 0.0f, t->dirMax = 360.0f, t->dirWiggle = 10.0f;
  t->colourMode = 1, t->c1 = 0xFFFFFF, t->c2 = 0x0000FF;
  t->alpha1 = 1.0f, t->alpha2 = 0.5f, t->alpha3 = 0.0f;
  ParticleEmitter_SetRegion(sys, em, 0, 640, 0, 480, 0, 0);
  ParticleEmitter_SetStream(sys, em, type, static_cast<float>(kBenchStream));
  for (int i = 0; i < kBenchWarmUpSteps; ++i) ParticleSystem_Update(sys);
  return sys;
}

void BM_ParticleUpdate100000(benchmark::State& state) {
  const int32_t sys = Bench_MakeSystem();
  const CParticleEmitter* e = ParticleSystem_Get(sys)->emitters[0];
  const int32_t capacity = e->capacity;
  int64_t growths = 0;
  for (auto _ : state) {
    ParticleSystem_Update(sys);
    if (e->capacity != capacity) ++growths;
  }
  state.counters["live"] = ParticleSystem_ParticleCount(sys);
  state.counters["poolGrowths/step"] = static_cast<double>(growths) / static_cast<double>(state.iterations());
  Particle_Reset();
}
BENCHMARK(BM_ParticleUpdate100000)->Unit(benchmark::kMillisecond);

void BM_ParticleBatch100000(benchmark::State& state) {
  Timing_Init();
  GR_D3D_UseNullDevice(true);
  if (!GR_D3D_Init(nullptr, 64, 64, 0)) {
    state.SkipWithError("no null device");
    return;
  }
  Draw_ResetState();
  BuiltinImages_Register(BuiltinImages_Table());
  const int32_t sys = Bench_MakeSystem();
  Particle_InitShapeTextures();
  if (g_Particles.shapeTextures[1] == nullptr) {
    state.SkipWithError("no shape texture");
    return;
  }
  auto frame = [sys] {
    ParticleSystem_Draw(sys, 0xFFFFFF, 1.0f);
    VertexBuilder_Flush();
    VertexBuilder_EndFrame();
    HostGpu_ClearNullDeviceLog(GR_D3D_Device());
  };
  frame();  // the first frame sizes the staging memory and the vertex ring
  const int64_t growths = g_VertexBuilderStats.stagingGrowths;
  for (auto _ : state) frame();
  state.counters["live"] = ParticleSystem_ParticleCount(sys);
  state.counters["stagingGrowths/frame"] =
      static_cast<double>(g_VertexBuilderStats.stagingGrowths - growths) / static_cast<double>(state.iterations());
  Particle_Shutdown();
  GR_D3D_Shutdown();
}
BENCHMARK(BM_ParticleBatch100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
