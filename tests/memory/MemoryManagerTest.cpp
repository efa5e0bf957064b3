// The engine allocator: size classes, guarded blocks, reallocation, aligned blocks, the memory
// report, failures, and the stops for frees that would corrupt memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "Platform/MemoryManager.h"
#include "platform/ReportCapture.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// The failure tests ask the C heap for more than it can give; the answer must be null, not a stop.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#define TEST_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define TEST_UNPOISON(p, n) ((void)(p), (void)(n))
#endif
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace {

// Made during static initialisation, before any test enables the pools.
void* g_earlySmallBlock = MemoryManager_Alloc(24, __FILE__, __LINE__, false);

class MemoryManagerTest : public ::testing::Test {
 protected:
  // The pools themselves, in the leak checker's build too, where start-up leaves them off.
  void SetUp() override { MemoryManager_EnablePoolsUnderLeakCheck(); }
  ReportCapture reports_;
};

using MemoryManagerDeathTest = MemoryManagerTest;

bool IsPoolElement(void* p, size_t elementSize) {
  return !MemoryManager_IsBlock(p) && reinterpret_cast<uintptr_t>(p) % elementSize == 0;
}

TEST_F(MemoryManagerTest, ZeroBytesIsNullAndFreeingNullDoesNothing) {
  int64_t bytes = MemoryManager_HeapBytes();
  int32_t blocks = MemoryManager_HeapBlocks();
  EXPECT_EQ(MemoryManager_Alloc(0, __FILE__, __LINE__, true), nullptr);
  EXPECT_EQ(MemoryManager_AllocAligned(0, 64, __FILE__, __LINE__), nullptr);
  MemoryManager_Free(nullptr);
  EXPECT_EQ(MemoryManager_HeapBytes(), bytes);
  EXPECT_EQ(MemoryManager_HeapBlocks(), blocks);
  EXPECT_FALSE(MemoryManager_IsBlock(nullptr));
}

struct SizeCase {
  size_t size;
  size_t poolElement;  // 0: a guarded heap block
};

TEST_F(MemoryManagerTest, SizeClassesPickPoolOrGuardedBlock) {
  const SizeCase cases[] = {
      {1, 8},       {8, 8},       {9, 16},     {16, 16},    {17, 32}, {24, 32}, {33, 64}, {64, 64},
      {65, 128},    {128, 128},   {129, 256},  {256, 256},  {257, 512}, {512, 512}, {513, 0},
      {16383, 0},   {16384, 16384}, {16385, 0}, {100000, 0},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.size);
    int64_t before = MemoryManager_HeapBytes();
    void* p = MemoryManager_Alloc(c.size, __FILE__, __LINE__, true);
    int64_t grown = MemoryManager_HeapBytes() - before;
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(MemoryManager_UsableSize(p), c.poolElement != 0 ? c.poolElement : c.size);
    if (c.poolElement != 0) {
      EXPECT_TRUE(IsPoolElement(p, c.poolElement));
      // A pool element keeps its address only when reallocated to its element size exactly.
      EXPECT_EQ(MemoryManager_Realloc(p, c.poolElement, __FILE__, __LINE__, false), p);
    } else {
      EXPECT_TRUE(MemoryManager_IsBlock(p));
      EXPECT_EQ(grown, static_cast<int64_t>(c.size));
    }
    memset(p, 0xAB, c.size);
    MemoryManager_Free(p);
    if (c.poolElement == 0) {
      EXPECT_EQ(MemoryManager_HeapBytes(), before);
    }
  }
}

TEST_F(MemoryManagerTest, PoolAllocServesOnlyPoolSizes) {
  void* p = MemoryManager_PoolAlloc(100, false);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(IsPoolElement(p, 128));
  MemoryManager_Free(p);
  EXPECT_EQ(MemoryManager_PoolAlloc(600, false), nullptr);
  EXPECT_EQ(MemoryManager_PoolAlloc(16383, false), nullptr);
}

TEST_F(MemoryManagerTest, SixteenKilobyteElementsArePageAligned) {
  void* a = MemoryManager_Alloc(16384, __FILE__, __LINE__, false);
  void* b = MemoryManager_Alloc(16384, __FILE__, __LINE__, false);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16384, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16384, 0u);
  MemoryManager_Free(a);
  MemoryManager_Free(b);
}

