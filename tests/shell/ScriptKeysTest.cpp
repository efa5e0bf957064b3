// Keys a script makes with keyboard_key_press and keyboard_set_numlock, on the game window (off
// screen): they come back through the window's messages like real keys, and the system's answers
// (the direct key test, Num Lock, the sided Shift, typed text) follow them.
#include "ShellTestKit.h"

#include "Files/IO/IO_Main.h"
#include "Win32/VorlaneM.h"
#include "host/window/HostWindow.h"

namespace shell_test {
namespace {

class ScriptKeys : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    MakeWindow(64, 64);
    ProcessMessages();  // the new window's own messages (its activation clears the keyboard)
    IO_Reset();
    IO_ResetKeyMap();
    savedHooks_ = g_IOHooks;
    // The sided Shift keys are the system's answer, from the window layer's key state, as start-up
    // connects them.
    g_IOHooks.systemKeyDown = [](int32_t key) { return HostWindow_IsKeyDown(key); };
    IO_Update();  // the first update seeds the window's input from the visible state
  }
  void TearDown() override {
    IO_ReleaseScriptKeys();
    ProcessMessages();
    IO_Reset();
    g_IOHooks = savedHooks_;
    ShellTest::TearDown();
  }
  // The messages waiting are taken, then the frame's input update runs, as the main loop does.
  static void Frame() {
    ProcessMessages();
    IO_Update();
  }
  static std::string KeyString() {
    char text[64] = {};
    IO_GetKeyString(text, sizeof text);
    return text;
  }
  IOHooks savedHooks_;
};

TEST_F(ScriptKeys, APressedLetterIsDownDirectlyAndTypesItsCharacter) {
  CallReal("keyboard_key_press", {65});
  EXPECT_EQ(CallReal("keyboard_check_direct", {65}), 1);  // the system knows before the frame
  EXPECT_EQ(CallReal("keyboard_check_direct", {1}), 1);
  Frame();
  EXPECT_EQ(CallReal("keyboard_check", {65}), 1);
  EXPECT_EQ(CallReal("keyboard_check_pressed", {65}), 1);
  EXPECT_EQ(KeyString(), "a");
  EXPECT_EQ(IO_GetLastChar(), 'a');
  CallReal("keyboard_key_release", {65});
  EXPECT_EQ(CallReal("keyboard_check_direct", {65}), 0);
  Frame();
  EXPECT_EQ(CallReal("keyboard_check", {65}), 0);
  EXPECT_EQ(CallReal("keyboard_check_released", {65}), 1);
  EXPECT_EQ(KeyString(), "a");  // a release types nothing
}

// A generic Shift stands for the left one, as the system takes it; the sided key's state comes from
// the system, not from a message.
TEST_F(ScriptKeys, AShiftMadeByAScriptSetsItsSideAndShiftsTypedLetters) {
  CallReal("keyboard_key_press", {16});
  Frame();
  struct Case {
    double key;
    double check, direct;
  } held[] = {{16, 1, 1}, {160, 1, 1}, {161, 0, 0}};
  for (const Case& c : held) {
    EXPECT_EQ(CallReal("keyboard_check", {c.key}), c.check) << c.key;
    EXPECT_EQ(CallReal("keyboard_check_direct", {c.key}), c.direct) << c.key;
  }
  EXPECT_EQ(CallReal("keyboard_check_pressed", {160}), 1);
  CallReal("keyboard_key_press", {66});
  CallReal("keyboard_key_press", {49});
  Frame();
  EXPECT_EQ(KeyString(), "B!");
  CallReal("keyboard_key_release", {16});
  Frame();
  EXPECT_EQ(CallReal("keyboard_check", {160}), 0);
  EXPECT_EQ(CallReal("keyboard_check_released", {160}), 1);
  EXPECT_EQ(CallReal("keyboard_check_direct", {16}), 0);
}

TEST_F(ScriptKeys, SettingNumLockIsWhatTheSystemThenReports) {
  const double was = CallReal("keyboard_get_numlock");
  for (const double wanted : {1 - was, 1 - was, was}) {
    CallReal("keyboard_set_numlock", {wanted});
    Frame();
    EXPECT_EQ(CallReal("keyboard_get_numlock"), wanted);
  }
  // The key went down and up again: the frame saw a NumLock press and release of its own.
  EXPECT_EQ(CallReal("keyboard_check_released", {144}), 1);
}

}  // namespace
}  // namespace shell_test
