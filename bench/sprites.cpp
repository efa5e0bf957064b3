// Drawing sprites: N instances of a 32 x 32 sprite moving and bouncing inside a 1280 x 720 room,
// each drawn by the default instance draw (view culling, frame choice, quad writing) on the
// recording null device, so the CPU cost alone is measured: per frame, the move of every
// instance, its draw and the batch flush. Reported in milliseconds per frame; the median of the
// repetitions is the figure to read.
//
// The sprite scene on the real GL path, to set beside a peer engine's bunnymark: N 32 x 32 sprites
// from one texture moving and bouncing in an 800 x 600 hidden window, each drawn by the default
// instance draw, the frame presented (carried to the window and swapped, no vertical sync). 60
// warm-up frames, then 300 timed ones, each from the frame's start to its present's return; it
// prints "vorlane bunnies=N median_frame_ms=... p90_ms=..." and reports the median in
// milliseconds. With DISPLAY set (e.g. under xvfb-run, as the peer is run) the window is on that
// display; without one it is on SDL's offscreen driver, as the GPU tests open theirs. BUNNIES=N
// runs that count alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Files/Graphics/Graphics_Frame.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/DirectX11/GR_D3D.h"
#include "Files/Graphics_API/DirectX11/PresentM.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"
#include "Files/Object/Instance.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Sprite/Sprite.h"
#include "Platform/Timing.h"
#include "host/gpu/HostGpu.h"
#include "host/window/HostWindow.h"

