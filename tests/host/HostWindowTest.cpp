/*
 * Checks how the window layer turns SDL events into Win32-style messages, on the offscreen driver
 * so that no desktop is needed. A typical test pushes made-up SDL events or posts messages, pumps
 * the queue, and compares what the recording procedure stored in `rec` with the expected numbers
 * and parameters. `rec.messages` keeps growing until it is cleared, so a test with several rounds
 * clears it between them. A test that destroys the window must also set `window` to null, or
 * TearDown would destroy it a second time. The two start tests work without the fixture because
 * they check start and stop themselves, and they balance each HostWindow_Init with a
 * HostWindow_Shutdown.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Files/IO/IO_Main.h"
#include "HostTestSupport.h"
#include "Win32/VorlaneM.h"

TEST(HostWindowStart, PicksOffscreenDriverWithoutDisplay) {
  HostTest_ForgetDisplay();
  ASSERT_TRUE(HostWindow_Init()) << HostWindow_GetLastError();
  EXPECT_TRUE(HostWindow_IsOffscreen());
  EXPECT_STREQ(SDL_GetCurrentVideoDriver(), "offscreen");
  // Started twice, stopped twice: the first stop must not pull the system from under the second user.
  ASSERT_TRUE(HostWindow_Init());
  HostWindow_Shutdown();
  EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u);
  HostWindow_Shutdown();
  EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
}

TEST(HostWindowStart, RefusesWindowWithoutSizeOrProcedure) {
  HostTest_ForgetDisplay();
  ASSERT_TRUE(HostWindow_Init());
  // Each attempt has one fault only: first a zero width with a valid height and procedure, then a
  // valid size with no procedure. A refusal can therefore be put down to that fault.
  HostWindowDesc desc;
  desc.clientWidth = 0;
  desc.clientHeight = 10;
  desc.proc = RecordingWindowProc;
  EXPECT_EQ(HostWindow_Create(desc), nullptr);
  desc.clientWidth = 10;
  desc.proc = nullptr;
  EXPECT_EQ(HostWindow_Create(desc), nullptr);
  EXPECT_STRNE(HostWindow_GetLastError(), "");
  HostWindow_Shutdown();
}

// One row of the key table: what SDL reports for a key, and the virtual key and extended bit
// expected from it. The layout's keycode decides for Latin letters: AzertyA sits at the position
// of Q but gives 'A'. A letter with no Latin keycode falls back to its position, so 0x0430 at the
// position of F gives 'F'.
struct KeyCase {
  const char* name;
  SDL_Scancode scancode;
  SDL_Keycode keycode;
  Uint16 mod;
  int virtualKey;
  bool extended;
};

// Right-hand Ctrl and Alt carry the generic key with the extended bit (the window procedure splits
// them into 0xA3 and 0xA5 from it); Shift is never split; the keypad follows Num Lock.
const KeyCase kKeyCases[] = {
    {"A", SDL_SCANCODE_A, SDLK_a, KMOD_NONE, 'A', false},
    {"AzertyA", SDL_SCANCODE_Q, SDLK_a, KMOD_NONE, 'A', false},
    {"CyrillicLetterByPosition", SDL_SCANCODE_F, 0x0430, KMOD_NONE, 'F', false},
    {"Digit1", SDL_SCANCODE_1, SDLK_1, KMOD_NONE, '1', false},
    {"Digit0", SDL_SCANCODE_0, SDLK_0, KMOD_NONE, '0', false},
    {"F1", SDL_SCANCODE_F1, SDLK_F1, KMOD_NONE, 0x70, false},
    {"F12", SDL_SCANCODE_F12, SDLK_F12, KMOD_NONE, 0x7B, false},
    {"Escape", SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, KMOD_NONE, 0x1B, false},
    {"Space", SDL_SCANCODE_SPACE, SDLK_SPACE, KMOD_NONE, 0x20, false},
    {"Backspace", SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, KMOD_NONE, 0x08, false},
    {"Left", SDL_SCANCODE_LEFT, SDLK_LEFT, KMOD_NONE, 0x25, true},
    {"Up", SDL_SCANCODE_UP, SDLK_UP, KMOD_NONE, 0x26, true},
    {"PageDown", SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN, KMOD_NONE, 0x22, true},
    {"Delete", SDL_SCANCODE_DELETE, SDLK_DELETE, KMOD_NONE, 0x2E, true},
    {"LeftShift", SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, KMOD_NONE, 0x10, false},
    {"RightShift", SDL_SCANCODE_RSHIFT, SDLK_RSHIFT, KMOD_NONE, 0x10, false},
    {"LeftCtrl", SDL_SCANCODE_LCTRL, SDLK_LCTRL, KMOD_NONE, 0x11, false},
    {"RightCtrl", SDL_SCANCODE_RCTRL, SDLK_RCTRL, KMOD_NONE, 0x11, true},
    {"LeftWindows", SDL_SCANCODE_LGUI, SDLK_LGUI, KMOD_NONE, 0x5B, true},
    {"Semicolon", SDL_SCANCODE_SEMICOLON, SDLK_SEMICOLON, KMOD_NONE, 0xBA, false},
    {"Slash", SDL_SCANCODE_SLASH, SDLK_SLASH, KMOD_NONE, 0xBF, false},
    {"Keypad1NumLock", SDL_SCANCODE_KP_1, SDLK_KP_1, KMOD_NUM, 0x61, false},
    {"Keypad1NoNumLock", SDL_SCANCODE_KP_1, SDLK_KP_1, KMOD_NONE, 0x23, false},
    {"KeypadPeriodNumLock", SDL_SCANCODE_KP_PERIOD, SDLK_KP_PERIOD, KMOD_NUM, 0x6E, false},
    {"KeypadEnter", SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, KMOD_NUM, 0x0D, true},
    {"KeypadDivide", SDL_SCANCODE_KP_DIVIDE, SDLK_KP_DIVIDE, KMOD_NUM, 0x6F, true},
    {"KeypadPlus", SDL_SCANCODE_KP_PLUS, SDLK_KP_PLUS, KMOD_NUM, 0x6B, false},
};

TEST_F(HostWindowFixture, KeyEventsBecomeKeyMessagesWithVirtualKeys) {
  for (const KeyCase& c : kKeyCases) {
    SCOPED_TRACE(c.name);
    // The counts below are per row, so the previous row's messages must go first.
    rec.messages.clear();
    // Press, repeat and release make three events, hence two key-downs and one key-up. The second
    // key-down differs from the first by its was-down bit.
    PushKey(true, c.scancode, c.keycode, c.mod);
    PushKey(true, c.scancode, c.keycode, c.mod, /*repeat=*/true);
    PushKey(false, c.scancode, c.keycode, c.mod);
    Pump();
    const auto downs = Only(WM_KEYDOWN);
    const auto ups = Only(WM_KEYUP);
    ASSERT_EQ(downs.size(), 2u);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(downs[0].wParam, static_cast<uintptr_t>(c.virtualKey));
    EXPECT_EQ((downs[0].lParam & kKeyLParamExtended) != 0, c.extended);
    EXPECT_EQ(downs[0].lParam & kKeyLParamWasDown, 0);
    EXPECT_NE(downs[1].lParam & kKeyLParamWasDown, 0) << "a repeat says the key was already down";
    EXPECT_EQ(ups[0].wParam, static_cast<uintptr_t>(c.virtualKey));
    EXPECT_EQ((ups[0].lParam & kKeyLParamExtended) != 0, c.extended);
    EXPECT_NE(ups[0].lParam & kKeyLParamReleased, 0);
    // No row holds Alt, so none may arrive as a system key.
    EXPECT_TRUE(Only(WM_SYSKEYDOWN).empty());
  }
}

