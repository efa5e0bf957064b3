// Code_Variable: variable names and ids, and the global object.
//
// LEAST FORM. Only the name table that member maps and native classes need: names get ids from
// 100000 upwards on first use and keep them for the run. The built-in variable registry, the
// loader's passes and variable access on every target extend this file.
// Threads: main thread only.
#pragma once

#include <cstdint>

class QnObjectBase;

constexpr int32_t kFirstUserVariableId = 100000;

// The object that holds the game's global variables (null until the game data is loaded).
extern QnObjectBase* g_GlobalObject;

int32_t Variable_GetIdForName(const char* name);
int32_t Variable_FindId(const char* name);
int32_t Variable_FindIdOrBuiltIn(const char* name);
// Slot of a built-in variable, -1 when the name is none.
int32_t Variable_BuiltIn_Find(const char* name);
const char* Variable_GetName(int32_t scope, int32_t id);
