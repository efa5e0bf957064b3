// Consoles: the text outputs of the engine. Every engine log line (start-up progress, errors,
// debug messages) goes through one of the three console pointers, and each console copies its
// lines, as the output configuration says, to the debugger's log, the debug overlay's log hook,
// the system debug channel, a log file and standard output.
//
// Owns: the console kinds (writing, silent, report builder), the three global console pointers
// and the output configuration (the -output and -debugoutput files, -outputdebugstring, the log
// hook).
// Does not: parse the command line (the parser calls Console_Configure), or keep the debugger's
// log buffer (Debug_Log does).
// Threads: any thread may write, and no console holds a lock while it writes. Each line is
// formatted in a local buffer and handed to each sink in one piece; every sink keeps its own
// text whole by itself (the debugger's log, the log window and standard output under leaf locks
// of their own, the files and standard error by one write each), so lines of two threads never
// mix in a sink.
// Two sinks may see two threads' lines in different orders. The configuration is read under a
// lock that only copies it; the log hook is called with no lock held, and Console_SetLogHook waits
// for the calls of the hook it replaces. So a sink, or a hook, may itself write console lines, and
// a thread that holds a lock of its own never waits on another thread's sink through the console.
#pragma once

#include <cstdint>

struct tagIConsole {
  virtual ~tagIConsole() = default;
  virtual bool Available() = 0;
  // Writes the formatted text; answers the text written where the console keeps one, else null.
  virtual char* Output(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
};

// The writing console. Selector 0 is the release console's (its file is -output's); any other
// selector writes the -debugoutput file.
struct TConsole : tagIConsole {
  constexpr explicit TConsole(uint8_t selector) : m_selector(selector) {}
  bool Available() override { return true; }
  char* Output(const char* format, ...) override __attribute__((format(printf, 2, 3)));
  uint8_t m_selector;
};

// A console that is always available and writes nothing.
struct DummyConsole : tagIConsole {
  bool Available() override { return true; }
  char* Output(const char*, ...) override { return nullptr; }
};

// A growing text used to build reports: each output appends and answers the appended part.
struct TErrStreamConsole : tagIConsole {
  TErrStreamConsole();
  ~TErrStreamConsole() override;
  TErrStreamConsole(const TErrStreamConsole&) = delete;
  TErrStreamConsole& operator=(const TErrStreamConsole&) = delete;
  bool Available() override { return true; }
  char* Output(const char* format, ...) override __attribute__((format(printf, 2, 3)));
  const char* Text() const { return m_text; }

  int32_t m_capacity;
  // Bytes of text before the terminator, so that an append need not measure what it follows.
  int32_t m_used = 0;
  char* m_text;
};

constexpr int32_t kConsoleLineBytes = 4096;        // one line of a writing console, truncated
constexpr int32_t kErrStreamInitialBytes = 102400;  // a report builder's first capacity
constexpr int32_t kErrStreamScratchBytes = 16384;   // one append to a report builder, truncated

extern tagIConsole* g_DebugConsole;    // debug messages; writes the -debugoutput file
extern tagIConsole* g_ReleaseConsole;  // errors and release messages; writes the -output file
extern tagIConsole* g_StartupConsole;  // start-up progress: silent unless -debugoutput is given

using ConsoleLogHook = void (*)(const char* text);

// The output configuration of the command line. A null file name means the option was not given.
// With a -debugoutput file the start-up console stops discarding its lines and writes as the
// debug console does.
struct ConsoleOutputConfig {
  const char* outputFile = nullptr;
  const char* debugOutputFile = nullptr;
  bool outputDebugString = false;
};
void Console_Configure(const ConsoleOutputConfig& config);
// For the main thread, which alone changes the configuration.
const ConsoleOutputConfig& Console_GetConfig();
// Turns the copy of console lines to the system debug channel on or off (debug_event).
void Console_SetOutputDebugString(bool on);
// The debug overlay's log window installs this; null removes it. Once this returns, no thread is
// inside the hook that was replaced, so the hook must not call this itself.
void Console_SetLogHook(ConsoleLogHook hook);

// Writes text to standard output with every "\r\n" and "\n\r" pair made one "\n", and flushes;
// under the stream's own lock, so the text is not split by another thread's write to standard
// output, a console line or any other.
void Console_WriteStdout(const char* text);
