// Debug_EventLog: the queue of short categorised lines that the debugger collects with its status
// command: messages and dialogs, game flow (room switches, saves, loads, restarts) and graphics
// events. It fills whether or not a debugger is connected; taking the lines empties it.
//
// Owns: the queued lines and the overflow flag.
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t kDebugEventMessages = 1;
constexpr uint32_t kDebugEventGameFlow = 2;
constexpr uint32_t kDebugEventGraphics = 4;
constexpr int32_t kDebugEventMax = 4096;
constexpr int32_t kDebugEventTextMax = 511;  // longer texts are cut

struct DebugEvent {
  uint32_t category;
  std::string text;
};

// Queues one line; once kDebugEventMax lines wait, further lines are dropped and the overflow
// flag is set.
void Debug_LogEvent(uint32_t category, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A line made whole before the change it tells of (its text and its room in the queue), for a
// change that cannot be undone once made: queueing it then allocates nothing, so no refusal
// follows the change. Preparing may throw std::bad_alloc; nothing is queued either way.
DebugEvent Debug_PrepareEvent(uint32_t category, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Queues a prepared line, or drops it and sets the overflow flag as a full queue does.
void Debug_QueueEvent(DebugEvent&& event) noexcept;
// The queued lines in order; the queue and the overflow flag are cleared.
std::vector<DebugEvent> Debug_TakeEvents();
bool Debug_EventsOverflowed();
