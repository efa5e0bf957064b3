// A GUI UI layer of 1000 panels, one sprite element each, laid out and placed as the GUI pass does
// every frame. Reports microseconds per frame (time column, unit us) and the heap allocations made
// per frame in the steady state (counter "allocs_per_frame", expected 0).
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Files/Room/Room.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Sprite/Sprite.h"
#include "Files/UI/FlexNode.h"
#include "Files/UI/UILayer_List.h"

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);

namespace {
std::atomic<int64_t> g_FlexBenchAllocs{0};
}  // namespace

// Every heap allocation of the process passes here, so the steady state can be shown to make none.
extern "C" void* malloc(size_t n) {
  g_FlexBenchAllocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
extern "C" void* calloc(size_t c, size_t n) {
  g_FlexBenchAllocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(c, n);
}
extern "C" void* realloc(void* p, size_t n) {
  g_FlexBenchAllocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}

namespace {

constexpr uint32_t kPanels = 1000;

// The chunk: one GUI layer, a wrapping row of 1000 panels of 24 x 24, each with one sprite.
struct FlexBenchImage {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(8, 0);
  uint32_t Words(const std::vector<uint32_t>& words) {
    const uint32_t at = static_cast<uint32_t>(bytes.size());
    for (uint32_t w : words) {
      uint8_t b[4];
      memcpy(b, &w, 4);
      bytes.insert(bytes.end(), b, b + 4);
    }
    return at;
  }
  static uint32_t F(float f) {
    uint32_t w;
    memcpy(&w, &f, 4);
    return w;
  }
  GameFileChunk Build() {
    std::vector<uint32_t> panels;
    for (uint32_t i = 0; i < kPanels; ++i) {
      const uint32_t sprite = Words({5, 0, 0, 0, 0, 0, 0, F(1), F(1), 0xFFFFFFFFu, F(1), 0, 0, 0, 1, 4, 0, 0, 0, 0, 0});
      std::vector<uint32_t> props(50, 0);
      props[1] = F(24), props[2] = 1, props[3] = F(24), props[4] = 1, props[22] = 1;
      panels.push_back(Words({1, Words(props), 1, sprite}));
    }
    const char name[8] = "Bench";
    const uint32_t nameAt = static_cast<uint32_t>(bytes.size());
    bytes.insert(bytes.end(), name, name + 8);
    std::vector<uint32_t> layerProps = {nameAt, 1, 1, 0, 2 /* row */, 1 /* wrap */};
    layerProps.resize(3 + 16, 0);
    std::vector<uint32_t> layer = {0, Words(layerProps), kPanels};
    layer.insert(layer.end(), panels.begin(), panels.end());
    const uint32_t layerAt = Words(layer);
    const uint32_t payload = Words({1, layerAt});
    return GameFileChunk{GameFile_Tag("UILR"), payload, 8};
  }
};

void BM_GuiLayerLayoutAndPlace(benchmark::State& state) {
  CLayerManager::Init();
  CSprite sprite;
  sprite.width = 16;
  sprite.height = 16;
  CSprite* table[1] = {&sprite};
  Sprite_SetTable(table, 1);
  CRoom room;
  CurrentRoom = &room;
  FlexBenchImage image;
  const GameFileChunk chunk = image.Build();
  UILayer_ReadChunk(image.bytes.data() + chunk.offset, chunk.size, image.bytes.data());
  UILayer_StartAll();
  const vl::uilayer::UIRect gui{0, 0, 1280, 720};
  for (int i = 0; i < 3; ++i) UILayer_LayoutAll(gui, kLayerTypeUIGui);  // first layouts settle
  const int64_t before = g_FlexBenchAllocs.load();
  int64_t frames = 0;
  for (auto _ : state) {
    UILayer_LayoutAll(gui, kLayerTypeUIGui);
    ++frames;
  }
  const int64_t allocs = g_FlexBenchAllocs.load() - before;
  state.counters["allocs_per_frame"] = frames > 0 ? static_cast<double>(allocs) / static_cast<double>(frames) : 0;
  state.SetLabel("us per frame, 1000 panels with one sprite each");
  UILayer_Reset();
  CLayerManager::CleanUpRoomLayers(&room);
  CurrentRoom = nullptr;
  Sprite_SetTable(nullptr, 0);
}
BENCHMARK(BM_GuiLayerLayoutAndPlace)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
