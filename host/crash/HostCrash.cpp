// HostCrash: fault handlers over POSIX signals (see the header).
//
// Everything the handler touches is laid out before the fault: the settings, the dump's path, the
// alternate stack and the text buffers live in one static record.
#include "host/crash/HostCrash.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace {

// Turns a fatal signal into a console report, an optional dump file and exit status 1. Install
// registers the handler, and the dump path has to be prepared before a fault. The handler runs the
// settings' report function, then the dump writer collects registers and reads the process memory
// map, which tells the stack routines what they may read and which words point into code. Text is
// gathered by HostCrashWriter in static buffers and sent with plain write calls. Those buffers are
// shared, so each text must be written out before the next writer takes the same one.
constexpr int kHostCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kHostCrashSignalCount = sizeof kHostCrashSignals / sizeof kHostCrashSignals[0];
// A stack overflow leaves no room on the thread's own stack, so the handler needs this separate
// one.
constexpr size_t kHostCrashAltStackBytes = 128 * 1024;
constexpr size_t kHostCrashReportBytes = 32 * 1024;
constexpr size_t kHostCrashMapsBytes = 512 * 1024;
constexpr int32_t kHostCrashMaxFrames = 64;
constexpr size_t kHostCrashStackRowBytes = 32;

struct HostCrashState {
  HostCrashSettings settings;
  bool installed = false;
  // The actions found by the first install, in the order of kHostCrashSignals; uninstall puts them
  // back by the same index.
  struct sigaction previous[kHostCrashSignalCount] = {};
  char folder[kHostCrashPathBytes] = {};
  char path[kHostCrashPathBytes] = {};
  char uuid[kHostCrashUuidBytes] = {};
  volatile sig_atomic_t entered = 0;
  alignas(16) uint8_t altStack[kHostCrashAltStackBytes];
  char report[kHostCrashReportBytes];
  // For short texts such as stack rows, so that they don't disturb a longer text being built in
  // report.
  char line[kHostCrashReportBytes];
  char maps[kHostCrashMapsBytes];
};
HostCrashState g_HostCrash;

const char* HostCrash_SignalName(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

// Repeats until all is written, since write may accept only part of the text or be interrupted.
// The flag is cleared on failure but not set on success, so one flag can gather the outcome of
// many calls. A result of 0 counts as failure, which keeps the loop from spinning.
void HostCrash_WriteAll(int fd, const char* text, size_t length, bool* ok) {
  while (length > 0) {
    const ssize_t n = write(fd, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (ok != nullptr) *ok = false;
      return;
    }
    text += n;
    length -= static_cast<size_t>(n);
  }
}

void HostCrash_Out(int fd, const HostCrashWriter& out, bool* ok = nullptr) {
  HostCrash_WriteAll(fd, out.Text(), out.Length(), ok);
}

void HostCrash_Say(const char* text) { HostCrash_WriteAll(STDOUT_FILENO, text, strlen(text), nullptr); }

// Stops at the first character that is not a lower-case hex digit and leaves the pointer there.
// For "1f-" it returns 31 with the pointer on the dash, which the callers then step over.
uint64_t HostCrash_ParseHex(const char** p) {
  uint64_t v = 0;
  for (;; ++*p) {
    const char c = **p;
    if (c >= '0' && c <= '9') v = v * 16 + static_cast<uint64_t>(c - '0');
    else if (c >= 'a' && c <= 'f') v = v * 16 + static_cast<uint64_t>(c - 'a' + 10);
    else return v;
  }
}

// Reads the memory map into the fixed buffer; its length.
size_t HostCrash_ReadMaps() {
  const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  size_t used = 0;
  // The kernel hands this file out in pieces, so one read is not enough. One byte is kept for the
  // closing zero, and a map larger than the buffer is cut short.
  while (used + 1 < kHostCrashMapsBytes) {
    const ssize_t n = read(fd, g_HostCrash.maps + used, kHostCrashMapsBytes - 1 - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<size_t>(n);
  }
  close(fd);
  g_HostCrash.maps[used] = 0;
  return used;
}

// The mapping of the memory map text that holds address a: [*low, *high); false when none does.
bool HostCrash_FindMapping(size_t mapsLength, uint64_t a, uint64_t* low, uint64_t* high) {
  const char* p = g_HostCrash.maps;
  const char* end = p + mapsLength;
  while (p < end) {
    const uint64_t start = HostCrash_ParseHex(&p);
    if (*p == '-') ++p;
    const uint64_t stop = HostCrash_ParseHex(&p);
    // The end address belongs to the next mapping: for 1000-3000, address 0x1000 is inside and
    // 0x3000 is not.
    if (a >= start && a < stop) {
      *low = start;
      *high = stop;
      return true;
    }
    while (p < end && *p != '\n') ++p;
    // Steps over the newline. On a last line without one this passes end, which also stops the
    // loop.
    ++p;
  }
  return false;
}

struct HostCrashRegisters {
  uint64_t pc = 0;
  uint64_t sp = 0;
  uint64_t fp = 0;
};

HostCrashRegisters HostCrash_Registers(const void* context, HostCrashWriter* out) {
  HostCrashRegisters r;
  const auto* uc = static_cast<const ucontext_t*>(context);
  // Without a context the registers stay zero, and the stack routines then depend on finding a
  // mapping for address 0.
  if (uc == nullptr) return r;
#if defined(__x86_64__)
  static const struct {
    const char* name;
    int index;
  } kRegisters[] = {{"rax", REG_RAX}, {"rbx", REG_RBX}, {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI},
                    {"rdi", REG_RDI}, {"rbp", REG_RBP}, {"rsp", REG_RSP}, {"r8", REG_R8},   {"r9", REG_R9},
                    {"r10", REG_R10}, {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13}, {"r14", REG_R14},
                    {"r15", REG_R15}, {"rip", REG_RIP}, {"eflags", REG_EFL}};
  for (const auto& reg : kRegisters) {
    out->Put(reg.name);
    out->Put(" ");
    out->PutHex(static_cast<uint64_t>(uc->uc_mcontext.gregs[reg.index]));
    out->Put("\n");
  }
  r.pc = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
  r.sp = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RSP]);
  // Holds a frame address only in code built with frame pointers; the stack scan serves the other
  // case.
  r.fp = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RBP]);
