// DebugOverlay_Log: the Log window and the debug console (see the header).
#include "Files/Debug/DebugOverlay_Log.h"

#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Code/RValue_Text.h"
#include "Files/Debug/DebugOverlay_Windows.h"
#include "Files/Function/Function_Object.h"
#include "Files/Graphics/Graphics_EmbeddedImage.h"
#include "Files/Object/Object.h"
#include "Files/Script/Script_Table.h"
#include "Files/Support/Support_FunctionFind.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

namespace {

constexpr int32_t kLogPopupWidthInset = 60;
constexpr int32_t kLogPopupRows = 4;
// Counted in item spacings and passed as a negative width, which ImGui measures from the right
// edge. This leaves room for the two buttons beside the input field.
constexpr float kLogInputWidthSpacings = 12.0f;

// The captured text. Its lock is a leaf: held only to append, copy or clear the text, never while
// the window draws, writes a line or runs a command.
struct LogState {
  Mutex lock{"g_ImGuiTextMutex"};
  std::string text;
};
LogState& Log_State() {
  // Made on first use, as console output can arrive before any static of this file is set up, and
  // never destroyed, as it can arrive after them too.
  static auto& state = *new LogState();
  return state;
}

// Holds the text lock for the scope it is declared in, so early returns release it as well.
// Copying is disabled because a copy would unlock a second time.
class LogLock {
 public:
  LogLock() { Log_State().lock.Lock(); }
  ~LogLock() { Log_State().lock.Unlock(); }
  LogLock(const LogLock&) = delete;
  LogLock& operator=(const LogLock&) = delete;
};

// End of the first line break that ends at or beyond the cut point; npos when none does.
size_t Log_FindCut(const std::string& text, size_t cut) {
  // Two different break characters in a row count as one break, two equal ones as two. In
  // "ab\r\ncd" with a cut of 3, the break at index 2 takes in the next character and ends at 4, so
  // the kept text starts at "cd".
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\r' && c != '\n') continue;
    size_t end = i + 1;
    if (end < text.size() && (text[end] == '\r' || text[end] == '\n') && text[end] != c) ++end;
    if (end > cut) return end;
    // The loop's own increment then lands on the first character after the break, so the second
    // half of a pair is not counted again.
    i = end - 1;
  }
  return std::string::npos;
}

// The text is an argument and not the format, so percent signs in a result are printed as they
// are. Without a console the line is dropped.
void LogConsole_Write(const char* text) {
  if (g_DebugConsole != nullptr) g_DebugConsole->Output("%s\n", text);
}

}  // namespace

// Tries the meanings in a fixed order: quoted text, the global object, an asset name, a boolean, a
// number, then plain text. An asset therefore wins over a number or boolean spelled the same way,
// and quotes force a string: 12 becomes a real, but "12" in quotes stays text.
void DebugConsole_ArgumentValue(RValue* out, const char* token) {
  const size_t n = strlen(token);
  if (token[0] == '"') {
    // Quotes are dropped without checking the last one; a lone quote is the empty string.
    const std::string inner = n >= 2 ? std::string(token + 1, n - 2) : std::string();
    RValue_InitStringCopy(out, inner.c_str());
    return;
  }
  if (strcmp(token, "global") == 0) {
    RValue_InitObject(out, g_GlobalObject);
    return;
  }
  RValue asset;
  RValue_InitUndefined(&asset);
  if (AssetRef_FromName(token, &asset)) {
    *out = asset;
    return;
  }
  // Reached when the lookup failed. On success the value has gone to the caller through out and is
  // not freed here.
  RValue_Free(&asset);
  if (strcmp(token, "true") == 0 || strcmp(token, "false") == 0) {
    RValue_InitBool(out, token[0] == 't' ? 1 : 0);
    return;
  }
  double d = 0.0;
  if (String_ParseReal(token, &d)) {
    RValue_InitReal(out, d);
    return;
  }
  // A word that fits nothing else is passed as a string, so simple text needs no quotes.
  RValue_InitStringCopy(out, token);
}

