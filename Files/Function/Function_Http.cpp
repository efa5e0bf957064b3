// Function_Http: HTTP built-ins (see the header).
#include "Files/Function/Function_Http.h"

#include "Files/Code/Code_Function.h"

void Http_RegisterFunctions() {
  Function_AddNotAvailable("http_get", 1);
  Function_AddNotAvailable("http_get_file", 2);
  Function_AddNotAvailable("http_post_string", 2);
  Function_AddNotAvailable("http_request", 4);
  Function_AddNotAvailable("http_get_connect_timeout", 0);
  Function_AddNotAvailable("http_set_connect_timeout", 1);
  Function_AddNotAvailable("http_get_request_crossorigin", 0);
  Function_AddNotAvailable("http_set_request_crossorigin", 1);
}
