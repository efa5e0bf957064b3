// Function_Window: the bodies of the window_* and display_* built-ins that the graphics family
// registers (its table names them in their fixed order).
// Threads: main thread only, like every built-in.
#pragma once

#include "Files/Code/Code_Function.h"

// Declares one built-in with the five parameters that a function table row expects. A change here
// has to be made in WINDOW_BUILTIN in the .cpp as well, or the definitions become overloads that
// these declarations do not name.
#define WINDOW_BUILTIN_DECL(name) \
  void name(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args)

WINDOW_BUILTIN_DECL(F_DisplayGetWidth);
WINDOW_BUILTIN_DECL(F_DisplayGetHeight);
WINDOW_BUILTIN_DECL(F_DisplayGetFrequency);
WINDOW_BUILTIN_DECL(F_DisplayGetOrientation);
// Takes the antialiasing level and the vsync flag, in that order; only the low 8 bits of the level
// count.
WINDOW_BUILTIN_DECL(F_DisplayReset);
WINDOW_BUILTIN_DECL(F_DisplayMouseGetX);
WINDOW_BUILTIN_DECL(F_DisplayMouseGetY);
WINDOW_BUILTIN_DECL(F_DisplayMouseSet);
WINDOW_BUILTIN_DECL(F_DisplaySetWindowsAlternateSync);
WINDOW_BUILTIN_DECL(F_DisplaySetUiVisibility);
WINDOW_BUILTIN_DECL(F_DisplaySetTimingMethod);
WINDOW_BUILTIN_DECL(F_DisplayGetTimingMethod);
WINDOW_BUILTIN_DECL(F_DisplaySetSleepMargin);
WINDOW_BUILTIN_DECL(F_DisplayGetSleepMargin);
// One body for several setters that have no effect here. Giving it an effect would change every
// built-in registered with it.
WINDOW_BUILTIN_DECL(F_WindowSetNothing);
WINDOW_BUILTIN_DECL(F_WindowGetZero);
WINDOW_BUILTIN_DECL(F_WindowGetVisible);
WINDOW_BUILTIN_DECL(F_WindowSetFullscreen);
WINDOW_BUILTIN_DECL(F_WindowGetFullscreen);
WINDOW_BUILTIN_DECL(F_WindowSetShowBorder);
WINDOW_BUILTIN_DECL(F_WindowGetShowBorder);
WINDOW_BUILTIN_DECL(F_WindowSetCaption);
WINDOW_BUILTIN_DECL(F_WindowGetCaption);
WINDOW_BUILTIN_DECL(F_WindowSetCursor);
WINDOW_BUILTIN_DECL(F_WindowGetCursor);
WINDOW_BUILTIN_DECL(F_WindowSetColour);
WINDOW_BUILTIN_DECL(F_WindowGetColour);
WINDOW_BUILTIN_DECL(F_WindowEnableBorderlessFullscreen);
WINDOW_BUILTIN_DECL(F_WindowGetBorderlessFullscreen);
WINDOW_BUILTIN_DECL(F_WindowSetMinWidth);
WINDOW_BUILTIN_DECL(F_WindowSetMaxWidth);
WINDOW_BUILTIN_DECL(F_WindowSetMinHeight);
WINDOW_BUILTIN_DECL(F_WindowSetMaxHeight);
WINDOW_BUILTIN_DECL(F_WindowSetPosition);
WINDOW_BUILTIN_DECL(F_WindowSetSize);
WINDOW_BUILTIN_DECL(F_WindowSetRectangle);
WINDOW_BUILTIN_DECL(F_WindowCenter);
// Has an empty body: the call is accepted and changes nothing.
WINDOW_BUILTIN_DECL(F_WindowDefault);
WINDOW_BUILTIN_DECL(F_WindowGetX);
WINDOW_BUILTIN_DECL(F_WindowGetY);
WINDOW_BUILTIN_DECL(F_WindowGetWidth);
WINDOW_BUILTIN_DECL(F_WindowGetHeight);
// Answers with an array, unlike the neighbouring size and position getters, which answer with a
// number.
WINDOW_BUILTIN_DECL(F_WindowGetVisibleRects);
WINDOW_BUILTIN_DECL(F_WindowMinimise);
WINDOW_BUILTIN_DECL(F_WindowRestore);
WINDOW_BUILTIN_DECL(F_WindowMouseGetX);
WINDOW_BUILTIN_DECL(F_WindowMouseGetY);
WINDOW_BUILTIN_DECL(F_WindowMouseSet);
WINDOW_BUILTIN_DECL(F_WindowMouseSetLocked);
// Answers with a boolean value and not with 1.0 or 0.0 as the other yes-or-no getters of this
// family do.
WINDOW_BUILTIN_DECL(F_WindowMouseGetLocked);
WINDOW_BUILTIN_DECL(F_WindowMouseGetDeltaX);
WINDOW_BUILTIN_DECL(F_WindowMouseGetDeltaY);
WINDOW_BUILTIN_DECL(F_WindowViewMouseGetX);
WINDOW_BUILTIN_DECL(F_WindowViewMouseGetY);
WINDOW_BUILTIN_DECL(F_WindowViewsMouseGetX);
WINDOW_BUILTIN_DECL(F_WindowViewsMouseGetY);

// Clipboard, window handle and device, and the screen's pixel density.
WINDOW_BUILTIN_DECL(F_ClipboardHasText);
WINDOW_BUILTIN_DECL(F_ClipboardGetText);
// Sets the result only when the text is null, to 0; otherwise the result is left as preset.
WINDOW_BUILTIN_DECL(F_ClipboardSetText);
// This one and F_WindowDevice answer with a raw pointer value, which stays owned by the window and
// graphics code.
WINDOW_BUILTIN_DECL(F_WindowHandle);
WINDOW_BUILTIN_DECL(F_WindowDevice);
// The density and device mouse bodies are registered by the platform family's table in
// Quenta_Functions.cpp.
WINDOW_BUILTIN_DECL(F_DisplayGetDpiX);
WINDOW_BUILTIN_DECL(F_DisplayGetDpiY);
// A mouse device's position in the room through the views; 0 for devices above 9.
WINDOW_BUILTIN_DECL(F_DeviceMouseX);
WINDOW_BUILTIN_DECL(F_DeviceMouseY);