namespace {

// Builds one heading line and then one line for each stack entry. A message that is missing or not
// a string leaves the heading without text, and an entry that is not a string still gives an empty
// line.
std::string LogConsole_ExceptionText(const QnVLSException& e) {
  std::string out = "ERROR : ";
  const RValue* message = e.Member("message");
  if (message != nullptr && RValue_Kind(message) == VALUE_STRING) out += RValue_StringOrEmpty(message);
  out += "\n";
  const RValue* stack = e.Member("stacktrace");
  if (stack != nullptr && RValue_Kind(stack) == VALUE_ARRAY && stack->pRefArray != nullptr) {
    for (int32_t i = 0; i < stack->pRefArray->length; ++i) {
      const RValue* line = &stack->pRefArray->items[i];
      if (RValue_Kind(line) == VALUE_STRING) out += RValue_StringOrEmpty(line);
      out += "\n";
    }
  }
  return out;
}

// Matches the text anywhere in the name, with case respected. The list stores the pointer and not
// a copy, so the name must stay valid for as long as the list is shown, which can be many frames.
// The duplicate test compares contents against everything gathered so far.
bool LogConsole_AddCandidate(std::vector<const char*>* list, const char* name, const char* text, bool unique) {
  if (name == nullptr || strstr(name, text) == nullptr) return false;
  if (unique) {
    for (const char* c : *list) {
      if (strcmp(c, name) == 0) return false;
    }
  }
  list->push_back(name);
  return true;
}

}  // namespace

// ---- Capture ----------------------------------------------------------------------------------

LogText::LogText(const char* text) : DBGControl(0), command(MemoryManager_Required(strdup(text != nullptr ? text : ""))) {}

// The command text comes from strdup, so it is released with free and not delete.
LogText::~LogText() { free(command); }

void DebugOverlay_CaptureLogText(const char* text) {
  if (text == nullptr) return;
  LogLock lock;
  std::string& log = Log_State().text;
  log += text;
  if (log.size() <= static_cast<size_t>(kLogTextLimit)) return;
  // The size check above keeps this subtraction from wrapping. With a limit of 100 and 130
  // characters the cut is 30; if the next break ends at 42, 88 characters remain. When no break
  // lies beyond the cut, the text stays over the limit until one arrives.
  const size_t end = Log_FindCut(log, log.size() - kLogTextLimit);
  if (end != std::string::npos) log.erase(0, end);
}

std::string DebugOverlay_LogText() {
  LogLock lock;
  // The returned copy is made before the lock object is destroyed, so no other thread can change
  // the text halfway through.
  return Log_State().text;
}

void DebugOverlay_LogClear() {
  LogLock lock;
  // Swapping with an empty temporary gives the memory back, which clear would usually keep for
  // reuse.
  std::string().swap(Log_State().text);
}

void DebugOverlay_LogReset() { DebugOverlay_LogClear(); }

// ---- Console ----------------------------------------------------------------------------------

void DebugConsole_Tokenize(char* line, std::vector<char*>* tokens) {
  // Splits in place: the white space after each word is overwritten with a terminator and the
  // tokens point into the line. The line is changed by this and must stay alive and untouched
  // while the tokens are in use.
  tokens->clear();
  char* p = line;
  while (*p != 0) {
    while (*p != 0 && isspace(static_cast<unsigned char>(*p))) ++p;
    if (*p == 0) break;
    tokens->push_back(p);
    while (*p != 0 && !isspace(static_cast<unsigned char>(*p))) ++p;
    // Steps past the new terminator so that the outer loop goes on with the rest. At the end of
    // the line there is nothing to overwrite.
    if (*p != 0) *p++ = 0;
  }
}