TEST_F(MemoryManagerTest, EarlyBlockIsGuardedAndFreedAfterPoolsAreEnabled) {
  if (g_earlySmallBlock == nullptr) GTEST_SKIP() << "freed by an earlier repetition";
  EXPECT_TRUE(MemoryManager_IsBlock(g_earlySmallBlock));
  int64_t bytes = MemoryManager_HeapBytes();
  MemoryManager_Free(g_earlySmallBlock);
  g_earlySmallBlock = nullptr;
  EXPECT_EQ(MemoryManager_HeapBytes(), bytes - 24);
}

TEST_F(MemoryManagerTest, ReallocOfPoolElementCountsWholeElement) {
  auto* p = static_cast<char*>(MemoryManager_Alloc(24, __FILE__, __LINE__, false));
  memcpy(p, "abcdefghijklmnopqrstuvw", 24);
  EXPECT_EQ(MemoryManager_Realloc(p, 32, __FILE__, __LINE__, false), p);
  auto* q = static_cast<char*>(MemoryManager_Realloc(p, 20, __FILE__, __LINE__, false));
  ASSERT_NE(q, p);
  EXPECT_TRUE(IsPoolElement(q, 32));
  EXPECT_EQ(memcmp(q, "abcdefghijklmnopqrst", 20), 0);
  MemoryManager_Free(q);
}

TEST_F(MemoryManagerTest, ReallocSameSizeKeepsAndZeroSizeFrees) {
  int64_t bytes = MemoryManager_HeapBytes();
  void* p = MemoryManager_Alloc(1000, __FILE__, __LINE__, false);
  EXPECT_EQ(MemoryManager_Realloc(p, 1000, __FILE__, __LINE__, false), p);
  EXPECT_EQ(MemoryManager_Realloc(p, 0, __FILE__, __LINE__, false), nullptr);
  EXPECT_EQ(MemoryManager_HeapBytes(), bytes);
  EXPECT_FALSE(MemoryManager_IsBlock(p));
}

TEST_F(MemoryManagerTest, ReallocMovesContentsAndZeroesGrowth) {
  struct Case {
    size_t from;
    size_t to;
  };
  const Case cases[] = {{10, 5000}, {5000, 100}, {600, 700}, {700, 600}, {100, 16384}, {16384, 40000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
    // Zeroed, so that the unused tail of a pool element reads as zero too.
    auto* p = static_cast<uint8_t*>(MemoryManager_Alloc(c.from, __FILE__, __LINE__, true));
    for (size_t i = 0; i < c.from; i++) p[i] = static_cast<uint8_t>(i * 7 + 1);
    auto* q = static_cast<uint8_t*>(MemoryManager_Realloc(p, c.to, __FILE__, __LINE__, true));
    ASSERT_NE(q, nullptr);
    size_t kept = c.from < c.to ? c.from : c.to;
    for (size_t i = 0; i < kept; i++) ASSERT_EQ(q[i], static_cast<uint8_t>(i * 7 + 1)) << i;
    for (size_t i = kept; i < c.to; i++) ASSERT_EQ(q[i], 0) << i;
    MemoryManager_Free(q);
  }
}

// A guarded block is resized where it lies (or its pages move), never copied into a second block
// while the first is still live: the report's peak then grows by the growth alone.
TEST_F(MemoryManagerTest, GrowingGuardedBlockNeverHoldsTwoCopies) {
  int64_t used = 0, freeBytes = 0, peak = 0;
  MemoryManager_MemoryReport(&used, &freeBytes, &peak);
  // Large enough that the block alone sets a new peak, whatever earlier tests left behind; after a
  // test of blocks past 4 GiB that would take gigabytes (and twice that grown), so it is skipped.
  if (peak - used > (int64_t{256} << 20)) GTEST_SKIP() << "an earlier test left the peak too high";
  const size_t size = static_cast<size_t>(peak - used) + (size_t{1} << 20);
  auto* p = static_cast<uint8_t*>(MemoryManager_Alloc(size, __FILE__, __LINE__, false));
  ASSERT_NE(p, nullptr);
  p[0] = 0x11;
  p[size - 1] = 0x22;
  int64_t peakWithBlock = 0;
  MemoryManager_MemoryReport(&used, &freeBytes, &peakWithBlock);
  const int32_t blocks = MemoryManager_HeapBlocks();
  auto* q = static_cast<uint8_t*>(MemoryManager_Realloc(p, 2 * size, __FILE__, __LINE__, true));
  ASSERT_NE(q, nullptr);
  int64_t peakGrown = 0;
  MemoryManager_MemoryReport(&used, &freeBytes, &peakGrown);
  EXPECT_EQ(peakGrown - peakWithBlock, static_cast<int64_t>(size));
  EXPECT_EQ(MemoryManager_HeapBlocks(), blocks);
  EXPECT_TRUE(MemoryManager_IsBlock(q));
  EXPECT_EQ(MemoryManager_UsableSize(q), 2 * size);
  EXPECT_EQ(q[0], 0x11);
  EXPECT_EQ(q[size - 1], 0x22);
  EXPECT_EQ(q[size], 0);
  EXPECT_EQ(q[2 * size - 1], 0);
  MemoryManager_Free(q);
}

TEST_F(MemoryManagerTest, ReallocPtrStoresResultBack) {
  void* p = nullptr;
  void* q = MemoryManager_ReallocPtr(&p, 40, __FILE__, __LINE__);
  EXPECT_EQ(p, q);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(MemoryManager_ReallocPtr(&p, 0, __FILE__, __LINE__), nullptr);
  EXPECT_EQ(p, nullptr);
}

TEST_F(MemoryManagerTest, AlignedBlocksAreAlignedAndFreeTheirWholeBlock) {
  struct Case {
    size_t size;
    size_t alignment;
  };
  const Case cases[] = {{100, 4096}, {1, 1024}, {5000, 64}, {10, 64}, {3, 16}, {100, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " aligned " << c.alignment);
    int64_t bytes = MemoryManager_HeapBytes();
    void* p = MemoryManager_AllocAligned(c.size, c.alignment, __FILE__, __LINE__);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.alignment, 0u);
    size_t blockBytes = c.size + c.alignment - 1;
    bool guarded = blockBytes > 512 && blockBytes != 16384;
    if (guarded) {
      EXPECT_TRUE(MemoryManager_IsBlock(p));
      EXPECT_EQ(MemoryManager_HeapBytes() - bytes, static_cast<int64_t>(blockBytes));
    }
    memset(p, 0x5A, c.size);
    MemoryManager_Free(p);
    if (guarded) {
      EXPECT_EQ(MemoryManager_HeapBytes(), bytes);
    }
  }
}

