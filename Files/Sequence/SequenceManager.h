// SequenceManager: the sequences of the running room and the script methods they answer.
//
// LEAST FORM that later work extends. The hook that the asynchronous event pass runs before it
// hands an event to instances (with no sequences loaded yet it does nothing), and the placing of a
// room's sequence list on its "Sequence" layer, which finds no sequence to place until sequences
// are loaded. Sequence playback, loading and the other hooks extend this header.
// Threads: main thread only.
#pragma once

#include <cstdint>

class CRoom;

class CSequenceManager {
 public:
  // Runs the sequences' script method for the event (type, subtype) on the room's sequences.
  static void PerformEvent(CRoom* room, int32_t type, int32_t subtype);
  // Places the sequences of a room's sequence list ({int32 n, then n sequence indexes}, vouched
  // for by the room checker) on a new layer "Sequence" at depth 0; no list or n <= 0: no layer.
  static void AddRoomSequences(CRoom* room, const uint8_t* list);
  // The sequence of an index, null when none (always, until sequences are loaded).
  static const void* GetSequence(int32_t index);
};
