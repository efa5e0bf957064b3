// Debug_EventLog: the debugger's event queue (see the header).
#include "Files/Debug/Debug_EventLog.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <utility>

namespace {

// Each line is formatted into a fixed stack buffer, held against a cap and appended to one vector,
// which the taker swaps out whole. Plain logging does this in one call; the prepare and queue pair
// splits it so that whatever can allocate comes first. A take hands the storage over with the
// lines, so the next line has to reserve again.
constexpr size_t kDebugEventInitialCapacity = 64;

std::vector<DebugEvent> g_debugEvents;
bool g_debugEventsOverflowed = false;

std::string DebugEvent_Format(const char* format, va_list args) {
  char text[kDebugEventTextMax + 1];
  text[0] = '\0';
  if (format != nullptr) std::vsnprintf(text, sizeof text, format, args);
  return text;
}

// A true answer also records the loss, so the caller must then drop its line.
bool DebugEvent_QueueFull() {
  if (g_debugEvents.size() < static_cast<size_t>(kDebugEventMax)) return false;
  g_debugEventsOverflowed = true;
  return true;
}

}  // namespace

void Debug_LogEvent(uint32_t category, const char* format, ...) {
  if (DebugEvent_QueueFull()) return;
  if (g_debugEvents.capacity() == 0) g_debugEvents.reserve(kDebugEventInitialCapacity);
  va_list args;
  va_start(args, format);
  std::string text = DebugEvent_Format(format, args);
  va_end(args);
  g_debugEvents.push_back(DebugEvent{category, std::move(text)});
}

DebugEvent Debug_PrepareEvent(uint32_t category, const char* format, ...) {
  const size_t size = g_debugEvents.size();
  // A full block of 64 lines grows to 128; growth stops at 4096.
  if (size < static_cast<size_t>(kDebugEventMax) && size == g_debugEvents.capacity())
    g_debugEvents.reserve(std::min(std::max(kDebugEventInitialCapacity, 2 * size), static_cast<size_t>(kDebugEventMax)));
  va_list args;
  va_start(args, format);
  DebugEvent event{category, DebugEvent_Format(format, args)};
  va_end(args);
  return event;
}

void Debug_QueueEvent(DebugEvent&& event) noexcept {
  if (DebugEvent_QueueFull()) return;
  // Room taken by another line since this one was prepared: dropped as an overflowing line is.
  if (g_debugEvents.size() == g_debugEvents.capacity()) {
    g_debugEventsOverflowed = true;
    return;
  }
  // Size is below capacity here, so the move allocates nothing, as noexcept needs.
  g_debugEvents.push_back(std::move(event));
}

std::vector<DebugEvent> Debug_TakeEvents() {
  std::vector<DebugEvent> out;
  out.swap(g_debugEvents);
  g_debugEventsOverflowed = false;
  return out;
}

bool Debug_EventsOverflowed() { return g_debugEventsOverflowed; }
