// Chest, coins and hearts: the prompt within reach and with a free line of sight, E opening a closed
// chest once with a yellow ring and six coins, the coin's pickup delay, and a heart's healing up to
// the maximum and no more.
#include "input/InputTestKit.h"
#include "player/WorldTestKit.h"

namespace {

using world_test::WorldTest;
using world_test::rings_;
using namespace world_code;

class Items : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    input_test::InputTest::ResetInput();
    control_ = At(kWorldObjectControl, 0, 0);
    vls_Object_obj_control_Create_0(control_, control_);
    GameCode_SetGlobal(WV.gamepads, WFn(control_, WF.array_create, {0}));
  }
  void TearDown() override {
    input_test::InputTest::ResetInput();
    WorldTest::TearDown();
  }
  CInstance* Chest() {
    CInstance* c = At(kWorldObjectChest, 100, 100);
    vls_Object_obj_chest_Create_0(c, c);
    return c;
  }
  static void PressE() {
    IO_OnKeyDown('E');
    IO_Update();
  }
  CInstance* control_ = nullptr;
};

TEST_F(Items, ChestWithinReachShowsThePromptAndOpensOnceOnE) {
  CInstance* chest = Chest();
  CInstance* player = At(kWorldObjectPlayer, 100, 100);
  // Box to box: chest right edge at 108, so a player at 139 has its left edge 23 pixels away.
  player->SetPosition(139, 100);
  const double gap = WFn(chest, WF.distance_to_object, {World_Object(kWorldObjectPlayer)}).Real();
  ASSERT_LT(gap, 24);
  ASSERT_GE(gap, 22);
  PressE();
  vls_Object_obj_chest_Step_0(chest, chest);
  EXPECT_TRUE(GameCode_Get(chest, WV.interact).Truth());
  EXPECT_FLOAT_EQ(static_cast<float>(GameCode_Get(chest, WV.image_speed).Real()), 0.75f);
  EXPECT_EQ(Count(kWorldObjectCoin), 6);
  ASSERT_EQ(rings_.size(), 1u);
  EXPECT_EQ(rings_[0].colour, 65535);
  // Pressed again while opening: nothing more.
  GameCode_Set(chest, WV.image_index, 1);
  IO_OnKeyUp('E');
  IO_Update();
  PressE();
  vls_Object_obj_chest_Step_0(chest, chest);
  EXPECT_EQ(Count(kWorldObjectCoin), 6);
  vls_Object_obj_chest_Other_7(chest, chest);
  EXPECT_EQ(GameCode_Get(chest, WV.image_index).Real(), 3);
  vls_Object_obj_chest_Step_0(chest, chest);
  EXPECT_FALSE(GameCode_Get(chest, WV.interact).Truth());
}

TEST_F(Items, ChestOutOfReachOrOutOfSightStaysShut) {
  CInstance* chest = Chest();
  CInstance* player = At(kWorldObjectPlayer, 160, 100);
  PressE();
  vls_Object_obj_chest_Step_0(chest, chest);
  EXPECT_FALSE(GameCode_Get(chest, WV.interact).Truth());
  player->SetPosition(130, 100);
  At(kWorldObjectSightBlocker, 117, 100);
  vls_Object_obj_chest_Step_0(chest, chest);
  EXPECT_FALSE(GameCode_Get(chest, WV.interact).Truth());
  EXPECT_EQ(Count(kWorldObjectCoin), 0);
}

TEST_F(Items, CoinCountsOnlyAfterHalfItsDelay) {
  CInstance* player = At(kWorldObjectPlayer, 300, 300);
  CInstance* coin = At(kWorldObjectCoin, 300, 300);
  vls_Object_obj_coin_Create_0(coin, coin);
  coin->alarm[0] = 10;  // 5 steps after creation
  vls_Object_obj_coin_Collision_obj_player(coin, player);
  EXPECT_EQ(Global(WV.coins).Real(), 0);
  coin->alarm[0] = 7;  // 8 steps after creation
  vls_Object_obj_coin_Collision_obj_player(coin, player);
  EXPECT_EQ(Global(WV.coins).Real(), 1);
  EXPECT_NE(coin->instFlags & kInstanceDestroyed, 0u);
}

TEST_F(Items, HeartHealsOnePointUpToTheMaximum) {
  struct Case {
    double hp, expected;
    bool taken;
  };
  const Case cases[] = {{3, 4, true}, {2, 3, true}, {4, 4, false}};
  CInstance* player = At(kWorldObjectPlayer, 300, 300);
  for (const Case& c : cases) {
    rings_.clear();
    CInstance* heart = At(world_test::kWorldTestHeart, 300, 300);
    vls_Object_obj_heart_Create_0(heart, heart);
    GameCode_SetGlobal(WV.playerHp, c.hp);
    vls_Object_obj_heart_Collision_obj_player(heart, player);
    EXPECT_EQ(Global(WV.playerHp).Real(), c.expected) << c.hp;
    EXPECT_EQ((heart->instFlags & kInstanceDestroyed) != 0, c.taken) << c.hp;
    EXPECT_EQ(rings_.size(), c.taken ? 1u : 0u) << c.hp;
  }
}

}  // namespace
