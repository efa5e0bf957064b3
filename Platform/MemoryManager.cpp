// MemoryManager: the engine allocator, its size-class pools, the guarded heap blocks and the
// global operator new and delete.
//
// Owns: the registered pools and the value-stack pool, the chunk table, the heap totals, the 32
// stripe locks, the threads' element caches and "MemoryManagerMutex".
// Does not: return chunks to the C heap, walk the C heap (the report's used figure is the bytes
// of live guarded blocks, which include every pool chunk), or hand an address it cannot vouch for
// to the C heap's free: an unknown address or a second free stops with a diagnostic.
// Threads: any. Lock order: stripe, then pool, then heap or chunk table (never both); the chunk
// table may be searched while a pool lock is held, never the other way round; the cache registry
// lock is taken alone. Reports go through the platform report sink, with no allocator lock held.
// Why thread caches: even an uncontended pool lock costs a locked instruction on the take and
// another on the return, which made a small allocation and its free no cheaper than the C heap's.
// Each thread therefore keeps a few free elements per size class and takes and returns them with
// no lock at all; the pools are locked once per batch. The double-free and boundary checks stay
// on every free without a lock: an element's bitmap bit (set only while it is on a pool's free
// list) and its cache tag (first word, set only while it sits in some thread's cache).
// Under AddressSanitizer, free pool elements and the unused space of chunks are poisoned, so a
// use after free of a pool element is still caught; an overrun into a live neighbouring element
// is not (guarded blocks keep the sanitizer's own redzones). There the game does not turn the
// pools on at all (see kLeakCheckerSeesBlocks); only the pools' own tests do.
#include "Platform/MemoryManager.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "Platform/Mutex.h"
#include "Platform/Report.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define MM_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define MM_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define MM_POISON(p, n) ((void)(p), (void)(n))
#define MM_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

// Header reads look below addresses that may not be ours (or no longer live); under AddressSanitizer
// and ThreadSanitizer those reads must not count as faults of their own.
#define MM_NO_ASAN __attribute__((no_sanitize_address, no_sanitize_thread))

// The value-slot pool's free bytes belong to the object table, which a program may not link.
int64_t RValuePool_GetBytes() __attribute__((weak));

