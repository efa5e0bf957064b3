// Shared fixture of the miscellaneous built-ins' tests: the family registered once and called by
// name as compiled code calls it (with a chosen self where it matters), the release and debug
// consoles captured, and every switch these built-ins touch (time zone, collector controls, game
// speed, overlay and debug switches, request list, data-structure tables) back to its start
// around each test. Instances and events come from the event tests' fixture.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectModel.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Extension/Extension_Options.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_Date.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Networking/HttpRequest.h"
#include "Files/Run/Run_Frame.h"
#include "builtins/BuiltinTestKit.h"
#include "events/EventTestKit.h"
#include "ConsoleCapture.h"

namespace misc_test {

using MiscCaptureConsole = TestConsoleCapture;

class MiscTest : public events_test::EventsTest {
 protected:
  static void SetUpTestSuite() {
    Method_InstallServices();
    if (Function_FindBuiltIn("show_debug_message") < 0) Misc_RegisterFunctions();
    if (Function_FindBuiltIn("ds_map_create") < 0) DS_InitFunctions();
  }
  void SetUp() override {
    EventsTest::SetUp();
    savedDebug_ = g_DebugConsole;
    savedRelease_ = g_ReleaseConsole;
    g_DebugConsole = &debug_;
    g_ReleaseConsole = &release_;
    const char* tz = getenv("TZ");
    hadTz_ = tz != nullptr;
    savedTz_ = hadTz_ ? tz : "";
    ResetSwitches();
  }
  void TearDown() override {
    ResetSwitches();
    g_DebugConsole = savedDebug_;
    g_ReleaseConsole = savedRelease_;
    if (hadTz_) setenv("TZ", savedTz_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
    EventsTest::TearDown();
  }

  void ResetSwitches() {
    LoadSave_FreeAllRequests();
    DS_ResetForTests();
    Misc_Reset();
    g_DateLocalTime = true;
    g_GCEnabled = true;
    g_GCCollectRequested = false;
    g_GCTargetFrameTime = kGCDefaultTargetFrameTime;
    g_GCThreadSwitch = false;
    g_ErrorOnWarning = false;
    GameSpeed_SetFPS(60.0);
    Console_SetOutputDebugString(false);
    Error_ClearLast();
    g_ErrorOccurred = false;
  }

  static void SetZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

  // Runs the built-in registered under the name with self and other, as compiled code calls it.
  static RValue& Call(BuiltinCall& c, const char* name, QnObjectBase* self = nullptr) {
    const int32_t index = Function_FindBuiltIn(name);
    EXPECT_GE(index, 0) << name;
    std::vector<RValue*> pointers;
    for (int i = 0; i < c.Count(); ++i) pointers.push_back(&c.Args()[i]);
    RValue_Free(&c.result);
    RValue_InitUndefined(&c.result);
    c.result.flags = 0;
    return Function_CallByIndex(self, other_, c.result, c.Count(), index, pointers.data());
  }
  static double Real(const RValue& v) { return RValue_Kind(&v) == VALUE_UNDEFINED ? -999 : RValue_ToReal(&v); }
  static std::string LastReport() { return Error_LastMessage(); }
  static bool IsUndefined(const RValue& v) { return RValue_Kind(&v) == VALUE_UNDEFINED; }

  static QnObjectBase* NewStruct() {
    RValue v;
    RValue_InitUndefined(&v);
    JS_NewStructObject(&v);
    return v.pObj;
  }
  static void SetMember(QnObjectBase* o, const char* name, double d) { o->AddRealByName(name, d, 7); }
  static RValue* Member(QnObjectBase* o, const char* name) {
    const int32_t id = Variable_FindId(name);
    return id >= 0 ? o->FindOwnMember(id) : nullptr;
  }
  // The struct member of a result by name (a number), -999 when absent.
  static double StructReal(const RValue& s, const char* name) {
    if (RValue_Kind(&s) != VALUE_OBJECT) return -999;
    RValue* m = Member(s.pObj, name);
    return m != nullptr ? RValue_ToReal(m) : -999;
  }

  static QnObjectBase* other_;
  MiscCaptureConsole debug_;
  MiscCaptureConsole release_;

 private:
  tagIConsole* savedDebug_ = nullptr;
  tagIConsole* savedRelease_ = nullptr;
  bool hadTz_ = false;
  std::string savedTz_;
};

inline QnObjectBase* MiscTest::other_ = nullptr;

}  // namespace misc_test
