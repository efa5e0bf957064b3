// Error reports: the least form that values and conversions need. The message is kept as the last
// report and written to standard error as the release console would.
#include "Files/Code/Code_Error.h"

#include <cstdarg>
#include <cstdio>

namespace {
constexpr size_t kErrorTextBytes = 1024;
std::string g_lastMessage;
}  // namespace

bool g_ErrorsSuppressed = false;
bool g_ErrorPending = false;
bool g_ErrorOccurred = false;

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
  Error_ShowText(text);
}

void Error_ShowText(const char* text) {
  if (g_ErrorsSuppressed) {
    g_ErrorPending = true;
    return;
  }
  g_lastMessage = text ? text : "";
  g_ErrorOccurred = true;
  fprintf(stderr, "ERROR!!! :: %s\n", g_lastMessage.c_str());
}

const std::string& Error_LastMessage() { return g_lastMessage; }

void Error_ClearLast() {
  g_lastMessage.clear();
  g_ErrorOccurred = false;
  g_ErrorPending = false;
}
