// Error reports (see the header).
//
// Invariants: a report is thrown only on the main thread and outside ErrorQueueOnThisThread, so a
// report made on a worker or on a path that must not throw never unwinds a frame that cannot
// catch it; once the aborting flag is set no report shows a dialog, asks to end the game again, is
// queued or reaches standard error; the last report text is always a string value of its own.
#include "Files/Code/Code_Error.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Operators.h"
#include "Files/Code/Code_VM.h"
#include "Files/Debug/Debug_Link.h"
#include "Files/IO/IO_Main.h"
#include "Files/Object/Event.h"
#include "Files/Object/Event_Context.h"
#include "Files/Object/Object.h"
#include "Files/Option/Option.h"
#include "Files/Run/CommandLine.h"
#include "Files/Run/Run_ErrorDialog.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner.h"
#include "Platform/Assert.h"
#include "Platform/MemoryManager.h"

namespace {
constexpr size_t kStackTextBytes = 1024;
constexpr const char* kDialogTabSpaces = "       ";  // a tab shows as seven spaces
constexpr const char* kUnknownScript = "unknown";
constexpr const char* kRefusalText = "Memory allocation failed";

// Reports of other threads wait here for the main thread. The queue is fixed storage: a report of a
// failed allocation must not allocate to be queued.
constexpr int32_t kErrorQueueCapacity = 32;

enum ErrorQueuedKind : uint8_t { kQueuedMessage, kQueuedReport };

struct ErrorQueued {
  ErrorQueuedKind kind;
  bool abort;
  char text[kErrorShowBytes];
};

struct ErrorQueue {
  std::mutex lock;
  ErrorQueued entries[kErrorQueueCapacity];
  int32_t head = 0;
  int32_t count = 0;
};
ErrorQueue g_errQueue;
// ErrorQueueOnThisThread scopes alive on this thread.
thread_local int32_t t_errQueueHere = 0;

// The report held for the next door (see Error_Hold): fixed storage, as the queue's, since it is
// the report of an allocation that was refused. Main thread only.
char g_errHeldText[kErrorShowBytes];

// Room for any held report's text is reserved once, so that a refusal's report copies its text
// here without an allocation of its own.
std::string g_errLastMessage = [] {
  std::string text;
  text.reserve(kErrorShowBytes);
  return text;
}();
// The report text of a refusal met while a report was made (see ErrorReport_Refused); main thread
// only. One byte beyond the heading's limit for its line end.
char g_errRefusedReport[kErrorReportBytes + 1];
bool g_errThrowEnabled = false;
bool g_errLastTextInitialised = false;
RValue g_errLastText;

// The call-frame chain, innermost first: one text per compiled frame.
struct ErrorFrames {
  std::vector<std::string> texts;
  std::string script;
};

ErrorFrames ErrorFrames_Collect() {
  ErrorFrames frames;
  for (const StackTraceNode* n = g_StackTraceHead; n != nullptr; n = n->previous) {
    const char* name = n->name != nullptr ? n->name : "";
    if (frames.texts.empty()) frames.script = name;
    char text[kStackTextBytes];
    if (n->line < 0) {
      snprintf(text, sizeof text, "%s", name);
    } else {
      snprintf(text, sizeof text, "%s (line %d)", name, n->line);
    }
    frames.texts.emplace_back(text);
  }
  return frames;
}

// Where the interpreter stands when a report is made. Compiled code keeps its place in its call
// frames; interpreted code keeps it only in the running frame and its code's line table. The
// names are read without allocating (the report of a refused allocation reads them too); the line
// only when asked for.
struct ErrorInterpreterPlace {
  bool running = false;
  const char* debugName = "";  // the frame's name, else its code's
  const char* codeName = "";
  int32_t line = -1;           // -1 without a line table
  const char* lineText = nullptr;
};

constexpr size_t kObjectCodePrefixBytes = 10;  // "vls_Object"

ErrorInterpreterPlace ErrorPlace_Interpreter(bool withLine) {
  ErrorInterpreterPlace place;
  const VMExec* frame = g_VM.current;
  if (frame == nullptr) return place;
  place.running = true;
  const char* codeName = frame->code != nullptr && frame->code->name != nullptr ? frame->code->name : "";
  place.codeName = codeName;
  place.debugName = frame->name != nullptr ? frame->name : codeName;
  if (!withLine) return place;
  place.line = VM_LineOfOffset(frame, frame->currentOffset);
  if (place.line >= 0) place.lineText = VM_LineTextOfOffset(frame, frame->currentOffset);
  return place;
}

// The action number of a report: the event context's, or for an object's interpreted event code
// the number its name ends with.
int ErrorReport_ActionNumber() {
  const ErrorInterpreterPlace place = ErrorPlace_Interpreter(false);
  const char* name = place.debugName;
  if (place.running && strncmp(name, "vls_Object", kObjectCodePrefixBytes) == 0) {
    const size_t size = strlen(name);
    size_t digits = size;
    while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
    if (digits < size && size - digits < 10) return atoi(name + digits);
  }
  return g_EventContext.actionIndex + 1;
}

// The heading of a report by where the code runs, written into `buffer` (at most limit - 1 bytes
// of text and its end).
void ErrorReport_HeadingInto(char* buffer, size_t limit, const char* message) {
  const EventContext& context = g_EventContext;
  const int actionNumber = ErrorReport_ActionNumber();
  buffer[0] = '\0';
  switch (CurrentEventType) {
    case kEventContextRoomCreation:
      snprintf(buffer, limit, "%sFATAL ERROR in Room Creation Code for room %s\n\n\n%s\n", "",
               EventContext_RoomName(context.roomIndex), message);
      break;
    case kEventContextShader:
      snprintf(buffer, limit, "%s%s\n\n\n%s\n",
               context.shaderKind == EventShaderKind::kFragment
                   ? "FATAL ERROR in Fragment Shader compilation\n\nShaderName: "
                   : "FATAL ERROR in Vertex Shader compilation\n\nShaderName: ",
               context.shaderName != nullptr ? context.shaderName : "", message);
      break;
    case kEventTypeTimeline:
      snprintf(buffer, limit, "%sERROR in action number %d\nat time step%d of time line %s:\n%s", "",
               actionNumber, CurrentEventNumber, EventContext_TimeLineName(CurrentEventObject), message);
      break;
    default:
      snprintf(buffer, limit, "%sERROR in action number %d\nof %s for object %s:\n%s", "", actionNumber,
               Event_GetName(CurrentEventType, CurrentEventNumber), Object_GetName(CurrentEventObject), message);
      break;
  }
}

// The heading, truncated to the report buffer.
std::string ErrorReport_Heading(const char* message) {
  std::vector<char> buffer(kErrorReportBytes, '\0');
  ErrorReport_HeadingInto(buffer.data(), kErrorReportBytes - 1, message);
  return std::string(buffer.data());
}

// Throws the report as an exception record; the record takes the stack texts.
// std::bad_alloc, with nothing of the record left, when an allocation made since `refusalsBefore`
// (this thread's failure count) was refused.
[[noreturn]] void ErrorReport_Throw(const char* message, const std::string& report, const ErrorFrames& frames,
                                    uint64_t refusalsBefore) {
  const int32_t count = static_cast<int32_t>(frames.texts.size());
  std::vector<char*> texts;
  texts.reserve(frames.texts.size());
  // alloc-checked: a refused copy is a null entry, which the record reads as an empty text.
  for (const std::string& text : frames.texts) texts.push_back(VL_STRDUP(text.c_str()));
  const ErrorInterpreterPlace place = ErrorPlace_Interpreter(true);
  const char* script = !frames.script.empty() ? frames.script.c_str()
                       : place.running        ? place.codeName
                       : count == 0           ? kUnknownScript
                                              : "";
  // Without the interpreter (or its line table) there is no line to read, so the line is 0. A
  // record left part made frees the texts it had not taken yet.
  const double line = place.line > 0 ? place.line : 0.0;
  RValue record;
  try {
    Exception_CreateRecord(&record, message, report.c_str(), script, line, texts.empty() ? nullptr : texts.data(),
                           count);
  } catch (const std::bad_alloc&) {
    for (char* text : texts) VL_FREE(text);
    throw;
  }
  // A piece of it was refused (a text left empty): the record is not the report, and the refusal
  // is.
  if (MemoryManager_ThreadFailureCount() != refusalsBefore) {
    RValue_Free(&record);
    throw std::bad_alloc();
  }
  QnVLSException exception(&record);
  RValue_Free(&record);
  throw exception;
}

// Whether a runtime error dialog can be put before the player (or a debugger) at all.
bool ErrorDialog_Allowed() {
  if (g_CommandLine.headless || g_CommandLine.noErrors || g_DebugErrorDialogsOff) return false;
  return Debug_IsConnected() || ErrorDialog_IsReady();
}

// Delivery of a built report: the dialog, the console line, the error state and the abort.
void ErrorReport_Deliver(const char* text, bool abort) {
  if (g_ErrorAborting) return;
  const bool optionsAbort = g_Options.errorsAreFatal;
  const bool noIgnore = abort || optionsAbort;
  // Without a dialog the player cannot choose, and the game goes on unless its options make every
  // error fatal; with one, a report that cannot be ignored ends it, else the player decides.
  bool endGame = optionsAbort;
  if (ErrorDialog_Allowed()) {
    if (noIgnore) {
      Error_ShowDialog(text, false);
      endGame = true;
    } else {
      endGame = Error_ShowDialog(text, true);
    }
  }
  IO_Clear();
  Error_SetLastText(text);
  if (!g_ErrorsSuppressed) g_ReleaseConsole->Output("ERROR!!! :: %s\n", text);
  g_ErrorOccurred = true;
  if (endGame) {
    g_ErrorAborting = true;
    Run_PendingRoom = kPendingRoomAbort;
    Runner_QuitAfterAbort();
  }
}

// Whether a report made now on this thread is queued for the main thread rather than thrown or
// shown here.
bool ErrorReport_Queues() { return !IsMainThread() || t_errQueueHere > 0; }

// Queues a report made off the main thread. A full queue cannot hold it: the text goes to standard
// error so that it is not lost, and the main thread sees the reports already queued. Once aborting
// has begun the report is dropped, so a flood of them does not outlast the report that ended the
// game.
void ErrorQueue_Push(ErrorQueuedKind kind, const char* text, bool abort) {
  {
    std::lock_guard<std::mutex> guard(g_errQueue.lock);
    if (g_ErrorAborting.load()) return;
    if (g_errQueue.count < kErrorQueueCapacity) {
      ErrorQueued& e = g_errQueue.entries[(g_errQueue.head + g_errQueue.count) % kErrorQueueCapacity];
      e.kind = kind;
      e.abort = abort;
      snprintf(e.text, sizeof e.text, "%s", text);
      ++g_errQueue.count;
      return;
    }
  }
  fprintf(stderr, "ERROR!!! :: %s\n", text);
}

// Takes the oldest queued report; false when none is left.
bool ErrorQueue_Pop(ErrorQueued* out) {
  std::lock_guard<std::mutex> guard(g_errQueue.lock);
  if (g_errQueue.count == 0) return false;
  *out = g_errQueue.entries[g_errQueue.head];
  g_errQueue.head = (g_errQueue.head + 1) % kErrorQueueCapacity;
  --g_errQueue.count;
  return true;
}

// A refusal met while a script error's own report was made (its message copied, its heading, its
// frames or its record): the report is the refusal's, made from fixed storage as far as it can be,
// so that the call still ends as its script error and no std::bad_alloc leaves the error path. The
// refusal held for the door is this report, and no later door raises it. When not even a record
// of it can be made, it is shown as the report would have been (`abort` as its caller gave it).
void ErrorReport_Refused(bool abort, bool noThrow) {
  char message[kErrorShowBytes];
  if (g_ErrorHeld.load(std::memory_order_relaxed)) {
    memcpy(message, g_errHeldText, sizeof message);
  } else {
    snprintf(message, sizeof message, "%s", kRefusalText);
  }
  auto dropHeld = [] {
    if (!g_ErrorHeld.load(std::memory_order_relaxed)) return;
    g_ErrorHeld.store(false, std::memory_order_relaxed);
    Function_SetDoorCount();
  };
  dropHeld();
  g_errLastMessage.assign(message);  // within the room reserved at start: nothing allocated
  ErrorReport_HeadingInto(g_errRefusedReport, sizeof g_errRefusedReport - 1, message);
  strcat(g_errRefusedReport, "\n");
  if (!noThrow && g_errThrowEnabled) {
    bool made = false;
    RValue record;
    try {
      Exception_CreateRecord(&record, message, g_errRefusedReport, kUnknownScript, 0.0, nullptr, 0);
      made = true;
    } catch (const std::bad_alloc&) {
    }
    dropHeld();
    if (made) {
      QnVLSException exception(&record);
      RValue_Free(&record);
      throw exception;
    }
  }
  ErrorReport_Deliver(g_errRefusedReport, abort);
  dropHeld();
}

}  // namespace

