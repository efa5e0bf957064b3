// The display's options.ini keys: a pre-graphics library is taken only from inside the game's
// folder.
#include <gtest/gtest.h>

#include "ConsoleCapture.h"
#include "Files/Option/Option.h"
#include "Files/Support/IniFile.h"

namespace {

// Checks the rule that decides which library paths may be loaded before graphics start: first the
// path check by itself, then the ini reader that applies it and logs a refusal.
TEST(DisplayOptions, PreGraphicsLibraryMustLieInsideTheGameFolder) {
  struct Case {
    const char* name;
    bool allowed;
  };
  // Both slash kinds separate folders, and ".." is refused only as a whole component: "..init.so"
  // passes, while "libs\..\x.dll" fails although it would resolve inside the folder.
  const Case cases[] = {
      {"init.so", true},          {"libs/init.so", true},     {"libs\\init.dll", true}, {"..init.so", true},
      {"", false},                {"/usr/lib/evil.so", false}, {"\\\\server\\x.dll", false}, {"C:/x.dll", false},
      {"../outside.so", false},   {"libs/../../x.so", false}, {"libs\\..\\x.dll", false}, {"..", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Options_PreGraphicsLibraryAllowed(c.name), c.allowed) << c.name;
}

TEST(DisplayOptions, RefusedPreGraphicsLibrariesAreLogged) {
  TestConsoleCapture capture;
  tagIConsole* saved = g_ReleaseConsole;
  g_ReleaseConsole = &capture;
  IniFile ini;
  ASSERT_TRUE(ini.LoadFromString("[Ext1]\nPreGraphicsInitFile=\"../../steal.so\"\n[Ext2]\nPreGraphicsInitFile=\"ok.so\"\n"));
  Options_ReadWindowsKeys(&ini);
  g_ReleaseConsole = saved;
  // The exact match also proves that the accepted "ok.so" logs nothing.
  EXPECT_EQ(capture.text,
            "PreGraphicsInitFile \"../../steal.so\" refused: only a library inside the game's folder is loaded\n");
}

}  // namespace
