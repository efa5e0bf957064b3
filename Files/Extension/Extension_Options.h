// Extension_Options: switches that the debug-options parser reads for the script runtime.
//
// LEAST FORM. Only the "ErrorOnWarning" switch that script warnings test. The options parser and
// the other options of extensions and system services extend this file.
// Threads: set on the main thread; read by any thread that raises a script warning.
#pragma once

#include <atomic>

// Option "ErrorOnWarning": script warnings become error reports instead of console lines.
extern std::atomic<bool> g_ErrorOnWarning;
