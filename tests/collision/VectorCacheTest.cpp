// The vector sprite cache: the per-frame trim with its over-limit walk and paced pruning,
// eviction, owners dropped with their last entry, and gradient colours.
#include <gtest/gtest.h>

#include <vector>

#include "Files/Run/Run_Frame.h"
#include "Files/Sprite/Sprite_VectorCache.h"

namespace {

int g_vectorCacheDrops = 0;
int g_vectorCachePayloadsFreed = 0;

struct CountedPayload : SpriteCachePayload {
  ~CountedPayload() override { ++g_vectorCachePayloadsFreed; }
};

class VectorCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedFrame_ = Run_FrameCount;
    Reset();
  }
  void TearDown() override {
    Reset();
    Run_FrameCount = savedFrame_;
  }
  void Reset() {
    SpriteCache_Clear();
    g_SpriteCache = SpriteCacheState{};
    g_vectorCacheDrops = 0;
    g_vectorCachePayloadsFreed = 0;
  }

  // An entry of 28 payload bytes (100 with the entry's own) last used at the given frame.
  SpriteCacheEntry* Add(SpriteCacheOwner* owner, int64_t lastUse) {
    SpriteCacheEntry* e = SpriteCache_Add(owner, new CountedPayload, 28);
    e->lastUse = lastUse;
    return e;
  }
  std::vector<int64_t> LastUses() const {
    std::vector<int64_t> out;
    for (SpriteCacheEntry* e = g_SpriteCache.head; e != nullptr; e = e->next) out.push_back(e->lastUse);
    return out;
  }

  int64_t savedFrame_ = 0;
};

TEST_F(VectorCacheTest, UnderTheLimitBeforeThePruneAgeNothingIsFreed) {
  Run_FrameCount = 100;
  Add(nullptr, 1);
  Add(nullptr, 2);
  SpriteCache_FrameTrim();
  EXPECT_EQ(g_SpriteCache.used, 200);
  EXPECT_EQ(g_SpriteCache.entryCount, 2);
  EXPECT_EQ(g_vectorCachePayloadsFreed, 0);
}

TEST_F(VectorCacheTest, OverTheLimitOldEntriesGoFirstButRecentOnesStay) {
  SpriteCacheRegistry registry;
  registry.onRemove = [](SpriteCacheOwner*) { ++g_vectorCacheDrops; };
  SpriteCacheOwner* shape = registry.Owner(&registry);
  Run_FrameCount = 100;
  g_SpriteCache.limit = 300;
  Add(shape, 10);
  Add(shape, 20);
  Add(nullptr, 98);  // used within the last 3 frames
  Add(nullptr, 30);
  SpriteCache_FrameTrim();
  EXPECT_EQ(LastUses(), (std::vector<int64_t>{20, 98, 30})) << "freed until under the limit";
  EXPECT_EQ(g_SpriteCache.used, 300);
  EXPECT_EQ(g_SpriteCache.usedAtLastTrim, 300);
  EXPECT_EQ(shape->count, 1);
  g_SpriteCache.limit = 100;
  SpriteCache_FrameTrim();
  EXPECT_EQ(LastUses(), (std::vector<int64_t>{98, 30})) << "the walk stops at the recent entry";
  EXPECT_EQ(registry.OwnerCount(), 0);
  EXPECT_EQ(g_vectorCacheDrops, 1) << "the owner went with its last entry";
  EXPECT_EQ(g_vectorCachePayloadsFreed, 2);
}

TEST_F(VectorCacheTest, PacedPruningFreesOldEntriesAShareOfTheLimitPerFrame) {
  g_SpriteCache.limit = 10000;  // 1% of it: 100 bytes, one entry, a frame
  g_SpriteCache.pruneAge = 10;
  Run_FrameCount = 100;
  Add(nullptr, 50);
  Add(nullptr, 60);
  Add(nullptr, 95);  // used within the prune age
  const std::vector<std::vector<int64_t>> expected = {{60, 95}, {95}, {95}};
  for (const auto& left : expected) {
    SpriteCache_FrameTrim();
    EXPECT_EQ(LastUses(), left) << "frame " << Run_FrameCount;
    ++Run_FrameCount;
  }
  EXPECT_EQ(g_SpriteCache.used, 100);
}

TEST_F(VectorCacheTest, EvictAndRemoveEntryRefuseWhatIsNotTheirs) {
  SpriteCacheRegistry mine, theirs;
  SpriteCacheOwner* owner = mine.Owner(&mine);
  Run_FrameCount = 100;
  SpriteCacheEntry* e = Add(owner, 1);
  SpriteCacheEntry* loose = Add(nullptr, 1);
  EXPECT_FALSE(mine.RemoveEntry(nullptr, true));
  EXPECT_FALSE(mine.RemoveEntry(loose, true));
  EXPECT_FALSE(theirs.RemoveEntry(e, true));
  EXPECT_EQ(owner->count, 1);
  // Under the limit nothing needs freeing; asking for more than the room left frees the oldest,
  // and the kept owner stays though empty.
  EXPECT_TRUE(SpriteCache_Evict(100, nullptr, true, -1, -1));
  EXPECT_EQ(g_SpriteCache.entryCount, 2);
  g_SpriteCache.limit = 250;
  EXPECT_TRUE(SpriteCache_Evict(100, owner, true, -1, -1));
  EXPECT_EQ(g_SpriteCache.entryCount, 1);
  EXPECT_EQ(mine.Find(&mine), owner);
  EXPECT_EQ(owner->count, 0);
  EXPECT_FALSE(SpriteCache_Evict(1000, nullptr, true, -1, -1)) << "only one entry of 100 bytes to free";
  EXPECT_EQ(g_SpriteCache.used, 0);
}

TEST(Gradient, ColoursBlendPerChannelBetweenTheStopsAround) {
  const GradientStop redToBlue[] = {{0, 0xFFFF0000u}, {255, 0xFF0000FFu}};
  const Gradient g{2, redToBlue};
  const GradientStop one[] = {{100, 0x80112233u}};
  const Gradient single{1, one};
  const struct {
    const Gradient* g;
    int32_t p;
    uint32_t colour;
  } cases[] = {
      {&g, 128, 0xFE7F007Fu},  // each term truncated on its own: alpha 254
      {&g, 0, 0xFFFF0000u},
      {&g, -5, 0xFFFF0000u},
      {&g, 255, 0xFF0000FFu},
      {&g, 300, 0xFF0000FFu},
      {&single, 50, 0x80112233u},
      {&single, 200, 0x80112233u},
      {nullptr, 10, 0u},
  };
  for (const auto& c : cases) EXPECT_EQ(Gradient_ColourAt(nullptr, c.g, c.p), c.colour) << c.p;
}

}  // namespace
