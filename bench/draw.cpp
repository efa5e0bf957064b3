// Drawing shapes: 10,000 filled rectangles into one frame's batches and their flush, each a
// draw_rectangle call made through the built-in registry as compiled scripts make it (the index
// looked up once, argument pointers, a reused result), on the recording null device (CPU cost: the
// call, vertex writing, batching, the flushes). Time is per frame, so microseconds per frame
// divided by 10 read as nanoseconds per call; the counters say how often the batcher's staging
// memory grew and how many engine heap blocks each frame left behind, after the first frame (both
// should be 0).
//
// Other draw built-ins through the same call path: 1,000 calls of each into one frame and its
// flush on the null device, so microseconds per frame read as nanoseconds per call (text calls
// draw 20 glyphs with the built-in font).
//
// Drawing a room's tilemap: a 1,000 x 1,000-cell tilemap of 16 x 16 tiles drawn through a
// 1280 x 720 view, culled and batched, on the recording null device (CPU cost only: culling,
// texture coordinates, vertex writing and the batch flush). Time is per frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <iterator>
#include <vector>

#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/DirectX11/GR_D3D.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"
#include "Files/Room/Room_DrawTilemap.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/Run_InitFunctions.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"
#include "host/gpu/HostGpu.h"

namespace {

// The null device at 64 x 64, on which each drawing benchmark runs; false (the run skipped) when
// it cannot be made.
bool BenchDraw_OpenNullDevice(benchmark::State& state) {
  Timing_Init();
  GR_D3D_UseNullDevice(true);
  if (GR_D3D_Init(nullptr, 64, 64, 0)) return true;
  state.SkipWithError("no null device");
  return false;
}

void BM_FilledRectangles10000(benchmark::State& state) {
  if (!BenchDraw_OpenNullDevice(state)) return;
  Draw_ResetState();
  InitVLSFunctions();
  const int32_t drawRectangle = Function_FindBuiltIn("draw_rectangle");
  RValue args[5];
  for (RValue& arg : args) RValue_InitReal(&arg, 0.0);
  RValue* pointers[5] = {&args[0], &args[1], &args[2], &args[3], &args[4]};
  RValue result;
  RValue_InitUndefined(&result);
  auto frame = [&] {
    for (int i = 0; i < 10000; ++i) {
      const double x = (i % 100) * 6.0, y = (i / 100) * 6.0;
      args[0].val = x;
      args[1].val = y;
      args[2].val = x + 4.0;
      args[3].val = y + 4.0;
      Function_CallByIndex(nullptr, nullptr, result, 5, drawRectangle, pointers);
    }
    VertexBuilder_Flush();
    VertexBuilder_EndFrame();
    HostGpu_ClearNullDeviceLog(GR_D3D_Device());
  };
  frame();  // the first frame sizes the staging memory and the vertex ring
  const int64_t growths = g_VertexBuilderStats.stagingGrowths;
  const int32_t blocks = MemoryManager_HeapBlocks();
  for (auto _ : state) frame();
  const double frames = static_cast<double>(state.iterations());
  state.counters["stagingGrowths/frame"] = static_cast<double>(g_VertexBuilderStats.stagingGrowths - growths) / frames;
  state.counters["heapBlocksLeft/frame"] = static_cast<double>(MemoryManager_HeapBlocks() - blocks) / frames;
  GR_D3D_Shutdown();
}
BENCHMARK(BM_FilledRectangles10000)->Unit(benchmark::kMicrosecond);

constexpr int kDrawBuiltinCalls = 1000;
constexpr int kDrawBuiltinMaxArgs = 9;
constexpr int kDrawBuiltinNoText = -1;

// A built-in and its arguments; the argument at textAt (if any) is the text, the others reals.
struct DrawBuiltinCase {
  const char* name;
  int argc;
  double args[kDrawBuiltinMaxArgs];
  int textAt;
};
const DrawBuiltinCase kDrawBuiltinCases[] = {
    {"draw_point", 2, {10, 20}, kDrawBuiltinNoText},
    {"draw_line", 4, {10, 20, 40, 60}, kDrawBuiltinNoText},
    {"draw_line_width", 5, {10, 20, 40, 60, 3}, kDrawBuiltinNoText},
    {"draw_rectangle_colour", 9, {10, 20, 40, 60, 255, 65280, 16711680, 16777215, 0}, kDrawBuiltinNoText},
    {"draw_triangle", 7, {10, 20, 40, 60, 5, 70, 0}, kDrawBuiltinNoText},
    {"draw_circle", 4, {30, 30, 12, 0}, kDrawBuiltinNoText},
    {"draw_roundrect", 5, {10, 20, 40, 60, 0}, kDrawBuiltinNoText},
    {"draw_set_colour", 1, {255}, kDrawBuiltinNoText},
    {"draw_set_alpha", 1, {0.5}, kDrawBuiltinNoText},
    {"draw_text", 3, {10, 20, 0}, 2},
    {"draw_text_ext", 5, {10, 20, 0, -1, 400}, 2},
    {"draw_text_transformed", 6, {10, 20, 0, 2, 2, 30}, 2},
    {"draw_text_colour", 8, {10, 20, 0, 255, 255, 65280, 65280, 1}, 2},
};

void BM_DrawBuiltins1000Calls(benchmark::State& state) {
  const DrawBuiltinCase& c = kDrawBuiltinCases[state.range(0)];
  state.SetLabel(c.name);
  if (!BenchDraw_OpenNullDevice(state)) return;
  Draw_ResetState();
  InitVLSFunctions();
  const int32_t index = Function_FindBuiltIn(c.name);
  RValue args[kDrawBuiltinMaxArgs];
  RValue* pointers[kDrawBuiltinMaxArgs];
  for (int i = 0; i < c.argc; ++i) {
    if (i == c.textAt) RValue_InitStringCopy(&args[i], "Score: 0123456789 AB");
    else RValue_InitReal(&args[i], c.args[i]);
    pointers[i] = &args[i];
  }
  RValue result;
  RValue_InitUndefined(&result);
  int64_t vertices = 0;
  auto frame = [&] {
    for (int i = 0; i < kDrawBuiltinCalls; ++i) Function_CallByIndex(nullptr, nullptr, result, c.argc, index, pointers);
    VertexBuilder_Flush();
    vertices = g_VertexBuilderStats.frameVertices;
    VertexBuilder_EndFrame();
    HostGpu_ClearNullDeviceLog(GR_D3D_Device());
  };
  frame();  // the first frame warms the font, the staging memory and the vertex ring
  for (auto _ : state) frame();
  state.counters["vertices/call"] = static_cast<double>(vertices) / kDrawBuiltinCalls;
  for (int i = 0; i < c.argc; ++i) RValue_Free(&args[i]);
  RValue_Free(&result);
  Draw_ResetState();
  GR_Text_Shutdown();
  GR_Texture_Shutdown();
  GR_D3D_Shutdown();
}
BENCHMARK(BM_DrawBuiltins1000Calls)
    ->DenseRange(0, static_cast<int>(std::size(kDrawBuiltinCases)) - 1)
    ->Unit(benchmark::kMicrosecond);

void BM_TilemapDraw1000x1000Through1280x720View(benchmark::State& state) {
  if (!BenchDraw_OpenNullDevice(state)) return;
  CLayerManager::Init();
  std::vector<uint8_t> blob(16 + 64 * 16 * 4, 0xFF);
  const uint32_t w = 64, h = 16;
  memcpy(blob.data(), "RAW ", 4);
  memcpy(blob.data() + 4, &w, 4);
  memcpy(blob.data() + 8, &h, 4);
  static uint32_t frames[4] = {0, 1, 2, 3};
  CBackground set;
  set.texture = GR_Texture_CreateFromImage(blob.data(), static_cast<uint32_t>(blob.size()));
  set.width = 64;
  set.height = 16;
  set.tileWidth = set.tileHeight = 16;
  set.tileColumns = 4;
  set.tileCount = 4;
  set.framesPerTile = 1;
  set.tileFrames = frames;
  CBackground* table[1] = {&set};
  Background_SetTable(table, 1);
  std::vector<uint32_t> cells(1000 * 1000);
  for (size_t i = 0; i < cells.size(); ++i) cells[i] = (1 + static_cast<uint32_t>(i % 3)) | (i % 7 == 0 ? 0x10000000u : 0);
  CLayerTilemapElement map;
  map.tileset = 0;
  map.width = map.height = 1000;
  map.cells = cells.data();
  const DrawArea view{4000, 4000, 4000 + 1280, 4000 + 720};
  for (auto _ : state) {
    Layer_DrawTilemap(view, nullptr, &map, 0, 0, 0);
    VertexBuilder_Flush();
    // A frame's end lets the next frame reuse the vertex ring.
    VertexBuilder_EndFrame();
    HostGpu_ClearNullDeviceLog(GR_D3D_Device());
  }
  map.cells = nullptr;
  Background_SetTable(nullptr, 0);
  GR_Texture_Shutdown();
  GR_D3D_Shutdown();
}
BENCHMARK(BM_TilemapDraw1000x1000Through1280x720View)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
