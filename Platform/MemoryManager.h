// MemoryManager: the engine allocator. Small requests of the common sizes come from fixed-size
// pools (CBucket) carved from chunks that are never returned; everything else is a guarded block
// of the C heap with a 32-byte header carrying its size and two marker words.
//
// Owns: the pools, the chunk table, the heap totals, the global operator new and delete, and the
// "MemoryManagerMutex" under which string reference counts change.
// Does not: give chunks back, or trust a free blindly: an address that is neither a live pool
// element nor a guarded block stops the process with a diagnostic.
// Threads: every thread allocates. Each pool, the chunk table and the heap totals have their own
// lock; the free of a guarded block holds the stripe lock of its address for the whole call,
// taken first. A pool's lock is held while one of its chunks is made (heap lock, then chunk-table
// lock, each briefly). Each thread keeps a small cache of free elements per size class, taken and
// returned without a lock and exchanged with the pools in batches; it is emptied into the pools
// when the thread ends.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

// ---- Allocation -----------------------------------------------------------------------------------

// Null for size 0. Pools first (once enabled), else a guarded heap block. A failure prints the
// memory report, hands "Memory allocation failed" to the report sink's error route and answers
// null (the throwing operator new throws std::bad_alloc instead); nothing else leaves the call.
void* MemoryManager_Alloc(size_t size, const char* file, int line, bool zero);
// The pool element for size classes 1-512 and exactly 16384, else null (also before the pools
// are enabled).
void* MemoryManager_PoolAlloc(size_t size, bool zero);
// Null is ignored. `internal` is set only by the reallocation path, which takes no stripe lock.
void MemoryManager_Free(void* p, bool internal = false);
// Null pointer: an allocation. Same size: the same pointer. Size 0: frees and answers null.
// Otherwise the first min(old, new) bytes are kept, at the same or a new address: a plain guarded
// block that stays outside the pool sizes is resized by the C heap (in place when it can), which
// makes a block that grows step by step cheap; anything else moves to a new block. The old block
// stays when that fails.
void* MemoryManager_Realloc(void* p, size_t size, const char* file, int line, bool zero);
// While one is alive on a thread, a refused allocation there is neither reported nor counted as a
// failure: for a request that the caller meets, when it is refused, by asking for less (room ahead
// of need, a larger table than the one it can do with). The refusal of that smaller request is
// reported as usual.
class CQuietRefusalScope {
 public:
  CQuietRefusalScope();
  ~CQuietRefusalScope();
  CQuietRefusalScope(const CQuietRefusalScope&) = delete;
  CQuietRefusalScope& operator=(const CQuietRefusalScope&) = delete;
};
// MemoryManager_Realloc with zeroing to `room` bytes when that is given, else to `size` (room at
// least size). A refused request for the room is neither reported nor counted as a failure: only a
// refusal of `size` itself is, as a plain reallocation's would be.
void* MemoryManager_ReallocWithRoom(void* p, size_t size, size_t room, const char* file, int line);
// Reallocates *address with zeroing and stores the result back.
void* MemoryManager_ReallocPtr(void** address, size_t size, const char* file, int line);
// How many allocations have failed since the process started (each one was reported). Lets a
// step whose results cannot be trusted after a failure notice it without reading report texts.
uint64_t MemoryManager_FailureCount();
// The same, counting the calling thread's failures alone: an operation that copes with a refused
// piece (a text read as empty) tells from it that it is not whole, whatever other threads meet.
uint64_t MemoryManager_ThreadFailureCount();
// The most the guarded heap may hold, for a process that must tell a program that asks for more
// memory than it has from a fault (a fuzz target, whose own limit ends the process). Requests of
// kHeapBudgetLargeRequest bytes or more are refused, like a refusal of the C heap, once they would
// bring the heap past the budget less kHeapBudgetReserve; smaller ones only past the budget itself,
// so that the engine's own records still find room after a script's large request was refused.
// 0, the start, sets no budget. Pool chunks are made outside it.
constexpr size_t kHeapBudgetLargeRequest = 64 * 1024;
constexpr int64_t kHeapBudgetReserve = 64 * 1024 * 1024;
void MemoryManager_SetHeapBudget(int64_t bytes);
// For tests that refuse each allocation of a call in turn: the calling thread's next `allowed`
// allocations are made, and the one after them is refused and reported as the C heap's refusal
// would be. Negative: none is refused. MemoryManager_RefusalPending tells whether the refusal is
// still to come (the call made fewer allocations).
void MemoryManager_RefuseOnThisThreadAfter(int64_t allowed);
bool MemoryManager_RefusalPending();
// For the engine's own pools of records (layers and their elements, objects, value slots), which
// hand out records without asking the allocator: each take counts as one allocation of the hook
// above. True when this take is the one to refuse; the hook then stays armed for the very next
// allocation, and the pool makes its next chunk, which is refused, so the take fails as it does
// when the heap refuses that chunk. False, and nothing counted, when no refusal is armed.
bool MemoryManager_RefusePoolTake();
// The first multiple of `alignment` (a power of two) inside a block of size + alignment - 1 bytes.
void* MemoryManager_AllocAligned(size_t size, size_t alignment, const char* file, int line);
// True for the address of a live guarded block (plain or aligned form); false for pool elements.
bool MemoryManager_IsBlock(const void* p);
// The bytes that can be written from p, an address handed out by the allocator: the rest of its
// pool element, or its guarded block's size less how far p lies into it. 0 for null and for an
// address the allocator does not know. Lets a growing owner (a string being appended to) use room
// the allocator gave it beyond what it asked for.
size_t MemoryManager_UsableSize(const void* p);

