// The ini built-ins as scripts call them: one current ini file, read from the bundle and written
// to the save folder when closed.
#include "FilesTestKit.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_File.h"
#include "Files/Support/IniFile.h"
#include "builtins/BuiltinTestKit.h"

namespace files_test {
namespace {

// Runs the ini built-ins the way a script does: a test finds a function by name in the built-in
// table, pushes arguments through a BuiltinCall and checks the value that comes back. The calls of
// a test share one current ini, so their order matters: open, then read or write, then close.
// Set-up fills the table if ini_open is missing from it, and tear-down closes the ini before
// freeing the table.
class IniBuiltinsTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    if (Function_FindBuiltIn("ini_open") < 0) File_InitFunctions();
  }
  // The registry goes with the test: a game load in a later test registers every family itself
  // and would find the file family already there.
  void TearDown() override {
    Ini_CloseCurrent();
    Function_FreeTable();
    FilesTest::TearDown();
  }
  static BuiltinFunction F(const char* name) {
    const BuiltinFunctionEntry* entry = Function_GetEntry(Function_FindBuiltIn(name));
    return entry != nullptr ? entry->function : nullptr;
  }
  // A value that is not a string gives a marker text, so a check for "" fails when the function
  // returns a real instead.
  static std::string Text(const RValue& v) { return RValue_Kind(&v) == VALUE_STRING ? RValue_StringOrEmpty(&v) : "<not a string>"; }
};

TEST_F(IniBuiltinsTest, OpenReadWriteCloseRoundTrip) {
  WriteFile(game_ + "cfg.ini", "[a]\r\nx=1\r\n[b]\r\ny=2\r\n");
  { BuiltinCall c; c.Text("cfg.ini").Run(F("ini_open")); }
  {
    BuiltinCall c;
    EXPECT_EQ(Text(c.Text("b").Text("y").Text("none").Run(F("ini_read_string"))), "2");
  }
  {
    BuiltinCall c;
    EXPECT_EQ(Text(c.Text("b").Text("missing").Real(5).Run(F("ini_read_string"))), "5");
  }
  {
    BuiltinCall c;
    // A default given as a number comes back as text: 5 gives "5" without decimals, while 0.5
    // gives "0.50" with two.
    EXPECT_EQ(Text(c.Text("b").Text("missing").Real(0.5).Run(F("ini_read_string"))), "0.50");
  }
  {
    BuiltinCall c;
    EXPECT_DOUBLE_EQ(RValue_RealOf(&c.Text("a").Text("x").Real(9).Run(F("ini_read_real"))), 1.0);
  }
  { BuiltinCall c; c.Text("c").Text("r").Real(1).Run(F("ini_write_real")); }
  { BuiltinCall c; c.Text("a").Text("x").Text("12abc").Run(F("ini_write_string")); }
  {
    BuiltinCall c;
    // The text "12abc" read as a real gives its leading number, 12, and not the default 9.
    EXPECT_DOUBLE_EQ(RValue_RealOf(&c.Text("a").Text("x").Real(9).Run(F("ini_read_real"))), 12.0);
  }
  { BuiltinCall c; c.Text("b").Text("y").Run(F("ini_key_delete")); }
  {
    BuiltinCall c;
    EXPECT_DOUBLE_EQ(RValue_RealOf(&c.Text("b").Text("y").Run(F("ini_key_exists"))), 0.0);
  }
  {
    BuiltinCall c;
    EXPECT_DOUBLE_EQ(RValue_RealOf(&c.Text("b").Run(F("ini_section_exists"))), 1.0);
  }
  // Deleting the last key of b leaves the section, so [b] stays with nothing under it. The real 1
  // is stored with six decimals.
  const std::string expected = "[a]\r\nx=\"12abc\"\r\n[b]\r\n[c]\r\nr=\"1.000000\"\r\n";
  {
    BuiltinCall c;
    EXPECT_EQ(Text(c.Run(F("ini_close"))), expected);
  }
  EXPECT_EQ(ReadFile(save() + "cfg.ini"), expected);
  EXPECT_EQ(ReadFile(game_ + "cfg.ini"), "[a]\r\nx=1\r\n[b]\r\ny=2\r\n");
  EXPECT_EQ(Ini_Current(), nullptr);
}

TEST_F(IniBuiltinsTest, WithoutAnOpenIniReadsReportAndCloseGivesEmptyText) {
  {
    BuiltinCall c;
    EXPECT_EQ(Text(c.Run(F("ini_close"))), "");
  }
  EXPECT_FALSE(g_ErrorOccurred && Error_LastMessage().find("INI") != std::string::npos);
  struct Case {
    const char* name;
    const char* message;
  };
  for (const Case& k : {Case{"ini_read_string", "Trying to read from undefined INI file"},
                        Case{"ini_section_exists", "Trying to read from undefined INI file"},
                        Case{"ini_write_string", "Trying to write to undefined INI file"},
                        Case{"ini_section_delete", "Trying to change undefined INI file"}}) {
    SCOPED_TRACE(k.name);
    // Cleared for each case, so that a matching message cannot be left over from the case before.
    Error_ClearLast();
    BuiltinCall c;
    c.Text("s").Text("k").Text("v").Run(F(k.name));
    EXPECT_NE(Error_LastMessage().find(k.message), std::string::npos);
  }
  BuiltinCall c;
  EXPECT_DOUBLE_EQ(RValue_RealOf(&c.Text("s").Text("k").Real(4).Run(F("ini_read_real"))), 4.0);
}

TEST_F(IniBuiltinsTest, OpeningAnotherIniSavesTheFirstAndStringInisAreNeverWritten) {
  { BuiltinCall c; c.Text("first.ini").Run(F("ini_open")); }
  { BuiltinCall c; c.Text("s").Text("k").Text("v").Run(F("ini_write_string")); }
  { BuiltinCall c; c.Text("").Run(F("ini_open")); }   // an empty name keeps the current ini
  // The write to first.ini is still held in memory here; had the empty name closed that ini, the
  // file would exist.
  EXPECT_FALSE(fs::exists(save() + "first.ini"));
  { BuiltinCall c; c.Text("[t]\nk=1\n").Run(F("ini_open_from_string")); }
  EXPECT_EQ(ReadFile(save() + "first.ini"), "[s]\r\nk=\"v\"\r\n");
  { BuiltinCall c; c.Text("t").Text("k").Text("2").Run(F("ini_write_string")); }
  BuiltinCall c;
  EXPECT_EQ(Text(c.Run(F("ini_close"))), "[t]\r\nk=\"2\"\r\n");
  // The one entry is first.ini, so closing the string ini left no file.
  EXPECT_EQ(std::distance(fs::directory_iterator(save()), fs::directory_iterator{}), 1);
}

TEST_F(IniBuiltinsTest, MissingArgumentsReadAsEmptyText) {
  { BuiltinCall c; c.Text("[s]\n=v\n").Run(F("ini_open_from_string")); }
  BuiltinCall c;
  // The count of 1 passes the section alone. The key then reads as "", which matches the key with
  // the empty name in "=v".
  EXPECT_EQ(Text(c.Text("s").RunWith(F("ini_read_string"), 1)), "v");
}

}  // namespace
}  // namespace files_test
