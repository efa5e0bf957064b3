// Run_Window: the window commands (see the header).
#include "Files/Run/Run_Window.h"

#include <algorithm>
#include <limits>

#include "Files/Graphics/Graphics_Frame.h"
#include "Files/Graphics_API/DirectX11/GR_D3D.h"
#include "Files/IO/IO_Main.h"
#include "Files/Option/Option.h"
#include "Files/Run/GameHeader.h"
#include "Files/Run/Run_Frame.h"
#include "Win32/VorlaneM.h"
#include "host/window/HostWindow.h"

// Holds what the window commands have asked for and carries it out, either at once on the host
// window or at the next display reset. The setters record their wish in g_WindowCommands. A change
// of size or border also raises g_Display.resetRequested, and while that is up a position or
// centring is kept as pending. Window_ApplyDisplayReset then runs the device reset and hands over
// to Window_OnDisplayReset, which settles style, then place, then visibility, and clears the
// pending flags. Monitor choice is plain rectangle arithmetic, shared by the keep-on-screen step.
WindowCommandState g_WindowCommands;

namespace {

constexpr uint32_t kWindowColourMask = 0x00FFFFFFu;
constexpr int32_t kTimingMethodLast = 3;

HostWindow* WindowCmd_Handle() { return Window_GetHandle(); }

bool WindowCmd_ResetPending() { return g_Display.resetRequested; }

// The cursor image the window should show now: none while the mouse is locked.
void WindowCmd_ApplyCursor() {
  // With the option off the image is left alone, though Window_SetCursor has already recorded the
  // kind.
  if (!g_Options.showCursor) return;
  // The lock hides the cursor without touching the recorded kind, so unlocking brings the same
  // image back.
  const int32_t image = IO_GetMouseLock() ? static_cast<int32_t>(kHostCursorNone)
                                          : Window_CursorImageOf(g_WindowCommands.cursor);
  if (image != kWindowCursorUnchanged) HostWindow_SetCursorImage(image);
}

// Edges are widened to 64 bits before subtracting, so far-apart coordinates cannot overflow.
// Rectangles that only touch give 0. For example, 0..100 against 60..200 on both axes gives 40 *
// 40 = 1600.
int64_t WindowCmd_OverlapArea(const HostRect& a, const HostRect& b) {
  const int64_t w = static_cast<int64_t>(std::min(a.right, b.right)) - std::max(a.left, b.left);
  const int64_t h = static_cast<int64_t>(std::min(a.bottom, b.bottom)) - std::max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

// The gap between two rectangles that do not meet: the larger of the horizontal and vertical
// distances, each 0 when they overlap along that axis.
int64_t WindowCmd_Gap(const HostRect& a, const HostRect& b) {
  // A monitor 200 to the right and 50 below gives 200, not the sum or the diagonal.
  const int64_t dx = std::max<int64_t>({0, static_cast<int64_t>(b.left) - a.right, static_cast<int64_t>(a.left) - b.right});
  const int64_t dy = std::max<int64_t>({0, static_cast<int64_t>(b.top) - a.bottom, static_cast<int64_t>(a.top) - b.bottom});
  return std::max(dx, dy);
}

std::vector<HostRect> WindowCmd_Monitors() {
  std::vector<HostRect> monitors;
  const int32_t count = HostWindow_GetDisplayCount();
  for (int32_t i = 0; i < count; ++i) {
    HostRect r;
    // A display whose bounds cannot be read is left out, so an index into this list may differ
    // from the host's display number.
    if (HostWindow_GetDisplayBounds(i, &r)) monitors.push_back(r);
  }
  return monitors;
}

// Builds the rectangle from the window's position and client size, and moves the window only when
// Window_KeepOnScreenPosition finds that it meets no monitor.
void WindowCmd_KeepOnScreen() {
  HostWindow* window = WindowCmd_Handle();
  if (window == nullptr) return;
  HostRect rect;
  HostWindow_GetPosition(window, &rect.left, &rect.top);
  int32_t w = 0;
  int32_t h = 0;
  HostWindow_GetClientSize(window, &w, &h);
  rect.right = rect.left + w;
  rect.bottom = rect.top + h;
  int32_t x = 0;
  int32_t y = 0;
  if (Window_KeepOnScreenPosition(rect, WindowCmd_Monitors(), &x, &y)) HostWindow_SetPosition(window, x, y);
}

}  // namespace

// Resets the record alone: no host call is made here, so the window itself keeps its title, style
// and place.
void Window_ResetCommands() {
  WindowCommandState& s = g_WindowCommands;
  s.caption.clear();
  s.captionSet = false;
  s.cursor = 0;
  s.minWidth = s.maxWidth = s.minHeight = s.maxHeight = -1;
  s.bordered = (g_GameHeader.infoFlags & kInfoFlagBorderless) == 0;
  s.fullscreen = false;
  s.borderlessFullscreen = false;
  s.centreAfterReset = false;
  s.positionPending = false;
  s.pendingX = s.pendingY = 0;
  s.savedWidth = s.savedHeight = 0;
  s.frameSleep.store(1);
}

// Kinds without a case, such as -20 or any positive number, give kWindowCursorUnchanged, and
// WindowCmd_ApplyCursor then leaves the current image showing.
int32_t Window_CursorImageOf(int32_t kind) {
  switch (kind) {
    case 0: case -2: return kHostCursorArrow;
    case -1: case -5: return kHostCursorNone;
    case -3: return kHostCursorCross;
    case -4: return kHostCursorIBeam;
    case -6: return kHostCursorSizeNESW;
    case -7: return kHostCursorSizeNS;
    case -8: return kHostCursorSizeNWSE;
    case -9: return kHostCursorSizeWE;
    case -10: return kHostCursorUpArrow;
    case -11: return kHostCursorWait;
    case -12: case -21: return kHostCursorHand;
    case -13: case -14: case -15: case -16: case -17: case -18: return kHostCursorNo;
    case -19: return kHostCursorAppStarting;
    case -22: return kHostCursorSizeAll;
    default: return kWindowCursorUnchanged;
  }
}

// captionSet, not an empty string, decides the source: a caption deliberately set to "" is
// answered as "" and does not fall back to the game header. A pointer into the stored caption
// holds only until the next Window_SetCaption.
const char* Window_GetCaption() {
  return g_WindowCommands.captionSet ? g_WindowCommands.caption.c_str() : GameHeader_Caption();
}

void Window_SetCaption(const char* caption) {
  g_WindowCommands.caption = caption != nullptr ? caption : "";
  g_WindowCommands.captionSet = true;
  HostWindow_SetTitle(WindowCmd_Handle(), g_WindowCommands.caption.c_str());
}

uint32_t Window_GetColour() { return g_Options.windowColour & kWindowColourMask; }

int32_t Window_GetCursor() { return g_WindowCommands.cursor; }

void Window_SetCursor(int32_t kind) {
  g_WindowCommands.cursor = kind;
  WindowCmd_ApplyCursor();
}

bool Window_GetFullscreen() { return g_WindowCommands.fullscreen; }

void Window_SetFullscreen(bool fullscreen) {
  WindowCommandState& s = g_WindowCommands;
  // Repeating the current state must do nothing: a second entry would overwrite the saved windowed
  // size with the fullscreen one.
  if (fullscreen == s.fullscreen) return;
  HostWindow* window = WindowCmd_Handle();
  if (fullscreen) {
    // Read before the mode changes, while the client area still has its windowed size. A size of 0
    // does not replace the one g_Display already holds.
    HostWindow_GetClientSize(window, &s.savedWidth, &s.savedHeight);
    g_Display.savedWindowedWidth = s.savedWidth > 0 ? s.savedWidth : g_Display.savedWindowedWidth;
    g_Display.savedWindowedHeight = s.savedHeight > 0 ? s.savedHeight : g_Display.savedWindowedHeight;
  }
  s.fullscreen = fullscreen;
  if (s.borderlessFullscreen && fullscreen) {
    // The window takes the borderless style at once, its client area staying where it was; the
    // reset then stretches it over the display. The way back takes the current style again once
    // the reset has left fullscreen (Window_OnDisplayReset): a fullscreen window keeps no style
    // change asked of it.
    int32_t x = 0;
    int32_t y = 0;
    HostWindow_GetPosition(window, &x, &y);
    HostWindow_SetBordered(window, false);
    HostWindow_SetPosition(window, x, y);
  }
  Display_SetFullscreen(fullscreen, s.borderlessFullscreen);
}

// Takes note of a switch that was not asked for through Window_SetFullscreen: the state is brought
// into line and the display told, but the window's style and position are not touched here. The
// size to return to comes from g_Display instead of the window.
void Window_OnFullscreenFromOutside(bool fullscreen) {
  WindowCommandState& s = g_WindowCommands;
  if (fullscreen == s.fullscreen) return;
  s.fullscreen = fullscreen;
  if (fullscreen) {
    s.savedWidth = g_Display.currentWidth;
    s.savedHeight = g_Display.currentHeight;
  }
  Display_OnFullscreenFromOutside(fullscreen);
}

void Window_EnableBorderlessFullscreen(bool on) { g_WindowCommands.borderlessFullscreen = on; }
bool Window_GetBorderlessFullscreen() { return g_WindowCommands.borderlessFullscreen; }

bool Window_GetShowBorder() { return g_WindowCommands.bordered; }

void Window_SetShowBorder(bool show) {
  WindowCommandState& s = g_WindowCommands;
  if (show == s.bordered) return;
  s.bordered = show;
  // In fullscreen only the wish is recorded; Window_OnDisplayReset compares it with the window's
  // real style later.
  if (s.fullscreen) return;
  HostWindow* window = WindowCmd_Handle();
  // The client area stays where it was. The window system moves the frame only after it has
  // taken the new style, and a move asked for before then is measured against the old frame, so
  // the reset of the next frame places it (unless a script asked for a place of its own).
  if (!s.positionPending && !s.centreAfterReset) {
    HostWindow_GetPosition(window, &s.pendingX, &s.pendingY);
    s.positionPending = true;
  }
  // From here until the reset, Window_SetPosition stores its place instead of moving the window.
  g_Display.resetRequested = true;
  HostWindow_SetBordered(window, show);
}

int32_t Window_GetWidth() {
  int32_t w = 0;
  HostWindow_GetClientSize(WindowCmd_Handle(), &w, nullptr);
  return w;
}

int32_t Window_GetHeight() {
  int32_t h = 0;
  HostWindow_GetClientSize(WindowCmd_Handle(), nullptr, &h);
  return h;
}

int32_t Window_GetX() {
  int32_t x = 0;
  HostWindow_GetPosition(WindowCmd_Handle(), &x, nullptr);
  return x;
}

int32_t Window_GetY() {
  int32_t y = 0;
  HostWindow_GetPosition(WindowCmd_Handle(), nullptr, &y);
  return y;
}

void Window_SetPosition(int32_t x, int32_t y) {
  WindowCommandState& s = g_WindowCommands;
  // A position asked for in fullscreen is dropped, not kept for the return to a window.
  if (s.fullscreen) return;
  // A window moved now would be moved again by the pending reset's resize: the reset places it.
  if (WindowCmd_ResetPending()) {
    // The later request wins: a position asked for after a centring replaces it.
    s.centreAfterReset = false;
    s.positionPending = true;
    s.pendingX = x;
    s.pendingY = y;
    return;
  }
  HostWindow_SetPosition(WindowCmd_Handle(), x, y);
}

void Window_SetSize(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return;
  int32_t w = 0;
  int32_t h = 0;
  HostWindow_GetClientSize(WindowCmd_Handle(), &w, &h);
  if (w == width && h == height) return;
  Display_RequestSize(width, height);
  if (g_WindowCommands.fullscreen) {
    // Kept for the return to a window; the fullscreen swap chain keeps the display's size.
    g_Display.savedWindowedWidth = width;
    g_Display.savedWindowedHeight = height;
    g_WindowCommands.savedWidth = width;
    g_WindowCommands.savedHeight = height;
    return;
  }
  // The window is not resized here: the new size waits for the reset.
  g_Display.resetRequested = true;
}

void Window_SetRectangle(int32_t x, int32_t y, int32_t width, int32_t height) {
  // Position goes first: with no reset pending it moves the window at once, whereas after
  // Window_SetSize it would have to wait for the reset.
  Window_SetPosition(x, y);
  Window_SetSize(width, height);
}

void Window_Center() {
  if (g_WindowCommands.fullscreen) return;
  // Centres with the present size now; if a reset is pending, the centring is repeated afterwards,
  // because the size may change. That later centring replaces any position still waiting.
  HostWindow_Center(WindowCmd_Handle());
  if (WindowCmd_ResetPending()) {
    g_WindowCommands.centreAfterReset = true;
    g_WindowCommands.positionPending = false;
  }
}

void Window_SetSizeLimit(int32_t* limit, int32_t value) {
  *limit = value;
  // The limit must point at one of the four limit fields of g_WindowCommands: the host is given
  // all four from there, so a value stored elsewhere would not reach it.
  const WindowCommandState& s = g_WindowCommands;
  HostWindow_SetSizeLimits(WindowCmd_Handle(), s.minWidth, s.minHeight, s.maxWidth, s.maxHeight);
}

void Window_Minimise() { HostWindow_Minimise(WindowCmd_Handle()); }
void Window_Restore() { HostWindow_Restore(WindowCmd_Handle()); }

int32_t Window_MouseGetX() { return Input_GetDeviceMouseX(0); }
int32_t Window_MouseGetY() { return Input_GetDeviceMouseY(0); }

void Window_MouseSet(int32_t x, int32_t y) {
  if (!g_Window.focus) return;
  HostWindow_WarpCursor(WindowCmd_Handle(), x, y);
}

void Window_MouseSetLocked(bool locked) {
  if (IO_GetMouseLock() == locked) return;
  IO_SetMouseLock(locked);
  // Must follow IO_SetMouseLock, since the image is chosen from the lock state.
  WindowCmd_ApplyCursor();
}

bool Window_IsForeground() { return HostWindow_HasFocus(WindowCmd_Handle()); }

// Gives eight numbers per monitor: the part of the area on it, then the monitor's own bounds. An
// area of 100,100,2000,500 on a 0,0,1920,1080 monitor gives 100,100,1920,500 and then
// 0,0,1920,1080.
std::vector<int32_t> Window_GetVisibleRects(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  std::vector<int32_t> out;
  for (const HostRect& m : WindowCmd_Monitors()) {
    const bool meets = x2 > m.left && x1 < m.right && y2 > m.top && y1 < m.bottom;
    if (meets) {
      out.insert(out.end(), {std::max(x1, m.left), std::max(y1, m.top), std::min(x2, m.right), std::min(y2, m.bottom)});
    } else {
      // Four zeros keep the groups at eight numbers, so a reader can step through them evenly.
      out.insert(out.end(), {0, 0, 0, 0});
    }
    out.insert(out.end(), {m.left, m.top, m.right, m.bottom});
  }
  return out;
}

// Picks the monitor with the largest overlap; failing that, and if allowed, the one with the
// smallest gap. Ties go to the lower index. The answer is -1 when the list is empty, or when
// nothing overlaps and the nearest is not allowed.
int32_t Monitor_Choose(const HostRect& window, const std::vector<HostRect>& monitors, bool allowNearest) {
  int32_t best = -1;
  int64_t bestArea = 0;
  for (size_t i = 0; i < monitors.size(); ++i) {
    const int64_t area = WindowCmd_OverlapArea(window, monitors[i]);
    if (area > bestArea) {
      bestArea = area;
      best = static_cast<int32_t>(i);
    }
  }
  if (best >= 0 || !allowNearest) return best;
  int64_t bestGap = std::numeric_limits<int64_t>::max();
  for (size_t i = 0; i < monitors.size(); ++i) {
    const int64_t gap = WindowCmd_Gap(window, monitors[i]);
    if (gap < bestGap) {
      bestGap = gap;
      best = static_cast<int32_t>(i);
    }
  }
  return best;
}

bool Window_KeepOnScreenPosition(const HostRect& window, const std::vector<HostRect>& monitors, int32_t* x,
                                 int32_t* y) {
  // Any overlap at all counts as on screen. On false, x and y are not written.
  if (Monitor_Choose(window, monitors, false) >= 0) return false;
  const int32_t chosen = Monitor_Choose(window, monitors, true);
  if (chosen < 0) return false;
  const HostRect& m = monitors[static_cast<size_t>(chosen)];
  // Each axis moves only if the window lies wholly past the monitor on it. A window at 2000..2800
  // beside a monitor at 0..1920 gets x = 1920 - 800 = 1120, and keeps its y if it already meets
  // the monitor vertically.
  const int32_t w = window.right - window.left;
  const int32_t h = window.bottom - window.top;
  *x = window.right <= m.left ? m.left : window.left >= m.right ? m.right - w : window.left;
  *y = window.bottom <= m.top ? m.top : window.top >= m.bottom ? m.bottom - h : window.top;
  return true;
}

void Window_OnDisplayReset() {
  WindowCommandState& s = g_WindowCommands;
  HostWindow* window = WindowCmd_Handle();
  if (window == nullptr || s.fullscreen) {
    // Placement requests do not outlive a reset that ends in fullscreen or finds no window.
    s.centreAfterReset = s.positionPending = false;
    return;
  }
  // A style asked for while the window was fullscreen (leaving borderless fullscreen among them)
  // is the window's once the reset has left fullscreen.
  if (HostWindow_IsBordered(window) != s.bordered) HostWindow_SetBordered(window, s.bordered);
  // At most one of the two flags is set, as each request clears or yields to the other. Placement
  // comes after the style, whose change can shift the client area.
  if (s.centreAfterReset) HostWindow_Center(window);
  if (s.positionPending) HostWindow_SetPosition(window, s.pendingX, s.pendingY);
  s.centreAfterReset = s.positionPending = false;
  // Last, so that it judges the final place, including one a script asked for off every monitor.
  WindowCmd_KeepOnScreen();
}

void Window_ApplyDisplayReset() {
  // Without a device the request stays up for a later call.
  if (!g_Display.resetRequested || GR_D3D_Device() == nullptr) return;
  GR_D3D_Reset();
  Window_OnDisplayReset();
}

void Display_SetTimingMethodChecked(int32_t method) {
  // Methods outside 0 to 3 are ignored, leaving both the timing method and frameSleep as they
  // were.
  if (method < 0 || method > kTimingMethodLast) return;
  Display_SetTimingMethod(method);
  // frameSleep is 0 for kTimingMethodNoSleep alone and 1 for the other accepted methods.
  g_WindowCommands.frameSleep.exchange(method == kTimingMethodNoSleep ? 0 : 1);
}