namespace {

constexpr float kRoomWidth = 1280.0f;
constexpr float kRoomHeight = 720.0f;
constexpr int32_t kFirstBenchInstanceId = 100000;

void BM_SpriteDefaultDrawMovingInstances(benchmark::State& state) {
  const auto count = static_cast<int32_t>(state.range(0));
  Timing_Init();
  GR_D3D_UseNullDevice(true);
  if (!GR_D3D_Init(nullptr, 64, 64, 0)) {
    state.SkipWithError("no null device");
    return;
  }
  std::vector<uint8_t> blob(16 + 32 * 32 * 4, 0xFF);
  const uint32_t side = 32;
  memcpy(blob.data(), "RAW ", 4);
  memcpy(blob.data() + 4, &side, 4);
  memcpy(blob.data() + 8, &side, 4);
  const int32_t page = GR_Texture_CreateFromImage(blob.data(), static_cast<uint32_t>(blob.size()));
  std::array<int16_t, 11> entry = {0, 0, 32, 32, 0, 0, 32, 32, 32, 32, static_cast<int16_t>(page)};
  CSprite sprite;
  sprite.Clear();
  sprite.width = sprite.height = 32;
  sprite.originX = sprite.originY = 16;
  sprite.frames.push_back(reinterpret_cast<uint8_t*>(entry.data()));
  sprite.frameCount = 1;
  sprite.ComputeCullRadius();
  CSprite* table[1] = {&sprite};
  Sprite_SetTable(table, 1);
  Graphics_SetView(0.0f, 0.0f, kRoomWidth, kRoomHeight, 0.0f);

  std::vector<std::unique_ptr<CInstance>> instances;
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / static_cast<float>(1u << 24);
  };
  for (int32_t i = 0; i < count; ++i) {
    auto inst = std::make_unique<CInstance>(next() * kRoomWidth, next() * kRoomHeight, kFirstBenchInstanceId + i, -1, false);
    inst->sprite_index = 0;
    inst->hspeed = next() * 8.0f - 4.0f;
    inst->vspeed = next() * 8.0f - 4.0f;
    instances.push_back(std::move(inst));
  }
  double vertices = 0.0;
  for (auto _ : state) {
    for (auto& inst : instances) {
      CInstance& i = *inst;
      i.x += i.hspeed;
      i.y += i.vspeed;
      if (i.x < 0.0f || i.x > kRoomWidth) i.hspeed = -i.hspeed;
      if (i.y < 0.0f || i.y > kRoomHeight) i.vspeed = -i.vspeed;
      sprite.DrawInstance(&i);
    }
    VertexBuilder_Flush();
    vertices = static_cast<double>(g_VertexBuilderStats.frameVertices);
    VertexBuilder_EndFrame();
    HostGpu_ClearNullDeviceLog(GR_D3D_Device());
  }
  state.counters["instances"] = static_cast<double>(count);
  state.counters["vertices_per_frame"] = vertices;
  instances.clear();
  Sprite_SetTable(nullptr, 0);
  GR_Texture_Shutdown();
  GR_D3D_Shutdown();
}
BENCHMARK(BM_SpriteDefaultDrawMovingInstances)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(30000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

constexpr int kSceneWidth = 800;
constexpr int kSceneHeight = 600;
constexpr float kSceneMaxX = 768.0f;  // the peer keeps the sprite's top-left inside these
constexpr float kSceneMaxY = 568.0f;
constexpr int kSceneSide = 32;
constexpr int kSceneWarmFrames = 60;
constexpr int kSceneTimedFrames = 300;
constexpr uint32_t kSceneClearColour = 0xFF1A1A1Au;  // 0.1 grey, opaque
constexpr uint32_t kSceneClearColourAndDepth = 7;

intptr_t SceneWindowProc(HostWindow* window, uint32_t message, uintptr_t wParam, intptr_t lParam, void*) {
  return HostWindow_DefaultProc(window, message, wParam, lParam);
}

// The peer's texture: red stripes across, blue stripes down, green at 0.6, opaque.
std::vector<uint8_t> SceneTextureBlob() {
  std::vector<uint8_t> blob(16 + kSceneSide * kSceneSide * 4, 0);
  const uint32_t side = kSceneSide;
  memcpy(blob.data(), "RAW ", 4);
  memcpy(blob.data() + 4, &side, 4);
  memcpy(blob.data() + 8, &side, 4);
  for (int y = 0; y < kSceneSide; ++y) {
    for (int x = 0; x < kSceneSide; ++x) {
      uint8_t* p = blob.data() + 16 + (y * kSceneSide + x) * 4;
      p[0] = x % 8 < 4 ? 255 : 128;
      p[1] = 153;
      p[2] = y % 8 < 4 ? 255 : 77;
      p[3] = 255;
    }
  }
  return blob;
}

void BM_SpriteSceneOnGL(benchmark::State& state) {
  const auto count = static_cast<int32_t>(state.range(0));
  Timing_Init();
  Present_Reset();
  g_FrameState.timingMethod = 1;
  g_FrameState.swapInterval = 0;
  GR_D3D_UseNullDevice(false);
  if (!HostWindow_Init()) {
    state.SkipWithError(HostWindow_GetLastError());
    return;
  }
  HostWindowDesc desc;
  desc.title = "vorlane sprite scene";
  desc.clientWidth = kSceneWidth;
  desc.clientHeight = kSceneHeight;
  desc.style = kHostWindowHidden;
  desc.proc = SceneWindowProc;
  HostWindow* window = HostWindow_Create(desc);
  if (window == nullptr || !GR_D3D_Init(window, kSceneWidth, kSceneHeight, 0)) {
    state.SkipWithError("no GL window");
    if (window != nullptr) HostWindow_Destroy(window);
    HostWindow_Shutdown();
    return;
  }
  SetVSync(false);
  std::vector<uint8_t> blob = SceneTextureBlob();
  const int32_t page = GR_Texture_CreateFromImage(blob.data(), static_cast<uint32_t>(blob.size()));
  std::array<int16_t, 11> entry = {0, 0, kSceneSide, kSceneSide, 0, 0, kSceneSide, kSceneSide, kSceneSide, kSceneSide,
                                   static_cast<int16_t>(page)};
  CSprite sprite;
  sprite.Clear();
  sprite.width = sprite.height = kSceneSide;
  sprite.originX = sprite.originY = 0;
  sprite.frames.push_back(reinterpret_cast<uint8_t*>(entry.data()));
  sprite.frameCount = 1;
  sprite.ComputeCullRadius();
  CSprite* table[1] = {&sprite};
  Sprite_SetTable(table, 1);

  std::vector<std::unique_ptr<CInstance>> instances;
  uint32_t seed = 42;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / static_cast<float>(1u << 24);
  };
  for (int32_t i = 0; i < count; ++i) {
    auto inst = std::make_unique<CInstance>(next() * kSceneMaxX, next() * kSceneMaxY, kFirstBenchInstanceId + i, -1, false);
    inst->sprite_index = 0;
    inst->hspeed = next() * 4.0f - 2.0f;
    inst->vspeed = next() * 4.0f - 2.0f;
    instances.push_back(std::move(inst));
  }
  auto frame = [&] {
    Graphics_BeginFrame();
    for (auto& inst : instances) {
      CInstance& i = *inst;
      i.x += i.hspeed;
      i.y += i.vspeed;
      if (i.x < 0.0f || i.x > kSceneMaxX) i.hspeed = -i.hspeed;
      if (i.y < 0.0f || i.y > kSceneMaxY) i.vspeed = -i.vspeed;
    }
    Graphics_SetView(0.0f, 0.0f, kSceneWidth, kSceneHeight, 0.0f);
    VertexBuilder_Flush();
    GR_D3D_Clear(kSceneClearColour, 1.0f, 0, kSceneClearColourAndDepth);
    for (auto& inst : instances) sprite.DrawInstance(inst.get());
    Graphics_EndFrame(true);
  };
  std::vector<double> times;
  for (auto _ : state) {
    times.clear();
    for (int f = 0; f < kSceneWarmFrames + kSceneTimedFrames; ++f) {
      HostMsg msg;
      while (HostWindow_PeekMessage(&msg)) HostWindow_DispatchMessage(msg);
      const auto start = std::chrono::steady_clock::now();
      frame();
      const auto end = std::chrono::steady_clock::now();
      if (f >= kSceneWarmFrames) times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    state.SetIterationTime(0.001 * [&] {
      std::vector<double> sorted = times;
      std::sort(sorted.begin(), sorted.end());
      return sorted[sorted.size() / 2];
    }());
  }
  std::sort(times.begin(), times.end());
  // The peer's rank choice: element floor(n / 2) and floor(n * 0.9) of the sorted times, 1-based.
  const double median = times[times.size() / 2 - 1];
  const double p90 = times[times.size() * 9 / 10 - 1];
  printf("vorlane bunnies=%d median_frame_ms=%.3f p90_ms=%.3f\n", count, median, p90);
  fflush(stdout);
  state.counters["median_frame_ms"] = median;
  state.counters["p90_ms"] = p90;
  instances.clear();
  Sprite_SetTable(nullptr, 0);
  GR_Texture_Shutdown();
  GR_D3D_Shutdown();
  HostWindow_Destroy(window);
  HostWindow_Shutdown();
}
}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::internal::Benchmark* scene = benchmark::RegisterBenchmark("BM_SpriteSceneOnGL", BM_SpriteSceneOnGL);
  scene->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  if (const char* only = getenv("BUNNIES"); only != nullptr && atoi(only) > 0) {
    scene->Arg(atoi(only));
  } else {
    scene->Arg(1000)->Arg(10000)->Arg(30000);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