// The old size of an aligned block is what lies between its aligned address and the block's end.
TEST_F(MemoryManagerTest, ReallocOfAlignedBlockKeepsItsBytes) {
  auto* p = static_cast<uint8_t*>(MemoryManager_AllocAligned(3000, 256, __FILE__, __LINE__));
  for (int i = 0; i < 3000; i++) p[i] = static_cast<uint8_t>(i);
  int64_t bytes = MemoryManager_HeapBytes();
  auto* q = static_cast<uint8_t*>(MemoryManager_Realloc(p, 6000, __FILE__, __LINE__, true));
  ASSERT_NE(q, nullptr);
  for (int i = 0; i < 3000; i++) ASSERT_EQ(q[i], static_cast<uint8_t>(i)) << i;
  EXPECT_EQ(MemoryManager_HeapBytes() - bytes, 6000 - (3000 + 255));
  MemoryManager_Free(q);
}

TEST_F(MemoryManagerTest, RecycledElementIsZeroedOnlyWhenAsked) {
  auto* p = static_cast<uint8_t*>(MemoryManager_Alloc(64, __FILE__, __LINE__, false));
  memset(p, 0xC3, 64);
  MemoryManager_Free(p);
  auto* again = static_cast<uint8_t*>(MemoryManager_Alloc(64, __FILE__, __LINE__, false));
  ASSERT_EQ(again, p);  // the last element returned is the first handed out
  for (int i = 8; i < 64; i++) ASSERT_EQ(again[i], 0xC3) << i;  // word 0 was the free-list link
  MemoryManager_Free(again);
  auto* zeroed = static_cast<uint8_t*>(MemoryManager_Alloc(64, __FILE__, __LINE__, true));
  ASSERT_EQ(zeroed, p);
  for (int i = 0; i < 64; i++) ASSERT_EQ(zeroed[i], 0) << i;
  MemoryManager_Free(zeroed);
}

