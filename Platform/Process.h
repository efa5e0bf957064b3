// Process: facts about the running process that the engine's diagnostics report, and the trap
// into an attached native debugger.
//
// Owns: nothing; every answer is read from the system when asked.
// Does not: keep statistics of its own (the memory manager does) or decide when to break (the
// error dialog's break-on-error switch does).
// Threads: any thread.
#pragma once

#include <cstdint>

// Bytes of memory private to this process (anonymous resident and swapped pages); -1 when the
// system does not say.
int64_t Process_GetPrivateBytes();
// Whether a native debugger is tracing the process.
bool Process_DebuggerAttached();
// Stops in the attached debugger; does nothing when none is attached, since the trap would
// otherwise end the process.
void Process_BreakIntoDebugger();
