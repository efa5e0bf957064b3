// Instance variables as compiled code reaches them: through the instance's member map by variable
// id, the slot found through the virtual member-reference calls and the value copied in or out.
// Every benchmark reports nanoseconds per access (Google Benchmark's time column, unit ns).
#include <benchmark/benchmark.h>

#include "Files/Code/Code_Variable.h"
#include "Files/Code/RValue.h"
#include "Files/Object/Instance.h"

namespace {

constexpr int32_t kVariables = 16;

// An instance of no object holding kVariables real user variables, as a running game's would.
struct BenchInstance {
  CInstance* instance = new CInstance(0.0f, 0.0f, kFirstInstanceId, -1, false);
  int32_t ids[kVariables];

  BenchInstance() {
    RValue v{};
    for (int32_t i = 0; i < kVariables; ++i) {
      ids[i] = kFirstUserVariableId + i;
      RValue_InitReal(&v, i);
      RValue_Assign(instance->GetOwnMemberRef(ids[i]), &v);
    }
  }
  ~BenchInstance() { delete instance; }
};

// self.v: the member found through the instance (as an object base, the way compiled code holds
// self) and copied out.
void BM_InstanceVariableRead(benchmark::State& state) {
  BenchInstance b;
  CInstanceBase* self = b.instance;
  RValue out{};
  RValue_InitUndefined(&out);
  int32_t n = 0;
  for (auto _ : state) {
    RValue_Assign(&out, self->GetMemberRef(b.ids[n]));
    benchmark::DoNotOptimize(out.val);
    n = (n + 1) & (kVariables - 1);
  }
  state.SetLabel("ns per read");
}
BENCHMARK(BM_InstanceVariableRead);

// self.v = value: the own member found (made on first write) and the value copied in.
void BM_InstanceVariableWrite(benchmark::State& state) {
  BenchInstance b;
  CInstanceBase* self = b.instance;
  RValue in{};
  RValue_InitReal(&in, 42.0);
  int32_t n = 0;
  for (auto _ : state) {
    RValue_Assign(self->GetOwnMemberRef(b.ids[n]), &in);
    benchmark::ClobberMemory();
    n = (n + 1) & (kVariables - 1);
  }
  state.SetLabel("ns per write");
}
BENCHMARK(BM_InstanceVariableWrite);

}  // namespace

BENCHMARK_MAIN();
