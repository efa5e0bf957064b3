// Data structures through the built-in call path compiled code takes. The lookups report
// nanoseconds per call (Google Benchmark's time column, unit ns); the fills report milliseconds
// per container filled with the argument's count of values (unit ms), which should grow in step
// with the count, not with its square.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_Data_Structures.h"

namespace {

int32_t BenchDsIndex(const char* name) {
  if (Function_FindBuiltIn("ds_map_create") < 0) DS_InitFunctions();
  return Function_FindBuiltIn(name);
}

// A map of n entries under the string keys "key0" ... and a call of ds_map_find_value by one of
// them, as compiled code makes it: argument pointers into the caller's frame, the result reused.
void BM_DsMapFindValueByString(benchmark::State& state) {
  const int32_t entries = static_cast<int32_t>(state.range(0));
  RValue result{};
  RValue_InitUndefined(&result);
  Function_CallByIndex(nullptr, nullptr, result, 0, BenchDsIndex("ds_map_create"), nullptr);
  RValue map;
  RValue_CopyBits(&map, &result);
  std::vector<std::string> keys;
  for (int32_t i = 0; i < entries; ++i) keys.push_back("key" + std::to_string(i));
  const int32_t set = BenchDsIndex("ds_map_set");
  for (int32_t i = 0; i < entries; ++i) {
    RValue args[3];
    RValue_CopyBits(&args[0], &map);
    RValue_InitStringCopy(&args[1], keys[i].c_str());
    RValue_InitReal(&args[2], i);
    RValue* pointers[3] = {&args[0], &args[1], &args[2]};
    Function_CallByIndex(nullptr, nullptr, result, 3, set, pointers);
    RValue_Free(&args[1]);
  }
  const int32_t find = BenchDsIndex("ds_map_find_value");
  RValue key;
  RValue_InitStringCopy(&key, keys[entries / 2].c_str());
  RValue* pointers[2] = {&map, &key};
  for (auto _ : state) {
    Function_CallByIndex(nullptr, nullptr, result, 2, find, pointers);
    benchmark::DoNotOptimize(result.val);
  }
  RValue_Free(&key);
  DS_ResetForTests();
  state.SetLabel("ns per ds_map_find_value by string key");
}
BENCHMARK(BM_DsMapFindValueByString)->Arg(1000)->Arg(100000);

// ds_list_find_value on a 1,000-item list, the list accessor's read.
void BM_DsListFindValue(benchmark::State& state) {
  RValue result{};
  RValue_InitUndefined(&result);
  Function_CallByIndex(nullptr, nullptr, result, 0, BenchDsIndex("ds_list_create"), nullptr);
  RValue list;
  RValue_CopyBits(&list, &result);
  const int32_t add = BenchDsIndex("ds_list_add");
  for (int i = 0; i < 1000; ++i) {
    RValue value;
    RValue_InitReal(&value, i);
    RValue* pointers[2] = {&list, &value};
    Function_CallByIndex(nullptr, nullptr, result, 2, add, pointers);
  }
  RValue position;
  RValue_InitReal(&position, 500);
  RValue* pointers[2] = {&list, &position};
  const int32_t find = BenchDsIndex("ds_list_find_value");
  for (auto _ : state) {
    Function_CallByIndex(nullptr, nullptr, result, 2, find, pointers);
    benchmark::DoNotOptimize(result.val);
  }
  DS_ResetForTests();
  state.SetLabel("ns per ds_list_find_value");
}
BENCHMARK(BM_DsListFindValue);

// A new container filled one value at a time by `add` (called with the container, then the extra
// arguments, then the value), then destroyed.
void BenchFill(benchmark::State& state, const char* create, const char* add, std::vector<double> extra,
               const char* destroy) {
  const auto count = static_cast<int32_t>(state.range(0));
  const int32_t createIndex = BenchDsIndex(create);
  const int32_t addIndex = BenchDsIndex(add);
  const int32_t destroyIndex = BenchDsIndex(destroy);
  RValue result{};
  RValue_InitUndefined(&result);
  for (auto _ : state) {
    Function_CallByIndex(nullptr, nullptr, result, 0, createIndex, nullptr);
    RValue container;
    RValue_CopyBits(&container, &result);
    RValue args[4];
    RValue* pointers[4] = {&container, &args[0], &args[1], &args[2]};
    const int argc = static_cast<int>(extra.size()) + 2;
    for (int32_t i = 0; i < count; ++i) {
      for (size_t k = 0; k < extra.size(); ++k) RValue_InitReal(&args[k], extra[k] < 0 ? i : extra[k]);
      RValue_InitReal(&args[extra.size()], i);
      Function_CallByIndex(nullptr, nullptr, result, argc, addIndex, pointers);
    }
    Function_CallByIndex(nullptr, nullptr, result, 1, destroyIndex, pointers);
  }
  DS_ResetForTests();
  state.SetLabel("ms per container filled, values as argument");
}

void BM_DsStackPush(benchmark::State& state) { BenchFill(state, "ds_stack_create", "ds_stack_push", {}, "ds_stack_destroy"); }
BENCHMARK(BM_DsStackPush)->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_DsQueueEnqueue(benchmark::State& state) {
  BenchFill(state, "ds_queue_create", "ds_queue_enqueue", {}, "ds_queue_destroy");
}
BENCHMARK(BM_DsQueueEnqueue)->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// The priority equals the value.
void BM_DsPriorityAdd(benchmark::State& state) {
  BenchFill(state, "ds_priority_create", "ds_priority_add", {-1}, "ds_priority_destroy");
}
BENCHMARK(BM_DsPriorityAdd)->Arg(1 << 16)->Arg(1 << 18)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// ds_list_insert at the list's end (the position is the value count so far).
void BM_DsListInsertAtEnd(benchmark::State& state) {
  BenchFill(state, "ds_list_create", "ds_list_insert", {-1}, "ds_list_destroy");
}
BENCHMARK(BM_DsListInsertAtEnd)->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
