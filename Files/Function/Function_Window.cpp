// Function_Window: the window and display built-ins. They read their arguments, forward to the
// window commands (Run_Window) and the display, and shape the answers; what they change lives
// there. Built-ins "with no result" leave the result as the call preset it.
#include "Files/Function/Function_Window.h"

#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Method.h"
#include "Files/Function/Function_ArgPad.h"
#include "Files/Graphics_API/DirectX11/GR_D3D.h"
#include "Files/IO/IO_Main.h"
#include "Files/Option/Option.h"
#include "Files/Room/View_Mapping.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Window.h"
#include "Platform/Timing.h"
#include "Win32/VorlaneM.h"
#include "host/window/HostDisplay.h"

namespace {

// Keeps the low 8 bits of the level a script passes to the display reset, so 0x102 becomes 2 and
// -1 becomes 255. The level handed on is therefore in the range 0 to 255.
constexpr int32_t kWindowAntialiasMask = 0xFF;

// The shared signature of the built-ins below. Parameters are marked maybe_unused because many
// bodies ignore self, other or the arguments. The types and their order must match
// WINDOW_BUILTIN_DECL in the header, since a differing list would define an overload and leave the
// declared function without a body.
#define WINDOW_BUILTIN(name) \
  void name([[maybe_unused]] RValue& result, [[maybe_unused]] QnObjectBase* self, [[maybe_unused]] QnObjectBase* other, \
            [[maybe_unused]] int argc, [[maybe_unused]] RValue* args)

// The arguments, padded with undefined values when a call passes fewer than the body reads.
struct WindowArgs {
  // Declared before args on purpose: members are built in declaration order, and the constructor
  // passes &pad while it initialises args. With the two swapped, the pad would be handed out
  // before it was constructed.
  ArgPad pad;
  // The pointer the bodies read through. It may lead into this object's own pad, so a WindowArgs
  // stays in the scope that reads it and is not copied or returned.
  RValue* args;
  WindowArgs(RValue* given, int argc, int need) : args(Function_ArgsAtLeast(given, argc, need, &pad)) {}
};

// The usual way out for a numeric answer. Integer and float answers are widened to double at the
// call.
void WindowFn_Real(RValue& result, double value) { RValue_SetReal(&result, value); }

// A view's mouse position in the room: 0 for a view outside 0 to 31 or one that is not set up, so
// that a script asking about a missing view gets a number rather than whatever came before.
double WindowFn_ViewMouse(int32_t view, bool wantX) {
  // Both coordinates are mapped on every call, even though one is returned. The X and Y built-ins
  // therefore each do a full mapping, from the mouse position at the time of their own call.
  float x = 0.0f;
  float y = 0.0f;
  if (!View_WindowToRoom(view, Input_GetDeviceMouseX(0), Input_GetDeviceMouseY(0), &x, &y, true)) return 0.0;
  return wantX ? static_cast<double>(x) : static_cast<double>(y);
}

}  // namespace

WINDOW_BUILTIN(F_DisplayGetWidth) { WindowFn_Real(result, GetActualDisplayWidth()); }
WINDOW_BUILTIN(F_DisplayGetHeight) { WindowFn_Real(result, GetActualDisplayHeight()); }
WINDOW_BUILTIN(F_DisplayGetFrequency) { WindowFn_Real(result, HostWindow_GetRefreshRate(Window_GetHandle())); }
WINDOW_BUILTIN(F_DisplayGetOrientation) { WindowFn_Real(result, 0.0); }

WINDOW_BUILTIN(F_DisplayReset) {
  WindowArgs a(args, argc, 2);
  // Both arguments are read into locals before the reset is requested, so the request and the
  // frame state below receive the same vsync value.
  const int32_t level = QnGetInt32(a.args, 0) & kWindowAntialiasMask;
  const bool vsync = QnGetBool(a.args, 1);
  Display_RequestReset(level, vsync);
  // The frame state keeps its own copy of the vsync choice. Passing it to Display_RequestReset
  // alone would leave this copy at the old value.
  g_FrameState.vsync = vsync;
}