#elif defined(__aarch64__)
  for (int i = 0; i < 31; ++i) {
    out->Put("x");
    out->PutDecimal(i);
    out->Put(" ");
    out->PutHex(uc->uc_mcontext.regs[i]);
    out->Put("\n");
  }
  out->Put("sp ");
  out->PutHex(uc->uc_mcontext.sp);
  out->Put("\npc ");
  out->PutHex(uc->uc_mcontext.pc);
  out->Put("\n");
  r.pc = uc->uc_mcontext.pc;
  r.sp = uc->uc_mcontext.sp;
  // Register x29 is the frame pointer in the ARM 64-bit calling convention.
  r.fp = uc->uc_mcontext.regs[29];
#endif
  return r;
}

// The return addresses of the frame chain, each frame record {previous frame, return address}
// checked to lie inside the faulting stack's mapping and to move up it, so that a broken chain
// ends the walk instead of faulting again.
void HostCrash_WalkFrames(const HostCrashRegisters& r, size_t mapsLength, HostCrashWriter* out) {
  out->Put("return addresses\n");
  // The faulting instruction is printed first, even when no stack mapping is found for the walk.
  out->PutHex(r.pc);
  out->Put("\n");
  uint64_t low = 0, high = 0;
  if (!HostCrash_FindMapping(mapsLength, r.sp, &low, &high)) return;
  uint64_t fp = r.fp;
  for (int32_t i = 0; i < kHostCrashMaxFrames; ++i) {
    // A record takes 16 bytes. With high at 0x8000, a record at 0x7ff0 just fits and one at 0x7ff8
    // does not.
    if (fp < r.sp || fp < low || fp + 16 > high || (fp & 7) != 0) return;
    const auto* record = reinterpret_cast<const uint64_t*>(fp);
    const uint64_t next = record[0];
    const uint64_t ret = record[1];
    if (ret == 0) return;
    out->PutHex(ret);
    out->Put("\n");
    // Callers' frames lie at higher addresses, so requiring a rise also stops a chain that points
    // back at itself.
    if (next <= fp) return;
    fp = next;
  }
}

// Whether a lies in an executable mapping of the memory map text.
bool HostCrash_IsCode(size_t mapsLength, uint64_t a) {
  const char* p = g_HostCrash.maps;
  const char* end = p + mapsLength;
  while (p < end) {
    const uint64_t start = HostCrash_ParseHex(&p);
    if (*p == '-') ++p;
    const uint64_t stop = HostCrash_ParseHex(&p);
    // After both addresses p stands on the space before the permissions. In " r-xp" offset 3 is
    // the execute flag.
    if (a >= start && a < stop) return p + 3 < end && p[3] == 'x';
    while (p < end && *p != '\n') ++p;
    ++p;
  }
  return false;
}

