// Function_Buffer: the buffer family of built-ins (every built-in whose name begins with
// `buffer_`), registered together at start-up under the label "Buffers..".
//
// Owns: the family's registration table, in registration order.
// Does not: own buffers (Buffer_Table does) or asynchronous requests (Buffer_Async does). The
// built-ins do not compare the argument count with the registered one; a missing argument reads
// as undefined.
// Threads: main thread only.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Function.h"

struct BufferFunctionRow {
  const char* name;
  BuiltinFunction function;
  int32_t argCount;
};

constexpr int32_t kBufferFunctionRowCount = 45;

const BufferFunctionRow* Buffer_FunctionRows();
// Registers the whole family in its order.
void Buffer_InitFunctions();
