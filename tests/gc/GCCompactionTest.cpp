// The compaction and promotion of an old cycle spread over steps: a step's budget stops the walk
// part way, and stores made between its slices must stay visible to the young collections that
// follow, whether their owners were walked (promoted) already or not yet.
#include <unordered_map>
#include <vector>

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
}  // namespace
