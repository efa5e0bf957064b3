// Function_Json: the JSON built-ins of the file family (json_encode, json_decode, json_stringify,
// json_parse) over the conversions of Support_Json.
// Threads: main thread.
#pragma once

// Registers the four json built-ins in the family's order.
void Json_RegisterFunctions();
