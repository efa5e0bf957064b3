// HostDisplay: the desktop's window placement, cursors, monitors and clipboard on SDL2 (see the
// header).
#include "host/window/HostDisplay.h"

#include <algorithm>

#include "host/window/HostWindow_SDL.h"
#include "host/window/HostX11.h"

namespace {

// Forwards requests about windows, cursors, monitors and the clipboard to SDL. Calls that act on a
// window first look up its SDL window and do nothing, or give a neutral answer, when there is
// none; calls about the desktop ask whether SDL's video subsystem is up. The last cursor image
// asked for is kept in one record with the system cursors, which are made on first need and freed
// at shutdown. Focus and the cursor's screen position are read through a replaceable function
// table instead of straight from SDL.
constexpr float kHostDefaultDpi = 96.0f;

struct HostDisplayState {
  SDL_Cursor* cursors[kHostCursorCount] = {};
  // Kept apart from the array because a null entry alone cannot tell "not made yet" from "SDL
  // could not make it".
  bool cursorsMade = false;
  int32_t shown = kHostCursorArrow;
};
HostDisplayState g_hostDisplay;

bool HostDisplay_VideoUp() { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }

SDL_Window* HostDisplay_Sdl(const HostWindow* window) {
  return window != nullptr ? HostWindow_GetSDLWindow(window) : nullptr;
}

// The system cursor behind each image; the up arrow and help have no desktop cursor of their own.
SDL_SystemCursor HostDisplay_SystemCursorOf(int32_t image) {
  switch (image) {
    case kHostCursorCross: return SDL_SYSTEM_CURSOR_CROSSHAIR;
    case kHostCursorIBeam: return SDL_SYSTEM_CURSOR_IBEAM;
    case kHostCursorSizeNESW: return SDL_SYSTEM_CURSOR_SIZENESW;
    case kHostCursorSizeNS: return SDL_SYSTEM_CURSOR_SIZENS;
    case kHostCursorSizeNWSE: return SDL_SYSTEM_CURSOR_SIZENWSE;
    case kHostCursorSizeWE: return SDL_SYSTEM_CURSOR_SIZEWE;
    case kHostCursorWait: return SDL_SYSTEM_CURSOR_WAIT;
    case kHostCursorHand: return SDL_SYSTEM_CURSOR_HAND;
    case kHostCursorNo: return SDL_SYSTEM_CURSOR_NO;
    case kHostCursorAppStarting: return SDL_SYSTEM_CURSOR_WAITARROW;
    case kHostCursorSizeAll: return SDL_SYSTEM_CURSOR_SIZEALL;
    // Catches the arrow itself and the images without a desktop counterpart.
    default: return SDL_SYSTEM_CURSOR_ARROW;
  }
}

void HostDisplay_MakeCursors() {
  if (g_hostDisplay.cursorsMade) return;
  for (int32_t i = 0; i < kHostCursorCount; ++i) {
    // This slot stays null: HostWindow_SetCursorImage hides the cursor for it and never looks the
    // slot up.
    if (i == kHostCursorNone) continue;
    g_hostDisplay.cursors[i] = SDL_CreateSystemCursor(HostDisplay_SystemCursorOf(i));
  }
  // Set even when SDL failed to make some cursor, so a failed one stays null and is not tried
  // again until HostDisplay_Shutdown clears the flag.
  g_hostDisplay.cursorsMade = true;
}

bool HostDisplay_SystemHasFocus(const HostWindow* window) {
  SDL_Window* sdl = HostDisplay_Sdl(window);
  return sdl != nullptr && (SDL_GetWindowFlags(sdl) & SDL_WINDOW_INPUT_FOCUS) != 0;
}

bool HostDisplay_SystemGlobalCursor(int32_t* x, int32_t* y) {
  if (!HostDisplay_VideoUp()) return false;
  int px = 0;
  int py = 0;
  SDL_GetGlobalMouseState(&px, &py);
  *x = px;
  *y = py;
  return true;
}

constexpr HostDesktop kHostSystemDesktop = {HostDisplay_SystemHasFocus, HostDisplay_SystemGlobalCursor};
// Kept apart from the display state: a shutdown of the video system leaves a test's table in place.
const HostDesktop* g_hostDesktop = &kHostSystemDesktop;

}  // namespace

void HostDisplay_Shutdown() {
  // Taken by reference so that the null written below lands in the array itself.
  for (SDL_Cursor*& cursor : g_hostDisplay.cursors) {
    if (cursor != nullptr) SDL_FreeCursor(cursor);
    cursor = nullptr;
  }
  // Clears cursorsMade too, so a later HostWindow_SetCursorImage makes a fresh set, and puts the
  // remembered image back to the arrow.
  g_hostDisplay = HostDisplayState{};
}

