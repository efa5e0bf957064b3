// Code_Function: least form of the built-in function registry (see the header).
#include "Files/Code/Code_Function.h"

const BuiltinFunctionEntry* g_CurrentFunction = nullptr;

const char* FunctionRecord_GetName(const BuiltinFunctionEntry* entry) {
  if (entry == nullptr || entry->name == nullptr) return "Unknown Function";
  return entry->name;
}
