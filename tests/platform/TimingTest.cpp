/*
 * Reads the clock around inits and sleeps and checks elapsed time against lower bounds alone, so a
 * busy machine that wakes late cannot fail these tests.
 */
#include <gtest/gtest.h>

#include "Platform/Timing.h"

namespace {

TEST(Timing, ClockStartsNearZeroAndNeverRunsBackwards) {
  Timing_Init();
  int64_t last = Timing_Time();
  EXPECT_GE(last, 0);
  for (int i = 0; i < 100000; ++i) {
    const int64_t now = Timing_Time();
    ASSERT_GE(now, last);
    last = now;
  }
}

TEST(Timing, SleepsLastAtLeastTheAskedTime) {
  Timing_Init();
  struct Case {
    int64_t micros;
    bool precise;
    int32_t margin;
  } cases[] = {
      {2000, false, 10},   {1500, true, 10},  // all spun
      {25000, true, 10},                      // 15 ms slept, 10 spun
      {4000, true, 0},     {3000, true, -5},  // no margin; a negative one counts as none
  };
  for (const Case& c : cases) {
    SleepMargin = c.margin;
    const int64_t start = Timing_Time();
    Timing_Sleep(c.micros, c.precise);
    EXPECT_GE(Timing_Time() - start, c.micros) << c.micros << (c.precise ? " precise" : "");
  }
  // SleepMargin outlives the test, so the -5 left by the last case is replaced before other code
  // sleeps.
  SleepMargin = 10;
}

TEST(Timing, StartCountIsTheClockReadingAtInit) {
  Timing_Init();
  const int64_t first = Timing_StartCount();
  // The millisecond between the two inits makes the second reading strictly larger, which
  // EXPECT_GT needs.
  Timing_Sleep(1000, false);
  Timing_Init();
  EXPECT_GT(Timing_StartCount(), first);
}

}  // namespace
