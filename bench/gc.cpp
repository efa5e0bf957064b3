// Collector benchmarks: the time of the one collector step of each frame under a churn of
// short-lived structs beside a million live ones (median, 99th percentile and worst against the
// step budget, with a histogram of step times), the room a negative budget takes, resident memory
// over many frames of churn, a full collection of a million live structs (mark rate), a probe of
// the machine (how far a bare loop of cold reads runs past the same deadline), and, last, the churn
// while old structs are dropped now and then, so that cycles of the old generations run beside it.
// The collector's thread's free rate is reported beside the churn.
//
// VORLANE_GC_BENCH_OLD_FRAMES sets the measured frames of the last benchmark (an old cycle beside
// the million live structs runs for thousands of frames at the default budget).
//
// Step times are wall-clock microseconds of GC_Collect(-1); the thread CPU time of the same call
// is printed beside them, so that a step stretched by a busy machine (the process preempted) can be
// told from a step that did too much work.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "Files/Code/Code_Variable.h"
#include "Files/Code/GC.h"
#include "Files/Code/Nursery.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/QnObject.h"
#include "Files/Code/RValue.h"
#include "Files/Code/Struct.h"
#include "Files/Run/Run_Frame.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"

namespace {
constexpr int kChurnFrames = 400;
// Frames are paced to this period, as the main loop does at 60 frames a second; the collector's
// thread works in the time left.
constexpr int64_t kFramePeriod = 16667;
// Enough frames for the live set's generations to settle under automatic collections.
constexpr int kChurnWarmFrames = 200;
constexpr int kLiveStructs = 1000000;
constexpr int kLiveFanOut = 1000;
// Upper edges of the histogram's buckets, microseconds; the last bucket is open.
constexpr std::array<int64_t, 5> kHistogramEdges = {50, 100, 200, 500, 1000};
constexpr int kResidentFramesDefault = 2000;
constexpr int kResidentReferenceFrame = 1000;
constexpr int kResidentChurn = 100000;
constexpr int64_t kNegativeBudget = -500;
constexpr int64_t kNegativeBudgetMargin = 2000;
// The goal for a step: its 99th percentile within the budget and this much more, and no step
// past the ceiling.
constexpr int64_t kStepP99Slack = 20;
constexpr int64_t kStepCeiling = 1000;

int64_t ThreadCpuMicros() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int64_t ResidentBytes() {
  FILE* f = fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  long size = 0;
  long resident = 0;
  if (fscanf(f, "%ld %ld", &size, &resident) != 2) resident = 0;
  fclose(f);
  return static_cast<int64_t>(resident) * 4096;
}

// A game-like root set: the global object of generation 4 with the root container, and the
// collector's thread.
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
    g_GCTargetFrameTime = kGCDefaultTargetFrameTime;
    g_GCThreadSwitch = true;
    GC_StartThread();
  }
  ~BenchRoots() {
    Run_FrameTiming.paced = false;
    g_GCTargetFrameTime = kGCDefaultTargetFrameTime;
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

// A million structs held by the global object through a thousand holders, settled by full
// collections into an old generation as a game's long-lived data would be.
std::vector<QnObjectBase*> BuildLiveSet(QnObjectBase* global) {
  std::vector<QnObjectBase*> holders;
  std::vector<int32_t> ids(kLiveFanOut);
  for (int i = 0; i < kLiveFanOut; ++i) ids[i] = Variable_GetIdForName(("m" + std::to_string(i)).c_str());
  int32_t valueId = Variable_GetIdForName("v");
  for (int h = 0; h < kLiveStructs / kLiveFanOut; ++h) {
    QnObjectBase* holder = NewStruct();
    SetObject(global, Variable_GetIdForName(("h" + std::to_string(h)).c_str()), holder);
    holders.push_back(holder);
    for (int i = 0; i < kLiveFanOut; ++i) {
      QnObjectBase* s = NewStruct();
      RValue_SetReal(QnObjectBase_FindOrAllocOwnMember(s, valueId), i);
      SetObject(holder, ids[i], s);
    }
  }
  GC_Collect(kGCOldestGeneration);
  GC_Collect(kGCOldestGeneration);
  return holders;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

struct StepLog {
  std::vector<double> wall;
  std::vector<double> cpu;
  std::vector<double> overrun;  // wall time past the room the budget allowed
  std::array<int, kHistogramEdges.size() + 1> buckets{};
  void Add(int64_t wallMicros, int64_t cpuMicros) {
    wall.push_back(static_cast<double>(wallMicros));
    cpu.push_back(static_cast<double>(cpuMicros));
    size_t b = 0;
    while (b < kHistogramEdges.size() && wallMicros >= kHistogramEdges[b]) ++b;
    ++buckets[b];
  }
  std::string Histogram() const {
    std::string out;
    int64_t low = 0;
    for (size_t b = 0; b < buckets.size(); ++b) {
      char part[64];
      if (b < kHistogramEdges.size()) {
        snprintf(part, sizeof part, "%lld-%lld us: %d", static_cast<long long>(low),
                 static_cast<long long>(kHistogramEdges[b]), buckets[b]);
        low = kHistogramEdges[b];
      } else {
        snprintf(part, sizeof part, ">%lld us: %d", static_cast<long long>(low), buckets[b]);
      }
      out += (b == 0 ? "" : ", ") + std::string(part);
    }
    return out;
  }
};

// The room that a step may take under a negative budget, as the collector computes it.
int64_t AllowedRoom(int64_t stepStart) {
  int64_t at = -g_GCTargetFrameTime;
  int64_t left = Run_FrameTiming.frameStart + kFramePeriod - stepStart - kNegativeBudgetMargin;
  return std::max(at, left);
}

// Counts of the thread's frees, for its rate.
struct ThreadFreeMeter {
  int64_t objects0 = GC_ThreadFreedObjects();
  int64_t micros0 = GC_ThreadBusyMicros();
  double Rate() const {
    int64_t micros = GC_ThreadBusyMicros() - micros0;
    return micros > 0 ? static_cast<double>(GC_ThreadFreedObjects() - objects0) / static_cast<double>(micros) : 0.0;
  }
};

// Frames of churn: short chains of structs, one survivor replacing the last, then the one collector
// step of the frame, which alone is timed, then the wait for the end of the frame.
class Churn {
 public:
  Churn(QnObjectBase* global, int perFrame, std::vector<QnObjectBase*> holders = {}, int releaseEvery = 0)
      : perFrame_(perFrame), holders_(std::move(holders)), releaseEvery_(releaseEvery) {
    kept_ = NewStruct();
    keptId_ = Variable_GetIdForName("kept");
    latestId_ = Variable_GetIdForName("latest");
    valueId_ = Variable_GetIdForName("v");
    nextId_ = Variable_GetIdForName("next");
    SetObject(global, keptId_, kept_);
  }

  void Frame(StepLog* log, bool paced) {
    int64_t frameStart = Timing_Time();
    Run_FrameTiming.frameStart = frameStart;
    QnObjectBase* previous = nullptr;
    for (int i = 0; i < perFrame_; ++i) {
      QnObjectBase* s = NewStruct();
      RValue_SetReal(QnObjectBase_FindOrAllocOwnMember(s, valueId_), i);
      if (previous != nullptr && (i & 7) != 0) SetObject(previous, nextId_, s);
      previous = s;
    }
    SetObject(kept_, latestId_, previous);
    // Now and then an old struct is dropped by storing undefined over it, which asks the next
    // cycle to collect the old generations.
    if (releaseEvery_ > 0 && ++frame_ % releaseEvery_ == 0 && !holders_.empty()) {
      QnObjectBase* holder = holders_[static_cast<size_t>(frame_ / releaseEvery_) % holders_.size()];
      RValue undefined;
      RValue_InitUndefined(&undefined);
      RValue_Assign(QnObjectBase_FindOrAllocOwnMember(holder, Variable_GetIdForName("m0")), &undefined);
    }
    Nursery_Reset();
    int64_t cpu = ThreadCpuMicros();
    int64_t start = Timing_Time();
    int64_t room = AllowedRoom(start);
    GC_Collect(-1);
    int64_t end = Timing_Time();
    if (log != nullptr) {
      log->Add(end - start, ThreadCpuMicros() - cpu);
      log->overrun.push_back(static_cast<double>(end - start - room));
    }
    Run_FrameTiming.workTime = Timing_Time() - frameStart;
    if (paced) Timing_Sleep(frameStart + kFramePeriod - Timing_Time(), true);
  }

 private:
  int perFrame_;
  std::vector<QnObjectBase*> holders_;
  int releaseEvery_;
  int frame_ = 0;
  QnObjectBase* kept_;
  int32_t keptId_, latestId_, valueId_, nextId_;
};

void ReportSteps(benchmark::State& state, const char* what, int perFrame, const StepLog& log) {
  double median = Percentile(log.wall, 0.5);
  double p99 = Percentile(log.wall, 0.99);
  double worst = Percentile(log.wall, 1.0);
  double cpuP99 = Percentile(log.cpu, 0.99);
  double cpuWorst = Percentile(log.cpu, 1.0);
  state.counters["step_median_us"] = median;
  state.counters["step_p99_us"] = p99;
  state.counters["step_max_us"] = worst;
  state.counters["cpu_max_us"] = cpuWorst;
  printf("%s: %d structs a frame beside %d live, %zu frames of 16.7 ms, budget %lld us\n", what, perFrame,
         kLiveStructs, log.wall.size(), static_cast<long long>(g_GCTargetFrameTime));
  printf("  | churn per frame | median step | p99 step | max step | p99 cpu | max cpu |\n");
  printf("  | %d | %.0f us | %.0f us | %.0f us | %.0f us | %.0f us |\n", perFrame, median, p99, worst, cpuP99,
         cpuWorst);
  printf("  step histogram: %s\n", log.Histogram().c_str());
  if (g_GCTargetFrameTime >= 0) {
    bool met = p99 <= static_cast<double>(g_GCTargetFrameTime + kStepP99Slack) && worst <= kStepCeiling;
    bool cpuMet = cpuP99 <= static_cast<double>(g_GCTargetFrameTime + kStepP99Slack) && cpuWorst <= kStepCeiling;
    printf("  goal (p99 <= %lld us, max <= %lld us): wall %s, cpu %s\n",
           static_cast<long long>(g_GCTargetFrameTime + kStepP99Slack), static_cast<long long>(kStepCeiling),
           met ? "met" : "NOT met", cpuMet ? "met" : "NOT met");
  }
}

// The asked-for churn rates, each beside a million live structs.
void BM_CollectorStepUnderChurn(benchmark::State& state) {
  const int perFrame = static_cast<int>(state.range(0));
  BenchRoots roots;
  BuildLiveSet(roots.global);
  Churn churn(roots.global, perFrame);
  StepLog log;
  ThreadFreeMeter meter;
  for (auto _ : state) {
    for (int frame = 0; frame < kChurnWarmFrames; ++frame) churn.Frame(nullptr, true);
    for (int frame = 0; frame < kChurnFrames; ++frame) churn.Frame(&log, true);
  }
  ReportSteps(state, "collector step under churn", perFrame, log);
  double rate = meter.Rate();
  state.counters["thread_free_per_us"] = rate;
  printf("  collector thread free rate: %.1f objects per us\n", rate);
}
BENCHMARK(BM_CollectorStepUnderChurn)->Arg(1000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);


// A negative budget takes at least its size and at most the frame's time left less the margin.
void BM_CollectorStepNegativeBudget(benchmark::State& state) {
  const int perFrame = static_cast<int>(state.range(0));
  BenchRoots roots;
  BuildLiveSet(roots.global);
  g_GCTargetFrameTime = kNegativeBudget;
  Run_FrameTiming.paced = true;
  GameSpeed_SetFPS(1000000.0 / kFramePeriod);
  Churn churn(roots.global, perFrame);
  StepLog log;
  for (auto _ : state) {
    for (int frame = 0; frame < kChurnWarmFrames; ++frame) churn.Frame(nullptr, true);
    for (int frame = 0; frame < kChurnFrames; ++frame) churn.Frame(&log, true);
  }
  ReportSteps(state, "collector step under a negative budget", perFrame, log);
  double p99 = Percentile(log.overrun, 0.99);
  double worst = Percentile(log.overrun, 1.0);
  state.counters["overrun_p99_us"] = p99;
  state.counters["overrun_max_us"] = worst;
  printf("  time past the room given (at least %lld us, up to the frame's rest less %lld us): p99 %.0f us, "
         "max %.0f us\n",
         static_cast<long long>(-kNegativeBudget), static_cast<long long>(kNegativeBudgetMargin), p99, worst);
}
BENCHMARK(BM_CollectorStepNegativeBudget)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Resident memory over many unpaced frames of churn beside the live set, against its figure at
// frame 1,000. VORLANE_GC_BENCH_FRAMES sets the number of frames (10,000 for the long check).
void BM_ResidentMemoryUnderChurn(benchmark::State& state) {
  int frames = kResidentFramesDefault;
  if (const char* env = getenv("VORLANE_GC_BENCH_FRAMES")) frames = std::max(kResidentReferenceFrame + 1, atoi(env));
  BenchRoots roots;
  BuildLiveSet(roots.global);
  Churn churn(roots.global, kResidentChurn);
  int64_t atReference = 0;
  int64_t peak = 0;
  for (auto _ : state) {
    for (int frame = 1; frame <= frames; ++frame) {
      churn.Frame(nullptr, false);
      if (frame >= kResidentReferenceFrame) peak = std::max(peak, ResidentBytes());
      if (frame == kResidentReferenceFrame) atReference = ResidentBytes();
    }
  }
  int64_t atEnd = ResidentBytes();
  double growth = atReference > 0 ? 100.0 * static_cast<double>(peak - atReference) / static_cast<double>(atReference) : 0;
  state.counters["resident_growth_pct"] = growth;
  printf("resident memory under %d structs a frame beside %d live: %lld MiB at frame %d, %lld MiB at frame %d, "
         "peak after frame %d %+.1f%%\n",
         kResidentChurn, kLiveStructs, static_cast<long long>(atReference >> 20), kResidentReferenceFrame,
         static_cast<long long>(atEnd >> 20), frames, kResidentReferenceFrame, growth);
}
BENCHMARK(BM_ResidentMemoryUnderChurn)->Iterations(1)->Unit(benchmark::kMillisecond);

// A full collection (unlimited, generation 4) over a million live structs held by the global object
// through a thousand holders; the mark rate is the objects marked per microsecond of marking.
void BM_FullCollectionOfLiveStructs(benchmark::State& state) {
  BenchRoots roots;
  BuildLiveSet(roots.global);
  std::vector<double> runs;
  int64_t marked0 = GC_MarkedObjects();
  int64_t micros0 = GC_MarkMicros();
  for (auto _ : state) {
    int64_t start = Timing_Time();
    GC_Collect(kGCOldestGeneration);
    runs.push_back(static_cast<double>(Timing_Time() - start));
  }
  double median = Percentile(runs, 0.5);
  int64_t markMicros = GC_MarkMicros() - micros0;
  double markRate = markMicros > 0 ? static_cast<double>(GC_MarkedObjects() - marked0) / static_cast<double>(markMicros) : 0;
  state.counters["full_median_ms"] = median / 1000.0;
  state.counters["mark_objects_per_us"] = markRate;
  state.counters["live_objects"] = static_cast<double>(g_GCObjectTable.used);
  printf("full collection of %d live objects: median %.1f ms over %zu runs (%.1f ns per object); mark rate %.1f "
         "objects per us\n",
         g_GCObjectTable.used, median / 1000.0, runs.size(), median * 1000.0 / g_GCObjectTable.used, markRate);
}
BENCHMARK(BM_FullCollectionOfLiveStructs)->Iterations(10)->Unit(benchmark::kMillisecond);

// The machine's own share of a step's overrun: a loop that reads cold memory at random (as marking
// does) and reads the clock every few reads until a deadline the budget away, in frames paced and
// disturbed as the churn's are. Its overrun past the deadline is what any step of this length
// suffers here, collector or not: a host that stalls memory reads shows in this line first.
constexpr size_t kProbeWords = size_t{64} << 20;  // 512 MiB of 64-bit words
constexpr size_t kProbeFrameTouch = size_t{4} << 20;  // words written between the loops (32 MiB)
constexpr int kProbeReadsPerClock = 4;
void BM_MachineDeadlineLoop(benchmark::State& state) {
  std::vector<uint64_t> words(kProbeWords);
  for (size_t i = 0; i < words.size(); ++i) words[i] = i * 0x9E3779B97F4A7C15ull;
  StepLog log;
  std::vector<double> overrun;
  uint64_t sink = 0;
  uint64_t at = 1;
  size_t touch = 0;
  for (auto _ : state) {
    for (int frame = 0; frame < kChurnFrames; ++frame) {
      int64_t frameStart = Timing_Time();
      for (size_t i = 0; i < kProbeFrameTouch; ++i) words[(touch + i) % words.size()] += i;
      touch += kProbeFrameTouch;
      int64_t cpu = ThreadCpuMicros();
      int64_t start = Timing_Time();
      int64_t deadline = start + kGCDefaultTargetFrameTime;
      int64_t now = start;
      while (now <= deadline) {
        for (int r = 0; r < kProbeReadsPerClock; ++r) {
          at = at * 6364136223846793005ull + 1442695040888963407ull;
          sink += words[(at >> 20) % words.size()];
        }
        now = Timing_Time();
      }
      log.Add(now - start, ThreadCpuMicros() - cpu);
      overrun.push_back(static_cast<double>(now - deadline));
      Timing_Sleep(frameStart + kFramePeriod - Timing_Time(), true);
    }
  }
  benchmark::DoNotOptimize(sink);
  double p99 = Percentile(overrun, 0.99);
  double worst = Percentile(overrun, 1.0);
  state.counters["overrun_p99_us"] = p99;
  state.counters["overrun_max_us"] = worst;
  printf("machine: a %lld us loop of random reads over %zu MiB, clock read every %d reads, %zu frames of 16.7 ms\n",
         static_cast<long long>(kGCDefaultTargetFrameTime), (kProbeWords * sizeof(uint64_t)) >> 20, kProbeReadsPerClock,
         log.wall.size());
  printf("  time past its deadline: median %.0f us, p99 %.0f us, max %.0f us\n", Percentile(overrun, 0.5), p99, worst);
  printf("  loop histogram: %s\n", log.Histogram().c_str());
}
BENCHMARK(BM_MachineDeadlineLoop)->Iterations(1)->Unit(benchmark::kMillisecond);

// Last: its old cycles leave a table grown far beyond the others' and many recycled objects.
// The same churn while an old struct is dropped every kOldReleaseEvery frames: cycles of the old
// generations mark the million live structs over many steps, then sweep, promote and compact.
constexpr int kOldReleaseEvery = 100;
void BM_CollectorStepWithOldCycles(benchmark::State& state) {
  const int perFrame = static_cast<int>(state.range(0));
  BenchRoots roots;
  Churn churn(roots.global, perFrame, BuildLiveSet(roots.global), kOldReleaseEvery);
  StepLog log;
  int oldCycles = 0;
  int32_t peakUsed = 0;
  int frames = kChurnFrames;
  if (const char* env = getenv("VORLANE_GC_BENCH_OLD_FRAMES")) frames = std::max(1, atoi(env));
  for (auto _ : state) {
    for (int frame = 0; frame < kChurnWarmFrames; ++frame) churn.Frame(nullptr, true);
    for (int frame = 0; frame < frames; ++frame) {
      churn.Frame(&log, true);
      if (g_GCStepFinished && g_GCGenerationCollected >= 2) ++oldCycles;
      peakUsed = std::max(peakUsed, g_GCObjectTable.used);
    }
  }
  ReportSteps(state, "collector step under churn with old cycles", perFrame, log);
  state.counters["peak_table_use"] = peakUsed;
  // An old cycle frees nothing made while it runs: the table's peak shows what the young
  // generation piled up meanwhile.
  printf("  cycles of generation 2 or above finished: %d; peak table use %d objects\n", oldCycles, peakUsed);
}
BENCHMARK(BM_CollectorStepWithOldCycles)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
