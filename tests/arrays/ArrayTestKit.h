// Fixture pieces for the array and method built-in tests: arrays built from a short list of
// numbers, their elements read back as one text, and function values over small compiled test
// functions used as callbacks.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Function/Function_Array.h"
#include "builtins/BuiltinTestKit.h"

// An array value the test owns, of reals.
struct Arr {
  RValue v;
  Arr(std::initializer_list<double> reals) {
    RValue_InitUndefined(&v);
    v.flags = 0;
    v.pRefArray = Array_Create();
    v.kind = VALUE_ARRAY;
    int32_t i = 0;
    for (double d : reals) {
      RValue element;
      RValue_InitReal(&element, d);
      element.flags = 0;
      Array_SetElement(&v, &element, nullptr, i++);
    }
  }
  Arr(const Arr&) = delete;
  ~Arr() { RValue_Free(&v); }
  RefArray* Record() const { return v.pRefArray; }
};

// The elements as "1,2,u" (u undefined, t/f bools, [..] nested arrays, 'x' strings, o objects).
inline std::string Elements(const RValue& v) {
  if (RValue_Kind(&v) != VALUE_ARRAY) return "<not an array>";
  std::string out;
  const RefArray* a = v.pRefArray;
  for (int32_t i = 0; a != nullptr && i < a->length; ++i) {
    if (i > 0) out += ",";
    const RValue* e = &a->items[i];
    switch (RValue_Kind(e)) {
      case VALUE_REAL: {
        char text[32];
        snprintf(text, sizeof text, "%g", e->val);
        out += text;
        break;
      }
      case VALUE_UNDEFINED: out += "u"; break;
      case VALUE_BOOL: out += e->val != 0 ? "t" : "f"; break;
      case VALUE_ARRAY: out += "[" + Elements(*e) + "]"; break;
      case VALUE_STRING: out += std::string("'") + RValue_StringOrEmpty(e) + "'"; break;
      case VALUE_OBJECT: out += "o"; break;
      default: out += "?"; break;
    }
  }
  return out;
}

inline double Real(const RValue& v) { return RValue_Kind(&v) == VALUE_REAL ? v.val : -12345.0; }
inline int Truth(const RValue& v) { return RValue_Kind(&v) == VALUE_BOOL ? (v.val != 0 ? 1 : 0) : -1; }

// ---- Compiled test functions used as callbacks ----------------------------------------------------

inline int& CallCount() {
  static int count;
  return count;
}

inline RValue* SetRealResult(RValue* result, double d) {
  RValue_Free(result);
  RValue_InitReal(result, d);
  result->flags = 0;
  return result;
}

// (a, b) -> a + b
inline RValue* vls_Script_add(QnObjectBase*, QnObjectBase*, RValue* result, int argc, RValue** args) {
  ++CallCount();
  return SetRealResult(result, argc >= 2 ? RValue_ToReal(args[0]) + RValue_ToReal(args[1]) : -1);
}
// (x) -> x is even
inline RValue* vls_Script_is_even(QnObjectBase*, QnObjectBase*, RValue* result, int, RValue** args) {
  ++CallCount();
  RValue_Free(result);
  RValue_InitBool(result, std::fmod(RValue_ToReal(args[0]), 2.0) == 0 ? 1 : 0);
  result->flags = 0;
  return result;
}
// (x) -> 2x
inline RValue* vls_Script_twice(QnObjectBase*, QnObjectBase*, RValue* result, int, RValue** args) {
  ++CallCount();
  return SetRealResult(result, 2 * RValue_ToReal(args[0]));
}
// (x, i) -> x * 10 + i
inline RValue* vls_Script_with_index(QnObjectBase*, QnObjectBase*, RValue* result, int, RValue** args) {
  ++CallCount();
  return SetRealResult(result, RValue_ToReal(args[0]) * 10 + RValue_ToReal(args[1]));
}
// (a, b) -> b - a
inline RValue* vls_Script_descending(QnObjectBase*, QnObjectBase*, RValue* result, int, RValue** args) {
  ++CallCount();
  return SetRealResult(result, RValue_ToReal(args[1]) - RValue_ToReal(args[0]));
}
// Answers -1, 0 or 1 at random: no consistent order at all.
inline RValue* vls_Script_random_order(QnObjectBase*, QnObjectBase*, RValue* result, int, RValue**) {
  ++CallCount();
  return SetRealResult(result, static_cast<double>(rand() % 3) - 1);
}
// Throws a script exception on its third call.
inline RValue* vls_Script_throw_third(QnObjectBase*, QnObjectBase*, RValue* result, int, RValue** args) {
  if (++CallCount() == 3) Error_Show("comparator failed");
  return SetRealResult(result, RValue_ToReal(args[0]) - RValue_ToReal(args[1]));
}
// Records its arguments as reals: "a|b|c;" per call.
inline std::string& CallLog() {
  static std::string log;
  return log;
}
inline RValue* vls_Script_log(QnObjectBase*, QnObjectBase*, RValue* result, int argc, RValue** args) {
  ++CallCount();
  for (int i = 0; i < argc; ++i) {
    char text[32];
    snprintf(text, sizeof text, "%s%g", i > 0 ? "|" : "", RValue_ToReal(args[i]));
    CallLog() += text;
  }
  CallLog() += ";";
  return SetRealResult(result, argc);
}

// A function value (kind 6) over a compiled test function.
struct Fn {
  RValue v;
  explicit Fn(ScriptFunction entry) {
    auto* f = new CScriptRef();
    f->compiledEntry = entry;
    RValue_InitObject(&v, f);
    v.flags = 0;
  }
  Fn(const Fn&) = delete;
};

class ArrayBuiltinTest : public BuiltinTest {
 protected:
  void SetUp() override {
    BuiltinTest::SetUp();
    Method_InstallServices();
    Error_SetThrowEnabled(false);
    Exception_Reset();
    CallCount() = 0;
    CallLog().clear();
    g_ArrayOwnerStamp = 0;
  }
  void TearDown() override {
    Error_SetThrowEnabled(false);
    Exception_Reset();
  }
};

// Runs a call with standard output captured; answers what was printed (the warnings).
template <typename Call>
std::string Printed(Call call) {
  testing::internal::CaptureStdout();
  call();
  return testing::internal::GetCapturedStdout();
}
