// HostDialogs: the desktop's input, question and file dialogs, standing in for the platform's
// dialog resources and common dialogs. They run the "zenity" program (an argument vector, never a
// shell) when a display and the program exist; otherwise every dialog answers as cancelled and its
// prompt goes to stderr, so that a headless run never waits for an answer that cannot come.
//
// Owns nothing beyond the child process of the dialog being shown, which it waits for.
// Threads: the main thread (dialogs are modal).
#pragma once

#include <string>
#include <vector>

// Whether dialogs can be shown at all (a display and the dialog program).
bool HostDialog_Available();
// A text input; true with the text when confirmed.
bool HostDialog_Input(const char* title, const char* prompt, const char* defaultText, std::string* out);
// A yes/no question: 1 yes, 0 no, -1 when no dialog could be shown.
int HostDialog_Question(const char* title, const char* text);
// A login form; true with the user name and password when confirmed.
bool HostDialog_Login(const char* title, const char* user, const char* password, std::string* outUser,
                      std::string* outPassword);
// A file chooser. Filters are pairs of a description and its patterns ("*.txt;*.md").
struct HostFileFilter {
  std::string description;
  std::string patterns;
};
bool HostDialog_File(bool save, const char* title, const char* folder, const char* defaultName,
                     const std::vector<HostFileFilter>& filters, std::string* out);
