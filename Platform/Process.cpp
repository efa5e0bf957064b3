// Process: private bytes and debugger presence from /proc (see the header).
#include "Platform/Process.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kStatusLineBytes = 256;
constexpr int64_t kBytesPerKilobyte = 1024;

// The numeric fields of /proc/self/status named in keys, summed; false when none was present.
bool Process_SumStatusFields(const char* const* keys, int count, int64_t* sum) {
  FILE* file = fopen("/proc/self/status", "r");
  if (file == nullptr) return false;
  char line[kStatusLineBytes];
  bool found = false;
  *sum = 0;
  while (fgets(line, sizeof line, file) != nullptr) {
    for (int i = 0; i < count; ++i) {
      const size_t length = strlen(keys[i]);
      if (strncmp(line, keys[i], length) != 0 || line[length] != ':') continue;
      *sum += strtoll(line + length + 1, nullptr, 10);
      found = true;
    }
  }
  fclose(file);
  return found;
}

}  // namespace

int64_t Process_GetPrivateBytes() {
  static const char* const kKeys[] = {"RssAnon", "VmSwap"};
  int64_t kilobytes = 0;
  if (!Process_SumStatusFields(kKeys, 2, &kilobytes)) return -1;
  return kilobytes * kBytesPerKilobyte;
}

bool Process_DebuggerAttached() {
  static const char* const kKeys[] = {"TracerPid"};
  int64_t tracer = 0;
  return Process_SumStatusFields(kKeys, 1, &tracer) && tracer != 0;
}

void Process_BreakIntoDebugger() {
  if (Process_DebuggerAttached()) raise(SIGTRAP);
}