// Code built without frame pointers leaves no chain to walk: the words of the faulting stack that
// point into code are the likely return addresses (with the odd stale one among them).
// Reads raw stack words, the address checker's guard zones among them.
__attribute__((no_sanitize("address"))) void HostCrash_ScanStack(uint64_t sp, size_t mapsLength, HostCrashWriter* out) {
  uint64_t low = 0, high = 0;
  if (!HostCrash_FindMapping(mapsLength, sp, &low, &high)) return;
  out->Put("code addresses on the stack\n");
  int32_t found = 0;
  // Starts at the aligned word holding sp, so 0x7d13 begins at 0x7d10. The scan ends at the
  // mapping's end, at the byte limit or after 64 hits, whichever comes first. Each word costs a
  // pass over the map text, so raising these limits lengthens the time spent in the handler.
  for (uint64_t at = sp & ~uint64_t{7}; at + 8 <= high && at < sp + kHostCrashFullStackBytes && found < kHostCrashMaxFrames;
       at += 8) {
    const uint64_t word = *reinterpret_cast<const uint64_t*>(at);
    if (!HostCrash_IsCode(mapsLength, word)) continue;
    out->PutHex(word);
    out->Put("\n");
    ++found;
  }
}

__attribute__((no_sanitize("address"))) void HostCrash_WriteStack(int fd, uint64_t sp, size_t mapsLength, bool* ok) {
  uint64_t low = 0, high = 0;
  if (!HostCrash_FindMapping(mapsLength, sp, &low, &high)) return;
  // Clipped to the end of the mapping, because reading past it could fault again.
  const uint64_t bytes = high - sp < kHostCrashFullStackBytes ? high - sp : kHostCrashFullStackBytes;
  HostCrashWriter head(g_HostCrash.line, sizeof g_HostCrash.line);
  head.Put("stack from ");
  head.PutHex(sp);
  head.Put(", ");
  head.PutDecimal(static_cast<int64_t>(bytes));
  head.Put(" bytes\n");
  HostCrash_Out(fd, head, ok);
  static const char kDigits[] = "0123456789abcdef";
  for (uint64_t at = 0; at < bytes; at += kHostCrashStackRowBytes) {
    HostCrashWriter row(g_HostCrash.line, sizeof g_HostCrash.line);
    row.PutHex(sp + at);
    row.Put(":");
    const auto* data = reinterpret_cast<const uint8_t*>(sp + at);
    // Three characters per byte, a space and two digits, plus the newline and the closing zero: 98
    // for a full row of 32.
    char hex[kHostCrashStackRowBytes * 3 + 2];
    size_t n = 0;
    // The second test shortens the last row: 40 bytes make one row of 32 and one of 8.
    for (uint64_t i = 0; i < kHostCrashStackRowBytes && at + i < bytes; ++i) {
      hex[n++] = ' ';
      hex[n++] = kDigits[data[i] >> 4];
      hex[n++] = kDigits[data[i] & 15];
    }
    hex[n++] = '\n';
    hex[n] = 0;
    row.Put(hex);
    HostCrash_Out(fd, row, ok);
  }
}

// Makes the dump's folder level by level: a save area whose parents do not exist yet (a fresh
// data home) would otherwise lose the dump. Failures are left to the open that follows.
void HostCrash_MakeFolders() {
  char* folder = g_HostCrash.folder;
  // Starts at 1 so that a leading slash is not cut into an empty name. For "/a/b" the loop makes
  // "/a" by ending the string at the second slash for a moment, and the call after the loop makes
  // "/a/b".
  for (size_t i = 1; folder[i] != 0; ++i) {
    if (folder[i] != '/') continue;
    folder[i] = 0;
    mkdir(folder, 0755);
    folder[i] = '/';
  }
  if (folder[0] != 0) mkdir(folder, 0755);
}

