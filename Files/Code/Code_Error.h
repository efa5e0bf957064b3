// Error reports: every runtime error of scripts and built-ins goes through Error_Show.
//
// Owns: the error state (suppressed, pending, occurred, last text).
// Does not (yet): name the object, event and line, or throw into the running script; the full
// report with call frames and the catchable exception comes with the script execution layer.
// Threads: main thread; reports from other threads are printed only.
#pragma once

#include <string>

void Error_Show(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Error_ShowText(const char* text);

extern bool g_ErrorsSuppressed;   // while set, reports only set the pending flag
extern bool g_ErrorPending;       // set by a suppressed report
extern bool g_ErrorOccurred;      // set by every shown report

// The message of the last report (without the surrounding report text).
const std::string& Error_LastMessage();
void Error_ClearLast();
