// Copy-on-write costs of script strings and arrays, and the weak references to one object. Every
// benchmark reports nanoseconds per operation (Google Benchmark's time column, unit ns); the array
// ones take the array length as their argument, the weak-reference one the number of references.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "Files/Code/ObjectTable.h"
#include "Files/Code/RValue.h"

namespace {

void MakeArray(RValue* v, int32_t length) {
  v->kind = VALUE_ARRAY;
  v->flags = 0;
  v->pRefArray = Array_Create();
  RValue x{};
  for (int32_t i = 0; i < length; ++i) {
    RValue_InitReal(&x, i);
    Array_SetElement(v, &x, nullptr, i);
  }
}

void FreeArrayHolder(RValue* v) { v->pRefArray->owner->FreeObject(false); }

// Copy of a shared string: one count increment and, on release, one locked decrement.
void BM_StringCopyShared(benchmark::State& state) {
  RValue s{};
  RValue_InitStringCopy(&s, "a shared string of moderate length");
  RValue copy{};
  RValue_InitUndefined(&copy);
  for (auto _ : state) {
    RValue_Assign(&copy, &s);
    benchmark::DoNotOptimize(copy.pRefString);
    RValue_SetUndefined(&copy);
  }
  RValue_Free(&s);
  state.SetLabel("ns per copy + release");
}
BENCHMARK(BM_StringCopyShared);

// Copy of a shared array: a count increment and the collector's write barrier, no element copied.
void BM_ArrayCopyShared(benchmark::State& state) {
  RValue a{};
  MakeArray(&a, static_cast<int32_t>(state.range(0)));
  RValue copy{};
  RValue_InitUndefined(&copy);
  for (auto _ : state) {
    RValue_Assign(&copy, &a);
    benchmark::DoNotOptimize(copy.pRefArray);
    RValue_SetUndefined(&copy);
  }
  FreeArrayHolder(&a);
  state.SetLabel("ns per copy + release");
}
BENCHMARK(BM_ArrayCopyShared)->Arg(16)->Arg(1024);

// First write through a copy made in another owner scope: the whole array is cloned.
void BM_ArrayFirstWriteClones(benchmark::State& state) {
  RValue a{};
  MakeArray(&a, static_cast<int32_t>(state.range(0)));
  RValue x{};
  RValue_InitReal(&x, -1.0);
  for (auto _ : state) {
    state.PauseTiming();
    RValue copy{};
    RValue_CopyConstruct(&copy, &a);
    g_ArrayOwnerStamp = 1;
    state.ResumeTiming();
    Array_SetElement(&copy, &x, nullptr, 0);
    state.PauseTiming();
    g_ArrayOwnerStamp = 0;
    FreeArrayHolder(&copy);
    state.ResumeTiming();
  }
  FreeArrayHolder(&a);
  state.SetLabel("ns per cloning write");
}
BENCHMARK(BM_ArrayFirstWriteClones)->Arg(16)->Arg(1024);

// Write to an array that no other value shares: in place.
void BM_ArrayWriteUnshared(benchmark::State& state) {
  RValue a{};
  MakeArray(&a, static_cast<int32_t>(state.range(0)));
  RValue x{};
  RValue_InitReal(&x, 2.0);
  int32_t n = static_cast<int32_t>(state.range(0));
  int32_t i = 0;
  for (auto _ : state) {
    Array_SetElement(&a, &x, nullptr, i);
    if (++i == n) i = 0;
  }
  FreeArrayHolder(&a);
  state.SetLabel("ns per write");
}
BENCHMARK(BM_ArrayWriteUnshared)->Arg(1024);

// N weak references made to one struct, then freed in the order they were made, as a script that
// keeps many of them to one object does: each addition and each removal should cost the same
// whatever N is. The two phases are timed apart (add_ns and free_ns: nanoseconds per reference).
void BM_WeakRefsToOneObject(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const auto n = static_cast<size_t>(state.range(0));
  std::vector<CWeakRef*> refs(n);
  double addNs = 0, freeNs = 0;
  for (auto _ : state) {
    QnObjectBase* target = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
    const Clock::time_point start = Clock::now();
    for (size_t i = 0; i < n; ++i) {
      refs[i] = new CWeakRef();
      refs[i]->Unregister(target);
      target->AddWeakRef(refs[i]);
    }
    const Clock::time_point added = Clock::now();
    for (CWeakRef* r : refs) {
      QnObjectBase_FindMemberByName(r, "ref")->pObj->FreeObject(false);
      r->FreeObject(false);
    }
    const Clock::time_point freed = Clock::now();
    target->FreeObject(false);
    addNs += std::chrono::duration<double, std::nano>(added - start).count();
    freeNs += std::chrono::duration<double, std::nano>(freed - added).count();
  }
  const double refsMade = static_cast<double>(state.iterations()) * static_cast<double>(n);
  state.counters["add_ns"] = addNs / refsMade;
  state.counters["free_ns"] = freeNs / refsMade;
  state.SetLabel("ms for N references; add_ns, free_ns per reference");
}
BENCHMARK(BM_WeakRefsToOneObject)->Arg(1000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  printf("Script value copy-on-write costs; time is nanoseconds per operation, /N is the array length.\n"
         "Weak references: time is milliseconds for N references; add_ns and free_ns are ns per reference\n");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