namespace {

// ---- Constants ------------------------------------------------------------------------------------

constexpr size_t kHeaderBytes = 32;
constexpr uint32_t kMarkerSize = 0xDEADC0DE;
constexpr uint32_t kMarkerGuard = 0xBAADB00B;
constexpr uint32_t kAlignedMarker = 0x1234ABCD;
constexpr uint32_t kAlignedDistanceBit = 0x80000000u;
constexpr size_t kMaxAlignment = 0x40000000u;  // the distance word keeps 31 bits

constexpr uintptr_t kChunkHeaderBytes = 16;  // next chunk, owning pool
constexpr uintptr_t kChunkBitmapEnd = 24;    // then the free-element bitmap pointer
constexpr uint8_t kChunkFiller = 0x78;

constexpr int kStripeCount = 32;
constexpr int32_t kPoolShards = 8;
constexpr int32_t kPoolClasses = 8;
constexpr int32_t kChunkTableInitialCapacity = 16;
// Free elements a thread keeps per size class (16384-byte elements are big: only a few); a full
// cache gives its older half back to the pools, an empty one takes half its capacity at once.
constexpr uint32_t kCacheMaxElements = 32;
constexpr std::array<uint32_t, kPoolClasses> kCacheCapacity = {32, 32, 32, 32, 32, 32, 16, 4};
constexpr uint32_t kSpinsBeforeYield = 128;
// Under the leak checker (the AddressSanitizer build) start-up leaves the small blocks with the
// guarded heap, as Python's PYTHONMALLOC=malloc does: a pool chunk is one C-heap block that stays
// reachable, so an element lost inside it would never be reported, where a guarded block is a C-heap
// block of its own that the checker sees lost. The pools themselves are still tested there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLeakCheckerSeesBlocks = true;
#else
constexpr bool kLeakCheckerSeesBlocks = false;
#endif
constexpr size_t kReportTextBytes = 1024;
constexpr double kBytesPerMegabyte = 1024.0 * 1024.0;

// ---- Types ----------------------------------------------------------------------------------------

// The 32 bytes in front of every guarded block. The size's high half sits in the bytes that the
// classic layout leaves unwritten, so blocks of 4 GiB and more keep their true size.
struct BlockHeader {
  uint64_t zero0;
  uint32_t sizeLow;
  uint32_t markerSize;
  uint32_t markerGuard;
  uint32_t zero1Low;
  uint32_t zero1High;
  uint32_t sizeHigh;
};
static_assert(sizeof(BlockHeader) == kHeaderBytes, "the guarded header is 32 bytes");

struct ChunkEntry {
  uintptr_t start;
  uintptr_t end;  // last byte of the chunk
};

// ---- State ----------------------------------------------------------------------------------------

constinit CAllocLock g_heapLock;
constinit int64_t g_heapBytes = 0;
constinit int64_t g_heapPeak = 0;
constinit int32_t g_heapBlocks = 0;
constinit std::atomic<int64_t> g_heapBudget{0};  // 0: none

constinit CAllocLock g_stripeLocks[kStripeCount];

constinit CAllocLock g_chunkTableLock;
constinit ChunkEntry* g_chunkTable = nullptr;
constinit int32_t g_chunkCount = 0;
constinit int32_t g_chunkCapacity = 0;

constinit std::atomic<bool> g_poolsEnabled{false};

// Each size class is a set of pools, one per shard; a thread takes from its own shard's pool, so
// threads that allocate at the same time do not queue on one lock. Elements go back to the pool
// whose chunk holds them, whichever thread frees them. Every pool is padded to its own cache line.
template <typename Pool>
struct alignas(64) PoolShard {
  Pool pool;
};
template <int32_t kElementSize, int32_t kChunkBytes>
using RegisteredShards = PoolShard<CBucket<kElementSize, kChunkBytes, true>>[kPoolShards];

constinit RegisteredShards<8, 131072> g_pool8;
constinit RegisteredShards<16, 262144> g_pool16;
constinit RegisteredShards<32, 262144> g_pool32;
constinit RegisteredShards<64, 524288> g_pool64;
constinit RegisteredShards<128, 524288> g_pool128;
constinit RegisteredShards<256, 1048576> g_pool256;
constinit RegisteredShards<512, 2097152> g_pool512;
constinit RegisteredShards<16384, 262144> g_pool16384;

constinit std::atomic<int32_t> g_nextPoolShard{0};
// This thread's shard, chosen round-robin on its first pool allocation.
constinit thread_local int32_t t_poolShard = -1;

// The chunk that this thread last freed into, with what a free needs to know of it. Chunks are
// never released, so a remembered chunk stays true for the life of the process and spares the
// chunk-table lock on most frees.
struct ChunkHint {
  uintptr_t start;
  uintptr_t end;  // last byte of the chunk
  CBucketBase* pool;
  uint64_t* bitmap;
  uintptr_t first;  // the first element
  uintptr_t limit;  // one past the last element
  uint32_t shift;   // element size = 1 << shift
  int32_t sizeClass;
};
constinit thread_local ChunkHint t_lastChunk = {0, 0, nullptr, nullptr, 0, 0, 0, 0};

// Each thread keeps a few free elements of every size class, so that a take and a return are a
// pop and a push without any lock or locked instruction. A cached element counts as free: its
// bitmap bit stays clear (the pool sees it as handed out), the report adds the caches' counts to
// the pools' free counts, and its first word holds the cache tag (g_cacheTagKey XOR its address)
// so that a second free of it, on any thread, stops at once. Caches take from the thread's shard
// pool and give back in batches, each element to the pool whose chunk holds it, so an element
// freed on another thread than the one that took it simply travels with the freeing thread.
// A thread's cache is registered while the thread runs and emptied into the pools when it ends;
// after that (and for threads that end later than the C++ runtime's thread exit) every take and
// return goes to the pools directly.
enum : uint8_t { kCacheUnset = 0, kCacheLive = 1, kCacheRetired = 2 };
struct ThreadCache {
  // Written by the owning thread only; read by the memory report on any thread.
  std::atomic<uint32_t> count[kPoolClasses];
  // 0 while the cache is not live, so that the fast paths fall through to the slow ones.
  uint32_t limit[kPoolClasses];
  void* slots[kPoolClasses][kCacheMaxElements];
  ThreadCache* prev;  // registry links, under g_cacheRegistryLock
  ThreadCache* next;
  uint8_t state;
};
constinit thread_local ThreadCache t_cache = {};
constinit CAllocLock g_cacheRegistryLock;
constinit ThreadCache* g_cacheRegistry = nullptr;
// Set once, under the registry lock, before the first cache goes live; 0 means no tag exists yet.
constinit std::atomic<uintptr_t> g_cacheTagKey{0};
// Set while this thread prints an allocation-failure report, which may itself allocate.
constinit thread_local bool t_reportingFailure = false;
constinit thread_local uint64_t t_allocFailures = 0;
// CQuietRefusalScope objects alive on this thread.
constinit thread_local int32_t t_quietRefusals = 0;

// ---- Stops ----------------------------------------------------------------------------------------

[[noreturn]] void MemoryManager_Stop(const char* what, const void* p) {
  fprintf(stderr, "MemoryManager: %s (address %p)\n", what, p);
  fflush(stderr);
  abort();
}

// ---- Guarded blocks -------------------------------------------------------------------------------

MM_NO_ASAN uint64_t Header_Size(const BlockHeader* h) {
  return (static_cast<uint64_t>(h->sizeHigh) << 32) | h->sizeLow;
}

MM_NO_ASAN bool Header_Matches(const BlockHeader* h) {
  return h->markerSize == kMarkerSize && h->markerGuard == kMarkerGuard;
}

// The header of the guarded block that p was handed out from, or null. The aligned form is tried
// first: its marker word sits where a plain header keeps zeros, so a plain block never reads as
// aligned, while stale bytes below an aligned address could pass for a plain header. `distance`
// receives how far p lies above the block's start.
MM_NO_ASAN BlockHeader* Header_Find(const void* p, uintptr_t* distance) {
  uintptr_t a = reinterpret_cast<uintptr_t>(p);
  const uint32_t* words = static_cast<const uint32_t*>(p);
  if (words[-2] == kAlignedMarker && (words[-1] & kAlignedDistanceBit) != 0) {
    uintptr_t d = words[-1] & ~kAlignedDistanceBit;
    if (d != 0 && d < a) {
      auto* h = reinterpret_cast<BlockHeader*>(a - d - kHeaderBytes);
      if (Header_Matches(h) && Header_Size(h) > d) {
        *distance = d;
        return h;
      }
    }
  }
  auto* h = reinterpret_cast<BlockHeader*>(a - kHeaderBytes);
  if (Header_Matches(h)) {
    *distance = 0;
    return h;
  }
  return nullptr;
}

// A guarded block without the failure report (pool chunks are made under a pool's lock, where the
// report could not take that lock again).
void* Guarded_Alloc(size_t size, bool zero) {
  if (size > SIZE_MAX - kHeaderBytes) return nullptr;
  void* raw = zero ? calloc(1, size + kHeaderBytes) : malloc(size + kHeaderBytes);
  if (raw == nullptr) return nullptr;
  auto* h = static_cast<BlockHeader*>(raw);
  h->zero0 = 0;
  h->sizeLow = static_cast<uint32_t>(size);
  h->markerSize = kMarkerSize;
  h->markerGuard = kMarkerGuard;
  h->zero1Low = 0;
  h->zero1High = 0;
  h->sizeHigh = static_cast<uint32_t>(static_cast<uint64_t>(size) >> 32);
  g_heapLock.Acquire();
  g_heapBytes += static_cast<int64_t>(size);
  if (g_heapBytes > g_heapPeak) g_heapPeak = g_heapBytes;
  g_heapBlocks++;
  g_heapLock.Release();
  return static_cast<uint8_t*>(raw) + kHeaderBytes;
}

// Whether a request of `size` bytes that frees a block of `replaced` bytes keeps the heap within
// its budget. Checked before the C heap is asked, so two threads asking at once may both pass:
// the budget bounds a program's requests, it does not account them exactly.
bool Heap_WithinBudget(size_t size, uint64_t replaced) {
  const int64_t budget = g_heapBudget.load(std::memory_order_relaxed);
  if (budget == 0) return true;
  const int64_t limit = size >= kHeapBudgetLargeRequest ? budget - kHeapBudgetReserve : budget;
  g_heapLock.Acquire();
  const int64_t used = g_heapBytes - static_cast<int64_t>(replaced);
  g_heapLock.Release();
  return size <= static_cast<uint64_t>(INT64_MAX) && used <= limit && static_cast<int64_t>(size) <= limit - used;
}

// Erasing the markers makes a second free of the block, or a stale header left in reused C heap
// memory, fail the marker test instead of freeing twice.
MM_NO_ASAN void Guarded_Free(void* p) {
  uintptr_t distance = 0;
  g_heapLock.Acquire();
  BlockHeader* h = Header_Find(p, &distance);
  if (h == nullptr) {
    g_heapLock.Release();
    MemoryManager_Stop("free of an address that is neither a pool element nor a live block", p);
  }
  g_heapBytes -= static_cast<int64_t>(Header_Size(h));
  g_heapBlocks--;
  h->markerSize = 0;
  h->markerGuard = 0;
  if (distance != 0) static_cast<uint32_t*>(p)[-2] = 0;
  g_heapLock.Release();
  free(h);
}

// Resizes a plain guarded block (not the aligned form) with the C heap's realloc, which can grow it
// where it lies or move its pages instead of copying them; the header travels with the block. Its
// markers are erased first, as a free erases them, so that should the C heap move the block, the
// old address cannot pass for a live block; a refused resize puts them back and leaves the block
// as it was. Null when refused.
MM_NO_ASAN void* Guarded_Resize(void* p, size_t size, bool zero) {
  if (size > SIZE_MAX - kHeaderBytes) return nullptr;
  auto* h = reinterpret_cast<BlockHeader*>(static_cast<uint8_t*>(p) - kHeaderBytes);
  g_heapLock.Acquire();
  const uint64_t oldSize = Header_Size(h);
  h->markerSize = 0;
  h->markerGuard = 0;
  g_heapLock.Release();
  auto* moved = static_cast<BlockHeader*>(realloc(h, size + kHeaderBytes));
  g_heapLock.Acquire();
  BlockHeader* live = moved != nullptr ? moved : h;
  live->markerSize = kMarkerSize;
  live->markerGuard = kMarkerGuard;
  if (moved != nullptr) {
    moved->sizeLow = static_cast<uint32_t>(size);
    moved->sizeHigh = static_cast<uint32_t>(static_cast<uint64_t>(size) >> 32);
    g_heapBytes += static_cast<int64_t>(size) - static_cast<int64_t>(oldSize);
    if (g_heapBytes > g_heapPeak) g_heapPeak = g_heapBytes;
  }
  g_heapLock.Release();
  if (moved == nullptr) return nullptr;
  auto* q = reinterpret_cast<uint8_t*>(moved) + kHeaderBytes;
  if (zero && size > oldSize) memset(q + oldSize, 0, static_cast<size_t>(size - oldSize));
  return q;
}

// ---- Chunk table ----------------------------------------------------------------------------------

// The registered chunk that holds address a; start 0 when there is none.
ChunkEntry ChunkTable_Find(uintptr_t a) {
  g_chunkTableLock.Acquire();
  int32_t lo = 0;
  int32_t hi = g_chunkCount;
  while (lo < hi) {  // first entry whose end is not below a
    int32_t mid = lo + (hi - lo) / 2;
    if (g_chunkTable[mid].end < a) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  ChunkEntry found = {0, 0};
  if (lo < g_chunkCount && g_chunkTable[lo].start <= a) found = g_chunkTable[lo];
  g_chunkTableLock.Release();
  return found;
}

bool ChunkTable_Insert(uintptr_t start, uintptr_t end) {
  g_chunkTableLock.Acquire();
  if (g_chunkTable == nullptr) {
    g_chunkTable = static_cast<ChunkEntry*>(malloc(sizeof(ChunkEntry) * kChunkTableInitialCapacity));
    if (g_chunkTable == nullptr) {
      g_chunkTableLock.Release();
      return false;
    }
    g_chunkCapacity = kChunkTableInitialCapacity;
  }
  if (g_chunkCount + 1 >= g_chunkCapacity) {
    int32_t capacity = g_chunkCapacity * 3 / 2;
    void* grown = realloc(g_chunkTable, sizeof(ChunkEntry) * static_cast<size_t>(capacity));
    if (grown == nullptr) {
      g_chunkTableLock.Release();
      return false;
    }
    g_chunkTable = static_cast<ChunkEntry*>(grown);
    g_chunkCapacity = capacity;
  }
  int32_t at = 0;
  while (at < g_chunkCount && g_chunkTable[at].start <= start) at++;
  memmove(&g_chunkTable[at + 1], &g_chunkTable[at], sizeof(ChunkEntry) * static_cast<size_t>(g_chunkCount - at));
  g_chunkTable[at] = {start, end};
  g_chunkCount++;
  g_chunkTableLock.Release();
  return true;
}

// The chunk's pool, bitmap and element range (defined with the pool internals).
ChunkHint Chunk_Describe(uintptr_t start, uintptr_t end);

[[gnu::noinline]] const ChunkHint* Chunk_LookupTable(uintptr_t a) {
  ChunkEntry found = ChunkTable_Find(a);
  if (found.start == 0) return nullptr;
  t_lastChunk = Chunk_Describe(found.start, found.end);
  return &t_lastChunk;
}

// The registered chunk holding a, or null. The answer is this thread's remembered chunk, which
// the next lookup may replace: copy it to keep it across one.
inline const ChunkHint* Chunk_Lookup(uintptr_t a) {
  const ChunkHint& last = t_lastChunk;
  if (last.start != 0 && a - last.start <= last.end - last.start) return &last;
  return Chunk_LookupTable(a);
}

uint32_t Stripe_Of(uintptr_t a) { return static_cast<uint32_t>((((a >> 8) ^ a) * 7) & (kStripeCount - 1)); }

// ---- Memory report --------------------------------------------------------------------------------

int64_t ValueSlot_FreeBytes() { return RValuePool_GetBytes != nullptr ? RValuePool_GetBytes() : 0; }

void Report_Line(const char* format, int64_t bytes) {
  if (bytes == 0) return;
  char text[kReportTextBytes];
  snprintf(text, sizeof text, format, static_cast<long long>(bytes), static_cast<unsigned long long>(bytes),
           static_cast<double>(bytes) / kBytesPerMegabyte);
  PlatformReport_Release("%s", text);
}

void Report_Print(int64_t used, int64_t freeBytes, int64_t peak) {
  Report_Line("Total memory used = %lld (0x%08llx) bytes %.2fMB\n", used);
  Report_Line("Free memory = %lld (0x%08llx) bytes %.2fMB\n", freeBytes);
  Report_Line("Peak memory used = %lld (0x%08llx) bytes %.2fMB\n", peak);
}

// The flag must fall however the report leaves (a test's sink may throw).
struct ReportingScope {
  ReportingScope() { t_reportingFailure = true; }
  ~ReportingScope() { t_reportingFailure = false; }
  ReportingScope(const ReportingScope&) = delete;
  ReportingScope& operator=(const ReportingScope&) = delete;
};

std::atomic<uint64_t> g_allocFailures{0};

void Report_Failure(const char* format, unsigned long long a, unsigned long long b) {
  if (t_quietRefusals > 0) return;
  g_allocFailures.fetch_add(1, std::memory_order_relaxed);
  ++t_allocFailures;
  if (t_reportingFailure) return;  // the report's own allocation failed: say nothing twice
  ReportingScope scope;
  int64_t used = 0;
  int64_t freeBytes = 0;
  int64_t peak = 0;
  MemoryManager_MemoryReport(&used, &freeBytes, &peak);
  Report_Print(used, freeBytes, peak);
  char text[kReportTextBytes];
  snprintf(text, sizeof text, format, a, b);
  PlatformReport_Error("%s", text);
}

void Report_AllocFailure(size_t size) {
  Report_Failure("Memory allocation failed: Attempting to allocate %llu bytes\n", size, 0);
}

// ---- Pool selection -------------------------------------------------------------------------------

int32_t Pool_Shard() {
  int32_t shard = t_poolShard;
  if (shard < 0) {
    shard = g_nextPoolShard.fetch_add(1, std::memory_order_relaxed) & (kPoolShards - 1);
    t_poolShard = shard;
  }
  return shard;
}

// Size classes 0-7: up to 8, 16, 32, 64, 128, 256, 512 bytes, and exactly 16384 bytes.
template <typename Shards>
constexpr std::array<CBucketBase*, kPoolShards> Pool_Row(Shards& shards) {
  std::array<CBucketBase*, kPoolShards> row{};
  for (int32_t i = 0; i < kPoolShards; i++) row[static_cast<size_t>(i)] = &shards[i].pool;
  return row;
}

constinit const std::array<std::array<CBucketBase*, kPoolShards>, kPoolClasses> g_poolTable = {
    Pool_Row(g_pool8),   Pool_Row(g_pool16),  Pool_Row(g_pool32),  Pool_Row(g_pool64),
    Pool_Row(g_pool128), Pool_Row(g_pool256), Pool_Row(g_pool512), Pool_Row(g_pool16384)};

constexpr int32_t kSmallestPoolSizeClass = 0;
constexpr int32_t kPageSizeClass = 7;
constexpr size_t kLargestSmallPoolSize = 512;
constexpr size_t kPagePoolSize = 16384;

// The size class of each request of 1 to 512 bytes, indexed by (size + 7) / 8: class boundaries
// are multiples of 8, so the rounded-up size decides.
constexpr std::array<uint8_t, kLargestSmallPoolSize / 8 + 1> MakeSizeClassTable() {
  std::array<uint8_t, kLargestSmallPoolSize / 8 + 1> table{};
  for (size_t i = 0; i < table.size(); i++) {
    size_t size = i * 8;
    uint8_t sizeClass = kSmallestPoolSizeClass;
    for (size_t limit = 8; limit < size; limit *= 2) sizeClass++;
    table[i] = sizeClass;
  }
  return table;
}
constexpr std::array<uint8_t, kLargestSmallPoolSize / 8 + 1> kSizeClassOf = MakeSizeClassTable();
static_assert(kSizeClassOf[1] == 0 && kSizeClassOf[2] == 1 && kSizeClassOf[3] == 2 && kSizeClassOf[64] == 6);

CBucketBase* Pool_Get(int32_t sizeClass, int32_t shard) {
  return g_poolTable[static_cast<size_t>(sizeClass)][static_cast<size_t>(shard)];
}

// The size class of a request, or -1 when the size has no pool.
inline int32_t SizeClass_Of(size_t size) {
  if (size <= kLargestSmallPoolSize) return kSizeClassOf[(size + 7) >> 3];
  return size == kPagePoolSize ? kPageSizeClass : -1;
}

constexpr std::array<size_t, kPoolClasses> kClassElementSize = {8, 16, 32, 64, 128, 256, 512, kPagePoolSize};
constexpr uint32_t kSmallestElementShift = 3;

int32_t SizeClass_OfShift(uint32_t shift) {
  return (size_t{1} << shift) == kPagePoolSize ? kPageSizeClass : static_cast<int32_t>(shift - kSmallestElementShift);
}

// The pool of the size class on this thread's shard, with its lock held. A thread that finds its
// shard's pool busy moves to the next shard for later requests, so threads that refill together
// spread out over the shards.
CBucketBase* Pool_Acquire(int32_t sizeClass) {
  int32_t shard = Pool_Shard();
  CBucketBase* pool = Pool_Get(sizeClass, shard);
  if (!pool->m_lock.TryAcquire()) {
    t_poolShard = (shard + 1) & (kPoolShards - 1);
    pool->m_lock.Acquire();
  }
  return pool;
}

}  // namespace

constinit CVMStackPool g_VMStackPool;
constinit std::atomic<int32_t> g_MemoryCorrupted{0};
constinit std::atomic<int64_t> g_MemoryCheckedElements{0};

// ---- Locks ----------------------------------------------------------------------------------------

void CAllocLock::AcquireContended() {
  for (uint32_t spins = 0;; spins++) {
    if (m_word.load(std::memory_order_relaxed) == 0 && m_word.exchange(1, std::memory_order_acquire) == 0) return;
    if (spins < kSpinsBeforeYield) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    } else {
      std::this_thread::yield();
    }
  }
}