TEST_F(MemoryManagerTest, FreeListsShowInPoolUsageAndReport) {
  void* warm = MemoryManager_Alloc(256, __FILE__, __LINE__, false);  // the pool has a chunk now
  void* p = MemoryManager_Alloc(256, __FILE__, __LINE__, false);
  int64_t poolBefore = MemoryManager_PoolUsage();
  int64_t used = 0, freeBytes = 0, peak = 0;
  MemoryManager_MemoryReport(&used, &freeBytes, &peak);
  MemoryManager_Free(p);
  int64_t poolAfter = MemoryManager_PoolUsage();
  int64_t used2 = 0, freeBytes2 = 0, peak2 = 0;
  MemoryManager_MemoryReport(&used2, &freeBytes2, &peak2);
  EXPECT_EQ(poolAfter - poolBefore, 256);
  EXPECT_EQ(freeBytes2 - freeBytes, 256);
  EXPECT_EQ(used - used2, 256);
  EXPECT_GE(peak2, used);
  MemoryManager_Free(warm);
}

TEST_F(MemoryManagerTest, GetStatsNamesTheThreeFigures) {
  void* block = MemoryManager_Alloc(100000, __FILE__, __LINE__, false);
  std::vector<std::pair<std::string, int64_t>> seen;
  MemoryManager_GetStats(
      [](void* user, const char* name, int64_t value) {
        static_cast<std::vector<std::pair<std::string, int64_t>>*>(user)->emplace_back(name, value);
      },
      &seen, true);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, "totalUsed");
  EXPECT_GE(seen[0].second, 100000);
  EXPECT_EQ(seen.back().first, "peakUsage");
  EXPECT_GE(seen.back().second, seen[0].second);
  MemoryManager_Free(block);
}

// The failure goes to the error route (the engine's error path once start-up installed it), the
// memory figures to the release console's.
TEST_F(MemoryManagerTest, FailedAllocationsReportAndAnswerNull) {
  EXPECT_EQ(MemoryManager_Alloc(SIZE_MAX - 8, __FILE__, __LINE__, false), nullptr);
  EXPECT_EQ(reports_.Of('e'), "Memory allocation failed: Attempting to allocate 18446744073709551607 bytes\n");
  EXPECT_NE(reports_.Of('r').find("Total memory used = "), std::string::npos);
  reports_.Clear();
  EXPECT_EQ(MemoryManager_Alloc(size_t{1} << 60, __FILE__, __LINE__, true), nullptr);
  EXPECT_NE(reports_.Of('e').find("Memory allocation failed"), std::string::npos);
  reports_.Clear();
  EXPECT_EQ(MemoryManager_AllocArray(size_t{1} << 40, size_t{1} << 30, __FILE__, __LINE__), nullptr);
  EXPECT_NE(reports_.Of('e').find("Memory allocation failed"), std::string::npos);
  reports_.Clear();
  EXPECT_EQ(MemoryManager_AllocAligned(SIZE_MAX - 4, 64, __FILE__, __LINE__), nullptr);
  EXPECT_NE(reports_.Of('e').find("Memory allocation failed"), std::string::npos);
  void* keep = MemoryManager_Alloc(40, __FILE__, __LINE__, false);
  EXPECT_EQ(MemoryManager_Realloc(keep, SIZE_MAX - 1, __FILE__, __LINE__, false), nullptr);
  MemoryManager_Free(keep);  // the old block survived the failed reallocation
  for (size_t huge : {SIZE_MAX - 1, size_t{1} << 60}) {
    auto* block = static_cast<uint8_t*>(MemoryManager_Alloc(5000, __FILE__, __LINE__, false));
    memset(block, 0x3C, 5000);
    const int64_t bytes = MemoryManager_HeapBytes();
    reports_.Clear();
    EXPECT_EQ(MemoryManager_Realloc(block, huge, __FILE__, __LINE__, false), nullptr);
    EXPECT_NE(reports_.Of('e').find("Memory allocation failed"), std::string::npos);
    EXPECT_EQ(MemoryManager_HeapBytes(), bytes);
    ASSERT_TRUE(MemoryManager_IsBlock(block));
    EXPECT_EQ(block[0], 0x3C);
    EXPECT_EQ(block[4999], 0x3C);
    MemoryManager_Free(block);
  }
}

