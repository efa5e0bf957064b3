// IO_EventPass: the keyboard and mouse event passes (see the header).
#include "Files/IO/IO_EventPass.h"

#include "Files/Debug/Profiler.h"
#include "Files/Object/Event.h"
#include "Files/Object/EventPass.h"
#include "Files/Room/Camera.h"
#include "Files/Room/Room.h"
#include "Files/Room/View_Mapping.h"

// Turns the input state of the step into events on the listening instances. The mouse pass asks
// the hooks for leave, refreshes the shared point cache, then raises the button events, the enter
// and leave events and last the wheel events. The hit tests read that cache, so it has to be
// filled before them. Under-the-mouse events walk the listeners and test them one by one, while
// listed events need no hit. The keyboard pass goes through the keys and closes with an any-key or
// no-key event of each sort.
MouseEventCache g_MouseEventCache;
EventPassHooks g_EventPassHooks;

namespace {

constexpr uint16_t kMouseOverInside = 1;
constexpr uint16_t kMouseOverStateBits = 3;
// Both bits must be set together: a leave from 1 to 2 stores 14, which also holds 0x4, so testing
// the change bit alone would raise an enter on leaving.
constexpr uint16_t kMouseOverEnteredBits = 0x4 | 0x1;  // state bit 0 changed, now inside
constexpr uint16_t kMouseOverLeftBits = 0x8 | 0x2;     // state bit 1 changed, now outside

bool MousePoint_Meets(CInstance* instance) {
  float x = 0.0f;
  float y = 0.0f;
  Mouse_InstancePoint(instance, &x, &y);
  return instance->CollisionPoint(x, y, true);
}

void MouseCache_Refresh() {
  g_MouseEventCache.roomX = ViewsMouseGetX(0);
  g_MouseEventCache.roomY = ViewsMouseGetY(0);
  g_MouseEventCache.windowX = g_Input.mouseX;
  g_MouseEventCache.windowY = g_Input.mouseY;
}

void MouseEnterLeave_Evaluate() {
  // One stamp serves both walks. An instance listed for enter and leave is evaluated in the first
  // and skipped in the second; a second evaluation would find old equal to now and wipe the change
  // bits.
  const int64_t stamp = EventPass_TakeStamp();
  auto evaluate = [stamp](CInstance* instance) {
    if (instance->pass_stamp >= stamp) return;  // new since the counter moved, or done already
    instance->pass_stamp = stamp;
    const uint16_t now = MousePoint_Meets(instance) ? kMouseOverInside : kMouseOverOutside;
    const uint16_t old = instance->mouseOverFlags & kMouseOverStateBits;
    // From outside (2) to inside (1) gives (3 << 2) | 1 = 13, which contains the entered bits 5.
    // Staying inside gives 1, which matches neither pattern.
    instance->mouseOverFlags = static_cast<uint16_t>(((old ^ now) << 2) | now);
  };
  EventPass_Walk(kEventMouse, kMouseEnter, stamp, kPassSkipFlags, evaluate);
  EventPass_Walk(kEventMouse, kMouseLeave, stamp, kPassSkipFlags, evaluate);
}

void MouseEnterLeave_Raise(int32_t subtype, uint16_t bits) {
  EventPass_Walk(kEventMouse, subtype, EventPass_TakeStamp(), kPassSkipFlags, [subtype, bits](CInstance* instance) {
    if ((instance->mouseOverFlags & bits) == bits) PerformEventCatching(instance, instance, kEventMouse, subtype);
  });
}

void MouseButtons_Raise() {
  constexpr int32_t kDevice = 0;
  for (int32_t b = 1; b <= kIOMouseButtons; ++b) {
    if (!IO_ButtonPressed(b, kDevice)) continue;
    // The sum relies on the subtypes of the buttons being consecutive, in button order from 1.
    PerformMouseEventUnderMouse(kMouseLeftPressed - 1 + b);
    PerformListedMouseEvent(kMouseGlobalLeftPressed - 1 + b);
  }
  bool anyHeld = false;
  for (int32_t b = 1; b <= kIOMouseButtons; ++b) {
    // A press counts as held even if the button is up again, so a click within one step still gets
    // its held event between press and release.
    if (!IO_ButtonDown(b, kDevice) && !IO_ButtonPressed(b, kDevice)) continue;
    anyHeld = true;
    PerformMouseEventUnderMouse(kMouseLeftHeld - 1 + b);
    PerformListedMouseEvent(kMouseGlobalLeftHeld - 1 + b);
  }
  // Raised once, not per button, and with no listed counterpart.
  if (!anyHeld) PerformMouseEventUnderMouse(kMouseNoButton);
  for (int32_t b = 1; b <= kIOMouseButtons; ++b) {
    if (!IO_ButtonReleased(b, kDevice)) continue;
    PerformMouseEventUnderMouse(kMouseLeftReleased - 1 + b);
    PerformListedMouseEvent(kMouseGlobalLeftReleased - 1 + b);
  }
}

}  // namespace