// ---- Pools ----------------------------------------------------------------------------------------

// The pool internals that the allocator's free functions reach; every function expects the pool's
// lock to be held unless it says otherwise.
struct CBucketAccess {
  static uintptr_t ElementSize(const CBucketBase& b) { return static_cast<uintptr_t>(b.m_elementSize); }
  static uint32_t ElementShift(const CBucketBase& b) { return static_cast<uint32_t>(b.m_elementShift); }
  static uintptr_t ChunkBlockBytes(const CBucketBase& b) {
    return static_cast<uintptr_t>(b.m_chunkBytes) + ElementSize(b) + kChunkHeaderBytes;
  }
  static int32_t ElementsPerChunk(const CBucketBase& b) { return b.m_elementsPerChunk; }
  static uintptr_t FirstElement(const CBucketBase& b, uintptr_t chunk) {
    uintptr_t e = ElementSize(b);
    return (chunk + kChunkHeaderBytes + e) & ~(e - 1);
  }
  static uint64_t* Bitmap(uintptr_t chunk) { return reinterpret_cast<uint64_t**>(chunk)[2]; }
  static CBucketBase* Owner(uintptr_t chunk) { return reinterpret_cast<CBucketBase**>(chunk)[1]; }

  // The chunk of this pool that holds a, or 0.
  static uintptr_t FindChunk(CBucketBase& b, uintptr_t a) {
    if (a >= b.m_hintStart && a < b.m_hintEnd) return b.m_hintStart;
    uintptr_t found = 0;
    if (b.m_registered) {
      uintptr_t chunk = ChunkTable_Find(a).start;
      if (chunk != 0 && Owner(chunk) == &b) found = chunk;
    } else {
      uintptr_t span = static_cast<uintptr_t>(b.m_chunkBytes);
      for (void* c = b.m_chunks; c != nullptr; c = *static_cast<void**>(c)) {
        uintptr_t start = reinterpret_cast<uintptr_t>(c);
        if (a >= start + kChunkHeaderBytes && a < start + kChunkHeaderBytes + span) {
          found = start;
          break;
        }
      }
    }
    if (found != 0) {
      b.m_hintStart = found;
      b.m_hintEnd = found + ChunkBlockBytes(b);
      b.m_hintBitmap = Bitmap(found);
    }
    return found;
  }

