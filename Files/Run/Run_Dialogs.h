// Run_Dialogs: the modal and asynchronous dialogs that the interaction built-ins show: text and
// number input, yes/no questions, messages with OK, and the login form.
//
// An asynchronous request is queued and answers its id at once; only the oldest queued request's
// dialog is on screen, the next one shows when it is answered. Dialog_Poll (once per frame) takes
// the answer and posts it to scripts as the Dialog event (63) with its map.
//
// Owns: the dialog queue and the back end that shows the dialogs (the desktop's, or one a test
// installs). Does not: show plain message boxes (the window layer does) or file choosers.
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "host/dialogs/HostDialogs.h"

// Answers are cut to what the dialog's text buffer held: 8193 bytes.
constexpr size_t kDialogAnswerBytes = 8193;

// What shows the dialogs. Begin starts the asynchronous dialog (false when it cannot be shown: it
// is then answered as cancelled); Poll answers whether it was answered yet, with the reply;
// Abandon closes it unanswered. Modal shows a dialog of its own and waits for its reply (not
// confirmed when it cannot be shown), leaving the asynchronous one as it is.
struct DialogBackend {
  bool (*begin)(const HostDialogRequest& request) = nullptr;
  bool (*poll)(HostDialogReply* reply) = nullptr;
  void (*abandon)() = nullptr;
  HostDialogReply (*modal)(const HostDialogRequest& request) = nullptr;
};
// Null puts the desktop's back end back.
void Dialog_SetBackend(const DialogBackend* backend);
// Drops every queued request unanswered (end of a run, test fixtures).
void Dialog_Reset();

// The caption every dialog shows: the window's caption.
const char* Dialog_GetCaption();

// True with the entered text when confirmed; false when cancelled (out unchanged).
bool InputQuery(const char* caption, const char* prompt, const char* defaultText, std::string* out);
// 1 for yes; 0 for no and when no dialog could be shown.
int32_t Dialog_ShowQuestion(const char* caption, const char* text);
void Dialog_ShowMessage(const char* caption, const char* text);

// Asynchronous requests; each answers the request id.
int32_t Dialog_RequestInput(const char* caption, const char* prompt, const char* defaultText);
int32_t Dialog_RequestQuestion(const char* caption, const char* text);
int32_t Dialog_RequestMessage(const char* caption, const char* text);
int32_t Dialog_RequestLogin(const char* user, const char* password);

// The open-file dialog that asks for the game file when none was given: every file shown, the
// chosen file's full path in *path. False when the user cancelled or no dialog could be shown.
bool ChooseGameFile(std::string* path);

// Takes the answer of the dialog on screen, if any, posts its event and shows the next one.
void Dialog_Poll();
// The number of requests waiting, the one on screen included.
int32_t Dialog_PendingCount();
