// Support_Json: the JSON text of script values.
//
// LEAST FORM that the JSON built-ins extend. Only the pretty-printed text of one value that the
// uncaught-exception report writes under -jsonErrors: numbers, booleans, texts, arrays and struct
// members by name, two spaces per level. The script filter function, json_parse and the json-c
// values of the built-ins come with them.
// Does not: follow a struct or an array into itself (a cycle, or nesting deeper than kJsonMaxDepth,
// is written as null), or write members whose names begin "@@" (engine-internal).
// Threads: main thread (it reads member maps).
#pragma once

#include <string>

struct RValue;

constexpr int kJsonMaxDepth = 64;

// The pretty-printed JSON text of the value.
std::string Json_StringifyPretty(const RValue* value);