  // The element index of a inside chunk, or -1 when a is not on an element boundary.
  static int32_t ElementIndex(const CBucketBase& b, uintptr_t chunk, uintptr_t a) {
    uintptr_t first = FirstElement(b, chunk);
    uintptr_t e = ElementSize(b);
    if (a < first || ((a - first) & (e - 1)) != 0) return -1;
    uintptr_t index = (a - first) >> b.m_elementShift;
    return index < static_cast<uintptr_t>(ElementsPerChunk(b)) ? static_cast<int32_t>(index) : -1;
  }

  // A bitmap word changes only under its pool's lock, but a free reads its element's bit without
  // that lock; whole-word relaxed loads and stores keep the read well defined and cost no more
  // than plain moves.
  static bool IsFree(const uint64_t* bitmap, uintptr_t index) {
    return (__atomic_load_n(&bitmap[index >> 6], __ATOMIC_RELAXED) >> (index & 63) & 1) != 0;
  }
  static void MarkFree(uint64_t* bitmap, uintptr_t index, bool isFree) {
    uint64_t* word = &bitmap[index >> 6];
    uint64_t bit = uint64_t{1} << (index & 63);
    uint64_t value = __atomic_load_n(word, __ATOMIC_RELAXED);
    __atomic_store_n(word, isFree ? (value | bit) : (value & ~bit), __ATOMIC_RELAXED);
  }

  // Makes a chunk and pushes all its elements; false (nothing changed) when memory is short.
  static bool MakeChunk(CBucketBase& b) {
    uintptr_t bytes = ChunkBlockBytes(b);
    void* block = Guarded_Alloc(bytes, false);
    if (block == nullptr) return false;
    int32_t count = ElementsPerChunk(b);
    size_t bitmapWords = (static_cast<size_t>(count) + 63) / 64;
    auto* bitmap = static_cast<uint64_t*>(malloc(bitmapWords * sizeof(uint64_t)));
    uintptr_t chunk = reinterpret_cast<uintptr_t>(block);
    if (bitmap == nullptr || (b.m_registered && !ChunkTable_Insert(chunk, chunk + bytes - 1))) {
      free(bitmap);
      Guarded_Free(block);
      return false;
    }
    memset(bitmap, 0xFF, bitmapWords * sizeof(uint64_t));
    auto** words = static_cast<void**>(block);
    words[0] = b.m_chunks;
    words[1] = &b;
    words[2] = bitmap;
    memset(static_cast<uint8_t*>(block) + kChunkBitmapEnd, kChunkFiller, bytes - kChunkBitmapEnd);
    // Pushed from the lowest address up, so the highest element is handed out first.
    uintptr_t e = ElementSize(b);
    uintptr_t first = FirstElement(b, chunk);
    for (int32_t i = 0; i < count; i++) {
      void* element = reinterpret_cast<void*>(first + static_cast<uintptr_t>(i) * e);
      *static_cast<void**>(element) = b.m_freeList;
      b.m_freeList = element;
    }
    MM_POISON(static_cast<uint8_t*>(block) + kChunkBitmapEnd, bytes - kChunkBitmapEnd);
    b.m_chunks = block;
    b.m_freeCount += count;
    return true;
  }

  // Puts the live element p of chunk back on the free list; stops on anything else. The element
  // must not be poisoned (its first word becomes the link).
  static void Return(CBucketBase& b, uintptr_t chunk, uint64_t* bitmap, void* p) {
    int32_t index = ElementIndex(b, chunk, reinterpret_cast<uintptr_t>(p));
    if (index < 0) {
      b.m_lock.Release();
      MemoryManager_Stop("free of an address inside a pool chunk that is not an element", p);
    }
    if (IsFree(bitmap, static_cast<uintptr_t>(index))) {
      b.m_lock.Release();
      MemoryManager_Stop("pool element freed twice", p);
    }
    MarkFree(bitmap, static_cast<uintptr_t>(index), true);
    *static_cast<void**>(p) = b.m_freeList;
    b.m_freeList = p;
    MM_POISON(p, ElementSize(b));
    b.m_freeCount++;
    b.m_usedCount--;
  }

