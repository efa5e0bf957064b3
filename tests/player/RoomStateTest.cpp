// Room state kept between rooms: a room left and entered again keeps its living enemies' health,
// loses the enemies and hearts that were gone, shows its chests' frames, and every room start
// gives back the checkpoint of health and coins.
#include "player/WorldTestKit.h"

namespace {

using world_test::WorldTest;
using namespace world_code;

class RoomState : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    control_ = At(kWorldObjectControl, 0, 0);
    vls_Object_obj_control_Create_0(control_, control_);
    player_ = At(kWorldObjectPlayer, 300, 300);
  }
  CInstance* Enemy(double hp) {
    CInstance* e = At(world_test::kWorldTestEnemy, 100, 100);
    GameCode_Set(e, WV.hp, hp);
    return e;
  }
  bool Gone(CInstance* i) { return (i->instFlags & kInstanceDestroyed) != 0; }
  CInstance* control_ = nullptr;
  CInstance* player_ = nullptr;
};

TEST_F(RoomState, RoomEnteredAgainIsAsItWasLeft) {
  World_Run(vls_Script_load_details, control_, {});  // first entry: nothing to restore
  CInstance* a = Enemy(3);
  CInstance* b = Enemy(1);
  CInstance* chest = At(kWorldObjectChest, 200, 200);
  GameCode_Set(chest, WV.image_index, 3);
  GameCode_SetGlobal(WV.playerHp, 2);
  debug_.Take();
  World_Run(vls_Script_save_details, player_, {});

  // The room is built again from its data: same ids, first values, and the ones that had gone.
  GameCode_Set(a, WV.hp, 5);
  GameCode_Set(b, WV.hp, 5);
  GameCode_Set(chest, WV.image_index, 0);
  CInstance* killed = Enemy(5);
  CInstance* heart = At(world_test::kWorldTestHeart, 250, 250);
  GameCode_SetGlobal(WV.playerHp, 4);
  World_Run(vls_Script_load_details, control_, {});

  EXPECT_EQ(GameCode_Get(a, WV.hp).Real(), 3);
  EXPECT_EQ(GameCode_Get(b, WV.hp).Real(), 1);
  EXPECT_TRUE(Gone(killed));
  EXPECT_FALSE(Gone(a));
  EXPECT_TRUE(Gone(heart));
  EXPECT_EQ(GameCode_Get(chest, WV.image_index).Real(), 3);
  EXPECT_EQ(Global(WV.playerHp).Real(), 2);  // the checkpoint taken on leaving
  EXPECT_EQ(debug_.Take(), "Saved\nLoaded\n");
  EXPECT_EQ(Error_LastMessage(), std::string());
}

TEST_F(RoomState, RoomLeftWithNoEnemiesDestroysThemAllOnReturn) {
  World_Run(vls_Script_load_details, control_, {});
  World_Run(vls_Script_save_details, player_, {});
  CInstance* e = Enemy(5);
  World_Run(vls_Script_load_details, control_, {});
  EXPECT_TRUE(Gone(e));
}

TEST_F(RoomState, RestartBeforeEverLeavingStartsFreshWithTheEntryHealth) {
  World_Run(vls_Script_load_details, control_, {});
  CInstance* e = Enemy(5);
  GameCode_SetGlobal(WV.playerHp, 1);
  World_Run(vls_Script_load_details, control_, {});
  EXPECT_FALSE(Gone(e));
  EXPECT_EQ(Global(WV.playerHp).Real(), 4);
}

}  // namespace
