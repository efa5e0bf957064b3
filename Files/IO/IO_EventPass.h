// IO_EventPass: the keyboard and mouse event passes of the step. They turn the visible input state
// (IO_Main) into Keyboard, Key Press, Key Release and Mouse events on instances: the listed forms
// on every listener, the under-the-mouse forms after a hit test, and the enter and leave tracking.
//
// Owns: the mouse point cache of the current mouse pass. Every routine walks only the objects
// listed for its event and their own instances, and takes one pass stamp per call, so instances
// made by an event wait for the next routine call.
// Deliberately does not: read the window (IO_Main does), or recognise gestures (the mouse pass
// runs the recogniser through a hook when one is installed).
// Threads: main thread only, inside the step.
#pragma once

#include <cstdint>

#include "Files/IO/IO_Main.h"

class CInstance;

// The mouse points of the current mouse pass, refreshed at its start.
struct MouseEventCache {
  int32_t roomX = 0, roomY = 0;
  int32_t windowX = 0, windowY = 0;
};
extern MouseEventCache g_MouseEventCache;

// Hooks the mouse pass consults: the gesture recogniser, the window-visible flag and the debug
// overlay's hold on the keyboard and the mouse. Null means: no recogniser, visible, not held.
struct EventPassHooks {
  void (*gestureUpdate)() = nullptr;
  bool (*windowVisible)() = nullptr;
  bool (*overlayWantsKeyboard)() = nullptr;
  bool (*overlayWantsMouse)() = nullptr;
};
extern EventPassHooks g_EventPassHooks;

void PerformKeyboardEvents();
void PerformMouseEvents();

void PerformListedKeyboardEvent(int32_t subtype);
void PerformListedKeyPressEvent(int32_t subtype);
void PerformListedKeyReleaseEvent(int32_t subtype);
void PerformListedMouseEvent(int32_t subtype);
void PerformMouseEventUnderMouse(int32_t subtype);
void PerformMouseEnterLeaveEvents();
// The mouse point of an instance in the view-relative collision space.
void Mouse_ViewSpacePoint(float x, float y, float* outX, float* outY);
// The point the hit test uses for an instance: room, GUI or view-relative space by its flags.
void Mouse_InstancePoint(const CInstance* instance, float* x, float* y);
