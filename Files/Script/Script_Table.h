// Script_Table: which script indices name a script.
//
// LEAST FORM. Only the existence test that the callable test of values needs: indices below the
// script count are scripts. The script table read from the game file (names, lookups, calls)
// replaces this with its own rows, where an empty row names no script.
// Threads: main thread only.
#pragma once

#include <cstdint>

constexpr int32_t kScriptIdBase = 100000;

extern int32_t g_ScriptCount;

bool Script_Exists(int32_t index);
