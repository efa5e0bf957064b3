// File services: the cost of resolving a save path and a bundle path (each walks the path through
// the file system so that no symbolic link leads out of its folder), of saving a small file in one
// step (temporary file, fsync, rename), of reading a 10 MB text file line by line through a text
// handle, and of json_parse and json_stringify over a 1 MB JSON text. Reported as time per call and
// as bytes per second, in a private folder tree under /tmp that is removed afterwards. The
// background unzip of four 128 MB zero-filled entries reports how far the process's resident
// memory grows while it runs (peak_growth_MB, from the kernel's high-water mark) and the most entry
// bytes the extraction held at once (held_peak_KB). load_csv of a 32 KB file whose first row has
// 16,384 fields over 8,191 one-field lines (a 16384 x 8192 grid of 2 GiB), loaded and destroyed,
// reports the same growth of resident memory; the goal is well under a second and 200 MB.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_File.h"
#include "Files/IO/Win32/LoadSave.h"
#include "Files/Networking/HttpRequest.h"
#include "Files/Run/Run_Unzip.h"
#include "Files/Run/GameFolders.h"
#include "Files/Run/GameHeader.h"
#include "bench/lib/BenchMemory.h"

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

constexpr int32_t kReadlnFileBytes = 10 * 1024 * 1024;
constexpr int32_t kJsonTextBytes = 1024 * 1024;

// The file family registered once, and the collector's roots for the values JSON makes.
struct BenchBuiltins {
  BenchBuiltins() {
    MemoryManager_EnablePools();
    g_GCCurrentGeneration = kGCOldestGeneration;
    g_GlobalObject = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
    GC_InitRoots(g_GlobalObject);
    g_GCCurrentGeneration = 0;
    File_InitFunctions();
  }
  static BuiltinFunction Get(const char* name) { return Function_GetEntry(Function_FindBuiltIn(name))->function; }
};

BenchBuiltins& Builtins() {
  static BenchBuiltins* builtins = new BenchBuiltins();
  return *builtins;
}

double CallReal(BuiltinFunction f, RValue* args, int argc) {
  RValue result;
  RValue_InitUndefined(&result);
  f(result, nullptr, nullptr, argc, args);
  const double value = RValue_RealOf(&result);
  RValue_Free(&result);
  return value;
}

void BM_TextReadln10MB(benchmark::State& state) {
  BenchFolders folders;
  Builtins();
  std::string text;
  for (int i = 0; static_cast<int32_t>(text.size()) < kReadlnFileBytes; ++i) {
    text += "line " + std::to_string(i) + " of the benchmark text, some words to read\r\n";
  }
  LoadSave_WriteSaveFile("lines.txt", text.data(), static_cast<int32_t>(text.size()));
  const BuiltinFunction open = BenchBuiltins::Get("file_text_open_read");
  const BuiltinFunction readln = BenchBuiltins::Get("file_text_readln");
  const BuiltinFunction eof = BenchBuiltins::Get("file_text_eof");
  const BuiltinFunction close = BenchBuiltins::Get("file_text_close");
  for (auto _ : state) {
    RValue name;
    RValue_InitStringCopy(&name, "lines.txt");
    RValue handle;
    RValue_InitReal(&handle, CallReal(open, &name, 1));
    while (CallReal(eof, &handle, 1) == 0.0) {
      RValue line;
      RValue_InitUndefined(&line);
      readln(line, nullptr, nullptr, 1, &handle);
      RValue_Free(&line);
    }
    CallReal(close, &handle, 1);
    RValue_Free(&name);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_TextReadln10MB)->Unit(benchmark::kMillisecond);

// About 1 MB of JSON: records with a name, numbers, a flag and a small array.
std::string BenchJsonText() {
  std::string text = "[";
  for (int i = 0; static_cast<int32_t>(text.size()) < kJsonTextBytes; ++i) {
    if (i > 0) text += ",";
    text += "{\"name\":\"item" + std::to_string(i) + "\",\"value\":" + std::to_string(i) +
            ".25,\"alive\":true,\"tags\":[\"a\",\"b\",3]}";
  }
  return text + "]";
}

void BM_JsonParse1MB(benchmark::State& state) {
  Builtins();
  const std::string json = BenchJsonText();
  const BuiltinFunction parse = BenchBuiltins::Get("json_parse");
  RValue text;
  RValue_InitStringCopy(&text, json.c_str());
  for (auto _ : state) {
    RValue result;
    RValue_InitUndefined(&result);
    parse(result, nullptr, nullptr, 1, &text);
    RValue_Free(&result);
    state.PauseTiming();
    GC_Collect(-1);
    state.ResumeTiming();
  }
  RValue_Free(&text);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(json.size()));
}
BENCHMARK(BM_JsonParse1MB)->Unit(benchmark::kMillisecond);

