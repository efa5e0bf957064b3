// How the window layer ends things it does not control: the display connection's errors (a window
// destroyed by another program, the display gone) and a message box taken down by a quit signal.
// No display here: the X error handler's decisions are fed the failed requests directly, and the
// box's child is a stand-in process.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/signals/HostSignals.h"
#include "host/window/HostWindow.h"
#include "host/window/HostX11.h"
#include "tests/TestDeadline.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Xlib's error codes.
constexpr int kXBadValue = 2;
constexpr int kXBadWindow = 3;
constexpr int kXBadMatch = 8;
constexpr int kXBadDrawable = 9;
constexpr uint64_t kGameWindow = 0x200006;
constexpr uint64_t kOtherWindow = 0x400001;
// Seconds a stand-in box or helper sleeps: longer than any test binary's timeout, so that only what
// the test checks can end it.
constexpr int kHostTestForever = 100000;

class HostX11ErrorTest : public ::testing::Test {
 protected:
  void SetUp() override { HostX11_InstallErrorHandlers(); }
  void TearDown() override {
    HostX11_UnwatchWindow(kGameWindow);
    HostX11_RestoreErrorHandlers();
  }
};

TEST_F(HostX11ErrorTest, ARequestAboutAGoneWindowMarksAWatchedWindowLostOnce) {
  struct Case {
    int code;
    const char* text;
  };
  // The core errors, and the GL extension's, whose codes follow the extension's first error code
  // (here the server's usual 161): a buffer swap on a destroyed window fails with GLXBadDrawable.
  const Case cases[] = {{kXBadWindow, "BadWindow (invalid Window parameter)"},
                        {kXBadDrawable, "BadDrawable (invalid Pixmap or Window parameter)"},
                        {161 + 2, "GLXBadDrawable"},
                        {161 + 5, "GLXBadCurrentWindow"},
                        {161 + 11, "GLXBadCurrentDrawable"},
                        {161 + 12, "GLXBadWindow"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const int code = c.code;
    HostX11_WatchWindow(kGameWindow);
    // Not ours: survived, and marks nothing.
    HostX11_OnRequestFailed(kOtherWindow, code, 14, 0, c.text);
    EXPECT_FALSE(HostX11_TakeWindowLost(kGameWindow));
    HostX11_OnRequestFailed(kGameWindow, code, 150, 11, c.text);
    EXPECT_TRUE(HostX11_TakeWindowLost(kGameWindow));
    EXPECT_FALSE(HostX11_TakeWindowLost(kGameWindow));
    EXPECT_FALSE(HostX11_TakeWindowLost(kOtherWindow));
    HostX11_UnwatchWindow(kGameWindow);
    HostX11_OnRequestFailed(kGameWindow, code, 4, 0, c.text);  // its own destruction, after the unwatch
    EXPECT_FALSE(HostX11_TakeWindowLost(kGameWindow));
  }
}

TEST_F(HostX11ErrorTest, AnyOtherFailedRequestEndsTheProcessWithTheFailureCode) {
  EXPECT_EXIT(HostX11_OnRequestFailed(kOtherWindow, kXBadValue, 53, 0, "BadValue (integer parameter out of range)"),
              testing::ExitedWithCode(1),
              "^The display refused a request of the game \\(BadValue \\(integer parameter out of range\\), "
              "request 53\\.0, resource 0x400001\\): the game ends\\.\n$");
}

TEST_F(HostX11ErrorTest, OnceAWindowIsLostFurtherErrorsAreEchoesOfTheLoss) {
  HostX11_WatchWindow(kGameWindow);
  HostX11_OnRequestFailed(kGameWindow, kXBadDrawable, 14, 0, "gone");
  HostX11_OnRequestFailed(kGameWindow, kXBadMatch, 42, 0, "BadMatch");  // would end the process otherwise
  EXPECT_TRUE(HostX11_TakeWindowLost(kGameWindow));
}

TEST(HostX11Display, LosingTheDisplayEndsTheProcessWithTheFailureCode) {
  EXPECT_EXIT(HostX11_OnDisplayLost(), testing::ExitedWithCode(1),
              "^The connection to the display was lost: the game ends\\.\n$");
}

// ---- the message box's child ------------------------------------------------------------------------

// Starts `sh -c script` as the leader of a process group of its own, as the box's child is.
pid_t HostTest_SpawnGroupLeader(const std::string& script) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<std::string> args = {"sh", "-c", script};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, "/bin/sh", nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  return spawned == 0 ? pid : -1;
}

