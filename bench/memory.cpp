// Engine allocator against the C heap: one allocation immediately followed by its free, for the
// sizes that scripts' strings, arrays and member slots use most, on one and on four threads that
// all allocate at once (each thread takes from and returns to its own cache of free elements,
// which meets the shared pools only once per batch).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "Platform/MemoryManager.h"

namespace {

void BM_EngineAllocFree(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* p = MemoryManager_Alloc(size, __FILE__, __LINE__, false);
    benchmark::DoNotOptimize(p);
    MemoryManager_Free(p);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("alloc+free pairs");
}

void BM_MallocFree(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* p = malloc(size);
    benchmark::DoNotOptimize(p);
    free(p);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("malloc+free pairs");
}

BENCHMARK(BM_EngineAllocFree)->Arg(16)->Arg(64)->Arg(512)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_MallocFree)->Arg(16)->Arg(64)->Arg(512)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  printf("Allocation + free pairs of N bytes (the argument), engine pools against glibc malloc, on 1 and\n"
         "4 threads. Time: wall-clock nanoseconds per pair with all threads together (1 / throughput);\n"
         "CPU: CPU nanoseconds per pair on one thread; items_per_second: pairs per second, all threads.\n");
  MemoryManager_EnablePools();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
