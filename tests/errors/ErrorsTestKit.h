// Fixture of the error-report and console tests: a clean error, exception and event state, no
// dialogs (as under -headless), default consoles, and the engine state each test may change put
// back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Files/Code/Code_Console.h"
#include "Files/Debug/Debug_Link.h"
#include "Files/Object/Event_Context.h"
#include "Files/Run/CommandLine.h"
#include "Files/Object/Event.h"
#include "Files/Option/Option.h"
#include "Files/Run/Run_Room.h"
#include "tests/methods/MethodTestKit.h"

class ErrorsFixture : public MethodFixture {
 protected:
  void SetUp() override {
    MethodFixture::SetUp();
    ResetEngineState();
  }
  void TearDown() override {
    ResetEngineState();
    MethodFixture::TearDown();
  }

  static void ResetEngineState() {
    g_CommandLine = CommandLineFlags{};
    g_CommandLine.headless = true;
    g_Options.errorsAreFatal = false;
    Run_PendingRoom = kPendingRoomNone;
    g_EventContext = EventContext{};
    CurrentEventType = 0;
    CurrentEventNumber = 0;
    CurrentEventObject = -1;
    g_ErrorsSuppressed = false;
    g_DebugErrorDialogsOff = false;
    Debug_SetConnected(false);
    Debug_TakeLog();
    Console_Configure(ConsoleOutputConfig{});
    Console_SetLogHook(nullptr);
    EventContext_SetRoomNameHook(nullptr);
    EventContext_SetTimeLineNameHook(nullptr);
  }

  // What a report or console line wrote to standard output.
  template <typename F>
  static std::string Stdout(F&& action) {
    testing::internal::CaptureStdout();
    action();
    return testing::internal::GetCapturedStdout();
  }
};

inline std::string LastTextOf() {
  RValue text;
  Error_GetLastText(&text);
  std::string out = RValue_StringOrEmpty(&text);
  RValue_Free(&text);
  return out;
}
