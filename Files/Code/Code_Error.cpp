// Error reports: least form of the full report (see the header).
//
// Invariant: a report is thrown only on the thread that enabled throwing, so a report made on a
// worker never unwinds a frame that cannot catch it.
#include "Files/Code/Code_Error.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <thread>

#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Operators.h"
#include "Platform/MemoryManager.h"

namespace {
constexpr size_t kErrorTextBytes = 1024;
constexpr size_t kStackTextBytes = 1024;
std::string g_lastMessage;
std::atomic<bool> g_errorThrowEnabled{false};
std::thread::id g_errorMainThread;

char* ErrorStack_Text(const StackTraceNode* node) {
  char text[kStackTextBytes];
  const char* name = node->name != nullptr ? node->name : "";
  if (node->line < 0) {
    snprintf(text, sizeof text, "%s", name);
  } else {
    snprintf(text, sizeof text, "%s (line %d)", name, node->line);
  }
  return VL_STRDUP(text);
}

void ErrorReport_Print(const char* text) {
  g_ErrorOccurred = true;
  fprintf(stderr, "ERROR!!! :: %s\n", text);
}

// Throws the report as an exception record. The stack texts are the record's to free.
[[noreturn]] void ErrorReport_Throw(const char* message, const std::string& report) {
  int32_t count = 0;
  for (const StackTraceNode* n = g_StackTraceHead; n != nullptr; n = n->previous) ++count;
  char** texts = count > 0 ? static_cast<char**>(VL_ALLOC(sizeof(char*) * static_cast<size_t>(count))) : nullptr;
  int32_t i = 0;
  for (const StackTraceNode* n = g_StackTraceHead; n != nullptr; n = n->previous) texts[i++] = ErrorStack_Text(n);
  const char* script = g_StackTraceHead != nullptr && g_StackTraceHead->name != nullptr ? g_StackTraceHead->name : "unknown";
  RValue record;
  // Compiled code keeps no line table the report could read, so the line is 0 without the
  // interpreter.
  Exception_CreateRecord(&record, message, report.c_str(), script, 0.0, texts, count);
  VL_FREE(texts);
  QnVLSException exception(&record);
  RValue_Free(&record);
  throw exception;
}
}  // namespace

bool g_ErrorsSuppressed = false;
bool g_ErrorPending = false;
bool g_ErrorOccurred = false;

void Error_SetThrowEnabled(bool enabled) {
  if (enabled) g_errorMainThread = std::this_thread::get_id();
  g_errorThrowEnabled = enabled;
}

bool Error_ThrowEnabled() { return g_errorThrowEnabled; }

void Error_Show(const char* format, ...) {
  if (g_ErrorsSuppressed) {
    g_ErrorPending = true;
    return;
  }
  char text[kErrorTextBytes];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Error_ReportScriptError(text, true, false);
}

void Error_ShowText(const char* text) {
  if (g_ErrorsSuppressed) {
    g_ErrorPending = true;
    return;
  }
  Error_ReportScriptError(text, true, false);
}

void Error_ReportScriptError(const char* message, bool abort, bool noThrow) {
  if (message == nullptr) message = "";
  g_lastMessage = message;
  // The event heading (action, event and object names) comes with the event context.
  std::string report = std::string(message) + "\n";
  if (!noThrow && g_errorThrowEnabled && std::this_thread::get_id() == g_errorMainThread) {
    ErrorReport_Throw(message, report);
  }
  Error_ShowReport(message, abort);
}

void Error_ShowReport(const char* text, bool) {
  // Ending the game on abort belongs to the runner; the report itself is only printed here.
  ErrorReport_Print(text != nullptr ? text : "");
}

const std::string& Error_LastMessage() { return g_lastMessage; }

void Error_ClearLast() {
  g_lastMessage.clear();
  g_ErrorOccurred = false;
  g_ErrorPending = false;
}
