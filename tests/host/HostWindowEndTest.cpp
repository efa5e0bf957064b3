// How the window layer ends things it does not control: the display connection's errors (a window
// destroyed by another program, the display gone). No display here: the X error handler's
// decisions are fed the failed requests directly.
#include <gtest/gtest.h>

#include <cstdint>

#include "host/window/HostX11.h"

namespace {

// Xlib's error codes.
constexpr int kXBadValue = 2;
constexpr int kXBadWindow = 3;
constexpr int kXBadMatch = 8;
constexpr int kXBadDrawable = 9;
constexpr uint64_t kGameWindow = 0x200006;
constexpr uint64_t kOtherWindow = 0x400001;

class HostX11ErrorTest : public ::testing::Test {
 protected:
  void SetUp() override { HostX11_InstallErrorHandlers(); }
  void TearDown() override {
    HostX11_UnwatchWindow(kGameWindow);
    HostX11_RestoreErrorHandlers();
  }
};

TEST_F(HostX11ErrorTest, ARequestAboutAGoneWindowMarksAWatchedWindowLostOnce) {
  for (const int code : {kXBadWindow, kXBadDrawable}) {
    SCOPED_TRACE(code);
    HostX11_WatchWindow(kGameWindow);
    // Not ours: survived, and marks nothing.
    HostX11_OnRequestFailed(kOtherWindow, code, 14, 0, "gone");
    EXPECT_FALSE(HostX11_TakeWindowLost(kGameWindow));
    HostX11_OnRequestFailed(kGameWindow, code, 14, 0, "gone");
    EXPECT_TRUE(HostX11_TakeWindowLost(kGameWindow));
    EXPECT_FALSE(HostX11_TakeWindowLost(kGameWindow));
    EXPECT_FALSE(HostX11_TakeWindowLost(kOtherWindow));
    HostX11_UnwatchWindow(kGameWindow);
    HostX11_OnRequestFailed(kGameWindow, code, 4, 0, "gone");  // its own destruction, after the unwatch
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

}  // namespace
