// Nursery: the per-frame scratch allocator of script values that live no longer than the frame
// (argument copies, property reads): blocks handed out from one growing block and taken back all
// at once when the frame ends.
//
// Owns: its main block and the overflow blocks chained behind it when a frame needs more; the
// main block grows to the frame's high-water mark at the next reset.
// Does not: free single blocks, except the last one handed out.
// Threads: any thread may allocate; every operation takes the nursery's lock ("NurseryMutex").
#include "Files/Code/Nursery.h"

#include <cstring>

#include "Platform/Assert.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

namespace {
constexpr size_t kNurseryInitialSize = 65536;
constexpr size_t kNurseryAlign = 8;
constexpr size_t kNurseryLinkBytes = 8;

struct GCNursery {
  char* main;
  size_t mainSize;
  size_t target;
  char* cursor;
  size_t remaining;
  char* last;
  size_t lastSize;
  char* overflow;  // chain through each block's first word
};
GCNursery g_nursery = {nullptr, 0, kNurseryInitialSize, nullptr, 0, nullptr, 0, nullptr};

Mutex& Nursery_Mutex() {
  static Mutex mutex("NurseryMutex");
  return mutex;
}

void Nursery_ResetLocked() {
  while (g_nursery.overflow != nullptr) {
    char* next = *reinterpret_cast<char**>(g_nursery.overflow);
    VL_FREE(g_nursery.overflow);
    g_nursery.overflow = next;
  }
  if (g_nursery.main == nullptr || g_nursery.mainSize != g_nursery.target) {
    VL_FREE(g_nursery.main);
    g_nursery.main = nullptr;  // a refused allocation that throws must not leave it dangling
    g_nursery.mainSize = 0;
    g_nursery.main = static_cast<char*>(VL_ALLOC(g_nursery.target));
    VL_CHECK_MSG(g_nursery.main != nullptr, "the nursery could not get its block (out of memory)");
    g_nursery.mainSize = g_nursery.target;
  }
  g_nursery.cursor = g_nursery.main;
  g_nursery.remaining = g_nursery.mainSize;
  g_nursery.last = nullptr;
  g_nursery.lastSize = 0;
}
}  // namespace

void* Nursery_Alloc(size_t n) {
  // A refused allocation may throw its report into the running script: the scope leaves the lock.
  MutexScope lock(Nursery_Mutex());
  if (g_nursery.main == nullptr) Nursery_ResetLocked();
  // Blocks hold script values: keep every one aligned for them.
  n = (n + kNurseryAlign - 1) & ~(kNurseryAlign - 1);
  if (n == 0) n = kNurseryAlign;
  if (g_nursery.remaining < n) {
    size_t size = g_nursery.target * 3 / 2;
    if (size < n) size = n * 3 / 2;
    size = (size + kNurseryAlign - 1) & ~(kNurseryAlign - 1);
    g_nursery.target = size;
    auto* block = static_cast<char*>(VL_ALLOC(size + kNurseryLinkBytes));
    VL_CHECK_MSG(block != nullptr, "the nursery could not grow (out of memory)");
    memset(block, 0, size + kNurseryLinkBytes);
    *reinterpret_cast<char**>(block) = g_nursery.overflow;
    g_nursery.overflow = block;
    g_nursery.cursor = block + kNurseryLinkBytes;
    g_nursery.remaining = size - n;
  } else {
    g_nursery.remaining -= n;
  }
  char* result = g_nursery.cursor;
  g_nursery.cursor += n;
  g_nursery.last = result;
  g_nursery.lastSize = n;
  return result;
}

void Nursery_Free(void* p) {
  MutexScope lock(Nursery_Mutex());
  if (p != nullptr && p == g_nursery.last) {
    g_nursery.cursor = g_nursery.last;
    g_nursery.remaining += g_nursery.lastSize;
    g_nursery.last = nullptr;
    g_nursery.lastSize = 0;
  }
}

void Nursery_Reset() {
  MutexScope lock(Nursery_Mutex());
  Nursery_ResetLocked();
}
