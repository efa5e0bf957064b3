// Run_Frame: the main loop's frame state.
//
// This is the least form that the platform layer and the collector need: the frame counter, the
// frame timing fields that the collector's time budget reads, the main-loop-running flag and the
// game speed. The main loop (frame pacing, step, draw and room changes) and the game-speed clock
// extend it.
// Threads: written by the main thread once per frame; read on the main thread, except the game
// speed, which the collector's thread also reads.
#pragma once

#include <cstdint>

// Frames begun since start; the job manager picks the worker it looks after by it.
extern int64_t Run_FrameCount;

// Timing of the current frame, on the clock of Timing_Time.
struct RunFrameTiming {
  int64_t frameStart;  // microseconds at which the current frame began
  bool paced;          // the main loop waits for the frame period (timing methods other than 2)
  int64_t workTime;    // the last frame's time from its start to its wait; negative until measured
};
extern RunFrameTiming Run_FrameTiming;

// Set while the main loop runs; the collector's dispose lookup answers nothing while it is clear.
extern bool Run_MainLoopRunning;

// The game speed in frames per second (30 while none is set).
double GameSpeed_GetFPS();
