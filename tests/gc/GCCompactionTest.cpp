// The compaction and promotion of an old cycle spread over steps: a step's budget stops the walk
// part way, and stores made between its slices must stay visible to the young collections that
// follow, whether their owners were walked (promoted) already or not yet. While the old cycle
// marks, young collections nested between its slices free what was made meanwhile and died, and
// keep what was stored into older structs.
#include <unordered_map>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Misc.h"
#include "GCFixture.h"

namespace {
constexpr int kCompactLiveStructs = 5000;

class GCCompaction : public GCFixture {
 protected:
  void SetUp() override {
    GCFixture::SetUp();
    g_GCThreadSwitch = false;
    // A chain of live structs held by the global object, with a dead struct after each, so that
    // the walk both promotes and moves.
    QnObjectBase* previous = global_;
    for (int i = 0; i < kCompactLiveStructs; ++i) {
      QnObjectBase* s = NewStruct();
      Store(previous, "next", s);
      live_.push_back(s);
      previous = s;
      NewStruct();
    }
  }

  int PromotedCount() const {
    int n = 0;
    for (QnObjectBase* s : live_) n += s->generation == 1 ? 1 : 0;
    return n;
  }

  // A new struct stored into a live one between steps; only the last store into an owner counts.
  void StoreYoungInto(QnObjectBase* owner) {
    QnObjectBase* young = NewStruct();
    Store(owner, "young", young);
    young_[owner] = young;
  }

  // Every struct stored last into an owner is still held by it after young collections, and every
  // live struct was promoted once.
  void ExpectStoresKept() {
    GC_Collect(0);
    GC_Collect(0);
    for (const auto& [owner, young] : young_) {
      ASSERT_TRUE(HeldAt(young, young->tableSlot)) << "a struct stored between slices was freed";
      EXPECT_EQ(Load(owner, "young"), young);
    }
    for (QnObjectBase* s : live_) ASSERT_EQ(s->generation, 1);
    ExpectTableConsistent();
  }

  // Steps an old cycle to its end while, between its slices, new structs are dropped at once,
  // chained into new ones stored into live structs made before the cycle, and stored into a struct
  // of an older generation than the cycle's. The dropped ones must go while the cycle still marks;
  // the stored ones must outlive it and the young collections after it, unpromoted. The walk leaves
// the struct of the older generation where it is.
  void RunOldCycleWithNestedCollections() {
    QnObjectBase* older = NewStructIn(3);
    Store(global_, "older", older);
    const int32_t olderSlot = older->tableSlot;  // inside the walk's range, among the young
    g_GCTargetFrameTime = 1;
    g_GCNextGeneration = 2;
    GC_Collect(-1);
    ASSERT_EQ(g_GCState, GC_STATE_MARKING) << "the old cycle's marking fitted in one step";
    bool droppedGoneWhileMarking = false;
    int steps = 0;
    while (g_GCState == GC_STATE_MARKING && steps < 100000) {
      QnObjectBase* dropped = NewStruct();
      int32_t droppedSlot = dropped->tableSlot;
      QnObjectBase* inner = NewStruct();
      QnObjectBase* outer = NewStruct();
      Store(outer, "inner", inner);
      QnObjectBase* owner = live_[static_cast<size_t>(steps * 7919) % live_.size()];
      Store(owner, "young", outer);
      young_[owner] = outer;
      QnObjectBase* held = NewStruct();
      Store(older, "young", held);
      young_[older] = held;
      GC_Collect(-1);
      ++steps;
      if (g_GCState == GC_STATE_MARKING) droppedGoneWhileMarking = droppedGoneWhileMarking || !HeldAt(dropped, droppedSlot);
      ASSERT_TRUE(HeldAt(inner, inner->tableSlot)) << "a struct held through a new one was freed at step " << steps;
      for (const auto& [holder, young] : young_) {
        ASSERT_TRUE(HeldAt(young, young->tableSlot)) << "a struct stored between slices was freed at step " << steps;
      }
    }
    ASSERT_EQ(g_GCState, GC_STATE_IDLE);
    EXPECT_TRUE(droppedGoneWhileMarking) << "nothing made during the old cycle was freed before its end";
    EXPECT_EQ(older->tableSlot, olderSlot) << "the walk moved a struct of an older generation than it compacts";
    for (const auto& [owner, young] : young_) {
      EXPECT_EQ(young->generation, 0) << "a struct made during the cycle was promoted by it";
      QnObjectBase* inner = Load(young, "inner");
      if (inner != nullptr) {
        EXPECT_TRUE(HeldAt(inner, inner->tableSlot));
      }
    }
    GC_Collect(1);
    ASSERT_TRUE(HeldAt(young_[older], young_[older]->tableSlot)) << "a struct held by an older generation was freed";
    ExpectStoresKept();
    ASSERT_TRUE(HeldAt(young_[older], young_[older]->tableSlot));
  }

