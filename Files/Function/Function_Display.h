// Function_Display: the display and application-surface built-ins of the platform family: the GUI
// size and maximise settings and the GUI size queries, the application surface's switches and its
// place in the window, the devices' raw mouse positions, and the release-mode switch of argument
// validation.
//
// Owns nothing: the GUI settings and surface switches live in the draw-pass record (Room_Draw),
// the mouse positions in the input module.
// Threads: main thread only.
#pragma once

#include "Files/Code/Code_Function.h"

// The body of one of these built-ins by name; null for any other name. The platform family
// registers them in its own order.
BuiltinFunction Display_PlatformBody(const char* name);
