// Code_FunctionTable: least form of the built-in count (see the header).
#include "Files/Code/Code_FunctionTable.h"

int32_t g_FunctionCount = 0;
