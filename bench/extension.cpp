// Calls of native library functions from scripts: external_call of a two-real function through
// the built-in call path that compiled code takes, against the same function called directly
// through a function pointer. The difference is the engine's cost per call (goal: under 100 ns).
// Every benchmark reports nanoseconds per call (Google Benchmark's time column, unit ns).
#include <benchmark/benchmark.h>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/RValue.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Run/GameFolders.h"

namespace {

using TwoReals = double (*)(double, double);

// The bound index of add2 in the benchmark library, -1 when it cannot be loaded.
int32_t BenchExtension_Bound() {
  static int32_t bound = -2;
  if (bound != -2) return bound;
  Method_InstallServices();
  if (Function_FindBuiltIn("external_call") < 0) Misc_RegisterFunctions();
  GameFolders_SetGamePath(VORLANE_BENCH_EXT_DIR "/data.win");
  const int32_t reals[2] = {0, 0};
  bound = ExternalFunction_Define("benchext.so", "add2", 0, 2, reals, false);
  return bound;
}

void BM_ExternalCallTwoReals(benchmark::State& state) {
  const int32_t bound = BenchExtension_Bound();
  if (bound < 0) return state.SkipWithError("benchext.so did not load");
  const int32_t index = Function_FindBuiltIn("external_call");
  RValue id, a, b, result;
  RValue_InitReal(&id, bound);
  RValue_InitReal(&a, 1.5);
  RValue_InitReal(&b, 2.5);
  RValue_InitUndefined(&result);
  RValue* args[3] = {&id, &a, &b};
  for (auto _ : state) {
    Function_CallByIndex(nullptr, nullptr, result, 3, index, args);
    benchmark::DoNotOptimize(result.val);
  }
}
BENCHMARK(BM_ExternalCallTwoReals);

void BM_NativeCallTwoReals(benchmark::State& state) {
  const int32_t bound = BenchExtension_Bound();
  if (bound < 0) return state.SkipWithError("benchext.so did not load");
  volatile TwoReals fn = reinterpret_cast<TwoReals>(ExternalFunction_Get(bound)->entry);
  double a = 1.5;
  double b = 2.5;
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    double r = fn(a, b);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_NativeCallTwoReals);

}  // namespace

BENCHMARK_MAIN();
