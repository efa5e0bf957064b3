// SequenceManager: the sequences of the running room and the script methods they answer.
//
// LEAST FORM that later work extends. Only the hook that the asynchronous event pass runs before
// it hands an event to instances; with no sequences loaded yet it does nothing. Sequence playback,
// loading and the other hooks extend this header.
// Threads: main thread only.
#pragma once

#include <cstdint>

class CRoom;

class CSequenceManager {
 public:
  // Runs the sequences' script method for the event (type, subtype) on the room's sequences.
  static void PerformEvent(CRoom* room, int32_t type, int32_t subtype);
};
