// Job dispatch overhead: the cost of queueing a trivial job and getting it run, on the
// main-thread worker (queue plus frame service, no thread hand-over) and across the pool
// (queue, wake, run on a worker thread). Reported as s_per_job, seconds of wall time per job (with SI prefix:
// n nanoseconds, u microseconds); the clock read is timed per call.
#include <benchmark/benchmark.h>

#include <atomic>

#include "Platform/JobManager.h"
#include "Platform/Thread.h"
#include "Platform/Timing.h"

namespace {

void Bench_CountJob(void* argument) { static_cast<std::atomic<int64_t>*>(argument)->fetch_add(1); }

void BM_JobMainThreadAddAndService(benchmark::State& state) {
  Timing_Init();
  JobManager manager;
  manager.Init(1);
  std::atomic<int64_t> done{0};
  const int64_t batch = state.range(0);
  for (auto _ : state) {
    for (int64_t i = 0; i < batch; ++i) manager.AddJob(&Bench_CountJob, 0, &done, -1, nullptr, 0, true);
    while (manager.m_mainWorker->m_queued.load() > 0) manager.Service(1000000, 0);
  }
  state.SetItemsProcessed(state.iterations() * batch);
  state.counters["s_per_job"] =
      benchmark::Counter(double(batch), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_JobMainThreadAddAndService)->Arg(1)->Arg(64)->UseRealTime();

void BM_JobPoolRoundTrip(benchmark::State& state) {
  Timing_Init();
  JobManager manager;
  manager.Init(int32_t(state.range(1)));
  std::atomic<int64_t> done{0};
  const int64_t batch = state.range(0);
  int64_t expected = 0;
  for (auto _ : state) {
    for (int64_t i = 0; i < batch; ++i) manager.AddJob(&Bench_CountJob, 0, &done, -1, nullptr, 0, false);
    expected += batch;
    while (done.load() < expected) {
    }
  }
  state.SetItemsProcessed(state.iterations() * batch);
  state.counters["s_per_job"] =
      benchmark::Counter(double(batch), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_JobPoolRoundTrip)->Args({1, 1})->Args({64, 1})->Args({64, 4})->UseRealTime();

void BM_TimingTime(benchmark::State& state) {
  Timing_Init();
  for (auto _ : state) benchmark::DoNotOptimize(Timing_Time());
}
BENCHMARK(BM_TimingTime);

}  // namespace

BENCHMARK_MAIN();