// Looks the first word up as a built-in function, then as a script, then as a built-in variable,
// and the first match wins. A variable is printed and any words after it are ignored; functions
// and scripts are called with the global object.
void DebugConsole_Execute(int32_t argc, char** argv) {
  if (argc < 1) return;
  int32_t id = -1;
  if (!Function_Find(argv[0], &id) || id < 0) id = Script_FindByPrefixedName(argv[0]);
  if (id < 0) {
    for (int32_t i = 0; i < Variable_BuiltIn_Count(); ++i) {
      const BuiltinVariableEntry* entry = Variable_BuiltIn_GetEntry(i);
      if (entry == nullptr || entry->name == nullptr || strcmp(entry->name, argv[0]) != 0) continue;
      RValue value;
      RValue_InitUnset(&value);
      // Without a getter the value stays unset and is printed that way.
      if (entry->getter != nullptr) entry->getter(g_GlobalObject, 0, &value);
      TextBuilderBlock text;
      text.AppendValue(&value);
      RValue_Free(&value);
      LogConsole_Write(text.Text());
      return;
    }
    if (g_DebugConsole != nullptr) g_DebugConsole->Output("ERROR : unknown command \"%s\"\n", argv[0]);
    return;
  }
  std::vector<RValue> args(static_cast<size_t>(argc));
  // Slot 0 carries the function's number, so the other arguments keep their argv positions and
  // argc counts it too. For "foo 1 2" the call gets argc 3 with the number, 1 and 2.
  RValue_InitReal(&args[0], id);
  for (int32_t i = 1; i < argc; ++i) DebugConsole_ArgumentValue(&args[i], argv[i]);
  RValue result;
  RValue_InitUndefined(&result);
  // Declared outside the try block because the text builder is gone before the result is written,
  // and because the handlers fill it as well.
  std::string output;
  // Exceptions from the call end here. This runs from inside the window's Draw, between Begin and
  // End, and an exception passing through would skip End. Both handlers fall through to the frees
  // below.
  try {
    F_ScriptExecute(result, g_GlobalObject, g_GlobalObject, argc, args.data());
    TextBuilderBlock text;
    text.AppendValue(&result);
    output = text.Text();
  } catch (const QnVLSException& e) {
    output = LogConsole_ExceptionText(e);
  } catch (...) {
    output = "ERROR : unhandled exception";
  }
  RValue_Free(&result);
  for (RValue& v : args) RValue_Free(&v);
  LogConsole_Write(output.c_str());
}

int32_t DebugConsole_WordStart(const char* line, int32_t cursor) {
  int32_t p = cursor;
  while (p > 0) {
    if (isspace(static_cast<unsigned char>(line[p - 1]))) return p - 1;
    --p;
  }
  return 0;
}

// Names that begin with the text come first, then shorter ones, then byte order. For "draw",
// "draw_sprite" goes before "redraw" although it is longer. Equal names give false, as std::sort
// requires of a strict order.
bool DebugConsole_CompareCandidates(const char* text, const char* a, const char* b) {
  const size_t n = strlen(text);
  const bool pa = strncmp(a, text, n) == 0, pb = strncmp(b, text, n) == 0;
  if (pa != pb) return pa;
  const size_t la = strlen(a), lb = strlen(b);
  if (la != lb) return la < lb;
  return strcmp(a, b) < 0;
}

void DebugConsole_FindCandidates(std::vector<const char*>* candidates, const char* text) {
  candidates->clear();
  for (int32_t i = 0; i < Function_GetCount(); ++i) {
    const BuiltinFunctionEntry* entry = Function_GetEntry(i);
    const char* name = entry != nullptr ? FunctionRecord_GetName(entry) : nullptr;
    // Names with an at sign in the first or second place are not offered. The test for an empty
    // name comes first, so that the second character is not read past the terminator.
    if (name == nullptr || name[0] == '@' || (name[0] != 0 && name[1] == '@')) continue;
    LogConsole_AddCandidate(candidates, name, text, false);
  }
  for (int32_t i = 0; i < Variable_BuiltIn_Count(); ++i) LogConsole_AddCandidate(candidates, Variable_BuiltIn_GetName(i), text, false);
  for (int32_t i = 0; i < g_ObjectCount; ++i) {
    const char* name = Object_GetName(i);
    if (name != nullptr && strcmp(name, kUndefinedObjectName) != 0) LogConsole_AddCandidate(candidates, name, text, false);
  }
  for (int32_t i = 0; i < Script_GetCount(); ++i) {
    const char* name = Script_GetName(i);
    // The console splits its input at white space, so a name with a space or line break could not
    // be typed as one word.
    if (name == nullptr || strpbrk(name, " \r\n@") != nullptr || strcmp(name, "<undefined>") == 0) continue;
    // The duplicate test is used for scripts alone. It covers the whole list, so a script that
    // shares its name with a listed function appears once.
    LogConsole_AddCandidate(candidates, name, text, true);
  }
  const std::string key = text;
  std::sort(candidates->begin(), candidates->end(),
            [&key](const char* a, const char* b) { return DebugConsole_CompareCandidates(key.c_str(), a, b); });
}

