// Skeleton sprites: 500 records of one skeleton of 20 bones (a chain) and 15 slots (14 regions and
// one mesh weighted over two bones per vertex), each posed at its own frame of a looping animation
// that turns every bone, then drawn into the vertex batch on the recording null device (CPU cost
// only). Time is per frame (all 500 posed and drawn); the goal is 8 ms or less.
// Counters: runtime allocations per frame and heap bytes a frame left allocated, both after
// warm-up (both should be 0: no allocation in the steady state), and the vertices drawn per frame.
// Loading: skeleton data of a chain of n bones, and an atlas of n regions with data of n slots
// that each show a region of their own, read from their texts; time per load in milliseconds,
// which should grow in proportion to n.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Files/Animation/Skeleton.h"
#include "Files/Graphics/Graphics_Frame.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/DirectX11/GR_D3D.h"
#include "Files/Graphics_API/DirectX11/TexturesM.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"
#include "Files/Run/Run_Frame.h"
#include "Platform/Timing.h"
#include "host/gpu/HostGpu.h"

namespace {

constexpr int32_t kBenchRecords = 500;
constexpr int32_t kBenchBones = 20;
constexpr int32_t kBenchRegionSlots = 14;
constexpr int32_t kBenchMeshSide = 4;  // a 4 x 4 grid of vertices
constexpr int kBenchWarmUpFrames = 60;

// Allocation counting behind the runtime's hooks.
struct BenchSkeletonCounts {
  uint64_t allocations = 0;
};
BenchSkeletonCounts g_BenchSkeleton;
void* BenchSkeleton_Alloc(size_t size, const char*, int) {
  ++g_BenchSkeleton.allocations;
  return std::malloc(size);
}
void BenchSkeleton_Free(void* p) { std::free(p); }
void* BenchSkeleton_Realloc(void* p, size_t size, const char*, int) {
  ++g_BenchSkeleton.allocations;
  return std::realloc(p, size);
}

std::string BenchSkeleton_Json() {
  std::string j = R"({"bones":[{"name":"b0"})";
  for (int32_t b = 1; b < kBenchBones; ++b) {
    j += ",{\"name\":\"b" + std::to_string(b) + "\",\"parent\":\"b" + std::to_string(b - 1) + "\",\"x\":6,\"rotation\":4}";
  }
  j += "],\"slots\":[";
  for (int32_t s = 0; s < kBenchRegionSlots; ++s) {
    j += "{\"name\":\"s" + std::to_string(s) + "\",\"bone\":\"b" + std::to_string(s + 1) + "\",\"attachment\":\"box\"},";
  }
  j += R"({"name":"mesh","bone":"b0","attachment":"m"}],"skins":[{"name":"default","attachments":{)";
  for (int32_t s = 0; s < kBenchRegionSlots; ++s) j += "\"s" + std::to_string(s) + "\":{\"box\":{\"width\":12,\"height\":12}},";
  std::string uvs, vertices, triangles;
  for (int32_t y = 0; y < kBenchMeshSide; ++y) {
    for (int32_t x = 0; x < kBenchMeshSide; ++x) {
      const float u = static_cast<float>(x) / (kBenchMeshSide - 1), v = static_cast<float>(y) / (kBenchMeshSide - 1);
      uvs += (uvs.empty() ? "" : ",") + std::to_string(u) + "," + std::to_string(v);
      // Two bones per vertex, half each.
      vertices += (vertices.empty() ? "" : ",") + std::string("2,") + std::to_string(x % kBenchBones) + "," +
                  std::to_string(x * 8) + "," + std::to_string(y * 8) + ",0.5," + std::to_string((x + 1) % kBenchBones) +
                  "," + std::to_string(x * 8) + "," + std::to_string(y * 8) + ",0.5";
      if (x + 1 < kBenchMeshSide && y + 1 < kBenchMeshSide) {
        const int32_t a = y * kBenchMeshSide + x, b = a + 1, c = a + kBenchMeshSide, d = c + 1;
        triangles += (triangles.empty() ? "" : ",") + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c) +
                     "," + std::to_string(b) + "," + std::to_string(d) + "," + std::to_string(c);
      }
    }
  }
  j += "\"mesh\":{\"m\":{\"type\":\"mesh\",\"path\":\"box\",\"uvs\":[" + uvs + "],\"vertices\":[" + vertices +
       "],\"triangles\":[" + triangles + "]}}}}],\"animations\":{\"wave\":{\"bones\":{";
  for (int32_t b = 0; b < kBenchBones; ++b) {
    j += (b > 0 ? "," : "") + std::string("\"b") + std::to_string(b) +
         "\":{\"rotate\":[{\"time\":0,\"angle\":0},{\"time\":0.5,\"angle\":20,\"curve\":[0.25,0,0.75,1]},{\"time\":1,\"angle\":0}]}";
  }
  j += "}}}}";
  return j;
}

