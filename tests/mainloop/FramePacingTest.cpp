// Frame pacing rules: the present's swap interval against the loop's own wait, the wait itself,
// and the game speed record.
#include <gtest/gtest.h>

#include "Files/Run/Run_Frame.h"
#include "Platform/Timing.h"

namespace {

TEST(FramePacing, PresentWaitsForBlanksOnlyWhenAFrameLastsFewerThanFive) {
  struct Case {
    bool vsync;
    float refresh;
    int32_t rate;
    int32_t interval;
    bool presentWaits;
  };
  const Case cases[] = {
      {false, 60.0f, 60, 1, true},   {true, 60.0f, 60, 1, true},  {false, 60.0f, 30, 2, true},
      {false, 144.0f, 60, 2, true},  // 2.4 blanks round to 2
      {false, 150.0f, 60, 2, true},  // exactly 2.5 rounds down
      {false, 240.0f, 30, 0, false},  // 8 blanks: the loop sleeps instead
      {true, 240.0f, 30, 1, false},
  };
  for (const Case& c : cases) {
    bool waits = true;
    EXPECT_EQ(Run_SwapInterval(c.vsync, true, c.refresh, c.rate, &waits), c.interval) << c.refresh << "/" << c.rate;
    EXPECT_EQ(waits, c.presentWaits) << c.refresh << "/" << c.rate;
  }
  bool waits = true;
  EXPECT_EQ(Run_SwapInterval(true, false, 60.0f, 60, &waits), 1);
  EXPECT_FALSE(waits);
}

TEST(FramePacing, WaitIsTheRestOfOnePeriodAndNeverNegativeOrUnpaced) {
  EXPECT_EQ(Run_FrameWait(true, 60, 0), 16666);
  EXPECT_EQ(Run_FrameWait(true, 60, 6666), 10000);
  EXPECT_EQ(Run_FrameWait(true, 60, 20000), 0);
  EXPECT_EQ(Run_FrameWait(false, 60, 0), 0);
  EXPECT_EQ(Run_FrameWait(true, 1, -5000000), 1000000);  // a clock jump never waits beyond a second
}

TEST(GameSpeed, FallsBackToTheMeasuredRateThenThirty) {
  Timing_Init();
  GameSpeedRecord r;
  GameSpeed_SetFPS(r, 0.0);
  EXPECT_EQ(GameSpeed_GetFPS(r), 30.0);
  GameSpeed_SetFPS(r, 50.0);
  EXPECT_EQ(GameSpeed_GetFPS(r), 50.0);
  r.fpsMode = false;
  r.frameInterval = 25000;
  EXPECT_EQ(GameSpeed_GetFPS(r), 40.0);
}

TEST(GameSpeed, TickAdvancesGameTimeByOnePeriodUnlessPaused) {
  Timing_Init();
  GameSpeedRecord r;
  GameSpeed_SetFPS(r, 50.0);
  const int64_t start = r.lastTick;
  GameSpeed_Tick(r);
  EXPECT_EQ(r.frameInterval.load(), 20000);
  EXPECT_EQ(r.gameTime.load(), 20000);
  EXPECT_EQ(r.lastTick.load(), start + 20000);
  r.paused = true;
  GameSpeed_Tick(r);
  EXPECT_EQ(r.gameTime.load(), 20000);
  EXPECT_EQ(r.lastTick.load(), start + 40000);
}

TEST(GameSpeed, TimingMethodTwoStopsPacing) {
  Display_SetTimingMethod(2);
  EXPECT_FALSE(g_GameSpeed.fpsMode.load());
  Display_SetTimingMethod(1);
  EXPECT_TRUE(g_GameSpeed.fpsMode.load());
}

}  // namespace
