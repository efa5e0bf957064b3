// The game window of the tests that need a real one: made off screen whatever the developer's
// desktop, under a command line on which no dialog waits for an answer.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "Files/Run/CommandLine.h"
#include "Win32/VorlaneM.h"

// Makes the main window (client size width x height) from a fresh window state; false when none
// could be made.
inline bool OffscreenMainWindow_Create(int32_t width, int32_t height) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("SDL_VIDEODRIVER");
  g_CommandLine = CommandLineFlags{};
  g_CommandLine.headless = true;
  g_Window = WindowState{};
  CreateMainWindow(width, height);
  return Window_GetHandle() != nullptr;
}

inline void OffscreenMainWindow_Destroy() {
  DestroyMainWindow();
  g_CommandLine = CommandLineFlags{};
}
