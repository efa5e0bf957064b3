// Timing: clock_gettime on the monotonic clock, counted in nanoseconds; sleeps through
// clock_nanosleep on the same clock with an absolute deadline, so an interrupted sleep resumes
// where it was instead of starting over.
#include "Platform/Timing.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace {
constexpr int64_t kTimingFrequency = 1000000000;  // counter units per second (nanoseconds)
constexpr int64_t kMicrosPerSecond = 1000000;
constexpr int64_t kMaxSleepMicros = 3000000;
constexpr int32_t kDefaultSleepMargin = 10;

int64_t g_timingBase = 0;
int64_t g_timingSeedBase = 0;

int64_t Timing_ReadCounter() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * kTimingFrequency + now.tv_nsec;
}

// Splits the product so that a run of any length stays inside 64 bits: counts times a million
// would overflow after a few hours of nanoseconds.
int64_t Timing_CountsToMicros(int64_t counts) {
  const int64_t whole = counts / kTimingFrequency;
  const int64_t part = counts % kTimingFrequency;
  return whole * kMicrosPerSecond + part * kMicrosPerSecond / kTimingFrequency;
}

void Timing_SleepSystem(int64_t micros) {
  if (micros <= 0) return;
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  const int64_t nanos = deadline.tv_nsec + (micros % kMicrosPerSecond) * 1000;
  deadline.tv_sec += time_t(micros / kMicrosPerSecond + nanos / kTimingFrequency);
  deadline.tv_nsec = long(nanos % kTimingFrequency);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}
}  // namespace

int32_t SleepMargin = kDefaultSleepMargin;

void Timing_Init() {
  g_timingBase = Timing_ReadCounter();
  g_timingSeedBase = g_timingBase;
}

int64_t Timing_Time() { return Timing_CountsToMicros(Timing_ReadCounter() - g_timingBase); }

int64_t Timing_StartCount() { return g_timingSeedBase; }

void Timing_Sleep(int64_t t, bool precise) {
  if (t <= 0) return;
  t = std::min(t, kMaxSleepMicros);
  if (!precise) {
    Timing_SleepSystem(t);
    return;
  }
  const int64_t start = Timing_Time();
  // A negative margin would make the coarse part longer than the whole sleep.
  const int64_t margin = std::max<int64_t>(SleepMargin, 0) * 1000;
  const int64_t coarseMillis = std::max<int64_t>((t - margin) / 1000, 0);
  if (coarseMillis > 0) Timing_SleepSystem(coarseMillis * 1000);
  for (;;) {
    const int64_t now = Timing_Time();
    if (now < start || now >= start + t) break;
  }
}
