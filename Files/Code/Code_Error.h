// Error reports: every runtime error of scripts and built-ins goes through Error_Show.
//
// Owns: the error state (suppressed, pending, occurred, aborting, the last report text), the
// switch that lets reports be thrown into the running script, the report's layout (the heading
// by the event context, the call-frame stack texts) and its delivery: thrown as a catchable
// QnVLSException record on the main thread, else the runtime error dialog, the release console
// ("ERROR!!! :: %s\n") and, when the report decides so, the end of the game.
// Does not: name events, rooms or timelines itself (the event naming and the context's hooks do),
// show the dialog's window (the shell's error dialog does), or run the main loop that acts on the
// abort request.
// Threads: any thread may report. The error state belongs to the main thread: a report made on
// another thread is queued (under the queue's own lock) and shown, never thrown, when the main
// thread drains the queue at a safe point (start-up and every frame). Once aborting has begun,
// reports of every thread are dropped: none is queued or written.
//
// The steps that read the running interpreter frame (its damaged-record check, its line table and
// source text) wait for the debugger link, which reads the line tables: the line of a report is 0.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>
#include <string>

constexpr int kErrorShowBytes = 1024;     // Error_Show's formatted message, truncated
constexpr int kErrorReportBytes = 32768;  // the heading of a report, truncated to one less
constexpr int kErrorBannerWidth = 43;     // underscores above the dialog's text

void Error_Show(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Error_Show of a finished text (no formatting, no truncation).
void Error_ShowText(const char* text);
// Builds and delivers one report. Thrown when noThrow is false, throwing is enabled and the
// caller is the main thread; else delivered. `abort` means the player cannot ignore the report.
void Error_ReportScriptError(const char* message, bool abort, bool noThrow);
// Delivers an already built report text without throwing (the uncaught-exception report).
void Error_ShowReport(const char* text, bool abort);
// Main thread: shows the reports that other threads queued, oldest first, and then a held report
// that no door raised, without throwing.
void Error_ShowQueued();
// Reports queued by other threads and not shown yet.
int32_t Error_QueuedCount();

// While one is alive on a thread, reports made on it are queued as another thread's are, never
// thrown or shown there: for the main thread's paths that must not throw, such as a lock's release
// that writes the lines kept under the lock. The main thread shows them at its next drain.
class ErrorQueueOnThisThread {
 public:
  explicit ErrorQueueOnThisThread(bool active);
  ~ErrorQueueOnThisThread();
  ErrorQueueOnThisThread(const ErrorQueueOnThisThread&) = delete;
  ErrorQueueOnThisThread& operator=(const ErrorQueueOnThisThread&) = delete;

 private:
  bool m_active;
};

// A report of the platform layer (a refused allocation) made on the main thread while reports
// are thrown: the allocator's caller is engine code, which expects std::bad_alloc or a null, not a
// script exception, so the report is held until the call that a script made reaches its door (a
// built-in, method or script call, an event or the frame), which raises it there. The first report
// is kept; later ones, made while it waits, are counted by the allocator and not shown again.
void Error_Hold(const char* text);
// Raises the held report as Error_Show would (thrown into the running script when that is
// allowed); nothing when none is held. Every door calls it when its call ends, however it ends.
void Error_RaiseHeld();
extern std::atomic<bool> g_ErrorHeld;  // a held report waits; the built-in door reads it as its door count (Function_SetDoorCount)
// Runs a script's call (a method or script body, an event's code, the frame) as a door: the
// engine's code under it may unwind by std::bad_alloc, which ends the call here, and the held
// report is raised once it has ended. Script exceptions pass through.
template <typename Call>
void Error_RunAtDoor(Call&& call) {
  // One met since the last door, before this call started, ends the script before it.
  if (g_ErrorHeld.load(std::memory_order_relaxed)) [[unlikely]] Error_RaiseHeld();
  try {
    call();
  } catch (const std::bad_alloc&) {
    // Unwound: what the call still held is released; the report (when one was held) follows.
  }
  if (g_ErrorHeld.load(std::memory_order_relaxed)) [[unlikely]] Error_RaiseHeld();
}

// Shows the runtime error dialog (or hands the text to a connected debugger); true when the
// player chose Abort.
bool Error_ShowDialog(const char* text, bool allowIgnore);

// The report text for a message as the current event context and call frames give it: the
// heading, then "\n".
std::string Error_FormatReport(const char* message);
// The text as the dialog shows it: "\r\n", the underscore line, "\r\n", then the text line by line
// with CR LF ends (one CR or LF directly after a line end is swallowed), tabs as seven spaces,
// the last line without an end.
std::string Error_LayoutDialogText(const char* text);

// The loader enables throwing once the variable-name tables exist. Early reports, before that,
// are delivered.
void Error_SetThrowEnabled(bool enabled);
bool Error_ThrowEnabled();

extern bool g_ErrorsSuppressed;   // while set, reports only set the pending flag
extern bool g_ErrorPending;       // set by a suppressed report; cleared when code starts running
extern bool g_ErrorOccurred;      // set by every shown report (error_occurred)
// Set on the main thread once a report has ended the game; later reports of every thread are
// dropped, so other threads read it too.
extern std::atomic<bool> g_ErrorAborting;

// The last shown report text (error_last), as a new reference-counted string in *out.
struct RValue;
void Error_GetLastText(RValue* out);
void Error_SetLastText(const char* text);

// The message of the last report (without the surrounding report text), thrown or delivered.
const std::string& Error_LastMessage();
// Back to the start state: no last message or text, no flags (aborting included), no queued or
// held reports.
void Error_ClearLast();