void BM_JsonStringify1MB(benchmark::State& state) {
  Builtins();
  const std::string json = BenchJsonText();
  RValue text;
  RValue_InitStringCopy(&text, json.c_str());
  RValue value;
  RValue_InitUndefined(&value);
  BenchBuiltins::Get("json_parse")(value, nullptr, nullptr, 1, &text);
  RValue_Free(&text);
  const BuiltinFunction stringify = BenchBuiltins::Get("json_stringify");
  int64_t bytes = 0;
  for (auto _ : state) {
    RValue result;
    RValue_InitUndefined(&result);
    stringify(result, nullptr, nullptr, 1, &value);
    bytes += RValue_Kind(&result) == VALUE_STRING ? static_cast<int64_t>(strlen(RValue_StringOrEmpty(&result))) : 0;
    RValue_Free(&result);
  }
  state.SetBytesProcessed(bytes);
  RValue_Free(&value);
}
BENCHMARK(BM_JsonStringify1MB)->Unit(benchmark::kMillisecond);

constexpr size_t kUnzipEntryBytes = size_t{128} * 1024 * 1024;
constexpr int kUnzipEntries = 4;
constexpr double kBytesPerMB = 1024.0 * 1024.0;

// The kernel's high-water mark of resident memory starts again from the present.
void BenchResetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_UnzipAsyncFourLargeEntries(benchmark::State& state) {
  BenchFolders folders;
  Builtins();
  char archivePath[4096], destination[4096];
  LoadSave_SavePath(archivePath, sizeof archivePath, "zeros.zip");
  LoadSave_SavePath(destination, sizeof destination, "unzipped");
  {
    // One zero block serves every entry; it is gone before anything is measured.
    const std::vector<uint8_t> zeros(kUnzipEntryBytes, 0);
    int error = 0;
    zip_t* archive = zip_open(archivePath, ZIP_CREATE | ZIP_TRUNCATE, &error);
    for (int i = 0; archive != nullptr && i < kUnzipEntries; ++i) {
      zip_source_t* source = zip_source_buffer(archive, zeros.data(), zeros.size(), 0);
      zip_file_add(archive, ("zeros" + std::to_string(i) + ".bin").c_str(), source, ZIP_FL_ENC_UTF_8);
    }
    if (archive == nullptr || zip_close(archive) != 0) {
      state.SkipWithError("the archive could not be made");
      return;
    }
  }
  double growth = 0.0;
  for (auto _ : state) {
    Unzip_ResetPeakHeldBytes();
    BenchResetPeakResident();
    const double before = BenchStatusBytes("VmRSS");
    Command_UnzipAsync(archivePath, destination);
    growth = std::max(growth, BenchStatusBytes("VmHWM") - before);
    LoadSave_FreeAllRequests();
  }
  state.counters["peak_growth_MB"] = growth / kBytesPerMB;
  state.counters["held_peak_KB"] = static_cast<double>(Unzip_PeakHeldBytes()) / 1024.0;
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kUnzipEntryBytes) * kUnzipEntries);
}
BENCHMARK(BM_UnzipAsyncFourLargeEntries)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_LoadCsvWideFirstRow(benchmark::State& state) {
  BenchFolders folders;
  Builtins();
  if (Function_FindBuiltIn("ds_grid_destroy") < 0) DS_InitFunctions();
  std::string text(16383, ',');
  for (int i = 1; i < 8192; ++i) text += "\nx";
  LoadSave_WriteSaveFile("wide.csv", text.data(), static_cast<int32_t>(text.size()));
  const BuiltinFunction load = BenchBuiltins::Get("load_csv");
  const BuiltinFunction destroy = BenchBuiltins::Get("ds_grid_destroy");
  RValue name;
  RValue_InitStringCopy(&name, "wide.csv");
  double growth = 0.0;
  for (auto _ : state) {
    BenchResetPeakResident();
    const double before = BenchStatusBytes("VmRSS");
    RValue grid;
    RValue_InitUndefined(&grid);
    load(grid, nullptr, nullptr, 1, &name);
    if (RefValue_IndexOf(grid.v64) < 0) state.SkipWithError("load_csv made no grid");
    RValue unused;
    RValue_InitUndefined(&unused);
    destroy(unused, nullptr, nullptr, 1, &grid);
    growth = std::max(growth, BenchStatusBytes("VmHWM") - before);
  }
  RValue_Free(&name);
  state.counters["peak_growth_MB"] = growth / kBytesPerMB;
}
BENCHMARK(BM_LoadCsvWideFirstRow)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
