// The bytecode interpreter's run loops. BM_Int32Loop runs a 10-million-iteration int32 counting
// loop (dup, push, compare, branch, push, add, branch: 7 instructions an iteration) and reports
// ns_per_instruction; BM_Fib runs a bytecode fib(25) (242785 script calls) and reports
// ns_per_call. The argument selects the loop: 0 the fast loop, 1 the debug loop (a debugger
// connected).
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_VM.h"
#include "Files/Debug/Debug_Link.h"
#include "Files/Script/Script_Table.h"

namespace {

constexpr int32_t kLoopIterations = 10000000;
// Counts only one full pass of the loop; the opening push, the last failing test and the return
// are left out as negligible against 70 million.
constexpr int32_t kLoopInstructionsPerIteration = 7;
constexpr int32_t kFibArgument = 25;
// Each call with n >= 2 makes two more, so the count is 2 * fib(26) - 1 = 2 * 121393 - 1.
constexpr int64_t kFibCalls = 242785;  // calls made by fib(25), the outermost included

// The field is masked to 16 bits so that a negative value cannot spill into the types. With
// `operand` set, the caller must push the operand word straight after this one.
uint32_t BenchWord(uint32_t op, uint32_t t1 = 0, uint32_t t2 = 0, uint32_t field = 0, bool operand = false) {
  return (op << 24) | (t2 << 20) | (t1 << 16) | (field & 0xFFFFu) | (operand ? kVMOperandBit : 0u);
}

// `from` and `to` are byte positions, `from` being the branch word's own; the offset is stored in
// words. The mask keeps a backward offset's sign bits out of the opcode: 36 to 8 gives -7, held in
// 23 bits.
uint32_t BenchBranch(uint32_t op, int32_t from, int32_t to) {
  return (op << 24) | (static_cast<uint32_t>((to - from) / 4) & 0x7FFFFFu);
}

// The caller owns the result and releases it with BenchFree.
CCode* BenchCode(const std::vector<uint32_t>& words, const char* name, int32_t args) {
  auto* code = new CCode();
  code->kind = kCodeKindScript;
  code->name = name;
  code->argCount = args;
  code->bytecode = VMBuffer_Create(words.data(), static_cast<int32_t>(words.size()));
  return code;
}

void BenchFree(CCode* code) {
  delete code->bytecode;
  code->bytecode = nullptr;
  delete code;
}

// The counter lives only on the stack: it starts at 0, and is what remains there to be returned
// when the test fails.
std::vector<uint32_t> BenchLoopWords() {
  std::vector<uint32_t> w;
  w.push_back(BenchWord(VMOP_PUSH, VMT_INT, 0, 0, true));
  w.push_back(0);
  const int32_t top = static_cast<int32_t>(w.size() * 4);
  // The comparison consumes its operands, so it gets a copy and the counter survives.
  w.push_back(BenchWord(VMOP_DUP, VMT_INT));
  w.push_back(BenchWord(VMOP_PUSH, VMT_INT, 0, 0, true));
  w.push_back(kLoopIterations);
  w.push_back(BenchWord(VMOP_SET, VMT_INT, VMT_INT, VMCMP_LT << 8));
  // A placeholder, since the exit's position is not known yet; it is patched once `end` is.
  const size_t exitAt = w.size();
  w.push_back(0);
  w.push_back(BenchWord(VMOP_PUSHI, VMT_INT16, 0, 1));
  w.push_back(BenchWord(VMOP_ADD, VMT_INT, VMT_INT));
  w.push_back(BenchBranch(VMOP_B, static_cast<int32_t>(w.size() * 4), top));
  const int32_t end = static_cast<int32_t>(w.size() * 4);
  w[exitAt] = BenchBranch(VMOP_BF, static_cast<int32_t>(exitAt * 4), end);
  w.push_back(BenchWord(VMOP_CONV, VMT_INT, VMT_VAR));
  w.push_back(BenchWord(VMOP_RET, VMT_VAR));
  return w;
}

// fib(n) = n < 2 ? n : fib(n - 1) + fib(n - 2), its argument read as argument slot 0.
std::vector<uint32_t> BenchFibWords(int32_t scriptId) {
  const uint32_t arg0 = 0xA0000000u;
  auto pushArg = [&](std::vector<uint32_t>& w) {
    w.push_back(BenchWord(VMOP_PUSH, VMT_VAR, 0, static_cast<uint16_t>(-13), true));
    w.push_back(arg0);
  };
  std::vector<uint32_t> w;
  pushArg(w);
  w.push_back(BenchWord(VMOP_PUSHI, VMT_INT16, 0, 2));
  w.push_back(BenchWord(VMOP_SET, VMT_INT, VMT_VAR, VMCMP_LT << 8));
  // Patched below to skip the early return: from byte 16 to byte 32, 4 words on. When n < 2 the
  // branch is not taken and n itself is returned.
  const size_t recurseAt = w.size();
  w.push_back(0);
  pushArg(w);
  w.push_back(BenchWord(VMOP_RET, VMT_VAR));
  const int32_t recurse = static_cast<int32_t>(w.size() * 4);
  w[recurseAt] = BenchBranch(VMOP_BF, static_cast<int32_t>(recurseAt * 4), recurse);
  // The first pass leaves fib(n - 1) on the stack while the second works out fib(n - 2), ready for
  // the add.
  for (int k = 1; k <= 2; ++k) {
    pushArg(w);
    w.push_back(BenchWord(VMOP_PUSHI, VMT_INT16, 0, static_cast<uint32_t>(k)));
    w.push_back(BenchWord(VMOP_SUB, VMT_INT, VMT_VAR));
    // The field holds the argument count, 1, and the operand word names the script to call.
    w.push_back(BenchWord(VMOP_CALL, VMT_INT, 0, 1, true));
    w.push_back(static_cast<uint32_t>(scriptId));
  }
  w.push_back(BenchWord(VMOP_ADD, VMT_VAR, VMT_VAR));
  w.push_back(BenchWord(VMOP_RET, VMT_VAR));
  return w;
}

void BM_Int32Loop(benchmark::State& state) {
  CCode* code = BenchCode(BenchLoopWords(), "bench_loop", 0);
  Debug_SetConnected(state.range(0) != 0);
  double result = 0;
  double nanoseconds = 0;
  for (auto _ : state) {
    RValue r;
    RValue_InitUndefined(&r);
    // Only the execution is between the clock readings, so the counter leaves out the setup of the
    // result value.
    const auto start = std::chrono::steady_clock::now();
    CCode_Execute(code, nullptr, nullptr, &r, nullptr, 0, nullptr);
    nanoseconds += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    result = r.val;
  }
  // The setting outlives this function, so it is put back before the next benchmark.
  Debug_SetConnected(false);
  if (result != kLoopIterations) state.SkipWithError("the loop did not count to its end");
  const double instructions = static_cast<double>(kLoopIterations) * kLoopInstructionsPerIteration;
  state.counters["ns_per_instruction"] = nanoseconds / (instructions * static_cast<double>(state.iterations()));
  BenchFree(code);
}
BENCHMARK(BM_Int32Loop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Fib(benchmark::State& state) {
  auto* script = new CScript();
  script->name = "bench_fib";
  // The script is appended before its code is built, because the bytecode's recursive calls carry
  // the index it gets here.
  const int32_t index = Script_Append(script);
  CCode* code = BenchCode(BenchFibWords(kScriptIdBase + index), "bench_fib", 1);
  script->code = code;
  Debug_SetConnected(state.range(0) != 0);
  double result = 0;
  double nanoseconds = 0;
  for (auto _ : state) {
    RValue arg;
    RValue_InitReal(&arg, kFibArgument);
    RValue r;
    RValue_InitUndefined(&r);
    const auto start = std::chrono::steady_clock::now();
    CCode_Execute(code, nullptr, nullptr, &r, nullptr, 1, &arg);
    nanoseconds += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    result = r.val;
  }
  Debug_SetConnected(false);
  if (result != 75025) state.SkipWithError("fib(25) is not 75025");
  state.counters["ns_per_call"] = nanoseconds / (static_cast<double>(kFibCalls) * static_cast<double>(state.iterations()));
  // Detached first, so that the script does not point at freed code when Script_Free runs.
  script->code = nullptr;
  BenchFree(code);
  Script_Free();
}
BENCHMARK(BM_Fib)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
