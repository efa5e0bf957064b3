// Extension_Table: the functions of loaded extension packages.
//
// LEAST FORM. Only the name lookup that the callable test of values needs and the call that
// method values of extension functions make; no extension is loaded yet, so every id names
// nothing and no call is made. Loading extension packages replaces this.
// Threads: main thread only.
#pragma once

#include <cstdint>

class QnObjectBase;
struct RValue;

constexpr int32_t kExtensionIdBase = 500000;

// The index of the extension function of that name over all loaded packages (the first package
// that has it), -1 when none has it.
int32_t Extension_FindFunction(const char* name);

// The name of the extension function with that id, null when none has it.
const char* Extension_GetFunctionName(int32_t id);

// Calls the extension function with that id, writing its result; false with nothing called for
// an id that names no function.
bool Extension_Call(QnObjectBase* self, QnObjectBase* other, int32_t id, int argc, RValue* args, RValue* result);
