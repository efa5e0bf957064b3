// HostWindow_SDL: what the other host layers need to see of the window layer's SDL side. Only
// host/ includes this header.
//
// Owns nothing; declares the key translation (HostKeys.cpp) and the window's SDL handle.
#pragma once

#include <SDL2/SDL.h>

#include "host/window/HostWindow.h"

// Starts SDL subsystems for every host layer. SDL takes SIGINT and SIGTERM for itself when it first
// starts unless told not to, and the first layer to start it may be the gamepads', before any
// window: the signals are the runner's own (host/signals), so every start goes through here.
bool HostSDL_InitSubSystem(uint32_t flags);

// The SDL window behind a host window (the gpu layer makes its context current on it).
SDL_Window* HostWindow_GetSDLWindow(const HostWindow* window);
// Swap chains count themselves on their window: destroying a window that one still presents to
// is an ownership fault and stops the program with a diagnostic.
void HostWindow_AddSwapChain(HostWindow* window);
void HostWindow_RemoveSwapChain(HostWindow* window);

// A key of the system underneath as the virtual key the window procedure expects, and whether the
// key-message lParam carries the extended-key bit (right-hand Ctrl and Alt, the navigation block,
// keypad Enter and Divide, ...). virtualKey 0 means the key has no virtual key and is dropped.
struct HostKeyCode {
  int virtualKey;
  bool extended;
};
HostKeyCode HostKeys_FromSDL(SDL_Scancode scancode, SDL_Keycode keycode, uint16_t modifiers);
// The character a virtual key types on a US layout with Shift and Caps Lock as given; 0 for a key
// that types none (the control characters of Backspace, Tab, Enter and Escape are the caller's).
int HostKeys_TypedChar(int virtualKey, bool shift, bool capsLock);