void PerformListedKeyboardEvent(int32_t subtype) { EventPass_PerformListed(kEventKeyboard, subtype); }
void PerformListedKeyPressEvent(int32_t subtype) { EventPass_PerformListed(kEventKeyPress, subtype); }
void PerformListedKeyReleaseEvent(int32_t subtype) { EventPass_PerformListed(kEventKeyRelease, subtype); }
void PerformListedMouseEvent(int32_t subtype) { EventPass_PerformListed(kEventMouse, subtype); }

void PerformMouseEventUnderMouse(int32_t subtype) {
  EventPass_Walk(kEventMouse, subtype, EventPass_TakeStamp(), kPassSkipFlags, [subtype](CInstance* instance) {
    // The test is made when the instance's turn comes, so an earlier event in this walk that moves
    // it changes the outcome.
    if (MousePoint_Meets(instance)) PerformEventCatching(instance, instance, kEventMouse, subtype);
  });
}

void PerformMouseEnterLeaveEvents() {
  // The flags are settled before an event runs, so an enter event that moves instances cannot
  // alter who gets a leave event in this pass.
  MouseEnterLeave_Evaluate();
  MouseEnterLeave_Raise(kMouseEnter, kMouseOverEnteredBits);
  MouseEnterLeave_Raise(kMouseLeave, kMouseOverLeftBits);
}

void Mouse_ViewSpacePoint(float x, float y, float* outX, float* outY) {
  const int32_t wx = Input_GetDeviceMouseX(0);
  const int32_t wy = Input_GetDeviceMouseY(0);
  if (CurrentRoom != nullptr && CurrentRoom->viewsEnabled) {
    // The window point merely picks the camera; the result is the given room point less the view's
    // origin, so room x 500 in a view at 300 gives 200.
    const CCamera* camera = View_AtWindowPoint(wx, wy, nullptr, nullptr, false);
    if (camera != nullptr) {
      *outX = x - camera->viewX;
      *outY = y - camera->viewY;
      return;
    }
  }
  *outX = 0.0f;
  *outY = 0.0f;
  WindowToRoom(wx, wy, outX, outY, false);
}

void Mouse_InstancePoint(const CInstance* instance, float* x, float* y) {
  const float roomX = static_cast<float>(g_MouseEventCache.roomX);
  const float roomY = static_cast<float>(g_MouseEventCache.roomY);
  // The GUI flag is tested first and wins when both space flags are set.
  if (instance->instFlags & kInstanceSpace2) {
    Input_WindowToGuiXY(static_cast<float>(g_MouseEventCache.windowX), static_cast<float>(g_MouseEventCache.windowY),
                        x, y);
  } else if (instance->instFlags & kInstanceSpace1) {
    Mouse_ViewSpacePoint(roomX, roomY, x, y);
  } else {
    *x = roomX;
    *y = roomY;
  }
}

void PerformKeyboardEvents() {
  if (g_EventPassHooks.overlayWantsKeyboard != nullptr && g_EventPassHooks.overlayWantsKeyboard()) return;
  const InputState& v = g_Input;
  // The seeds come from the whole-keyboard flags, so a key below kIOFirstEventKey, which the loop
  // doesn't visit, can still count here.
  bool anyDown = v.anyKeyDown || v.anyKeyPressed;
  bool anyPressed = v.anyKeyPressed != 0;
  bool anyReleased = v.anyKeyReleased != 0;
  for (int32_t k = kIOFirstEventKey; k < kIOKeyCount; ++k) {
    const bool pressed = v.keyPressed[k] != 0;
    if (v.keyDown[k] || pressed) {
      PerformListedKeyboardEvent(k);
      anyDown = true;
    }
    if (pressed) {
      PerformListedKeyPressEvent(k);
      anyPressed = true;
    }
    if (v.keyReleased[k]) {
      PerformListedKeyReleaseEvent(k);
      anyReleased = true;
    }
  }
  // These follow the per-key events, and a pass raises one of the two subtypes for each sort.
  PerformListedKeyboardEvent(anyDown ? kKeyAny : kKeyNone);
  PerformListedKeyPressEvent(anyPressed ? kKeyAny : kKeyNone);
  PerformListedKeyReleaseEvent(anyReleased ? kKeyAny : kKeyNone);
}

void PerformMouseEvents() {
  const ProfilerZone zone(kSectionHandleMouse);
  if (g_EventPassHooks.windowVisible != nullptr && !g_EventPassHooks.windowVisible()) return;
  if (g_EventPassHooks.overlayWantsMouse != nullptr && g_EventPassHooks.overlayWantsMouse()) return;
  // The recogniser sits behind the checks above, so gestures do not advance while the window is
  // hidden or the overlay holds the mouse.
  if (g_EventPassHooks.gestureUpdate != nullptr) g_EventPassHooks.gestureUpdate();
  MouseCache_Refresh();
  MouseButtons_Raise();
  PerformMouseEnterLeaveEvents();
  if (IO_WheelUp(0)) PerformListedMouseEvent(kMouseWheelUp);
  if (IO_WheelDown(0)) PerformListedMouseEvent(kMouseWheelDown);
}