  // Takes the first free element off the list, unpoisoned, its bit cleared; null when the list
  // was empty and no chunk could be made. The lock stays held. The common case: the element lies
  // in the chunk that the pool touched last.
  static void* Pop(CBucketBase& b) {
    void* p = b.m_freeList;
    uintptr_t a = reinterpret_cast<uintptr_t>(p);
    uintptr_t e = ElementSize(b);
    uintptr_t first = (b.m_hintStart + kChunkHeaderBytes + e) & ~(e - 1);
    uintptr_t offset = a - first;  // wraps far out of range below the first element
    uintptr_t index = offset >> b.m_elementShift;
    if (p == nullptr || b.m_hintStart == 0 || (offset & (e - 1)) != 0 ||
        index >= static_cast<uintptr_t>(ElementsPerChunk(b)) || !IsFree(b.m_hintBitmap, index)) {
      return PopSlow(b);
    }
    MarkFree(b.m_hintBitmap, index, false);
    MM_UNPOISON(p, static_cast<size_t>(e));
    b.m_freeList = *static_cast<void**>(p);
    b.m_freeCount--;
    b.m_usedCount++;
    return p;
  }
  [[gnu::noinline]] static void* PopSlow(CBucketBase& b);

  // Pops an element; the pool's lock is held on entry and released on return.
  static void* AllocLocked(CBucketBase& b, bool zero) { return b.AllocLocked(zero); }

  // Takes the pool's lock. Stops when p lies in the chunk but is no live element.
  static void ReturnLocked(const ChunkHint& chunk, void* p) {
    CBucketBase& b = *chunk.pool;
    b.m_lock.Acquire();
    Return(b, chunk.start, chunk.bitmap, p);
    b.m_lock.Release();
  }
};

void* CBucketBase::Alloc(bool zero) {
  m_lock.Acquire();
  return AllocLocked(zero);
}

void* CBucketBase::AllocLocked(bool zero) {
  void* p = CBucketAccess::Pop(*this);
  m_lock.Release();
  if (p == nullptr) {
    Report_AllocFailure(CBucketAccess::ChunkBlockBytes(*this));
    return nullptr;
  }
  if (zero) memset(p, 0, static_cast<size_t>(m_elementSize));
  return p;
}

// Makes a chunk when the pool is empty, and finds the chunk of an element outside the last one.
void* CBucketAccess::PopSlow(CBucketBase& b) {
  if (b.m_freeList == nullptr && !MakeChunk(b)) return nullptr;
  void* p = b.m_freeList;
  uintptr_t a = reinterpret_cast<uintptr_t>(p);
  // A link that leads outside the pool's chunks, or to an element not marked free, means a
  // freed element was written to after its free.
  uintptr_t chunk = FindChunk(b, a);
  int32_t index = chunk != 0 ? ElementIndex(b, chunk, a) : -1;
  if (index < 0 || !IsFree(b.m_hintBitmap, static_cast<uintptr_t>(index))) {
    b.m_lock.Release();
    MemoryManager_Stop("pool free list corrupted (an element was written to after its free)", p);
  }
  // The element now lies in the hinted chunk, so the common path takes it.
  return Pop(b);
}

int32_t CBucketBase::FreeCount() {
  m_lock.Acquire();
  int32_t n = m_freeCount;
  m_lock.Release();
  return n;
}

int32_t CBucketBase::UsedCount() {
  m_lock.Acquire();
  int32_t n = m_usedCount;
  m_lock.Release();
  return n;
}

MM_NO_ASAN void CBucketBase::CheckAllChunks() {
  m_lock.Acquire();
  uintptr_t span = static_cast<uintptr_t>(m_chunkBytes);
  int64_t examined = 0;
  for (void* p = m_freeList; p != nullptr; p = *static_cast<void**>(p)) {
    uintptr_t a = reinterpret_cast<uintptr_t>(p);
    bool inside = false;
    for (void* c = m_chunks; c != nullptr && !inside; c = *static_cast<void**>(c)) {
      uintptr_t start = reinterpret_cast<uintptr_t>(c);
      inside = a >= start + kChunkHeaderBytes && a < start + kChunkHeaderBytes + span;
    }
    examined++;
    if (!inside) {
      int32_t clean = 0;
      g_MemoryCorrupted.compare_exchange_strong(clean, 1);
      g_MemoryCheckedElements.fetch_add(examined);
      m_lock.Release();
      MemoryManager_Stop("pool check found a free element outside every chunk", p);
    }
  }
  g_MemoryCheckedElements.fetch_add(examined);
  m_lock.Release();
}

bool CBucketBase::FreeIfOwnedChunk(void* p) {
  if (p == nullptr) return false;
  m_lock.Acquire();
  uintptr_t chunk = CBucketAccess::FindChunk(*this, reinterpret_cast<uintptr_t>(p));
  if (chunk == 0) {
    m_lock.Release();
    return false;
  }
  CBucketAccess::Return(*this, chunk, m_hintBitmap, p);
  m_lock.Release();
  return true;
}

// ---- Thread caches --------------------------------------------------------------------------------

