// Consoles (see the header).
//
// Invariant: the three console pointers are never null; the consoles they start with are static
// objects that live for the whole run. No console holds a lock of its own while it calls a sink:
// the settings' lock and the hook gate's lock are leaves, held only to copy or count, so a thread
// that writes a line while it holds any lock of its own adds no edge to the program's lock order
// through the console, and a sink or a hook that writes lines itself re-enters freely.
#include "Files/Code/Code_Console.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "Files/Debug/Debug_Link.h"

namespace {
TConsole g_releaseConsoleRecord(0);
TConsole g_debugConsoleRecord(1);
// What the start-up console becomes under -debugoutput: the debug console's behaviour.
TConsole g_startupWritingRecord(1);
DummyConsole g_startupSilentRecord;

// The output configuration. The main thread changes it; a writing thread copies the file name it
// needs under the lock and opens the file after letting go. Made on first use, as lines arrive
// from static initialisation, and never destroyed, as they arrive after static destruction too.
struct ConsoleSettings {
  std::mutex lock;  // leaf: held only to copy or replace the fields below
  std::string outputFile;
  std::string debugOutputFile;
  ConsoleOutputConfig config;  // names the strings above; read unlocked by the main thread only
  std::atomic<bool> outputDebugString{false};
};
ConsoleSettings& Console_Settings() {
  static auto& settings = *new ConsoleSettings();
  return settings;
}

// The log hook and the calls in it. A caller counts itself in under the hook's epoch and calls
// with no lock held; a change of hook starts a new epoch and waits until the old epoch's calls
// have left, so that the replaced hook's state may go once the change returns.
struct ConsoleHookGate {
  std::mutex lock;  // leaf: held only to read the hook or count a call in or out
  std::condition_variable left;
  std::atomic<ConsoleLogHook> hook{nullptr};  // read unlocked first, so that no hook costs nothing
  int32_t epoch = 0;
  int32_t inside[2] = {0, 0};
};
ConsoleHookGate& Console_HookGate() {
  static auto& gate = *new ConsoleHookGate();
  return gate;
}

void ConsoleHook_Call(const char* text) {
  ConsoleHookGate& gate = Console_HookGate();
  if (gate.hook.load(std::memory_order_acquire) == nullptr) return;
  ConsoleLogHook hook;
  int32_t epoch;
  {
    std::lock_guard<std::mutex> guard(gate.lock);
    hook = gate.hook.load(std::memory_order_relaxed);
    if (hook == nullptr) return;
    epoch = gate.epoch;
    ++gate.inside[epoch];
  }
  // Counted out however the hook ends: a hook that unwinds (a refused allocation of its copy of
  // the text) must not leave its epoch held, or the next change of hook waits for ever.
  struct CountOut {
    ConsoleHookGate& gate;
    int32_t epoch;
    ~CountOut() {
      std::lock_guard<std::mutex> guard(gate.lock);
      if (--gate.inside[epoch] == 0) gate.left.notify_all();
    }
  } countOut{gate, epoch};
  hook(text);
}

// The file a console of this selector writes, copied out of the settings; empty when none.
std::string ConsoleFile_Path(uint8_t selector) {
  ConsoleSettings& settings = Console_Settings();
  std::lock_guard<std::mutex> guard(settings.lock);
  const char* path = selector == 0 ? settings.config.outputFile : settings.config.debugOutputFile;
  return path != nullptr ? std::string(path) : std::string();
}

// Appends one line to a log file, opened and closed for the line. The line is at most a console
// line, below the stream's buffer, so it leaves in one write at the close, whole. A file that
// cannot be opened is simply not written.
void ConsoleFile_Append(const std::string& path, const char* text) {
  if (path.empty()) return;
  FILE* file = fopen(path.c_str(), "a+");
  if (file == nullptr) return;
  fputs(text, file);
  fclose(file);
}
}  // namespace

tagIConsole* g_DebugConsole = &g_debugConsoleRecord;
tagIConsole* g_ReleaseConsole = &g_releaseConsoleRecord;
tagIConsole* g_StartupConsole = &g_startupSilentRecord;

