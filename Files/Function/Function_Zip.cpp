// Function_Zip: zip built-ins (see the header).
#include "Files/Function/Function_Zip.h"

#include "Files/Code/Code_Function.h"

void Zip_RegisterFunctions() {
  Function_AddNotAvailable("zip_unzip", 2);
  Function_AddNotAvailable("zip_unzip_async", 2);
  Function_AddNotAvailable("zip_create", -1);
  Function_AddNotAvailable("zip_add_file", 3);
  Function_AddNotAvailable("zip_save", 2);
}