// The dump: header, registers, return addresses, memory map and, for a full dump, the stack.
void HostCrash_WriteDump(int signal, const siginfo_t* info, const void* context) {
  HostCrashWriter say(g_HostCrash.line, sizeof g_HostCrash.line);
  say.Put("CreateMiniDump called...\nminidump - ");
  say.Put(g_HostCrash.uuid);
  say.Put("\n");
  HostCrash_Out(STDOUT_FILENO, say);
  HostCrash_MakeFolders();
  // Mode 0600 lets only the owner read the file, which holds memory contents.
  const int fd = open(g_HostCrash.path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    HostCrashWriter failed(g_HostCrash.line, sizeof g_HostCrash.line);
    failed.Put("CreateFile ");
    failed.Put(g_HostCrash.path);
    failed.Put(" failed. Error: ");
    // Still the error from open, because the writer calls in between only touch memory.
    failed.PutDecimal(errno);
    failed.Put(" \n");
    HostCrash_Out(STDOUT_FILENO, failed);
    return;
  }
  bool ok = true;
  // Takes over the buffer of the console report, which the handler has already written out.
  HostCrashWriter out(g_HostCrash.report, sizeof g_HostCrash.report);
  out.Put("Vorlane crash dump ");
  out.Put(g_HostCrash.uuid);
  out.Put("\nsignal ");
  out.PutDecimal(signal);
  out.Put(" ");
  out.Put(HostCrash_SignalName(signal));
  out.Put(", code ");
  out.PutDecimal(info != nullptr ? info->si_code : 0);
  out.Put("\naddress ");
  out.PutHex(info != nullptr ? reinterpret_cast<uint64_t>(info->si_addr) : 0);
  out.Put("\nprocess ");
  out.PutDecimal(getpid());
  out.Put(", thread ");
  out.PutDecimal(static_cast<int64_t>(syscall(SYS_gettid)));
  out.Put("\nregisters\n");
  const HostCrashRegisters registers = HostCrash_Registers(context, &out);
  // Must precede the two stack routines below, which search this text.
  const size_t mapsLength = HostCrash_ReadMaps();
  HostCrash_WalkFrames(registers, mapsLength, &out);
  HostCrash_ScanStack(registers.sp, mapsLength, &out);
  out.Put("memory map\n");
  // Written before the raw map so that the heading just added stands directly above it.
  HostCrash_Out(fd, out, &ok);
  HostCrash_WriteAll(fd, g_HostCrash.maps, mapsLength, &ok);
  if (g_HostCrash.settings.fullDump) HostCrash_WriteStack(fd, registers.sp, mapsLength, &ok);
  // The result matters because some file systems report a failed write only on close.
  const int closed = close(fd);
  HostCrashWriter done(g_HostCrash.line, sizeof g_HostCrash.line);
  if (ok && closed == 0) {
    done.Put("Minidump created.\n");
  } else {
    done.Put("MiniDumpWriteDump failed. Error: ");
    done.PutDecimal(errno);
    done.Put(" \n");
  }
  done.Put("Minidump filepath is ");
  done.Put(g_HostCrash.path);
  done.Put(".\n");
  HostCrash_Out(STDOUT_FILENO, done);
}

void HostCrash_Handler(int signal, siginfo_t* info, void* context) {
  // Handlers run with SA_NODEFER: a fault while reporting comes back here and ends at once.
  if (g_HostCrash.entered != 0) _exit(1);
  // Set before any other work, so that a fault in the report function or the dump is caught by the
  // test above.
  g_HostCrash.entered = 1;
  HostCrash_Say("\nException detected during headless!\nVLS stack frame is!\n");
  HostCrashWriter out(g_HostCrash.report, sizeof g_HostCrash.report);
  // Runs inside the signal handler, so the function must keep to what is allowed there: no locks
  // and no heap use.
  if (g_HostCrash.settings.report != nullptr) g_HostCrash.settings.report(&out);
  HostCrash_Out(STDOUT_FILENO, out);
  if (g_HostCrash.settings.writeDump) HostCrash_WriteDump(signal, info, context);
  HostCrashWriter last(g_HostCrash.line, sizeof g_HostCrash.line);
  last.Put("Exception happened code=");
  // Eight digits without a prefix: signal 11 prints as 0000000b.
  last.PutHex(static_cast<uint64_t>(signal), 8, false);
  last.Put(" address=");
  last.PutHex(info != nullptr ? reinterpret_cast<uint64_t>(info->si_addr) : 0);
  last.Put("\n");
  HostCrash_Out(STDOUT_FILENO, last);
  // Ends the process without running exit handlers or static destructors, which could touch the
  // damaged state.
  _exit(1);
}

}  // namespace

// Text that doesn't fit is dropped without notice. One byte is always kept for the closing zero,
// so a capacity of 8 holds 7 characters.
void HostCrashWriter::Put(const char* text) {
  if (text == nullptr) return;
  for (; *text != 0 && length_ + 1 < capacity_; ++text) buffer_[length_++] = *text;
  if (capacity_ > 0) buffer_[length_] = 0;
}

void HostCrashWriter::PutDecimal(int64_t value) {
  char digits[24];
  int n = 0;
  // Negated as unsigned, since the smallest int64_t has no positive counterpart.
  uint64_t v = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  // Digits come out last first and are reversed below: -45 yields 5, 4 and then "-45". Testing
  // after the body makes 0 print one digit.
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  char text[26];
  int at = 0;
  if (value < 0) text[at++] = '-';
  while (n > 0) text[at++] = digits[--n];
  text[at] = 0;
  Put(text);
}