WINDOW_BUILTIN(F_DisplayMouseGetX) {
  int32_t x = 0;
  // The coordinate that is not wanted is passed as null, and x starts at 0 so that the result has
  // a defined value even if nothing is written to it.
  HostWindow_GetGlobalCursor(&x, nullptr);
  WindowFn_Real(result, x);
}
WINDOW_BUILTIN(F_DisplayMouseGetY) {
  int32_t y = 0;
  HostWindow_GetGlobalCursor(nullptr, &y);
  WindowFn_Real(result, y);
}
WINDOW_BUILTIN(F_DisplayMouseSet) {
  WindowArgs a(args, argc, 2);
  const int32_t x = QnGetInt32(a.args, 0);
  const int32_t y = QnGetInt32(a.args, 1);
  // The cursor is moved only while the game's window has the focus; otherwise the call is dropped
  // without a report, and the mouse stays with whichever program the player is using.
  if (g_Window.focus) HostWindow_WarpGlobalCursor(x, y);
}

WINDOW_BUILTIN(F_DisplaySetWindowsAlternateSync) { WindowFn_Real(result, 0.0); }
WINDOW_BUILTIN(F_DisplaySetUiVisibility) { WindowFn_Real(result, 0.0); }

WINDOW_BUILTIN(F_DisplaySetTimingMethod) {
  WindowArgs a(args, argc, 1);
  Display_SetTimingMethodChecked(QnGetInt32(a.args, 0));
}
WINDOW_BUILTIN(F_DisplayGetTimingMethod) { WindowFn_Real(result, g_FrameState.timingMethod); }
WINDOW_BUILTIN(F_DisplaySetSleepMargin) {
  WindowArgs a(args, argc, 1);
  // Stored as given, with no range check here; display_get_sleep_margin hands the same number
  // back.
  SleepMargin = QnGetInt32(a.args, 0);
}
WINDOW_BUILTIN(F_DisplayGetSleepMargin) { WindowFn_Real(result, SleepMargin); }

// window_set_visible, _showicons, _sizeable, _stayontop: the argument is read and nothing changes.
WINDOW_BUILTIN(F_WindowSetNothing) {
  WindowArgs a(args, argc, 1);
  (void)QnGetBool(a.args, 0);
}
// Answers 0 whatever the arguments are, so one body can serve several getters that have nothing to
// report.
WINDOW_BUILTIN(F_WindowGetZero) { WindowFn_Real(result, 0.0); }
WINDOW_BUILTIN(F_WindowGetVisible) { WindowFn_Real(result, 1.0); }

WINDOW_BUILTIN(F_WindowSetFullscreen) {
  WindowArgs a(args, argc, 1);
  Window_SetFullscreen(QnGetBool(a.args, 0));
}
WINDOW_BUILTIN(F_WindowGetFullscreen) { WindowFn_Real(result, Window_GetFullscreen() ? 1.0 : 0.0); }
WINDOW_BUILTIN(F_WindowSetShowBorder) {
  WindowArgs a(args, argc, 1);
  Window_SetShowBorder(QnGetBool(a.args, 0));
}
WINDOW_BUILTIN(F_WindowGetShowBorder) { WindowFn_Real(result, Window_GetShowBorder() ? 1.0 : 0.0); }

WINDOW_BUILTIN(F_WindowSetCaption) {
  WindowArgs a(args, argc, 1);
  Window_SetCaption(QnGetString(a.args, 0));
}
// The caption is copied into the result, so a later caption change does not alter a string the
// script already holds.
WINDOW_BUILTIN(F_WindowGetCaption) { RValue_SetStringCopy(&result, Window_GetCaption()); }

WINDOW_BUILTIN(F_WindowSetCursor) {
  WindowArgs a(args, argc, 1);
  Window_SetCursor(QnGetInt32(a.args, 0));
}
WINDOW_BUILTIN(F_WindowGetCursor) { WindowFn_Real(result, Window_GetCursor()); }

WINDOW_BUILTIN(F_WindowSetColour) {
  WindowArgs a(args, argc, 1);
  Window_SetColour(QnGetUint32(a.args, 0));
}
WINDOW_BUILTIN(F_WindowGetColour) { WindowFn_Real(result, Window_GetColour()); }

WINDOW_BUILTIN(F_WindowEnableBorderlessFullscreen) {
  WindowArgs a(args, argc, 1);
  Window_EnableBorderlessFullscreen(QnGetBool(a.args, 0));
}
WINDOW_BUILTIN(F_WindowGetBorderlessFullscreen) {
  WindowFn_Real(result, Window_GetBorderlessFullscreen() ? 1.0 : 0.0);
}

