// The render-state path every draw takes: a redundant state set (nanoseconds per set; the goal is
// at most 2 ns) and an apply of one dirty state group (nanoseconds per apply; the goal is at most
// 2000 ns of CPU), on the recording null device and on GL in a hidden window (Mesa's software
// renderer when there is no GPU). Then one call of a fast vertex writer (nanoseconds per call; the
// goal is at most 10 ns). Google Benchmark's time and CPU columns, unit ns.
#include <benchmark/benchmark.h>

#include "Files/Buffer/Buffer_Vertex.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"

#include "Files/Graphics_API/DirectX11/GR_D3D.h"
#include "Files/Graphics_API/DirectX11/RenderStateManager.h"
#include "Files/Graphics_API/DirectX11/StateManagerM.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"
#include "Platform/Timing.h"
#include "host/gpu/HostGpu.h"
#include "host/window/HostWindow.h"

namespace {

HostWindow* g_benchGpuWindow = nullptr;

intptr_t BenchGpu_WindowProc(HostWindow* window, uint32_t message, uintptr_t wParam, intptr_t lParam, void*) {
  return HostWindow_DefaultProc(window, message, wParam, lParam);
}

// The display on the null device, or on GL; false when GL cannot be had here.
bool BenchGpu_Start(bool gl) {
  const bool onGL = GR_D3D_Device() != nullptr && !HostGpu_IsNullDevice(GR_D3D_Device());
  if (GR_D3D_Device() != nullptr && onGL == gl) return true;
  Timing_Init();
  GR_D3D_Shutdown();
  GR_D3D_UseNullDevice(!gl);
  if (gl && g_benchGpuWindow == nullptr) {
    if (!HostWindow_Init()) return false;
    HostWindowDesc desc;
    desc.title = "bench";
    desc.clientWidth = 64;
    desc.clientHeight = 64;
    desc.style = kHostWindowHidden;
    desc.proc = BenchGpu_WindowProc;
    g_benchGpuWindow = HostWindow_Create(desc);
    if (g_benchGpuWindow == nullptr) return false;
  }
  if (!GR_D3D_Init(gl ? g_benchGpuWindow : nullptr, 64, 64, 0)) return false;
  VertexBuilder_Flush();
  StateManager_Apply(true);
  return true;
}

// Setting a state to the value it holds: a compare, no dirty bit.
void BM_RedundantRenderStateSet(benchmark::State& state) {
  BenchGpu_Start(false);
  RenderStateManager& rs = g_RenderStateManager;
  rs.SetRenderState(kRS_CullMode, 2);
  rs.ApplyDirty();
  for (auto _ : state) {
    rs.SetRenderState(kRS_CullMode, 2);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_RedundantRenderStateSet);

// One group (the blend state) rebuilt from the shadow and handed to the device: range 0 the null
// device, whose log is emptied now and then so that it does not grow without bound; range 1 GL.
void BM_StateManagerApplyOneGroup(benchmark::State& state) {
  if (!BenchGpu_Start(state.range(0) == 1)) {
    state.SkipWithError("no GL device here");
    return;
  }
  int64_t applies = 0;
  for (auto _ : state) {
    g_StateManager.dirty = kStateDirtyBlend;
    StateManager_Apply(true);
    if ((++applies & 0xFFFF) == 0 && HostGpu_IsNullDevice(GR_D3D_Device())) {
      state.PauseTiming();
      HostGpu_ClearNullDeviceLog(GR_D3D_Device());
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_StateManagerApplyOneGroup)->Arg(0)->Arg(1);

// vertex_position of the fast set, called as the registry calls it, into a begun buffer of a
// (position, colour) format; the buffer is rewound every 4096 calls so that it stays in cache.
void BM_FastVertexWriter(benchmark::State& state) {
  if (Function_FindBuiltIn("vertex_begin") < 0) {
    VertexBuffer_InitFunctions();
    VertexFormat_InitFunctions();
  }
  VertexBuffer_SelectWriters(false);
  VertexFormat* live = nullptr;
  {
    RValue result;
    RValue_InitUndefined(&result);
    Function_GetEntry(Function_FindBuiltIn("vertex_format_begin"))->function(result, nullptr, nullptr, 0, nullptr);
    Function_GetEntry(Function_FindBuiltIn("vertex_format_add_position"))->function(result, nullptr, nullptr, 0, nullptr);
    Function_GetEntry(Function_FindBuiltIn("vertex_format_add_colour"))->function(result, nullptr, nullptr, 0, nullptr);
    Function_GetEntry(Function_FindBuiltIn("vertex_format_end"))->function(result, nullptr, nullptr, 0, nullptr);
    live = VertexFormat_Get(RefValue_IndexOf(result.v64));
  }
  const int32_t index = VertexBuffer_Create(kVertexBufferDefaultCapacity);
  CVertexBuffer* b = VertexBuffer_Get(index);
  b->writing_format = live->id;
  b->writing_format_ptr = live;
  b->elements_per_vertex = static_cast<uint32_t>(live->element_count);
  RValue args[3];
  args[0].v64 = RefValue_Make(kRefTypeVertexBuffer, index);
  args[0].flags = 0;
  args[0].kind = VALUE_REF;
  RValue_InitReal(&args[1], 12.5);
  RValue_InitReal(&args[2], 7.25);
  BuiltinFunction writer = Function_GetEntry(Function_FindBuiltIn("vertex_position"))->function;
  RValue result;
  RValue_InitUndefined(&result);
  uint32_t calls = 0;
  for (auto _ : state) {
    writer(result, nullptr, nullptr, 3, args);
    if ((++calls & 0xFFF) == 0) {
      b->length = 0;
      b->vertex_count = 0;
    }
  }
  benchmark::DoNotOptimize(b->length);
  VertexBuffer_FreeAll();
  VertexFormat_FreeAll();
  VertexBuffer_SelectWriters(true);
}
BENCHMARK(BM_FastVertexWriter);

}  // namespace

BENCHMARK_MAIN();
