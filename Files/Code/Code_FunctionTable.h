// Code_FunctionTable: how many built-in functions are registered.
//
// LEAST FORM. The callable test of values needs only the count of the built-in registry; the
// registry (table, names, registration and calls by index) sets it as it grows and then owns it.
// Threads: main thread only.
#pragma once

#include <cstdint>

extern int32_t g_FunctionCount;

inline int32_t Function_GetCount() { return g_FunctionCount; }
