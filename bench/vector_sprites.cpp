// Drawing vector sprites: one kind 3 shape of 2,000 solid triangles drawn 1,000 times per frame
// at different places on the recording null device, so the CPU cost alone is measured. Repeated
// draws of the unchanged shape replay one cached vertex buffer; the counters report the cache
// entries and bytes held. Reported in milliseconds per frame; read the median.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Graphics/Graphics_Frame.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/DirectX11/GR_D3D.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Vector.h"
#include "Files/Sprite/Sprite_VectorCache.h"
#include "Platform/Timing.h"
#include "host/gpu/HostGpu.h"

namespace {

constexpr int32_t kBenchQuads = 1000;  // two triangles each
constexpr int32_t kBenchDrawsPerFrame = 1000;

void BenchPut(std::vector<uint32_t>& w, float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  w.push_back(u);
}

// A strip of quads 1 pixel wide and 10 high, as one subshape of one solid fill.
std::vector<uint32_t> BenchStripShape() {
  std::vector<uint32_t> w = {1, 0, 1, 0};  // one frame -> shape 0, one shape, its unread word
  BenchPut(w, 0), BenchPut(w, static_cast<float>(kBenchQuads)), BenchPut(w, 0), BenchPut(w, 10);
  const uint32_t points = 2 * (kBenchQuads + 1);
  for (uint32_t v : {1u, 1u, 0u, 1u, 1u, 0xFF0000FFu, 0u, 0u, 0xFFFFFFFFu, points, 0u, 0u,
                     static_cast<uint32_t>(2 * kBenchQuads), 0u, 0u, 0u, 0u, 0u, 0u}) {
    w.push_back(v);
  }
  for (int32_t i = 0; i <= kBenchQuads; ++i) {
    BenchPut(w, static_cast<float>(i)), BenchPut(w, 0);
    BenchPut(w, static_cast<float>(i)), BenchPut(w, 10);
  }
  for (uint32_t q = 0; q < static_cast<uint32_t>(kBenchQuads); ++q) {
    const uint32_t a = 2 * q, b = a + 1, c = a + 2, d = a + 3;
    for (uint32_t v : {a, c, b, b, c, d}) w.push_back(v);
  }
  for (int i = 0; i < 3; ++i) w.push_back(0);  // no masks
  return w;
}

void BM_VectorShapeCachedDraws(benchmark::State& state) {
  Timing_Init();
  GR_D3D_UseNullDevice(true);
  if (!GR_D3D_Init(nullptr, 64, 64, 0)) {
    state.SkipWithError("no null device");
    return;
  }
  const std::vector<uint32_t> stream = BenchStripShape();
  CSprite sprite;
  sprite.Clear();
  std::string why;
  if (!CSprite_LoadVectorShapes(&sprite, reinterpret_cast<const uint8_t*>(stream.data()), stream.size() * 4, 0, 0, 4, 0,
                                &why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  Graphics_SetView(0.0f, 0.0f, 1280.0f, 720.0f, 0.0f);
  for (auto _ : state) {
    for (int32_t i = 0; i < kBenchDrawsPerFrame; ++i) {
      sprite.Draw(0, static_cast<float>(i % 40) * 30.0f, static_cast<float>(i / 40) * 25.0f, 1, 1, 0, 0xFFFFFF, 1);
    }
    VertexBuilder_Flush();
    VertexBuilder_EndFrame();
    HostGpu_ClearNullDeviceLog(GR_D3D_Device());
  }
  state.counters["cache_entries"] = g_SpriteCache.entryCount;
  state.counters["cache_bytes"] = g_SpriteCache.used;
  sprite.Clear();
  SpriteCache_Clear();
  GR_Texture_Shutdown();
  GR_D3D_Shutdown();
}
BENCHMARK(BM_VectorShapeCachedDraws)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