// The engine's record pools hand out records without the allocator: a take counts as one
// allocation of the refusal hook, and the refused take's next chunk is the allocation refused.
TEST_F(MemoryManagerTest, PoolTakeCountsForTheRefusalHookAndItsNextChunkIsRefused) {
  EXPECT_FALSE(MemoryManager_RefusePoolTake());  // nothing armed: nothing counted
  MemoryManager_RefuseOnThisThreadAfter(1);
  EXPECT_FALSE(MemoryManager_RefusePoolTake());
  EXPECT_TRUE(MemoryManager_RefusePoolTake());
  EXPECT_TRUE(MemoryManager_RefusalPending());
  EXPECT_EQ(MemoryManager_Alloc(4096, __FILE__, __LINE__, false), nullptr);
  EXPECT_NE(reports_.Of('e').find("Memory allocation failed: Attempting to allocate 4096 bytes"), std::string::npos);
  EXPECT_FALSE(MemoryManager_RefusalPending());
  void* made = MemoryManager_Alloc(4096, __FILE__, __LINE__, false);
  EXPECT_NE(made, nullptr);
  MemoryManager_Free(made);
}

TEST_F(MemoryManagerTest, HeapBudgetRefusesLargeRequestsBeforeTheReserveAndSmallOnesPastIt) {
  struct Lift {
    ~Lift() { MemoryManager_SetHeapBudget(0); }
  } lift;
  constexpr size_t kMiB = size_t{1} << 20;
  // Room for 8 MiB of large requests on top of what the heap holds, then the reserve.
  MemoryManager_SetHeapBudget(MemoryManager_HeapBytes() + 8 * static_cast<int64_t>(kMiB) + kHeapBudgetReserve);
  const uint64_t failures = MemoryManager_FailureCount();
  void* large = MemoryManager_Alloc(4 * kMiB, __FILE__, __LINE__, false);
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(MemoryManager_Alloc(6 * kMiB, __FILE__, __LINE__, false), nullptr);
  EXPECT_EQ(reports_.Of('e'), "Memory allocation failed: Attempting to allocate 6291456 bytes\n");
  EXPECT_EQ(MemoryManager_FailureCount(), failures + 1);
  // A block that grows past the budget stays as it was; one that shrinks is not asked about.
  EXPECT_EQ(MemoryManager_Realloc(large, 12 * kMiB, __FILE__, __LINE__, false), nullptr);
  large = MemoryManager_Realloc(large, 2 * kMiB, __FILE__, __LINE__, false);
  ASSERT_NE(large, nullptr);
  // Small requests may use the reserve that large ones leave.
  std::vector<void*> small;
  for (int i = 0; i < 200; ++i) small.push_back(MemoryManager_Alloc(60 * 1024, __FILE__, __LINE__, false));
  EXPECT_EQ(std::count(small.begin(), small.end(), nullptr), 0);
  for (void* p : small) MemoryManager_Free(p);
  MemoryManager_Free(large);
  // Without a budget only the C heap refuses.
  MemoryManager_SetHeapBudget(0);
  void* unbounded = MemoryManager_Alloc(16 * kMiB, __FILE__, __LINE__, false);
  EXPECT_NE(unbounded, nullptr);
  MemoryManager_Free(unbounded);
}

TEST_F(MemoryManagerTest, OperatorNewThrowsAndNothrowFormAnswersNull) {
  volatile size_t huge = SIZE_MAX - 8;
  EXPECT_THROW(static_cast<void>(::operator new(huge)), std::bad_alloc);
  EXPECT_THROW(static_cast<void>(::operator new[](huge)), std::bad_alloc);
  EXPECT_EQ(::operator new(huge, std::nothrow), nullptr);
  EXPECT_EQ(::operator new(huge, std::align_val_t{64}, std::nothrow), nullptr);
}

TEST_F(MemoryManagerTest, OperatorNewGoesThroughTheAllocator) {
  auto* big = new char[100000];
  EXPECT_TRUE(MemoryManager_IsBlock(big));
  delete[] big;
  auto* small = new int64_t(7);
  EXPECT_TRUE(IsPoolElement(small, 8));
  delete small;
  void* empty = ::operator new(0);
  ASSERT_NE(empty, nullptr);
  ::operator delete(empty);
  struct alignas(256) Wide {
    char bytes[300];
  };
  auto* wide = new Wide();
  EXPECT_EQ(reinterpret_cast<uintptr_t>(wide) % 256, 0u);
  EXPECT_EQ(wide->bytes[299], 0);
  delete wide;
}