// The key state moves when a message is taken from the queue, not when SDL queues the event. Code
// that handles a message thus sees the keyboard as it was at that message, even if later releases
// are already waiting.
TEST_F(HostWindowFixture, KeyStateFollowsTakenMessagesAndSplitsSides) {
  PushKey(true, SDL_SCANCODE_RCTRL, SDLK_RCTRL);
  HostMsg msg;
  ASSERT_TRUE(HostWindow_PeekMessage(&msg));
  EXPECT_EQ(msg.message, WM_KEYDOWN);
  EXPECT_TRUE(HostWindow_IsKeyDown(VK_CONTROL));
  // The message itself carries only the generic Ctrl with the extended bit; the state table has to
  // derive the right-hand key from that bit and leave the left one up.
  EXPECT_TRUE(HostWindow_IsKeyDown(VK_RCONTROL));
  EXPECT_FALSE(HostWindow_IsKeyDown(VK_LCONTROL));

  PushKey(true, SDL_SCANCODE_LSHIFT, SDLK_LSHIFT);
  PushKey(false, SDL_SCANCODE_RCTRL, SDLK_RCTRL);
  ASSERT_TRUE(HostWindow_PeekMessage(&msg));  // shift down only: ctrl is still held as of this message
  EXPECT_TRUE(HostWindow_IsKeyDown(VK_SHIFT));
  EXPECT_TRUE(HostWindow_IsKeyDown(VK_CONTROL));
  // Takes the Ctrl release that was still waiting; only now may both the generic and the
  // right-hand Ctrl read as up, while Shift stays down.
  Pump();
  EXPECT_FALSE(HostWindow_IsKeyDown(VK_CONTROL));
  EXPECT_FALSE(HostWindow_IsKeyDown(VK_RCONTROL));
  EXPECT_TRUE(HostWindow_IsKeyDown(VK_LSHIFT));
  // 300 and -1 lie outside the virtual key range of 0 to 255 and must read as not pressed.
  EXPECT_FALSE(HostWindow_IsKeyDown(300));
  EXPECT_FALSE(HostWindow_IsKeyDown(-1));
}

