// The player's set-up and state switching: the idle start, the left facing's fallback sprite with
// its one debug line, a dash's start, shadows, stop and cool-down, blocking without block points,
// and the block regeneration step.
#include "input/InputTestKit.h"
#include "player/WorldTestKit.h"

namespace {

using world_test::WorldTest;
using namespace world_code;

class Player : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    input_test::InputTest::ResetInput();
    control_ = At(kWorldObjectControl, 0, 0);
    vls_Object_obj_control_Create_0(control_, control_);
    GameCode_SetGlobal(WV.gamepads, WFn(control_, WF.array_create, {0}));
    player_ = At(kWorldObjectPlayer, 200, 200);
    vls_Object_obj_player_Create_0(player_, player_);
  }
  void TearDown() override {
    input_test::InputTest::ResetInput();
    WorldTest::TearDown();
  }
  double Num(LinkNameRecord& name) { return Var(player_, name).Real(); }
  double AlarmOf(LinkNameRecord& slot) { return GameCode_GetIndexed(player_, WV.alarm, Var(player_, slot).Int()).Real(); }
  void CallMethod(LinkNameRecord& method) { GameCode_CallValue(player_, player_, Var(player_, method), {}); }
  // One frame of the input module with the key held (pressed on its first frame).
  static void Key(int32_t key, bool down) {
    if (down) IO_OnKeyDown(key);
    else IO_OnKeyUp(key);
    IO_Update();
  }

  CInstance* control_ = nullptr;
  CInstance* player_ = nullptr;
};

TEST_F(Player, StartsIdleFacingRightWithNoTimerRunning) {
  EXPECT_EQ(Num(WV.state), 0);
  EXPECT_EQ(Num(WV.sprite_index), kWorldSpritePlayerIdle);
  EXPECT_FLOAT_EQ(Num(WV.image_speed), 0.1f);
  EXPECT_EQ(Num(WV.image_xscale), 1);
  EXPECT_EQ(Num(WV.mask_index), kWorldSpritePlayerMask);
  for (int32_t a = 0; a < 6; ++a) EXPECT_LT(player_->alarm[a], 0) << a;
  EXPECT_EQ(Num(WV.idleDelay), WFn(player_, WF.game_get_speed, {0}).Real() * 5);
  EXPECT_EQ(Num(WV.hurtFlashCol), WFn(player_, WF.merge_colour, {16777215, 255, 0.5}).Real());
  // The reserved state has no sprite entry: the state changes, the sprite stays.
  World_Run(vls_Script_rux_player_set_state, player_, {GValue::Int64(5)});
  EXPECT_EQ(Num(WV.state), 5);
  EXPECT_EQ(Num(WV.sprite_index), kWorldSpritePlayerIdle);
}

TEST_F(Player, FacingLeftFallsBackToTheRightSpriteMirroredWithOneDebugLine) {
  debug_.Take();
  WPut(player_, WV.spriteDir, GValue::Int64(2));
  World_Run(vls_Script_rux_player_set_state, player_, {GValue::Int64(1)});
  EXPECT_EQ(debug_.Take(), "no sprite defined\n");
  EXPECT_EQ(Num(WV.image_xscale), -1);
  EXPECT_EQ(Num(WV.sprite_index), kWorldSpritePlayerIdle + 1);
  WPut(player_, WV.spriteDir, GValue::Int64(1));  // up keeps the mirror
  World_Run(vls_Script_rux_player_set_state, player_, {GValue::Int64(0)});
  EXPECT_EQ(Num(WV.image_xscale), -1);
}

TEST_F(Player, DashStartsRecordsAShadowEndsIdleAndCoolsDown) {
  Key(32, true);
  CallMethod(WV.set_dash);
  EXPECT_EQ(Num(WV.state), 4);
  EXPECT_EQ(AlarmOf(WV.dashStopAlarm), 20);
  EXPECT_EQ(AlarmOf(WV.dashShadowsAlarm), 6);  // 20 / 3 kept as whole steps
  EXPECT_EQ(WFn(player_, WF.array_length, {Var(player_, WV.dashShadows)}).Real(), 1);
  vls_Object_obj_player_Alarm_1(player_, player_);
  EXPECT_EQ(Num(WV.state), 0);
  EXPECT_EQ(WFn(player_, WF.array_length, {Var(player_, WV.dashShadows)}).Real(), 0);
  EXPECT_EQ(AlarmOf(WV.dashDelayAlarm), 120);
  Key(32, false);
  Key(32, true);
  CallMethod(WV.set_dash);  // still cooling down
  EXPECT_EQ(Num(WV.state), 0);
}

TEST_F(Player, BlockNeedsBlockPointsAndRegeneratesOneAtATime) {
  GameCode_SetGlobal(WV.playerBlock, 0);
  Key(16, true);
  CallMethod(WV.set_block);
  EXPECT_EQ(Num(WV.state), 0);
  vls_Object_obj_player_Alarm_5(player_, player_);
  EXPECT_EQ(Global(WV.playerBlock).Real(), 1);
  CallMethod(WV.set_block);
  EXPECT_EQ(Num(WV.state), 6);
  EXPECT_EQ(AlarmOf(WV.idleAlarm), Num(WV.idleDelay));
}

}  // namespace
