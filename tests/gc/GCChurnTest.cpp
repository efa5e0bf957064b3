// The collector under churn: many short-lived structs every frame, one collector step per frame,
// with the thread freeing. Table slots and resident memory must stay flat.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "Files/Code/Nursery.h"
#include "GCFixture.h"
#include "Platform/MemoryManager.h"

namespace {
constexpr int kStructsPerFrame = 100000;
#ifdef VORLANE_SANITIZE
constexpr int kFrames = 200;  // sanitizers make each allocation many times dearer
#else
constexpr int kFrames = 1000;
#endif
// Resident memory grows while the pools and free lists warm up, and a little more whenever the
// dead objects waiting for the thread peak higher than before; after the warm-up it must stay
// within half of what it was then (a leak of even a few bytes per struct would pass that within a
// hundred frames). Sanitizer builds hold freed memory in quarantine, so only the normal build
// checks it.
constexpr int64_t kResidentGrowthFloor = 64 << 20;

int64_t ResidentBytes() {
  FILE* f = fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  long size = 0;
  long resident = 0;
  if (fscanf(f, "%ld %ld", &size, &resident) != 2) resident = 0;
  fclose(f);
  return static_cast<int64_t>(resident) * 4096;
}

class GCChurn : public GCFixture {};

TEST_F(GCChurn, SlotsAndResidentMemoryStayFlatUnderShortLivedStructs) {
  // What the collector keeps at its normal step budget: the heap check stretches old cycles on
  // purpose, and what they make meanwhile waits for their end.
  struct VerifyOff {
    bool saved = g_GCVerify;
    VerifyOff() { g_GCVerify = false; }
    ~VerifyOff() { g_GCVerify = saved; }
  } verifyOff;
  MemoryManager_EnablePools();  // as the runner does at start-up
  GC_StartThread();
  QnObjectBase* kept = NewStruct();
  Store(global_, "kept", kept);
  int32_t valueId = Variable_GetIdForName("v");
  int32_t nextId = Variable_GetIdForName("next");
  std::vector<int32_t> used;
  int64_t residentAtWarm = 0;
  const int warm = std::max(4, kFrames / 5);
  for (int frame = 0; frame < kFrames; ++frame) {
    QnObjectBase* previous = nullptr;
    for (int i = 0; i < kStructsPerFrame; ++i) {
      QnObjectBase* s = NewStruct();
      RValue_SetReal(QnObjectBase_FindOrAllocOwnMember(s, valueId), i);
      // Short chains of structs that die together.
      if (previous != nullptr && (i & 7) != 0) {
        RValue* link = QnObjectBase_FindOrAllocOwnMember(previous, nextId);
        RValue_InitObject(link, s);
        GC_WriteBarrier(previous, s);
      }
      previous = s;
    }
    Store(kept, "latest", previous);  // one survivor a frame, replacing the last
    Nursery_Reset();
    used.push_back(g_GCObjectTable.used);  // the frame's peak, before its collector step
    GC_Collect(-1);
    if (frame == warm) residentAtWarm = ResidentBytes();
    ASSERT_TRUE(Alive(kept));
  }
  // After warming up, the largest table use of the last half is no larger than the largest of the
  // half before it (give or take one frame's allocation), and never runs away.
  int half = kFrames / 2;
  int32_t firstHalf = *std::max_element(used.begin() + warm, used.begin() + half);
  int32_t secondHalf = *std::max_element(used.begin() + half, used.end());
  EXPECT_LE(secondHalf, firstHalf + kStructsPerFrame);
  EXPECT_LE(secondHalf, 20 * kStructsPerFrame);
  int64_t growth = ResidentBytes() - residentAtWarm;
#ifndef VORLANE_SANITIZE
  EXPECT_LT(growth, std::max(kResidentGrowthFloor, residentAtWarm / 2))
      << "resident memory grew by " << growth << " bytes from " << residentAtWarm;
#endif
  printf("churn: %d frames, table use at most %d (first half) and %d (second half), resident %lld KiB after "
         "warm-up, growth %lld KiB\n",
         kFrames, firstHalf, secondHalf, static_cast<long long>(residentAtWarm / 1024),
         static_cast<long long>(growth / 1024));
}
}  // namespace