namespace {

ChunkHint Chunk_Describe(uintptr_t start, uintptr_t end) {
  CBucketBase* pool = CBucketAccess::Owner(start);
  uint32_t shift = CBucketAccess::ElementShift(*pool);
  uintptr_t first = CBucketAccess::FirstElement(*pool, start);
  uintptr_t limit = first + (static_cast<uintptr_t>(CBucketAccess::ElementsPerChunk(*pool)) << shift);
  return {start, end, pool, CBucketAccess::Bitmap(start), first, limit, shift, SizeClass_OfShift(shift)};
}

constexpr const char* kFreedTwice = "pool element freed twice";
constexpr const char* kWrittenAfterFree = "pool free list corrupted (an element was written to after its free)";

inline uintptr_t Cache_Tag(const void* p) {
  return g_cacheTagKey.load(std::memory_order_relaxed) ^ reinterpret_cast<uintptr_t>(p);
}

// No tag exists before the key is set; with a key of 0 a live element whose first word points at
// itself would read as cached. Reads a word that is poisoned when the element is free.
MM_NO_ASAN inline bool Element_IsCached(const void* p) {
  uintptr_t key = g_cacheTagKey.load(std::memory_order_relaxed);
  return key != 0 && *static_cast<const uintptr_t*>(p) == (key ^ reinterpret_cast<uintptr_t>(p));
}

// Stops unless p is an element of the chunk that is neither on a pool's free list nor in a
// thread's cache. Takes no lock: a live element's bit was cleared before the element reached
// its user, and only a second free can set it again.
inline void Element_CheckLive(const ChunkHint& chunk, void* p, const char* notElement, const char* notLive) {
  uintptr_t a = reinterpret_cast<uintptr_t>(p);
  if (a < chunk.first || a >= chunk.limit || (a & ((uintptr_t{1} << chunk.shift) - 1)) != 0) {
    MemoryManager_Stop(notElement, p);
  }
  if (CBucketAccess::IsFree(chunk.bitmap, (a - chunk.first) >> chunk.shift) || Element_IsCached(p)) {
    MemoryManager_Stop(notLive, p);
  }
}

// A free element enters the cache poisoned, carrying its tag.
inline void Cache_Put(ThreadCache& cache, int32_t sizeClass, uint32_t count, void* p) {
  *static_cast<uintptr_t*>(p) = Cache_Tag(p);
  MM_POISON(p, kClassElementSize[static_cast<size_t>(sizeClass)]);
  cache.slots[sizeClass][count] = p;
  cache.count[sizeClass].store(count + 1, std::memory_order_relaxed);
}

// The most recently cached element of the class, live again. A changed tag means it was written
// to after its free.
inline void* Cache_TakeTop(ThreadCache& cache, int32_t sizeClass, uint32_t count, bool zero) {
  void* p = cache.slots[sizeClass][count - 1];
  cache.count[sizeClass].store(count - 1, std::memory_order_relaxed);
  size_t bytes = kClassElementSize[static_cast<size_t>(sizeClass)];
  MM_UNPOISON(p, bytes);
  auto* word = static_cast<uintptr_t*>(p);
  if (*word != Cache_Tag(p)) MemoryManager_Stop(kWrittenAfterFree, p);
  *word = 0;
  if (zero) memset(p, 0, bytes);
  return p;
}

// Gives the `n` oldest cached elements of the class back, each to the pool whose chunk holds it.
// Holds one pool lock at a time and may search the chunk table under it (the allowed order).
void Cache_Flush(ThreadCache& cache, int32_t sizeClass, uint32_t n) {
  uint32_t count = cache.count[sizeClass].load(std::memory_order_relaxed);
  void* batch[kCacheMaxElements];
  void** slots = cache.slots[sizeClass];
  memcpy(batch, slots, n * sizeof(void*));
  memmove(slots, slots + n, (count - n) * sizeof(void*));
  cache.count[sizeClass].store(count - n, std::memory_order_relaxed);
  size_t bytes = kClassElementSize[static_cast<size_t>(sizeClass)];
  CBucketBase* held = nullptr;
  for (uint32_t i = 0; i < n; i++) {
    void* p = batch[i];
    const ChunkHint* found = Chunk_Lookup(reinterpret_cast<uintptr_t>(p));
    if (found == nullptr) MemoryManager_Stop("a cached pool element lies in no chunk", p);
    ChunkHint chunk = *found;
    if (chunk.pool != held) {
      if (held != nullptr) held->m_lock.Release();
      held = chunk.pool;
      held->m_lock.Acquire();
    }
    MM_UNPOISON(p, bytes);
    if (*static_cast<uintptr_t*>(p) != Cache_Tag(p)) {
      held->m_lock.Release();
      MemoryManager_Stop(kWrittenAfterFree, p);
    }
    CBucketAccess::Return(*held, chunk.start, chunk.bitmap, p);
  }
  if (held != nullptr) held->m_lock.Release();
}

void Cache_Retire(ThreadCache& cache);

// Empties the thread's cache into the pools when the thread ends.
struct CacheReaper {
  bool armed = false;
  CacheReaper() = default;
  CacheReaper(const CacheReaper&) = delete;
  CacheReaper& operator=(const CacheReaper&) = delete;
  ~CacheReaper() {
    if (armed) Cache_Retire(t_cache);
  }
};
thread_local CacheReaper t_cacheReaper;

// A key that no program writes into its own data by chance: it mixes the clock with where the
// loader placed the allocator and this thread's stack.
uintptr_t Cache_MakeKey(const void* stack) {
  uint64_t x = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  x ^= reinterpret_cast<uintptr_t>(&g_cacheRegistry) * 0x9E3779B97F4A7C15ull;
  x ^= reinterpret_cast<uintptr_t>(stack) << 17;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  x ^= x >> 31;
  return static_cast<uintptr_t>(x | 1);  // never 0
}

[[gnu::noinline]] void Cache_Setup(ThreadCache& cache) {
  t_cacheReaper.armed = true;  // registers the thread-exit flush
  g_cacheRegistryLock.Acquire();
  if (g_cacheTagKey.load(std::memory_order_relaxed) == 0) {
    g_cacheTagKey.store(Cache_MakeKey(&cache), std::memory_order_relaxed);
  }
  cache.prev = nullptr;
  cache.next = g_cacheRegistry;
  if (g_cacheRegistry != nullptr) g_cacheRegistry->prev = &cache;
  g_cacheRegistry = &cache;
  g_cacheRegistryLock.Release();
  for (int32_t c = 0; c < kPoolClasses; c++) cache.limit[c] = kCacheCapacity[static_cast<size_t>(c)];
  cache.state = kCacheLive;
}

void Cache_Retire(ThreadCache& cache) {
  if (cache.state != kCacheLive) return;
  for (int32_t c = 0; c < kPoolClasses; c++) {
    cache.limit[c] = 0;
    Cache_Flush(cache, c, cache.count[c].load(std::memory_order_relaxed));
  }
  g_cacheRegistryLock.Acquire();
  if (cache.prev != nullptr) {
    cache.prev->next = cache.next;
  } else {
    g_cacheRegistry = cache.next;
  }
  if (cache.next != nullptr) cache.next->prev = cache.prev;
  g_cacheRegistryLock.Release();
  cache.state = kCacheRetired;
}

// The cache of the class is empty: fill half of it from the thread's shard pool in one locked
// step (highest address on top, as a new chunk hands them out), then take the top.
[[gnu::noinline]] void* Cache_TakeSlow(int32_t sizeClass, bool zero) {
  ThreadCache& cache = t_cache;
  if (cache.state == kCacheUnset) Cache_Setup(cache);
  CBucketBase* pool = Pool_Acquire(sizeClass);
  if (cache.state != kCacheLive) return CBucketAccess::AllocLocked(*pool, zero);
  uint32_t want = kCacheCapacity[static_cast<size_t>(sizeClass)] / 2;
  void* taken[kCacheMaxElements];
  uint32_t n = 0;
  while (n < want) {
    void* p = CBucketAccess::Pop(*pool);
    if (p == nullptr) break;
    taken[n++] = p;
  }
  pool->m_lock.Release();
  if (n == 0) {
    Report_AllocFailure(CBucketAccess::ChunkBlockBytes(*pool));
    return nullptr;
  }
  for (uint32_t i = 0; i < n; i++) Cache_Put(cache, sizeClass, i, taken[n - 1 - i]);
  return Cache_TakeTop(cache, sizeClass, n, zero);
}

// The cache of the element's class is full (half of it goes back first) or not live.
[[gnu::noinline]] void Cache_PutSlow(ChunkHint chunk, void* p) {
  ThreadCache& cache = t_cache;
  if (cache.state == kCacheUnset) Cache_Setup(cache);
  if (cache.state != kCacheLive) {
    CBucketAccess::ReturnLocked(chunk, p);
    return;
  }
  int32_t sizeClass = chunk.sizeClass;
  uint32_t count = cache.count[sizeClass].load(std::memory_order_relaxed);
  if (count >= cache.limit[sizeClass]) {
    Cache_Flush(cache, sizeClass, count / 2);
    count = cache.count[sizeClass].load(std::memory_order_relaxed);
  }
  Cache_Put(cache, sizeClass, count, p);
}

inline void* Pool_Take(int32_t sizeClass, bool zero) {
  ThreadCache& cache = t_cache;
  uint32_t count = cache.count[sizeClass].load(std::memory_order_relaxed);
  if (count != 0) return Cache_TakeTop(cache, sizeClass, count, zero);
  return Cache_TakeSlow(sizeClass, zero);
}

// Stops unless p is a live element of the chunk, then caches it.
inline void Pool_Give(const ChunkHint& chunk, void* p) {
  Element_CheckLive(chunk, p, "free of an address inside a pool chunk that is not an element", kFreedTwice);
  ThreadCache& cache = t_cache;
  int32_t sizeClass = chunk.sizeClass;
  uint32_t count = cache.count[sizeClass].load(std::memory_order_relaxed);
  if (count < cache.limit[sizeClass]) {
    Cache_Put(cache, sizeClass, count, p);
  } else {
    Cache_PutSlow(chunk, p);
  }
}

}  // namespace

// ---- Public functions -----------------------------------------------------------------------------

void* MemoryManager_PoolAlloc(size_t size, bool zero) {
  if (!g_poolsEnabled.load(std::memory_order_acquire)) return nullptr;
  int32_t sizeClass = SizeClass_Of(size);
  return sizeClass >= 0 ? Pool_Take(sizeClass, zero) : nullptr;
}