TEST_F(HostWindowFixture, AltMakesSystemKeysAndAltF4Closes) {
  PushKey(true, SDL_SCANCODE_RALT, SDLK_RALT);
  PushKey(true, SDL_SCANCODE_F4, SDLK_F4, KMOD_RALT);
  // Starts at a value the procedure never posts, so an exit code that was not written would show.
  int exitCode = -1;
  // The recording procedure passes both system keys on to the default procedure, which answers
  // Alt+F4 with WM_CLOSE. The recorder then posts a quit with its default code 254, and the pump
  // reports it.
  EXPECT_TRUE(Pump(&exitCode));
  EXPECT_EQ(exitCode, 254);
  const auto sys = Only(WM_SYSKEYDOWN);
  ASSERT_EQ(sys.size(), 2u);
  EXPECT_EQ(sys[0].wParam, static_cast<uintptr_t>(VK_MENU));
  EXPECT_NE(sys[0].lParam & kKeyLParamExtended, 0);
  EXPECT_EQ(sys[1].wParam, static_cast<uintptr_t>(VK_F4));
  EXPECT_NE(sys[1].lParam & kKeyLParamAltDown, 0);
  EXPECT_EQ(Only(WM_CLOSE).size(), 1u);
  EXPECT_TRUE(Only(WM_KEYDOWN).empty());
}

TEST_F(HostWindowFixture, AltEnterReachesProcedureAsKeyMenuCommand) {
  PushKey(true, SDL_SCANCODE_LALT, SDLK_LALT);
  PushKey(true, SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LALT);
  // Nothing asked for a close here, so the pump must empty the queue without meeting WM_QUIT.
  EXPECT_FALSE(Pump());
  const auto commands = Only(WM_SYSCOMMAND);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].wParam, SC_KEYMENU);
  // 13 is the carriage return, the character of the Enter key that was pressed with Alt.
  EXPECT_EQ(commands[0].lParam, 13);
  EXPECT_TRUE(Only(WM_CHAR).empty()) << "Alt+Enter types nothing";
  EXPECT_TRUE(Only(WM_CLOSE).empty());
}

// Windows reports AltGr as Ctrl+Alt, and many layouts type characters with it. With Ctrl held, Alt
// and the key after it must therefore stay ordinary key-downs: Ctrl, Alt and Q make three.
TEST_F(HostWindowFixture, CtrlAltIsNotASystemKey) {
  PushKey(true, SDL_SCANCODE_LCTRL, SDLK_LCTRL);
  PushKey(true, SDL_SCANCODE_RALT, SDLK_RALT, KMOD_LCTRL);
  PushKey(true, SDL_SCANCODE_Q, SDLK_q, KMOD_LCTRL | KMOD_RALT);
  Pump();
  EXPECT_TRUE(Only(WM_SYSKEYDOWN).empty());
  EXPECT_EQ(Only(WM_KEYDOWN).size(), 3u);
}

TEST_F(HostWindowFixture, WindowCloseBecomesCloseMessageThenQuit) {
  HostWindow_PostMessage(window, WM_USER + 1, 7, 8);
  PushWindowEvent(SDL_WINDOWEVENT_CLOSE);
  rec.closeExitCode = 254;
  int exitCode = -1;
  EXPECT_TRUE(Pump(&exitCode));
  EXPECT_EQ(exitCode, 254);
  ASSERT_EQ(Only(WM_CLOSE).size(), 1u);
  // The quit request waits until everything queued before it has been delivered.
  ASSERT_GE(rec.messages.size(), 2u);
  // Only the two ends are compared, so other messages may come between them without failing the
  // test.
  EXPECT_EQ(rec.messages.front().message, WM_USER + 1u);
  EXPECT_EQ(rec.messages.back().message, WM_CLOSE);
  EXPECT_FALSE(Pump()) << "one quit request gives one WM_QUIT";
}

