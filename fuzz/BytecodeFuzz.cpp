// fuzz_bytecode: the libFuzzer target of the bytecode verifier and interpreter. Each input is a
// program: its bytes, taken as little-endian words, are the code of script 0 (so it can call
// itself), run once with two arguments (a real and a text), an evaluation string table of four
// texts and four built-ins (BytecodeSeeds.h lists them), with errors suppressed as the debugger's
// evaluation runs them.
//
// A refused program or a script error is an expected outcome; a signal, a sanitizer report, a
// leak or a hang is a finding. An endless loop is a correct program, so the running code is stopped
// after a budget of work: the message pump that the interpreter calls every 4096 branches spends
// it, and so does each call of the target's built-ins (a loop may also run through a catch block
// and a throw, without any branch).
//
// A program may legally ask for more memory than the fuzzer lets the process have (one text of
// up to 2 GiB, the longest string): the engine's heap has a budget well below the fuzzer's
// limits, so such a request ends in the engine's own allocation failure, a script error.
//
// The same file builds a plain replay program (BytecodeReplay.cpp) under the normal toolchain,
// which the unit tests run.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "BytecodeSeeds.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_VM.h"
#include "Files/Script/Script_Table.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr size_t kFuzzMaxInputBytes = 64 * 1024;
// The work one input may do: 16 pumps (65536 branches), or 4096 built-in calls.
constexpr int32_t kFuzzBudget = 65536;
constexpr int32_t kFuzzPumpCost = 4096;
constexpr int32_t kFuzzCallCost = 16;
// Below libFuzzer's default limit of 2048 MB with room to spare for what the budget does not see:
// the sanitizer's quarantine of freed blocks (256 MB), the fuzzer's own memory and the pools.
// Small enough that the replay of a program that fills it stays cheap in the unit-test run.
constexpr int64_t kFuzzHeapBudget = 256 * 1024 * 1024;
const char* const kFuzzStrings[] = {"abc", "3", "", "1.5"};

int32_t g_fuzzSpent = 0;

// Stops the running code once the budget is spent: the frame's code ends at once and, being
// stopped, it does not go back to its callers' code either.
void Fuzz_Spend(int32_t cost) {
  g_fuzzSpent += cost;
  if (g_fuzzSpent < kFuzzBudget || g_VM.current == nullptr) return;
  g_VM.current->stopped = true;
  g_VM.current->codeLength = 0;
}

void Fuzz_Pump() { Fuzz_Spend(kFuzzPumpCost); }

void Fuzz_Count(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue*) {
  Fuzz_Spend(kFuzzCallCost);
  RValue_SetReal(&result, argc);
}

void Fuzz_TryHook(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  Fuzz_Spend(kFuzzCallCost);
  F_TryHook(result, self, other, argc, args);
}

void Fuzz_Callstack(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  Fuzz_Spend(kFuzzCallCost);
  F_DebugGetCallstack(result, self, other, argc, args);
}

void Fuzz_Throw(RValue&, QnObjectBase*, QnObjectBase*, int, RValue*) {
  Fuzz_Spend(kFuzzCallCost);
  RValue thrown;
  RValue_InitStringCopy(&thrown, "thrown");
  thrown.flags = 0;
  struct Release {
    RValue* v;
    ~Release() { RValue_FreeNoExcept(v); }
  } release{&thrown};
  Exception_ThrowValue(&thrown);
}

void Fuzz_Reset() {
  VM_Reset();
  Error_ClearLast();
  Error_SetThrowEnabled(false);
  Exception_Reset();
  g_ErrorsSuppressed = true;
  g_ErrorPending = false;
  g_VM.messagePump = Fuzz_Pump;
  g_fuzzSpent = 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MemoryManager_SetHeapBudget(kFuzzHeapBudget);
  Function_FreeTable();
  Function_Add("test_count", Fuzz_Count, -1);
  Function_Add("@@try_hook@@", Fuzz_TryHook, 2);
  Function_Add("test_throw", Fuzz_Throw, 0);
  Function_Add("debug_get_callstack", Fuzz_Callstack, -1);
  Method_InstallServices();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kFuzzMaxInputBytes) return -1;
  std::vector<uint32_t> words(size / 4);
  if (!words.empty()) memcpy(words.data(), data, words.size() * 4);
  Fuzz_Reset();

  auto* code = new CCode();
  code->kind = kCodeKindScript;
  code->name = "fuzzed";
  code->argCount = 2;
  code->bytecode = VMBuffer_Create(words.data(), static_cast<int32_t>(words.size()));
  for (const char* text : kFuzzStrings) {
    code->bytecode->evalStrings.emplace_back(text);
    code->bytecode->evalStringPresent.push_back(1);
  }
  auto* script = new CScript();
  script->name = "fuzzed";
  script->code = code;
  Script_Append(script);

  RValue args[2];
  RValue_InitReal(&args[0], 1.0);
  args[0].flags = 0;
  RValue_InitStringCopy(&args[1], "x");
  args[1].flags = 0;
  RValue result;
  RValue_InitUnset(&result);
  result.flags = 0;
  try {
    CCode_Execute(code, nullptr, nullptr, &result, nullptr, 2, args);
  } catch (const QnVLSException&) {
    // A throw that no try block of the program caught.
  }
  RValue_Free(&result);
  RValue_Free(&args[0]);
  RValue_Free(&args[1]);

  script->code = nullptr;
  Script_Free();
  delete code->bytecode;
  code->bytecode = nullptr;
  delete code;
  Fuzz_Reset();
  return 0;
}