// Adds the entry at the newest end of the list. From here on the window owns it and deletes it in
// its destructor.
void DebugConsole_AddHistory(LogText* entry, VLLogWindow* window) {
  entry->previous = window->historyLast;
  entry->next = nullptr;
  if (window->historyLast != nullptr) window->historyLast->next = entry;
  else window->historyFirst = entry;
  window->historyLast = entry;
}

void DebugConsole_Complete(VLLogWindow* window, const char* line, int32_t cursor) {
  const int32_t start = DebugConsole_WordStart(line, cursor);
  const int32_t length = cursor - start;
  // While the list is open the input callback comes here again and again. Without the check
  // against the last searched length, each call would rebuild the list and put the selection back
  // to the first row.
  if (length < 2 || length == window->completedLength) return;
  window->completedLength = length;
  const std::string word(line + start, static_cast<size_t>(length));
  DebugConsole_FindCandidates(&window->candidates, word.c_str());
  if (!window->candidates.empty()) {
    window->candidatesOpen = true;
    window->selectedCandidate = 0;
    window->reclaimFocus = true;
  }
}

// The first step in either direction gives the newest entry. After that, up moves to older entries
// and from the oldest wraps to the newest, while down does the reverse. Returns null when there is
// no history.
LogText* DebugConsole_HistoryStep(VLLogWindow* w, bool up) {
  if (w->historyLast == nullptr) return nullptr;
  if (w->historyPosition == nullptr) {
    w->historyPosition = w->historyLast;
  } else if (up) {
    w->historyPosition = w->historyPosition->previous != nullptr ? static_cast<LogText*>(w->historyPosition->previous)
                                                                 : w->historyLast;
  } else {
    w->historyPosition = w->historyPosition->next != nullptr ? static_cast<LogText*>(w->historyPosition->next)
                                                             : w->historyFirst;
  }
  return w->historyPosition;
}

int DebugConsole_InputCallback(ImGuiInputTextCallbackData* data) {
  auto* w = static_cast<VLLogWindow*>(data->UserData);
  switch (data->EventFlag) {
    case ImGuiInputTextFlags_CallbackCompletion:
      DebugConsole_Complete(w, data->Buf, data->CursorPos);
      break;
    case ImGuiInputTextFlags_CallbackHistory: {
      const bool up = data->EventKey == ImGuiKey_UpArrow;
      if (data->EventKey != ImGuiKey_UpArrow && data->EventKey != ImGuiKey_DownArrow) break;
      // With the list open the arrow keys move its selection; otherwise they step through the
      // history.
      if (w->candidatesOpen) {
        // With no candidates there is nothing to select: the keys do nothing.
        const int32_t n = static_cast<int32_t>(w->candidates.size());
        if (n == 0) break;
        // Wraps at both ends: with three candidates, up from 0 gives 2 and down from 2 gives 0. A
        // selection of -1 is also handled, giving 2 for up and 0 for down.
        w->selectedCandidate = up ? (w->selectedCandidate <= 0 ? n - 1 : w->selectedCandidate - 1)
                                  : (w->selectedCandidate + 1) % n;
        w->scrollToSelection = true;
        break;
      }
      if (LogText* entry = DebugConsole_HistoryStep(w, up)) {
        // Text being edited must be changed through these calls, because they keep ImGui's length,
        // cursor and changed flag in step with the buffer.
        data->DeleteChars(0, data->BufTextLen);
        data->InsertChars(0, entry->command);
      }
      break;
    }
    case ImGuiInputTextFlags_CallbackAlways:
      if (!w->candidatesOpen) break;
      // Nothing has been picked yet, so the list is refreshed to follow what has been typed.
      if (w->chosenCandidate == -1) {
        DebugConsole_Complete(w, data->Buf, data->CursorPos);
        break;
      }
      // A pick made by Enter or by mouse in Draw is carried out here. An index outside the list
      // inserts nothing but still closes it.
      if (w->chosenCandidate >= 0 && w->chosenCandidate < static_cast<int32_t>(w->candidates.size())) {
        const int32_t start = DebugConsole_WordStart(data->Buf, data->CursorPos);
        data->DeleteChars(start, data->CursorPos - start);
        data->InsertChars(start, w->candidates[w->chosenCandidate]);
      }
      w->candidatesOpen = false;
      // Resetting the choice keeps the next callback from inserting the same name again.
      w->chosenCandidate = w->selectedCandidate = -1;
      break;
    default:
      break;
  }
  return 0;
}