TEST_F(HostWindowFixture, CloseLeftToDefaultDestroysWindow) {
  // The default procedure answers SC_CLOSE by sending WM_CLOSE back to the recording procedure.
  // That one returns 0 without passing it on, so the window survives for the second half of the
  // test.
  HostWindow_SendMessage(window, WM_SYSCOMMAND, SC_CLOSE, 0);  // the system menu's Close
  ASSERT_EQ(Only(WM_CLOSE).size(), 1u);
  EXPECT_TRUE(Only(WM_DESTROY).empty()) << "the procedure handled WM_CLOSE itself";

  rec.messages.clear();
  // Calling the default procedure directly goes round the recorder, so this WM_CLOSE is not
  // recorded and WM_DESTROY is the only message left to see.
  HostWindow_DefaultProc(window, WM_CLOSE, 0, 0);
  window = nullptr;  // destroyed by the default procedure
  ASSERT_EQ(rec.messages.size(), 1u);
  EXPECT_EQ(rec.messages[0].message, WM_DESTROY);
}

TEST_F(HostWindowFixture, DestroyedWindowGetsNoQueuedMessages) {
  HostWindow_PostMessage(window, WM_USER + 2, 0, 0);
  PushKey(true, SDL_SCANCODE_A, SDLK_a);
  HostMsg first;
  ASSERT_TRUE(HostWindow_PeekMessage(&first));  // the posted one; the key's message is not yet taken
  HostWindow_Destroy(window);
  window = nullptr;
  // Drops the posted message and whatever the destruction itself sent, so anything recorded after
  // this could only come from the queue.
  rec.messages.clear();
  EXPECT_FALSE(Pump());
  EXPECT_TRUE(rec.messages.empty());
}

TEST_F(HostWindowFixture, FocusChangesArriveInActivationOrder) {
  PushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
  PushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
  Pump();
  // The first four answer the focus gain, the last four the loss. The loss is not the gain
  // reversed: WM_ACTIVATEAPP comes after WM_ACTIVATE there, and WM_KILLFOCUS is last.
  const uint32_t expected[] = {WM_ACTIVATEAPP, WM_NCACTIVATE, WM_ACTIVATE, WM_SETFOCUS,
                               WM_NCACTIVATE,  WM_ACTIVATE,   WM_ACTIVATEAPP, WM_KILLFOCUS};
  ASSERT_EQ(rec.messages.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(rec.messages[i].message, expected[i]) << i;
  // Indexes 2 and 5 are the two WM_ACTIVATE messages; index 6 is the WM_ACTIVATEAPP of the loss,
  // whose zero says the application is no longer active.
  EXPECT_EQ(rec.messages[2].wParam, WA_ACTIVE);
  EXPECT_EQ(rec.messages[5].wParam, WA_INACTIVE);
  EXPECT_EQ(rec.messages[5].lParam, 0) << "deactivation in favour of another application";
  EXPECT_EQ(rec.messages[6].wParam, 0u);
}

TEST_F(HostWindowFixture, SizeEventsBecomeSizeMessages) {
  PushWindowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, 320, 200);
  PushWindowEvent(SDL_WINDOWEVENT_MINIMIZED);
  Pump();
  const auto sizes = Only(WM_SIZE);
  ASSERT_EQ(sizes.size(), 2u);
  EXPECT_EQ(sizes[0].wParam, SIZE_RESTORED);
  // Width is in the low word and height in the high word: 320 by 200 packs to 0x00C80140. The
  // pushed event does not resize the 64 by 48 window, so these numbers must come from the event.
  EXPECT_EQ(HostMsg_LoWord(sizes[0].lParam), 320);
  EXPECT_EQ(HostMsg_HiWord(sizes[0].lParam), 200);
  EXPECT_EQ(sizes[1].wParam, SIZE_MINIMIZED);
}

