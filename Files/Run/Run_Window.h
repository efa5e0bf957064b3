// Run_Window: the window commands behind the window_* and display_* built-ins: the caption, the
// cursor, the border and fullscreen switches, the window's place and size, the mouse lock and
// placement, the monitors' rectangles, and the display's frame timing and sleep settings. Changes
// that need the swap chain rebuilt only ask for the display reset; the reset of the next frame
// applies them and then calls Window_OnDisplayReset.
//
// Owns: the window command record (caption, cursor kind, size limits, border style, fullscreen and
// borderless flags, pending position and centring, the saved windowed size, the frame-sleep flag).
// Does not: own the window (VorlaneM), the swap chain or the reset itself (GR_D3D), or the mouse
// lock's per-frame centring and deltas (the input module).
// Threads: main thread only, except the frame-sleep flag, which the frame pacing reads and which
// is exchanged atomically.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "host/window/HostDisplay.h"

constexpr int32_t kWindowCursorUnchanged = -1;  // image of a cursor kind that changes nothing
constexpr int32_t kWindowCursorArrow = 0;       // cursor kinds: the arrow, and none
constexpr int32_t kWindowCursorNone = -1;

struct WindowCommandState {
  std::string caption;
  bool captionSet = false;  // until a script sets it, the game's own caption
  int32_t cursor = 0;
  int32_t minWidth = -1, maxWidth = -1, minHeight = -1, maxHeight = -1;
  bool bordered = true;  // the current style is the bordered one
  bool fullscreen = false;
  bool borderlessFullscreen = false;
  bool centreAfterReset = false;
  bool positionPending = false;
  int32_t pendingX = 0, pendingY = 0;
  int32_t savedWidth = 0, savedHeight = 0;  // client size before the last switch to fullscreen
  std::atomic<uint8_t> frameSleep{1};
};
extern WindowCommandState g_WindowCommands;

// The record as at start (start-up and test fixtures).
void Window_ResetCommands();

// The image index that a cursor kind shows, kWindowCursorUnchanged for kinds that change nothing.
int32_t Window_CursorImageOf(int32_t kind);

const char* Window_GetCaption();
void Window_SetCaption(const char* caption);
uint32_t Window_GetColour();
int32_t Window_GetCursor();
void Window_SetCursor(int32_t kind);
bool Window_GetFullscreen();
void Window_SetFullscreen(bool fullscreen);
// The window manager put the window into fullscreen or took it out on its own: the game's state
// follows the window's.
void Window_OnFullscreenFromOutside(bool fullscreen);
void Window_EnableBorderlessFullscreen(bool on);
bool Window_GetBorderlessFullscreen();
bool Window_GetShowBorder();
void Window_SetShowBorder(bool show);
int32_t Window_GetWidth();
int32_t Window_GetHeight();
int32_t Window_GetX();
int32_t Window_GetY();
void Window_SetPosition(int32_t x, int32_t y);
void Window_SetSize(int32_t width, int32_t height);
void Window_SetRectangle(int32_t x, int32_t y, int32_t width, int32_t height);
void Window_Center();
void Window_SetSizeLimit(int32_t* limit, int32_t value);
void Window_Minimise();
void Window_Restore();
int32_t Window_MouseGetX();
int32_t Window_MouseGetY();
void Window_MouseSet(int32_t x, int32_t y);
void Window_MouseSetLocked(bool locked);
bool Window_IsForeground();

// For every monitor in the desktop's order: the part of the rectangle on it (left, top, right,
// bottom; zeros when they do not meet), then the monitor's own rectangle.
std::vector<int32_t> Window_GetVisibleRects(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// The monitor the rectangle overlaps most (first on ties); with nearest allowed and no overlap,
// the one with the smallest gap. -1 when there is none to choose.
int32_t Monitor_Choose(const HostRect& window, const std::vector<HostRect>& monitors, bool allowNearest);
// Where a window that lies on no monitor moves: onto the nearest one's edge. False when it lies on
// one already (nothing to do).
bool Window_KeepOnScreenPosition(const HostRect& window, const std::vector<HostRect>& monitors, int32_t* x,
                                 int32_t* y);

// The display reset's part: centring, the kept position, and bringing the window back onto a
// monitor.
void Window_OnDisplayReset();
// The frame's display reset when one was asked for (and a device exists), then the part above.
void Window_ApplyDisplayReset();

// display_set_timing_method: 0 to 3 are stored (2 clears the frame-sleep flag), others ignored.
void Display_SetTimingMethodChecked(int32_t method);
