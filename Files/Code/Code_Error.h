// Error reports: every runtime error of scripts and built-ins goes through Error_Show.
//
// Owns: the error state (suppressed, pending, occurred, last text) and the switch that lets
// reports be thrown into the running script.
// Does (least form of the full report): walks the compiled call frames for the script name and
// the stack texts and, once throwing is enabled and on the thread that enabled it, throws the
// report as a catchable QnVLSException record. Otherwise it keeps the message as the last report
// and writes it to standard error as the release console would.
// Does not (yet): name the object, event and line in a heading, show the error dialog or end the
// game; those come with the event context and the runner.
// Threads: reports from threads other than the one that enabled throwing are printed only.
#pragma once

#include <string>

void Error_Show(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Error_ShowText(const char* text);
// Builds and delivers one report: thrown into the running script when throwing is enabled, the
// caller is the main thread and noThrow is false; else printed.
void Error_ReportScriptError(const char* message, bool abort, bool noThrow);
// Delivers an already built report text without throwing (the uncaught-exception report).
void Error_ShowReport(const char* text, bool abort);

// The loader enables throwing once the variable-name tables exist; the thread that enables it is
// the main thread for reports. Early reports, before that, are printed.
void Error_SetThrowEnabled(bool enabled);
bool Error_ThrowEnabled();

extern bool g_ErrorsSuppressed;   // while set, reports only set the pending flag
extern bool g_ErrorPending;       // set by a suppressed report
extern bool g_ErrorOccurred;      // set by every shown report

// The message of the last report (without the surrounding report text), thrown or printed.
const std::string& Error_LastMessage();
void Error_ClearLast();
