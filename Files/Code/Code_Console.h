// Consoles: the text outputs of the engine (debug messages, error lines). Every engine log line
// goes through one of the console pointers.
//
// This is the least form that the support routines need: the console interface and the debug and
// release consoles writing to standard output. The error-report layer extends it with the output
// files of -output and -debugoutput, the debugger copy, the overlay's log hook and the start-up
// console.
// Threads: any thread may write; each output is one formatted write.
#pragma once

struct tagIConsole {
  virtual ~tagIConsole() = default;
  virtual bool Available() = 0;
  // Writes the formatted text; answers the text written where the console keeps one, else null.
  virtual char* Output(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
};

// A console writing to standard output; the selector tells the release console (0) from the
// debug console (1).
struct TConsole : tagIConsole {
  constexpr explicit TConsole(unsigned char selector) : m_selector(selector) {}
  bool Available() override { return true; }
  char* Output(const char* format, ...) override __attribute__((format(printf, 2, 3)));
  unsigned char m_selector;
};

extern tagIConsole* g_DebugConsole;
extern tagIConsole* g_ReleaseConsole;
