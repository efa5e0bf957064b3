// Extension_Options: switches that the debug-options parser reads for the script runtime.
//
// LEAST FORM. Only the "ErrorOnWarning" switch that script warnings test. The options parser and
// the other options of extensions and system services extend this file.
// Threads: set during start-up, read on the main thread.
#pragma once

// Option "ErrorOnWarning": script warnings become error reports instead of console lines.
extern bool g_ErrorOnWarning;
