// Debug_EventLog: the debugger's event queue (see the header).
#include "Files/Debug/Debug_EventLog.h"

#include <cstdarg>
#include <cstdio>

namespace {

constexpr size_t kDebugEventInitialCapacity = 64;

std::vector<DebugEvent> g_debugEvents;
bool g_debugEventsOverflowed = false;

}  // namespace

void Debug_LogEvent(uint32_t category, const char* format, ...) {
  if (g_debugEvents.size() >= static_cast<size_t>(kDebugEventMax)) {
    g_debugEventsOverflowed = true;
    return;
  }
  if (g_debugEvents.capacity() == 0) g_debugEvents.reserve(kDebugEventInitialCapacity);
  char text[kDebugEventTextMax + 1];
  text[0] = '\0';
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
  }
  g_debugEvents.push_back(DebugEvent{category, text});
}

std::vector<DebugEvent> Debug_TakeEvents() {
  std::vector<DebugEvent> out;
  out.swap(g_debugEvents);
  g_debugEventsOverflowed = false;
  return out;
}

bool Debug_EventsOverflowed() { return g_debugEventsOverflowed; }
