// Shared fixtures of the text tests: the text state, font table and FreeType reset around every
// test, and code-point texts written as lists.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ConsoleCapture.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Font.h"
#include "Files/Graphics/Graphics_FontSDF.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics/Graphics_Texture.h"

inline void TextTest_ResetAll() {
  GR_Text_Shutdown();
  Font_ClearTable();
  Font_ShutdownFreeType();
  Font_ResetSDFForTests();
  Font_SetSystemFontFolder("/usr/share/fonts");
  GR_Texture_Shutdown();
}

class TextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TextTest_ResetAll();
    savedDebug_ = g_DebugConsole;
    savedRelease_ = g_ReleaseConsole;
    g_DebugConsole = &debug;
    g_ReleaseConsole = &release;
  }
  void TearDown() override {
    TextTest_ResetAll();
    g_DebugConsole = savedDebug_;
    g_ReleaseConsole = savedRelease_;
  }
  TestConsoleCapture debug;
  TestConsoleCapture release;

 private:
  tagIConsole* savedDebug_ = nullptr;
  tagIConsole* savedRelease_ = nullptr;
};

// The lines of a list as UTF-8-free ASCII strings.
inline std::vector<std::string> TextTest_Lines(const TStringList& list) {
  std::vector<std::string> out;
  for (const TStringNode* n = list.head; n != nullptr; n = n->next) {
    std::string line;
    for (const uint32_t* p = n->text; *p != 0; ++p) line.push_back(static_cast<char>(*p));
    out.push_back(line);
  }
  return out;
}