// ---- Report and totals ----------------------------------------------------------------------------

using MemoryManager_StatFn = void (*)(void* user, const char* name, int64_t value);
// Calls back "totalUsed", "free" and "peakUsage" when nonzero; prints the report unless quiet.
void MemoryManager_GetStats(MemoryManager_StatFn callback, void* user, bool quiet);
// The three figures of the memory report; raises the stored peak to `used` when exceeded.
void MemoryManager_MemoryReport(int64_t* used, int64_t* free, int64_t* peak);
// Bytes on the pools' free lists (registered pools and the value-stack pool).
int64_t MemoryManager_PoolUsage();
// Bytes in live guarded blocks, and how many there are (pool chunks are guarded blocks too).
int64_t MemoryManager_HeapBytes();
int32_t MemoryManager_HeapBlocks();
// From now on requests of the pool sizes use the pools. Start-up calls it once. In the
// AddressSanitizer build it leaves them with the guarded heap, so that the leak checker sees every
// small block on its own (an element lost inside a pool chunk, which stays reachable, it never
// would).
void MemoryManager_EnablePools();
// The pools on in every build, the AddressSanitizer build's too: for the pools' own tests.
void MemoryManager_EnablePoolsUnderLeakCheck();
bool MemoryManager_PoolsEnabled();
// The main loop counts each frame here; the count may be read from any thread.
void MemoryManager_FrameTick();
int64_t MemoryManager_FrameCount();

// Enter and leave "MemoryManagerMutex" (recursive). The allocator itself never takes it.
void MemoryManager_Lock();
void MemoryManager_Unlock();

// ---- Small helpers of the header ------------------------------------------------------------------

