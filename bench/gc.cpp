// Collector benchmarks: the time of one collector step per frame under a churn of short-lived
// structs (median and 99th percentile against the step budget), and a full collection of a
// million live structs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "Files/Code/Code_Variable.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/QnObject.h"
#include "Files/Code/RValue.h"
#include "Files/Code/Struct.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"

namespace {
constexpr int kChurnFrames = 400;
// Frames are paced to this period, as the main loop does at 60 frames a second; the collector's
// thread works in the time left.
constexpr int64_t kFramePeriod = 16667;
constexpr int kChurnWarmFrames = 50;
constexpr int kLiveStructs = 1000000;
constexpr int kLiveFanOut = 1000;

// A game-like root set: the global object of generation 4 with the root container.
struct BenchRoots {
  QnObjectBase* global;
  BenchRoots() {
    Timing_Init();
    MemoryManager_EnablePools();
    g_GCCurrentGeneration = kGCOldestGeneration;
    global = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
    g_GlobalObject = global;
    GC_InitRoots(global);
    g_GCCurrentGeneration = 0;
  }
  ~BenchRoots() {
    VM_ReleaseGlobals();
    GC_CollectIfEnabled();
    GC_DrainAndReset();
    GC_Shutdown();
  }
};

QnObjectBase* NewStruct() {
  QnObjectBase* s = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  Struct_InitPlain(s);
  return s;
}

void SetObject(QnObjectBase* owner, int32_t id, QnObjectBase* object) {
  RValue* member = QnObjectBase_FindOrAllocOwnMember(owner, id);
  RValue_Free(member);
  RValue_InitObject(member, object);
  GC_WriteBarrier(owner, object);
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// One frame: the churn of structs (short chains, one survivor replacing the last), then the one
// collector step of the frame, which alone is timed, then the wait for the end of the frame.
void BM_CollectorStepUnderChurn(benchmark::State& state) {
  const int perFrame = static_cast<int>(state.range(0));
  BenchRoots roots;
  g_GCTargetFrameTime = kGCDefaultTargetFrameTime;
  g_GCThreadSwitch = true;
  GC_StartThread();
  QnObjectBase* kept = NewStruct();
  int32_t keptId = Variable_GetIdForName("kept");
  int32_t latestId = Variable_GetIdForName("latest");
  int32_t valueId = Variable_GetIdForName("v");
  int32_t nextId = Variable_GetIdForName("next");
  SetObject(roots.global, keptId, kept);
  std::vector<double> steps;
  for (auto _ : state) {
    steps.clear();
    for (int frame = 0; frame < kChurnFrames + kChurnWarmFrames; ++frame) {
      int64_t frameStart = Timing_Time();
      QnObjectBase* previous = nullptr;
      for (int i = 0; i < perFrame; ++i) {
        QnObjectBase* s = NewStruct();
        RValue_SetReal(QnObjectBase_FindOrAllocOwnMember(s, valueId), i);
        if (previous != nullptr && (i & 7) != 0) SetObject(previous, nextId, s);
        previous = s;
      }
      SetObject(kept, latestId, previous);
      Nursery_Reset();
      int64_t start = Timing_Time();
      GC_Collect(-1);
      int64_t took = Timing_Time() - start;
      if (frame >= kChurnWarmFrames) steps.push_back(static_cast<double>(took));
      Timing_Sleep(frameStart + kFramePeriod - Timing_Time(), true);
    }
  }
  double median = Percentile(steps, 0.5);
  double p99 = Percentile(steps, 0.99);
  double worst = Percentile(steps, 1.0);
  state.counters["step_median_us"] = median;
  state.counters["step_p99_us"] = p99;
  state.counters["step_max_us"] = worst;
  state.counters["budget_us"] = static_cast<double>(g_GCTargetFrameTime);
  printf("collector step under %d short-lived structs a frame, %d frames of 16.7 ms: median %.0f us, "
         "p99 %.0f us, max %.0f us; budget %lld us\n",
         perFrame, kChurnFrames, median, p99, worst, static_cast<long long>(g_GCTargetFrameTime));
}
// The asked-for churn, and a light one whose free phase is small beside the marking budget.
BENCHMARK(BM_CollectorStepUnderChurn)->Arg(100000)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

// A full collection (unlimited, generation 4) over a million live structs held by the global object
// through a thousand holders.
void BM_FullCollectionOfLiveStructs(benchmark::State& state) {
  BenchRoots roots;
  g_GCThreadSwitch = true;
  GC_StartThread();
  std::vector<int32_t> ids(kLiveFanOut);
  for (int i = 0; i < kLiveFanOut; ++i) ids[i] = Variable_GetIdForName(("m" + std::to_string(i)).c_str());
  int32_t valueId = Variable_GetIdForName("v");
  for (int h = 0; h < kLiveStructs / kLiveFanOut; ++h) {
    QnObjectBase* holder = NewStruct();
    SetObject(roots.global, Variable_GetIdForName(("h" + std::to_string(h)).c_str()), holder);
    for (int i = 0; i < kLiveFanOut; ++i) {
      QnObjectBase* s = NewStruct();
      RValue_SetReal(QnObjectBase_FindOrAllocOwnMember(s, valueId), i);
      SetObject(holder, ids[i], s);
    }
  }
  GC_Collect(4);  // settle the generations once
  std::vector<double> runs;
  for (auto _ : state) {
    int64_t start = Timing_Time();
    GC_Collect(4);
    runs.push_back(static_cast<double>(Timing_Time() - start));
  }
  double median = Percentile(runs, 0.5);
  state.counters["full_median_ms"] = median / 1000.0;
  state.counters["live_objects"] = static_cast<double>(g_GCObjectTable.used);
  printf("full collection of %d live objects: median %.1f ms over %zu runs (%.1f ns per object)\n",
         g_GCObjectTable.used, median / 1000.0, runs.size(), median * 1000.0 / g_GCObjectTable.used);
}
BENCHMARK(BM_FullCollectionOfLiveStructs)->Iterations(10)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
