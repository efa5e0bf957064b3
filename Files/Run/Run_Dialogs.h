// Run_Dialogs: the modal and asynchronous dialogs that the interaction built-ins show.
//
// LEAST FORM that the shell's dialog code extends: the dialogs come from the host's dialog layer
// (answered as cancelled where none can be shown), and an asynchronous request is answered at
// once, its answer reaching scripts in the next asynchronous pass as the Dialog event (63) with
// the map that event carries. A queue of modeless dialogs, one on screen at a time, comes with the
// shell's own dialogs.
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <string>

// The caption of every dialog: the game's display name, replaced by the window-caption built-in.
void Dialog_SetCaption(const char* caption);
const char* Dialog_GetCaption();

// True with the entered text when confirmed; false when cancelled (out unchanged).
bool InputQuery(const char* caption, const char* prompt, const char* defaultText, std::string* out);
// 1 for yes, 0 otherwise.
int32_t Dialog_ShowQuestion(const char* caption, const char* text);
void Dialog_ShowMessage(const char* caption, const char* text);

// Asynchronous requests; each answers the request id.
int32_t Dialog_QueueInput(const char* caption, const char* prompt, const char* defaultText);
int32_t Dialog_QueueLogin(const char* user, const char* password);
int32_t Dialog_QueueQuestion(const char* caption, const char* text);
int32_t Dialog_QueueMessage(const char* caption, const char* text);
