// Frame pacing rules: the present's swap interval against the loop's own wait, the wait itself,
// the game speed record, and the wait of a game the debugger holds.
#include <gtest/gtest.h>

#include "Files/Code/ObjectTable.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Code/Code_VariableAccess.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Sprite/Sprite_VectorCache.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_BuiltIn_Table.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"
#include "mainloop/MainLoopTestKit.h"

namespace {

using mainloop_test::MainLoopTest;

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

// The wait before a frame deletes the objects waiting for reuse on the per-kind free lists; with
// no time left it stops at the first clock read, after 8 of a list, and the list goes on from the
// next object.
TEST(FramePacing, TheWaitDeletesPooledObjectsUntilItsTimeIsSpent) {
  Timing_Init();
  const auto fill = [](int32_t kind, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
      auto* o = new QnObjectBase(0, VALUE_UNSET);
      o->freeNext = g_ObjectFreeLists[kind];
      if (o->freeNext != nullptr) o->freeNext->freePrev = o;
      g_ObjectFreeLists[kind] = o;
    }
  };
  const auto length = [](int32_t kind) {
    int32_t n = 0;
    for (QnObjectBase* o = g_ObjectFreeLists[kind]; o != nullptr; o = o->freeNext) ++n;
    return n;
  };
  QnObjectBase_FreePooledObjects();
  fill(0, 20);
  fill(2, 3);
  EXPECT_EQ(Run_DestroyPooledObjects(-1), 0);
  EXPECT_EQ(length(0), 12);
  EXPECT_EQ(length(2), 3);
  EXPECT_EQ(g_ObjectFreeLists[0]->freePrev, nullptr);
  const int64_t left = Run_DestroyPooledObjects(1000000);
  EXPECT_GT(left, 0);
  EXPECT_LE(left, 1000000);
  EXPECT_EQ(length(0), 0);
  EXPECT_EQ(length(2), 0);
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

TEST(GameSpeed, FixedStepIsOnePeriodTruncatedWhateverThePassTook) {
  struct Case {
    double rate;
    int64_t step;
  };
  const Case cases[] = {{60.0, 16666}, {59.94, 16683}, {30.0, 33333}, {50.0, 20000}, {2000000.0, 0}};
  Timing_Init();
  for (const Case& c : cases) {
    GameSpeedRecord r;
    GameSpeed_SetFPS(r, c.rate);
    const int64_t start = r.lastTick;
    GameSpeed_Tick(r);
    GameSpeed_Tick(r);
    EXPECT_EQ(r.lastTick.load(), start + 2 * c.step) << c.rate;
    EXPECT_EQ(r.frameInterval.load(), c.step) << c.rate;
    EXPECT_EQ(GameSpeed_GetFPS(r), c.rate) << c.rate;
  }
}

TEST(GameSpeed, RealTimeModeReadsTheMeasuredPass) {
  Timing_Init();
  GameSpeedRecord r;
  GameSpeed_SetFPS(r, 60.0);
  r.fpsMode = false;
  r.lastTick = Timing_Time() - 20000;
  r.frameInterval = 20000;
  EXPECT_EQ(GameSpeed_GetFPS(r), 50.0);
  GameSpeed_Tick(r);
  EXPECT_GE(r.frameInterval.load(), 20000);
  EXPECT_LE(GameSpeed_GetFPS(r), 50.0);
}

TEST(GameSpeed, TinyOrHugeRatesNeverOverflowTheClock) {
  Timing_Init();
  for (const double rate : {1e-15, 1e-300, 5e-324}) {
    GameSpeedRecord r;
    GameSpeed_SetFPS(r, rate);
    EXPECT_EQ(GameSpeed_FixedStep(rate), kMaxGameSpeedStep);
    for (int i = 0; i < 5000; ++i) GameSpeed_Tick(r);
    EXPECT_EQ(r.lastTick.load(), INT64_MAX) << rate;  // saturated, not wrapped
    EXPECT_GE(r.frameInterval.load(), 0) << rate;
    EXPECT_GE(r.gameTime.load(), 0) << rate;
    r.fpsMode = false;  // back to real time from the end of the range
    GameSpeed_Tick(r);
    EXPECT_LT(r.frameInterval.load(), 0);
    EXPECT_EQ(GameSpeed_GetFPS(r), 30.0);
  }
  struct Case {
    double fps;
    int32_t rate;
  };
  const Case cases[] = {{59.94, 59}, {0.5, 0}, {1e300, INT32_MAX}, {NAN, 0}, {-5.0, 0}};
  for (const Case& c : cases) EXPECT_EQ(GameSpeed_ToLoopRate(c.fps), c.rate) << c.fps;
}

TEST(GameSpeed, TimingMethodTwoStopsPacing) {
  Display_SetTimingMethod(2);
  EXPECT_FALSE(g_GameSpeed.fpsMode.load());
  Display_SetTimingMethod(1);
  EXPECT_TRUE(g_GameSpeed.fpsMode.load());
}

// fps_real is the rate the last frame's own work allows, not the count of the last whole second;
// the memory manager counts every frame the loop runs.
TEST_F(MainLoopTest, EachFrameIsCountedAndFpsRealIsTheLastFramesOwnRate) {
  const int32_t busy = Code([](CInstance*, QnObjectBase*) { Timing_Sleep(2000, true); });
  StartGame({mainloop_test::Obj("oBusy", -1, {gamefile::ObjtEvent{kEventStep, kStepNormal, busy}})});
  AddRoom({0});
  const bool madeTable = Variable_BuiltIn_Find("fps_real") < 0;
  if (madeTable) Variable_BuiltIn_Init();
  const int32_t slot = Variable_BuiltIn_Find("fps_real");
  ASSERT_GE(slot, 0);
  Run_Start();
  const int64_t before = MemoryManager_FrameCount();
  for (int i = 0; i < 3; ++i) Run_Frame();
  EXPECT_EQ(MemoryManager_FrameCount() - before, 3);
  RValue out;
  ASSERT_TRUE(Variable_GetBuiltIn(nullptr, slot, kWholeValueIndex, &out));
  const double real = RValue_ToReal(&out);
  RValue_Free(&out);
  ASSERT_GT(Run_FrameTiming.workTime, 2000);
  EXPECT_EQ(real, static_cast<double>(1000000.0f / static_cast<float>(Run_FrameTiming.workTime)));
  // Under 500 a frame for a step of 2 ms, whatever the whole second counted.
  EXPECT_LT(real, 500.0);
  if (madeTable) Variable_BuiltIn_Free();
}

// A held game runs no frame and presents nothing, and the tool may have switched pacing off: each
// pass of the loop still waits out a frame period instead of coming round again at once.
class HeldGameTest : public mainloop_test::MainLoopTest {
 protected:
  void TearDown() override {
    Debug_SetPaused(false);
    g_FrameState.pacingEnabled = true;
    MainLoopTest::TearDown();
  }
};

TEST_F(HeldGameTest, EachPassWhileHeldWaitsAFramePeriod) {
  constexpr int kPasses = 3;
  StartGame({mainloop_test::Obj("oActor")});
  AddRoom({});
  Run_Start();
  g_FrameState.pacingEnabled = false;
  Debug_SetPaused(true);
  const int64_t start = Timing_Time();
  for (int i = 0; i < kPasses; ++i) Run_Frame();
  const int64_t period = kMicrosPerSecondFrame / kDefaultLoopRate;
  EXPECT_GE(Timing_Time() - start, (kPasses - 1) * period);
  EXPECT_TRUE(Run_MainLoopRunning);
}

// Frames that do not wait (timing method 2, or pacing off) trim the vector sprite cache all the
// same: an entry over the limit goes once it is older than the frames being drawn.
TEST_F(HeldGameTest, FramesThatDoNotWaitStillTrimTheVectorSpriteCache) {
  StartGame({mainloop_test::Obj("oActor")});
  AddRoom({});
  Run_Start();
  for (const bool pacing : {true, false}) {
    SCOPED_TRACE(pacing);
    Call("display_set_timing_method", {2});
    g_FrameState.pacingEnabled = pacing;
    Call("vector_sprite_cache_limit", {100});
    SpriteCache_Add(nullptr, new SpriteCachePayload, 4096);
    ASSERT_GT(Call("vector_sprite_cache_get_used"), 100);
    for (int f = 0; f <= kSpriteCacheRecentFrames; ++f) Run_Frame();
    EXPECT_EQ(Call("vector_sprite_cache_get_used"), 0);
    SpriteCache_Reset();
  }
}

}  // namespace