bool g_ErrorsSuppressed = false;
bool g_ErrorPending = false;
bool g_ErrorOccurred = false;
std::atomic<bool> g_ErrorAborting{false};
std::atomic<bool> g_ErrorHeld{false};

void Error_SetThrowEnabled(bool enabled) { g_errThrowEnabled = enabled; }

bool Error_ThrowEnabled() { return g_errThrowEnabled; }

ErrorQueueOnThisThread::ErrorQueueOnThisThread(bool active) : m_active(active) {
  if (m_active) ++t_errQueueHere;
}

ErrorQueueOnThisThread::~ErrorQueueOnThisThread() {
  if (m_active) --t_errQueueHere;
}

namespace {

// The shared body of Error_Show and Error_ShowFromFrame: underScript says whether a script runs to
// take the report as its error; without one the report is shown and play goes on.
void Error_ShowFormatted(bool underScript, const char* format, va_list args) {
  if (IsMainThread() && g_ErrorsSuppressed) {
    g_ErrorPending = true;
    return;
  }
  char text[kErrorShowBytes];
  vsnprintf(text, sizeof text, format, args);
  if (ErrorReport_Queues()) {
    ErrorQueue_Push(kQueuedMessage, text, underScript);
    return;
  }
  if (underScript) Error_ReportScriptError(text, true, false);
  else Error_ReportScriptError(text, false, true);
}

}  // namespace

