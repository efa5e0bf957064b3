// Shared fixture of the input tests: the input module back at its start with the first update
// done (it seeds the pending state), and helpers that feed window input as the window procedure
// does and step frames.
#pragma once

#include <gtest/gtest.h>

#include "Files/Function/Function_Interaction.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/IO_Record.h"
#include "Files/IO/IO_VirtualKey.h"

namespace input_test {

// What the fake system reports for the shift keys.
inline bool g_systemKeys[kIOKeyCount];
inline bool SystemKeyDown(int32_t key) { return key >= 0 && key < kIOKeyCount && g_systemKeys[key]; }

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetInput(); }
  void TearDown() override { ResetInput(); }

public:
  static void ResetInput() {
    IO_SetRecordOptions(false, false, nullptr);
    IO_CloseRecordFile();
    InputRecorder_Reset();
    Interaction_Reset();
    IO_Reset();
    g_IOHooks = IOHooks{};
    g_IOHooks.systemKeyDown = SystemKeyDown;
    for (bool& k : g_systemKeys) k = false;
    VirtualKey_CreateTable();
    IO_Update();
  }

 protected:
  // Types a UTF-16 unit as a character message does.
  static void Type(const char* text) {
    for (const char* p = text; *p != '\0'; ++p) IO_OnChar(static_cast<unsigned char>(*p));
  }
  static std::string KeyString() {
    static char buffer[kIOKeyStringUtf8Bytes];
    IO_GetKeyString(buffer, sizeof buffer);
    return buffer;
  }
};

}  // namespace input_test
