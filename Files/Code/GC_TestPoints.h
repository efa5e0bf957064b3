// GC_TestPoints: the collector's hooks for its own tests, kept out of the collector's header:
// only the collector and its tests include this one. Each is inert (zero, false) unless a test
// sets it, and only the collector reads them.
// Threads: the main thread sets them; the hold is atomic, as the collector's thread reads it.
#pragma once

#include <atomic>
#include <cstdint>

// Sweeps beyond the settled ones that the holder gate takes as settled: zero, but in the tests that
// show the heap check stopping at the early deletions of a gate one sweep too eager.
extern uint64_t g_GCTestSettleSkew;
// While set, the collector's thread takes up no published hand-over, so that a test can keep it
// busy across collections for as long as it needs; a wait for the thread lets it go.
extern std::atomic<bool> g_GCTestHoldThread;
