// Wallpaper_Window: the window side of running as the desktop's live wallpaper (-wallpaper): the
// area the window covers (one monitor or all of them, chosen with -monitor), the frame deadline
// that drives frames while the wallpaper subscribes to desktop mouse input, and the occlusion
// check the frame asks for.
//
// This desktop has no wallpaper host window to become a child of, so the window is a borderless one
// on the chosen area; desktop mouse input arrives as the window's own input, the hook only logs
// and switches the loop to the frame deadline, and nothing is ever reported as covering the
// wallpaper.
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <vector>

struct WallpaperMonitor {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct WallpaperWindowState {
  std::vector<WallpaperMonitor> monitors;
  int32_t primary = 0;
  int32_t x = 0, y = 0, width = 0, height = 0;
  bool hooked = false;
  bool timerArmed = false;
  int64_t deadline = 0;  // microseconds of Timing_Time
  bool occluded = false;
  int32_t checkFrame = 0;
};
extern WallpaperWindowState g_WallpaperWindow;

// Whether a desktop host window exists to parent the game window (never on this desktop).
bool Wallpaper_FindHost();
// Reads the monitors and picks the area by the -monitor choice (a number out of range means the
// primary monitor).
void Wallpaper_ChooseArea();
// The same choice over a given monitor list (mode 0 primary, 1 numbered, 2 all).
void Wallpaper_ChooseAreaFrom(const std::vector<WallpaperMonitor>& monitors, int32_t primary, int32_t mode,
                              int32_t number);
void Wallpaper_SetMouseHook(bool on);
void Wallpaper_ArmFrameTimer();
// Once per frame; true when no part of the wallpaper can be seen.
bool Wallpaper_IsOccluded();
// The main loop's wait while the frame deadline drives frames: sleeps at most 33 ms towards the
// deadline; true when the frame is due (the deadline is then armed again).
bool Wallpaper_FrameDue();
void WallpaperWindow_Reset();
