// Texture drawing through the batcher: one frame of 10,000 textured quads from one texture page
// (a page entry drawn with GR_Texture_DrawTPE, scaled and turned), batched and submitted, on the
// recording null device and on GL in a hidden window (Mesa's software renderer when there is no
// GPU). The goal is at most 1 ms of CPU per frame. Columns: time and CPU per frame, unit ms;
// "quads" is the quads drawn per second of CPU; "staging_growths" counts the times the staging
// memory grew during the timed frames (0: no allocation in the draw loop).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "Files/Graphics/Graphics_Frame.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureDraw.h"
#include "Files/Graphics_API/DirectX11/GR_D3D.h"
#include "Files/Graphics_API/DirectX11/StateManagerM.h"
#include "Files/Graphics_API/DirectX11/TexturesM.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"
#include "Platform/Timing.h"
#include "host/gpu/HostGpu.h"
#include "host/window/HostWindow.h"

namespace {

constexpr int32_t kBenchQuads = 10000;
constexpr uint32_t kBenchPageSide = 256;

HostWindow* g_benchTexWindow = nullptr;

intptr_t BenchTex_WindowProc(HostWindow* window, uint32_t message, uintptr_t wParam, intptr_t lParam, void*) {
  return HostWindow_DefaultProc(window, message, wParam, lParam);
}

bool BenchTex_Start(bool gl) {
  Timing_Init();
  GR_Texture_Shutdown();
  GR_D3D_Shutdown();
  GR_D3D_UseNullDevice(!gl);
  if (gl && g_benchTexWindow == nullptr) {
    if (!HostWindow_Init()) return false;
    HostWindowDesc desc;
    desc.title = "bench";
    desc.clientWidth = 256;
    desc.clientHeight = 256;
    desc.style = kHostWindowHidden;
    desc.proc = BenchTex_WindowProc;
    g_benchTexWindow = HostWindow_Create(desc);
    if (g_benchTexWindow == nullptr) return false;
  }
  if (!GR_D3D_Init(gl ? g_benchTexWindow : nullptr, 256, 256, 0)) return false;
  Graphics_SetView(0, 0, 256, 256, 0);
  return true;
}

void BM_TexturedQuadsPerFrame(benchmark::State& state) {
  if (!BenchTex_Start(state.range(0) == 1)) {
    state.SkipWithError("no GL device here");
    return;
  }
  std::vector<uint8_t> page(16 + kBenchPageSide * kBenchPageSide * 4, 0xFF);
  memcpy(page.data(), "RAW ", 4);
  memcpy(page.data() + 4, &kBenchPageSide, 4);
  memcpy(page.data() + 8, &kBenchPageSide, 4);
  memset(page.data() + 12, 0, 4);
  const int32_t id = GR_Texture_CreateFromImage(page.data(), static_cast<uint32_t>(page.size()));
  const int16_t fields[11] = {32, 32, 16, 16, 0, 0, 16, 16, 16, 16, static_cast<int16_t>(id)};
  uint8_t entry[sizeof fields];
  memcpy(entry, fields, sizeof fields);
  auto frame = [&] {
    for (int32_t i = 0; i < kBenchQuads; ++i) {
      const float x = static_cast<float>(i % 100) * 2.5f;
      const float y = static_cast<float>(i / 100) * 2.5f;
      GR_Texture_DrawTPE(entry, 8, 8, x, y, 1.0f, 1.0f, (i & 1) ? 0.5f : 0.0f, 0xFFFFFF, 1.0f);
    }
    VertexBuilder_Flush();
    VertexBuilder_EndFrame();
  };
  frame();  // the staging memory and the ring reach their size
  frame();
  const int32_t ringBefore = g_VertexBuilderStats.ringCount;
  const int64_t stagingBefore = g_VertexBuilderStats.stagingGrowths;
  int64_t frames = 0;
  for (auto _ : state) {
    frame();
    if ((++frames & 0x3F) == 0 && HostGpu_IsNullDevice(GR_D3D_Device())) {
      state.PauseTiming();
      HostGpu_ClearNullDeviceLog(GR_D3D_Device());
      state.ResumeTiming();
    }
  }
  state.counters["quads"] = benchmark::Counter(static_cast<double>(state.iterations() * kBenchQuads), benchmark::Counter::kIsRate);
  state.counters["staging_growths"] = static_cast<double>(g_VertexBuilderStats.stagingGrowths - stagingBefore);
  state.counters["ring_growths"] = static_cast<double>(g_VertexBuilderStats.ringCount - ringBefore);
  GR_Texture_Shutdown();
}
BENCHMARK(BM_TexturedQuadsPerFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
