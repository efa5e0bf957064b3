// The runner's entry: hands the command line, as one UTF-8 text, to the shell's run cycle and
// returns its exit code.
#include "Files/Run/CommandLine.h"
#include "Win32/VorlaneM.h"

#if defined(__SANITIZE_ADDRESS__)
#include "host/leakcheck/HostLeakCheck.h"

// Compiled in, so that a sanitizer build started from a desktop, with no options given, reports
// the engine's leaks and not a system library's. Options a caller gives add their own.
extern "C" const char* __lsan_default_suppressions() { return HOST_LEAK_CHECK_SYSTEM_SUPPRESSIONS; }
#endif

int main(int argc, char** argv) {
  const std::string commandLine = CommandLine_Join(argc, argv);
  return WinMain(commandLine.c_str());
}
