// Wallpaper_Window: live-wallpaper window hosting (see the header).
#include "Win32/Wallpaper_Window.h"

#include <algorithm>
#include <cmath>

#include "Files/Code/Code_Console.h"
#include "Files/Run/CommandLine.h"
#include "Files/Run/Run_Frame.h"
#include "Platform/Timing.h"
#include "host/window/HostDisplay.h"

// The window area, the hook flag and the frame deadline live in this one state, which the
// functions below share. Choosing an area fills the monitor list and the rectangle; turning the
// mouse hook on arms the deadline, and the frame wait then sleeps towards it and arms it again for
// each due frame.
WallpaperWindowState g_WallpaperWindow;

namespace {

constexpr int64_t kWallpaperMaxWait = 33000;  // µs: one wait of the loop per pass at most
constexpr int32_t kCheckEveryVisible = 60;
constexpr int32_t kCheckEveryOccluded = 10;
constexpr int64_t kMicrosPerSecond = 1000000;

// The rate is cut to a whole number first, so 59.94 counts as 59 and gives 16949 µs. Below 1 the
// period falls back to 33333 µs, which also keeps a zero rate out of the division.
int64_t Wallpaper_FramePeriod() {
  const double fps = std::trunc(GameSpeed_GetFPS());
  return fps >= 1.0 ? static_cast<int64_t>(kMicrosPerSecond / fps) : kMicrosPerSecond / 30;
}

}  // namespace

bool Wallpaper_FindHost() { return false; }

void Wallpaper_ChooseAreaFrom(const std::vector<WallpaperMonitor>& monitors, int32_t primary, int32_t mode,
                              int32_t number) {
  WallpaperWindowState& w = g_WallpaperWindow;
  w.monitors = monitors;
  w.primary = primary;
  // With no monitors the earlier rectangle stays as it was.
  if (monitors.empty()) return;
  WallpaperMonitor chosen = monitors[static_cast<size_t>(std::clamp(primary, 0, static_cast<int32_t>(monitors.size()) - 1))];
  if (mode == kMonitorSpan) {
    // The union grows from a real monitor, not from an empty rectangle at 0,0. Spans of 0 to 1920
    // and -1280 to 0 give x = -1280 and width 3200.
    chosen = monitors[0];
    for (const WallpaperMonitor& m : monitors) {
      chosen.left = std::min(chosen.left, m.left);
      chosen.top = std::min(chosen.top, m.top);
      chosen.right = std::max(chosen.right, m.right);
      chosen.bottom = std::max(chosen.bottom, m.bottom);
    }
  } else if (mode == kMonitorNumbered && number >= 0 && number < static_cast<int32_t>(monitors.size())) {
    chosen = monitors[static_cast<size_t>(number)];
  }
  w.x = chosen.left;
  w.y = chosen.top;
  w.width = chosen.right - chosen.left;
  w.height = chosen.bottom - chosen.top;
}

void Wallpaper_ChooseArea() {
  std::vector<WallpaperMonitor> monitors;
  for (int32_t i = 0; i < HostWindow_GetDisplayCount(); ++i) {
    HostRect r;
    if (HostWindow_GetDisplayBounds(i, &r)) monitors.push_back(WallpaperMonitor{r.left, r.top, r.right, r.bottom});
  }
  // The desktop lists its primary display first.
  Wallpaper_ChooseAreaFrom(monitors, 0, g_CommandLine.monitorMode, g_CommandLine.monitorNumber);
}

void Wallpaper_ArmFrameTimer() {
  WallpaperWindowState& w = g_WallpaperWindow;
  if (!w.timerArmed) return;
  // Counted from now, not from the old deadline, so a late frame shifts the following ones instead
  // of causing a burst to catch up.
  w.deadline = Timing_Time() + Wallpaper_FramePeriod();
}

void Wallpaper_SetMouseHook(bool on) {
  WallpaperWindowState& w = g_WallpaperWindow;
  if (on && !w.hooked) {
    g_ReleaseConsole->Output("#######!!!!!####### Hooking Mouse Input\n");
    w.hooked = true;
    g_FrameState.pacingEnabled = false;
    // Must be set before the call below, which returns at once while the timer is not armed.
    w.timerArmed = true;
    Wallpaper_ArmFrameTimer();
  } else if (!on && w.hooked) {
    w.hooked = false;
    w.timerArmed = false;
  }
}

bool Wallpaper_FrameDue() {
  WallpaperWindowState& w = g_WallpaperWindow;
  const int64_t left = w.deadline - Timing_Time();
  if (left > 0) {
    Timing_Sleep(std::min(left, kWallpaperMaxWait), false);
    // The clock is read again because the capped sleep may end before the deadline: a 100000 µs
    // period takes several passes, each answering false until the last.
    if (w.deadline - Timing_Time() > 0) return false;
  }
  Wallpaper_ArmFrameTimer();
  return true;
}

bool Wallpaper_IsOccluded() {
  WallpaperWindowState& w = g_WallpaperWindow;
  ++w.checkFrame;
  const int32_t every = w.occluded ? kCheckEveryOccluded : kCheckEveryVisible;
  // Between checks the last answer is repeated; while visible, the first check falls on call 60.
  if (w.checkFrame % every != 0) return w.occluded;
  // No window of this desktop is known to lie over the wallpaper.
  w.occluded = false;
  return w.occluded;
}

void WallpaperWindow_Reset() { g_WallpaperWindow = WallpaperWindowState{}; }
