// IO_EventPass: the keyboard and mouse event passes and the key and button state they read.
//
// LEAST FORM that the input module extends. Key and button state kept here (held, pressed this
// step, released this step) is fed by the handlers below and turned into the step's pressed and
// released sets by IO_Update; it moves into the input module's own state when that is built,
// together with the window procedure's feed, the debug overlay's capture, devices 1 to 9, mouse
// position and the per-instance mouse events (held, pressed, released, enter and leave over an
// instance), which need the pointer's room position. The passes here raise the keyboard events
// and the global mouse and wheel events.
// Threads: main thread only.
#pragma once

#include <cstdint>

constexpr int32_t kIOKeyCount = 256;
constexpr int32_t kIOFirstEventKey = 8;
// Mouse buttons the events know: 1 left, 2 right, 3 middle.
constexpr int32_t kIOMouseButtons = 3;

// A key went down (or repeats) / came up; keys outside 0 to 255 are ignored.
void IO_OnKeyDown(int32_t key);
void IO_OnKeyUp(int32_t key);
// A mouse button (1 left, 2 right, 3 middle) went down / came up; others are ignored.
void IO_OnMouseDown(int32_t button);
void IO_OnMouseUp(int32_t button);
void IO_OnWheelUp();
void IO_OnWheelDown();
// Starts a step's input: what arrived since the last update becomes this step's pressed and
// released sets and wheel movement.
void IO_Update();
// Forgets every key and button (held, pressed and released).
void IO_ClearEventState();

bool IO_KeyHeld(int32_t key);
bool IO_KeyPressed(int32_t key);
bool IO_KeyReleased(int32_t key);

// Keys 8 to 255 in ascending order: held or pressed performs Keyboard, pressed then Key Press,
// released Key Release; then each of the three types once with "any key" (1) when some key
// qualified, else "no key" (0).
void PerformKeyboardEvents();
// Global pressed (53 to 55), global held (50 to 52), global released (56 to 58), wheel up and down.
void PerformMouseEvents();
