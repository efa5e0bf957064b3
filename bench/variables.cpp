// Variable writes as compiled code makes them, through variable access by id: a struct's member
// (self.v = value in a method of a struct, s.v = value) and a global (global.v = value). Each
// cycles over 16 variables already made, so the time is the lookup and the store, not the member's
// making. The argument is what is stored: 0 a number, 1 a struct (a collected value: the store
// reports it to the write barrier against its holder). Every benchmark reports nanoseconds per write
// (Google Benchmark's time column, unit ns).
#include <benchmark/benchmark.h>

#include "Files/Code/Code_Variable.h"
#include "Files/Code/Code_VariableAccess.h"
#include "Files/Code/ObjectModel.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/RValue.h"

namespace {

constexpr int32_t kVariables = 16;

// The value a write stores: a number, or a struct (range 1).
struct BenchStored {
  RValue value{};
  explicit BenchStored(const benchmark::State& state) {
    if (state.range(0) == 1) {
      RValue_InitUndefined(&value);
      JS_NewStructObject(&value);
    } else {
      RValue_InitReal(&value, 42.0);
    }
  }
  const char* Label() const { return RValue_Kind(&value) == VALUE_OBJECT ? "a struct, ns per write" : "a number, ns per write"; }
};

void BenchWrites(benchmark::State& state, QnObjectBase* object, bool global) {
  BenchStored in(state);
  auto write = [&](int32_t n) {
    const int32_t id = kFirstUserVariableId + n;
    if (global) {
      Variable_SetGlobal(id, kWholeValueIndex, &in.value);
    } else {
      Variable_SetValue(object, id, kWholeValueIndex, &in.value);
    }
  };
  for (int32_t i = 0; i < kVariables; ++i) write(i);
  int32_t n = 0;
  for (auto _ : state) {
    write(n);
    benchmark::ClobberMemory();
    n = (n + 1) & (kVariables - 1);
  }
  state.SetLabel(in.Label());
}

// s.v = value: the member of a struct found by id and the value stored in it.
void BM_StructMemberWrite(benchmark::State& state) {
  RValue s;
  RValue_InitUndefined(&s);
  JS_NewStructObject(&s);
  BenchWrites(state, s.pObj, false);
}
BENCHMARK(BM_StructMemberWrite)->Arg(0)->Arg(1);

// global.v = value: the global object's member found by id and the value stored in it.
void BM_GlobalVariableWrite(benchmark::State& state) {
  QnObjectBase* saved = g_GlobalObject;
  g_GlobalObject = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  BenchWrites(state, g_GlobalObject, true);
  g_GlobalObject = saved;
}
BENCHMARK(BM_GlobalVariableWrite)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
