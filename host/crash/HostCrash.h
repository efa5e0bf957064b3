// HostCrash: the last words of a process that faults, standing in for the platform's unhandled-
// exception filter and minidump writer. A fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) is
// reported on standard output with what the engine's report hook adds (the script frames and the
// built-in being called), a dump file is written, and the process ends with exit code 1.
//
// The dump is a text of our own, "<uuid>.dmp": the signal and its code, the faulting address, the
// registers, the return addresses found by walking the frame chain inside the faulting stack (and,
// as code built without frame pointers has no chain, the stack's words that point into code), and
// the process's memory map ("/proc/self/maps"); a full dump adds up to 64 KB of the stack above
// the faulting stack pointer.
//
// Owns: the handlers of the five signals while installed, an alternate signal stack for the
// installing thread (a stack overflow still has somewhere to run), and fixed buffers for the
// report: the handler allocates nothing, takes no lock and calls only async-signal-safe
// functions. The dump's path is prepared before any fault.
// Deliberately does not: resume the program, or run the engine's error report (it may hold the
// locks the fault interrupted). A second fault while reporting ends the process at once with 1.
// Threads: install on the main thread; the handler runs on the faulting thread. Only the
// installing thread has the alternate stack.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kHostCrashPathBytes = 4096;
constexpr size_t kHostCrashUuidBytes = 37;  // 36 characters and the zero
constexpr size_t kHostCrashFullStackBytes = 64 * 1024;

// A fixed-size text the report hook appends to; what does not fit is dropped.
class HostCrashWriter {
 public:
  HostCrashWriter(char* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}
  void Put(const char* text);
  void PutDecimal(int64_t value);
  // Lower-case hexadecimal padded to digits, with 0x unless told otherwise.
  void PutHex(uint64_t value, int32_t digits = 16, bool prefix = true);
  const char* Text() const { return buffer_; }
  size_t Length() const { return length_; }

 private:
  char* buffer_;
  size_t capacity_;
  size_t length_ = 0;
};

// Adds the engine's part of the report (script frames, failing built-in). Runs in the handler:
// it may only read memory and append to the writer.
using HostCrashReportHook = void (*)(HostCrashWriter* out);

struct HostCrashSettings {
  bool writeDump = false;          // -minidump, -fullminidump, -headless
  bool fullDump = false;           // -fullminidump: the stack bytes too
  HostCrashReportHook report = nullptr;
};

// Installs the handlers and the alternate stack; false when the system refused them.
bool HostCrash_Install(const HostCrashSettings& settings);
// Puts back the handlers that were there before (tests).
void HostCrash_Uninstall();
// Prepares the dump's path: folder, '/' unless the folder ends with '/' or '\\', a new UUID and
// ".dmp". The folder, with any missing parents, is created at the fault. False when the path does
// not fit.
bool HostCrash_PrepareDumpPath(const char* folder);
// The prepared path and UUID (empty before HostCrash_PrepareDumpPath).
const char* HostCrash_DumpPath();
const char* HostCrash_Uuid();
