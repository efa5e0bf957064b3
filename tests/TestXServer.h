// TestXServer: an X server of a test's own (Xvfb), on a display number that it picks itself, for
// the tests that need a real X display: nothing reaches the user's display, and no display the
// machine happens to have changes what a test sees. tools/install-deps.sh installs the server; a
// test without it skips.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/TestDeadline.h"

extern char** environ;

namespace testxserver {

constexpr const char* kXServer = "/usr/bin/Xvfb";

inline bool Installed() { return access(kXServer, X_OK) == 0; }

// Starts the server and stops it with the object. Its start (the software GL driver's set-up) has
// taken 40 s on a loaded machine, so Start waits for it as long as the test's timeout allows.
// -noreset keeps the server from setting itself up again each time its last client leaves.
class XServer {
 public:
  XServer() = default;
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  ~XServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!log_.empty()) unlink(log_.c_str());
  }

  // True once the server takes connections; else failure() says why.
  bool Start() {
    char pattern[] = "/tmp/vorlane_xserver_XXXXXX";
    const int log = mkstemp(pattern);
    if (log < 0) return Fail("no log file for the X server");
    close(log);
    log_ = pattern;
    int fds[2];
    if (pipe(fds) != 0) return Fail("no pipe for the X server's display number");
    std::vector<std::string> args = {kXServer, "-displayfd", std::to_string(fds[1]), "-noreset", "-nolisten", "tcp",
                                     "-screen", "0", "640x480x24"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log_.c_str(), O_WRONLY | O_TRUNC, 0);
    if (posix_spawn(&pid_, kXServer, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (pid_ <= 0) {
      close(fds[0]);
      return Fail("the X server could not be started");
    }
    // The server writes its display number once it takes connections.
    std::string number;
    bool lineEnded = false;
    int status = 0;
    pid_t ended = 0;
    testdeadline::WaitUntil(
        [&] {
          pollfd ready = {fds[0], POLLIN, 0};
          char c = 0;
          while (!lineEnded && poll(&ready, 1, 0) == 1 && read(fds[0], &c, 1) == 1) {
            if (c == '\n') lineEnded = true;
            else number += c;
          }
          if (!lineEnded) ended = waitpid(pid_, &status, WNOHANG);
          return lineEnded || ended != 0;
        },
        std::chrono::milliseconds(50));
    close(fds[0]);
    if (ended == pid_) {
      pid_ = -1;
      return Fail("the X server did not start: it ended with " +
                  (WIFEXITED(status) ? "exit code " + std::to_string(WEXITSTATUS(status))
                                     : "signal " + std::to_string(WTERMSIG(status))) +
                  "; it said:\n" + Tail());
    }
    if (!lineEnded || number.empty()) {
      return Fail("the X server did not start: it gave no display number before " + testdeadline::WaitedText() +
                  "; it said:\n" + Tail());
    }
    display_ = ":" + number;
    return true;
  }

  // ":<number>", once started.
  const std::string& display() const { return display_; }
  const std::string& failure() const { return failure_; }

 private:
  bool Fail(const std::string& why) {
    failure_ = why;
    return false;
  }
  // The last lines the server wrote, for a failure's message.
  std::string Tail() const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    constexpr size_t kTailBytes = 600;
    return all.size() > kTailBytes ? all.substr(all.size() - kTailBytes) : all;
  }

  pid_t pid_ = -1;
  std::string log_;
  std::string display_;
  std::string failure_;
};

}  // namespace testxserver
