// Report: how the platform layer speaks to the engine above it, and how the engine stops on a
// broken invariant.
//
// Owns: the installed report sink and the stop. The allocator and the job manager cannot know the
// engine's consoles or its error path, so start-up installs a sink that routes their texts there;
// until it does (and in programs that install none) every text goes to standard error.
// Does not: queue texts, choose the thread that shows a report, or format them for the player;
// the sink does all of that.
// Threads: any thread may report. The sink is installed on the main thread at start-up; an
// installed sink must accept texts from every thread.
#pragma once

// The three routes of a platform text. Each entry may be null: that route then writes to standard
// error.
// The routes return to the reporting call: it is the platform's own code (an allocation, a job
// token), whose callers expect its usual failure (a null, std::bad_alloc), never an exception of
// the sink's.
struct PlatformReportSink {
  void (*error)(const char* text);    // a failure the player should see (the engine's error path)
  void (*debug)(const char* text);    // a line for the debug console
  void (*release)(const char* text);  // a line for the release console
};

constexpr int kPlatformReportBytes = 1024;  // one formatted text, truncated

// Installs the sink (copied); null goes back to standard error.
void PlatformReport_SetSink(const PlatformReportSink* sink);

void PlatformReport_Error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PlatformReport_Debug(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PlatformReport_Release(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes "Vorlane stopped: <what> (<file>:<line>)" to standard error and ends the process at once.
// For states the engine cannot carry on from (a broken invariant, an allocation a caller cannot do
// without); never for bad script input.
[[noreturn]] void Platform_Stop(const char* file, int line, const char* what);
