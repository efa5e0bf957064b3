// CrashFilter: crash-handler installation and the script part of its report (see the header).
#include "Win32/CrashFilter.h"

#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Operators.h"
#include "Files/Run/CommandLine.h"
#include "Files/Run/GameFolders.h"
#include "host/crash/HostCrash.h"

namespace {

// A chain longer than this is cut: a corrupted chain must not keep the report going.
constexpr int32_t kCrashFilterMaxFrames = 256;

struct CrashFilterState {
  bool installed = false;
};
CrashFilterState g_CrashFilter;

void CrashFilter_PreparePath() {
  // The -minidumpdir folder wins when it is given; otherwise the path follows the save area, which
  // is why it may have to be prepared a second time.
  const std::string& folder = g_CommandLine.miniDumpDir.empty() ? GetSavePrePend() : g_CommandLine.miniDumpDir;
  if (!HostCrash_PrepareDumpPath(folder.c_str()))
    g_DebugConsole->Output("CrashFilter: the dump folder's path is too long\n");
}

}  // namespace

void CrashFilter_Report(HostCrashWriter* out) {
  int32_t shown = 0;
  for (const StackTraceNode* node = g_StackTraceHead; node != nullptr && shown < kCrashFilterMaxFrames;
       node = node->previous, ++shown) {
    // A frame without a name still gets its line in the report, so the depth of the stack stays
    // readable.
    out->Put(node->name != nullptr ? node->name : "");
    if (node->line >= 0) {
      out->Put(":");
      // The stored line counts from zero, so 0 is shown as ":1". It is widened before the 1 is
      // added, so the largest 32-bit value cannot overflow. A negative line means the name stands
      // alone.
      out->PutDecimal(static_cast<int64_t>(node->line) + 1);
    }
    out->Put("\n");
  }
  const BuiltinFunctionEntry* failing = g_CurrentFunction;
  if (failing != nullptr && failing->name != nullptr) {
    out->Put("Failing function is\n");
    out->Put(failing->name);
  }
}

void CrashFilter_Install() {
  // Returning here leaves the installed flag false, which also turns every later
  // CrashFilter_RefreshDumpFolder into a no-op.
  if (!g_CommandLine.crashDumps) return;
  // The path is prepared before the handlers go in, so that a fault right after installation does
  // not come ahead of it.
  CrashFilter_PreparePath();
  HostCrashSettings settings;
  settings.writeDump = g_CommandLine.crashDumps;
  settings.fullDump = g_CommandLine.fullCrashDumps;
  settings.report = CrashFilter_Report;
  if (!HostCrash_Install(settings)) g_DebugConsole->Output("CrashFilter: the fault handlers could not be installed\n");
  g_CrashFilter.installed = true;
}

void CrashFilter_RefreshDumpFolder() {
  // A folder given with -minidumpdir does not depend on the save area, so the path prepared at
  // installation still holds.
  if (!g_CrashFilter.installed || !g_CommandLine.miniDumpDir.empty()) return;
  CrashFilter_PreparePath();
}
