// Function_ResourceResult: the result builders the resource, surface and texture built-ins share:
// a new array in the result, elements appended to it in order, and reference values.
//
// Does not: own anything; every value written is the result's own (strings copied).
// Threads: main thread only.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Args.h"
#include "Files/Code/RValue.h"

// The result (released first) becomes a new empty array.
inline void ResourceResult_NewArray(RValue& result) {
  RValue_Free(&result);
  result.pRefArray = Array_Create();
  result.pRefArray->ownerStamp = g_ArrayOwnerStamp;
  result.flags = 0;
  result.kind = VALUE_ARRAY;
}

// Element i of the result array becomes a copy of the value (the value keeps its own hold).
inline void ResourceResult_Set(RValue& result, int32_t i, const RValue& value, QnObjectBase* self = nullptr) {
  Array_SetElement(&result, &value, self, i);
}

inline void ResourceResult_SetReal(RValue& result, int32_t i, double d) {
  RValue v{};
  RValue_InitReal(&v, d);
  ResourceResult_Set(result, i, v);
}

inline void ResourceResult_SetRef(RValue& result, int32_t i, int32_t type, int32_t index) {
  RValue v{};
  v.v64 = RefValue_Make(type, index);
  v.kind = VALUE_REF;
  ResourceResult_Set(result, i, v);
}

inline void ResourceResult_SetString(RValue& result, int32_t i, const char* text) {
  RValue v{};
  RValue_InitStringCopy(&v, text);
  ResourceResult_Set(result, i, v);
  RValue_Free(&v);
}

inline void ResourceResult_MakeRef(RValue& result, int32_t type, int32_t index) {
  RValue_Free(&result);
  result.v64 = RefValue_Make(type, index);
  result.flags = 0;
  result.kind = VALUE_REF;
}

inline void ResourceResult_MakeString(RValue& result, const char* text) {
  RValue_Free(&result);
  RValue_InitStringCopy(&result, text);
}

// A new array of reals.
inline void ResourceResult_Reals(RValue& result, const double* values, int32_t n) {
  ResourceResult_NewArray(result);
  for (int32_t i = 0; i < n; ++i) ResourceResult_SetReal(result, i, values[i]);
}
