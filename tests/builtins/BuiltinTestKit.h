// Calls built-ins the way the registry does: arguments in one contiguous array, the result entering
// as undefined. Strings made here are released with the kit; arrays and objects are borrowed
// (their owners free them).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/ObjectModel.h"
#include "Files/Code/QnObject.h"
#include "Files/Code/Struct.h"
#include "Files/Code/RValue.h"
#include "tools/gamefile/Gen8Writer.h"
#include "tools/gamefile/ObjtWriter.h"
#include "Files/Object/Instance.h"
#include "Files/Runner/Runner.h"
#include "Platform/MemoryManager.h"
#include "Platform/Report.h"

constexpr int kKitArgSlots = 8;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class BuiltinCall {
 public:
  BuiltinCall() {
    for (RValue& v : slots_) RValue_InitUndefined(&v), v.flags = 0;
    RValue_InitUndefined(&result), result.flags = 0;
  }
  BuiltinCall(const BuiltinCall&) = delete;
  ~BuiltinCall() {
    for (RValue& v : slots_) ReleaseIfString(&v);
    ReleaseIfString(&result);
  }

  BuiltinCall& Real(double d) { RValue_InitReal(Next(), d); return *this; }
  BuiltinCall& Bool(bool b) { RValue* v = Next(); v->val = b ? 1.0 : 0.0; v->kind = VALUE_BOOL; return *this; }
  BuiltinCall& Int32(int32_t n) { RValue* v = Next(); v->v64 = 0; v->v32 = n; v->kind = VALUE_INT32; return *this; }
  BuiltinCall& Int64(int64_t n) { RValue_InitInt64(Next(), n); return *this; }
  BuiltinCall& Text(const char* s) { RValue_InitStringCopy(Next(), s); return *this; }
  BuiltinCall& Undefined() { RValue_InitUndefined(Next()); return *this; }
  BuiltinCall& Unset() { RValue_InitUnset(Next()); return *this; }
  BuiltinCall& Ptr(void* p) { RValue* v = Next(); v->ptr = p; v->kind = VALUE_PTR; return *this; }
  BuiltinCall& Ref(int32_t type, int32_t index) {
    RValue* v = Next();
    v->v64 = RefValue_Make(type, index);
    v->kind = VALUE_REF;
    return *this;
  }
  BuiltinCall& Object(QnObjectBase* object) { RValue_InitObject(Next(), object); return *this; }
  // A borrowed copy of a value the test owns.
  BuiltinCall& Value(const RValue& value) { RValue_CopyBits(Next(), &value); return *this; }

  // Runs the built-in with every argument given so far (or with argc as stated).
  RValue& Run(BuiltinFunction f) { return RunWith(f, count_); }
  RValue& RunWith(BuiltinFunction f, int argc) {
    ReleaseIfString(&result);
    RValue_InitUndefined(&result);
    result.flags = 0;
    f(result, nullptr, nullptr, argc, argc > 0 ? slots_ : nullptr);
    return result;
  }

  // Runs the built-in registered under the name, the arguments passed by pointer as compiled code
  // passes them; a result of any kind is released first.
  RValue& RunByName(const char* name) {
    const int32_t index = Function_FindBuiltIn(name);
    EXPECT_GE(index, 0) << name;
    std::vector<RValue*> pointers;
    for (int i = 0; i < count_; ++i) pointers.push_back(&slots_[i]);
    RValue_Free(&result);
    RValue_InitUndefined(&result);
    result.flags = 0;
    return Function_CallByIndex(nullptr, nullptr, result, count_, index, pointers.data());
  }

  RValue* Args() { return slots_; }
  int Count() const { return count_; }

  RValue result;

 private:
  RValue* Next() {
    EXPECT_LT(count_, kKitArgSlots);
    RValue* v = &slots_[count_++];
    v->flags = 0;
    return v;
  }
  static void ReleaseIfString(RValue* v) {
    if (RValue_Kind(v) == VALUE_STRING) RValue_Free(v);
  }
  RValue slots_[kKitArgSlots];
  int count_ = 0;
};

inline std::string ResultText(const RValue& v) {
  if (RValue_Kind(&v) != VALUE_STRING || v.pRefString == nullptr || v.pRefString->text == nullptr) return "<not a string>";
  return v.pRefString->text;
}

// For a fixture that makes a world of its own (a new global object and roots): a test that ran
// before may have made the shared prototypes, rooted in its own container; the new roots do not
// hold them, and the first collection would free them under the pointers that name them.
inline void BuiltinKit_ForgetSharedPrototypes() {
  g_StructPrototype = nullptr;
  g_PlainStructRoot = nullptr;
  g_MethodPrototype = nullptr;
  Instance_ForgetPrototype();
  NativeClass_ForgetPrototypes();
}

// The image of a game with one object (index 0) and no code, for a fixture to load.
inline std::vector<uint8_t> BuiltinKit_OneObjectGame(const char* objectName) {
  gamefile::GameFileWriter w;
  gamefile::Gen8Header h;
  h.version = 17;
  gamefile::WriteGEN8(w, h);
  w.AddChunk("CODE").U32(0);
  gamefile::ObjtObject o;
  o.name = objectName;
  o.parent = -1;
  gamefile::WriteOBJT(w, {o}, 17);
  w.AddStringChunk();
  return w.Build();
}
// For a test that refuses allocations of built-in calls: while alive, reports go through the
// runner's sink and are thrown into the calling code, as in a running game; on the way out no
// refusal stays armed.
struct ReportsThrownAsInAGame {
  ReportsThrownAsInAGame() {
    Runner_InstallReportSink();
    Error_SetThrowEnabled(true);
  }
  ~ReportsThrownAsInAGame() {
    MemoryManager_RefuseOnThisThreadAfter(-1);
    Error_SetThrowEnabled(false);
    PlatformReport_SetSink(nullptr);
  }
  ReportsThrownAsInAGame(const ReportsThrownAsInAGame&) = delete;
  ReportsThrownAsInAGame& operator=(const ReportsThrownAsInAGame&) = delete;
};

// What came of one call of a built-in with an allocation refused.
struct RefusedCall {
  bool thrown = false;  // the call threw the script's report
  bool came = false;    // the refusal was met: the call made more allocations than were let through
};
// Runs the built-in through the door a script's call takes, `allowed` of its allocations made and
// the next one refused.
inline RefusedCall BuiltinKit_CallRefusing(BuiltinFunction body, RValue& result, int argc, const RValue* args,
                                           int64_t allowed) {
  RefusedCall call;
  MemoryManager_RefuseOnThisThreadAfter(allowed);
  try {
    Function_CallBody(body, result, nullptr, nullptr, argc, args);
  } catch (const QnVLSException&) {
    call.thrown = true;
  }
  call.came = !MemoryManager_RefusalPending();
  MemoryManager_RefuseOnThisThreadAfter(-1);
  return call;
}

// Clears the last report before a test and checks what a case reported.
class BuiltinTest : public ::testing::Test {
 protected:
  void SetUp() override { Error_ClearLast(); }
  static std::string LastReport() { return Error_LastMessage(); }
};
