// Report: the platform's report sink and the stop (see the header).
#include "Platform/Report.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

using ReportRoute = void (*)(const char* text);

// Each route on its own, so that a text never meets half of an old sink and half of a new one
// within one route.
struct ReportState {
  std::atomic<ReportRoute> error{nullptr};
  std::atomic<ReportRoute> debug{nullptr};
  std::atomic<ReportRoute> release{nullptr};
};
constinit ReportState g_report;

void Report_ToStderr(const char* text) {
  fputs(text, stderr);
  fflush(stderr);
}

void Report_Send(const std::atomic<ReportRoute>& route, const char* format, va_list args) {
  char text[kPlatformReportBytes];
  vsnprintf(text, sizeof text, format, args);
  ReportRoute to = route.load(std::memory_order_acquire);
  (to != nullptr ? to : Report_ToStderr)(text);
}

}  // namespace

void PlatformReport_SetSink(const PlatformReportSink* sink) {
  g_report.error.store(sink != nullptr ? sink->error : nullptr, std::memory_order_release);
  g_report.debug.store(sink != nullptr ? sink->debug : nullptr, std::memory_order_release);
  g_report.release.store(sink != nullptr ? sink->release : nullptr, std::memory_order_release);
}

void PlatformReport_Error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Report_Send(g_report.error, format, args);
  va_end(args);
}

void PlatformReport_Debug(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Report_Send(g_report.debug, format, args);
  va_end(args);
}

void PlatformReport_Release(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Report_Send(g_report.release, format, args);
  va_end(args);
}

void Platform_Stop(const char* file, int line, const char* what) {
  fprintf(stderr, "Vorlane stopped: %s (%s:%d)\n", what != nullptr ? what : "", file != nullptr ? file : "?", line);
  fflush(stderr);
  abort();
}
