// Run_ErrorDialog: the runtime error dialog, and the names of events and keys that error reports
// print.
//
// Owns: the dialog's buttons and their meaning, the event and key name tables and the two shared
// buffers their formatted names are written into.
// Does not: build the report text (the error report does) or decide what a choice does to the
// game (the error report does, from the answer).
// Threads: main thread (the dialog is modal; the name buffers are shared and valid until the next
// call).
//
// The dialog is the host layer's modal choice box: Abort, Ignore when allowed, Copy and Clear.
// Copy and Clear act on the form and show the box again; Abort and Ignore end it. It is offered
// only once the shell has said a window is up (ErrorDialog_SetReady): before that, under
// -headless, and without a display no one could answer it.
#pragma once

#include <cstdint>

// The error form: the report laid out for the dialog (CR LF line ends) and whether Ignore is shown.
struct ErrorForm {
  const char* text = nullptr;
  bool allowIgnore = false;
};

constexpr int32_t kErrorDialogAbort = 1;
constexpr int32_t kErrorDialogIgnore = 0;

// debug_event "BreakOnError": the dialog first stops in an attached native debugger.
extern bool g_ErrorDialogBreakOnError;

// The shell sets this once its main window exists (and never under -headless).
void ErrorDialog_SetReady(bool ready);
bool ErrorDialog_IsReady();
// Shows the dialog; kErrorDialogAbort when the player chose Abort, kErrorDialogIgnore for Ignore.
// Clear empties the form's text. When no box can be shown, the answer is Ignore if the form allows
// it, else Abort.
int32_t ErrorDialog_Show(ErrorForm& form);

// The display name of an event for error reports, e.g. "Create Event" or "Alarm Event for alarm 3".
const char* Event_GetName(int32_t eventType, int32_t eventSubtype);
// The display name of a key code, e.g. "<Enter>", "A-key", "Keypad-3", "F1".
const char* Event_GetKeyName(int32_t key);
