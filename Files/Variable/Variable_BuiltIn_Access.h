// Variable_BuiltIn_Access: the small conversions that every built-in variable getter and setter
// shares: reading the self instance, reading a written value as a number, rounding halves to even,
// and making reference values. Internal to the built-in variable table's files.
// Threads: main thread only.
#pragma once

#include <cmath>
#include <cstdint>

#include "Files/Code/Code_Args.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Object/Instance.h"

namespace builtin_vars {

// Self as an instance; null for a struct or anything else passed as self, which the getters and
// setters then leave alone instead of reading past the object.
inline CInstance* AsInstance(QnObjectBase* self) {
  return self != nullptr && self->objectKind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(self) : nullptr;
}

// A written value as a real: reals directly, every other kind converted.
inline double RealOf(const RValue* v) { return RValue_Kind(v) == VALUE_REAL ? v->val : RValue_ToReal(v); }

// Nearest integer, halves to even, saturated to the 32-bit range (NaN gives 0).
inline int32_t RoundEven(double d) {
  if (std::isnan(d)) return 0;
  const double r = std::nearbyint(d);
  if (r >= 2147483647.0) return INT32_MAX;
  if (r <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(r);
}

// Toward zero, saturated to the 32-bit range (NaN gives 0).
inline int32_t Truncate(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 2147483647.0) return INT32_MAX;
  if (d <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(d);
}

inline void SetRef(RValue* out, int32_t type, int32_t index) {
  out->v64 = RefValue_Make(type, index);
  out->flags = 0;
  out->kind = VALUE_REF;
}

inline bool Real(RValue* out, double d) {
  RValue_InitReal(out, d);
  return true;
}

}  // namespace builtin_vars
