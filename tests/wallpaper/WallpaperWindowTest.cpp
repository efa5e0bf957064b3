// The live wallpaper's window side: the area chosen by -monitor, the desktop-mouse subscription
// switching the loop to frame deadlines, and the occlusion check's cadence.
#include <gtest/gtest.h>

#include "../ConsoleCapture.h"
#include "Files/Run/CommandLine.h"
#include "Files/Run/Run_Frame.h"
#include "Platform/Timing.h"
#include "Win32/Wallpaper_Window.h"

namespace {

class WallpaperWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    WallpaperWindow_Reset();
    saved_ = g_ReleaseConsole;
    g_ReleaseConsole = &release_;
  }
  void TearDown() override {
    WallpaperWindow_Reset();
    g_FrameState.pacingEnabled = true;
    g_ReleaseConsole = saved_;
  }
  TestConsoleCapture release_;
  tagIConsole* saved_ = nullptr;
};

TEST_F(WallpaperWindow, MonitorChoiceCoversOneOrAllMonitors) {
  const std::vector<WallpaperMonitor> monitors = {{0, 0, 1920, 1080}, {1920, -200, 3200, 824}};
  struct Case {
    int32_t mode, number;
    int32_t x, y, w, h;
  };
  const Case cases[] = {{kMonitorMain, -1, 0, 0, 1920, 1080},
                        {kMonitorNumbered, 1, 1920, -200, 1280, 1024},
                        {kMonitorNumbered, 7, 0, 0, 1920, 1080},  // beyond the count: the primary
                        {kMonitorSpan, -1, 0, -200, 3200, 1280}};
  for (const Case& c : cases) {
    Wallpaper_ChooseAreaFrom(monitors, 0, c.mode, c.number);
    const WallpaperWindowState& w = g_WallpaperWindow;
    EXPECT_EQ((std::vector<int32_t>{w.x, w.y, w.width, w.height}), (std::vector<int32_t>{c.x, c.y, c.w, c.h}))
        << c.mode << " " << c.number;
  }
  EXPECT_FALSE(Wallpaper_FindHost());
}

TEST_F(WallpaperWindow, DesktopMouseSubscriptionDrivesFramesByDeadline) {
  Wallpaper_SetMouseHook(true);
  Wallpaper_SetMouseHook(true);
  EXPECT_EQ(release_.Take(), "#######!!!!!####### Hooking Mouse Input\n");
  EXPECT_FALSE(g_FrameState.pacingEnabled);
  ASSERT_TRUE(g_WallpaperWindow.timerArmed);
  g_WallpaperWindow.deadline = Timing_Time() - 1;
  EXPECT_TRUE(Wallpaper_FrameDue());
  EXPECT_GT(g_WallpaperWindow.deadline, Timing_Time());  // armed again for the next frame
  Wallpaper_SetMouseHook(false);
  EXPECT_FALSE(g_WallpaperWindow.timerArmed);
  EXPECT_FALSE(g_FrameState.pacingEnabled);  // pacing stays off
}

TEST_F(WallpaperWindow, OcclusionIsCheckedEverySixtiethFrameAndNothingCoversIt) {
  g_WallpaperWindow.occluded = true;  // as a check would leave it
  for (int32_t frame = 1; frame < 10; ++frame) EXPECT_TRUE(Wallpaper_IsOccluded()) << frame;
  EXPECT_FALSE(Wallpaper_IsOccluded());  // the 10th frame checks while occluded
  for (int32_t frame = 11; frame <= 60; ++frame) EXPECT_FALSE(Wallpaper_IsOccluded());
  EXPECT_EQ(g_WallpaperWindow.checkFrame, 60);
}

}  // namespace
