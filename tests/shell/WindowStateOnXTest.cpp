// The game window's state on a real X display, as the window system holds it: its decoration (the
// hints a window manager reads) before, during and after borderless fullscreen, and a fullscreen
// the window manager makes or ends of its own, with the display resets of the frames in between.
// Each case runs in a child process on an X server of the test's own, so that nothing reaches the
// user's display and a window layer stuck inside SDL fails within the deadline.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "ShellTestKit.h"
#include "host/gpu/HostGpu.h"
#include "host/window/HostWindow_SDL.h"
#include "host/window/HostX11.h"
#include "tests/TestDeadline.h"
#include "tests/TestXServer.h"

namespace shell_test {
namespace {

constexpr const char* kXProp = "/usr/bin/xprop";
constexpr int kBorderVideoUsersMax = 16;
constexpr const char* kXTool = "/usr/bin/xdotool";
constexpr std::chrono::milliseconds kBorderToolWait{5000};
constexpr std::chrono::milliseconds kBorderSettle{500};
constexpr int kBorderDeviceAttempts = 3;

// Exit codes of the child: 0 when every step held, else the first step that did not.
enum BorderStep : int {
  kBorderHeld = 0,
  kBorderNoWindow = 2,
  kBorderNoDisplay,
  kBorderEnteredWithBorder,
  kBorderLeftWithoutBorder,
  kBorderLeftAtAnotherSize,
  kBorderSwitchOffIgnored,
  kBorderSwitchOnIgnored,
  kBorderFlagWrong,
  kManagerToolFailed,
  kManagerFullscreenMissed,
  kManagerFullscreenNotCovering,
  kManagerWindowedMissed,
  kManagerWindowedAtAnotherSize,
  kFrameNotTaken,
  kClientMoved,
};

// Whether the X window asks its manager for decorations: the third field of its Motif hints,
// as xprop prints them ("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x1, 0x0, 0x0"). A window
// that never set the hints is decorated.
bool BorderTest_Decorated(HostWindow* window) {
  const uint64_t xid = HostX11_WindowOf(HostWindow_GetSDLWindow(window));
  const std::string command = std::string(kXProp) + " -id " + std::to_string(xid) + " _MOTIF_WM_HINTS 2>/dev/null";
  FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) return false;
  char line[256] = {};
  const bool read = fgets(line, sizeof line, out) != nullptr;
  pclose(out);
  if (!read) return false;
  const std::string text = line;
  const size_t equals = text.find('=');
  if (equals == std::string::npos) return true;  // no hints set
  unsigned flags = 0, functions = 0, decorations = 0;
  if (sscanf(text.c_str() + equals + 1, " %x, %x, %x", &flags, &functions, &decorations) != 3) return false;
  return (flags & 0x2) == 0 || decorations != 0;
}

// Runs an X tool on the test's display; true when it succeeded.
bool BorderTest_Tool(const std::string& display, const std::string& command) {
  return system(("DISPLAY=" + display + " " + command + " >/dev/null 2>&1").c_str()) == 0;
}

class WindowStateOnX : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    if (!testxserver::Installed() || access(kXProp, X_OK) != 0 || access(kXTool, X_OK) != 0) {
      GTEST_SKIP() << "Xvfb, xprop or xdotool is not installed";
    }
    ASSERT_TRUE(server_.Start()) << server_.failure();
    // The desktop's decoration hints exist as on any desktop with a window manager (a bare server
    // knows no such atom, and the window layer then has no way to ask for a border or none).
    const std::string intern = "DISPLAY=" + server_.display() + " " + kXProp +
                               " -root -f _MOTIF_WM_HINTS 32c -set _MOTIF_WM_HINTS 0 2>/dev/null";
    ASSERT_EQ(system(intern.c_str()), 0);
    // A window manager that keeps the window states says so on the root window.
    ASSERT_TRUE(BorderTest_Tool(server_.display(), std::string(kXProp) +
                                                       " -root -f _NET_SUPPORTING_WM_CHECK 32x -set "
                                                       "_NET_SUPPORTING_WM_CHECK 0x1"));
  }

  // The game's window on the test's display, with the display on GL, in a child; body's step.
  template <typename Body>
  int RunCase(Body body, int32_t width = 640, int32_t height = 360) {
    const pid_t child = fork();
    if (child == 0) {
      setenv("DISPLAY", server_.display().c_str(), 1);
      unsetenv("WAYLAND_DISPLAY");
      unsetenv("SDL_VIDEODRIVER");
      // A video system an earlier test left started in this process is the headless one: the
      // child's window must be made on the test's display.
      for (int i = 0; i < kBorderVideoUsersMax && SDL_WasInit(SDL_INIT_VIDEO) != 0; ++i) HostWindow_Shutdown();
      SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");  // the headless start's choice stays in the process
      g_CommandLine = CommandLineFlags{};
      g_CommandLine.headless = true;
      g_Window = WindowState{};
      g_Display = DisplayState();
      g_GameHeader.infoFlags = 0;  // a framed window of a fixed size, whatever an earlier test set
      Window_ResetCommands();
      CreateMainWindow(width, height);
      if (Window_GetHandle() == nullptr || HostX11_WindowOf(HostWindow_GetSDLWindow(Window_GetHandle())) == 0) {
        _exit(kBorderNoWindow);
      }
      // The child was forked from a process with threads of its own; on a loaded machine its first
      // context on the fresh server has been refused. It tries again before it says why.
      bool display = false;
      for (int attempt = 0; attempt < kBorderDeviceAttempts && !display; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(kBorderSettle);
        display = GR_D3D_Init(Window_GetHandle(), width, height, 0);
      }
      if (!display) {
        fprintf(stderr, "no graphics device on %s: %s\n", server_.display().c_str(), HostGpu_GetLastError());
        _exit(kBorderNoDisplay);
      }
      HostWindow_Show(Window_GetHandle(), true);  // as the runner shows it once the game has started
      _exit(body(Window_GetHandle()));
    }
    const int code = testdeadline::WaitForChild(child);
    EXPECT_NE(code, testdeadline::kChildKilledAtDeadline) << "the case did not end: " << testdeadline::WaitedText();
    return code;
  }

  // The next frame's start as the main loop runs it: the window's messages, then the reset.
  static void NextFrame() {
    ProcessMessages();
    Window_ApplyDisplayReset();
    ProcessMessages();
  }

  // What a window manager that keeps the desktop's window states does to the game's window when
  // its own fullscreen toggle is used: the window's state names fullscreen (or no longer does),
  // and the window takes the screen's size (or another).
  bool ManagerSetsFullscreen(HostWindow* window, bool on, int32_t width, int32_t height) const {
    const std::string id = std::to_string(HostX11_WindowOf(HostWindow_GetSDLWindow(window)));
    const std::string state = on ? std::string(kXProp) + " -id " + id +
                                       " -f _NET_WM_STATE 32a -set _NET_WM_STATE _NET_WM_STATE_FULLSCREEN"
                                 : std::string(kXProp) + " -id " + id + " -remove _NET_WM_STATE";
    if (!BorderTest_Tool(server_.display(), state) ||
        !BorderTest_Tool(server_.display(), std::string(kXTool) + " windowsize " + id + " " + std::to_string(width) +
                                                " " + std::to_string(height))) {
      return false;
    }
    // The server tells the window of its new size in its own time: the frame comes once it has.
    return testdeadline::WaitUntilAtMost(
        kBorderToolWait, [&] {
          ProcessMessages();
          int w = 0;
          int h = 0;
          HostWindow_GetClientSize(window, &w, &h);
          return w == width && h == height;
        });
  }

  // What a window manager does to the frame it draws around the window: it names the frame's
  // extents (left, right, top, bottom) on the window, and the window layer takes them in.
  bool ManagerSetsFrame(HostWindow* window, int32_t left, int32_t right, int32_t top, int32_t bottom) const {
    const std::string id = std::to_string(HostX11_WindowOf(HostWindow_GetSDLWindow(window)));
    const std::string extents = std::to_string(left) + "," + std::to_string(right) + "," + std::to_string(top) + "," +
                                std::to_string(bottom);
    if (!BorderTest_Tool(server_.display(), std::string(kXProp) + " -id " + id +
                                                " -f _NET_FRAME_EXTENTS 32c -set _NET_FRAME_EXTENTS " + extents)) {
      return false;
    }
    return testdeadline::WaitUntilAtMost(kBorderToolWait, [&] {
      ProcessMessages();
      HostRect frame;
      HostWindow_GetFrame(window, &frame);
      return frame.left == left && frame.top == top;
    });
  }

  // Takes the window's messages for a while: what the server says of the window's place arrives
  // in its own time.
  static void SettleMessages() {
    testdeadline::WaitUntilAtMost(kBorderSettle, [] {
      ProcessMessages();
      return false;
    });
  }

  testxserver::XServer server_;
};