WINDOW_BUILTIN(F_WindowSetMinWidth) {
  WindowArgs a(args, argc, 1);
  // The four limit setters differ only in the field whose address they pass; Window_SetSizeLimit
  // does the storing, so a rule about limits belongs there and not in four places.
  Window_SetSizeLimit(&g_WindowCommands.minWidth, QnGetInt32(a.args, 0));
}
WINDOW_BUILTIN(F_WindowSetMaxWidth) {
  WindowArgs a(args, argc, 1);
  Window_SetSizeLimit(&g_WindowCommands.maxWidth, QnGetInt32(a.args, 0));
}
WINDOW_BUILTIN(F_WindowSetMinHeight) {
  WindowArgs a(args, argc, 1);
  Window_SetSizeLimit(&g_WindowCommands.minHeight, QnGetInt32(a.args, 0));
}
WINDOW_BUILTIN(F_WindowSetMaxHeight) {
  WindowArgs a(args, argc, 1);
  Window_SetSizeLimit(&g_WindowCommands.maxHeight, QnGetInt32(a.args, 0));
}

WINDOW_BUILTIN(F_WindowSetPosition) {
  WindowArgs a(args, argc, 2);
  Window_SetPosition(QnGetInt32(a.args, 0), QnGetInt32(a.args, 1));
}
WINDOW_BUILTIN(F_WindowSetSize) {
  WindowArgs a(args, argc, 2);
  Window_SetSize(QnGetInt32(a.args, 0), QnGetInt32(a.args, 1));
}
WINDOW_BUILTIN(F_WindowSetRectangle) {
  WindowArgs a(args, argc, 4);
  // C++ leaves open the order in which these four reads run. Each one names its own index, so the
  // values still land in the right parameters.
  Window_SetRectangle(QnGetInt32(a.args, 0), QnGetInt32(a.args, 1), QnGetInt32(a.args, 2), QnGetInt32(a.args, 3));
}
WINDOW_BUILTIN(F_WindowCenter) { Window_Center(); }
WINDOW_BUILTIN(F_WindowDefault) {}
WINDOW_BUILTIN(F_WindowGetX) { WindowFn_Real(result, Window_GetX()); }
WINDOW_BUILTIN(F_WindowGetY) { WindowFn_Real(result, Window_GetY()); }
WINDOW_BUILTIN(F_WindowGetWidth) { WindowFn_Real(result, Window_GetWidth()); }
WINDOW_BUILTIN(F_WindowGetHeight) { WindowFn_Real(result, Window_GetHeight()); }

WINDOW_BUILTIN(F_WindowGetVisibleRects) {
  WindowArgs a(args, argc, 4);
  const std::vector<int32_t> rects = Window_GetVisibleRects(QnGetInt32(a.args, 0), QnGetInt32(a.args, 1),
                                                            QnGetInt32(a.args, 2), QnGetInt32(a.args, 3));
  // Turns the flat list of integers into script values, one per number. The elements are new, so
  // they are initialised and not set over an old value. An empty list gives a count of 0 and an
  // empty array.
  std::vector<RValue> values(rects.size());
  for (size_t i = 0; i < rects.size(); ++i) RValue_InitReal(&values[i], rects[i]);
  F_NewVLSArray(result, self, other, static_cast<int>(values.size()), values.data());
}

WINDOW_BUILTIN(F_WindowMinimise) { Window_Minimise(); }
WINDOW_BUILTIN(F_WindowRestore) { Window_Restore(); }
WINDOW_BUILTIN(F_WindowMouseGetX) { WindowFn_Real(result, Window_MouseGetX()); }
WINDOW_BUILTIN(F_WindowMouseGetY) { WindowFn_Real(result, Window_MouseGetY()); }
WINDOW_BUILTIN(F_WindowMouseSet) {
  WindowArgs a(args, argc, 2);
  Window_MouseSet(QnGetInt32(a.args, 0), QnGetInt32(a.args, 1));
}
WINDOW_BUILTIN(F_WindowMouseSetLocked) {
  WindowArgs a(args, argc, 1);
  Window_MouseSetLocked(QnGetBool(a.args, 0));
}
WINDOW_BUILTIN(F_WindowMouseGetLocked) {
  // The preset result is released before a boolean is built in its place. This getter answers with
  // a real boolean, unlike window_get_fullscreen, which answers 1.0 or 0.0.
  RValue_Free(&result);
  RValue_InitBool(&result, IO_GetMouseLock() ? 1 : 0);
}
WINDOW_BUILTIN(F_WindowMouseGetDeltaX) { WindowFn_Real(result, IO_GetMouseDeltaX()); }
WINDOW_BUILTIN(F_WindowMouseGetDeltaY) { WindowFn_Real(result, IO_GetMouseDeltaY()); }

