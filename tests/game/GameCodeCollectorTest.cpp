// The game's compiled code writing rows into an array that a variable held before an old cycle
// began (the player's dash trail): while that cycle marks over many steps, young collections
// nested between its slices find new objects only through the objects their stores were reported
// against, so every row made meanwhile must still be held, with its values, once the cycle and
// the young collections after it are over. A row freed while held is later dropped again when
// its array dies: the sanitizer build stops on that drop.
#include "game/GameCode.h"
#include "gc/GCFixture.h"

namespace {
constexpr int kLiveStructs = 5000;
constexpr int kMostRows = 100000;

class GameCodeCollector : public GCFixture {
 protected:
  void SetUp() override {
    GCFixture::SetUp();
    ChainLiveStructs(kLiveStructs);
  }
  void TearDown() override {
    // The resolved-name list must not outlive the fixture's own record.
    GameCode_ForgetResolutions();
    GCFixture::TearDown();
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
    int32_t written = 0;
    ExpectWritesOutliveAnOldCycle(
        [&](int k) {
          ++written;
          return WriteRow(self, k);
        },
        kMostRows);
    if (HasFatalFailure()) return;
    const RefArray* outer = self->FindOwnMember(trail_.id)->pRefArray;
    ASSERT_EQ(outer->length, written);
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