// ---- Window ---------------------------------------------------------------------------------------

VLLogWindow::VLLogWindow() : VLDebugWindowBase("Log", kOverlayBitLog) {}

VLLogWindow::~VLLogWindow() {
  for (DBGControl* e = historyFirst; e != nullptr;) {
    // The link is read before the entry that holds it is deleted.
    DBGControl* next = e->next;
    delete e;
    e = next;
  }
}

void VLLogWindow::SubmitLine() {
  scrollToBottom = true;
  // The copy must be made before the line is split, because Tokenize writes terminators into
  // inputLine. The echo and the history both need the full text.
  auto* entry = new LogText(inputLine);
  std::vector<char*> tokens;
  DebugConsole_Tokenize(inputLine, &tokens);
  if (!tokens.empty()) {
    DebugConsole_AddHistory(entry, this);
    // Written before the command runs, so that its output follows it in the log.
    if (g_DebugConsole != nullptr) g_DebugConsole->Output(">%s\n", entry->command);
    DebugConsole_Execute(static_cast<int32_t>(tokens.size()), tokens.data());
  } else {
    delete entry;
  }
  // Cleared after the command has finished, since the tokens point into this buffer.
  inputLine[0] = 0;
  reclaimFocus = true;
  historyPosition = nullptr;
  candidatesOpen = false;
  chosenCandidate = -1;
}