WINDOW_BUILTIN(F_WindowViewMouseGetX) {
  WindowArgs a(args, argc, 1);
  WindowFn_Real(result, WindowFn_ViewMouse(QnGetInt32(a.args, 0), true));
}
WINDOW_BUILTIN(F_WindowViewMouseGetY) {
  WindowArgs a(args, argc, 1);
  WindowFn_Real(result, WindowFn_ViewMouse(QnGetInt32(a.args, 0), false));
}
// The view is not chosen by the script here, unlike in the two built-ins above; device 0 is the
// mouse being asked about.
WINDOW_BUILTIN(F_WindowViewsMouseGetX) { WindowFn_Real(result, ViewsMouseGetX(0)); }
WINDOW_BUILTIN(F_WindowViewsMouseGetY) { WindowFn_Real(result, ViewsMouseGetY(0)); }

// ---- clipboard, handles, density, device mice -------------------------------------------------------

namespace {

// Highest mouse device number accepted, so 0 to 9 are valid. Both device built-ins test against
// it, and they must agree.
constexpr int32_t kWindowMouseDeviceLast = 9;

// Writes a pointer value by hand. The old value is freed first, because overwriting the fields
// would lose whatever it held; flags and kind are then both set, so nothing of the old value
// remains.
void WindowFn_Pointer(RValue& result, void* pointer) {
  RValue_Free(&result);
  result.ptr = pointer;
  result.flags = 0;
  result.kind = VALUE_PTR;
}

// Returns the number and not the argument pointer, because the padding lives in this function's
// frame and is gone once it returns.
int32_t WindowFn_DeviceArg(RValue* args, int argc) {
  WindowArgs a(args, argc, 1);
  return QnGetInt32(a.args, 0);
}

}  // namespace

WINDOW_BUILTIN(F_ClipboardHasText) { WindowFn_Real(result, HostWindow_HasClipboardText() ? 1.0 : 0.0); }
// The temporary string lives until the end of this statement, which is long enough for the copy to
// be made from its characters.
WINDOW_BUILTIN(F_ClipboardGetText) { RValue_SetStringCopy(&result, HostWindow_GetClipboardText().c_str()); }

WINDOW_BUILTIN(F_ClipboardSetText) {
  WindowArgs a(args, argc, 1);
  const char* text = QnGetString(a.args, 0);
  // A null text is answered with 0 and leaves the clipboard alone, which keeps it apart from the
  // empty text handled below. On the path that does store text, the result stays as the call
  // preset it.
  if (text == nullptr) {
    WindowFn_Real(result, 0.0);
    return;
  }
  // The empty text clears the clipboard: afterwards it offers no text.
  HostWindow_PutClipboardText(text);
}

WINDOW_BUILTIN(F_WindowHandle) { WindowFn_Pointer(result, Window_GetHandle()); }
WINDOW_BUILTIN(F_WindowDevice) { WindowFn_Pointer(result, GR_D3D_Device()); }

WINDOW_BUILTIN(F_DisplayGetDpiX) {
  float x = 0.0f;
  HostWindow_GetDpi(&x, nullptr);
  WindowFn_Real(result, x);
}
WINDOW_BUILTIN(F_DisplayGetDpiY) {
  float y = 0.0f;
  HostWindow_GetDpi(nullptr, &y);
  WindowFn_Real(result, y);
}

WINDOW_BUILTIN(F_DeviceMouseX) {
  const int32_t device = WindowFn_DeviceArg(args, argc);
  // The range is tested before the views are asked, so device -1 or 10 answers 0 without reaching
  // ViewsMouseGetX.
  WindowFn_Real(result, device >= 0 && device <= kWindowMouseDeviceLast ? ViewsMouseGetX(device) : 0);
}
WINDOW_BUILTIN(F_DeviceMouseY) {
  const int32_t device = WindowFn_DeviceArg(args, argc);
  WindowFn_Real(result, device >= 0 && device <= kWindowMouseDeviceLast ? ViewsMouseGetY(device) : 0);
}
