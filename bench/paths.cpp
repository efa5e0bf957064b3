// Paths built point by point: a grid search through a serpentine maze (the search and the path it
// writes, one point per cell walked), and a path fed by AddPoint as path_add_point feeds it, read
// once at the end or after every point as the potential-field planner reads it; and a position
// read on a long path. Builds are timed whole, in milliseconds, and should grow in proportion to
// the points (the counter "points" is the path's point count).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "Files/Object/MPGrid.h"
#include "Files/Path/Path_Class.h"

namespace {

constexpr int32_t kBenchCellSize = 8;
constexpr int32_t kBenchWallEvery = 4;  // a wall column after every three free ones

// A side x side grid whose every fourth column is a wall open at the bottom or the top in turn:
// the route from the top-left cell to the far corridor's end runs down and up every corridor.
// Returns the grid index; the goal cell comes back in goalX, goalY.
int32_t BenchPaths_Maze(int32_t side, int32_t* goalX, int32_t* goalY) {
  const int32_t grid = MPGrid_Create(0, 0, side, side, kBenchCellSize, kBenchCellSize);
  bool openAtBottom = true;
  for (int32_t x = kBenchWallEvery - 1; x < side; x += kBenchWallEvery) {
    for (int32_t y = 0; y < side; ++y) MPGrid_AddCell(grid, x, y);
    MPGrid_ClearCell(grid, x, openAtBottom ? side - 1 : 0);
    openAtBottom = !openAtBottom;
  }
  // The route leaves corridor k at the bottom when k is even, at the top when odd.
  *goalX = (side - 1) % kBenchWallEvery == kBenchWallEvery - 1 ? side - 2 : side - 1;
  *goalY = (*goalX / kBenchWallEvery) % 2 == 0 ? side - 1 : 0;
  return grid;
}

void BM_MPGridPathSerpentine(benchmark::State& state) {
  const auto side = static_cast<int32_t>(state.range(0));
  int32_t gx = 0, gy = 0;
  const int32_t grid = BenchPaths_Maze(side, &gx, &gy);
  const int32_t half = kBenchCellSize / 2;
  CPath path;
  for (auto _ : state) {
    const bool found = MPGrid_Path(grid, &path, half, half, gx * kBenchCellSize + half, gy * kBenchCellSize + half, false);
    if (!found) state.SkipWithError("the maze has no route");
    benchmark::DoNotOptimize(path.GetLength());
  }
  state.counters["points"] = path.GetCount();
  state.SetLabel("ms per mp_grid_path, search included");
  MPGrid_FreeAll();
}
BENCHMARK(BM_MPGridPathSerpentine)->Arg(125)->Arg(250)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);

// n points added to an open path of the given kind (0 straight, 1 smooth), then its length read.
void BM_PathAddPoints(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  const auto kind = static_cast<int32_t>(state.range(1));
  for (auto _ : state) {
    CPath path;
    path.SetKind(kind);
    path.SetClosed(false);
    for (int32_t i = 0; i < n; ++i) path.AddPoint(static_cast<float>(i * 16), static_cast<float>((i % 7) * 16), 100.0f);
    benchmark::DoNotOptimize(path.GetLength());
  }
  state.counters["points"] = static_cast<double>(n);
  state.SetLabel("ms per path built");
}
BENCHMARK(BM_PathAddPoints)
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->Args({10000, 1})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond);

// n points added to an open straight path with its length read after each, as the
// potential-field planner does to see whether the route still grows.
void BM_PathAddPointsReadingLength(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    CPath path;
    path.SetKind(0);
    path.SetClosed(false);
    float length = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
      path.AddPoint(static_cast<float>(i * 4), static_cast<float>((i % 5) * 4), 100.0f);
      length = path.GetLength();
    }
    benchmark::DoNotOptimize(length);
  }
  state.counters["points"] = static_cast<double>(n);
  state.SetLabel("ms per path built");
}
BENCHMARK(BM_PathAddPointsReadingLength)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// A position read on a straight path of n points, as an instance following it reads one per
// step; the time (nanoseconds per read) should not grow with n.
void BM_PathPositionRead(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  CPath path;
  path.SetClosed(false);
  for (int32_t i = 0; i < n; ++i) path.AddPoint(static_cast<float>(i * 8), static_cast<float>((i % 3) * 8), 100.0f);
  float t = 0.0f;
  for (auto _ : state) {
    float x, y, speed;
    path.GetPosition(t, &x, &y, &speed);
    benchmark::DoNotOptimize(x);
    t = t >= 1.0f ? 0.0f : t + 0.001f;
  }
  state.SetLabel("ns per position read");
}
BENCHMARK(BM_PathPositionRead)->Arg(1000)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
