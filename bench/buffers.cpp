// Byte buffers through the built-in call path, as compiled scripts reach them: buffer_write and
// buffer_read of a u32 by table index, reported in nanoseconds per call (Google Benchmark's time
// column, unit ns). Then inflating zlib data that expands about 1000:1 (zeros) through
// IBuffer::Decompress and through zlib's own uncompress into a block of the known size, in the
// same run: the argument is the output in MiB, the time column is per inflate (unit ms) and the
// bytes_per_second column is output bytes. The two should stay within a small factor of each
// other, and 16 times the output should take about 16 times as long, not 256 times. A third form
// inflates with zlib into untouched pages, as Decompress's growing block must.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <zlib.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_Buffer.h"
#include "Platform/MemoryManager.h"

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

constexpr int64_t kMiB = 1024 * 1024;

// `outBytes` zeros compressed at the best level, made once per size and kept for the run.
const std::vector<uint8_t>& ZerosCompressed(int64_t outBytes) {
  static std::map<int64_t, std::vector<uint8_t>> made;
  std::vector<uint8_t>& packed = made[outBytes];
  if (packed.empty()) {
    std::vector<uint8_t> zeros(static_cast<size_t>(outBytes), 0);
    uLongf length = compressBound(static_cast<uLong>(outBytes));
    packed.resize(length);
    if (compress2(packed.data(), &length, zeros.data(), static_cast<uLong>(outBytes), Z_BEST_COMPRESSION) != Z_OK) {
      packed.clear();
    } else {
      packed.resize(length);
    }
  }
  return packed;
}

void BM_InflateBufferDecompress(benchmark::State& state) {
  const int64_t outBytes = state.range(0) * kMiB;
  const std::vector<uint8_t>& packed = ZerosCompressed(outBytes);
  std::unique_ptr<IBuffer> source(IBuffer::FromBytes(packed.data(), static_cast<int32_t>(packed.size()), 1));
  for (auto _ : state) {
    int32_t length = 0;
    uint8_t* out = source->Decompress(&length);
    if (out == nullptr || length != outBytes) state.SkipWithError("Decompress gave the wrong length");
    benchmark::DoNotOptimize(out);
    MemoryManager_Free(out);
  }
  state.SetBytesProcessed(state.iterations() * outBytes);
  state.SetLabel("ms per inflate, output MiB as argument");
}
BENCHMARK(BM_InflateBufferDecompress)->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);

// zlib's one-call inflate into a fresh block of exactly the output's size: the floor to compare with.
void BM_InflateZlibUncompress(benchmark::State& state) {
  const int64_t outBytes = state.range(0) * kMiB;
  const std::vector<uint8_t>& packed = ZerosCompressed(outBytes);
  for (auto _ : state) {
    auto* out = static_cast<Bytef*>(malloc(static_cast<size_t>(outBytes)));
    uLongf length = static_cast<uLongf>(outBytes);
    if (out == nullptr || uncompress(out, &length, packed.data(), static_cast<uLong>(packed.size())) != Z_OK ||
        static_cast<int64_t>(length) != outBytes) {
      state.SkipWithError("uncompress failed");
    }
    benchmark::DoNotOptimize(out);
    free(out);
  }
  state.SetBytesProcessed(state.iterations() * outBytes);
  state.SetLabel("ms per inflate, output MiB as argument");
}
BENCHMARK(BM_InflateZlibUncompress)->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);

// The same into pages the process never touched before (the C heap hands the block above warm
// pages from the last iteration), so the difference shows what first touches of memory cost here.
void BM_InflateZlibUncompressFreshPages(benchmark::State& state) {
  const int64_t outBytes = state.range(0) * kMiB;
  const std::vector<uint8_t>& packed = ZerosCompressed(outBytes);
  for (auto _ : state) {
    void* pages = mmap(nullptr, static_cast<size_t>(outBytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    uLongf length = static_cast<uLongf>(outBytes);
    if (pages == MAP_FAILED ||
        uncompress(static_cast<Bytef*>(pages), &length, packed.data(), static_cast<uLong>(packed.size())) != Z_OK ||
        static_cast<int64_t>(length) != outBytes) {
      state.SkipWithError("uncompress failed");
    }
    benchmark::DoNotOptimize(pages);
    if (pages != MAP_FAILED) munmap(pages, static_cast<size_t>(outBytes));
  }
  state.SetBytesProcessed(state.iterations() * outBytes);
  state.SetLabel("ms per inflate, output MiB as argument");
}
BENCHMARK(BM_InflateZlibUncompressFreshPages)->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
