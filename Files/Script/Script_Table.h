// Script_Table: which script indices name a script.
//
// LEAST FORM. Only the existence test that the callable test of values needs (indices below the
// script count are scripts) and the names that `new` looks constructors up by. The script table read from the game file (names, lookups, calls)
// replaces this with its own rows, where an empty row names no script.
// Threads: main thread only.
#pragma once

#include <cstdint>

constexpr int32_t kScriptIdBase = 100000;

extern int32_t g_ScriptCount;

bool Script_Exists(int32_t index);

// Stored names of the scripts ("vls_Script_..."), g_ScriptCount of them, or null.
extern const char* const* g_ScriptNames;

// The script's name without a leading "vls_Script_"; "<undefined>" out of range or without names.
// An id of 100000 or more is reduced by 100000 first.
const char* Script_GetName(int32_t id);
