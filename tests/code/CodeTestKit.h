// Shared fixture of the compiled-code tests: empty registries before and after every test, and a
// few built-ins that record how they were called.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/RValue.h"
#include "Files/Run/LoadGame.h"
#include "Files/Variable/Variable_BuiltIn.h"

namespace code_test {

// What the recording built-ins saw on their last call.
struct BuiltinCall {
  int calls = 0;
  const BuiltinFunctionEntry* current = nullptr;
  QnObjectBase* self = nullptr;
  QnObjectBase* other = nullptr;
  int argc = -1;
  double firstArg = 0.0;
  uint32_t resultKindOnEntry = 0;
};

inline BuiltinCall& LastCall() {
  static BuiltinCall call;
  return call;
}

inline void RecordingBuiltin(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  BuiltinCall& c = LastCall();
  ++c.calls;
  c.current = g_CurrentFunction;
  c.self = self;
  c.other = other;
  c.argc = argc;
  c.firstArg = argc > 0 && RValue_Kind(&args[0]) == VALUE_REAL ? args[0].val : 0.0;
  c.resultKindOnEntry = RValue_Kind(&result);
}

// Writes 1 + the first argument into the result.
inline void PlusOneBuiltin(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  RValue_SetReal(&result, 1.0 + (argc > 0 ? args[0].val : 0.0));
}

class CodeTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }

  static void Reset() {
    RunnerUnloadGame();
    Code_FreeTable();
    Function_FreeTable();
    Variable_BuiltIn_Free();
    Variable_InitNameTables(0, 0);
    g_CurrentFunction = nullptr;
    Error_ClearLast();
    LastCall() = BuiltinCall{};
  }
};

}  // namespace code_test
