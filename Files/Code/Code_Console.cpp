// Consoles (see the header).
//
// Invariant: the three console pointers are never null; the consoles they start with are static
// objects that live for the whole run. Every sink is written, and the configuration and the log
// hook are changed, only under the console lock: a line reaches each sink whole and in one order
// whichever thread writes it, and once the hook is removed no thread is still inside it.
#include "Files/Code/Code_Console.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Files/Debug/Debug_Link.h"
#include "Platform/Mutex.h"

namespace {
TConsole g_releaseConsoleRecord(0);
TConsole g_debugConsoleRecord(1);
// What the start-up console becomes under -debugoutput: the debug console's behaviour.
TConsole g_startupWritingRecord(1);
DummyConsole g_startupSilentRecord;

std::string g_consoleOutputFile;
std::string g_consoleDebugOutputFile;
ConsoleOutputConfig g_consoleConfig;
ConsoleLogHook g_consoleLogHook = nullptr;

// Recursive, so that a sink which writes a line of its own re-enters on the same thread. Made on
// first use, as lines arrive from static initialisation, and never destroyed, as they arrive after
// static destruction too.
Mutex& Console_Lock() {
  static auto& lock = *new Mutex("ConsoleLock");
  return lock;
}

// Appends one line to a log file. A file that cannot be opened is simply not written.
void ConsoleFile_Append(const char* path, const char* text) {
  if (path == nullptr) return;
  FILE* file = fopen(path, "a+");
  if (file == nullptr) return;
  fprintf(file, "%s", text);
  fclose(file);
}
}  // namespace

tagIConsole* g_DebugConsole = &g_debugConsoleRecord;
tagIConsole* g_ReleaseConsole = &g_releaseConsoleRecord;
tagIConsole* g_StartupConsole = &g_startupSilentRecord;

void Console_Configure(const ConsoleOutputConfig& config) {
  MutexScope scope(Console_Lock());
  g_consoleOutputFile = config.outputFile != nullptr ? config.outputFile : "";
  g_consoleDebugOutputFile = config.debugOutputFile != nullptr ? config.debugOutputFile : "";
  g_consoleConfig.outputFile = config.outputFile != nullptr ? g_consoleOutputFile.c_str() : nullptr;
  g_consoleConfig.debugOutputFile = config.debugOutputFile != nullptr ? g_consoleDebugOutputFile.c_str() : nullptr;
  g_consoleConfig.outputDebugString = config.outputDebugString;
  g_StartupConsole = config.debugOutputFile != nullptr ? static_cast<tagIConsole*>(&g_startupWritingRecord)
                                                       : static_cast<tagIConsole*>(&g_startupSilentRecord);
}

const ConsoleOutputConfig& Console_GetConfig() { return g_consoleConfig; }

void Console_SetOutputDebugString(bool on) {
  MutexScope scope(Console_Lock());
  g_consoleConfig.outputDebugString = on;
}

void Console_SetLogHook(ConsoleLogHook hook) {
  MutexScope scope(Console_Lock());
  g_consoleLogHook = hook;
}

void Console_WriteStdout(const char* text) {
  MutexScope scope(Console_Lock());
  // Line ends of Windows origin ("\r\n", and the reversed "\n\r") arrive as one "\n".
  for (const char* p = text; *p != '\0'; ++p) {
    if ((p[0] == '\r' && p[1] == '\n') || (p[0] == '\n' && p[1] == '\r')) {
      fputc('\n', stdout);
      ++p;
    } else {
      fputc(*p, stdout);
    }
  }
  fflush(stdout);
}

char* TConsole::Output(const char* format, ...) {
  if (format == nullptr) return nullptr;
  char text[kConsoleLineBytes];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);

  MutexScope scope(Console_Lock());
  if (Debug_IsConnected() || Debug_IsOutputForwarding()) Debug_Log(text);
  if (g_consoleLogHook != nullptr) g_consoleLogHook(text);
  // The system debug channel of this platform is standard error.
  if (g_consoleConfig.outputDebugString) {
    fputs(text, stderr);
    fflush(stderr);
  }
  ConsoleFile_Append(m_selector == 0 ? g_consoleConfig.outputFile : g_consoleConfig.debugOutputFile, text);
  Console_WriteStdout(text);
  return nullptr;
}

TErrStreamConsole::TErrStreamConsole()
    : m_capacity(kErrStreamInitialBytes), m_text(static_cast<char*>(calloc(kErrStreamInitialBytes, 1))) {}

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
