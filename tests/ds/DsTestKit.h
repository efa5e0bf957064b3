// Fixture of the data-structure tests: the ds built-ins registered once and called by name as
// compiled code calls them, every container destroyed and the precision, argument checks and
// not-available notes back to their start around each test, and the debug and release consoles
// captured so that warnings can be read.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "Files/Code/Code_Console.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Runner/Runner.h"
#include "Files/Support/DS_Tables.h"
#include "builtins/BuiltinTestKit.h"
#include "ConsoleCapture.h"

namespace ds_test {

using DsCaptureConsole = TestConsoleCapture;

class DsTest : public BuiltinTest {
 protected:
  static void SetUpTestSuite() {
    if (Function_FindBuiltIn("ds_list_create") < 0) DS_InitFunctions();
  }
  void SetUp() override {
    BuiltinTest::SetUp();
    DS_ResetForTests();
    Runner_SetArgumentChecks(true);
    savedDebug_ = g_DebugConsole;
    savedRelease_ = g_ReleaseConsole;
    g_DebugConsole = &debug_;
    g_ReleaseConsole = &release_;
  }
  void TearDown() override {
    DS_ResetForTests();
    Runner_SetArgumentChecks(true);
    g_DebugConsole = savedDebug_;
    g_ReleaseConsole = savedRelease_;
  }

  // The index of a new structure made by a create built-in ("ds_list_create", ...).
  static int32_t Create(const char* name) {
    BuiltinCall c;
    RValue& r = c.RunByName(name);
    EXPECT_EQ(RValue_Kind(&r), VALUE_REF) << name;
    return RefValue_IndexOf(r.v64);
  }
  static double Real(const RValue& v) { return RValue_Kind(&v) == VALUE_UNDEFINED ? -999 : RValue_ToReal(&v); }
  static int Occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  DsCaptureConsole debug_;
  DsCaptureConsole release_;

 private:
  tagIConsole* savedDebug_ = nullptr;
  tagIConsole* savedRelease_ = nullptr;
};

}  // namespace ds_test
