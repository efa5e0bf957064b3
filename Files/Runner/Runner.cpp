// Runner: least form (see the header).
#include "Files/Runner/Runner.h"

#include "Files/Code/Code_Utility.h"

thread_local uint32_t g_MainThreadMarker = 0;

namespace {
// Static initialisation runs on the process's first thread, which is the main thread.
struct RunnerMainThreadMark {
  RunnerMainThreadMark() { g_MainThreadMarker = kMainThreadMarker; }
};
RunnerMainThreadMark g_runnerMainThreadMark;
}  // namespace

bool IsMainThread() { return g_MainThreadMarker == kMainThreadMarker; }

void AssertMainThread(const char* text) {
  if (IsMainThread()) return;
  DebugConsole_Printf("THREAD SAFETY ERROR, this code can only be executed on the main thread:\n%s\n", text);
}