bool HostWindow_GetPosition(const HostWindow* window, int32_t* x, int32_t* y) {
  int px = 0;
  int py = 0;
  SDL_Window* sdl = HostDisplay_Sdl(window);
  if (sdl != nullptr) SDL_GetWindowPosition(sdl, &px, &py);
  if (x != nullptr) *x = px;
  if (y != nullptr) *y = py;
  return sdl != nullptr;
}

void HostWindow_SetPosition(HostWindow* window, int32_t x, int32_t y) {
  if (SDL_Window* sdl = HostDisplay_Sdl(window)) SDL_SetWindowPosition(sdl, x, y);
}

void HostWindow_Center(HostWindow* window) {
  SDL_Window* sdl = HostDisplay_Sdl(window);
  if (sdl == nullptr) return;
  // SDL answers a negative number when it cannot tell the display; the first display is used then.
  const int display = std::max(SDL_GetWindowDisplayIndex(sdl), 0);
  SDL_SetWindowPosition(sdl, static_cast<int>(SDL_WINDOWPOS_CENTERED_DISPLAY(display)),
                        static_cast<int>(SDL_WINDOWPOS_CENTERED_DISPLAY(display)));
}

void HostWindow_GetFrame(const HostWindow* window, HostRect* frame) {
  *frame = HostRect{};
  SDL_Window* sdl = HostDisplay_Sdl(window);
  int top = 0, left = 0, bottom = 0, right = 0;
  // SDL reports top, left, bottom, right while HostRect holds left, top, right, bottom. The values
  // are border thicknesses, not screen coordinates.
  if (sdl != nullptr && SDL_GetWindowBordersSize(sdl, &top, &left, &bottom, &right) == 0) {
    *frame = HostRect{left, top, right, bottom};
  }
}

void HostWindow_SetBordered(HostWindow* window, bool bordered) {
  if (SDL_Window* sdl = HostDisplay_Sdl(window)) SDL_SetWindowBordered(sdl, bordered ? SDL_TRUE : SDL_FALSE);
}

bool HostWindow_IsBordered(const HostWindow* window) {
  SDL_Window* sdl = HostDisplay_Sdl(window);
  return sdl != nullptr && (SDL_GetWindowFlags(sdl) & SDL_WINDOW_BORDERLESS) == 0;
}

void HostWindow_Minimise(HostWindow* window) {
  if (SDL_Window* sdl = HostDisplay_Sdl(window)) SDL_MinimizeWindow(sdl);
}

void HostWindow_Restore(HostWindow* window) {
  if (SDL_Window* sdl = HostDisplay_Sdl(window)) SDL_RestoreWindow(sdl);
}

bool HostWindow_IsMinimised(const HostWindow* window) {
  SDL_Window* sdl = HostDisplay_Sdl(window);
  return sdl != nullptr && (SDL_GetWindowFlags(sdl) & SDL_WINDOW_MINIMIZED) != 0;
}

bool HostWindow_IsFullscreen(const HostWindow* window) {
  SDL_Window* sdl = HostDisplay_Sdl(window);
  if (sdl == nullptr) return false;
  const int manager = HostX11_ManagerFullscreen(sdl);
  // A negative answer means the window manager has nothing to say, and SDL's own flag decides
  // below; 0 and above is final, with 1 meaning fullscreen.
  if (manager >= 0) return manager == 1;
  // SDL's borderless desktop fullscreen mode includes this bit as well, so the test covers both
  // kinds of fullscreen.
  return (SDL_GetWindowFlags(sdl) & SDL_WINDOW_FULLSCREEN) != 0;
}

void HostWindow_Maximise(HostWindow* window) {
  if (SDL_Window* sdl = HostDisplay_Sdl(window)) SDL_MaximizeWindow(sdl);
}

bool HostWindow_IsMaximised(const HostWindow* window) {
  SDL_Window* sdl = HostDisplay_Sdl(window);
  return sdl != nullptr && (SDL_GetWindowFlags(sdl) & SDL_WINDOW_MAXIMIZED) != 0;
}

void HostWindow_SetSizeLimits(HostWindow* window, int32_t minWidth, int32_t minHeight, int32_t maxWidth,
                              int32_t maxHeight) {
  SDL_Window* sdl = HostDisplay_Sdl(window);
  if (sdl == nullptr) return;
  // SDL takes 0 for "no limit" on each side.
  SDL_SetWindowMinimumSize(sdl, std::max(minWidth, 0), std::max(minHeight, 0));
  SDL_SetWindowMaximumSize(sdl, std::max(maxWidth, 0), std::max(maxHeight, 0));
}