TEST_F(HostWindowFixture, TypedTextBecomesUtf16CharMessages) {
  SDL_Event ev{};
  ev.type = SDL_TEXTINPUT;
  ev.text.windowID = WindowId();
  strcpy(ev.text.text, "a\xC3\xA9\xF0\x9F\x98\x80");  // a, e acute, a face outside the basic plane
  ASSERT_EQ(SDL_PushEvent(&ev), 1);
  // SDL sends no text input for Enter, so it is pushed as a key and the window layer has to make
  // its character message.
  PushKey(true, SDL_SCANCODE_RETURN, SDLK_RETURN);
  Pump();
  const auto chars = Only(WM_CHAR);
  // One unit for a, one for e acute, two for the face and one for Enter. The bytes F0 9F 98 80 are
  // U+1F600; less 0x10000 that is 0xF600, whose upper ten bits 0x3D give 0xD83D and whose lower
  // ten bits 0x200 give 0xDE00.
  ASSERT_EQ(chars.size(), 5u);
  EXPECT_EQ(chars[0].wParam, 0x61u);
  EXPECT_EQ(chars[1].wParam, 0xE9u);
  EXPECT_EQ(chars[2].wParam, 0xD83Du);
  EXPECT_EQ(chars[3].wParam, 0xDE00u);
  EXPECT_EQ(chars[4].wParam, 13u) << "Enter types a carriage return after its key-down";
}

// From SDL's text input to keyboard_string through the engine's message handler: the face is one
// character in UTF-8, and one backspace takes it whole.
TEST_F(HostWindowFixture, TypedCharacterAboveTheBasicPlaneIsOneCharacterOfTheKeyString) {
  // The key string is state of the engine, not of the fixture, so it is emptied before the test
  // and again at its end.
  IO_Reset();
  IO_Update();
  // Carries one round of input through to the key string. The recorder only stores the characters,
  // so they are handed to HandleThreadMessage here, then cleared so that the next round does not
  // deliver them again. IO_Update runs before the string is read.
  auto deliver = [&] {
    Pump();
    for (const RecordedMsg& m : Only(WM_CHAR)) HandleThreadMessage(WM_CHAR, m.wParam, m.lParam);
    rec.messages.clear();
    IO_Update();
    char text[kIOKeyStringUtf8Bytes];
    IO_GetKeyString(text, sizeof text);
    return std::string(text);
  };
  SDL_Event ev{};
  ev.type = SDL_TEXTINPUT;
  ev.text.windowID = WindowId();
  strcpy(ev.text.text, "a\xF0\x9F\x98\x80");
  ASSERT_EQ(SDL_PushEvent(&ev), 1);
  EXPECT_EQ(deliver(), "a\xF0\x9F\x98\x80");
  PushKey(true, SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE);
  // The face arrived as two character messages and takes four bytes in UTF-8, yet one backspace
  // must remove all of it and leave the "a" from the round before.
  EXPECT_EQ(deliver(), "a");
  IO_Reset();
}

TEST_F(HostWindowFixture, MalformedTextIsDroppedNotOverread) {
  SDL_Event ev{};
  ev.type = SDL_TEXTINPUT;
  ev.text.windowID = WindowId();
  // 0xE2 announces three bytes, but the string's terminating zero stands where the third should
  // be. The decoder must stop there, keep the x and produce nothing for the broken tail.
  strcpy(ev.text.text, "x\xE2\x82");  // a three-byte sequence cut short
  ASSERT_EQ(SDL_PushEvent(&ev), 1);
  Pump();
  const auto chars = Only(WM_CHAR);
  ASSERT_EQ(chars.size(), 1u);
  EXPECT_EQ(chars[0].wParam, static_cast<uintptr_t>('x'));
}

