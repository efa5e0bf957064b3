// Particles: one system holding 100,000 live particles of one built-in shape (a stream of 1,000 a
// step, each living 100 steps, moving with speed, direction wiggle and a colour fade).
//   BM_ParticleUpdate100000: the step's particle pass over the system (ageing, spawning the
//   stream, motion, appearance). Time is per step.
//   BM_ParticleBatch100000: drawing the system into the vertex batch and its flush, on the
//   recording null device (CPU cost only). Time is per frame.
// The counters give how often a particle pool or the batcher's staging memory grew per step or
// frame after warm-up, and how many heap bytes a step left allocated (all should be 0: no
// allocation in the steady state).
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdint>

#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_EmbeddedImage.h"
#include "Files/Graphics_API/DirectX11/GR_D3D.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"
#include "Files/Particle/Particle_System.h"
#include "Platform/Timing.h"
#include "bench/lib/BenchParticles.h"
#include "host/gpu/HostGpu.h"

namespace {

constexpr int32_t kBenchStream = 1000;
constexpr int32_t kBenchLife = 100;

// A system streaming disks until 100,000 are alive; its id.
int32_t Bench_MakeSystem() {
  Particle_Reset();
  return BenchParticles_MakeStream(kBenchLife, kBenchStream, 640, 480);
}

void BM_ParticleUpdate100000(benchmark::State& state) {
  const int32_t sys = Bench_MakeSystem();
  const CParticleEmitter* e = ParticleSystem_Get(sys)->emitters[0];
  const int32_t poolSize = e->poolSize;
  int64_t growths = 0;
  ParticleSystem_UpdateAll();
  const size_t heapBefore = mallinfo2().uordblks;
  for (auto _ : state) {
    ParticleSystem_UpdateAll();
    if (e->poolSize != poolSize) ++growths;
  }
  const size_t heapAfter = mallinfo2().uordblks;
  state.counters["live"] = ParticleSystem_ParticleCount(sys);
  state.counters["heapBytesGrown/step"] =
      (static_cast<double>(heapAfter) - static_cast<double>(heapBefore)) / static_cast<double>(state.iterations());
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
