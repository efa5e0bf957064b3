// Fixture pieces for the function-value, constructor and exception tests: a clean error and
// exception state, function objects over small compiled scripts, and member access by name.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Files/Code/Code_CallFrame.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Operators.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectModel.h"
#include "Files/Code/ObjectTable.h"

// Every test starts with throwing off, nothing pending, the call services installed.
class MethodFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Method_InstallServices();
    Error_ClearLast();
    Error_SetThrowEnabled(false);
    Exception_Reset();
    g_PendingNewCount = 0;
    g_StackTraceHead = nullptr;
  }
  void TearDown() override {
    Error_SetThrowEnabled(false);
    Exception_Reset();
    g_StackTraceHead = nullptr;
  }
};

// A value the test owns.
struct Val {
  RValue v;
  Val() {
    RValue_InitUndefined(&v);
    v.flags = 0;
  }
  Val(const Val&) = delete;
  ~Val() { RValue_Free(&v); }
  static void Object(Val& out, QnObjectBase* o) {
    RValue_Free(&out.v);
    RValue_InitObject(&out.v, o);
  }
};

inline QnObjectBase* NewStruct() {
  RValue v;
  RValue_InitUndefined(&v);
  JS_NewStructObject(&v);
  return v.pObj;
}

inline CScriptRef* NewCompiledFunction(ScriptFunction entry, bool constructor = false) {
  auto* f = new CScriptRef();
  f->compiledEntry = entry;
  if (constructor) f->flags |= kObjectConstructor;
  return f;
}

inline CScriptRef* NewNativeFunction(BuiltinFunction entry) {
  auto* f = new CScriptRef();
  f->nativeEntry = entry;
  return f;
}

inline RValue* MemberOf(QnObjectBase* o, const char* name) { return QnObjectBase_FindMemberByName(o, name); }

inline void SetMemberReal(QnObjectBase* o, const char* name, double d) {
  RValue* slot = QnObjectBase_FindOrAllocMemberByName(o, name);
  RValue_Free(slot);
  RValue_InitReal(slot, d);
  slot->flags = 7;
}

inline std::string TextOf(const RValue* v) {
  return v != nullptr && RValue_Kind(v) == VALUE_STRING ? RValue_StringOrEmpty(v) : std::string("<not a string>");
}

// A compiled frame as compiled code keeps it, popped on every way out.
struct CompiledFrame {
  StackTraceNode node;
  CompiledFrame(const char* name, int line) {
    StackTrace_Push(&node, name);
    node.line = line;
  }
  CompiledFrame(const CompiledFrame&) = delete;
  ~CompiledFrame() { StackTrace_Pop(&node); }
};
