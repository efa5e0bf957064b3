// Drawing sprites: N instances of a 32 x 32 sprite moving and bouncing inside a 1280 x 720 room,
// each drawn by the default instance draw (view culling, frame choice, quad writing) on the
// recording null device, so the CPU cost alone is measured: per frame, the move of every
// instance, its draw and the batch flush. Reported in milliseconds per frame; the median of the
// repetitions is the figure to read.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "Files/Graphics/Graphics_Frame.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/DirectX11/GR_D3D.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"
#include "Files/Object/Instance.h"
#include "Files/Sprite/Sprite.h"
#include "Platform/Timing.h"
#include "host/gpu/HostGpu.h"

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

}  // namespace

BENCHMARK_MAIN();