// Leaving borderless fullscreen gives the window its border back (the window system keeps a
// fullscreen window's style, so the style waits for the reset that leaves fullscreen), and the
// border switch works on it afterwards.
TEST_F(WindowStateOnX, LeavingItPutsTheBorderBackAndTheSwitchStillWorks) {
  const int code = RunCase([this](HostWindow* window) {
    CallReal("window_enable_borderless_fullscreen", {1});
    CallReal("window_set_fullscreen", {1});
    NextFrame();
    if (BorderTest_Decorated(window)) return kBorderEnteredWithBorder;
    CallReal("window_set_fullscreen", {0});
    NextFrame();
    if (!BorderTest_Decorated(window)) return kBorderLeftWithoutBorder;
    if (CallReal("window_get_showborder") != 1 || CallReal("window_get_fullscreen") != 0) return kBorderFlagWrong;
    int w = 0;
    int h = 0;
    HostGpu_GetSwapChainSize(GR_D3D_SwapChain(), &w, &h);
    if (w != 640 || h != 360 || CallReal("window_get_width") != 640) return kBorderLeftAtAnotherSize;
    CallReal("window_set_showborder", {0});
    NextFrame();
    if (BorderTest_Decorated(window)) return kBorderSwitchOffIgnored;
    CallReal("window_set_showborder", {1});
    NextFrame();
    if (!BorderTest_Decorated(window)) return kBorderSwitchOnIgnored;
    return kBorderHeld;
  });
  EXPECT_EQ(code, kBorderHeld);
}

