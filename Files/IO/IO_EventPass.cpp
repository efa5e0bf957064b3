// IO_EventPass: least form of the keyboard and mouse passes (see the header).
#include "Files/IO/IO_EventPass.h"

#include "Files/Object/Event.h"
#include "Files/Object/EventPass.h"

namespace {

struct IOEventState {
  bool held[kIOKeyCount];
  bool pressed[kIOKeyCount];
  bool released[kIOKeyCount];
  bool pressedSince[kIOKeyCount];
  bool releasedSince[kIOKeyCount];
  bool buttonHeld[kIOMouseButtons];
  bool buttonPressed[kIOMouseButtons];
  bool buttonReleased[kIOMouseButtons];
  bool buttonPressedSince[kIOMouseButtons];
  bool buttonReleasedSince[kIOMouseButtons];
  bool wheelUp, wheelDown, wheelUpSince, wheelDownSince;
};
IOEventState g_ioEvents = {};

bool IO_KeyInRange(int32_t key) { return key >= 0 && key < kIOKeyCount; }
bool IO_ButtonInRange(int32_t button) { return button >= 1 && button <= kIOMouseButtons; }

// Keyboard, Key Press or Key Release for one key, then remembers whether any key qualified.
void IO_PerformKey(int32_t type, int32_t key, bool qualifies, bool* any) {
  if (!qualifies) return;
  *any = true;
  EventPass_PerformListed(type, key);
}

}  // namespace

void IO_OnKeyDown(int32_t key) {
  if (!IO_KeyInRange(key)) return;
  if (!g_ioEvents.held[key]) g_ioEvents.pressedSince[key] = true;
  g_ioEvents.held[key] = true;
}

void IO_OnKeyUp(int32_t key) {
  if (!IO_KeyInRange(key)) return;
  if (g_ioEvents.held[key]) g_ioEvents.releasedSince[key] = true;
  g_ioEvents.held[key] = false;
}

void IO_OnMouseDown(int32_t button) {
  if (!IO_ButtonInRange(button)) return;
  if (!g_ioEvents.buttonHeld[button - 1]) g_ioEvents.buttonPressedSince[button - 1] = true;
  g_ioEvents.buttonHeld[button - 1] = true;
}

void IO_OnMouseUp(int32_t button) {
  if (!IO_ButtonInRange(button)) return;
  if (g_ioEvents.buttonHeld[button - 1]) g_ioEvents.buttonReleasedSince[button - 1] = true;
  g_ioEvents.buttonHeld[button - 1] = false;
}

void IO_OnWheelUp() { g_ioEvents.wheelUpSince = true; }
void IO_OnWheelDown() { g_ioEvents.wheelDownSince = true; }

void IO_Update() {
  IOEventState& s = g_ioEvents;
  for (int32_t k = 0; k < kIOKeyCount; ++k) {
    s.pressed[k] = s.pressedSince[k];
    s.released[k] = s.releasedSince[k];
    s.pressedSince[k] = s.releasedSince[k] = false;
  }
  for (int32_t b = 0; b < kIOMouseButtons; ++b) {
    s.buttonPressed[b] = s.buttonPressedSince[b];
    s.buttonReleased[b] = s.buttonReleasedSince[b];
    s.buttonPressedSince[b] = s.buttonReleasedSince[b] = false;
  }
  s.wheelUp = s.wheelUpSince;
  s.wheelDown = s.wheelDownSince;
  s.wheelUpSince = s.wheelDownSince = false;
}

void IO_ClearEventState() { g_ioEvents = {}; }

bool IO_KeyHeld(int32_t key) { return IO_KeyInRange(key) && g_ioEvents.held[key]; }
bool IO_KeyPressed(int32_t key) { return IO_KeyInRange(key) && g_ioEvents.pressed[key]; }
bool IO_KeyReleased(int32_t key) { return IO_KeyInRange(key) && g_ioEvents.released[key]; }

void PerformKeyboardEvents() {
  bool anyHeld = false;
  bool anyPressed = false;
  bool anyReleased = false;
  for (int32_t key = kIOFirstEventKey; key < kIOKeyCount; ++key) {
    const bool pressed = g_ioEvents.pressed[key];
    IO_PerformKey(kEventKeyboard, key, g_ioEvents.held[key] || pressed, &anyHeld);
    IO_PerformKey(kEventKeyPress, key, pressed, &anyPressed);
    IO_PerformKey(kEventKeyRelease, key, g_ioEvents.released[key], &anyReleased);
  }
  EventPass_PerformListed(kEventKeyboard, anyHeld ? kKeyAny : kKeyNone);
  EventPass_PerformListed(kEventKeyPress, anyPressed ? kKeyAny : kKeyNone);
  EventPass_PerformListed(kEventKeyRelease, anyReleased ? kKeyAny : kKeyNone);
}

void PerformMouseEvents() {
  const IOEventState& s = g_ioEvents;
  for (int32_t b = 0; b < kIOMouseButtons; ++b) {
    if (s.buttonPressed[b]) EventPass_PerformListed(kEventMouse, kMouseGlobalLeftPressed + b);
  }
  for (int32_t b = 0; b < kIOMouseButtons; ++b) {
    if (s.buttonHeld[b] || s.buttonPressed[b]) EventPass_PerformListed(kEventMouse, kMouseGlobalLeftHeld + b);
  }
  for (int32_t b = 0; b < kIOMouseButtons; ++b) {
    if (s.buttonReleased[b]) EventPass_PerformListed(kEventMouse, kMouseGlobalLeftReleased + b);
  }
  if (s.wheelUp) EventPass_PerformListed(kEventMouse, kMouseWheelUp);
  if (s.wheelDown) EventPass_PerformListed(kEventMouse, kMouseWheelDown);
}