const char* BenchSkeleton_Atlas() { return "\npage.png\nsize: 64,64\nbox\n  xy: 0, 0\n  size: 16, 16\n"; }

void BM_SkeletonAnimateAndDraw500(benchmark::State& state) {
  Timing_Init();
  GR_D3D_UseNullDevice(true);
  if (!GR_D3D_Init(nullptr, 64, 64, 0)) {
    state.SkipWithError("no null device");
    return;
  }
  Skeleton_Reset();
  if (!Sk_SetAllocator(BenchSkeleton_Alloc, BenchSkeleton_Free, BenchSkeleton_Realloc)) {
    state.SkipWithError("skeleton blocks of the engine's allocator are still live");
    return;
  }
  GameSpeed_SetFPS(60.0);
  const std::string json = BenchSkeleton_Json();
  std::vector<uint8_t> texts(json.begin(), json.end());
  const std::string atlas = BenchSkeleton_Atlas();
  texts.insert(texts.end(), atlas.begin(), atlas.end());
  Skeleton_Unscramble(texts.data(), static_cast<int32_t>(json.size()));
  Skeleton_Unscramble(texts.data() + json.size(), static_cast<int32_t>(atlas.size()));
  const int32_t page[3] = {64, 64, 0};
  auto sprite = std::make_unique<CSkeletonSprite>(texts.data(), static_cast<int32_t>(json.size()),
                                                  static_cast<int32_t>(atlas.size()), 0,
                                                  reinterpret_cast<const uint8_t*>(page), nullptr);
  if (!sprite->IsValid()) {
    state.SkipWithError(sprite->LastError());
    return;
  }
  std::vector<uint8_t> pixels(64 * 64 * 4, 255);
  auto* holder = new SkeletonPageHolder{nullptr, GR_Texture_CreateFromPixels(64, 64, pixels.data(), 64 * 64 * 4, kSurfaceFormatRGBA8, 0), 1};
  sprite->atlas->pages->rendererObject = holder;
  Graphics_SetView(0.0f, 0.0f, 1280.0f, 720.0f, 0.0f);
  Sk_SetYDown(true);
  std::vector<std::unique_ptr<CSkeletonInstance>> records;
  for (int32_t i = 0; i < kBenchRecords; ++i) records.push_back(std::make_unique<CSkeletonInstance>(sprite->data));

  int32_t frame = 0;
  int64_t vertices = 0;
  const auto runFrame = [&]() {
    for (int32_t i = 0; i < kBenchRecords; ++i) {
      CSkeletonInstance* r = records[static_cast<size_t>(i)].get();
      r->Update(static_cast<float>((frame + i) % 60), 1.0f, 1.0f, static_cast<float>(i % 4) * 10.0f, nullptr, nullptr);
      sprite->DrawSkeleton(r->skeleton, static_cast<float>(i % 25) * 50.0f, static_cast<float>(i / 25) * 35.0f, 0xFFFFFF,
                           1.0f, r->angle);
    }
    VertexBuilder_Flush();
    vertices = g_VertexBuilderStats.frameVertices;
    VertexBuilder_EndFrame();
    HostGpu_ClearNullDeviceLog(GR_D3D_Device());
    ++frame;
  };
  for (int k = 0; k < kBenchWarmUpFrames; ++k) runFrame();
  const uint64_t allocationsBefore = g_BenchSkeleton.allocations;
  const size_t heapBefore = mallinfo2().uordblks;
  int64_t frames = 0;
  for (auto _ : state) {
    runFrame();
    ++frames;
  }
  const size_t heapAfter = mallinfo2().uordblks;
  state.counters["allocs_per_frame"] =
      frames > 0 ? static_cast<double>(g_BenchSkeleton.allocations - allocationsBefore) / static_cast<double>(frames) : 0.0;
  state.counters["vertices_per_frame"] = static_cast<double>(vertices);
  state.counters["heap_bytes_left"] = static_cast<double>(heapAfter > heapBefore ? heapAfter - heapBefore : 0);
  records.clear();
  sprite->atlas->pages->rendererObject = nullptr;
  GR_Texture_Unload(holder->textureId);
  delete holder;
  sprite.reset();
  Skeleton_Reset();
  GR_D3D_Shutdown();
}
BENCHMARK(BM_SkeletonAnimateAndDraw500)->Unit(benchmark::kMillisecond);

