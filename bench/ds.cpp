// Data structures through the built-in call path compiled code takes. Every benchmark reports
// nanoseconds per call (Google Benchmark's time column, unit ns).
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

}  // namespace

BENCHMARK_MAIN();