void Error_Show(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Error_ShowFormatted(true, format, args);
  va_end(args);
}

void Error_ShowFromFrame(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Error_ShowFormatted(IsMainThread() && g_StackTraceHead != nullptr, format, args);
  va_end(args);
}

void Error_ShowText(const char* text) {
  if (IsMainThread() && g_ErrorsSuppressed) {
    g_ErrorPending = true;
    return;
  }
  if (ErrorReport_Queues()) {
    ErrorQueue_Push(kQueuedMessage, text != nullptr ? text : "", true);
    return;
  }
  Error_ReportScriptError(text, true, false);
}

void Error_Hold(const char* text) {
  VL_ASSERT(IsMainThread());
  if (g_ErrorHeld.load(std::memory_order_relaxed)) return;
  snprintf(g_errHeldText, sizeof g_errHeldText, "%s", text != nullptr ? text : "");
  g_ErrorHeld.store(true, std::memory_order_relaxed);
  Function_SetDoorCount();
}

void Error_RaiseHeld() {
  if (!g_ErrorHeld.load(std::memory_order_relaxed)) return;
  // Taken before it is raised: the raise may throw, and a later door must not raise it again.
  char text[kErrorShowBytes];
  memcpy(text, g_errHeldText, sizeof text);
  g_ErrorHeld.store(false, std::memory_order_relaxed);
  Function_SetDoorCount();
  Error_ShowText(text);
}

