// The game controller: the shared values it creates, the player placed on the spawn marker of the
// side of entry with every marker gone, and the end of a shake that leaves a dead player's shake on;
// the gradual turn the enemies and the controller's neighbours share.
#include "player/WorldTestKit.h"

namespace {

using world_test::WorldTest;
using namespace world_code;

class Controller : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    control_ = At(kWorldObjectControl, 0, 0);
    vls_Object_obj_control_Create_0(control_, control_);
    player_ = At(kWorldObjectPlayer, 300, 300);
  }
  // A marker near the middle of each edge, as every room holds them.
  void Markers() {
    At(kWorldObjectPlayerSpawn, 16, 288);
    At(kWorldObjectPlayerSpawn, 944, 288);
    At(kWorldObjectPlayerSpawn, 480, 16);
    At(kWorldObjectPlayerSpawn, 480, 560);
  }
  void Grid(double x, double y, double xPrev, double yPrev) {
    WPut(control_, WV.roomX, x);
    WPut(control_, WV.roomY, y);
    WPut(control_, WV.roomXPrev, xPrev);
    WPut(control_, WV.roomYPrev, yPrev);
  }
  CInstance* control_ = nullptr;
  CInstance* player_ = nullptr;
};

TEST_F(Controller, GameStartValues) {
  EXPECT_EQ(Global(WV.playerHp).Real(), 4);
  EXPECT_EQ(Global(WV.playerHpMax).Real(), 4);
  EXPECT_EQ(Global(WV.playerBlock).Real(), 2);
  EXPECT_EQ(Global(WV.playerBlockMax).Real(), 2);
  EXPECT_EQ(Global(WV.coins).Real(), 0);
  EXPECT_EQ(Var(control_, WV.checkpointHp).Real(), 4);
  EXPECT_EQ(Var(control_, WV.shakeTime).Real(), 6);
  EXPECT_EQ(Var(control_, WV.shakeAlarm).Real(), 1);
  EXPECT_TRUE(Var(control_, WV.animateHearts).Truth());
}

TEST_F(Controller, RoomStartPlacesThePlayerOnTheMarkerOfItsSideOfEntry) {
  struct Case {
    const char* entry;
    double x, y, xPrev, yPrev;
    float expectX, expectY;
  };
  const Case cases[] = {
      {"game start", 0, 0, 0, 0, 16, 288},
      {"from the left room", 1, 0, 0, 0, 16, 288},
      {"from the right room", 0, 0, 1, 0, 944, 288},
      {"from the room below", 0, 0, 0, 1, 480, 560},
      {"from the room above", 0, 1, 0, 0, 480, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    Markers();
    Grid(c.x, c.y, c.xPrev, c.yPrev);
    vls_Object_obj_control_Other_4(control_, control_);
    EXPECT_FLOAT_EQ(player_->x, c.expectX);
    EXPECT_FLOAT_EQ(player_->y, c.expectY);
    EXPECT_EQ(Count(kWorldObjectPlayerSpawn), 0);
  }
  EXPECT_EQ(Error_LastMessage(), std::string());
}

TEST_F(Controller, GradualRotateTakesTheShorterWayAndStopsOnTheTarget) {
  struct Case {
    double angle, step, target, expected;
  };
  const Case cases[] = {{350, 5, 10, 355}, {355, 10, 0, 0}, {10, 5, 350, 5},
                        {0, 5, 180, 355},  {358, 5, 358, 358}, {360, 5, 90, 5}};
  for (const Case& c : cases) {
    GValue r;
    RValue* args[3];
    GValue a(c.angle), s(c.step), t(c.target);
    args[0] = &a.v, args[1] = &s.v, args[2] = &t.v;
    vls_Script_gradual_rotate(control_, control_, &r.v, 3, args);
    EXPECT_DOUBLE_EQ(r.Real(), c.expected) << c.angle << " " << c.step << " " << c.target;
  }
}

}  // namespace
