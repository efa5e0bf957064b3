// How long a test may wait for something another program or another thread has to do: as long as
// the test binary's CTest timeout allows, and no longer. A fixed clock of a few seconds is not a
// property of what is tested: on a loaded machine an X server's start alone has taken 40 s. A wait
// that still runs out stops short of the timeout by a margin, so that the test prints its own
// reason instead of being killed without one.
//
// Not for waits that show something does NOT happen (no reply, no event): those keep their short
// clocks, since only their length is at stake there.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

namespace testdeadline {

using Clock = std::chrono::steady_clock;

// Kept for the failure's report and the binary's other tests once a wait has given up.
inline constexpr std::chrono::seconds kReportMargin{30};
// A binary run by hand has no CTest timeout; it gets the one CTest would give it.
inline constexpr std::chrono::seconds kUnsetTimeout{600};
// Taken while the binary starts: every wait of the binary shares the one timeout.
inline const Clock::time_point kBinaryStart = Clock::now();

// The binary's CTest timeout, which tests/CMakeLists.txt hands over as VORLANE_TEST_TIMEOUT.
inline std::chrono::seconds Timeout() {
  const char* text = getenv("VORLANE_TEST_TIMEOUT");
  const long seconds = text != nullptr ? strtol(text, nullptr, 10) : 0;
  return seconds > 0 ? std::chrono::seconds(seconds) : kUnsetTimeout;
}

inline Clock::time_point Deadline() { return kBinaryStart + Timeout() - kReportMargin; }

// A wait's length in ms as the test helpers take it, or kUntilDeadline: as long as the binary's
// timeout allows. Helpers default to kUntilDeadline; a caller that shows something does not come
// gives its short length.
inline constexpr int32_t kUntilDeadline = -1;

inline Clock::time_point EndOfWait(int32_t ms) {
  return ms == kUntilDeadline ? Deadline() : Clock::now() + std::chrono::milliseconds(ms);
}

// The time left until the deadline in ms (at least 1), for a clock of the engine's own that a test
// sets while it waits for something that should happen: a connect time-out, a receive time-out.
inline int32_t MillisecondsLeft() {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline() - Clock::now()).count();
  return static_cast<int32_t>(left < 1 ? 1 : left > INT32_MAX ? INT32_MAX : left);
}

// For failure messages: how long the wait lasted.
inline std::string WaitedText() {
  const auto waited = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - kBinaryStart);
  return "the test binary's " + std::to_string(Timeout().count()) + " s timeout ran out (" +
         std::to_string(waited.count()) + " s since it started)";
}

// Polls until ready() answers true or `end` has passed; the last answer.
template <typename Ready>
bool WaitUntilBy(Clock::time_point end, Ready ready, std::chrono::milliseconds poll) {
  while (!ready()) {
    if (Clock::now() >= end) return ready();
    std::this_thread::sleep_for(poll);
  }
  return true;
}

// Polls until ready() answers true or the deadline has passed; the last answer.
template <typename Ready>
bool WaitUntil(Ready ready, std::chrono::milliseconds poll = std::chrono::milliseconds(10)) {
  return WaitUntilBy(Deadline(), ready, poll);
}

// As WaitUntil, but gives up after `most` as well: for what has a length of its own, such as a
// sound the device plays in real time, where waiting longer only starves the binary's other tests.
template <typename Ready>
bool WaitUntilAtMost(std::chrono::milliseconds most, Ready ready,
                     std::chrono::milliseconds poll = std::chrono::milliseconds(10)) {
  return WaitUntilBy(std::min(Clock::now() + most, Deadline()), ready, poll);
}

inline constexpr int kChildKilledAtDeadline = -2;

// Waits for a child process: its exit code, 128 + the signal that ended it, or
// kChildKilledAtDeadline when it was still running at the deadline (it is then killed by its id);
// -1 when it is no child of this process.
inline int WaitForChild(pid_t pid) {
  int status = 0;
  pid_t reaped = 0;
  if (!WaitUntil([&] { return (reaped = waitpid(pid, &status, WNOHANG)) != 0; })) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return kChildKilledAtDeadline;
  }
  if (reaped < 0) return -1;  // not a child of this process
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace testdeadline