std::string Error_FormatReport(const char* message) {
  std::string report = ErrorReport_Heading(message != nullptr ? message : "") + "\n";
  const ErrorInterpreterPlace place = ErrorPlace_Interpreter(true);
  if (!place.running) return report;
  char where[kStackTextBytes + 512];
  if (place.line >= 0) {
    snprintf(where, sizeof where, " at %s (line %d) - %s\n", place.debugName, place.line,
             place.lineText != nullptr ? place.lineText : "");
  } else {
    snprintf(where, sizeof where, "at %s\n", place.codeName);
  }
  return report + where;
}

void Error_ReportScriptError(const char* message, bool abort, bool noThrow) {
  if (message == nullptr) message = "";
  if (ErrorReport_Queues()) {
    ErrorQueue_Push(kQueuedMessage, message, abort);
    return;
  }
  // The game is ending: a later report is dropped, thrown or not. The rest of the frame still runs,
  // and an audio call that the abort's shutdown refuses would otherwise end the game a second time
  // through the uncaught-exception path.
  if (g_ErrorAborting) return;
  // A refusal held for the door came first, and what running code reports now is likely its
  // consequence (a length it could not reach): the refusal is the report, and no later door
  // raises it again. (The drain's reports, made with noThrow, are other threads' own.)
  char held[kErrorShowBytes];
  if (!noThrow && g_ErrorHeld.load(std::memory_order_relaxed)) {
    memcpy(held, g_errHeldText, sizeof held);
    g_ErrorHeld.store(false, std::memory_order_relaxed);
    Function_SetDoorCount();
    message = held;
    abort = true;
  }
  const uint64_t refusalsBefore = MemoryManager_ThreadFailureCount();
  try {
    g_errLastMessage = message;
    const std::string report = Error_FormatReport(message);
    if (!noThrow && g_errThrowEnabled) {
      ErrorReport_Throw(message, report, ErrorFrames_Collect(), refusalsBefore);
    }
    ErrorReport_Deliver(report.c_str(), abort);
    return;
  } catch (const std::bad_alloc&) {
    // The report could not be made whole; the refusal is reported instead, below.
  }
  ErrorReport_Refused(abort, noThrow);
}

