// Support_FunctionFind: least form of the lookup of callables by name (see the header).
#include "Files/Support/Support_FunctionFind.h"

#include "Files/Code/Code_Function.h"
#include "Files/Script/Script_Table.h"

bool Function_Find(const char* name, int32_t* out) {
  *out = -1;
  if (name == nullptr || name[0] == '\0') return false;
  const int32_t script = Script_Find(name);
  if (script >= 0) {
    *out = kScriptIdBase + script;
    return true;
  }
  // The extension packages' name lookup comes here once they exist.
  *out = Function_FindBuiltIn(name);
  return *out >= 0;
}