// The block, or std::bad_alloc when it was refused (the allocator has reported that): for engine
// code that cannot go on without it and unwinds to the door of the script's call instead.
template <typename T>
T* MemoryManager_Required(T* block) {
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

// count × size bytes, zeroed; a product that overflows fails like any other allocation.
void* MemoryManager_AllocArray(size_t count, size_t size, const char* file, int line);
// A copy of a zero-terminated text (null for null).
char* MemoryManager_StrDup(const char* text, const char* file, int line);

#define VL_ALLOC(size) MemoryManager_Alloc((size), __FILE__, __LINE__, true)
#define VL_ALLOC_RAW(size) MemoryManager_Alloc((size), __FILE__, __LINE__, false)
#define VL_ALLOC_ARRAY(count, size) MemoryManager_AllocArray((count), (size), __FILE__, __LINE__)
#define VL_REALLOC(p, size) MemoryManager_Realloc((p), (size), __FILE__, __LINE__, true)
#define VL_REALLOC_WITH_ROOM(p, size, room) MemoryManager_ReallocWithRoom((p), (size), (room), __FILE__, __LINE__)
#define VL_FREE(p) MemoryManager_Free((p))
#define VL_STRDUP(text) MemoryManager_StrDup((text), __FILE__, __LINE__)

// Growable byte buffer on the C heap (the debugger's text output). Reserve makes room for
// `needed` more bytes after `used`; false when the C heap refuses (the buffer is unchanged).
struct MemoryManager_ByteBuffer {
  uint8_t* bytes;
  size_t capacity;
  size_t used;
};
bool MemoryManager_BufferReserve(MemoryManager_ByteBuffer* buffer, size_t needed);
void MemoryManager_BufferFree(MemoryManager_ByteBuffer* buffer);

// ---- Locks ----------------------------------------------------------------------------------------

// The allocator's small exclusive lock: a spin lock that yields when held for long. Constant-
// initialised, so locks with static storage work before any constructor runs (operator new is
// called that early). Not recursive.
class CAllocLock {
 public:
  constexpr CAllocLock() = default;
  void Acquire() {
    if (m_word.exchange(1, std::memory_order_acquire) != 0) AcquireContended();
  }
  bool TryAcquire() {
    return m_word.load(std::memory_order_relaxed) == 0 && m_word.exchange(1, std::memory_order_acquire) == 0;
  }
  void Release() { m_word.store(0, std::memory_order_release); }

 private:
  void AcquireContended();
  std::atomic<uint32_t> m_word{0};
};

// ---- Pools ----------------------------------------------------------------------------------------

// A fixed-size pool. Chunk layout: word 0 the next (older) chunk of the pool, word 1 the owning
// pool, word 2 the chunk's free-element bitmap (C heap), filler 0x78 ("x") after it; the first
// element at (chunk + 16 + element size) rounded down to a multiple of the element size, then
// (chunk bytes / element size) - 1 elements back to back. Elements are aligned to their own size.
//
// Invariants: an element is on the free list exactly when its bit is set in its chunk's bitmap;
// the free list links live in the first word of free elements; used + free counts = elements made.
// Returning an element that is not on an element boundary of one of the pool's chunks, or that is
// already free, is a fault of the caller and stops the process with a diagnostic.
//
// Registered pools serve MemoryManager_Alloc and enter their chunks in the chunk table; each size
// class has one such pool per shard of threads, so that threads refilling together do not queue
// on one lock. Their elements pass through the threads' caches: an element in a cache still
// counts as used here (its bit is clear) and as free in the memory report. Unregistered pools serve one user each (value slots, interpreter value stacks) and
// find their chunks by walking their own chunk list. Every chunk is a guarded heap block.
// All operations take the pool's lock; every field below is read and written under it.
class CBucketBase {
 public:
  // Walks the free list; an element outside every chunk of the pool sets the corruption flag and
  // stops the process.
  virtual void CheckAll() = 0;
  virtual int32_t ElementSize() = 0;
  // Returns p to the pool. False, changing nothing, when p lies in none of the pool's chunks.
  virtual bool FreeIfOwned(void* p) = 0;

  // One element, zeroed when asked; null only when a new chunk could not be made (reported).
  void* Alloc(bool zero);
  int32_t FreeCount();
  int32_t UsedCount();

  void* m_chunks = nullptr;    // most recent chunk
  void* m_freeList = nullptr;  // first free element
  int32_t m_usedCount = 0;
  int32_t m_freeCount = 0;
  CAllocLock m_lock;
  // The chunk that the last element taken or returned lay in (start, one past the end), so that
  // the common case finds its bitmap without a search.
  uintptr_t m_hintStart = 0;
  uintptr_t m_hintEnd = 0;
  uint64_t* m_hintBitmap = nullptr;

 protected:
  constexpr CBucketBase(int32_t elementSize, int32_t chunkBytes, bool registered)
      : m_elementSize(elementSize),
        m_chunkBytes(chunkBytes),
        m_elementsPerChunk(chunkBytes / elementSize - 1),
        m_elementShift(__builtin_ctz(static_cast<uint32_t>(elementSize))),
        m_registered(registered) {}
  // Pools are static objects that outlive every user; they are never destroyed through the base.
  ~CBucketBase() = default;

  void CheckAllChunks();
  bool FreeIfOwnedChunk(void* p);
  void* AllocLocked(bool zero);  // entered with the lock held; releases it

 private:
  friend struct CBucketAccess;
  const int32_t m_elementSize;
  const int32_t m_chunkBytes;
  const int32_t m_elementsPerChunk;
  const int32_t m_elementShift;  // element size = 1 << shift
  const bool m_registered;
};

template <int32_t kElementSize, int32_t kChunkBytes, bool kRegistered>
class CBucket final : public CBucketBase {
  static_assert((kElementSize & (kElementSize - 1)) == 0, "element size must be a power of two");
  static_assert(kElementSize >= 8, "an element must hold the free-list link");
  static_assert(kChunkBytes / kElementSize >= 2, "a chunk must hold at least one element");

 public:
  static constexpr int32_t kElementsPerChunk = kChunkBytes / kElementSize - 1;

  constexpr CBucket() : CBucketBase(kElementSize, kChunkBytes, kRegistered) {}
  void CheckAll() override { CheckAllChunks(); }
  int32_t ElementSize() override { return kElementSize; }
  bool FreeIfOwned(void* p) override { return FreeIfOwnedChunk(p); }
};

// The interpreter's pool of 32768-byte value-stack blocks (its take and return belong to the
// interpreter); the memory report counts its free blocks.
using CVMStackPool = CBucket<32768, 1048576, false>;
extern CVMStackPool g_VMStackPool;
// The value-slot pool's class (its instance, take and release belong to the object table).
using CRValueSlotPool = CBucket<16, 1048576, false>;

// Set once a pool check found a free element outside every chunk; the check then stops.
extern std::atomic<int32_t> g_MemoryCorrupted;
// Free elements examined by pool checks so far.
extern std::atomic<int64_t> g_MemoryCheckedElements;
