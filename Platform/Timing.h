// Timing: the engine's monotonic clock in microseconds and its sleeps.
//
// Owns: the clock's start reading (set once by Timing_Init) and the sleep margin, the part of a
// precise sleep that is spun instead of slept because the system sleep may overshoot.
// Does not: pace frames (the main loop does, with these sleeps) or keep wall-clock time.
// Threads: any thread may read the clock and sleep. Timing_Init runs once, on the main thread,
// before other threads start; the margin is written at start-up only.
#pragma once

#include <cstdint>

// Milliseconds of a precise sleep left to spinning (command line, options.ini, game options).
extern int32_t SleepMargin;

void Timing_Init();
// Microseconds since Timing_Init. Never runs backwards.
int64_t Timing_Time();
// The raw clock reading that Timing_Init took as its start; one of the ingredients of the
// seed that `randomize` makes.
int64_t Timing_StartCount();
// Sleeps t microseconds (at most 3 seconds; nothing for t <= 0). A precise sleep sleeps all but
// the margin and spins the rest, so it returns as close after t as the clock allows.
void Timing_Sleep(int64_t t, bool precise);
