// Code_Function: the built-in function registry, addressed by table index from compiled code.
//
// Least form: only the registry entry, the built-in signature and the current-function global that
// the argument getters name in their reports. The table, the name map, registration and calls by
// index come with the registry itself and extend this header.
// Threads: main thread only; nothing here is locked.
#pragma once

#include <cstdint>

struct RValue;
class QnObjectBase;

// Every built-in has this one signature: (result, self, other, argument count, arguments). The
// result enters as undefined; the arguments are borrowed.
using BuiltinFunction = void (*)(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc,
                                 RValue* args);

struct BuiltinFunctionEntry {
  const char* name;  // static text given at registration, not copied
  BuiltinFunction function;
  int32_t argCount;  // -1 for any number; never enforced
};

// The entry of the built-in that is running, or null. Calls by index set it around each call and
// restore the previous value afterwards, so nested calls name the innermost built-in.
extern const BuiltinFunctionEntry* g_CurrentFunction;

// The entry's name, "Unknown Function" when no entry is given.
const char* FunctionRecord_GetName(const BuiltinFunctionEntry* entry);
