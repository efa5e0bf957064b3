// IO_Gesture: touch gestures. The contacts of the ten mouse devices become taps (with a running
// tap count), double taps, drags ending with or without a flick, pinches and rotations, raised as
// Gesture events (type 13: targeted at the instances under the gesture, and in their global form
// to every listener) with a ds_map of positions readable through event_data.
//
// Owns: the touch tracks, the gesture list, the queue of this frame's events (whose maps live until
// the next gesture pass), the recogniser's settings.
// Deliberately does not: read the window (it reads the devices of IO_Main), or run outside the
// mouse pass.
// Threads: main thread only; event maps are destroyed under the DsMutex.
#pragma once

#include <cstdint>

#include "Files/Object/Event.h"


constexpr int32_t kGestureKinds = 13;
constexpr int32_t kGestureGlobalOffset = 64;

enum GestureEventKind : int32_t {
  kGestureTap = 0,
  kGestureDoubleTap = 1,
  kGestureDragStart = 2,
  kGestureDragging = 3,
  kGestureDragEnd = 4,
  kGestureFlick = 5,
  kGesturePinchStart = 6,
  kGesturePinchIn = 7,
  kGesturePinchOut = 8,
  kGesturePinchEnd = 9,
  kGestureRotateStart = 10,
  kGestureRotating = 11,
  kGestureRotateEnd = 12,
};

struct GestureSettings {
  int64_t dragTime = 160000;
  float dragDistance = 0.1f;
  float flickSpeed = 2.0f;
  int64_t doubleTapTime = 100000;
  float doubleTapDistance = 0.1f;
  float pinchDistance = 0.1f;
  float pinchAngleTowards = 45.0f;
  float pinchAngleAway = 45.0f;
  float pinchOpposingAngle = 45.0f;
  int64_t rotateTime = 160000;
  float rotateAngle = 5.0f;
  bool tapCount = true;
};
extern GestureSettings g_GestureSettings;

// The ds_map of the gesture event running now, -1 outside one (event_data reads it).
extern int32_t g_GestureEventData;

// The clock and display DPI the recogniser reads; the engine's clock and 96 DPI unless replaced.
using GestureClockFn = int64_t (*)();
void Gesture_SetClock(GestureClockFn clock);

int32_t Gesture_EventSubtype(int32_t kind, bool global);
void Gesture_Update();
// Deletes every gesture and clears the event queue with its maps; the tracks stay.
void Gesture_ClearAll();
// Forgets everything, tracks, counters, the listener count and settings included (tests and the
// end of a run: the next game counts its own listeners).
void Gesture_Reset();
float Gesture_InchDistance(int32_t dx, int32_t dy);
int32_t Gesture_TrackCount();
int32_t Gesture_Count();
// The objects with gesture events, counted at the first pass of a game; -1 before it.
int32_t Gesture_ListenerCount();
// The gesture and track ids given out so far.
int32_t Gesture_NextIds();
void Gesture_RegisterBuiltins();
