// Debug_Link: least form (see the header).
#include "Files/Debug/Debug_Link.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "Files/Debug/Debug_NetworkInterface.h"

namespace {
// The flags are set on the main thread and read by any thread that writes a console line.
std::atomic<bool> g_debugConnected{false};
std::atomic<bool> g_debugOutputForwarding{false};
// Guards the log alone: a leaf, held only to append or take the text.
std::mutex g_debugLogLock;
std::string g_debugLog;
std::string g_debugHandOff;
}  // namespace

bool g_DebugErrorDialogsOff = false;

bool Debug_IsConnected() { return g_debugConnected.load(std::memory_order_relaxed); }

void Debug_SetConnected(bool connected) { g_debugConnected.store(connected, std::memory_order_relaxed); }

bool Debug_IsOutputForwarding() { return g_debugOutputForwarding.load(std::memory_order_relaxed); }

void Debug_SetOutputForwarding(bool on) { g_debugOutputForwarding.store(on, std::memory_order_relaxed); }

void Debug_Log(const char* text) {
  if (text == nullptr) return;
  const size_t length = strlen(text);
  std::lock_guard<std::mutex> guard(g_debugLogLock);
  if (g_debugLog.size() + length > static_cast<size_t>(kDebugLogLimit)) return;
  g_debugLog.append(text, length);
}

std::string Debug_TakeLog() {
  std::string out;
  std::lock_guard<std::mutex> guard(g_debugLogLock);
  out.swap(g_debugLog);
  return out;
}

void Debug_ErrorHandOff(const char* text) {
  g_debugHandOff = text != nullptr ? text : "";
  Debug_StopOnError(g_debugHandOff.c_str());
}

const std::string& Debug_LastHandOff() { return g_debugHandOff; }
void Debug_ForgetHandOff() { g_debugHandOff.clear(); }
