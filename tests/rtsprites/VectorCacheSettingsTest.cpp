// The vector sprite cache's script settings: limit changes reset the high-water mark and free old
// entries, the oldest age of an empty cache, and the clamped anti-aliasing levels.
#include <gtest/gtest.h>

#include "Files/Run/Run_Frame.h"
#include "Files/Sprite/Sprite_VectorCache.h"
#include "sprites/SpriteTestKit.h"

namespace {

using sprite_test::Call;

class VectorCacheSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    sprite_test::EnsureBuiltins();
    SpriteCache_Clear();
    g_SpriteCache = SpriteCacheState();
    g_VectorAA = VectorAASettings();
    savedFrame_ = Run_FrameCount;
  }
  void TearDown() override {
    SpriteCache_Clear();
    g_SpriteCache = SpriteCacheState();
    g_VectorAA = VectorAASettings();
    Run_FrameCount = savedFrame_;
  }
  int64_t savedFrame_ = 0;
};

TEST_F(VectorCacheSettings, LimitChangesResetMaxUsedAndFreeOldEntries) {
  EXPECT_EQ(Call("vector_sprite_cache_get_oldest_entry_age").RunReal(), -1);
  SpriteCacheOwner owner;
  Run_FrameCount = 100;
  SpriteCache_Add(&owner, new SpriteCachePayload, 96);
  Run_FrameCount = 110;
  SpriteCache_Add(&owner, new SpriteCachePayload, 96);
  EXPECT_EQ(Call("vector_sprite_cache_get_used").RunReal(), 336);
  EXPECT_EQ(Call("vector_sprite_cache_get_max_used").RunReal(), 336);
  EXPECT_EQ(Call("vector_sprite_cache_get_oldest_entry_age").RunReal(), 10);

  Call("vector_sprite_cache_limit").Real(1000000).Run();
  EXPECT_EQ(Call("vector_sprite_cache_get_max_used").RunReal(), 0);
  EXPECT_EQ(Call("vector_sprite_cache_get_limit").RunReal(), 1000000);

  // Lowering below what is held frees the old entry; the one used in the last frames stays,
  // detached from its shape.
  Call("vector_sprite_cache_limit").Real(100).Run();
  EXPECT_EQ(g_SpriteCache.used, 168);
  EXPECT_EQ(g_SpriteCache.entryCount, 1);
  EXPECT_EQ(owner.count, 0);
  // A negative limit disables caching.
  Call("vector_sprite_cache_limit").Real(-5).Run();
  EXPECT_EQ(Call("vector_sprite_cache_get_limit").RunReal(), 0);
}

TEST_F(VectorCacheSettings, LevelsAndFractionAreClamped) {
  struct Case {
    const char* set;
    const char* get;
    double in, out;
  };
  const Case cases[] = {{"draw_set_svg_aa_level", "draw_get_svg_aa_level", 3, 1},
                        {"draw_set_swf_aa_level", "draw_get_swf_aa_level", -2, 0},
                        {"draw_set_svg_aa_level", "draw_get_svg_aa_level", 0.5, 0.5},
                        {"vector_sprite_cache_prune_fraction", "vector_sprite_cache_get_prune_fraction", 7, 1}};
  for (const Case& c : cases) {
    Call(c.set).Real(c.in).Run();
    EXPECT_DOUBLE_EQ(Call(c.get).RunReal(), c.out) << c.set << " " << c.in;
  }
  Call("draw_enable_svg_aa").Real(1).Run();
  EXPECT_TRUE(g_VectorAA.svgEnabled);
  EXPECT_FALSE(g_VectorAA.swfEnabled);
}

}  // namespace
