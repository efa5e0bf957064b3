// Drawing text: a frame batch of 1,000 draw_text calls of 20 glyphs each with the built-in font
// (glyphs warm), made through the built-in registry as compiled scripts make them (the index
// looked up once, argument pointers, a reused result), on the recording null device (CPU cost
// only: the call, splitting, glyph lookup, quad writing and the batch flush). Time is per frame
// batch, so microseconds per batch read as nanoseconds per call; "allocs/call" counts every heap
// allocation made while drawing (malloc, calloc and realloc, which the engine's allocator also
// goes through), divided by the calls.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>

#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/DirectX11/GR_D3D.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"
#include "Files/Run/Run_InitFunctions.h"
#include "Platform/Timing.h"
#include "host/gpu/HostGpu.h"

namespace {
std::atomic<int64_t> g_BenchTextAllocations{0};
}  // namespace

// Counting replaces the C allocator's entry points, which a sanitizer's runtime owns itself: under
// one the count stays 0.
#if !defined(VORLANE_SANITIZE) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* block, size_t size);

extern "C" void* malloc(size_t size) {
  g_BenchTextAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
  g_BenchTextAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* block, size_t size) {
  g_BenchTextAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(block, size);
}
#endif

namespace {

constexpr int kBenchTextCalls = 1000;

void BM_DrawText1000Calls20Glyphs(benchmark::State& state) {
  Timing_Init();
  GR_D3D_UseNullDevice(true);
  if (!GR_D3D_Init(nullptr, 64, 64, 0)) {
    state.SkipWithError("no null device");
    return;
  }
  InitVLSFunctions();
  const int32_t drawText = Function_FindBuiltIn("draw_text");
  RValue args[3];
  RValue_InitReal(&args[0], 10.0);
  RValue_InitReal(&args[1], 20.0);
  RValue_InitStringCopy(&args[2], "Score: 0123456789 AB");
  RValue* pointers[3] = {&args[0], &args[1], &args[2]};
  RValue result;
  RValue_InitUndefined(&result);
  auto call = [&] { Function_CallByIndex(nullptr, nullptr, result, 3, drawText, pointers); };
  // Warm: the built-in font, its texture, the scratch line list and the batch's staging memory.
  for (int i = 0; i < 2 * kBenchTextCalls; ++i) call();
  VertexBuilder_Flush();
  VertexBuilder_EndFrame();
  int64_t calls = 0;
  int64_t allocations = 0;
  for (auto _ : state) {
    const int64_t before = g_BenchTextAllocations.load(std::memory_order_relaxed);
    for (int i = 0; i < kBenchTextCalls; ++i) call();
    allocations += g_BenchTextAllocations.load(std::memory_order_relaxed) - before;
    calls += kBenchTextCalls;
    VertexBuilder_Flush();
    VertexBuilder_EndFrame();
    HostGpu_ClearNullDeviceLog(GR_D3D_Device());
  }
  state.counters["allocs/call"] = static_cast<double>(allocations) / static_cast<double>(calls > 0 ? calls : 1);
  state.counters["glyphs/batch"] = 20.0 * kBenchTextCalls;
  RValue_Free(&args[2]);
  GR_Text_Shutdown();
  GR_Texture_Shutdown();
  GR_D3D_Shutdown();
}
BENCHMARK(BM_DrawText1000Calls20Glyphs)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