// Running, as opposed to gone or a zombie waiting for whoever adopted it.
bool HostTest_ProcessRuns(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

TEST(HostMessageBoxChild, TheChildsAnswerIsTheBoxs) {
  struct Case {
    const char* script;
    int result;
  };
  for (const Case& c : {Case{"exit 0", kHostMessageBoxOk}, Case{"exit 3", kHostMessageBoxNotShown},
                        Case{"kill -KILL $$", kHostMessageBoxNotShown}}) {
    SCOPED_TRACE(c.script);
    const pid_t child = HostTest_SpawnGroupLeader(c.script);
    ASSERT_GT(child, 0);
    EXPECT_EQ(HostWindow_WaitForBoxChild(child), c.result);
  }
  // A choice box's child answers with its exit code, which the wait hands back as it is.
  for (const Case& c : {Case{"exit 17", 17}, Case{"kill -KILL $$", kHostBoxExitNone}}) {
    SCOPED_TRACE(c.script);
    const pid_t child = HostTest_SpawnGroupLeader(c.script);
    ASSERT_GT(child, 0);
    EXPECT_EQ(HostWindow_WaitForBoxExit(child), c.result);
  }
}

TEST(HostMessageBoxChild, AQuitSignalTakesTheBoxAndItsHelpersDownAndStaysForThePump) {
  char pattern[] = "/tmp/vorlane_box_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  const fs::path helperFile = dir / "helper.pid";
  // A box that never answers and has a helper of its own, as SDL's box does. Neither ends by
  // itself within the test's timeout, so only the signal can end the wait.
  const pid_t child = HostTest_SpawnGroupLeader("sleep " + std::to_string(kHostTestForever) + " & echo $! > " +
                                                helperFile.string() + "; wait");
  ASSERT_GT(child, 0);
  pid_t helper = -1;
  testdeadline::WaitUntil([&] {
    std::ifstream in(helperFile);
    return in >> helper && helper > 0;
  });
  ASSERT_GT(helper, 0) << "the box's helper did not start: " << testdeadline::WaitedText();

  ASSERT_TRUE(HostSignals_InstallQuit());
  std::atomic<int> result{kHostMessageBoxNotShown};
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    result = HostWindow_WaitForBoxChild(child);
    returned = true;
  });
  // The signal comes while the wait is under way, as a user's Ctrl+C would.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  kill(getpid(), SIGTERM);
  const bool ended = testdeadline::WaitUntil([&] { return returned.load(); });
  if (!ended) kill(-child, SIGKILL);  // lets the wait return, so that the thread can be joined
  waiter.join();

  EXPECT_TRUE(ended) << "the wait outlasted the quit signal: " << testdeadline::WaitedText();
  EXPECT_EQ(result.load(), kHostMessageBoxQuit);
  EXPECT_EQ(waitpid(child, nullptr, WNOHANG), -1);  // reaped
  EXPECT_TRUE(testdeadline::WaitUntil([&] { return !HostTest_ProcessRuns(helper); }))
      << "the helper outlived the box: " << testdeadline::WaitedText();
  EXPECT_TRUE(HostSignals_TakeQuit());  // the runner's pump still gets the request
  HostSignals_Restore();
  if (HostTest_ProcessRuns(helper)) kill(helper, SIGKILL);
  fs::remove_all(dir);
}

// A box that never answers: it starts a helper, as SDL's box does, tells the test both ids
// through the pipe and waits.
int HostTest_BoxWithHelper(void* user) {
  const int report = *static_cast<int*>(user);
  const pid_t helper = fork();
  if (helper == 0) {
    execl("/bin/sleep", "sleep", std::to_string(kHostTestForever).c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  const pid_t ids[2] = {getpid(), helper};
  if (write(report, ids, sizeof ids) != static_cast<ssize_t>(sizeof ids)) return 1;
  for (;;) pause();
}

TEST(HostMessageBoxChild, TheBoxAndItsHelpersEndWithTheProcessThatShowedIt) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The process that shows the box stands for a runner that is killed without its quit path.
  const pid_t shower = fork();
  ASSERT_GE(shower, 0);
  if (shower == 0) {
    close(fds[0]);
    if (HostWindow_StartBoxChild(HostTest_BoxWithHelper, &fds[1]) < 0) _exit(1);
    for (;;) pause();
  }
  close(fds[1]);
  pid_t ids[2] = {-1, -1};
  const bool told = read(fds[0], ids, sizeof ids) == static_cast<ssize_t>(sizeof ids);
  close(fds[0]);
  kill(shower, SIGKILL);
  waitpid(shower, nullptr, 0);
  ASSERT_TRUE(told);
  testdeadline::WaitUntil([&] { return !HostTest_ProcessRuns(ids[0]) && !HostTest_ProcessRuns(ids[1]); });
  EXPECT_FALSE(HostTest_ProcessRuns(ids[0])) << "the box: " << testdeadline::WaitedText();
  EXPECT_FALSE(HostTest_ProcessRuns(ids[1])) << "its helper: " << testdeadline::WaitedText();
  for (const pid_t id : ids) {
    if (HostTest_ProcessRuns(id)) kill(id, SIGKILL);
  }
}

}  // namespace
