// The render-state path every draw takes: a redundant state set (nanoseconds per set; the goal is
// at most 2 ns) and an apply of one dirty state group on the recording null device (nanoseconds
// per apply; the goal is at most 2000 ns of CPU). Google Benchmark's time column, unit ns.
#include <benchmark/benchmark.h>

#include "Files/Graphics_API/DirectX11/GR_D3D.h"
#include "Files/Graphics_API/DirectX11/RenderStateManager.h"
#include "Files/Graphics_API/DirectX11/StateManagerM.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"
#include "Platform/Timing.h"
#include "host/gpu/HostGpu.h"

namespace {

void BenchGpu_Start() {
  if (GR_D3D_Device() != nullptr) return;
  Timing_Init();
  GR_D3D_UseNullDevice(true);
  GR_D3D_Init(nullptr, 64, 64, 0);
  VertexBuilder_Flush();
  StateManager_Apply(true);
}

// Setting a state to the value it holds: a compare, no dirty bit.
void BM_RedundantRenderStateSet(benchmark::State& state) {
  BenchGpu_Start();
  RenderStateManager& rs = g_RenderStateManager;
  rs.SetRenderState(kRS_CullMode, 2);
  rs.ApplyDirty();
  for (auto _ : state) {
    rs.SetRenderState(kRS_CullMode, 2);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_RedundantRenderStateSet);

// One group (the blend state) rebuilt from the shadow and handed to the device. The null
// device's log is emptied now and then so that it does not grow without bound.
void BM_StateManagerApplyOneGroup(benchmark::State& state) {
  BenchGpu_Start();
  int64_t applies = 0;
  for (auto _ : state) {
    g_StateManager.dirty = kStateDirtyBlend;
    StateManager_Apply(true);
    if ((++applies & 0xFFFF) == 0) {
      state.PauseTiming();
      HostGpu_ClearNullDeviceLog(GR_D3D_Device());
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_StateManagerApplyOneGroup);

}  // namespace

BENCHMARK_MAIN();
