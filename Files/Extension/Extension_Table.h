// Extension_Table: the functions of loaded extension packages.
//
// LEAST FORM. Only the name lookup that the callable test of values needs; no extension is loaded
// yet, so every id names nothing. Loading extension packages replaces this.
// Threads: main thread only.
#pragma once

#include <cstdint>

constexpr int32_t kExtensionIdBase = 500000;

// The name of the extension function with that id, null when none has it.
const char* Extension_GetFunctionName(int32_t id);
