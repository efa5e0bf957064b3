// Byte buffers through the built-in call path, as compiled scripts reach them: buffer_write and
// buffer_read of a u32 by table index. Every benchmark reports nanoseconds per call (Google
// Benchmark's time column, unit ns).
#include <benchmark/benchmark.h>

#include <vector>

#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_Buffer.h"

namespace {

// A wrap buffer, so the position comes round again and every call does the same work.
int32_t BenchBuffer() {
  static int32_t index = -1;
  if (index >= 0) return index;
  if (Function_FindBuiltIn("buffer_write") < 0) Buffer_InitFunctions();
  index = CreateBuffer(4096, eBuffer_Wrap, 1);
  return index;
}

void BenchCall(benchmark::State& state, const char* name, int argc) {
  const int32_t buffer = BenchBuffer();
  const int32_t index = Function_FindBuiltIn(name);
  RValue values[3];
  values[0].v64 = RefValue_Make(kRefTypeBuffer, buffer);
  values[0].flags = 0;
  values[0].kind = VALUE_REF;
  RValue_InitReal(&values[1], eBuffer_U32);
  RValue_InitReal(&values[2], 123456789.0);
  RValue* pointers[3] = {&values[0], &values[1], &values[2]};
  RValue result{};
  RValue_InitUndefined(&result);
  for (auto _ : state) {
    Function_CallByIndex(nullptr, nullptr, result, argc, index, pointers);
    benchmark::DoNotOptimize(result.v64);
  }
  state.SetLabel("ns per call");
}

void BM_BufferWriteU32(benchmark::State& state) { BenchCall(state, "buffer_write", 3); }
BENCHMARK(BM_BufferWriteU32);

void BM_BufferReadU32(benchmark::State& state) { BenchCall(state, "buffer_read", 2); }
BENCHMARK(BM_BufferReadU32);

}  // namespace

BENCHMARK_MAIN();
