// Run_ErrorDialog: the runtime error dialog and the display names of events in error reports.
//
// LEAST FORM that the shell's dialogs extend. The dialog is the host layer's choice box with
// Abort and, when allowed, Ignore (no Copy and Clear buttons yet), and it is only offered once the
// shell has said a window system is up (ErrorDialog_SetReady): before that, and without a display,
// no one could answer it. Event names come from an installable hook; the fixed names below stand
// in for the full table of the event naming until it installs itself.
// Threads: main thread (the dialog is modal).
#pragma once

#include <cstdint>

// The error form: the report laid out for the dialog (CR LF line ends) and whether Ignore is shown.
struct ErrorForm {
  const char* text = nullptr;
  bool allowIgnore = false;
};

constexpr int32_t kErrorDialogAbort = 1;
constexpr int32_t kErrorDialogIgnore = 0;

// The shell sets this once its main window exists (and never under -headless).
void ErrorDialog_SetReady(bool ready);
bool ErrorDialog_IsReady();
// Shows the dialog; kErrorDialogAbort when the player chose Abort, kErrorDialogIgnore for Ignore.
int32_t ErrorDialog_Show(const ErrorForm& form);

using EventNameHook = const char* (*)(int32_t eventType, int32_t eventSubtype);
void Event_SetNameHook(EventNameHook hook);
// The display name of an event for error reports.
const char* Event_GetName(int32_t eventType, int32_t eventSubtype);
