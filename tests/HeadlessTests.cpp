// Every test binary runs as CI runs it, whatever the developer's desktop: the display variables are
// dropped before the first test starts. No window, message box or dialog of a test, nor of a
// runner that a test starts, can then reach the user's screen or wait there for a click that
// never comes; the window layer draws off screen and boxes write their text to standard error. A
// test of a window on a real display starts an X server of its own and names it itself.
#include <cstdlib>
#include <cstring>

namespace {

struct HeadlessTests {
  HeadlessTests() {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    // An explicit driver of a real display would be tried without one; the off-screen ones stay.
    const char* driver = getenv("SDL_VIDEODRIVER");
    if (driver != nullptr && strcmp(driver, "offscreen") != 0 && strcmp(driver, "dummy") != 0) {
      unsetenv("SDL_VIDEODRIVER");
    }
  }
};

// Static construction runs before main, while the process has one thread.
const HeadlessTests g_headlessTests;

}  // namespace
