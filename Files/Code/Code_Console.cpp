// Consoles: least form, standard output only.
#include "Files/Code/Code_Console.h"

#include <cstdarg>
#include <cstdio>

namespace {
TConsole g_releaseConsoleRecord(0);
TConsole g_debugConsoleRecord(1);
}  // namespace

tagIConsole* g_DebugConsole = &g_debugConsoleRecord;
tagIConsole* g_ReleaseConsole = &g_releaseConsoleRecord;

char* TConsole::Output(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(stdout, format, args);
  va_end(args);
  fflush(stdout);
  return nullptr;
}
