// CrashFilter: the engine's side of the crash handler that -minidump, -fullminidump and -headless
// install: which dump is written where, and the script call stack and failing built-in that the
// report shows before the dump. The signal side is host/crash.
//
// Owns: nothing beyond the settings handed to the host layer.
// Threads: install and refresh on the main thread; the report runs in the fault handler, so it
// only reads the call-frame chain and the current built-in and appends to a fixed buffer.
#pragma once

class HostCrashWriter;

// Installs the handler when the command line asks for crash dumps; the dump goes to the
// -minidumpdir folder, else to the save area.
void CrashFilter_Install();
// Once the game's header is read the save area has its real name: the dump path is prepared
// again there (nothing changes when -minidumpdir was given or no handler is installed). Start-up
// calls it once the window exists.
void CrashFilter_RefreshDumpFolder();
// The script frames (innermost first, "name:line" or "name") and "Failing function is\n" with the
// name of the built-in being called, when one is.
void CrashFilter_Report(HostCrashWriter* out);
