// Small builders of test values. Strings point at a RefString owned by the test (never released
// through the value), so conversion and comparison tests need no allocator.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>

#include "Files/Code/RValue.h"

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct TestVal {
  uint32_t kind;
  double d;
  int64_t i;
  const char* s;  // string text; nullptr with isString for a string without text
  bool nullRecord;
};

inline TestVal R(double d) { return {VALUE_REAL, d, 0, nullptr, false}; }
inline TestVal B(bool b) { return {VALUE_BOOL, b ? 1.0 : 0.0, 0, nullptr, false}; }
inline TestVal I32(int32_t i) { return {VALUE_INT32, 0, static_cast<int64_t>(static_cast<uint32_t>(i)), nullptr, false}; }
inline TestVal I64(int64_t i) { return {VALUE_INT64, 0, i, nullptr, false}; }
inline TestVal S(const char* s) { return {VALUE_STRING, 0, 0, s, false}; }
inline TestVal SNull() { return {VALUE_STRING, 0, 0, nullptr, true}; }
inline TestVal U() { return {VALUE_UNDEFINED, 0, 0, nullptr, false}; }
inline TestVal Unset() { return {VALUE_UNSET, 0, 0, nullptr, false}; }
inline TestVal Kind(uint32_t k, int64_t bits = 0) { return {k, 0, bits, nullptr, false}; }
inline TestVal Ref(uint32_t type, int32_t index) {
  return {VALUE_REF, 0, static_cast<int64_t>((static_cast<uint64_t>(type) << 32) | static_cast<uint32_t>(index)), nullptr,
          false};
}

// Holds a value built from a TestVal together with the string record it may point at.
struct TestHolder {
  RefString record{};
  RValue v{};
  explicit TestHolder(const TestVal& t) {
    v.flags = 0;
    v.kind = t.kind;
    if (t.kind == VALUE_REAL || t.kind == VALUE_BOOL) {
      v.val = t.d;
    } else if (t.kind == VALUE_STRING) {
      if (t.nullRecord) {
        v.pRefString = nullptr;
      } else {
        record.text = t.s;
        record.count = 1;
        record.length = t.s ? static_cast<int32_t>(strlen(t.s)) : 0;
        v.pRefString = &record;
      }
    } else {
      v.v64 = t.i;
    }
  }
  TestHolder(const TestHolder&) = delete;
};