// The border switched off while fullscreen is the window's style once fullscreen is left.
TEST_F(WindowStateOnX, ABorderSwitchedOffWhileFullscreenHoldsAfterwards) {
  const int code = RunCase([this](HostWindow* window) {
    CallReal("window_enable_borderless_fullscreen", {1});
    CallReal("window_set_fullscreen", {1});
    NextFrame();
    CallReal("window_set_showborder", {0});
    CallReal("window_set_fullscreen", {0});
    NextFrame();
    if (BorderTest_Decorated(window)) return kBorderSwitchOffIgnored;
    if (CallReal("window_get_showborder") != 0) return kBorderFlagWrong;
    return kBorderHeld;
  });
  EXPECT_EQ(code, kBorderHeld);
}

// The window manager's own fullscreen toggle, on and off: the game's fullscreen state and its back
// buffer follow the window at the next frame, and the way back returns to the size the game had.
TEST_F(WindowStateOnX, AFullscreenTheWindowManagerMakesOrEndsIsTheGames) {
  const int code = RunCase(
      [this](HostWindow* window) {
        if (!ManagerSetsFullscreen(window, true, 640, 480)) return kManagerToolFailed;
        NextFrame();
        if (CallReal("window_get_fullscreen") != 1) return kManagerFullscreenMissed;
        int w = 0;
        int h = 0;
        HostGpu_GetSwapChainSize(GR_D3D_SwapChain(), &w, &h);
        if (w != 640 || h != 480) return kManagerFullscreenNotCovering;
        if (!ManagerSetsFullscreen(window, false, 300, 200)) return kManagerToolFailed;
        NextFrame();
        if (CallReal("window_get_fullscreen") != 0) return kManagerWindowedMissed;
        HostGpu_GetSwapChainSize(GR_D3D_SwapChain(), &w, &h);
        if (w != 400 || h != 300 || CallReal("window_get_width") != 400) return kManagerWindowedAtAnotherSize;
        return kBorderHeld;
      },
      400, 300);
  EXPECT_EQ(code, kBorderHeld);
}

// The border switched off under a window manager's frame: the client area stays where it was. The
// manager takes its frame away only after the style changed, so a place asked for at once would be
// measured against the old frame (and the client would move by the caption's height).
TEST_F(WindowStateOnX, TheBorderSwitchedOffKeepsTheClientAreaWhereItWas) {
  const int code = RunCase([this](HostWindow* window) {
    CallReal("window_set_position", {100, 100});
    SettleMessages();
    if (!ManagerSetsFrame(window, 1, 1, 20, 1)) return kFrameNotTaken;
    CallReal("window_set_showborder", {0});
    if (!ManagerSetsFrame(window, 0, 0, 0, 0)) return kFrameNotTaken;
    NextFrame();
    SettleMessages();
    if (CallReal("window_get_x") != 100 || CallReal("window_get_y") != 100) return kClientMoved;
    return kBorderHeld;
  });
  EXPECT_EQ(code, kBorderHeld);
}

}  // namespace
}  // namespace shell_test
