// The game window and its procedure: closing, focus, capture, sizing and the pump that ends the
// main loop.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Files/Code/Code_VM.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Debug/Debug_Server.h"
#include "Files/IO/IO_EventPass.h"
#include "Files/Graphics_API/DirectX11/GR_D3D.h"
#include "Files/Run/CommandLine.h"
#include "Files/Run/GameHeader.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Runner/Runner.h"
#include "OffscreenMainWindow.h"
#include "Win32/VorlaneM.h"
#include "host/window/HostWindow.h"

namespace {

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_ExitCode = 0;
    g_QuitReceived = false;
    ASSERT_TRUE(OffscreenMainWindow_Create(320, 240));
    Run_MainLoopRunning = true;
  }
  void TearDown() override {
    OffscreenMainWindow_Destroy();
    Run_MainLoopRunning = false;
    g_QuitReceived = false;
  }
  intptr_t Send(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0) {
    return HostWindow_SendMessage(Window_GetHandle(), message, wParam, lParam);
  }
};

TEST_F(MainWindowTest, ClosingTheWindowPrintsGameEndAndEndsTheLoopKeepingTheExitCode) {
  g_ExitCode = 7;  // as game_end would have set it
  testing::internal::CaptureStdout();
  EXPECT_EQ(Send(WM_CLOSE), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "###game_end###254\n");
  EXPECT_NE(Window_GetHandle(), nullptr);  // the close is the game's to carry out, not the system's
  EXPECT_TRUE(Run_MainLoopRunning);
  ProcessMessages();
  EXPECT_FALSE(Run_MainLoopRunning);
  EXPECT_TRUE(g_QuitReceived);
  EXPECT_EQ(g_ExitCode, 7);
}

TEST_F(MainWindowTest, ACloseThreadMessageEndsTheLoopToo) {
  testing::internal::CaptureStdout();
  HostWindow_PostMessage(nullptr, WM_CLOSE, 0, 0);
  ProcessMessages();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "###game_end###254\n");
  EXPECT_FALSE(Run_MainLoopRunning);
}

TEST_F(MainWindowTest, DestroyingTheWindowEndsTheLoop) {
  // A window being destroyed takes no posts of its own: the quit must still reach the pump.
  HostWindow_Destroy(Window_GetHandle());
  g_Window.window = nullptr;
  EXPECT_TRUE(Run_MainLoopRunning);
  ProcessMessages();
  EXPECT_FALSE(Run_MainLoopRunning);
  EXPECT_TRUE(g_QuitReceived);
}

TEST_F(MainWindowTest, AWindowDestroyedByAnotherProgramEndsTheGameAsAFailure) {
  testing::internal::CaptureStderr();
  HostWindow_PostMessage(Window_GetHandle(), kHostMessageWindowLost, 0, 0);
  ProcessMessages();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(Run_MainLoopRunning);
  EXPECT_TRUE(g_QuitReceived);
  EXPECT_EQ(g_ExitCode, 1);
  EXPECT_EQ(err, "The game window was destroyed by another program: the game ends.\n");
}

// A tool that never connects. After kGiveUpPolls polls it lets the wait end as if the tool had
// sent its breakpoints, so that a wait that nothing else ends fails the test instead of hanging.
class AbsentToolServer : public DebugServer {
 public:
  static constexpr int kGiveUpPolls = 1000;
  explicit AbsentToolServer(bool* gaveUp) : gaveUp_(gaveUp) {}
  void Poll() override {
    if (++polls_ < kGiveUpPolls) return;
    *gaveUp_ = true;
    g_Debugger.breakpointsReceived = true;
  }

 private:
  bool* gaveUp_;
  int polls_ = 0;
};

TEST_F(MainWindowTest, ClosingTheWindowEndsTheWaitForTheDebugger) {
  bool gaveUp = false;
  Debug_SetServer(new AbsentToolServer(&gaveUp));
  g_Debugger.waitForDebugger = true;
  g_Debugger.breakpointsReceived = false;
  g_VM.messagePump = ProcessMessages;
  Run_MainLoopRunning = false;  // still starting up
  HostWindow_PostMessage(Window_GetHandle(), WM_CLOSE, 0, 0);
  testing::internal::CaptureStdout();
  const bool started = Debug_WaitAtStart();
  const std::string out = testing::internal::GetCapturedStdout();
  Debug_SetServer(nullptr);
  g_VM.messagePump = nullptr;
  EXPECT_FALSE(started);
  EXPECT_FALSE(gaveUp);
  EXPECT_TRUE(g_Debugger.quitWhileWaiting);
  EXPECT_EQ(g_ExitCode, 0);  // as a quit signal leaves it
  EXPECT_NE(out.find("Quit requested while waiting for debugger"), std::string::npos) << out;
  g_Debugger = DebuggerState{};
}

