// Support_FunctionFind: finding any callable by its name. Scripts, extension functions and
// built-ins share one id space: script i is 100000 + i, extension function j is 500000 + j, a
// built-in is its table index, -1 names nothing. A script is found before an extension function,
// and an extension function before a built-in of the same name.
//
// LEAST FORM. Only Function_Find, and of its three lookups the script table's and the built-in
// registry's name maps: the extension packages have no names to search yet. Their lookups, reading
// a built-in's entry by index and the rest of the lookup services extend this file.
// Threads: main thread only.
#pragma once

#include <cstdint>

// out := -1, then the id of the first of script, extension function or built-in that has the
// name. A null or empty name, or a name nothing has, answers false with -1.
bool Function_Find(const char* name, int32_t* out);