void HostCrashWriter::PutHex(uint64_t value, int32_t digits, bool prefix) {
  static const char kDigits[] = "0123456789abcdef";
  if (digits < 1) digits = 1;
  if (digits > 16) digits = 16;
  char text[20] = {'0', 'x'};
  const int32_t start = prefix ? 2 : 0;
  // Takes the highest digit first. For 0x2a with 4 digits the shifts are 12, 8, 4 and 0, giving
  // 002a. A value wider than the requested digits keeps its low part. Without a prefix, writing
  // starts at 0 and covers the preset "0x".
  for (int32_t i = 0; i < digits; ++i) text[start + i] = kDigits[(value >> (4 * (digits - 1 - i))) & 15];
  text[start + digits] = 0;
  Put(text);
}

bool HostCrash_Install(const HostCrashSettings& settings) {
  // Stored before the handlers are registered, because a signal may arrive as soon as they are.
  g_HostCrash.settings = settings;
  g_HostCrash.entered = 0;
  stack_t alternate{};
  alternate.ss_sp = g_HostCrash.altStack;
  alternate.ss_size = sizeof g_HostCrash.altStack;
  // Applies to the calling thread alone, so install belongs on the thread whose stack overflows
  // should be reported.
  if (sigaltstack(&alternate, nullptr) != 0) return false;
  struct sigaction action{};
  action.sa_sigaction = HostCrash_Handler;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  bool ok = true;
  for (size_t i = 0; i < kHostCrashSignalCount; ++i) {
    // On a repeated install the current action is this handler itself. Saving it would lose the
    // one that uninstall has to restore.
    struct sigaction* keep = g_HostCrash.installed ? nullptr : &g_HostCrash.previous[i];
    // The call stands before "&& ok" so that the remaining signals are still registered after one
    // fails.
    ok = sigaction(kHostCrashSignals[i], &action, keep) == 0 && ok;
  }
  g_HostCrash.installed = true;
  return ok;
}

void HostCrash_Uninstall() {
  if (!g_HostCrash.installed) return;
  for (size_t i = 0; i < kHostCrashSignalCount; ++i) sigaction(kHostCrashSignals[i], &g_HostCrash.previous[i], nullptr);
  g_HostCrash.installed = false;
}

// Does the work that doesn't belong in a signal handler, drawing random numbers and joining
// strings. The globals are written only after the length check, so a false return keeps the
// previous path and identifier.
bool HostCrash_PrepareDumpPath(const char* folder) {
  std::random_device source;
  std::uniform_int_distribution<uint32_t> nibble(0, 15);
  static const char kDigits[] = "0123456789abcdef";
  char uuid[kHostCrashUuidBytes];
  for (size_t i = 0; i < kHostCrashUuidBytes - 1; ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) uuid[i] = '-';
    else uuid[i] = kDigits[nibble(source)];
  }
  uuid[14] = '4';                                   // a random (version 4) UUID
  // Adding 0 to 3 to 8 gives one of 8, 9, a or b.
  uuid[19] = kDigits[8 + (nibble(source) & 3)];     // of the RFC 4122 variant
  uuid[kHostCrashUuidBytes - 1] = 0;
  const size_t folderLength = folder != nullptr ? strlen(folder) : 0;
  // An empty folder counts as separated, which leaves a bare file name relative to the working
  // directory.
  const bool separated = folderLength == 0 || folder[folderLength - 1] == '/' || folder[folderLength - 1] == '\\';
  // Includes the closing zero: "/tmp" needs 4 + 1 + 36 + 4 + 1 = 46 bytes.
  const size_t needed = folderLength + (separated ? 0 : 1) + strlen(uuid) + strlen(".dmp") + 1;
  if (needed > kHostCrashPathBytes) return false;
  char path[kHostCrashPathBytes];
  path[0] = 0;
  if (folderLength > 0) strcat(path, folder);
  if (!separated) strcat(path, "/");
  strcat(path, uuid);
  strcat(path, ".dmp");
  memcpy(g_HostCrash.uuid, uuid, sizeof uuid);
  memcpy(g_HostCrash.path, path, needed);
  g_HostCrash.folder[0] = 0;
  // Fits because the longer path, which begins with the folder, has passed the check.
  if (folderLength > 0) memcpy(g_HostCrash.folder, folder, folderLength + 1);
  return true;
}

// Points into the static record: empty until a path is prepared, and overwritten by the next
// successful preparation.
const char* HostCrash_DumpPath() { return g_HostCrash.path; }
const char* HostCrash_Uuid() { return g_HostCrash.uuid; }
