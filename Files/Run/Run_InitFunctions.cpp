// Run_InitFunctions: least form of the start-up registration of built-ins (see the header).
#include "Files/Run/Run_InitFunctions.h"

#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_InternalFunctions.h"
#include "Files/Function/Function_Core.h"

namespace {

// Whether the registry already holds the built-ins: the first core row with a body is the first
// name registration enters.
bool Builtins_AlreadyRegistered() {
  const CoreFunctionRow* rows = Core_FunctionRows();
  for (int32_t i = 0; i < kCoreFunctionRowCount; ++i)
    if (rows[i].function != nullptr) return Function_FindBuiltIn(rows[i].name) >= 0;
  return false;
}

}  // namespace

void InitVLSFunctions() {
  if (Builtins_AlreadyRegistered()) return;
  Math_RegisterFunctions();
}
