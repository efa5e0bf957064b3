// Runner: the process's run cycle (entry, start-up, shutdown).
//
// LEAST FORM. Only the main-thread marker and the two tests built on it, which the collector and
// the object table need now. Entry, the run cycle, start-up, shutdown and restart extend this file.
// Threads: the marker is a per-thread word; only the main thread carries it.
#pragma once

#include <cstdint>

constexpr uint32_t kMainThreadMarker = 0x1337C0DE;

// Set on the main thread: by static initialisation (which the process's first thread runs) and
// again by the start-up sequence. Every other thread starts with 0.
extern thread_local uint32_t g_MainThreadMarker;

// Returns at once on the main thread; on any other thread writes the thread-safety message with
// the text to the debug console and returns. It never stops the caller: callers that must not go
// on test IsMainThread themselves.
void AssertMainThread(const char* text);
bool IsMainThread();
