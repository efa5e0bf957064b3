// Extension_Table: least form of the extension function lookup (see the header).
#include "Files/Extension/Extension_Table.h"

int32_t Extension_FindFunction(const char*) { return -1; }

const char* Extension_GetFunctionName(int32_t) { return nullptr; }

bool Extension_Call(QnObjectBase*, QnObjectBase*, int32_t, int, RValue*, RValue*) { return false; }