TEST_F(MainWindowTest, LosingFocusReleasesPressedAndMovingPointersOnly) {
  g_PointerTable[0] = PointerSlot{kPointerPressed, 1, 2, 0, 5};
  g_PointerTable[1] = PointerSlot{kPointerMoved, 3, 4, 0, 6};
  g_PointerTable[2] = PointerSlot{0, 0, 0, 0, -1};
  Send(WM_SETFOCUS);
  EXPECT_TRUE(g_Window.focus);
  Send(WM_KILLFOCUS);
  EXPECT_FALSE(g_Window.focus);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(g_PointerTable[i].state, 0u) << i;
    EXPECT_EQ(g_PointerTable[i].id, -1) << i;
  }
}

TEST_F(MainWindowTest, ButtonCaptureCountsAndALostCaptureResetsIt) {
  Send(WM_LBUTTONDOWN);
  Send(WM_RBUTTONDOWN);
  EXPECT_EQ(g_Window.captureCount, 2);
  Send(WM_LBUTTONUP);
  EXPECT_EQ(g_Window.captureCount, 1);
  Send(WM_CAPTURECHANGED, 0, 0);
  EXPECT_EQ(g_Window.captureCount, 0);
  Send(WM_RBUTTONUP);  // a release after the loss does not go below zero
  EXPECT_EQ(g_Window.captureCount, 0);
}

TEST_F(MainWindowTest, FixedResultsOfTheProcedure) {
  EXPECT_EQ(Send(WM_ERASEBKGND), 1);
  EXPECT_EQ(Send(WM_MENUCHAR), 0x10000);
  EXPECT_EQ(Send(WM_SYSCOMMAND, SC_KEYMENU, 13), 0);  // Alt+Enter never opens the system menu
  EXPECT_EQ(Send(WM_SIZING), 0);
  EXPECT_TRUE(g_Window.sizing);
  EXPECT_EQ(Send(WM_EXITSIZEMOVE), 0);
  EXPECT_FALSE(g_Window.sizing);
  EXPECT_EQ(Send(WM_MOUSEWHEEL, 0, 0), 1);  // no delta: not handled
  EXPECT_EQ(Send(WM_MOUSEWHEEL, static_cast<uintptr_t>(static_cast<uint16_t>(-240)) << 16, 0), 0);
  EXPECT_FLOAT_EQ(g_Window.wheelY, -2.0f);
}

TEST_F(MainWindowTest, MouseMoveKeepsSignedClientCoordinates) {
  Send(WM_MOUSEMOVE, 0, HostMsg_MakeLParam(-5, 17));
  EXPECT_EQ(g_Window.mouseX, -5);
  EXPECT_EQ(g_Window.mouseY, 17);
}

// The size request reaches the display: the client size for the next frame's reset, or nothing
// for a fixed-size window, without a display, or while a script's size waits.
TEST_F(MainWindowTest, SizeChangesOfASizeableWindowAreLeftToTheNextFrame) {
  const auto sized = [this](int w, int h) {
    HostWindow_SetClientSize(Window_GetHandle(), w, h);
    Send(WM_SIZE, SIZE_RESTORED, HostMsg_MakeLParam(w, h));
  };
  g_Display = DisplayState();  // the procedure's other tests leave requests behind
  g_GameHeader.infoFlags = kInfoFlagSizeable;
  sized(400, 300);
  EXPECT_FALSE(g_Display.resetRequested);  // no display yet
  GR_D3D_UseNullDevice(true);
  ASSERT_TRUE(GR_D3D_Init(Window_GetHandle(), 400, 300, 0));
  sized(400, 300);
  EXPECT_FALSE(g_Display.resetRequested);  // the size the display has already
  sized(320, 240);
  EXPECT_TRUE(g_Display.resetRequested);
  EXPECT_EQ(g_Display.canvasWidth, 320);
  EXPECT_EQ(g_Display.canvasHeight, 240);
  Display_RequestSize(500, 400);
  sized(330, 250);
  EXPECT_EQ(g_Display.canvasWidth, 320);  // the script's size wins
  GraphicsResetM();
  int32_t w = 0;
  int32_t h = 0;
  HostWindow_GetClientSize(Window_GetHandle(), &w, &h);
  EXPECT_EQ(w, 500);
  g_Display.resetRequested = false;
  g_GameHeader.infoFlags = 0;
  sized(100, 100);
  EXPECT_FALSE(g_Display.resetRequested);  // a fixed-size window asks for nothing
  GR_D3D_Shutdown();
  GR_D3D_UseNullDevice(false);
  g_Display = DisplayState();
}

