// Fixture pieces for the string built-in tests: arrays of texts as arguments, reading a result
// array back, capturing warnings, and a native callback that records its calls.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/RValue.h"
#include "builtins/BuiltinTestKit.h"

// An array value the test owns, made of texts (or numbers where a text is null).
struct TextArray {
  RValue v;
  explicit TextArray(std::vector<const char*> texts) {
    RValue_InitUndefined(&v);
    v.flags = 0;
    v.pRefArray = Array_Create();
    v.kind = VALUE_ARRAY;
    for (size_t i = 0; i < texts.size(); ++i) {
      RValue element;
      RValue_InitStringCopy(&element, texts[i]);
      element.flags = 0;
      Array_SetElement(&v, &element, nullptr, static_cast<int32_t>(i));
      RValue_Free(&element);
    }
  }
  TextArray(const TextArray&) = delete;
  void SetReal(int32_t index, double d) {
    RValue element;
    RValue_InitReal(&element, d);
    element.flags = 0;
    Array_SetElement(&v, &element, nullptr, index);
  }
  ~TextArray() { RValue_Free(&v); }
};

// The texts of a result array; a non-string element reads as "<kind>".
inline std::vector<std::string> ArrayTexts(const RValue& v) {
  std::vector<std::string> out;
  if (RValue_Kind(&v) != VALUE_ARRAY || v.pRefArray == nullptr) return {"<not an array>"};
  for (int32_t i = 0; i < v.pRefArray->length; ++i) {
    const RValue* e = &v.pRefArray->items[i];
    out.push_back(RValue_Kind(e) == VALUE_STRING ? RValue_StringOrEmpty(e) : std::string("<") + RValue_KindName(e) + ">");
  }
  return out;
}

inline double ResultReal(const RValue& v) { return RValue_Kind(&v) == VALUE_REAL ? v.val : -12345.0; }

// Runs a call with standard output captured; answers what was printed (the warnings).
template <typename Call>
std::string CapturedOutput(Call call) {
  testing::internal::CaptureStdout();
  call();
  return testing::internal::GetCapturedStdout();
}

// Every call of the recording callback: (character, position).
inline std::vector<std::pair<std::string, double>>& ForeachCalls() {
  static std::vector<std::pair<std::string, double>> calls;
  return calls;
}

inline void RecordForeachCall(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ASSERT_EQ(argc, 2);
  ForeachCalls().emplace_back(RValue_StringOrEmpty(&args[0]), args[1].val);
}

// A function value whose callee is a built-in body.
inline CScriptRef* NewNativeFunctionForTest(BuiltinFunction entry) {
  auto* f = new CScriptRef();
  f->nativeEntry = entry;
  return f;
}

class StringBuiltinTest : public BuiltinTest {
 protected:
  void SetUp() override {
    BuiltinTest::SetUp();
    Method_InstallServices();
    Error_SetThrowEnabled(false);
    ForeachCalls().clear();
  }
  void TearDown() override {
    Error_SetThrowEnabled(false);
    Exception_Reset();
  }
};