namespace {
thread_local int64_t t_refuseAfter = -1;

bool Refusal_Due() { return t_refuseAfter >= 0 && t_refuseAfter-- == 0; }
}  // namespace

void MemoryManager_RefuseOnThisThreadAfter(int64_t allowed) { t_refuseAfter = allowed < 0 ? -1 : allowed; }
bool MemoryManager_RefusalPending() { return t_refuseAfter >= 0; }
bool MemoryManager_RefusePoolTake() {
  if (t_refuseAfter < 0) return false;
  if (t_refuseAfter > 0) {
    --t_refuseAfter;
    return false;
  }
  return true;
}

void* MemoryManager_Alloc(size_t size, const char*, int, bool zero) {
  if (size == 0) return nullptr;
  if (Refusal_Due()) {
    Report_AllocFailure(size);
    return nullptr;
  }
  if (g_poolsEnabled.load(std::memory_order_acquire)) {
    int32_t sizeClass = SizeClass_Of(size);
    if (sizeClass >= 0) return Pool_Take(sizeClass, zero);  // a failure is reported there
  }
  void* p = Heap_WithinBudget(size, 0) ? Guarded_Alloc(size, zero) : nullptr;
  if (p == nullptr) Report_AllocFailure(size);
  return p;
}

// A pool element goes to this thread's cache after the lock-free checks of its bit and its tag.
// A guarded block is freed under the stripe lock of its address, so that two frees of one block
// finish one after the other: the second then meets the erased markers.
void MemoryManager_Free(void* p, bool internal) {
  if (p == nullptr) return;
  uintptr_t a = reinterpret_cast<uintptr_t>(p);
  if (const ChunkHint* chunk = Chunk_Lookup(a)) {
    Pool_Give(*chunk, p);
    return;
  }
  CAllocLock* stripe = internal ? nullptr : &g_stripeLocks[Stripe_Of(a)];
  if (stripe != nullptr) stripe->Acquire();
  Guarded_Free(p);
  if (stripe != nullptr) stripe->Release();
}

uint64_t MemoryManager_FailureCount() { return g_allocFailures.load(std::memory_order_relaxed); }
uint64_t MemoryManager_ThreadFailureCount() { return t_allocFailures; }

CQuietRefusalScope::CQuietRefusalScope() { ++t_quietRefusals; }
CQuietRefusalScope::~CQuietRefusalScope() { --t_quietRefusals; }

void* MemoryManager_ReallocWithRoom(void* p, size_t size, size_t room, const char* file, int line) {
  if (room > size) {
    void* roomy = nullptr;
    {
      CQuietRefusalScope quiet;
      roomy = MemoryManager_Realloc(p, room, file, line, true);
    }
    if (roomy != nullptr) return roomy;
  }
  return MemoryManager_Realloc(p, size, file, line, true);
}

void* MemoryManager_Realloc(void* p, size_t size, const char* file, int line, bool zero) {
  if (p == nullptr) return MemoryManager_Alloc(size, file, line, zero);
  uintptr_t a = reinterpret_cast<uintptr_t>(p);
  uint64_t oldSize = 0;
  bool plainBlock = false;
  if (const ChunkHint* chunk = Chunk_Lookup(a)) {
    const char* notLive = "reallocation of a pool element that is not in use";
    Element_CheckLive(*chunk, p, notLive, notLive);
    oldSize = CBucketAccess::ElementSize(*chunk->pool);
  } else {
    uintptr_t distance = 0;
    g_heapLock.Acquire();
    BlockHeader* h = Header_Find(p, &distance);
    // An aligned block keeps the bytes from its aligned address to the end of the block.
    if (h != nullptr) oldSize = Header_Size(h) - distance;
    plainBlock = h != nullptr && distance == 0;
    g_heapLock.Release();
    if (h == nullptr) {
      PlatformReport_Debug("Why are we reallocing a block that we didn't alloc?!\n");
      MemoryManager_Stop("reallocation of an address that is neither a pool element nor a live block", p);
    }
  }
  if (size == oldSize) return p;
  if (size == 0) {
    MemoryManager_Free(p, true);
    return nullptr;
  }
  // A block that grows step by step (an inflating stream, a script's growing container) would
  // otherwise be copied whole at every step. A block that comes to a pool size moves into the
  // pool, and an aligned block must keep its alignment, so those two still move.
  if (plainBlock && (!g_poolsEnabled.load(std::memory_order_acquire) || SizeClass_Of(size) < 0)) {
    void* q = !Refusal_Due() && Heap_WithinBudget(size, oldSize) ? Guarded_Resize(p, size, zero) : nullptr;
    if (q == nullptr) Report_AllocFailure(size);
    return q;
  }
  void* q = MemoryManager_Alloc(size, file, line, zero);
  if (q == nullptr) return nullptr;
  memcpy(q, p, size < oldSize ? size : static_cast<size_t>(oldSize));
  MemoryManager_Free(p, true);
  return q;
}

void* MemoryManager_ReallocPtr(void** address, size_t size, const char* file, int line) {
  *address = MemoryManager_Realloc(*address, size, file, line, true);
  return *address;
}

void* MemoryManager_AllocAligned(size_t size, size_t alignment, const char* file, int line) {
  if (size == 0) return nullptr;
  if (alignment == 0 || (alignment & (alignment - 1)) != 0 || alignment > kMaxAlignment) {
    MemoryManager_Stop("aligned allocation with an alignment that is not a power of two up to 1 GiB",
                       reinterpret_cast<void*>(alignment));
  }
  if (size > SIZE_MAX - (alignment - 1)) {
    Report_AllocFailure(size);
    return nullptr;
  }
  void* block = MemoryManager_Alloc(size + alignment - 1, file, line, false);
  if (block == nullptr) return nullptr;
  uintptr_t b = reinterpret_cast<uintptr_t>(block);
  uintptr_t a = (b + alignment - 1) & ~(static_cast<uintptr_t>(alignment) - 1);
  if (a != b) {
    // Pool elements are aligned to their size, which is at least the alignment, so only guarded
    // blocks move; they move by 16 bytes or more, leaving room for the two words.
    auto* words = reinterpret_cast<uint32_t*>(a);
    words[-2] = kAlignedMarker;
    words[-1] = static_cast<uint32_t>(a - b) | kAlignedDistanceBit;
  }
  return reinterpret_cast<void*>(a);
}

size_t MemoryManager_UsableSize(const void* p) {
  if (p == nullptr) return 0;
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
  if (const ChunkHint* chunk = Chunk_Lookup(a)) {
    // Elements are aligned to their own size, so the element's end follows from the address.
    const uintptr_t element = CBucketAccess::ElementSize(*chunk->pool);
    return static_cast<size_t>(element - (a & (element - 1)));
  }
  uintptr_t distance = 0;
  g_heapLock.Acquire();
  const BlockHeader* h = Header_Find(p, &distance);
  const uint64_t size = h != nullptr ? Header_Size(h) - distance : 0;
  g_heapLock.Release();
  return static_cast<size_t>(size);
}

bool MemoryManager_IsBlock(const void* p) {
  // A pool element is no block, and the bytes below it belong to its neighbour.
  if (p == nullptr || Chunk_Lookup(reinterpret_cast<uintptr_t>(p)) != nullptr) return false;
  uintptr_t distance = 0;
  g_heapLock.Acquire();
  bool found = Header_Find(p, &distance) != nullptr;
  g_heapLock.Release();
  return found;
}