void HostWindow_SetDesktop(const HostDesktop* desktop) {
  // Only the pointer is kept, so the caller's table must outlive its use here.
  g_hostDesktop = desktop != nullptr ? desktop : &kHostSystemDesktop;
}

bool HostWindow_HasFocus(const HostWindow* window) { return g_hostDesktop->hasFocus(window); }

void HostWindow_SetCursorImage(int32_t image) {
  if (image < 0 || image >= kHostCursorCount) return;
  // Recorded before the video check, so HostWindow_GetCursorImage reports the last valid request
  // even while video is down.
  g_hostDisplay.shown = image;
  if (!HostDisplay_VideoUp()) return;
  if (image == kHostCursorNone) {
    SDL_ShowCursor(SDL_DISABLE);
    return;
  }
  HostDisplay_MakeCursors();
  // If this cursor could not be made, the one set before stays, but it is still made visible below
  // in case it was hidden.
  if (g_hostDisplay.cursors[image] != nullptr) SDL_SetCursor(g_hostDisplay.cursors[image]);
  SDL_ShowCursor(SDL_ENABLE);
}

int32_t HostWindow_GetCursorImage() { return g_hostDisplay.shown; }

bool HostWindow_GetGlobalCursor(int32_t* x, int32_t* y) {
  int32_t px = 0;
  int32_t py = 0;
  const bool ok = g_hostDesktop->globalCursor(&px, &py);
  // Drops anything a failing table may have written, so failure reads as 0, 0.
  if (!ok) px = py = 0;
  if (x != nullptr) *x = px;
  if (y != nullptr) *y = py;
  return ok;
}

void HostWindow_WarpGlobalCursor(int32_t x, int32_t y) {
  if (HostDisplay_VideoUp()) SDL_WarpMouseGlobal(x, y);
}

int32_t HostWindow_GetDisplayCount() {
  if (!HostDisplay_VideoUp()) return 0;
  // SDL's negative error result becomes a count of 0.
  return std::max(SDL_GetNumVideoDisplays(), 0);
}

bool HostWindow_GetDisplayBounds(int32_t index, HostRect* bounds) {
  *bounds = HostRect{};
  SDL_Rect r;
  // SDL gives a corner and a size, HostRect wants edges: x 1920 with width 1280 becomes left 1920,
  // right 3200, so right and bottom lie just outside the display.
  if (!HostDisplay_VideoUp() || SDL_GetDisplayBounds(index, &r) != 0) return false;
  *bounds = HostRect{r.x, r.y, r.x + r.w, r.y + r.h};
  return true;
}

int32_t HostWindow_GetRefreshRate(const HostWindow* window) {
  if (!HostDisplay_VideoUp()) return 0;
  SDL_Window* sdl = HostDisplay_Sdl(window);
  // Without a window, or when its display is unknown, the first display answers.
  const int display = sdl != nullptr ? std::max(SDL_GetWindowDisplayIndex(sdl), 0) : 0;
  SDL_DisplayMode mode;
  if (SDL_GetCurrentDisplayMode(display, &mode) != 0) return 0;
  return mode.refresh_rate;
}

void HostWindow_GetDpi(float* x, float* y) {
  float h = 0.0f;
  float v = 0.0f;
  // Written as "not greater than zero" so that NaN fails too. One bad axis replaces both, so a
  // real density is never paired with the default.
  if (!HostDisplay_VideoUp() || SDL_GetDisplayDPI(0, nullptr, &h, &v) != 0 || !(h > 0.0f) || !(v > 0.0f)) {
    h = v = kHostDefaultDpi;
  }
  if (x != nullptr) *x = h;
  if (y != nullptr) *y = v;
}

bool HostWindow_HasClipboardText() { return HostDisplay_VideoUp() && SDL_HasClipboardText() == SDL_TRUE; }

std::string HostWindow_GetClipboardText() {
  if (!HostDisplay_VideoUp()) return std::string();
  char* text = SDL_GetClipboardText();
  std::string copy = text != nullptr ? text : "";
  // SDL hands over an allocated string that must go back through SDL_free, after the copy is
  // taken; a null pointer is harmless there.
  SDL_free(text);
  return copy;
}

bool HostWindow_PutClipboardText(const char* utf8) {
  // Only null is refused; an empty string still goes to SDL and replaces the text.
  if (!HostDisplay_VideoUp() || utf8 == nullptr) return false;
  return SDL_SetClipboardText(utf8) == 0;
}
