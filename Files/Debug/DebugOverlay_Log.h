// DebugOverlay_Log: the overlay's "Log" window and its one-line console: the captured console
// text (kept to its last 10,240 bytes in whole lines), the command tokenizer and executor, name
// completion with its candidate pop-up, and the command history.
//
// Owns: the log text and its lock "g_ImGuiTextMutex", a leaf: held only while the text is
// appended, copied or cleared, never while the window draws, writes a line or runs a command;
// the history entries.
// Does not: decide when the window draws (the overlay frame does).
// Threads: the capture runs on any thread that writes console output; everything else on the
// main thread inside the overlay frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Files/Debug/DebugOverlay_Views.h"

class VLLogWindow;
struct ImGuiInputTextCallbackData;

constexpr int32_t kLogTextLimit = 10240;

// A history entry: the command text of one submitted line.
class LogText : public DBGControl {
 public:
  explicit LogText(const char* text);
  ~LogText() override;
  void Draw() override {}
  void SaveValue(json_object*) override {}
  void LoadValue(const char*, json_object*) override {}
  char* command;
};

void DebugOverlay_CaptureLogText(const char* text);
// A copy of the log text (tests).
std::string DebugOverlay_LogText();
void DebugOverlay_LogClear();
void DebugOverlay_LogReset();

// Splits the line in place at white space; the tokens point into it.
void DebugConsole_Tokenize(char* line, std::vector<char*>* tokens);
void DebugConsole_Execute(int32_t argc, char** argv);
// The value a console argument token stands for (quoted text, global, an asset, a boolean, a
// number, else the token as text).
void DebugConsole_ArgumentValue(RValue* out, const char* token);
// The word before the cursor: its start in the line (white space before it included).
int32_t DebugConsole_WordStart(const char* line, int32_t cursor);
void DebugConsole_FindCandidates(std::vector<const char*>* candidates, const char* text);
bool DebugConsole_CompareCandidates(const char* text, const char* a, const char* b);
void DebugConsole_AddHistory(LogText* entry, VLLogWindow* window);
int DebugConsole_InputCallback(ImGuiInputTextCallbackData* data);
// The completion step for a word (Tab): the candidate list and its pop-up.
void DebugConsole_Complete(VLLogWindow* window, const char* line, int32_t cursor);
// Up (true) or Down (false) through the history; answers the entry now shown, null for none.
LogText* DebugConsole_HistoryStep(VLLogWindow* window, bool up);
