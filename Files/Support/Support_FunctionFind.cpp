// Support_FunctionFind: lookup of callables by name (see the header).
#include "Files/Support/Support_FunctionFind.h"

#include "Files/Code/Code_Function.h"
#include "Files/Extension/Extension_Table.h"
#include "Files/Script/Script_Table.h"

namespace {

// The largest script and extension indices whose ids still fit in 32 bits.
constexpr int32_t kMaxScriptIndex = INT32_MAX - kScriptIdBase;
// Keeps the signed sum of base and index from overflowing.
constexpr int32_t kMaxExtensionIndex = INT32_MAX - kExtensionIdBase;

}  // namespace

bool Function_Find(const char* name, int32_t* out) {
  *out = -1;
  if (name == nullptr || name[0] == '\0') return false;
  const int32_t script = Script_Find(name);
  // An index above the limit counts as not found, and the search moves on to extension functions.
  if (script >= 0 && script <= kMaxScriptIndex) {
    *out = kScriptIdBase + script;
    return true;
  }
  const int32_t extension = Extension_FindFunction(name);
  if (extension >= 0 && extension <= kMaxExtensionIndex) {
    *out = kExtensionIdBase + extension;
    return true;
  }
  *out = Function_FindBuiltIn(name);
  // A built-in's index is already its id, so no base is added and a negative one means failure.
  return *out >= 0;
}

void Function_GetInfo(int32_t index, const char** name, BuiltinFunction* function, int32_t* argCount) {
  const BuiltinFunctionEntry* entry = Function_GetEntry(index);
  // Nothing tells the caller of a miss, so outputs must be preset if it has to be noticed.
  if (entry == nullptr) return;
  if (name != nullptr) *name = entry->name;
  if (function != nullptr) *function = entry->function;
  if (argCount != nullptr) *argCount = entry->argCount;
}
