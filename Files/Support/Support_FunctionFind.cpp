// Support_FunctionFind: least form of the lookup of callables by name (see the header).
#include "Files/Support/Support_FunctionFind.h"

#include "Files/Code/Code_Function.h"

bool Function_Find(const char* name, int32_t* out) {
  *out = -1;
  if (name == nullptr || name[0] == '\0') return false;
  // The script table's and the extension packages' name lookups come first once they exist.
  *out = Function_FindBuiltIn(name);
  return *out >= 0;
}
