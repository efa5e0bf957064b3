// Appending to script arrays one element at a time: through array_push and through compiled
// code's a[n] = v (the slot that GetArrayForWrite answers). Each benchmark builds an array of
// range(0) elements from empty per iteration; the "per_append" counter is nanoseconds per append
// (wall time / appends). Compare the 10,000 and 100,000 rows: a flat cost per append means the
// growth is amortised linear, a cost that grows tenfold would mean quadratic copying.
#include <benchmark/benchmark.h>

#include "Files/Code/ObjectTable.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_Array.h"

namespace {

void NewEmptyArray(RValue* v) {
  v->kind = VALUE_ARRAY;
  v->flags = 0;
  v->pRefArray = Array_Create();
}

void FreeArrayHolder(RValue* v) { v->pRefArray->owner->FreeObject(false); }

void ReportPerAppend(benchmark::State& state) {
  state.counters["per_append"] = benchmark::Counter(
      static_cast<double>(state.iterations() * state.range(0)),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// array_push(a, i) as a call by the registry makes it: the argument array is (a, i).
void BM_ArrayPush(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    RValue args[2];
    NewEmptyArray(&args[0]);
    for (int32_t i = 0; i < n; ++i) {
      RValue_InitReal(&args[1], i);
      args[1].flags = 0;
      RValue result;
      RValue_InitUndefined(&result);
      result.flags = 0;
      F_array_push(result, nullptr, nullptr, 2, args);
    }
    benchmark::DoNotOptimize(args[0].pRefArray->items);
    FreeArrayHolder(&args[0]);
  }
  ReportPerAppend(state);
}
BENCHMARK(BM_ArrayPush)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// a[array_length(a)] = i, as compiled code writes it.
void BM_ArrayIndexAppend(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    RValue a;
    NewEmptyArray(&a);
    for (int32_t i = 0; i < n; ++i) {
      RValue* slot = a.GetArrayForWrite(a.pRefArray->length);
      RValue v;
      RValue_InitReal(&v, i);
      v.flags = 0;
      RValue_Assign(slot, &v);
    }
    benchmark::DoNotOptimize(a.pRefArray->items);
    FreeArrayHolder(&a);
  }
  ReportPerAppend(state);
}
BENCHMARK(BM_ArrayIndexAppend)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