TEST_F(HostWindowFixture, MouseEventsBecomeMouseMessages) {
  SDL_Event ev{};
  ev.type = SDL_MOUSEBUTTONDOWN;
  ev.button.windowID = WindowId();
  ev.button.button = SDL_BUTTON_LEFT;
  ev.button.x = 10;
  ev.button.y = 20;
  ASSERT_EQ(SDL_PushEvent(&ev), 1);
  // The event is reused, so the window and position carry over from the left press; only the
  // button changes.
  ev.button.button = SDL_BUTTON_X2;
  ASSERT_EQ(SDL_PushEvent(&ev), 1);
  ev.type = SDL_MOUSEBUTTONUP;
  ev.button.button = SDL_BUTTON_LEFT;
  ev.button.x = -3;  // released outside the window while captured
  ASSERT_EQ(SDL_PushEvent(&ev), 1);
  SDL_Event wheel{};
  wheel.type = SDL_MOUSEWHEEL;
  wheel.wheel.windowID = WindowId();
  // Both the whole and the precise wheel field say one notch towards the user, so they cannot
  // contradict each other.
  wheel.wheel.y = -1;
  wheel.wheel.preciseY = -1.0f;
  ASSERT_EQ(SDL_PushEvent(&wheel), 1);
  Pump();

  const auto downs = Only(WM_LBUTTONDOWN);
  ASSERT_EQ(downs.size(), 1u);
  EXPECT_EQ(HostMsg_X(downs[0].lParam), 10);
  EXPECT_EQ(HostMsg_Y(downs[0].lParam), 20);
  EXPECT_EQ(downs[0].wParam & MK_LBUTTON, MK_LBUTTON);
  const auto xdowns = Only(WM_XBUTTONDOWN);
  ASSERT_EQ(xdowns.size(), 1u);
  EXPECT_EQ(HostMsg_HiWord(xdowns[0].wParam), XBUTTON2);
  // Pushing an event does not change SDL's own mouse state, so the held buttons must be tracked
  // from the events. The left button is still down when X2 is pressed, hence both bits.
  EXPECT_EQ(xdowns[0].wParam & (MK_LBUTTON | MK_XBUTTON2), MK_LBUTTON | MK_XBUTTON2);
  const auto ups = Only(WM_LBUTTONUP);
  ASSERT_EQ(ups.size(), 1u);
  // -3 travels as the word 0xFFFD, so the coordinate has to be read back as a signed 16-bit value;
  // read unsigned it would be 65533.
  EXPECT_EQ(HostMsg_X(ups[0].lParam), -3);
  EXPECT_EQ(ups[0].wParam & MK_LBUTTON, 0u);
  const auto wheels = Only(WM_MOUSEWHEEL);
  ASSERT_EQ(wheels.size(), 1u);
  // The notch count is in the high word and is signed: one notch back is -120, stored as 0xFF88.
  EXPECT_EQ(static_cast<int16_t>(HostMsg_HiWord(wheels[0].wParam)), -WHEEL_DELTA);
}

TEST_F(HostWindowFixture, ThreadMessagesGoToTheThreadHandler) {
  struct Seen {
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
  } seen;
  // With no window given, the message belongs to the thread: the pump must pass it to the handler
  // and leave the window's procedure out.
  HostWindow_PostMessage(nullptr, WM_USER + 4, 3, 4);
  // The handler captures nothing and reaches `seen` through the user pointer given to the pump.
  // The fields start at zero, so a handler that was never called fails the comparisons.
  auto handler = [](uint32_t message, uintptr_t wParam, intptr_t lParam, void* user) {
    auto* s = static_cast<Seen*>(user);
    s->message = message;
    s->wParam = wParam;
    s->lParam = lParam;
  };
  EXPECT_FALSE(HostWindow_PumpMessages(handler, &seen, nullptr));
  EXPECT_EQ(seen.message, WM_USER + 4u);
  EXPECT_EQ(seen.wParam, 3u);
  EXPECT_EQ(seen.lParam, 4);
  EXPECT_TRUE(rec.messages.empty());
}

TEST_F(HostWindowFixture, TitleAndClientSizeCanBeChanged) {
  HostWindow_SetTitle(window, "Made with Vorlane");
  EXPECT_STREQ(SDL_GetWindowTitle(HostWindow_GetSDLWindow(window)), "Made with Vorlane");
  int w = 0;
  int h = 0;
  HostWindow_GetClientSize(window, &w, &h);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 48);
  HostWindow_SetClientSize(window, 100, 80);
  HostWindow_GetClientSize(window, &w, &h);
  EXPECT_EQ(w, 100);
  EXPECT_EQ(h, 80);
  int sw = 0;
  int sh = 0;
  // The size of the offscreen screen is up to the driver, so only positive numbers are asked for.
  EXPECT_TRUE(HostWindow_GetScreenSize(window, &sw, &sh));
  EXPECT_GT(sw, 0);
  EXPECT_GT(sh, 0);
}

TEST_F(HostWindowFixture, MessageBoxWithoutDisplayWritesToStderr) {
  // Only the call itself is captured, so that failure messages of the checks still reach the real
  // stderr.
  testing::internal::CaptureStderr();
  const int result = HostWindow_MessageBox("Vorlane", "Unable to find game data");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, kHostMessageBoxNotShown);
  // Searches for title and text joined by a colon, so other output around them does not matter.
  EXPECT_NE(err.find("Vorlane: Unable to find game data"), std::string::npos) << err;
}