int64_t MemoryManager_PoolUsage() {
  int64_t bytes = 0;
  for (int32_t sizeClass = 0; sizeClass < kPoolClasses; sizeClass++) {
    for (int32_t shard = 0; shard < kPoolShards; shard++) {
      CBucketBase* pool = Pool_Get(sizeClass, shard);
      bytes += static_cast<int64_t>(pool->FreeCount()) * pool->ElementSize();
    }
  }
  bytes += static_cast<int64_t>(g_VMStackPool.FreeCount()) * g_VMStackPool.ElementSize();
  // Cached elements are free too.
  g_cacheRegistryLock.Acquire();
  for (const ThreadCache* cache = g_cacheRegistry; cache != nullptr; cache = cache->next) {
    for (size_t c = 0; c < kClassElementSize.size(); c++) {
      bytes += static_cast<int64_t>(cache->count[c].load(std::memory_order_relaxed) * kClassElementSize[c]);
    }
  }
  g_cacheRegistryLock.Release();
  return bytes;
}

// The pool figures are read first, each under its own lock, because a pool that makes a chunk
// holds its lock while it takes the heap lock.
void MemoryManager_MemoryReport(int64_t* used, int64_t* freeBytes, int64_t* peak) {
  int64_t pooled = MemoryManager_PoolUsage() + ValueSlot_FreeBytes();
  g_heapLock.Acquire();
  int64_t inUse = g_heapBytes - pooled;
  if (inUse > g_heapPeak) g_heapPeak = inUse;
  *used = inUse;
  *freeBytes = pooled;
  *peak = g_heapPeak;
  g_heapLock.Release();
}

void MemoryManager_GetStats(MemoryManager_StatFn callback, void* user, bool quiet) {
  int64_t used = 0;
  int64_t freeBytes = 0;
  int64_t peak = 0;
  MemoryManager_MemoryReport(&used, &freeBytes, &peak);
  if (callback != nullptr) {
    if (used != 0) callback(user, "totalUsed", used);
    if (freeBytes != 0) callback(user, "free", freeBytes);
    if (peak != 0) callback(user, "peakUsage", peak);
  }
  if (!quiet) Report_Print(used, freeBytes, peak);
}

int64_t MemoryManager_HeapBytes() {
  g_heapLock.Acquire();
  int64_t n = g_heapBytes;
  g_heapLock.Release();
  return n;
}

int32_t MemoryManager_HeapBlocks() {
  g_heapLock.Acquire();
  int32_t n = g_heapBlocks;
  g_heapLock.Release();
  return n;
}

void MemoryManager_SetHeapBudget(int64_t bytes) { g_heapBudget.store(bytes > 0 ? bytes : 0, std::memory_order_relaxed); }

void MemoryManager_EnablePools() {
  if (kLeakCheckerSeesBlocks) return;
  g_poolsEnabled.store(true, std::memory_order_release);
}

void MemoryManager_EnablePoolsUnderLeakCheck() { g_poolsEnabled.store(true, std::memory_order_release); }

bool MemoryManager_PoolsEnabled() { return g_poolsEnabled.load(std::memory_order_acquire); }

namespace {
std::atomic<int64_t> g_memoryFrames{0};
}  // namespace

void MemoryManager_FrameTick() { g_memoryFrames.fetch_add(1, std::memory_order_relaxed); }

int64_t MemoryManager_FrameCount() { return g_memoryFrames.load(std::memory_order_relaxed); }

namespace {
// Made on first use and never destroyed: string releases may still run after static destructors.
Mutex& MemoryManager_Mutex() {
  alignas(Mutex) static unsigned char storage[sizeof(Mutex)];
  static Mutex* mutex = new (storage) Mutex("MemoryManagerMutex");
  return *mutex;
}
}  // namespace

void MemoryManager_Lock() { MemoryManager_Mutex().Lock(); }

void MemoryManager_Unlock() { MemoryManager_Mutex().Unlock(); }

void* MemoryManager_AllocArray(size_t count, size_t size, const char* file, int line) {
  size_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes)) {
    Report_Failure("Memory allocation failed: Attempting to allocate %llu elements of %llu bytes\n", count, size);
    return nullptr;
  }
  return MemoryManager_Alloc(bytes, file, line, true);
}

char* MemoryManager_StrDup(const char* text, const char* file, int line) {
  if (text == nullptr) return nullptr;
  size_t length = strlen(text);
  auto* copy = static_cast<char*>(MemoryManager_Alloc(length + 1, file, line, false));
  if (copy != nullptr) memcpy(copy, text, length + 1);
  return copy;
}

bool MemoryManager_BufferReserve(MemoryManager_ByteBuffer* buffer, size_t needed) {
  size_t want = 0;
  if (__builtin_add_overflow(buffer->used, needed, &want)) return false;
  if (want <= buffer->capacity) return true;
  size_t capacity = buffer->capacity != 0 ? buffer->capacity + buffer->capacity / 2 : needed + needed / 2;
  if (capacity < want) {
    if (want > SIZE_MAX / 3) return false;
    capacity = want * 3 / 2;
  }
  auto* bytes = static_cast<uint8_t*>(malloc(capacity));
  if (bytes == nullptr) return false;
  if (buffer->used != 0) memcpy(bytes, buffer->bytes, buffer->used);
  free(buffer->bytes);
  buffer->bytes = bytes;
  buffer->capacity = capacity;
  return true;
}

void MemoryManager_BufferFree(MemoryManager_ByteBuffer* buffer) {
  free(buffer->bytes);
  buffer->bytes = nullptr;
  buffer->capacity = 0;
  buffer->used = 0;
}

// ---- Global operator new and delete ---------------------------------------------------------------

// A zero-byte new still needs a unique address, so it takes the smallest block.
namespace {
void* Operator_New(size_t size) { return MemoryManager_Alloc(size != 0 ? size : 1, __FILE__, __LINE__, true); }

void* Operator_NewAligned(size_t size, std::align_val_t alignment) {
  size_t bytes = size != 0 ? size : 1;
  void* p = MemoryManager_AllocAligned(bytes, static_cast<size_t>(alignment), __FILE__, __LINE__);
  if (p != nullptr) memset(p, 0, bytes);
  return p;
}

// A non-throwing new answers null, whatever a sink that does not keep its contract throws.
void* Operator_NewNoThrow(size_t size) noexcept {
  try {
    return Operator_New(size);
  } catch (...) {
    return nullptr;
  }
}

void* Operator_NewAlignedNoThrow(size_t size, std::align_val_t alignment) noexcept {
  try {
    return Operator_NewAligned(size, alignment);
  } catch (...) {
    return nullptr;
  }
}
}  // namespace

void* operator new(size_t size) {
  void* p = Operator_New(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* operator new[](size_t size) {
  void* p = Operator_New(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* operator new(size_t size, const std::nothrow_t&) noexcept { return Operator_NewNoThrow(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Operator_NewNoThrow(size); }

void* operator new(size_t size, std::align_val_t alignment) {
  void* p = Operator_NewAligned(size, alignment);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* operator new[](size_t size, std::align_val_t alignment) {
  void* p = Operator_NewAligned(size, alignment);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return Operator_NewAlignedNoThrow(size, alignment);
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return Operator_NewAlignedNoThrow(size, alignment);
}

void operator delete(void* p) noexcept { MemoryManager_Free(p, false); }
void operator delete[](void* p) noexcept { MemoryManager_Free(p, false); }
void operator delete(void* p, size_t) noexcept { MemoryManager_Free(p, false); }
void operator delete[](void* p, size_t) noexcept { MemoryManager_Free(p, false); }
void operator delete(void* p, const std::nothrow_t&) noexcept { MemoryManager_Free(p, false); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { MemoryManager_Free(p, false); }
void operator delete(void* p, std::align_val_t) noexcept { MemoryManager_Free(p, false); }
void operator delete[](void* p, std::align_val_t) noexcept { MemoryManager_Free(p, false); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { MemoryManager_Free(p, false); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { MemoryManager_Free(p, false); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { MemoryManager_Free(p, false); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { MemoryManager_Free(p, false); }
