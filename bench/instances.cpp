// Instance variables as compiled code reaches them: through the instance's member map by variable
// id, the slot found through the virtual member-reference calls and the value copied in or out.
// Every benchmark reports nanoseconds per access (Google Benchmark's time column, unit ns), but
// the last: the per-event object list of a game of N objects built anew (milliseconds per build).
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "Files/Code/Code_Variable.h"
#include "Files/Code/RValue.h"
#include "Files/Object/Event.h"
#include "Files/Object/EventObjectList.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Run/LoadGame.h"
#include "tools/gamefile/Gen8Writer.h"
#include "tools/gamefile/ObjtWriter.h"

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

// A game of N objects that all have an Alarm 0 event: its list for that event holds every object.
// Each iteration frees the lists and fills that one again from empty, so the time is N lookups and
// N appends to one growing list.
void BM_EventListFillOfManyObjects(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  gamefile::GameFileWriter w;
  gamefile::Gen8Header h;
  h.version = 17;
  gamefile::WriteGEN8(w, h);
  w.AddChunk("CODE").U32(0);
  std::vector<std::optional<gamefile::ObjtObject>> objects(static_cast<size_t>(n), gamefile::ObjtObject{});
  for (int32_t i = 0; i < n; ++i) {
    objects[static_cast<size_t>(i)]->name = "obj_" + std::to_string(i);
    objects[static_cast<size_t>(i)]->events = {{kEventAlarm, 0, -1}};
  }
  gamefile::WriteOBJT(w, objects, 17);
  w.AddStringChunk();
  std::vector<uint8_t> image = w.Build();
  Code_Load(image.data(), static_cast<uint32_t>(image.size()));
  ProcessChunks(image.data(), static_cast<uint32_t>(image.size()));
  for (auto _ : state) {
    ObjectLists_Free();
    ObjectLists_BuildType(kEventAlarm, 0);
    benchmark::DoNotOptimize(ObjectLists_Items(kEventAlarm, 0));
  }
  if (ObjectLists_Count(kEventAlarm, 0) != n) state.SkipWithError("the list does not hold every object");
  ObjectLists_Free();
  RunnerUnloadGame();
  Object_FreeTable();
  state.SetLabel("ms per fill of one list of N objects");
}
// The larger game has as many objects as a game file may hold.
BENCHMARK(BM_EventListFillOfManyObjects)->Arg(1000)->Arg(kObjectMaxIndex - 1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
