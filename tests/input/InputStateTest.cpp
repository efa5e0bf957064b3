// Keyboard and mouse state: what arrives between two frames becomes visible together at the next
// update, with the edges that scripts test.
#include "InputTestKit.h"

namespace {

using input_test::InputTest;

// The edges are collected between updates, while the down state is simply the last one, so a quick
// tap is seen as both edges and never as held.
TEST_F(InputTest, KeyPressedAndReleasedBetweenFramesShowsBothEdgesAndIsNotDown) {
  IO_OnKeyDown('A');
  IO_OnKeyUp('A');
  IO_Update();
  EXPECT_TRUE(IO_KeyPressed('A'));
  EXPECT_TRUE(IO_KeyReleased('A'));
  EXPECT_FALSE(IO_KeyDown('A'));
  IO_Update();
  EXPECT_FALSE(IO_KeyPressed('A'));
  EXPECT_FALSE(IO_KeyReleased('A'));
}

TEST_F(InputTest, AutoRepeatGivesNoSecondPress) {
  IO_OnKeyDown('A');
  IO_Update();
  EXPECT_TRUE(IO_KeyPressed('A'));
  // The second argument marks the message as a repeat from a key that is already down.
  IO_OnKeyDown('A', true);
  IO_Update();
  EXPECT_FALSE(IO_KeyPressed('A'));
  EXPECT_TRUE(IO_KeyDown('A'));
}

TEST_F(InputTest, CurrentKeyFallsBackToTheKeyStillHeld) {
  IO_OnKeyDown('A');
  IO_OnKeyDown('B');
  IO_Update();
  EXPECT_EQ(IO_GetKey(), 'B');
  // B was pressed last and so is the current key. On its release the update looks for another key
  // still held and finds A, while the last key stays B.
  IO_OnKeyUp('B');
  IO_Update();
  EXPECT_EQ(IO_GetKey(), 'A');
  EXPECT_EQ(IO_GetLastKey(), 'B');
  IO_OnKeyUp('A');
  IO_Update();
  EXPECT_EQ(IO_GetKey(), 0);
}

TEST_F(InputTest, ScriptSetKeyLastsUntilTheNextUpdate) {
  IO_OnKeyDown('A');
  IO_Update();
  // The script's key is readable at once, with no update in between. Key 256 is out of range and
  // leaves it alone; the next update works the key out again from A, which is still held.
  IO_SetKey('Z');
  EXPECT_EQ(IO_GetKey(), 'Z');
  IO_SetKey(256);
  EXPECT_EQ(IO_GetKey(), 'Z');
  IO_Update();
  EXPECT_EQ(IO_GetKey(), 'A');
}

TEST_F(InputTest, KeyStringKeepsTheLastCharacterWhenFull) {
  const std::string many(1023, 'x');
  Type(many.c_str());
  IO_Update();
  EXPECT_EQ(KeyString().size(), 1023u);
  // The string is already full with 1023 characters, so it restarts from its last x and then takes
  // the y, giving xy.
  Type("y");
  IO_Update();
  EXPECT_EQ(KeyString(), "xy");
}

TEST_F(InputTest, BackspaceEditsTheKeyStringAndControlCharactersOnlySetLastChar) {
  // A backspace on an empty string has nothing to remove and must not take the length below zero.
  IO_OnChar(8);
  IO_Update();
  EXPECT_EQ(KeyString(), "");
  Type("ab");
  IO_OnChar(8);
  // Character 13 is not added to the string but still becomes the last character.
  IO_OnChar(13);
  IO_Update();
  EXPECT_EQ(KeyString(), "a");
  EXPECT_EQ(IO_GetLastChar(), 13);
}

// A character above U+FFFF comes as two UTF-16 units; the key string keeps it as one character,
// written as UTF-8 as a script's own text would be, and a backspace takes it whole.
TEST_F(InputTest, SurrogatePairsJoinIntoOneCharacterAndLoneHalvesAreDropped) {
  struct Case {
    const char* what;
    std::vector<int32_t> units;
    const char* expected;
  };
  const Case cases[] = {
      {"pair", {'a', 0xD83D, 0xDE00}, "a\xF0\x9F\x98\x80"},
      {"pair then backspace", {'a', 0xD83D, 0xDE00, 8}, "a"},
      {"lone second half", {0xDE00, 'b'}, "b"},
      {"first half without its second", {0xD83D, 'c'}, "c"},
      {"first half replaced by another", {0xD83D, 0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    // Each case must begin with an empty string and no first half waiting for its partner.
    ResetInput();
    for (int32_t unit : c.units) IO_OnChar(unit);
    IO_Update();
    EXPECT_EQ(KeyString(), c.expected) << c.what;
  }
  ResetInput();
  // The halves join as 0x10000 + (0x3D shifted left by 10) + 0x200 = 0x1F600, which in UTF-8 is
  // the four bytes F0 9F 98 80 expected in the table.
  IO_OnChar(0xD83D);
  IO_OnChar(0xDE00);
  IO_Update();
  EXPECT_EQ(IO_GetLastChar(), 0x1F600) << "the last character is the joined one";
}

TEST_F(InputTest, SetKeyStringDecodesUtf8AndCapsTheLength) {
  IO_SetKeyString("h\xC3\xA9llo");
  EXPECT_EQ(KeyString(), "h\xC3\xA9llo");
  // Typing has to continue from the set string, so the setter must change the pending string too;
  // otherwise this update would bring back the old text.
  Type("!");
  IO_Update();
  EXPECT_EQ(KeyString(), "h\xC3\xA9llo!");
  const std::string tooLong(2000, 'q');
  IO_SetKeyString(tooLong.c_str());
  EXPECT_EQ(KeyString().size(), static_cast<size_t>(kIOKeyStringMax));
  // A null pointer empties the string.
  IO_SetKeyString(nullptr);
  EXPECT_EQ(KeyString(), "");
}

TEST_F(InputTest, ShiftSidesComeFromTheSystemGatedByTheShiftMessage) {
  // On Windows 16 is the shift key, and 160 and 161 are its left and right sides. The message
  // carries 16 alone, so the side is asked of the system through the hook, which the kit answers
  // from g_systemKeys.
  input_test::g_systemKeys[160] = true;
  IO_OnKeyDown(16);
  IO_Update();
  EXPECT_TRUE(IO_KeyDown(16));
  EXPECT_TRUE(IO_KeyDown(160));
  EXPECT_TRUE(IO_KeyPressed(160));
  EXPECT_FALSE(IO_KeyDown(161));
  IO_Update();
  EXPECT_TRUE(IO_KeyDown(160));
  EXPECT_FALSE(IO_KeyPressed(160));
  input_test::g_systemKeys[160] = false;
  IO_OnKeyUp(16);
  IO_Update();
  EXPECT_FALSE(IO_KeyDown(160));
  EXPECT_TRUE(IO_KeyReleased(160));
}

// Unlike a key, a button that goes down and up between two updates shows no press, just the
// release.
TEST_F(InputTest, ClickWithinOneFrameIsAReleaseOnly) {
  IO_OnMouseDown(1, 5, 6);
  IO_OnMouseUp(1, 5, 6);
  IO_Update();
  EXPECT_FALSE(IO_ButtonPressed(1, 0));
  EXPECT_FALSE(IO_ButtonDown(1, 0));
  EXPECT_TRUE(IO_ButtonReleased(1, 0));
}

TEST_F(InputTest, HeldButtonPressesThenHoldsThenReleases) {
  // The position goes straight into the pending state, as a mouse-move message would leave it, and
  // reaches device 0 with the update.
  g_PendingInput.mouseX = 30;
  g_PendingInput.mouseY = 40;
  IO_OnMouseDown(1, 30, 40);
  IO_Update();
  EXPECT_TRUE(IO_ButtonPressed(1, 0));
  EXPECT_TRUE(IO_ButtonDown(1, 0));
  EXPECT_EQ(IO_GetMouseButton(0), 1);
  EXPECT_EQ(Input_GetDeviceMouseX(0), 30);
  EXPECT_EQ(Input_GetDeviceMouseY(0), 40);
  IO_Update();
  EXPECT_FALSE(IO_ButtonPressed(1, 0));
  EXPECT_TRUE(IO_ButtonDown(1, 0));
  IO_OnMouseUp(1, 30, 40);
  IO_Update();
  EXPECT_TRUE(IO_ButtonReleased(1, 0));
  EXPECT_EQ(IO_GetMouseButton(0), 0);
  EXPECT_EQ(IO_GetLastMouseButton(0), 1);
}

TEST_F(InputTest, MouseClearOnAHeldButtonSuppressesOnlyThatUpdatesRelease) {
  IO_OnMouseDown(1, 0, 0);
  IO_Update();
  // The button is forgotten while physically held. The next update must not read the change from
  // down to up as a release, but the real release afterwards is still reported.
  IO_ClearMouseButton(1, 0);
  IO_Update();
  EXPECT_FALSE(IO_ButtonDown(1, 0));
  EXPECT_FALSE(IO_ButtonReleased(1, 0));
  IO_OnMouseUp(1, 0, 0);
  IO_Update();
  EXPECT_TRUE(IO_ButtonReleased(1, 0));
}

TEST_F(InputTest, TouchHoldingSlotZeroKeepsTheMouseOffEveryDevice) {
  ASSERT_TRUE(IO_OnPointerDown(77, 10, 20));
  IO_Update();
  EXPECT_TRUE(IO_ButtonPressed(1, 0));
  EXPECT_EQ(Input_GetDeviceMouseX(0), 10);
  // The touch owns device 0, so neither this move nor the press of button 2 may show there while
  // the finger is down.
  g_PendingInput.mouseX = 500;
  IO_OnMouseDown(2, 500, 0);
  IO_Update();
  EXPECT_EQ(Input_GetDeviceMouseX(0), 10);
  EXPECT_FALSE(IO_ButtonPressed(2, 0));
  IO_OnPointerUp(77, 11, 21);
  IO_Update();
  EXPECT_TRUE(IO_ButtonReleased(1, 0));
}

TEST_F(InputTest, SecondTouchIsDeviceOne) {
  ASSERT_TRUE(IO_OnPointerDown(1, 10, 20));
  ASSERT_TRUE(IO_OnPointerDown(2, 30, 40));
  IO_Update();
  EXPECT_TRUE(IO_ButtonPressed(1, 1));
  EXPECT_EQ(Input_GetDeviceMouseX(1), 30);
  IO_OnPointerUpdate(2, 35, 45);
  // A touch move is readable at once, without waiting for an update.
  EXPECT_EQ(Input_GetDeviceMouseY(1), 45);
}

TEST_F(InputTest, OutOfRangeKeysButtonsAndDevicesReadAsNothing) {
  IO_OnKeyDown(300);
  IO_OnMouseDown(9, 0, 0);
  IO_Update();
  EXPECT_FALSE(IO_KeyDown(-1));
  EXPECT_FALSE(IO_KeyDown(256));
  EXPECT_FALSE(IO_ButtonDown(0, 0));
  // Devices are numbered 0 to 9, so 10 is the first one outside.
  EXPECT_FALSE(IO_ButtonDown(1, 10));
  EXPECT_EQ(Input_GetDeviceMouseX(10), 0);
  EXPECT_EQ(IO_GetMouseButton(-1), 0);
  // A key the map has no entry for comes back unchanged.
  EXPECT_EQ(IO_MapKey(300), 300);
}

TEST_F(InputTest, KeyMapTranslatesIncomingKeysAndAMappedKeyAbove255IsDropped) {
  IO_SetKeyMap('A', 'B');
  // The map accepts 400 as a target, but the translated key is outside the key state and is
  // dropped on arrival.
  IO_SetKeyMap('C', 400);
  IO_OnKeyDown('A');
  IO_OnKeyDown('C');
  IO_Update();
  EXPECT_TRUE(IO_KeyDown('B'));
  EXPECT_FALSE(IO_KeyDown('A'));
  EXPECT_FALSE(IO_KeyDown('C'));
  IO_ResetKeyMap();
  EXPECT_EQ(IO_MapKey('A'), 'A');
}

TEST_F(InputTest, ClearsForgetKeysAndButtonsButKeepTheStringWhereSaid) {
  Type("hi");
  IO_OnKeyDown('A');
  IO_OnMouseDown(2, 0, 0);
  IO_Update();
  IO_ClearKeyboard();
  EXPECT_FALSE(IO_KeyDown('A'));
  EXPECT_EQ(KeyString(), "hi");
  // A was never released, so this update shows that the pending state was cleared as well. Button
  // 2 survives, because a keyboard clear does not touch the mouse.
  IO_Update();
  EXPECT_FALSE(IO_KeyDown('A'));
  EXPECT_TRUE(IO_ButtonDown(2, 0));
  IO_Clear();
  IO_Update();
  EXPECT_FALSE(IO_ButtonDown(2, 0));
  EXPECT_EQ(KeyString(), "");
}

TEST_F(InputTest, WheelNotchesLastOneFrame) {
  // The delta and the notch are separate pending values, and the update has to clear both after
  // showing them once.
  g_PendingInput.wheelDeltaY = 1.0f;
  IO_OnWheelUp();
  IO_Update();
  EXPECT_TRUE(IO_WheelUp(0));
  EXPECT_FLOAT_EQ(IO_WheelDeltaY(0), 1.0f);
  IO_Update();
  EXPECT_FALSE(IO_WheelUp(0));
  EXPECT_FLOAT_EQ(IO_WheelDeltaY(0), 0.0f);
}

TEST_F(InputTest, MouseLockMeasuresFromTheCentreAfterTenQuietUpdates) {
  int32_t cursorX = -1;
  static int32_t* s_cursor = nullptr;
  // The hook lambdas capture nothing, so the test's variable is reached through a static pointer.
  s_cursor = &cursorX;
  g_IOHooks.windowSize = [](int32_t* w, int32_t* h) { *w = 200, *h = 100; };
  g_IOHooks.setCursor = [](int32_t x, int32_t) { *s_cursor = x; };
  IO_SetMouseLock(true);
  // The window is 200 by 100, so its centre is (100, 50), and this position is 50 to the right of
  // it and level with it.
  g_PendingInput.mouseX = 150;
  g_PendingInput.mouseY = 50;
  // The first ten updates report no movement; the eleventh gives 150 - 100 = 50 and puts the
  // cursor back at x = 100.
  for (int i = 0; i < 10; ++i) {
    IO_Update();
    EXPECT_EQ(IO_GetMouseDeltaX(), 0) << i;
  }
  IO_Update();
  EXPECT_EQ(IO_GetMouseDeltaX(), 50);
  EXPECT_EQ(IO_GetMouseDeltaY(), 0);
  EXPECT_EQ(cursorX, 100);
}

TEST_F(InputTest, WindowToGuiUsesTheRowVectorTransform) {
  // With the point as a row vector, the translation is in elements 12 and 13: x is 5 * 2 + 10 = 20
  // and y is 7 * 3 + 20 = 41. Reading the matrix the other way round would lose the translation.
  const float m[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1, 0, 10, 20, 0, 1};
  Input_SetWindowToGuiTransform(m);
  EXPECT_FLOAT_EQ(Input_WindowToGuiX(5, 7), 20.0f);
  EXPECT_FLOAT_EQ(Input_WindowToGuiY(5, 7), 41.0f);
}

}  // namespace
