// PresentM: the end of each drawn frame: the frame target carried onto the back buffer (drawn
// over it, or where it maps 1:1 the back buffer shown from it, so that the present takes it to
// the window in one pass), the present, and the pacing of frames by the timing method (0 the
// sleeping limiter, 1 the limiter with vertical sync, 2 a vertical-blank wait, 3 pacing by frame
// statistics).
//
// GL gives neither frame statistics nor vertical-blank waits of its own: the swap chain keeps the
// times at which presents that waited for a blank returned, a blank wait sleeps until the blank
// expected next from them, and the measured frame period comes from their spacing.
// Owns: the timing state (limiter carry and fraction, frame ends, present counter, the presenting
// flag, the vsync-timing fallback).
// Threads: main thread only.
#pragma once

#include <cstdint>

struct PresentTiming {
  bool frameRateDefined = false;  // the game-speed clock's fixed-rate flag, copied each pass
  int32_t frameRate = 60;
  float refreshRate = 60.0f;
  float compositionRate = 60.0f;
  int64_t lastFrameEnd = -1;
  int64_t previousFrameEnd = -1;
  int64_t carry = 0;
  double fraction = 0.0;
  int32_t timedFrames = 0;
  int64_t limiterWait = 0;
  bool vsyncTimingUnsupported = false;
  int32_t presentCounter = 0;
  int32_t syncOverrideCounter = 4094;
  bool presenting = false;
  bool windowShown = false;
  int windowDisplay = -2;  // display the window was on at the last present; -2 before the first
  // Recent blank-wait durations (µs) and how many of them were bad (failed or too long).
  int64_t waitRing[60] = {};
  int32_t waitHead = 0;
  int32_t waitCount = 0;
  int32_t badWaits = 0;
  // From the swap chain's frame statistics; cleared when a swap chain is made.
  uint32_t lastPresentCount = 0xFFFFFFFFu;
  int64_t lastSyncTime = -1;
  int64_t measuredFramePeriod = 0;
  int64_t lastVerticalBlank = -1;
};
extern PresentTiming g_PresentTiming;

// The timing state as at process start (the end of a run, test fixtures): the frame ends it keeps
// are times of a clock that the next run starts again at 0.
void Present_Reset();

// Copy, present and first-frame window handling; true.
bool Flip();
void BlitScreenToBackBuffer();
void PresentM();
// The limiter for a frame that is not presented; true when it did not wait.
bool Timing_WaitForFrame();
bool Timing_WaitForFrameStats();
void WaitForVBlanks(int32_t count);
int64_t GetMeasuredFramePeriod();

void Present_ClearPresenting();
int64_t Present_LimiterWait();
// A display reset or a monitor change tries vertical-blank timing again.
void Timing_ClearVSyncFallback();
// A new swap chain: its frame statistics start afresh.
void Present_ForgetFrameStatistics();
// Run_Frame's copy of the clock's flag and rate after each tick.
void Present_SetFrameRate(bool defined, int32_t rate);
