// Costs of building script strings. BM_StringAppendLoop appends one short text at a time to a
// string value through the compiled `+=` of two strings, n times in a row (n is the argument), and
// reports the time per append (the "per_append" counter, in nanoseconds): an append that copies
// the whole text each time grows with n (quadratic in total), one that grows the text in place
// stays flat. The built-in benchmarks report nanoseconds per call (the time column).
#include <benchmark/benchmark.h>

#include <string>

#include "Files/Code/Code_Operators.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_String.h"

namespace {

void BM_StringAppendLoop(benchmark::State& state) {
  const int64_t appends = state.range(0);
  RValue piece{};
  RValue_InitStringCopy(&piece, "x");
  for (auto _ : state) {
    RValue text{};
    RValue_InitStringCopy(&text, "");
    for (int64_t i = 0; i < appends; ++i) text += piece;
    benchmark::DoNotOptimize(text.pRefString);
    RValue_Free(&text);
  }
  RValue_Free(&piece);
  state.counters["per_append"] = benchmark::Counter(static_cast<double>(appends),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
  state.SetLabel("per_append = ns per append");
}
BENCHMARK(BM_StringAppendLoop)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// One call of a built-in on a 1000-character text; args hold (text, needle, replacement).
void RunTextBuiltin(benchmark::State& state, BuiltinFunction f, int argc) {
  std::string long_text;
  for (int i = 0; i < 100; ++i) long_text += "abc, def\xE2\x82\xAC ";
  RValue args[3];
  RValue_InitStringCopy(&args[0], long_text.c_str());
  RValue_InitStringCopy(&args[1], ",");
  RValue_InitStringCopy(&args[2], ";");
  for (RValue& a : args) a.flags = 0;
  for (auto _ : state) {
    RValue result{};
    RValue_InitUndefined(&result);
    f(result, nullptr, nullptr, argc, args);
    benchmark::DoNotOptimize(result.ptr);
    if (RValue_Kind(&result) == VALUE_STRING) RValue_Free(&result);
  }
  for (RValue& a : args) RValue_Free(&a);
}

void BM_StringReplaceAll(benchmark::State& state) { RunTextBuiltin(state, F_string_replace_all, 3); }
BENCHMARK(BM_StringReplaceAll);

void BM_StringUpper(benchmark::State& state) { RunTextBuiltin(state, F_string_upper, 1); }
BENCHMARK(BM_StringUpper);

void BM_StringLength(benchmark::State& state) { RunTextBuiltin(state, F_string_length, 1); }
BENCHMARK(BM_StringLength);

}  // namespace

BENCHMARK_MAIN();
