// Finding a layer element by id in a room of many elements, as the layer built-ins do for every
// element handle a script passes. The one-element cache is defeated by a shuffled walk, so each
// lookup goes to the room's element map. Reports nanoseconds per lookup (time column, unit ns).
// Also the camera lookups of the eight views that the draw pass makes each frame, and the list of
// instances carried to the next room filled with N of them (milliseconds, one fill: the list keeps
// its room for the rest of the process, so only the first fill grows it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <vector>

#include "Files/Room/Camera.h"
#include "Files/Room/Room.h"
#include "Files/Run/Run_Room.h"

namespace {

constexpr int32_t kElements = 100000;

struct BenchRoom {
  CRoom room;
  std::vector<int32_t> ids;

  BenchRoom() {
    CLayerManager::Init();
    CLayer* layer = CLayerManager::AddLayer(&room, 0, "Assets", kLayerTypeRoom);
    ids.reserve(kElements);
    for (int32_t i = 0; i < kElements; ++i) {
      ids.push_back(CLayerManager::AddNewElement(&room, layer, CLayerManager::NewSpriteElement(), false));
    }
    std::shuffle(ids.begin(), ids.end(), std::mt19937(12345));
  }
  ~BenchRoom() { CLayerManager::CleanUpRoomLayers(&room); }
};

void BM_GetElementFromIDCacheMiss(benchmark::State& state) {
  BenchRoom b;
  size_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(CLayerManager::GetElementFromID(&b.room, b.ids[n]));
    if (++n == b.ids.size()) n = 0;
  }
  state.SetLabel("ns per lookup, 100000 elements, shuffled ids");
}
BENCHMARK(BM_GetElementFromIDCacheMiss);

// The same id again: the room's one-element cache answers.
void BM_GetElementFromIDCacheHit(benchmark::State& state) {
  BenchRoom b;
  const int32_t id = b.ids[0];
  for (auto _ : state) benchmark::DoNotOptimize(CLayerManager::GetElementFromID(&b.room, id));
  state.SetLabel("ns per lookup, repeated id");
}
BENCHMARK(BM_GetElementFromIDCacheHit);

// The cameras of the eight views looked up in turn among 1000 cameras, as the draw pass and the
// view built-ins do each frame: the view-camera entries answer without the table.
void BM_GetCameraOfViews(benchmark::State& state) {
  CCameraManager::Reset();
  CRoom room;
  for (int32_t i = 0; i < 1000; ++i) CCameraManager::CreateCamera();
  for (int32_t v = 0; v < kRoomViewCount; ++v) room.views[v].camera = 100 * v + 7;
  CRoom* saved = CurrentRoom;
  CurrentRoom = &room;
  CCameraManager::UpdateViewCameras();
  int32_t v = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(CCameraManager::GetCamera(room.views[v].camera));
    v = (v + 1) & (kRoomViewCount - 1);
  }
  CurrentRoom = saved;
  CCameraManager::Reset();
  state.SetLabel("ns per lookup, 8 view cameras among 1000");
}
BENCHMARK(BM_GetCameraOfViews);

// N persistent instances kept at a room change. The list is only counted and emptied here, never
// walked (no room is current), so one stand-in pointer serves for every entry.
void BM_KeepManyInstances(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  static std::max_align_t standIn;
  auto* instance = reinterpret_cast<CInstance*>(&standIn);
  CRoom* saved = CurrentRoom;
  CurrentRoom = nullptr;
  for (auto _ : state) {
    for (int32_t i = 0; i < n; ++i) Run_KeepInstance(instance);
    if (Run_KeptInstanceCount() != n) state.SkipWithError("not every instance was kept");
    Run_RestoreKeptInstances();
  }
  CurrentRoom = saved;
  state.SetLabel("ms to keep N instances");
}
BENCHMARK(BM_KeepManyInstances)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
