// obj_player Step: reads the movement input and the device in use, moves the player, lets the
// state methods start actions, carries out the current state (dash motion, block upkeep, attack
// hits), schedules block regeneration and detects death.
//
// Owns: nothing beyond the player's variables; writes enemies' hp, direction, state and stun, and
// the controller's and input tracker's shake and vibration timers.
// Does not: change state except through rux_player_set_state and rux_player_set_sprite.
// Threads: main thread only, inside the frame.
#include "Files/Object/Instance.h"
#include "game/Enemy.h"
#include "game/World.h"

using namespace world_code;

namespace {

// Runs one step of the player by branching on the state read at the start, so a state set inside a
// branch selects its own branch from the next step on. Idle and move share the movement code,
// followed by the methods that may start an action; the other states run their own upkeep. Block
// regeneration and the death check follow whatever the branch did, with death last so that it
// overrides a state set earlier in the step. A swing draws on shared tables: sprites gives the
// frame it starts to land, attacks its box, attackDir its angle, and hitEnemies the enemies
// already struck.
constexpr int64_t kStepStateIdle = 0;
constexpr int64_t kStepStateMove = 1;
constexpr int64_t kStepStateLight = 2;
constexpr int64_t kStepStateHeavy = 3;
constexpr int64_t kStepStateDash = 4;
constexpr int64_t kStepStateBlock = 6;
constexpr int64_t kStepStateDead = 7;
constexpr int64_t kStepEnemyChase = 2;
constexpr int64_t kStepEnemyHurt = 4;
constexpr double kStepKeyW = 87, kStepKeyA = 65, kStepKeyS = 83, kStepKeyD = 68, kStepKeyShift = 16;
constexpr double kStepPadBlock = 32776;
constexpr double kStepStickX = 32785, kStepStickY = 32786;
constexpr double kStepIdleSeconds = 5;
constexpr int32_t kStepSlotActiveFrame = 7;
constexpr int32_t kStepFacingLeft = 2;
constexpr int32_t kStepFacingRight = 4;
constexpr double kStepDeathShake = 1;
constexpr double kStepVibration = 0.5;
constexpr double kStepVibrationSteps = 30;
constexpr double kStepRed = 255, kStepWhite = 16777215;

// What sets one attack apart from another once it lands; StepAttackHits finds the enemies and
// StepHitEnemy applies these values to each.
struct StepAttack {
  double damage;
  double stun;
  bool chase;  // the enemy's state forced to chase
  bool flash;  // red flash when not stunned
};
// Two light hits cost an enemy as much hp and add as much stun as one heavy hit: 2 x 0.5 = 1 and 2
// x 50 = 100.
constexpr StepAttack kStepLightAttack = {0.5, 50, false, true};
constexpr StepAttack kStepHeavyAttack = {1, 100, true, false};

double StepNum(QnObjectBase* self, LinkNameRecord& n) { return WGet(self, n).Real(); }

// Only the first entry of gamepads is used. On false, *pad is left untouched, so callers must test
// the result first.
bool StepPad(QnObjectBase* self, GValue* pad) {
  const GValue pads = WGlob(WV.gamepads);
  if (!World_IsArray(pads) || WFn(self, WF.array_length, {pads}).Real() <= 0) return false;
  *pad = GameCode_Element(pads, 0);
  return true;
}

void StepSetState(QnObjectBase* self, int64_t st) {
  World_Run(vls_Script_rux_player_set_state, self, {GValue::Int64(st)});
}

void StepCallMethod(QnObjectBase* self, LinkNameRecord& method) {
  GameCode_CallValue(self, self, WGet(self, method), {});
}

// Freezes the walk animation and starts alarm 0, at 60 steps per second for 300 steps. The alarm
// is set only when idle (below 0); otherwise standing still would restart the countdown every
// step.
void StepStanding(QnObjectBase* self) {
  if (!WGet(self, WV.state).Eq(kStepStateMove)) return;
  WPut(self, WV.image_speed, 0);
  if (GameCode_GetIndexed(self, WV.alarm, 0).Real() < 0)
    GameCode_SetIndexed(self, WV.alarm, 0, WFn(self, WF.game_get_speed, {0}).Real() * kStepIdleSeconds);
}

// The device kind of this step's movement input: the keyboard, else the first pad's stick.
void StepReadMovement(QnObjectBase* self, double* h, double* v) {
  *h = 0, *v = 0;
  // Opposite keys cancel out: A and D together give h = 0, the same as no key.
  if (WFn(self, WF.keyboard_check, {kStepKeyW}).Truth()) *v -= 1;
  if (WFn(self, WF.keyboard_check, {kStepKeyA}).Truth()) *h -= 1;
  if (WFn(self, WF.keyboard_check, {kStepKeyS}).Truth()) *v += 1;
  if (WFn(self, WF.keyboard_check, {kStepKeyD}).Truth()) *h += 1;
  GValue pad;
  // The stick counts only when the keys add up to zero. With a pad present but its stick at rest,
  // inputLastUsed keeps its value; with no pad, the else branch sets it to 0 even when no key is
  // down.
  if (*h == 0 && *v == 0 && StepPad(self, &pad)) {
    *h = WFn(self, WF.gamepad_axis_value, {pad, kStepStickX}).Real();
    *v = WFn(self, WF.gamepad_axis_value, {pad, kStepStickY}).Real();
    if (*h != 0 || *v != 0) {
      const GValue desc = WFn(self, WF.string_lower, {WFn(self, WF.gamepad_get_description, {pad})});
      const bool xbox = WFn(self, WF.string_count, {GValue::Text("xinput"), desc}).Real() > 0 ||
                        WFn(self, WF.string_count, {GValue::Text("xbox"), desc}).Real() > 0;
      World_SetOn(self, kWorldObjectInputControl, WV.inputLastUsed, xbox ? 1 : 2);
    }
  } else {
    World_SetOn(self, kWorldObjectInputControl, WV.inputLastUsed, 0);
  }
}

void StepMovement(QnObjectBase* self) {
  double h = 0, v = 0;
  StepReadMovement(self, &h, &v);
  const double s = StepNum(self, WV.spd);
  if (h == 0 && v == 0) {
    StepStanding(self);
    return;
  }
  const double x = StepNum(self, WV.x), y = StepNum(self, WV.y);
  // Only the heading of the input is used for the motion, not its length: at spd 2 a diagonal
  // moves about 1.41 on each axis, and a half-tilted stick still moves at full speed.
  const GValue dir = WFn(self, WF.point_direction, {x, y, x + h, y + v});
  const double hspd = h * s, vspd = v * s;
  // Each axis is probed alone, and the player counts as blocked only when neither is free. Pushing
  // diagonally into a wall therefore still walks along it.
  const bool canX = h != 0 && WFn(self, WF.place_free, {x + hspd, y}).Truth();
  const bool canY = v != 0 && WFn(self, WF.place_free, {x, y + vspd}).Truth();
  if (!canX && !canY) {
    StepStanding(self);
    return;
  }
  const GValue prevDir = WGet(self, WV.spriteDir);
  if (v < 0) {
    WPut(self, WV.spriteDir, GValue::Int64(1));
  } else if (v > 0) {
    WPut(self, WV.spriteDir, GValue::Int64(3));
  }
  // Written after the vertical facing, so a diagonal faces left or right rather than up (1) or
  // down (3).
  if (h < 0) {
    WPut(self, WV.spriteDir, GValue::Int64(kStepFacingLeft));
  } else if (h > 0) {
    WPut(self, WV.spriteDir, GValue::Int64(kStepFacingRight));
  }
  if (WGet(self, WV.state).Eq(kStepStateMove)) {
    // While already walking, the sprite is set again only if StepStanding froze the animation or
    // the facing changed.
    if (WGet(self, WV.image_speed).Eq(0) || !WGet(self, WV.spriteDir).Eq(prevDir))
      World_Run(vls_Script_rux_player_set_sprite, self, {GValue::Int64(kStepStateMove)});
  } else {
    StepSetState(self, kStepStateMove);
  }
  WFn(self, WF.move_and_collide,
      {WFn(self, WF.lengthdir_x, {s, dir}), WFn(self, WF.lengthdir_y, {s, dir}), World_Object(kWorldObjectObstacleParent)});
  // The direction follows the input, not the slide the collision may have caused; StepDash later
  // travels along it.
  const double nx = StepNum(self, WV.x), ny = StepNum(self, WV.y);
  WPut(self, WV.direction, WFn(self, WF.point_direction, {nx, ny, nx + h, ny + v}));
}

void StepDash(QnObjectBase* self) {
  // A block or attack may be started during the dash, yet this step's dash motion is still carried
  // out afterwards.
  StepCallMethod(self, WV.set_block);
  StepCallMethod(self, WV.set_light_attack);
  StepCallMethod(self, WV.set_heavy_attack);
  const GValue spd = WGet(self, WV.dashSpd);
  const GValue dir = WGet(self, WV.direction);
  WFn(self, WF.move_and_collide,
      {WFn(self, WF.lengthdir_x, {spd, dir}), WFn(self, WF.lengthdir_y, {spd, dir}),
       World_Object(kWorldObjectObstacleParent)});
}

// Returns to the move state once the block points are used up or neither Shift nor the pad button
// is held.
void StepBlock(QnObjectBase* self) {
  bool held = WFn(self, WF.keyboard_check, {kStepKeyShift}).Truth();
  GValue pad;
  if (!held && StepPad(self, &pad)) held = WFn(self, WF.gamepad_button_check, {pad, kStepPadBlock}).Truth();
  if (!(WGlob(WV.playerBlock).Real() > 0) || !held) StepSetState(self, kStepStateMove);
}

// One enemy hit by the swing. An enemy kind without a stun meter still loses hp, turns and shows
// the hit (and the heavy attack's chase), but takes no stun, hurt or red flash.
void StepHitEnemy(QnObjectBase* self, CInstance* inst, const StepAttack& attack) {
  WPut(inst, WV.hp, StepNum(inst, WV.hp) - attack.damage);
  WPut(inst, WV.direction,
       WFn(self, WF.point_direction, {WGet(inst, WV.x), WGet(inst, WV.y), WGet(self, WV.x), WGet(self, WV.y)}));
  // Chase is written before the stun test, so an enemy that becomes stunned by this hit is set to
  // hurt afterwards.
  if (attack.chase) WPut(inst, WV.state, GValue::Int64(kStepEnemyChase));
  if (GameCode_Has(inst, WV.stunAmt) && GameCode_Has(inst, WV.stunMax)) {
    WPut(inst, WV.stunAmt, StepNum(inst, WV.stunAmt) + attack.stun);
    // Reaching the maximum is enough: with stunMax 100, the second light hit (50 + 50) stuns.
    const bool stunned = StepNum(inst, WV.stunAmt) >= StepNum(inst, WV.stunMax);
    if (stunned) World_Run(vls_Script_qorin_set_state, inst, {GValue::Int64(kStepEnemyHurt)});
    if (attack.flash && !stunned && GameCode_Has(inst, WV.redFlashAlarm)) {
      WPut(inst, WV.image_blend, WFn(inst, WF.merge_color, {kStepRed, kStepWhite, 0.5}));
      GameCode_SetIndexed(inst, WV.alarm, WGet(inst, WV.redFlashAlarm).Int(), WGet(inst, WV.redFlashTime));
    }
  }
  WFn(self, WF.instance_create_layer,
      {WGet(inst, WV.x), WGet(inst, WV.y), GValue::Text("FX"), World_Object(kWorldObjectEffect)});
}

// From the active frame onwards the box is tested again every step, and hitEnemies limits the
// swing to one hit per enemy. The list is created after the early return, so every path that
// creates it also destroys it.
void StepAttackHits(QnObjectBase* self, int64_t st, const StepAttack& attack) {
  const GValue row = GameCode_Element(WGet(self, WV.sprites), static_cast<int32_t>(st));
  if (StepNum(self, WV.image_index) < GameCode_Element(row, kStepSlotActiveFrame).Real()) return;
  const GValue list = WFn(self, WF.ds_list_create, {});
  int32_t d = kStepFacingRight;
  // Left/right attacks have two angles only: facing up with image_xscale -1 uses entry 2,
  // otherwise entry 4.
  if (WGet(self, WV.isLeftRight).Truth()) {
    if (WGet(self, WV.spriteDir).Eq(kStepFacingLeft) || WGet(self, WV.image_xscale).Eq(-1)) d = kStepFacingLeft;
  } else {
    d = WGet(self, WV.spriteDir).Int();
  }
  const GValue box = GameCode_Element(WGet(self, WV.attacks), static_cast<int32_t>(st));
  const GValue angle = GameCode_Element(WGet(self, WV.attackDir), d);
  const int32_t n = World_Run(vls_Script_collision_rectangle_rotated_list, self,
                              {WGet(self, WV.x), WGet(self, WV.y), GameCode_Element(box, 0), GameCode_Element(box, 1),
                               GameCode_Element(box, 2), GameCode_Element(box, 3), angle,
                               World_Object(kWorldObjectEnemyParent), list})
                        .Int();
  for (int32_t i = 0; i < n; ++i) {
    const GValue found = WFn(self, WF.ds_list_find_value, {list, i});
    CInstance* inst = GameCode_Instance(found);
    if (inst == nullptr) continue;
    if (!WFn(self, WF.array_get_index, {WGet(self, WV.hitEnemies), found}).Eq(-1)) continue;
    // Enemies without hp are passed over before being recorded as hit.
    if (!(StepNum(inst, WV.hp) > 0)) continue;
    WFn(self, WF.array_push, {WGet(self, WV.hitEnemies), found});
    StepHitEnemy(self, inst, attack);
  }
  WFn(self, WF.ds_list_destroy, {list});
}

// Only starts the countdown, and only when its slot is idle, so a running delay is not pushed
// back.
void StepRegenerateBlock(QnObjectBase* self) {
  if (!(WGlob(WV.playerBlock).Real() < WGlob(WV.playerBlockMax).Real())) return;
  const int32_t slot = WGet(self, WV.blockAlarm).Int();
  if (GameCode_GetIndexed(self, WV.alarm, slot).Real() < 0)
    GameCode_SetIndexed(self, WV.alarm, slot, WGet(self, WV.blockDelay));
}

// Skipped once the state is dead; without that test the shake and vibration would restart every
// step while hp stays at zero.
void StepDeath(QnObjectBase* self) {
  if (!(WGlob(WV.playerHp).Real() <= 0) || WGet(self, WV.state).Eq(kStepStateDead)) return;
  World_SetOn(self, kWorldObjectControl, WV.shake, kStepDeathShake);
  const GValue control = World_Object(kWorldObjectControl);
  World_SetAlarmOn(self, kWorldObjectControl, GameCode_GetOn(control, WV.shakeAlarm, self).Int(),
                   GameCode_GetOn(control, WV.shakeTime, self));
  GValue pad;
  if (StepPad(self, &pad)) {
    WFn(self, WF.gamepad_set_vibration, {pad, kStepVibration, kStepVibration});
    World_SetAlarmOn(self, kWorldObjectInputControl, 0, kStepVibrationSteps);
  }
  StepSetState(self, kStepStateDead);
}

}  // namespace

void vls_Object_obj_player_Step_0(QnObjectBase* self, QnObjectBase*) {
  GameCodeFrame frame("vls_Object_obj_player_Step_0");
  const GValue state = WGet(self, WV.state);
  if (state.Eq(kStepStateIdle) || state.Eq(kStepStateMove)) {
    StepMovement(self);
    StepCallMethod(self, WV.set_dash);
    StepCallMethod(self, WV.set_block);
    StepCallMethod(self, WV.set_light_attack);
    StepCallMethod(self, WV.set_heavy_attack);
  } else if (state.Eq(kStepStateDash)) {
    StepDash(self);
  } else if (state.Eq(kStepStateBlock)) {
    StepBlock(self);
  } else if (state.Eq(kStepStateLight)) {
    // A light attack can be cut short by a dash, a heavy one cannot. The hit test still runs in
    // the step the dash starts.
    StepCallMethod(self, WV.set_dash);
    StepAttackHits(self, kStepStateLight, kStepLightAttack);
  } else if (state.Eq(kStepStateHeavy)) {
    StepAttackHits(self, kStepStateHeavy, kStepHeavyAttack);
  }
  StepRegenerateBlock(self);
  StepDeath(self);
}