// A chain of n bones, each the child of the one before.
std::string BenchSkeleton_ChainJson(int32_t bones) {
  std::string j = R"({"bones":[{"name":"b0"})";
  for (int32_t b = 1; b < bones; ++b) {
    j += ",{\"name\":\"b" + std::to_string(b) + "\",\"parent\":\"b" + std::to_string(b - 1) + "\",\"x\":1}";
  }
  return j + "]}";
}

// An atlas of n regions "r0" ... on one page, and data of n slots on the root bone, slot i showing
// region i through the default skin.
std::string BenchSkeleton_RegionsAtlas(int32_t regions) {
  std::string a = "\npage.png\nsize: 4096,4096\n";
  for (int32_t r = 0; r < regions; ++r) {
    a += "r" + std::to_string(r) + "\n  xy: " + std::to_string(r % 256 * 16) + ", " + std::to_string(r / 256 % 256 * 16) +
         "\n  size: 16, 16\n";
  }
  return a;
}
std::string BenchSkeleton_RegionsJson(int32_t regions) {
  std::string j = R"({"bones":[{"name":"root"}],"slots":[)";
  for (int32_t r = 0; r < regions; ++r) {
    j += (r > 0 ? ",{\"name\":\"s" : "{\"name\":\"s") + std::to_string(r) + "\",\"bone\":\"root\",\"attachment\":\"r" +
         std::to_string(r) + "\"}";
  }
  j += R"(],"skins":[{"name":"default","attachments":{)";
  for (int32_t r = 0; r < regions; ++r) {
    j += (r > 0 ? ",\"s" : "\"s") + std::to_string(r) + "\":{\"r" + std::to_string(r) + "\":{\"width\":16,\"height\":16}}";
  }
  return j + "}}]}";
}

// Reads the atlas and the data as a skeleton sprite does (no page textures).
void BenchSkeleton_Load(benchmark::State& state, const std::string& atlasText, const std::string& json) {
  if (!Sk_SetAllocator(BenchSkeleton_Alloc, BenchSkeleton_Free, BenchSkeleton_Realloc)) {
    state.SkipWithError("skeleton blocks of the engine's allocator are still live");
    return;
  }
  Sk_SetPageHooks(nullptr, nullptr);
  for (auto _ : state) {
    SkAtlas* atlas = SkAtlas_Create(atlasText.data(), static_cast<int32_t>(atlasText.size()), "", nullptr);
    SkJsonReader* reader = SkJsonReader_Create(atlas);
    SkSkeletonData* data = SkJsonReader_Read(reader, json.data(), json.size());
    if (data == nullptr) state.SkipWithError(reader->error.c_str());
    state.PauseTiming();
    SkSkeletonData_Dispose(data);
    SkJsonReader_Dispose(reader);
    SkAtlas_Dispose(atlas);
    state.ResumeTiming();
  }
}

void BM_SkeletonLoadBoneChain(benchmark::State& state) {
  const auto bones = static_cast<int32_t>(state.range(0));
  BenchSkeleton_Load(state, BenchSkeleton_Atlas(), BenchSkeleton_ChainJson(bones));
  state.SetLabel("ms per load of an n-bone chain");
}
BENCHMARK(BM_SkeletonLoadBoneChain)->Arg(10000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SkeletonLoadAtlasRegions(benchmark::State& state) {
  const auto regions = static_cast<int32_t>(state.range(0));
  BenchSkeleton_Load(state, BenchSkeleton_RegionsAtlas(regions), BenchSkeleton_RegionsJson(regions));
  state.SetLabel("ms per load of n regions shown by n slots");
}
BENCHMARK(BM_SkeletonLoadAtlasRegions)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