// Draws the console and, after closing it, the candidate list as a second window. Picks made here
// are stored in chosenCandidate and take effect when the input field next runs its callback.
void VLLogWindow::Draw() {
  ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_FirstUseEver);
  const bool shown = ImGui::Begin("console", &open);
  ImVec2 inputPos(0, 0), popupSize(0, 0);
  bool consoleFocused = false;
  if (shown) {
    // A copy, so that the text lock is not held while the window draws or runs a typed command:
    // both write console lines, which reach this window's text through the log hook.
    const std::string text = DebugOverlay_LogText();
    const ImGuiStyle& style = ImGui::GetStyle();
    // The negative height leaves that much space free at the bottom for the separator and the
    // input row.
    ImGui::BeginChild("scrolling", ImVec2(0, -(ImGui::GetFrameHeightWithSpacing() + style.ItemSpacing.y)), false,
                      ImGuiWindowFlags_HorizontalScrollbar);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 1));
    ImGui::TextUnformatted(text.c_str(), text.c_str() + text.size());
    if (scrollToBottom) ImGui::SetScrollHereY(1.0f);
    ImGui::PopStyleVar();
    ImGui::EndChild();
    ImGui::Separator();
    if (ImGui::IsWindowAppearing() || reclaimFocus) {
      // Gives the focus to the next widget, so it must stand directly before the input field.
      ImGui::SetKeyboardFocusHere();
      reclaimFocus = false;
    }
    ImGui::PushItemWidth(-(style.ItemSpacing.x * kLogInputWidthSpacings));
    ImGuiInputTextFlags flags = ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackCompletion |
                                ImGuiInputTextFlags_CallbackHistory | ImGuiInputTextFlags_CallbackAlways;
    if (candidatesOpen) flags |= ImGuiInputTextFlags_AlwaysOverwrite;
    if (ImGui::InputText("##Console", inputLine, sizeof inputLine, flags, DebugConsole_InputCallback, this)) {
      // Enter picks the selected row while the list is open and runs the line otherwise. The pick
      // is just noted, because the active field edits its own copy of the text and the callback is
      // the way to change it.
      if (candidatesOpen) chosenCandidate = selectedCandidate;
      else SubmitLine();
    }
    // The -1 means the widget just drawn. The callback that inserts the pick runs only while the
    // field is active, and Enter or a click in the list takes that away.
    if (chosenCandidate != -1) ImGui::SetKeyboardFocusHere(-1);
    inputPos = ImGui::GetItemRectMin();
    const ImVec2 inputSize = ImGui::GetItemRectSize();
    // Returns the focus to the input when nothing else is active. The frame of a mouse click is
    // left out so that buttons and log text can still be clicked.
    if (ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) && !ImGui::IsAnyItemActive() &&
        !ImGui::IsMouseClicked(0)) {
      if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), true)) {
        candidatesOpen = false;
        chosenCandidate = selectedCandidate = -1;
        // The field is not active at this point, so the buffer can be changed directly.
        inputLine[0] = 0;
      }
      ImGui::SetKeyboardFocusHere(-1);
    }
    popupSize = ImVec2(inputSize.x - kLogPopupWidthInset, kLogPopupRows * ImGui::GetFrameHeightWithSpacing());
    // Moves the stored position to the lower edge of the field, where the list is placed.
    inputPos.y += inputSize.y;
    ImGui::PopItemWidth();
    ImGui::SameLine();
    if (ImGui::Button("Clear")) DebugOverlay_LogClear();
    ImGui::SameLine();
    if (ImGui::Button("Copy")) ImGui::LogToClipboard(-1);
  }
  StoreCollapsed();
  // Asks about the current window, so it must come before End.
  consoleFocused = ImGui::IsWindowFocused(ImGuiFocusedFlags_RootWindow);
  ImGui::End();
  // The position and size are filled in only when the console is shown, so a collapsed console
  // draws no list. Being outside the console's Begin and End, the list is not clipped by it.
  if (!candidatesOpen || !shown) return;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::SetNextWindowPos(inputPos);
  ImGui::SetNextWindowSize(popupSize);
  // The list must not take the focus when it appears, or typing would stop reaching the input
  // field.
  const ImGuiWindowFlags popupFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                      ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                      ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoNav |
                                      ImGuiWindowFlags_NoFocusOnAppearing;
  ImGui::Begin("input_popup", nullptr, popupFlags);
  ImGui::PushAllowKeyboardFocus(false);
  for (int32_t i = 0; i < static_cast<int32_t>(candidates.size()); ++i) {
    // Functions, variables and objects are added without a duplicate test, so equal names can
    // occur and the row number keeps their IDs apart.
    ImGui::PushID(i);
    const bool selected = i == selectedCandidate;
    if (ImGui::Selectable(candidates[i], selected)) chosenCandidate = i;
    // Centres the row once after an arrow key. Doing so in each frame would undo scrolling with
    // the mouse.
    if (selected && scrollToSelection) {
      ImGui::SetScrollHereY(0.5f);
      scrollToSelection = false;
    }
    ImGui::PopID();
  }
  const bool popupFocused = ImGui::IsWindowFocused(ImGuiFocusedFlags_RootWindow);
  ImGui::PopAllowKeyboardFocus();
  ImGui::End();
  ImGui::PopStyleVar();
  // Clicking a row moves the focus from the console to the list, so both must have lost it before
  // the list is closed.
  if (!consoleFocused && !popupFocused) candidatesOpen = false;
}
