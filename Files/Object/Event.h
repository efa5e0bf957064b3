// Event: the record of one event of an object (its code object and the object that defined it),
// the binding of an event to its code from the game file's action list, and the event-pass
// counter.
//
// LEAST FORM. Only what the object reader and the instance record need: the event record, the
// binder and the pass counter. Performing events, the current-event state, the nesting limit and
// the per-frame passes extend this header.
// Does not: own code objects (they belong to the global list of code objects), or read anything it was not handed:
// the object reader's checker has vouched for every action list the binder follows.
// Threads: main thread only.
#pragma once

#include <cstdint>

class CCode;

struct CEvent {
  CCode* code = nullptr;  // not owned; null when the event has no code
  int32_t owner = -1;     // the object that defined the event, also where a descendant inherits it
};

// Event types that the object code itself needs by number.
constexpr int32_t kEventCreate = 0;
constexpr int32_t kEventDestroy = 1;
constexpr int32_t kEventStep = 3;
constexpr int32_t kEventCollision = 4;
constexpr int32_t kEventDraw = 8;

// Byte offset of the code id in an action record.
constexpr uint32_t kActionCodeIdOffset = 32;
constexpr uint32_t kActionRecordBytes = 36;

// Gives the event the code of the first action of the action list that starts at `list` inside
// the game image (a u32 count, then u32 file offsets of action records); later actions are
// ignored. The code object is made when the game has code (a code chunk, or scripts compiled into
// the program) and joins the global list of code objects, which owns it. Always true.
bool CEvent_Bind(CEvent* event, const uint8_t* image, uint32_t list);

// The code id that binding an action list would use: -1 when the list is empty, its first offset
// is 0 or its first action names no code.
int32_t CEvent_ActionCodeId(const uint8_t* image, uint32_t list);

// Signed 64-bit count of event passes; each pass raises it at its start, and new instances copy
// it so that a pass running while they are made leaves them for the next one.
extern int64_t EventPassCounter;
