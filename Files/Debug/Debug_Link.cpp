// Debug_Link: least form (see the header).
#include "Files/Debug/Debug_Link.h"

#include <cstring>

#include "Files/Debug/Debug_NetworkInterface.h"

namespace {
bool g_debugConnected = false;
bool g_debugOutputForwarding = false;
std::string g_debugLog;
std::string g_debugHandOff;
}  // namespace

bool g_DebugErrorDialogsOff = false;

bool Debug_IsConnected() { return g_debugConnected; }

void Debug_SetConnected(bool connected) { g_debugConnected = connected; }

bool Debug_IsOutputForwarding() { return g_debugOutputForwarding; }

void Debug_SetOutputForwarding(bool on) { g_debugOutputForwarding = on; }

void Debug_Log(const char* text) {
  if (text == nullptr) return;
  const size_t length = strlen(text);
  if (g_debugLog.size() + length > static_cast<size_t>(kDebugLogLimit)) return;
  g_debugLog.append(text, length);
}

std::string Debug_TakeLog() {
  std::string out;
  out.swap(g_debugLog);
  return out;
}

void Debug_ErrorHandOff(const char* text) {
  g_debugHandOff = text != nullptr ? text : "";
  Debug_StopOnError(g_debugHandOff.c_str());
}

const std::string& Debug_LastHandOff() { return g_debugHandOff; }
void Debug_ForgetHandOff() { g_debugHandOff.clear(); }
