// File sandbox and whole-file saves: the cost of resolving a save path and a bundle path (each
// walks the path through the file system so that no symbolic link leads out of its folder), and
// of saving a small file in one step (temporary file, fsync, rename). Reported as time per call
// (ns or us), in a private folder tree under /tmp that is removed afterwards.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Files/IO/Win32/LoadSave.h"
#include "Files/Run/GameFolders.h"
#include "Files/Run/GameHeader.h"

namespace {

namespace fs = std::filesystem;

// A game folder, a save folder under a private data home, and the current folder in the game's.
class BenchFolders {
 public:
  BenchFolders() {
    char pattern[] = "/tmp/vorlane_bench_files_XXXXXX";
    root_ = mkdtemp(pattern) != nullptr ? fs::canonical(pattern).string() : std::string("/tmp");
    fs::create_directories(root_ + "/game/levels");
    fs::create_directories(root_ + "/data/Bench/slots/a");
    oldCwd_ = fs::current_path().string();
    fs::current_path(root_ + "/game");
    setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
    g_GameHeader.projectName = "Bench";
    GameFolders_Reset();
    GameFolders_SetGamePath((root_ + "/game/data.win").c_str());
    LoadSave_SetWorkingDirectory((root_ + "/game/data.win").c_str());
  }
  ~BenchFolders() {
    fs::current_path(oldCwd_);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    LoadSave_Reset();
    GameFolders_Reset();
  }

 private:
  std::string root_;
  std::string oldCwd_;
};

void BM_SavePathResolve(benchmark::State& state) {
  BenchFolders folders;
  char out[4096];
  for (auto _ : state) benchmark::DoNotOptimize(LoadSave_SavePath(out, sizeof out, "slots/a/slot1.sav"));
}
BENCHMARK(BM_SavePathResolve);

void BM_BundlePathResolve(benchmark::State& state) {
  BenchFolders folders;
  char out[4096];
  for (auto _ : state) benchmark::DoNotOptimize(LoadSave_BundlePath(out, sizeof out, "levels/level1.json"));
}
BENCHMARK(BM_BundlePathResolve);

void BM_WriteSaveFileInOneStep(benchmark::State& state) {
  BenchFolders folders;
  const std::string bytes(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state)
    benchmark::DoNotOptimize(LoadSave_WriteSaveFile("slots/a/slot1.sav", bytes.data(), static_cast<int32_t>(bytes.size())));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteSaveFileInOneStep)->Arg(1024)->Arg(64 * 1024)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
