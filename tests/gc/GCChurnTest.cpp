// The collector under churn: many short-lived structs every frame, one collector step per frame,
// with the thread freeing. Table slots and resident memory must level off.
#include <algorithm>
#include <cstdio>
#include <string>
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
// The second half of the run is judged in this many windows of frames.
constexpr int kWindows = 5;
// Resident memory never shrinks here (the pools keep their chunks, the free lists their objects):
// it is the high-water mark of the structs that existed at once, this frame's and the dead ones
// waiting for the collector's thread or being freed by it. When those peak depends on how the
// thread is scheduled, and on a busy machine a new peak, a frame's structs or more at a time, may
// come at any frame; so no frame's figure is a baseline. But the peaks are bounded (the main
// thread waits for a thread that falls too far behind) and come a few times a run, while a leak
// raises memory in every window: at least one window of the second half stays within this of
// where it began (a leak of half a byte per struct made fails). Sanitizer builds hold freed memory
// in quarantine, so only the normal build checks it.
constexpr int64_t kFlatWindowRise = 4 << 20;
// The least table use at a frame's peak (frames whose previous cycle ended in its step) is this
// frame's structs and what outlives frames: here nothing grows, as one struct a frame replaces the
// last, so the least of the last half stays within this of the least before it. Structs kept alive
// show here rather than in resident memory, whose dead in flight leave them room at first; a struct
// kept a frame passes it within the normal build's run.
constexpr int32_t kFloorRise = kStructsPerFrame / 1000;
// The most table use at a frame's peak is this frame's structs and the dead that the thread has
// not yet freed, which the back-pressure bounds (the main thread waits for a thread that falls too
// far behind) but which may first reach their most at any frame, on a busy machine late in the
// run: so the peak is held to a bound, not to the peak of an earlier half.
constexpr int32_t kMostTableUse = 20 * kStructsPerFrame;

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
  // The pools, as the runner has them in a release build; in the leak checker's build too, where
  // start-up leaves them off: the elements that the collector's thread frees pass between threads'
  // caches, and guarded blocks would make the run take two and a half times as long.
  MemoryManager_EnablePoolsUnderLeakCheck();
  GC_StartThread();
  QnObjectBase* kept = NewStruct();
  Store(global_, "kept", kept);
  int32_t valueId = Variable_GetIdForName("v");
  int32_t nextId = Variable_GetIdForName("next");
  std::vector<int32_t> used;
  std::vector<int64_t> resident;
  const int64_t residentAtStart = ResidentBytes();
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
    resident.push_back(ResidentBytes());
    ASSERT_TRUE(Alive(kept));
  }
  // After warming up, the table use never runs away, and the least of the last half does not
  // creep up.
  const int warm = std::max(4, kFrames / 5);
  const int half = kFrames / 2;
  int32_t firstHalf = *std::max_element(used.begin() + warm, used.begin() + half);
  int32_t secondHalf = *std::max_element(used.begin() + half, used.end());
  EXPECT_LE(std::max(firstHalf, secondHalf), kMostTableUse);
  int32_t firstFloor = *std::min_element(used.begin() + warm, used.begin() + half);
  int32_t secondFloor = *std::min_element(used.begin() + half, used.end());
  EXPECT_LE(secondFloor, firstFloor + kFloorRise);
  // Resident memory: how far each window of the last half raised the high-water mark.
  const int window = (kFrames - half) / kWindows;
  int64_t top = *std::max_element(resident.begin(), resident.begin() + half);
  std::vector<int64_t> rises;
  std::string risesText;
  for (int w = 0; w < kWindows; ++w) {
    auto begin = resident.begin() + half + w * window;
    int64_t windowTop = std::max(top, *std::max_element(begin, begin + window));
    rises.push_back(windowTop - top);
    risesText += " " + std::to_string((windowTop - top) >> 10);
    top = windowTop;
  }
#ifndef VORLANE_SANITIZE
  EXPECT_LE(*std::min_element(rises.begin(), rises.end()), kFlatWindowRise)
      << "resident memory rose in every window of the last half (KiB:" << risesText << ")";
#endif
  const int64_t frameBytes = std::max<int64_t>(resident.front() - residentAtStart, 1);
  printf("churn: %d frames, table use %d..%d (first half) and %d..%d (second half); resident memory %lld KiB at "
         "most, %.1f times the first frame's %lld KiB; rises of the last half's windows (KiB):%s\n",
         kFrames, firstFloor, firstHalf, secondFloor, secondHalf, static_cast<long long>(top >> 10),
         static_cast<double>(top - residentAtStart) / static_cast<double>(frameBytes),
         static_cast<long long>(frameBytes >> 10), risesText.c_str());
}
}  // namespace
