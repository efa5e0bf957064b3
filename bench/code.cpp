// Calls from compiled code into the engine. Every benchmark reports nanoseconds per call (Google
// Benchmark's time column, unit ns); the argument is the number of arguments passed.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"

namespace {

// A built-in as cheap as one can be, so that the call path itself is what is measured.
void BenchAddArgs(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  double sum = 0;
  for (int i = 0; i < argc; ++i) sum += args[i].val;
  RValue_SetReal(&result, sum);
}

// Registers enough names that the called entry is not the first of a tiny table, as in a game
// whose start-up registered every family; answers the index of the one called.
int32_t BenchRegister() {
  static int32_t index = -1;
  if (index >= 0) return index;
  static std::vector<std::string> names;
  for (int i = 0; i < 2000; ++i) names.push_back("bench_builtin_" + std::to_string(i));
  for (const std::string& name : names) Function_Add(name.c_str(), BenchAddArgs, -1);
  index = Function_FindBuiltIn("bench_builtin_1234");
  return index;
}

// Function_CallByIndex as compiled code makes it: the index read from the name record, argument
// pointers to values in the caller's frame, a result value reused across calls.
void BM_BuiltinCallByIndex(benchmark::State& state) {
  const int32_t index = BenchRegister();
  const int argc = static_cast<int>(state.range(0));
  std::vector<RValue> values(argc > 0 ? argc : 1);
  std::vector<RValue*> pointers;
  for (int i = 0; i < argc; ++i) {
    RValue_InitReal(&values[i], i + 1);
    pointers.push_back(&values[i]);
  }
  RValue result{};
  RValue_InitUndefined(&result);
  for (auto _ : state) {
    Function_CallByIndex(nullptr, nullptr, result, argc, index, pointers.data());
    benchmark::DoNotOptimize(result.val);
  }
  state.SetLabel("ns per built-in call");
}
BENCHMARK(BM_BuiltinCallByIndex)->Arg(0)->Arg(1)->Arg(3)->Arg(16)->Arg(40);

}  // namespace

BENCHMARK_MAIN();
