// The debugger's wire: a reply written one field at a time into a grow buffer that starts at the
// reply's usual first size, as the game-data and read-command replies are. Reports milliseconds
// per reply (Google Benchmark's time column, unit ms) for the argument's count of u32 fields; the
// time should grow in step with the count once the reply outgrows its first size.
#include <benchmark/benchmark.h>

#include "Files/Buffer/Buffer.h"
#include "Files/Debug/Debug_NetworkInterface.h"

namespace {

void BM_DebugReplyFields(benchmark::State& state) {
  const auto fields = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    Buffer_Standard reply(kDebugReplyInitialBytes, eBuffer_Grow, 1);
    for (uint32_t i = 0; i < fields; ++i) Debug_WriteU32(&reply, i);
    if (reply.position != static_cast<int32_t>(4 * fields)) state.SkipWithError("a field was not written");
    benchmark::DoNotOptimize(reply.data);
  }
  state.SetLabel("ms per reply, u32 fields as argument");
}
BENCHMARK(BM_DebugReplyFields)->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
