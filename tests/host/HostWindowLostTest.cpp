// A window that another program destroys on a real X display: before it was ever shown (as a
// game's window can be, during its start-up) and while it stays hidden. Each case runs in a child
// process on an X server that the test starts for itself, so that a window layer stuck inside
// SDL fails the case within its deadline instead of hanging the suite, and nothing reaches the
// user's display.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Files/Graphics_API/DirectX11/GR_D3D.h"
#include "HostTestSupport.h"
#include "host/window/HostX11.h"
#include "tests/TestDeadline.h"
#include "tests/TestXServer.h"

extern char** environ;

namespace {

constexpr const char* kXTool = "/usr/bin/xdotool";
// Exit codes of a case's child.
constexpr int kCaseLostSeen = 0;
constexpr int kCaseNoWindow = 2;
constexpr int kCaseNotLost = 3;

pid_t LostTest_Spawn(std::vector<std::string> args, const posix_spawn_file_actions_t* actions) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  return posix_spawn(&pid, argv[0], actions, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

// An X server of the test's own, which every case's child connects to.
class HostWindowLostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testxserver::Installed() || access(kXTool, X_OK) != 0) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    ASSERT_TRUE(server_.Start()) << server_.failure();
  }

  // Runs body in a child process with the display set; its exit code, or -1 when it did not end
  // before the test's deadline (then it is killed).
  template <typename Body>
  int RunCase(Body body) {
    const pid_t child = fork();
    if (child == 0) {
      setenv("DISPLAY", server_.display().c_str(), 1);
      _exit(body());
    }
    const int code = testdeadline::WaitForChild(child);
    EXPECT_NE(code, testdeadline::kChildKilledAtDeadline) << "the case did not end: " << testdeadline::WaitedText();
    return code >= 0 && code < 128 ? code : -1;
  }

  testxserver::XServer server_;
};

// Destroys the window from another X client, as a desktop tool or a window manager would.
bool LostTest_DestroyFromOutside(HostWindow* window) {
  const uint64_t xid = HostX11_WindowOf(HostWindow_GetSDLWindow(window));
  if (xid == 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const pid_t tool = LostTest_Spawn({kXTool, "windowclose", std::to_string(xid)}, &actions);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return tool > 0 && waitpid(tool, &status, 0) == tool && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A hidden window of the recording procedure, destroyed from outside; null when either failed.
HostWindow* LostTest_OpenDestroyed(RecordingWindow* rec) {
  if (!HostWindow_Init() || HostWindow_IsOffscreen()) return nullptr;
  HostWindowDesc desc;
  desc.title = "lost window";
  desc.clientWidth = 64;
  desc.clientHeight = 48;
  desc.style = kHostWindowHidden;
  desc.proc = RecordingWindowProc;
  desc.user = rec;
  HostWindow* window = HostWindow_Create(desc);
  return window != nullptr && LostTest_DestroyFromOutside(window) ? window : nullptr;
}

// Pumps until the procedure has heard that its window was lost (as long as the test's timeout
// allows: the server's news of the loss takes its time on a loaded machine), then destroys
// the window and stops the video system, which must wait for nothing.
int LostTest_PumpUntilLost(HostWindow* window, const RecordingWindow& rec) {
  const bool lost = testdeadline::WaitUntil([&] {
    HostWindow_PumpMessages(nullptr, nullptr, nullptr);
    for (const RecordedMsg& m : rec.messages) {
      if (m.message == kHostMessageWindowLost) return true;
    }
    return false;
  });
  HostWindow_Destroy(window);
  HostWindow_Shutdown();
  return lost ? kCaseLostSeen : kCaseNotLost;
}

// A window destroyed from outside while hidden, then shown (or not): the procedure must hear that
// it was lost.
int LostTest_Case(bool showAfterLoss) {
  RecordingWindow rec;
  HostWindow* window = LostTest_OpenDestroyed(&rec);
  if (window == nullptr) return kCaseNoWindow;
  if (showAfterLoss) HostWindow_Show(window, true);
  return LostTest_PumpUntilLost(window, rec);
}

// A window destroyed before the display made its first swap chain on it, as can happen during a
// game's start-up: the swap chain fails, no box waits for a click about it, and the loss still
// reaches the procedure.
int LostTest_DisplayCase() {
  RecordingWindow rec;
  HostWindow* window = LostTest_OpenDestroyed(&rec);
  if (window == nullptr) return kCaseNoWindow;
  if (!HostWindow_IsLost(window)) return kCaseNotLost;
  GR_D3D_Init(window, 64, 48, 0);
  GR_D3D_Shutdown();
  return LostTest_PumpUntilLost(window, rec);
}

TEST_F(HostWindowLostTest, ASwapChainOnALostWindowFailsWithoutABox) {
  EXPECT_EQ(RunCase(LostTest_DisplayCase), kCaseLostSeen);
}

TEST_F(HostWindowLostTest, AWindowDestroyedBeforeItWasShownIsLostAndShowingItWaitsForNothing) {
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    EXPECT_EQ(RunCase([] { return LostTest_Case(true); }), kCaseLostSeen);
  }
}

TEST_F(HostWindowLostTest, AHiddenWindowDestroyedFromOutsideIsLostWithoutAnyRequestAboutIt) {
  EXPECT_EQ(RunCase([] { return LostTest_Case(false); }), kCaseLostSeen);
}

}  // namespace
