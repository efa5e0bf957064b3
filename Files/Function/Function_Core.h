// Function_Core: the registration of the core built-ins (type tests and conversions, methods and
// weak references, arrays, random numbers, arithmetic and trigonometry, strings, plane and space
// geometry, the comparison epsilon) into the built-in function registry, in one fixed order.
//
// Owns: the ordered list of the core built-ins' names with their registered argument counts.
// Does not: implement any built-in (each family's file does), or check argument counts: a count
// is what the registry records, -1 for any number.
// Threads: main thread, once during start-up before any script runs.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Function.h"

struct CoreFunctionRow {
  const char* name;
  BuiltinFunction function;
  int32_t argCount;
};

constexpr int32_t kCoreFunctionRowCount = 180;

// The rows in registration order.
const CoreFunctionRow* Core_FunctionRows();

// Registers every core built-in in the order of the rows, and points the direct `string` call at
// the `string` body. Returns the number registered.
int32_t Math_RegisterFunctions();
