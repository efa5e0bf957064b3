// Support_FunctionFind: finding any callable by its name, and reading a built-in's entry by index.
// Scripts, extension functions and built-ins share one id space: script i is 100000 + i, extension
// function j is 500000 + j, a built-in is its table index, -1 names nothing. A script is found
// before an extension function, and an extension function before a built-in of the same name.
//
// Owns: nothing; it reads the script table, the extension table and the built-in registry, whose
// own lookups answer the names. Releasing the built-in table is the registry's Function_FreeTable.
// Threads: main thread only.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Function.h"

// out := -1, then the id of the first of script, extension function or built-in that has the
// name. A null or empty name, or a name nothing has, answers false with -1.
bool Function_Find(const char* name, int32_t* out);

// Copies the name, function and registered argument count of the built-in at the index; an index
// outside the table leaves the outputs as they were.
void Function_GetInfo(int32_t index, const char** name, BuiltinFunction* function, int32_t* argCount);
