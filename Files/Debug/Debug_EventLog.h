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
// The queued lines in order; the queue and the overflow flag are cleared.
std::vector<DebugEvent> Debug_TakeEvents();
bool Debug_EventsOverflowed();