TEST_F(MemoryManagerTest, HeaderKeepsSizesBeyondFourGigabytes) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a 4 GiB block would make the sanitizer write 512 MiB of shadow";
#endif
  const size_t size = (size_t{1} << 32) + 16;
  int64_t bytes = MemoryManager_HeapBytes();
  void* p = MemoryManager_Alloc(size, __FILE__, __LINE__, false);
  if (p == nullptr) GTEST_SKIP() << "the C heap cannot reserve 4 GiB here";
  EXPECT_EQ(MemoryManager_HeapBytes() - bytes, static_cast<int64_t>(size));
  MemoryManager_Free(p);
  EXPECT_EQ(MemoryManager_HeapBytes(), bytes);
}

TEST_F(MemoryManagerTest, HelpersDuplicateTextAndZeroArrays) {
  char* copy = MemoryManager_StrDup("vorlane", __FILE__, __LINE__);
  EXPECT_STREQ(copy, "vorlane");
  MemoryManager_Free(copy);
  EXPECT_EQ(MemoryManager_StrDup(nullptr, __FILE__, __LINE__), nullptr);
  auto* words = static_cast<uint32_t*>(MemoryManager_AllocArray(300, sizeof(uint32_t), __FILE__, __LINE__));
  for (int i = 0; i < 300; i++) ASSERT_EQ(words[i], 0u);
  MemoryManager_Free(words);
}

TEST_F(MemoryManagerTest, ByteBufferGrowsByHalf) {
  struct Case {
    size_t capacity;
    size_t used;
    size_t needed;
    size_t expected;
  };
  const Case cases[] = {{0, 0, 10, 15}, {100, 90, 20, 150}, {100, 90, 200, 435}, {100, 10, 50, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.capacity << "/" << c.used << "+" << c.needed);
    MemoryManager_ByteBuffer buffer = {static_cast<uint8_t*>(c.capacity != 0 ? malloc(c.capacity) : nullptr),
                                       c.capacity, 0};
    if (c.used != 0) memset(buffer.bytes, 'q', c.used);
    buffer.used = c.used;
    ASSERT_TRUE(MemoryManager_BufferReserve(&buffer, c.needed));
    EXPECT_EQ(buffer.capacity, c.expected);
    for (size_t i = 0; i < c.used; i++) ASSERT_EQ(buffer.bytes[i], 'q');
    MemoryManager_BufferFree(&buffer);
  }
}

