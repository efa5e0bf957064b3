// Nine-slice settings and embedded sequences under the real collector: kept while any sprite
// holds them, freed once none does.
#include <gtest/gtest.h>

#include <memory>

#include "Files/Sequence/Sequence.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "gc/GCFixture.h"

namespace {

// Checks that a sprite keeps its nine-slice settings and sequence alive, and that they are
// collected once the last holder lets go. Two sprites share one settings object while the second
// alone holds a sequence, and a full collection follows each release.
class SpriteCollector : public GCFixture {
 protected:
  void TearDown() override {
    // The sprites go before the base fixture is torn down; left to the member destructors, they
    // would be destroyed only after it.
    a_.reset();
    b_.reset();
    Sprite_SetTable(nullptr, 0);
    GCFixture::TearDown();
  }
  static void FullCollection() {
    GC_Collect(4);
    GC_Collect(4);
  }
  std::unique_ptr<CSprite> a_ = std::make_unique<CSprite>();
  std::unique_ptr<CSprite> b_ = std::make_unique<CSprite>();
};

TEST_F(SpriteCollector, SharedSettingsLiveWhileAnySpriteHoldsThem) {
  auto* shared = new CNineSliceData;
  auto* sequence = new CSequence;
  a_->SetNineSlice(shared);
  b_->SetNineSlice(shared);
  b_->SetSequence(sequence);
  FullCollection();
  EXPECT_TRUE(Alive(shared));
  EXPECT_TRUE(Alive(sequence));
  a_->Clear();
  FullCollection();
  EXPECT_TRUE(Alive(shared)) << "still held by the second sprite";
  EXPECT_EQ(shared->objectKind, kObjectKindNineSlice);
  b_->SetNineSlice(nullptr);
  FullCollection();
  EXPECT_FALSE(Alive(shared));
  EXPECT_TRUE(Alive(sequence));
  b_->Clear();
  FullCollection();
  EXPECT_FALSE(Alive(sequence));
}

}  // namespace
