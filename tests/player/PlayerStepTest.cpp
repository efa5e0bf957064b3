// The player's step: keyboard movement at the walking speed whatever the diagonal, opposite keys
// cancelling, and the attacks' hits on enemies: once per swing, never on a dead one, stun, hurt and
// red flash by attack, and an enemy kind without a stun meter still hit without a script error.
#include <cmath>

#include "Files/IO/Gamepad_Class.h"
#include "Files/Run/Run_Room.h"
#include "enemies/EnemyTestKit.h"
#include "input/InputTestKit.h"
#include "player/WorldTestKit.h"

namespace {

using namespace world_code;

class PlayerMove : public world_test::WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    input_test::InputTest::ResetInput();
    control_ = At(kWorldObjectControl, 0, 0);
    vls_Object_obj_control_Create_0(control_, control_);
    input_ = At(kWorldObjectInputControl, 0, 0);
    vls_Object_obj_input_control_Create_0(input_, input_);
    vls_Object_obj_input_control_Other_2(input_, input_);
    player_ = At(kWorldObjectPlayer, 200, 200);
    vls_Object_obj_player_Create_0(player_, player_);
  }
  void TearDown() override {
    input_test::InputTest::ResetInput();
    WorldTest::TearDown();
  }
  CInstance* control_ = nullptr;
  CInstance* input_ = nullptr;
  CInstance* player_ = nullptr;
};

TEST_F(PlayerMove, DiagonalMovesTheWalkingSpeedInTotalAndOppositeKeysCancel) {
  IO_OnKeyDown('D');
  IO_OnKeyDown('W');
  IO_Update();
  vls_Object_obj_player_Step_0(player_, player_);
  EXPECT_NEAR(std::hypot(player_->x - 200, player_->y - 200), 2.5, 1e-4);
  EXPECT_GT(player_->x, 200);
  EXPECT_LT(player_->y, 200);
  EXPECT_EQ(GameCode_Get(player_, WV.spriteDir).Real(), 4);
  EXPECT_EQ(GameCode_Get(player_, WV.image_xscale).Real(), 1);
  EXPECT_EQ(GameCode_Get(player_, WV.state).Real(), 1);
  EXPECT_EQ(GameCode_Get(input_, WV.inputLastUsed).Real(), 0);

  IO_OnKeyUp('D');
  IO_OnKeyDown('S');
  IO_Update();
  const float x = player_->x, y = player_->y;
  vls_Object_obj_player_Step_0(player_, player_);
  EXPECT_FLOAT_EQ(player_->x, x);
  EXPECT_FLOAT_EQ(player_->y, y);
  EXPECT_EQ(GameCode_Get(player_, WV.image_speed).Real(), 0);  // the standing pose
  EXPECT_GT(player_->alarm[0], 0);                              // the idle timer armed
}

// A pad in slot 0 with its description and the left stick held right.
class PlayerPad : public PlayerMove {
 protected:
  void SetUp() override {
    PlayerMove::SetUp();
    Gamepad_ResetTable();
    Gamepad_CreateTable(0);
    GameCode_SetGlobal(WV.gamepads, WFn(player_, WF.array_create, {0}));
    WFn(player_, WF.array_push, {Global(WV.gamepads), 0});
  }
  void TearDown() override {
    Gamepad_ResetTable();
    PlayerMove::TearDown();
  }
  static void Stick(const char* description, float x) {
    CGamepad* pad = Gamepad_Get(0);
    pad->SetConnected(true);
    pad->SetDescription(description);
    std::vector<float> buttons(static_cast<size_t>(pad->buttonCount), 0.0f);
    std::vector<float> axes(static_cast<size_t>(pad->axisCount), 0.0f);
    axes[0] = x;
    pad->Update(buttons.data(), axes.data());
  }
};

TEST_F(PlayerPad, StickMovementNamesTheKindOfPadAndKeysTakeOver) {
  struct Case {
    const char* description;
    double expected;
  };
  const Case cases[] = {{"XInput Controller", 1}, {"Microsoft XBOX 360 pad", 1}, {"Generic USB Joypad", 2}};
  for (const Case& c : cases) {
    Stick(c.description, 0.8f);
    const float x = player_->x;
    vls_Object_obj_player_Step_0(player_, player_);
    EXPECT_EQ(GameCode_Get(input_, WV.inputLastUsed).Real(), c.expected) << c.description;
    EXPECT_NEAR(player_->x - x, 2.5, 1e-4) << c.description;  // full speed whatever the deflection
  }
  Stick("Generic USB Joypad", 0.0f);  // a pad at rest and no key: the kind stays
  vls_Object_obj_player_Step_0(player_, player_);
  EXPECT_EQ(GameCode_Get(input_, WV.inputLastUsed).Real(), 2);
  IO_OnKeyDown('A');
  IO_Update();
  vls_Object_obj_player_Step_0(player_, player_);
  EXPECT_EQ(GameCode_Get(input_, WV.inputLastUsed).Real(), 0);
}

