// Run_Frame: the main loop's frame state.
//
// This is the least form that the platform layer needs: the frame counter. The main loop (frame
// pacing, step, draw and room changes) extends it.
// Threads: written by the main thread once per frame; read on the main thread.
#pragma once

#include <cstdint>

// Frames begun since start; the job manager picks the worker it looks after by it.
extern int64_t Run_FrameCount;
