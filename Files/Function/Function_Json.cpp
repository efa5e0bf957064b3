// Function_Json: JSON built-ins (see the header).
#include "Files/Function/Function_Json.h"

#include "Files/Code/Code_Function.h"

void Json_RegisterFunctions() {
  Function_AddNotAvailable("json_encode", -1);
  Function_AddNotAvailable("json_decode", 1);
  Function_AddNotAvailable("json_stringify", -1);
  Function_AddNotAvailable("json_parse", 1);
}