TEST_F(PlayerPad, DeathShakesTheViewAndVibratesThePadForThirtySteps) {
  Stick("XInput Controller", 0.0f);
  GameCode_SetGlobal(WV.playerHp, 0);
  vls_Object_obj_player_Step_0(player_, player_);
  EXPECT_EQ(GameCode_Get(player_, WV.state).Real(), 7);
  EXPECT_EQ(GameCode_Get(control_, WV.shake).Real(), 1);
  EXPECT_EQ(control_->alarm[1], 6);
  EXPECT_FLOAT_EQ(Gamepad_Get(0)->leftMotor, 0.5f);
  EXPECT_EQ(input_->alarm[0], 30);
  vls_Object_obj_input_control_Alarm_0(input_, input_);
  EXPECT_FLOAT_EQ(Gamepad_Get(0)->leftMotor, 0.0f);
}

// The death animation ends in a restart long before the vibration's alarm would stop the pad: the
// restart, which ends that alarm, stops the vibration itself.
TEST_F(PlayerPad, TheRestartAtTheEndOfTheDeathStopsTheVibration) {
  Stick("XInput Controller", 0.0f);
  GameCode_SetGlobal(WV.playerHp, 0);
  vls_Object_obj_player_Step_0(player_, player_);
  ASSERT_FLOAT_EQ(Gamepad_Get(0)->leftMotor, 0.5f);
  vls_Object_obj_player_Other_7(player_, player_);
  EXPECT_EQ(Run_PendingRoom, kPendingRoomRestart);
  EXPECT_FLOAT_EQ(Gamepad_Get(0)->leftMotor, 0.0f);
  EXPECT_FLOAT_EQ(Gamepad_Get(0)->rightMotor, 0.0f);
}

class PlayerAttack : public enemies_test::EnemyTest {
 protected:
  void SetUp() override {
    EnemyTest::SetUp();
    input_test::InputTest::ResetInput();
    GameCode_SetGlobal(WV.playerHp, 4);
    GameCode_SetGlobal(WV.playerBlock, 2);
    GameCode_SetGlobal(WV.playerBlockMax, 2);
    player_ = Player(100, 240);
    vls_Object_obj_player_Create_0(player_, player_);
  }
  void TearDown() override {
    input_test::InputTest::ResetInput();
    EnemyTest::TearDown();
  }
  // A swing of the state's attack on the frames given, one step each.
  void Swing(int64_t st, std::initializer_list<double> frames) {
    World_Run(vls_Script_rux_player_set_state, player_, {GValue::Int64(st)});
    for (double f : frames) {
      GameCode_Set(player_, WV.image_index, f);
      vls_Object_obj_player_Step_0(player_, player_);
    }
  }
  CInstance* Ghoul() {
    CInstance* g = Enemy(enemies_test::kObjGhoul, vls_Object_obj_ai_ghoul_Create_0, 130, 240);
    GameCode_Set(g, WV.stunAmt, 0);
    GameCode_Set(g, WV.stunMax, 100);
    GameCode_Set(g, WV.hp, 3);
    return g;
  }
  static double N(CInstance* i, LinkNameRecord& n) { return GameCode_Get(i, n).Real(); }
};

TEST_F(PlayerAttack, LightSwingHitsOnceStunsHalfAndFlashesRed) {
  CInstance* g = Ghoul();
  Swing(2, {0, 1, 2, 3, 4});
  EXPECT_DOUBLE_EQ(N(g, WV.hp), 2.5);
  EXPECT_DOUBLE_EQ(N(g, WV.stunAmt), 50);
  EXPECT_EQ(N(g, WV.image_blend), WFn(g, WF.merge_color, {255, 16777215, 0.5}).Real());
  EXPECT_EQ(Count(13), 1);  // one hit effect
  // The next swing may hit again.
  vls_Object_obj_player_Other_7(player_, player_);
  Swing(2, {2});
  EXPECT_DOUBLE_EQ(N(g, WV.hp), 2);
}

TEST_F(PlayerAttack, HeavyHitStunsAtOnceAndDeadEnemiesAreLeftAlone) {
  CInstance* g = Ghoul();
  CInstance* dead = Ghoul();
  GameCode_Set(dead, WV.hp, 0);
  Swing(3, {5});
  EXPECT_DOUBLE_EQ(N(g, WV.hp), 2);
  EXPECT_EQ(N(g, WV.state), 4);
  EXPECT_DOUBLE_EQ(N(dead, WV.hp), 0);
  EXPECT_DOUBLE_EQ(N(dead, WV.stunAmt), 0);
  EXPECT_EQ(WFn(player_, WF.array_length, {GameCode_Get(player_, WV.hitEnemies)}).Real(), 1);
}

TEST_F(PlayerAttack, EnemyWithoutAStunMeterStillTakesBothAttacks) {
  CInstance* r = Enemy(enemies_test::kObjRoam, vls_Object_obj_ai_roam_Create_0, 130, 240);
  ASSERT_FALSE(GameCode_Has(r, WV.stunAmt));
  const double hp = N(r, WV.hp);
  Swing(2, {2});
  vls_Object_obj_player_Other_7(player_, player_);
  Swing(3, {5});
  EXPECT_DOUBLE_EQ(N(r, WV.hp), hp - 1.5);
  EXPECT_EQ(N(r, WV.state), 2);  // the heavy attack's chase
  EXPECT_EQ(Error_LastMessage(), std::string());
  EXPECT_EQ(Count(13), 2);
}

}  // namespace