TEST_F(MemoryManagerTest, MemoryManagerMutexIsRecursive) {
  MemoryManager_Lock();
  MemoryManager_Lock();
  std::atomic<bool> otherEntered{false};
  std::thread other([&] {
    MemoryManager_Lock();
    otherEntered = true;
    MemoryManager_Unlock();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the other thread block
  MemoryManager_Unlock();
  EXPECT_FALSE(otherEntered);
  MemoryManager_Unlock();
  other.join();
  EXPECT_TRUE(otherEntered);
}

// Threads allocate, fill, check and free blocks of every class, freeing many of them on another
// thread than the one that made them; nothing may be lost or handed out twice.
TEST_F(MemoryManagerTest, ThreadsShareThePoolsWithoutLosingBlocks) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  const size_t sizes[] = {8, 16, 24, 60, 100, 200, 500, 700, 16384, 3000};
  int64_t bytes = MemoryManager_HeapBytes();
  std::vector<std::vector<uint8_t*>> handOver(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      std::vector<uint8_t*>& mine = handOver[t];
      for (int i = 0; i < kRounds; i++) {
        size_t size = sizes[(i + t) % 10];
        auto* p = static_cast<uint8_t*>(MemoryManager_Alloc(size, __FILE__, __LINE__, false));
        memset(p, t + 1, size);
        if (i % 3 == 0) {
          mine.push_back(p);
          continue;
        }
        for (size_t k = 0; k < size; k += 7) ASSERT_EQ(p[k], t + 1);
        MemoryManager_Free(p);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  threads.clear();
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      for (uint8_t* p : handOver[(t + 1) % kThreads]) {
        ASSERT_EQ(p[0], (t + 1) % kThreads + 1);
        MemoryManager_Free(p);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  // Only new pool chunks may remain: every guarded block of the test was freed.
  int64_t chunkBytes = MemoryManager_HeapBytes() - bytes;
  EXPECT_GE(chunkBytes, 0);
  EXPECT_EQ(chunkBytes % 8, 0);
}

// Elements that a thread freed sit in its cache and count as free; when the thread ends they go
// back to the pools, still free, and every one of them can be taken again.
TEST_F(MemoryManagerTest, ThreadCacheCountsAsFreeAndReturnsItsElementsWhenTheThreadEnds) {
  constexpr int kBlocks = 200;
  int64_t usageInThread = 0;
  std::vector<void*> freed;
  std::thread worker([&] {
    for (int i = 0; i < kBlocks; i++) freed.push_back(MemoryManager_Alloc(200, __FILE__, __LINE__, false));
    int64_t before = MemoryManager_PoolUsage();
    for (void* p : freed) MemoryManager_Free(p);
    usageInThread = MemoryManager_PoolUsage();
    EXPECT_EQ(usageInThread - before, int64_t{kBlocks} * 256);
  });
  worker.join();
  // Nothing went missing with the thread; its last frees (its start record) may have added a few.
  EXPECT_GE(MemoryManager_PoolUsage(), usageInThread);
  // Taken again here (from the pools, through this thread's cache), each one is live exactly once.
  std::vector<void*> again;
  for (int i = 0; i < kBlocks; i++) again.push_back(MemoryManager_Alloc(200, __FILE__, __LINE__, true));
  for (void* p : again) MemoryManager_Free(p);
}

// ---- A pool of the unregistered kind, as the value-slot and value-stack users build them ------

using SmallPool = CBucket<64, 4096, false>;

// Pools are never torn down; each run of the test gets its own, kept reachable.
SmallPool& FreshSmallPool() {
  [[maybe_unused]] static SmallPool* made[64];
  static int count = 0;
  SmallPool* pool = new SmallPool();
  if (count < 64) made[count++] = pool;
  return *pool;
}

TEST_F(MemoryManagerTest, UnregisteredPoolTakesAndReturnsItsOwnElements) {
  SmallPool& pool = FreshSmallPool();
  EXPECT_EQ(SmallPool::kElementsPerChunk, 63);
  void* a = pool.Alloc(true);
  void* b = pool.Alloc(false);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 64, 0u);
  EXPECT_GT(a, b);  // the highest element of a new chunk comes first
  EXPECT_EQ(pool.UsedCount(), 2);
  EXPECT_EQ(pool.FreeCount(), 61);
  int foreign = 0;
  EXPECT_FALSE(pool.FreeIfOwned(&foreign));
  void* pooled = MemoryManager_Alloc(64, __FILE__, __LINE__, false);
  EXPECT_FALSE(pool.FreeIfOwned(pooled));
  MemoryManager_Free(pooled);
  EXPECT_TRUE(pool.FreeIfOwned(a));
  EXPECT_TRUE(pool.FreeIfOwned(b));
  EXPECT_EQ(pool.UsedCount(), 0);
  EXPECT_EQ(pool.FreeCount(), 63);
  pool.CheckAll();
  EXPECT_EQ(pool.ElementSize(), 64);
  // A second chunk once the first is used up.
  std::vector<void*> taken;
  for (int i = 0; i < 70; i++) taken.push_back(pool.Alloc(false));
  EXPECT_EQ(pool.FreeCount(), 56);
  for (void* p : taken) EXPECT_TRUE(pool.FreeIfOwned(p));
  pool.CheckAll();
}

// ---- Stops ----------------------------------------------------------------------------------------

TEST_F(MemoryManagerDeathTest, PoolDoubleFreeStops) {
  // Both frees run in the child: between statements the test framework itself may take the
  // element again.
  void* p = MemoryManager_Alloc(32, __FILE__, __LINE__, false);
  EXPECT_DEATH(
      {
        MemoryManager_Free(p);
        MemoryManager_Free(p);
      },
      "pool element freed twice");
  MemoryManager_Free(p);
}

// The first free left the element in the other thread's cache; the second still stops at once.
TEST_F(MemoryManagerDeathTest, PoolDoubleFreeOnAnotherThreadStops) {
  void* p = MemoryManager_Alloc(32, __FILE__, __LINE__, false);
  EXPECT_DEATH(
      {
        std::atomic<bool> freed{false};
        std::atomic<bool> done{false};
        std::thread other([&] {
          MemoryManager_Free(p);
          freed = true;
          while (!done) std::this_thread::yield();  // keeps its cache (and p in it) alive
        });
        while (!freed) std::this_thread::yield();
        MemoryManager_Free(p);
        done = true;
        other.join();
      },
      "pool element freed twice");
  MemoryManager_Free(p);
}

TEST_F(MemoryManagerDeathTest, WriteToFreedPoolElementStopsItsNextTake) {
  void* p = MemoryManager_Alloc(64, __FILE__, __LINE__, false);
  EXPECT_DEATH(
      {
        MemoryManager_Free(p);
        TEST_UNPOISON(p, 64);
        *static_cast<uintptr_t*>(p) = 0x1234;
        MemoryManager_Alloc(64, __FILE__, __LINE__, false);
      },
      "written to after its free");
  MemoryManager_Free(p);
}

TEST_F(MemoryManagerDeathTest, GuardedBlockDoubleFreeStops) {
  void* p = MemoryManager_Alloc(2000, __FILE__, __LINE__, false);
  void* q = MemoryManager_Alloc(2000, __FILE__, __LINE__, false);  // keeps p's memory from moving far
  MemoryManager_Free(p);
  EXPECT_DEATH(MemoryManager_Free(p), "neither a pool element nor a live block");
  MemoryManager_Free(q);
}

TEST_F(MemoryManagerDeathTest, FreeOfForeignAddressStops) {
  auto* foreign = static_cast<uint8_t*>(malloc(256));
  memset(foreign, 0, 256);
  EXPECT_DEATH(MemoryManager_Free(foreign + 64), "neither a pool element nor a live block");
  free(foreign);
}

TEST_F(MemoryManagerDeathTest, FreeInsideAnElementStops) {
  auto* p = static_cast<uint8_t*>(MemoryManager_Alloc(128, __FILE__, __LINE__, false));
  EXPECT_DEATH(MemoryManager_Free(p + 8), "not an element");
  MemoryManager_Free(p);
}

TEST_F(MemoryManagerDeathTest, ReallocOfForeignAddressStops) {
  auto* foreign = static_cast<uint8_t*>(malloc(256));
  memset(foreign, 0, 256);
  EXPECT_DEATH(MemoryManager_Realloc(foreign + 64, 100, __FILE__, __LINE__, false), "neither a pool element");
  free(foreign);
}

TEST_F(MemoryManagerDeathTest, ReallocOfFreedElementStops) {
  void* p = MemoryManager_Alloc(48, __FILE__, __LINE__, false);
  EXPECT_DEATH(
      {
        MemoryManager_Free(p);
        MemoryManager_Realloc(p, 100, __FILE__, __LINE__, false);
      },
      "not in use");
  MemoryManager_Free(p);
}

TEST_F(MemoryManagerDeathTest, UnregisteredPoolDoubleReturnStops) {
  static SmallPool pool;
  void* p = pool.Alloc(false);
  EXPECT_TRUE(pool.FreeIfOwned(p));
  EXPECT_DEATH(pool.FreeIfOwned(p), "pool element freed twice");
}

TEST_F(MemoryManagerDeathTest, CorruptedFreeListStopsCheckAndTake) {
  static SmallPool pool;
  void* p = pool.Alloc(false);
  EXPECT_TRUE(pool.FreeIfOwned(p));
  // A write after free replaces the link of the first free element.
  TEST_UNPOISON(p, 64);
  static int outside = 0;
  *static_cast<void**>(p) = &outside;
  void* first = pool.Alloc(false);
  EXPECT_EQ(first, p);
  pool.FreeIfOwned(first);  // back on top, still linking to the stray address
  EXPECT_DEATH(pool.CheckAll(), "outside every chunk");
  EXPECT_DEATH({ pool.Alloc(false); pool.Alloc(false); }, "free list corrupted");
}

#if defined(__SANITIZE_ADDRESS__)
// Pool elements are poisoned while free, so the sanitizer still sees a read after free.
TEST_F(MemoryManagerDeathTest, SanitizerSeesUseOfFreedPoolElement) {
  auto* p = static_cast<volatile uint8_t*>(MemoryManager_Alloc(96, __FILE__, __LINE__, false));
  EXPECT_DEATH(
      {
        MemoryManager_Free(const_cast<uint8_t*>(p));
        (void)p[40];
      },
      "use-after-poison");
  MemoryManager_Free(const_cast<uint8_t*>(p));
}
#endif

}  // namespace
