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
  // A map whose "nest" entry is a list holding a list ..., depth lists in all, each marked as a
  // list in the one that holds it, as a script builds them; the outermost and innermost lists'
  // indices go to the outs.
  static int32_t NestedListsUnderAMap(int depth, int32_t* outermost = nullptr, int32_t* innermost = nullptr) {
    const int32_t map = Create("ds_map_create");
    int32_t outer = Create("ds_list_create");
    if (outermost != nullptr) *outermost = outer;
    BuiltinCall top;
    top.Real(map).Text("nest").Real(outer).RunByName("ds_map_add_list");
    for (int i = 1; i < depth; ++i) {
      const int32_t inner = Create("ds_list_create");
      BuiltinCall add, mark;
      add.Real(outer).Real(inner).RunByName("ds_list_add");
      mark.Real(outer).Real(0).RunByName("ds_list_mark_as_list");
      outer = inner;
    }
    if (innermost != nullptr) *innermost = outer;
    return map;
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