void Console_Configure(const ConsoleOutputConfig& config) {
  ConsoleSettings& settings = Console_Settings();
  std::lock_guard<std::mutex> guard(settings.lock);
  settings.outputFile = config.outputFile != nullptr ? config.outputFile : "";
  settings.debugOutputFile = config.debugOutputFile != nullptr ? config.debugOutputFile : "";
  settings.config.outputFile = config.outputFile != nullptr ? settings.outputFile.c_str() : nullptr;
  settings.config.debugOutputFile = config.debugOutputFile != nullptr ? settings.debugOutputFile.c_str() : nullptr;
  settings.config.outputDebugString = config.outputDebugString;
  settings.outputDebugString.store(config.outputDebugString, std::memory_order_relaxed);
  g_StartupConsole = config.debugOutputFile != nullptr ? static_cast<tagIConsole*>(&g_startupWritingRecord)
                                                       : static_cast<tagIConsole*>(&g_startupSilentRecord);
}

const ConsoleOutputConfig& Console_GetConfig() { return Console_Settings().config; }

void Console_SetOutputDebugString(bool on) {
  ConsoleSettings& settings = Console_Settings();
  std::lock_guard<std::mutex> guard(settings.lock);
  settings.config.outputDebugString = on;
  settings.outputDebugString.store(on, std::memory_order_relaxed);
}

void Console_SetLogHook(ConsoleLogHook hook) {
  ConsoleHookGate& gate = Console_HookGate();
  std::unique_lock<std::mutex> guard(gate.lock);
  gate.hook.store(hook, std::memory_order_release);
  const int32_t replaced = gate.epoch;
  gate.epoch = 1 - replaced;
  gate.left.wait(guard, [&gate, replaced] { return gate.inside[replaced] == 0; });
}

void Console_WriteStdout(const char* text) {
  // The stream's own lock keeps the text and its flush whole against every other writer of
  // standard output (printf and the like take it for each call). Ours is held outside it, and
  // only here, because the checkers of threads cannot see the stream's lock taken: to them the
  // unlocked writes below would race with another thread's line. Order: ours, then the stream's.
  static auto& lock = *new std::mutex();
  std::lock_guard<std::mutex> guard(lock);
  flockfile(stdout);
  // Line ends of Windows origin ("\r\n", and the reversed "\n\r") arrive as one "\n".
  for (const char* p = text; *p != '\0'; ++p) {
    if ((p[0] == '\r' && p[1] == '\n') || (p[0] == '\n' && p[1] == '\r')) {
      putc_unlocked('\n', stdout);
      ++p;
    } else {
      putc_unlocked(*p, stdout);
    }
  }
  fflush_unlocked(stdout);
  funlockfile(stdout);
}

char* TConsole::Output(const char* format, ...) {
  if (format == nullptr) return nullptr;
  char text[kConsoleLineBytes];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);

  if (Debug_IsConnected() || Debug_IsOutputForwarding()) Debug_Log(text);
  ConsoleHook_Call(text);
  // The system debug channel of this platform is standard error.
  if (Console_Settings().outputDebugString.load(std::memory_order_relaxed)) {
    fputs(text, stderr);  // unbuffered: one write
  }
  ConsoleFile_Append(ConsoleFile_Path(m_selector), text);
  Console_WriteStdout(text);
  return nullptr;
}

TErrStreamConsole::TErrStreamConsole()
    : m_capacity(kErrStreamInitialBytes), m_text(static_cast<char*>(calloc(kErrStreamInitialBytes, 1))) {}  // alloc-checked: Output tests m_text

TErrStreamConsole::~TErrStreamConsole() { free(m_text); }

char* TErrStreamConsole::Output(const char* format, ...) {
  if (format == nullptr || m_text == nullptr) return nullptr;
  char scratch[kErrStreamScratchBytes];
  va_list args;
  va_start(args, format);
  vsnprintf(scratch, sizeof scratch, format, args);
  va_end(args);
  const int32_t used = m_used;
  const int32_t added = static_cast<int32_t>(strlen(scratch));
  if (used + added + 2 >= m_capacity) {
    // Doubling keeps a report of n appends at O(n) copied bytes in total.
    const int64_t needed = int64_t{used} + added + 2;
    if (needed > INT32_MAX) return nullptr;
    int64_t capacity = std::min<int64_t>(std::max<int64_t>(int64_t{m_capacity} * 2, needed), INT32_MAX);
    char* grown = static_cast<char*>(realloc(m_text, static_cast<size_t>(capacity)));
    if (grown == nullptr) return nullptr;  // the report keeps what it has; reports never fail
    m_text = grown;
    m_capacity = static_cast<int32_t>(capacity);
  }
  memcpy(m_text + used, scratch, static_cast<size_t>(added) + 1);
  m_used = used + added;
  return m_text + used;
}
