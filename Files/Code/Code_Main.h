// Code_Main: code objects, the engine's handle on every script, event and creation code.
//
// LEAST FORM. Only what running a code object reads: its kind, its compiled entry (the row of the
// compiled game's script table), its bytecode for the interpreter and its constant value. The link
// record, the code table, construction from the game file and the bytecode buffer extend this
// header.
// Threads: main thread only.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"

struct VMBuffer;

// Code object kinds: 1 and 2 run code, 3 is a constant.
constexpr int32_t kCodeKindEvent = 1;
constexpr int32_t kCodeKindScript = 2;
constexpr int32_t kCodeKindConstant = 3;

// Compiled entry points: scripts take arguments and give a result, events take self and other.
using EventFunction = void (*)(QnObjectBase* self, QnObjectBase* other);

// One row of the compiled game's script table.
struct LinkScriptRow {
  const char* name;
  void* function;  // a ScriptFunction or an EventFunction, told apart by the code's script flag
  void* nameRecord;
};

class CCode {
 public:
  CCode() { RValue_InitUnset(&constantValue); constantValue.flags = 0; }
  CCode(const CCode&) = delete;
  CCode& operator=(const CCode&) = delete;
  virtual ~CCode() { RValue_Free(&constantValue); }

  int32_t kind = kCodeKindEvent;
  RValue constantValue;            // what a constant code object gives
  VMBuffer* bytecode = nullptr;    // interpreter code; null for compiled code
  const char* name = nullptr;
  int32_t index = 0;
  LinkScriptRow* linkRow = nullptr;  // compiled code only
  int32_t scriptFlag = 0;            // compiled code: 1 when the entry has the script signature
};