void Error_ShowReport(const char* text, bool abort) {
  if (text == nullptr) text = "";
  if (ErrorReport_Queues()) {
    ErrorQueue_Push(kQueuedReport, text, abort);
    return;
  }
  ErrorReport_Deliver(text, abort);
}

// Shown as the main thread would have shown them, except that nothing is thrown: no script runs at
// the points that drain the queue.
void Error_ShowQueued() {
  VL_ASSERT(IsMainThread());
  if (!IsMainThread()) return;
  ErrorQueued e;
  while (ErrorQueue_Pop(&e)) {
    if (e.kind == kQueuedReport) {
      ErrorReport_Deliver(e.text, e.abort);
    } else if (g_ErrorsSuppressed) {
      g_ErrorPending = true;
    } else {
      Error_ReportScriptError(e.text, e.abort, true);
    }
  }
  if (g_ErrorHeld.load(std::memory_order_relaxed)) {
    g_ErrorHeld.store(false, std::memory_order_relaxed);
    Function_SetDoorCount();
    if (g_ErrorsSuppressed) {
      g_ErrorPending = true;
    } else {
      Error_ReportScriptError(g_errHeldText, true, true);
    }
  }
}

int32_t Error_QueuedCount() {
  std::lock_guard<std::mutex> guard(g_errQueue.lock);
  return g_errQueue.count;
}

std::string Error_LayoutDialogText(const char* text) {
  std::string out = "\r\n" + std::string(kErrorBannerWidth, '_') + "\r\n";
  if (text == nullptr) return out;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\r' || *p == '\n') {
      out += "\r\n";
      if (p[1] == '\r' || p[1] == '\n') ++p;
    } else if (*p == '\t') {
      out += kDialogTabSpaces;
    } else {
      out += *p;
    }
  }
  return out;
}

bool Error_ShowDialog(const char* text, bool allowIgnore) {
  const std::string laidOut = Error_LayoutDialogText(text);
  if (Debug_IsConnected()) {
    Debug_ErrorHandOff(laidOut.c_str());
    return false;
  }
  ErrorForm form;
  form.text = laidOut.c_str();
  form.allowIgnore = allowIgnore;
  return ErrorDialog_Show(form) == kErrorDialogAbort;
}

void Error_SetLastText(const char* text) {
  if (!g_errLastTextInitialised) {
    RValue_InitStringCopy(&g_errLastText, text != nullptr ? text : "");
    g_errLastText.flags = 0;
    g_errLastTextInitialised = true;
    return;
  }
  // Releases the old text's reference.
  RValue_SetStringCopy(&g_errLastText, text != nullptr ? text : "");
}

void Error_GetLastText(RValue* out) {
  if (!g_errLastTextInitialised) {
    RValue_InitStringCopy(out, "");
    out->flags = 0;
    return;
  }
  RValue_CopyConstruct(out, &g_errLastText);
}

const std::string& Error_LastMessage() { return g_errLastMessage; }

void Error_ClearLast() {
  {
    std::lock_guard<std::mutex> guard(g_errQueue.lock);
    g_errQueue.head = 0;
    g_errQueue.count = 0;
  }
  g_errLastMessage.clear();
  if (g_errLastTextInitialised) RValue_SetStringCopy(&g_errLastText, "");
  g_ErrorOccurred = false;
  g_ErrorPending = false;
  g_ErrorAborting = false;
  g_ErrorHeld = false;
  Function_SetDoorCount();
}
