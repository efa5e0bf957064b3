// obj_player: the player's Create event, its timers (idle, dash stop, dash shadow, block
// regeneration) and the end of its animations (a swing or dash returns to moving, the death
// animation restarts the game).
//
// Owns: the player instance's variables; the shared health and block values are the controller's.
// Does not: read input or move (the Step event), or draw.
// Threads: main thread only, inside the frame.
#include "game/World.h"

using namespace world_code;

namespace {

constexpr int64_t kPlayerFacingStart = 4;
constexpr int64_t kPlayerStateIdle = 0;
constexpr int64_t kPlayerStateMove = 1;
constexpr int64_t kPlayerStateDashing = 4;
constexpr double kPlayerSpeed = 2.5;
constexpr double kPlayerIdleSeconds = 5;
constexpr double kPlayerDashSpacing = 20.0 / 3.0;
constexpr double kPlayerDashSpeed = 5;
constexpr double kPlayerDashTime = 20;
constexpr double kPlayerDashDelay = 120;
constexpr double kPlayerHurtTime = 12;
constexpr double kPlayerBlockSeconds = 5;
constexpr double kPlayerWhite = 16777215;
constexpr double kPlayerRed = 255;

void PlayerEv_SetState(QnObjectBase* self, int64_t st) {
  World_Run(vls_Script_rux_player_set_state, self, {GValue::Int64(st)});
}
void PlayerEv_SetAlarm(QnObjectBase* self, LinkNameRecord& slot, const GValue& steps) {
  GameCode_SetIndexed(self, WV.alarm, WGet(self, slot).Int(), steps);
}

}  // namespace

void vls_Object_obj_player_Create_0(QnObjectBase* self, QnObjectBase*) {
  GameCodeFrame frame("vls_Object_obj_player_Create_0");
  World_Run(vls_Script_rux_player_init_sprites, self, {});
  World_Run(vls_Script_rux_player_init_attacks, self, {});
  World_Run(vls_Script_rux_player_init_set_states, self, {});
  WPut(self, WV.spriteDir, GValue::Int64(kPlayerFacingStart));
  PlayerEv_SetState(self, kPlayerStateIdle);
  const double fps = WFn(self, WF.game_get_speed, {0}).Real();
  WPut(self, WV.isLeftRight, GValue::Bool(true));
  WPut(self, WV.spd, kPlayerSpeed);
  WPut(self, WV.idleAlarm, 0);
  WPut(self, WV.idleDelay, fps * kPlayerIdleSeconds);
  WPut(self, WV.dashShadows, WFn(self, WF.array_create, {0}));
  WPut(self, WV.dashShadowsSpacing, kPlayerDashSpacing);
  WPut(self, WV.dashStopAlarm, 1);
  WPut(self, WV.dashShadowsAlarm, 2);
  WPut(self, WV.dashSpd, kPlayerDashSpeed);
  WPut(self, WV.dashTime, kPlayerDashTime);
  WPut(self, WV.dashDelayAlarm, 3);
  WPut(self, WV.dashDelayTime, kPlayerDashDelay);
  WPut(self, WV.hitEnemies, WFn(self, WF.array_create, {0}));
  WPut(self, WV.hurtFlashCol, WFn(self, WF.merge_colour, {kPlayerWhite, kPlayerRed, 0.5}));
  WPut(self, WV.hurtAlarm, 4);
  WPut(self, WV.hurtTime, kPlayerHurtTime);
  WPut(self, WV.blockAlarm, 5);
  WPut(self, WV.blockDelay, kPlayerBlockSeconds * fps);
}

void vls_Object_obj_player_Alarm_0(QnObjectBase* self, QnObjectBase*) {
  GameCodeFrame frame("vls_Object_obj_player_Alarm_0");
  if (WGet(self, WV.state).Ne(kPlayerStateIdle)) PlayerEv_SetState(self, kPlayerStateIdle);
}

// Dash stop: the shadows go, and the cool-down runs from the end of the dash.
void vls_Object_obj_player_Alarm_1(QnObjectBase* self, QnObjectBase*) {
  GameCodeFrame frame("vls_Object_obj_player_Alarm_1");
  WPut(self, WV.dashShadows, WFn(self, WF.array_create, {0}));
  PlayerEv_SetAlarm(self, WV.dashShadowsAlarm, -1);
  if (WGet(self, WV.state).Eq(kPlayerStateDashing)) PlayerEv_SetState(self, kPlayerStateIdle);
  PlayerEv_SetAlarm(self, WV.dashDelayAlarm, WGet(self, WV.dashDelayTime));
}

void vls_Object_obj_player_Alarm_2(QnObjectBase* self, QnObjectBase*) {
  GameCodeFrame frame("vls_Object_obj_player_Alarm_2");
  const int32_t n = WFn(self, WF.array_length, {WGet(self, WV.dashShadows)}).Int();
  GameCode_SetElement2(self, WV.dashShadows, n, 0, WGet(self, WV.image_index));
  GameCode_SetElement2(self, WV.dashShadows, n, 1, WGet(self, WV.x));
  GameCode_SetElement2(self, WV.dashShadows, n, 2, WGet(self, WV.y));
  PlayerEv_SetAlarm(self, WV.dashShadowsAlarm, WGet(self, WV.dashShadowsSpacing));
}

void vls_Object_obj_player_Alarm_5(QnObjectBase*, QnObjectBase*) {
  GameCodeFrame frame("vls_Object_obj_player_Alarm_5");
  GameCode_SetGlobal(WV.playerBlock, WGlob(WV.playerBlock).Real() + 1);
}

void vls_Object_obj_player_Other_7(QnObjectBase* self, QnObjectBase*) {
  GameCodeFrame frame("vls_Object_obj_player_Other_7");
  if (WGet(self, WV.state).Eq(kWorldPlayerStateDead)) {
    // The restart ends the alarm that would stop the death's vibration: stop it here.
    World_StopPadVibration(self);
    WFn(self, WF.game_restart, {});
    return;
  }
  PlayerEv_SetState(self, kPlayerStateMove);
  WPut(self, WV.hitEnemies, WFn(self, WF.array_create, {0}));
}