TEST(MainWindowKeys, AltAndControlAreFollowedByTheirSideAndShiftIsNotSplit) {
  struct Case {
    int32_t vk;
    bool extended, down;
    std::vector<int32_t> keys;
  };
  const std::vector<Case> cases = {
      {VK_CONTROL, true, true, {VK_CONTROL, VK_RCONTROL}},
      {VK_CONTROL, false, false, {VK_CONTROL, VK_LCONTROL}},
      {VK_MENU, true, true, {VK_MENU, VK_RMENU}},
      {VK_MENU, false, true, {VK_MENU, VK_LMENU}},
      {VK_SHIFT, true, true, {VK_SHIFT}},
      {VK_PROCESSKEY, false, true, {}},
      {kVirtualKeyAttn, false, true, {}},
      {VK_PROCESSKEY, false, false, {VK_PROCESSKEY}},  // no key is skipped on release
      {'A', false, true, {'A'}},
  };
  for (const Case& c : cases) {
    int32_t keys[2] = {-1, -1};
    const int32_t n = Window_KeysOfMessage(c.vk, c.extended ? kKeyLParamExtended : 0, c.down, keys);
    EXPECT_EQ(std::vector<int32_t>(keys, keys + n), c.keys) << c.vk;
  }
}

TEST_F(MainWindowTest, KeyMessagesReachTheKeyboardState) {
  IO_Reset();
  IO_Update();  // the first update seeds the pending state
  EXPECT_EQ(Send(WM_KEYDOWN, VK_CONTROL, kKeyLParamExtended), 0);
  IO_Update();
  EXPECT_TRUE(IO_KeyDown(VK_CONTROL));
  EXPECT_TRUE(IO_KeyDown(VK_RCONTROL));
  EXPECT_FALSE(IO_KeyDown(VK_LCONTROL));
  EXPECT_EQ(Send(WM_KEYUP, VK_CONTROL, kKeyLParamExtended), 0);
  IO_Update();
  EXPECT_FALSE(IO_KeyDown(VK_RCONTROL));
  IO_Reset();
}

TEST_F(MainWindowTest, CharactersWheelAndTouchPointersReachTheInputState) {
  IO_Reset();
  IO_Update();  // the first update seeds the pending state
  Send(WM_CHAR, 'h');
  Send(WM_CHAR, 'i');
  Send(WM_MOUSEWHEEL, static_cast<uintptr_t>(static_cast<uint16_t>(-WHEEL_DELTA)) << 16, 0);
  int32_t wx = 0;
  int32_t wy = 0;
  HostWindow_ScreenToClient(Window_GetHandle(), &wx, &wy);  // the window's screen origin, negated
  Send(WM_POINTERDOWN, 7, HostMsg_MakeLParam(40 - wx, 30 - wy));
  IO_Update();
  char text[8];
  IO_GetKeyString(text, sizeof text);
  EXPECT_STREQ(text, "hi");
  EXPECT_TRUE(IO_WheelDown(0));
  EXPECT_TRUE(IO_ButtonPressed(1, 0));
  EXPECT_EQ(Input_GetDeviceMouseX(0), 40);
  EXPECT_EQ(Input_GetDeviceMouseY(0), 30);
  Send(WM_POINTERUP, 7, HostMsg_MakeLParam(40 - wx, 30 - wy));
  IO_Update();
  EXPECT_TRUE(IO_ButtonReleased(1, 0));
  IO_Reset();
}

TEST(MainWindowFit, AWindowLargerThanTheScreenIsShrunkLeavingRoomForTheCaption) {
  struct Case {
    int32_t w, h, screenW, screenH;
    bool keepAspect;
    int32_t wantW, wantH;
  };
  const Case cases[] = {
      {640, 480, 1920, 1080, false, 640, 480},
      {3840, 1000, 1920, 1080, false, 1920, 1000},
      {3840, 1000, 1920, 1080, true, 1920, 500},
      {800, 2000, 1920, 1080, false, 800, 1049},
      {800, 2000, 1920, 1080, true, 419, 1049},
  };
  for (const Case& c : cases) {
    int32_t w = c.w;
    int32_t h = c.h;
    Window_FitToScreen(&w, &h, c.screenW, c.screenH, 31, c.keepAspect);
    EXPECT_EQ(w, c.wantW) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.wantH) << c.w << "x" << c.h;
  }
}

}  // namespace
