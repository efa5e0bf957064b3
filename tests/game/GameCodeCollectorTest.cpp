// The game's compiled code writing rows into an array that a variable held before an old cycle
// began (the player's dash trail): while that cycle marks over many steps, young collections
// nested between its slices find new objects only through the objects their stores were reported
// against, so every row made meanwhile must still be held, with its values, once the cycle and
// the young collections after it are over. A row freed while held is later dropped again when
// its array dies: the sanitizer build stops on that drop.
#include <unordered_set>
#include <vector>

#include "game/GameCode.h"
#include "gc/GCFixture.h"

namespace {
constexpr int kLiveStructs = 5000;
constexpr int kMaxSteps = 100000;

class GameCodeCollector : public GCFixture {
 protected:
  void SetUp() override {
    GCFixture::SetUp();
    // A chain of live structs, so that an old cycle's marking takes many one-microsecond steps.
    QnObjectBase* previous = global_;
    for (int i = 0; i < kLiveStructs; ++i) {
      QnObjectBase* s = NewStruct();
      Store(previous, "next", s);
      previous = s;
    }
  }

  // self.trail[row][0] = row + 0.5; the row's holder, noted without reading it later.
  const QnObjectBase* WriteRow(QnObjectBase* self, int32_t row) {
    GameCode_SetElement2(self, trail_, row, 0, row + 0.5);
    const RefArray* outer = self->FindOwnMember(trail_.id)->pRefArray;
    return outer->items[row].pRefArray->owner;
  }

  // Writes a row before an old cycle and one between each of its steps, then checks every row.
  void RunOldCycleWritingRows() {
    QnObjectBase* self = NewStruct();
    Store(global_, "player", self);
    std::vector<const QnObjectBase*> rows{WriteRow(self, 0)};
    g_GCTargetFrameTime = 1;
    g_GCNextGeneration = 2;
    GC_Collect(-1);
    ASSERT_EQ(g_GCState, GC_STATE_MARKING) << "the old cycle's marking fitted in one step";
    for (int steps = 0; g_GCState == GC_STATE_MARKING && steps < kMaxSteps; ++steps) {
      rows.push_back(WriteRow(self, static_cast<int32_t>(rows.size())));
      GC_Collect(-1);
    }
    ASSERT_EQ(g_GCState, GC_STATE_IDLE);
    GC_Collect(0);
    GC_Collect(0);
    GC_WaitForThread();
    GC_DrainDeferredFrees();
    const std::unordered_set<const QnObjectBase*> live = LiveObjects();
    for (size_t i = 0; i < rows.size(); ++i) {
      ASSERT_TRUE(live.count(rows[i]) != 0) << "row " << i << " of " << rows.size() << " was freed while held";
    }
    const RefArray* outer = self->FindOwnMember(trail_.id)->pRefArray;
    ASSERT_EQ(outer->length, static_cast<int32_t>(rows.size()));
    for (int32_t i = 0; i < outer->length; ++i) {
      const RefArray* row = outer->items[i].pRefArray;
      ASSERT_EQ(row->length, 1);
      EXPECT_EQ(RValue_RealOf(&row->items[0]), i + 0.5);
    }
  }

  LinkNameRecord trail_{"collectorTestTrail", -1, 0};
};

TEST_F(GameCodeCollector, RowsWrittenDuringAnOldCycleOutliveItsNestedYoungCollections) {
  g_GCThreadSwitch = false;
  RunOldCycleWritingRows();
}

TEST_F(GameCodeCollector, RowsWrittenDuringAnOldCycleOutliveNestedCollectionsHandedToTheThread) {
  g_GCThreadSwitch = true;
  GC_StartThread();
  RunOldCycleWritingRows();
}
}  // namespace
