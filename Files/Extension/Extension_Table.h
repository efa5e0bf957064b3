// Extension_Table: what the script machine asks of extension functions: their ids by name, their
// names by id, and calls by id. Scripts know an extension function by its id plus
// kExtensionIdBase. The package store (Extension_Class) and the bound libraries (Extension_Main)
// answer these.
// Threads: main thread only.
#pragma once

#include <cstdint>

class QnObjectBase;
struct RValue;

constexpr int32_t kExtensionIdBase = 500000;

// The id of the first extension function of that name (or external name) over the packages in
// order, -1 when none has it.
int32_t Extension_FindFunction(const char* name);

// The name of the extension function with that id, null when none has it.
const char* Extension_GetFunctionName(int32_t id);

// Calls the extension function with that id, writing its result; false with nothing called for
// an id that names no callable function.
bool Extension_Call(QnObjectBase* self, QnObjectBase* other, int32_t id, int argc, RValue* args, RValue* result);
