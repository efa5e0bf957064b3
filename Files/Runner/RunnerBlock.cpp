// RunnerBlock: the shared runner block (see the header).
#include "Files/Runner/RunnerBlock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Files/Code/Code_Console.h"
#include "host/process/HostProcess.h"

namespace {

// Room for the 16 digits of the widest "%llX" value and its terminator; the parser refuses text of
// 32 characters or more.
constexpr size_t kEnvTextBytes = 32;
constexpr unsigned long long kHighestDescriptor = 0x7FFFFFFF;

// The inherited handle comes from outside: upper- or lower-case hexadecimal digits only, no sign,
// prefix or blanks, and a number a descriptor can have. Anything else names no block.
bool RunnerBlock_ParseHandle(const char* text, int* descriptor) {
  const size_t length = strlen(text);
  if (length == 0 || length >= kEnvTextBytes) return false;
  unsigned long long value = 0;
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else return false;
    value = value * 16 + static_cast<unsigned long long>(digit);
    // Checked after each digit, so the value is at most 0x7FFFFFFF before it is next multiplied by
    // 16 and cannot overflow, however long the text. "1F" gives 1, then 1 * 16 + 15 = 31.
    if (value > kHighestDescriptor) return false;
  }
  *descriptor = static_cast<int>(value);
  return true;
}

// Fields not named here start at zero, the present counter among them.
SharedRunnerBlock Block_Defaults() {
  SharedRunnerBlock block{};
  block.clientWidth = 640;
  block.clientHeight = 480;
  block.windowWidth = 640;
  block.windowHeight = 480;
  block.savedWidth = -1;
  block.savedHeight = -1;
  block.minWidth = -1;
  block.maxWidth = -1;
  block.minHeight = -1;
  block.maxHeight = -1;
  block.hasFocus = 1;
  return block;
}

// While `block` points at `fallback`, no shared block is open: RunnerBlock_Open tests exactly
// that. Readers get a usable block even before the open or after it failed.
struct RunnerBlockState {
  alignas(8) SharedRunnerBlock fallback = Block_Defaults();
  SharedRunnerBlock* block = &fallback;
  int descriptor = -1;
  bool shareable = false;
  bool fresh = true;
  bool presented = false;
};

RunnerBlockState g_RunnerBlock;

}  // namespace

void RunnerBlock_Open() {
  // The block lives for the whole process: a restarted run keeps the one it has.
  if (g_RunnerBlock.block != &g_RunnerBlock.fallback) return;
  const char* text = getenv(kRunnerBlockEnv);
  if (text != nullptr) {
    int handle = -1;
    // The parser leaves errno alone, so refused text is reported as EINVAL and not as an older
    // call's error.
    errno = EINVAL;
    void* mapped = RunnerBlock_ParseHandle(text, &handle)
                       ? HostProcess_MapInheritedBlock(handle, sizeof(SharedRunnerBlock))
                       : nullptr;
    if (mapped == nullptr) {
      // Copied before the console output, which may change errno.
      const unsigned error = static_cast<unsigned>(errno);
      g_DebugConsole->Output("Unable to map inherited SharedRunnerBlock (error %u)!\n", error);
      fprintf(stderr, "Unable to map inherited SharedRunnerBlock (error %u)!\n", error);
      exit(1);
    }
    g_RunnerBlock.block = static_cast<SharedRunnerBlock*>(mapped);
    g_RunnerBlock.descriptor = static_cast<int>(handle);
    g_RunnerBlock.fresh = false;
    g_RunnerBlock.shareable = true;
    // The handle has been taken over; left set, the variable would pass to every process started
    // later, not just the child of a game change.
    RunnerBlock_ClearEnv();
    return;
  }
  int descriptor = -1;
  void* mapped = HostProcess_CreateSharedBlock(sizeof(SharedRunnerBlock), &descriptor);
  if (mapped == nullptr) {
    g_DebugConsole->Output(
        "Unable to create file mapping for SharedRunnerBlock (error %u), game_change() will be unavailable\n",
        static_cast<unsigned>(errno));
    // Not fatal: the fallback stays in use and cannot be handed over, and a later open tries
    // again.
    return;
  }
  *static_cast<SharedRunnerBlock*>(mapped) = Block_Defaults();
  g_RunnerBlock.block = static_cast<SharedRunnerBlock*>(mapped);
  g_RunnerBlock.descriptor = descriptor;
  g_RunnerBlock.shareable = true;
}

SharedRunnerBlock* RunnerBlock_Get() { return g_RunnerBlock.block; }

bool RunnerBlock_Shareable() { return g_RunnerBlock.shareable; }

int RunnerBlock_Descriptor() { return g_RunnerBlock.shareable ? g_RunnerBlock.descriptor : -1; }

bool RunnerBlock_FreshProcess() { return g_RunnerBlock.fresh; }

void RunnerBlock_ExportHandle() {
  if (!g_RunnerBlock.shareable) return;
  char text[kEnvTextBytes];
  // Descriptor 31 is written as "1F", which the child's parser reads back as 31.
  snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(g_RunnerBlock.descriptor));
  setenv(kRunnerBlockEnv, text, 1);
}

void RunnerBlock_ClearEnv() { unsetenv(kRunnerBlockEnv); }

void RunnerBlock_NotePresent() {
  // The flag belongs to the process and not to the block: on one shared block, a parent's first
  // present takes the counter from 0 to 1, its child's from 1 to 2.
  if (g_RunnerBlock.presented) return;
  g_RunnerBlock.presented = true;
  __atomic_add_fetch(RunnerBlock_PresentCounter(g_RunnerBlock.block), 1, __ATOMIC_SEQ_CST);
}

// Pointing back at the fallback lets the next RunnerBlock_Open run in full.
void RunnerBlock_ResetForTests() {
  g_RunnerBlock.fallback = Block_Defaults();
  g_RunnerBlock.block = &g_RunnerBlock.fallback;
  g_RunnerBlock.shareable = false;
  g_RunnerBlock.fresh = true;
  g_RunnerBlock.presented = false;
  g_RunnerBlock.descriptor = -1;
}
