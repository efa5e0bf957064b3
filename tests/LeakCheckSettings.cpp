// The leak checker's settings for every test binary under the sanitizers, and for the programs the
// tests start (tests/runner/ChildProcess.h passes them on).
#include "host/leakcheck/HostLeakCheck.h"

// The toolchain's leak checker learns of each library's thread-local block as the C library
// allocates it, and guesses the bounds of one that starts 16 bytes into a page from the allocator's
// words before it; the check then reads far outside any block and dies. Untracked, such blocks are
// left out of the scan: only libraries opened while running, the driver above all, keep them.
extern "C" const char* __lsan_default_options() { return "intercept_tls_get_addr=0"; }

// The OpenGL driver keeps one-time state that it never frees (its display and screen records), and
// which of it the leak checker sees depends on when the driver's threads last ran. Every test
// binary excuses the driver's own modules and the system libraries that the runner excuses too,
// and nothing else.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libEGL_mesa.so\n"
         "leak:libGLX_mesa.so\n"
         "leak:libGLX.so\n"
         "leak:_dri.so\n"
         "leak:libgallium\n" HOST_LEAK_CHECK_SYSTEM_SUPPRESSIONS;
}
