// HostDialogs: the desktop's input, question and file dialogs, standing in for the platform's
// dialog resources and common dialogs. They run the "zenity" program (an argument vector, never a
// shell) when a display and the program exist; otherwise every dialog answers as cancelled and its
// prompt goes to stderr, so that a headless run never waits for an answer that cannot come.
//
// Owns nothing beyond the child processes of the dialogs being shown: a modal dialog's child is
// waited for; an asynchronous dialog's child is a task that the caller polls each frame until it
// ends (the child is reaped then, or killed and reaped when the task is abandoned).
// Threads: the main thread.
#pragma once

#include <string>
#include <vector>

// Whether dialogs can be shown at all (a display and the dialog program).
bool HostDialog_Available();
// A file chooser. Filters are pairs of a description and its patterns ("*.txt;*.md").
struct HostFileFilter {
  std::string description;
  std::string patterns;
};
bool HostDialog_File(bool save, const char* title, const char* folder, const char* defaultName,
                     const std::vector<HostFileFilter>& filters, std::string* out);

// An asynchronous dialog. Kinds: 0 text input, 1 yes/no question, 2 message with OK, 3 login.
// Texts go to the dialog program as "--option=text" arguments; the login's default password is
// never passed (it would be visible in the process list), so the form starts with it empty.
enum HostDialogKind : int { kHostDialogInput = 0, kHostDialogQuestion = 1, kHostDialogMessage = 2, kHostDialogLogin = 3 };
struct HostDialogRequest {
  int kind = kHostDialogInput;
  std::string title;
  std::string text;         // prompt, question or message
  std::string defaultText;  // input: the text; login: the user name
};
struct HostDialogReply {
  bool confirmed = false;  // OK or Yes
  std::string text;        // input: the text; login: the user name
  std::string password;    // login only
};
struct HostDialogTask;
// Null when no dialog can be shown (no display or no dialog program): the caller answers it as
// cancelled.
HostDialogTask* HostDialog_Begin(const HostDialogRequest& request);
// True when the dialog has ended, with its reply; the task is gone then. With wait the call blocks
// until it ends.
bool HostDialog_Poll(HostDialogTask* task, bool wait, HostDialogReply* reply);
// Closes a dialog nobody waits for any more.
void HostDialog_Abandon(HostDialogTask* task);
