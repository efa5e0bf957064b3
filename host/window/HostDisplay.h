// HostDisplay: what the shell's window commands need of the desktop beyond the window layer's
// windows and queue: the window's place and decoration, minimising, size limits, the system
// cursors, the mouse on the screen, the monitors with their modes and pixel density, the input
// focus and the clipboard.
//
// Owns: the system cursors (made once, on first use, freed by HostDisplay_Shutdown), the cursor
// shown, and the table that answers for the focus and the cursor on the screen.
// Deliberately does not: keep the game's window state (the shell's window commands do) or pace
// frames. Every call is harmless without a window or before the video system started.
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <string>

struct HostWindow;

// The cursors a game can ask for, by image index; the order is fixed (the window commands map
// their cursor kinds onto it).
enum HostCursor : int32_t {
  kHostCursorArrow = 0,
  kHostCursorNone = 1,
  kHostCursorCross = 2,
  kHostCursorIBeam = 3,
  kHostCursorSizeNESW = 4,
  kHostCursorSizeNS = 5,
  kHostCursorSizeNWSE = 6,
  kHostCursorSizeWE = 7,
  kHostCursorUpArrow = 8,  // the desktop has none: shows the arrow
  kHostCursorWait = 9,
  kHostCursorHand = 10,
  kHostCursorNo = 11,
  kHostCursorAppStarting = 12,
  kHostCursorHelp = 13,  // the desktop has none: shows the arrow
  kHostCursorSizeAll = 14,
  kHostCursorCount = 15,
};

struct HostRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// Where the input focus is and where the cursor stands on the screen: the system's answers unless
// a test installed a table of its own. Both calls are needed; null puts the system's back.
struct HostDesktop {
  bool (*hasFocus)(const HostWindow* window);
  bool (*globalCursor)(int32_t* x, int32_t* y);
};
void HostWindow_SetDesktop(const HostDesktop* desktop);

// Frees the cursors made here (the window layer's shut-down calls it before SDL goes).
void HostDisplay_Shutdown();

// The client area's top-left corner on the screen; false (0, 0) without a window.
bool HostWindow_GetPosition(const HostWindow* window, int32_t* x, int32_t* y);
// Places the client area's top-left corner on the screen.
void HostWindow_SetPosition(HostWindow* window, int32_t x, int32_t y);
// Centres the window on the display it is on.
void HostWindow_Center(HostWindow* window);
// The decoration around the client area (caption and frame), 0 each when there is none.
void HostWindow_GetFrame(const HostWindow* window, HostRect* frame);
// The window system keeps a fullscreen window's style: a change asked for meanwhile is lost.
void HostWindow_SetBordered(HostWindow* window, bool bordered);
bool HostWindow_IsBordered(const HostWindow* window);
void HostWindow_Minimise(HostWindow* window);
void HostWindow_Restore(HostWindow* window);
bool HostWindow_IsMinimised(const HostWindow* window);
// Whether the window covers its display: as the window manager holds it where one keeps that
// state (its own toggle included), else as it was last made.
bool HostWindow_IsFullscreen(const HostWindow* window);
// Maximised windows fill their display's work area; Restore brings them back too.
void HostWindow_Maximise(HostWindow* window);
bool HostWindow_IsMaximised(const HostWindow* window);
// Client size limits while the player resizes; 0 or less is no limit.
void HostWindow_SetSizeLimits(HostWindow* window, int32_t minWidth, int32_t minHeight, int32_t maxWidth,
                              int32_t maxHeight);
// Whether the window has the keyboard focus (is the desktop's foreground window).
bool HostWindow_HasFocus(const HostWindow* window);

// Shows one of the cursors over the game's windows.
void HostWindow_SetCursorImage(int32_t image);
int32_t HostWindow_GetCursorImage();

// The cursor on the screen (desktop coordinates); false when it cannot be read.
bool HostWindow_GetGlobalCursor(int32_t* x, int32_t* y);
void HostWindow_WarpGlobalCursor(int32_t x, int32_t y);

// The monitors, in the desktop's order, as desktop rectangles.
int32_t HostWindow_GetDisplayCount();
bool HostWindow_GetDisplayBounds(int32_t index, HostRect* bounds);
// The refresh rate in hertz of the display the window is on; 0 when unknown.
int32_t HostWindow_GetRefreshRate(const HostWindow* window);
// Logical pixels per inch of the first display; 96 each when the display cannot tell.
void HostWindow_GetDpi(float* x, float* y);

// The clipboard. Without a desktop clipboard (no display) the video system keeps one of its own
// for the process, so that copy and paste still pair up.
bool HostWindow_HasClipboardText();
std::string HostWindow_GetClipboardText();
// Replaces the clipboard's text; the empty text leaves no text there.
bool HostWindow_PutClipboardText(const char* utf8);
