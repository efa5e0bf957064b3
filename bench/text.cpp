// Drawing text: a frame batch of 1,000 draw_text calls of 20 glyphs each with the built-in font
// (glyphs warm), made through the built-in registry as compiled scripts make them (the index
// looked up once, argument pointers, a reused result), on the recording null device (CPU cost
// only: the call, splitting, glyph lookup, quad writing and the batch flush). Time is per frame
// batch, so microseconds per batch read as nanoseconds per call; "allocs/call" counts every heap
// allocation made while drawing (malloc, calloc and realloc, which the engine's allocator also
// goes through), divided by the calls.
//
// font_add of hostile font files made for the purpose, each a few hundred bytes to a few hundred
// KB, whose character maps send whole ranges of characters to shared glyphs: outlines of 32,000
// points, a map group that claims every code up to 0xFFFFFFFF, and kerning tables of thousands of
// pairs on glyphs shared by 65,536 characters. Reported as time per font_add (ms), the growth of
// resident memory while it runs (peak_growth_MB, from the kernel's high-water mark) and the time
// to bring 2,048 of the font's characters into its glyph cache (cache_2048_ms), as a draw of
// them would. The goal is under a second and 120 MB each.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Graphics/Graphics_Font.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/DirectX11/GR_D3D.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"
#include "Files/Run/Run_InitFunctions.h"
#include "Platform/Timing.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_BuiltIn_Table.h"
#include "host/gpu/HostGpu.h"
#include "bench/lib/BenchMemory.h"
#include "tools/fontfile/FontFileWriter.h"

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

constexpr uint32_t kBenchFontCharacters = 0x10000;
constexpr uint32_t kBenchFontManyPoints = 32000;
constexpr int32_t kBenchFontCached = 2048;
constexpr double kBytesPerMB = 1024.0 * 1024.0;

struct BenchFontCase {
  const char* label;
  FontFileDescription description;
};

// `glyphs` glyphs of `points` points, each on an equal share of the first 65,536 characters.
FontFileDescription BenchFont_Shared(uint32_t glyphs, uint32_t points) {
  FontFileDescription d;
  d.glyphPoints.assign(glyphs, points);
  const uint32_t share = kBenchFontCharacters / glyphs;
  for (uint32_t g = 0; g < glyphs; ++g) d.groups.push_back({g * share, g * share + share - 1, g + 1});
  return d;
}

std::vector<BenchFontCase> BenchFont_Cases() {
  std::vector<BenchFontCase> cases;
  cases.push_back({"one 32000-point glyph on 65536 characters", BenchFont_Shared(1, kBenchFontManyPoints)});
  cases.push_back({"8 glyphs of 32000 points on 8192 characters each", BenchFont_Shared(8, kBenchFontManyPoints)});
  FontFileDescription everything = BenchFont_Shared(1, 3);
  everything.groups = {{0, 0xFFFFFFFFu, 1}};
  cases.push_back({"one map group from 0 to 0xFFFFFFFF", everything});
  FontFileDescription kerned = BenchFont_Shared(1, 3);
  kerned.kerning.assign(4000, FontFileKernPair{1, 1, -50});
  cases.push_back({"4000 kerning pairs on one glyph of 65536 characters", kerned});
  FontFileDescription spread = BenchFont_Shared(4, 3);
  for (uint16_t i = 0; i < 30000; ++i) spread.kerning.push_back({static_cast<uint16_t>(1 + i % 4), static_cast<uint16_t>(1 + i / 4 % 4), -20});
  cases.push_back({"30000 kerning pairs across 4 glyphs of 16384 characters", spread});
  return cases;
}

void BM_FontAddSharedGlyphs(benchmark::State& state) {
  const BenchFontCase c = BenchFont_Cases()[static_cast<size_t>(state.range(0))];
  state.SetLabel(c.label);
  Timing_Init();
  GR_D3D_UseNullDevice(true);
  if (!GR_D3D_Init(nullptr, 64, 64, 0)) {
    state.SkipWithError("no null device");
    return;
  }
  Variable_BuiltIn_Init();
  const std::string folder = "/tmp/vorlane-bench-fonts-" + std::to_string(getpid());
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/hostile.ttf", std::ios::binary) << FontFile_Write(c.description);
  Font_SetSystemFontFolder(folder.c_str());
  double growth = 0.0, cacheSeconds = 0.0;
  for (auto _ : state) {
    std::ofstream("/proc/self/clear_refs") << "5";
    const double before = BenchStatusBytes("VmRSS");
    const int32_t index = Font_Add("hostile.ttf", 12, false, false, 32, 0xFFFF);
    CFontVL* font = Font_Get(index);
    if (font == nullptr) {
      state.SkipWithError("font_add made no font");
      break;
    }
    state.PauseTiming();
    const auto start = std::chrono::steady_clock::now();
    for (int32_t ch = 0; ch < kBenchFontCached; ++ch) benchmark::DoNotOptimize(font->GetGlyph(0x100 + ch * 7, true));
    cacheSeconds = std::max(cacheSeconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    growth = std::max(growth, BenchStatusBytes("VmHWM") - before);
    Font_Delete(index);
    state.ResumeTiming();
  }
  state.counters["peak_growth_MB"] = growth / kBytesPerMB;
  state.counters["cache_2048_ms"] = cacheSeconds * 1000.0;
  std::filesystem::remove_all(folder);
  Font_ClearTable();
  Font_ShutdownFreeType();
  Variable_BuiltIn_Free();
  GR_Texture_Shutdown();
  GR_D3D_Shutdown();
}
BENCHMARK(BM_FontAddSharedGlyphs)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