  std::vector<QnObjectBase*> live_;
  std::unordered_map<QnObjectBase*, QnObjectBase*> young_;
};

TEST_F(GCCompaction, OldCycleWalkSpreadOverStepsKeepsStoresMadeBetweenSlices) {
  g_GCTargetFrameTime = 1;
  g_GCNextGeneration = 2;
  bool sawPartWalk = false;
  int steps = 0;
  GC_Collect(-1);
  while (g_GCState == GC_STATE_MARKING && steps < 100000) {
    int promoted = PromotedCount();
    sawPartWalk = sawPartWalk || (promoted > 0 && promoted < kCompactLiveStructs);
    // Owners ahead of the walk and behind it, in turn.
    StoreYoungInto(live_[static_cast<size_t>(steps * 7919) % live_.size()]);
    GC_Collect(-1);
    ++steps;
  }
  ASSERT_EQ(g_GCState, GC_STATE_IDLE);
  EXPECT_EQ(g_GCGenerationCollected, 2);
  EXPECT_TRUE(sawPartWalk) << "the walk of " << kCompactLiveStructs << " structs fitted in one microsecond";
  ExpectStoresKept();
}

TEST_F(GCCompaction, NestedYoungCollectionsFreeWhatDiesDuringAnOldCycleAndKeepStores) {
  RunOldCycleWithNestedCollections();
}

TEST_F(GCCompaction, NestedYoungCollectionsHandTheirDeadToTheThread) {
  g_GCThreadSwitch = true;
  GC_StartThread();
  RunOldCycleWithNestedCollections();
}

TEST_F(GCCompaction, RequestedCollectionFinishesAWalkInProgressFirst) {
  g_GCTargetFrameTime = 1;
  g_GCNextGeneration = 2;
  int steps = 0;
  do {
    GC_Collect(-1);
  } while (PromotedCount() == 0 && g_GCState == GC_STATE_MARKING && ++steps < 100000);
  ASSERT_EQ(g_GCState, GC_STATE_MARKING) << "the walk ended within one step";
  ASSERT_EQ(live_.back()->generation, 0);
  StoreYoungInto(live_.back());  // not walked yet
  StoreYoungInto(live_.front());  // walked and promoted
  GC_Collect(0);
  EXPECT_EQ(g_GCState, GC_STATE_IDLE);
  EXPECT_EQ(PromotedCount(), kCompactLiveStructs);
  ExpectStoresKept();
}
// gc_collect() called while an old cycle's compaction walk is part way: the walk ends first, and
// the collection that follows is still the one gc_collect() asks for (generation 3, which takes
// in every younger one), so an old struct that nothing holds is gone after the frame's collection.
TEST_F(GCCompaction, CollectRequestedDuringACompactionWalkCollectsEveryGeneration) {
  if (Function_FindBuiltIn("gc_collect") < 0) Misc_RegisterFunctions();
  const int32_t collect = Function_FindBuiltIn("gc_collect");
  ASSERT_GE(collect, 0);
  g_GCTargetFrameTime = 1;
  g_GCNextGeneration = 2;
  GC_Collect(-1);
  int steps = 0;
  for (; steps < 100000; ++steps) {
    const int promoted = PromotedCount();
    if (promoted > 0 && promoted < kCompactLiveStructs) break;
    ASSERT_EQ(g_GCState, GC_STATE_MARKING) << "the walk of " << kCompactLiveStructs << " structs fitted in one step";
    GC_Collect(-1);
  }
  ASSERT_LT(steps, 100000);
  constexpr int32_t kCollected = 3;
  QnObjectBase* unreachable = NewStructIn(kCollected);
  const int32_t slot = unreachable->tableSlot;
  RValue result;
  RValue_InitUndefined(&result);
  Function_CallByIndex(nullptr, nullptr, result, 0, collect, nullptr);
  GC_Collect(-1);  // the frame's collection
  EXPECT_EQ(g_GCGenerationCollected, kCollected);
  EXPECT_FALSE(HeldAt(unreachable, slot)) << "an unreachable struct of generation 3 outlived gc_collect()";
}

}  // namespace
