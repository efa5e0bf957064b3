// scr_player: the player's tables and state switching: the per-state sprite table, the attacks' hit
// boxes, the state and sprite setters that act on every player instance, and the four state
// methods (dash, block, light attack, heavy attack) that turn input into actions.
//
// Owns: nothing beyond the player instance's own variables.
// Does not: move the player or test hits (the Step event), or draw it.
// Threads: main thread only, inside the frame.
#include "game/World.h"

using namespace world_code;

namespace {

// Turns keyboard, mouse and pad input into player states, and each state into a sprite, an
// animation speed and timers kept in the instance's alarm array. The set-up scripts fill the
// sprites, attacks and attackDir tables and attach four methods to the instance. Each method
// checks its trigger and then goes through rux_player_set_state, which stores the state and hands
// over to rux_player_set_sprite. Both setters index sprites by state, so that table must be filled
// before the first state change.
constexpr int32_t kPlayerFacingRight = 4;
constexpr int32_t kPlayerFacingLeft = 2;
// A state's row in sprites mixes facings and settings: cells 2 and 4 are facings, cell 6 the
// animation speed, cell 7 the active frame. A spriteDir of 6 or 7 would therefore read a setting
// as a sprite.
constexpr int32_t kPlayerSlotImageSpeed = 6;
constexpr int32_t kPlayerSlotActiveFrame = 7;
constexpr int64_t kPlayerStateReserved = 5;
constexpr int64_t kPlayerStateLight = 2;
constexpr int64_t kPlayerStateHeavy = 3;
constexpr int64_t kPlayerStateDash = 4;
constexpr int64_t kPlayerStateBlock = 6;
constexpr double kPlayerKeySpace = 32;
constexpr double kPlayerKeyShift = 16;
constexpr double kPlayerPadDash = 32770;
constexpr double kPlayerPadLight = 32771;
constexpr double kPlayerPadHeavy = 32772;
constexpr double kPlayerPadBlock = 32776;

// The state is also the row index in sprites, so the order of the entries has no effect on
// lookups. A speed of 0, as for state 6, holds the animation on one frame.
struct PlayerStateSprite {
  int64_t state;
  int32_t sprite;
  double imageSpeed;
  double activeFrame;  // 0 where the state has no hit box
};
// In the order the table is filled.
const PlayerStateSprite kPlayerStateSprites[] = {
    {0, kWorldSpritePlayerIdle, 0.1, 0},           {1, kWorldSpritePlayerIdle + 1, 0.25, 0},
    {4, kWorldSpritePlayerIdle + 4, 0.25, 0},      {2, kWorldSpritePlayerIdle + 2, 0.275, 2},
    {3, kWorldSpritePlayerIdle + 3, 0.3, 5},       {6, kWorldSpritePlayerIdle + 5, 0, 0},
    {7, kWorldSpritePlayerIdle + 6, 0.25, 0},
};

// The slot variable holds the index of an alarm, not its time, so the read takes two steps: the
// instance variable first, then that cell of alarm.
GValue Player_Alarm(QnObjectBase* self, LinkNameRecord& slot) {
  return GameCode_GetIndexed(self, WV.alarm, WGet(self, slot).Int());
}
void Player_SetAlarm(QnObjectBase* self, LinkNameRecord& slot, const GValue& steps) {
  GameCode_SetIndexed(self, WV.alarm, WGet(self, slot).Int(), steps);
}

// gamepads[0] when a pad is connected; the pad is never read otherwise.
bool Player_Pad(QnObjectBase* self, GValue* pad) {
  const GValue pads = WGlob(WV.gamepads);
  // The array test comes first because the global may hold something else, and the length test
  // keeps the read of element 0 in range.
  if (!World_IsArray(pads) || WFn(self, WF.array_length, {pads}).Real() <= 0) return false;
  *pad = GameCode_Element(pads, 0);
  return true;
}
bool Player_PadButton(QnObjectBase* self, LinkNameRecord& check, double button) {
  GValue pad;
  // The order matters: pad is filled only when Player_Pad returns true, so the button check never
  // runs with an unset pad.
  return Player_Pad(self, &pad) && WFn(self, check, {pad, button}).Truth();
}

void Player_SetSpriteOn(QnObjectBase* self, const GValue& st) {
  const GValue row = GameCode_Element(WGet(self, WV.sprites), st.Int());
  const int32_t dir = WGet(self, WV.spriteDir).Int();
  GValue spr = GameCode_Element(row, dir);
  // A cell equal to 0 counts as no sprite. The set-up fills only cell 4 of the facings, so facing
  // 2 takes the sprite from cell 4 here and is then mirrored by the scale of -1 below.
  if (spr.Eq(0)) {
    WFn(self, WF.show_debug_message, {GValue::Text("no sprite defined")});
    spr = GameCode_Element(row, kPlayerFacingRight);
  }
  if (dir == kPlayerFacingLeft) {
    WPut(self, WV.image_xscale, -1);
  } else if (dir == kPlayerFacingRight) {
    WPut(self, WV.image_xscale, 1);
  }
  WPut(self, WV.sprite_index, spr);
  WPut(self, WV.image_speed, GameCode_Element(row, kPlayerSlotImageSpeed));
  // Each call restarts the animation, so a caller that runs on every step of a held state must not
  // repeat the change; Player_SetBlock guards against that.
  WPut(self, WV.image_index, 0);
}

void Player_SetStateOn(QnObjectBase* self, const GValue& st) {
  WPut(self, WV.state, st);
  // State 5 has a plain number in place of a row; without this test the sprite script would try to
  // index into it.
  if (World_IsArray(GameCode_Element(WGet(self, WV.sprites), st.Int())))
    World_Run(vls_Script_rux_player_set_sprite, self, {WGet(self, WV.state)});
}

void Player_SetState(QnObjectBase* self, int64_t st) {
  World_Run(vls_Script_rux_player_set_state, self, {GValue::Int64(st)});
}

// The attack methods face the mouse when the mouse button started them.
void Player_Attack(QnObjectBase* self, bool triggered, bool mouseHeld, int64_t st) {
  if (!triggered) return;
  if (WGet(self, WV.isLeftRight).Truth() && mouseHeld) {
    // A mouse exactly at the player's x counts as right.
    const bool left = WGet(self, WV.mouse_x).Real() < WGet(self, WV.x).Real();
    // The facing must be written before the state changes, because the sprite setter reads
    // spriteDir to choose the cell and the mirroring.
    WPut(self, WV.spriteDir, GValue::Int64(left ? kPlayerFacingLeft : kPlayerFacingRight));
  }
  Player_SetState(self, st);
  Player_SetAlarm(self, WV.idleAlarm, WGet(self, WV.idleDelay));
}

RValue* Player_SetDash(QnObjectBase* self, QnObjectBase*, RValue* result, int, RValue**) {
  GameCodeFrame frame("vls_Script_set_dash");
  RValue_InitUndefined(result);
  const bool triggered = WFn(self, WF.keyboard_check_pressed, {kPlayerKeySpace}).Truth() ||
                         Player_PadButton(self, WF.gamepad_button_check_pressed, kPlayerPadDash);
  // An alarm that is not running is negative, so a delay still counting down, at 0 or more,
  // refuses the dash. This method only reads that delay and does not start it.
  if (!triggered || !(Player_Alarm(self, WV.dashDelayAlarm).Real() < 0)) return result;
  Player_SetState(self, kPlayerStateDash);
  Player_SetAlarm(self, WV.dashStopAlarm, WGet(self, WV.dashTime));
  vls_Object_obj_player_Alarm_2(self, self);  // the first shadow at once
  // Set after the direct call, so this spacing stands whatever the event itself does to the same
  // alarm.
  Player_SetAlarm(self, WV.dashShadowsAlarm, WGet(self, WV.dashShadowsSpacing));
  Player_SetAlarm(self, WV.idleAlarm, WGet(self, WV.idleDelay));
  return result;
}

RValue* Player_SetBlock(QnObjectBase* self, QnObjectBase*, RValue* result, int, RValue**) {
  GameCodeFrame frame("vls_Script_set_block");
  RValue_InitUndefined(result);
  const bool triggered = WFn(self, WF.keyboard_check, {kPlayerKeyShift}).Truth() ||
                         Player_PadButton(self, WF.gamepad_button_check, kPlayerPadBlock);
  // Blocking needs at least some playerBlock left; melee_target takes 1 from that global for each
  // blocked hit.
  if (!triggered || !(WGlob(WV.playerBlock).Real() > 0)) return result;
  // The trigger stays true while the key is held. Setting the state again each time would put the
  // animation back to frame 0, so only the idle alarm is renewed, which keeps the idle timeout
  // away while blocking.
  if (WGet(self, WV.state).Ne(kPlayerStateBlock)) Player_SetState(self, kPlayerStateBlock);
  Player_SetAlarm(self, WV.idleAlarm, WGet(self, WV.idleDelay));
  return result;
}

RValue* Player_SetLightAttack(QnObjectBase* self, QnObjectBase*, RValue* result, int, RValue**) {
  GameCodeFrame frame("vls_Script_set_light_attack");
  RValue_InitUndefined(result);
  // This is the held check, so the attack triggers on each call while the button is down; the
  // heavy attack uses the pressed checks and needs a new press.
  const bool mouse = WFn(self, WF.mouse_check_button, {1}).Truth();
  // The mouse flag is passed on separately so that an attack started from the pad keeps the
  // current facing instead of turning to the mouse.
  Player_Attack(self, mouse || Player_PadButton(self, WF.gamepad_button_check, kPlayerPadLight), mouse,
                kPlayerStateLight);
  return result;
}

RValue* Player_SetHeavyAttack(QnObjectBase* self, QnObjectBase*, RValue* result, int, RValue**) {
  GameCodeFrame frame("vls_Script_set_heavy_attack");
  RValue_InitUndefined(result);
  const bool mouse = WFn(self, WF.mouse_check_button_pressed, {2}).Truth();
  Player_Attack(self, mouse || Player_PadButton(self, WF.gamepad_button_check_pressed, kPlayerPadHeavy), mouse,
                kPlayerStateHeavy);
  return result;
}

}  // namespace

RValue* vls_GlobalScript_scr_player(QnObjectBase*, QnObjectBase*, RValue* result, int, RValue**) {
  GameCodeFrame frame("vls_GlobalScript_scr_player");
  World_BindGlobal(WV.rux_player_init_sprites, vls_Script_rux_player_init_sprites);
  World_BindGlobal(WV.rux_player_init_attacks, vls_Script_rux_player_init_attacks);
  World_BindGlobal(WV.rux_player_set_sprite, vls_Script_rux_player_set_sprite);
  World_BindGlobal(WV.rux_player_set_state, vls_Script_rux_player_set_state);
  World_BindGlobal(WV.rux_player_init_set_states, vls_Script_rux_player_init_set_states);
  World_BindGlobal(WV.collision_rectangle_rotated_list, vls_Script_collision_rectangle_rotated_list);
  return result;
}

RValue* vls_Script_rux_player_init_sprites(QnObjectBase* self, QnObjectBase*, RValue* result, int, RValue**) {
  GameCodeFrame frame("vls_Script_rux_player_init_sprites");
  RValue_InitUndefined(result);
  WPut(self, WV.mask_index, kWorldSpritePlayerMask);
  // Entry 5 is a plain number: entering state 5 keeps the sprite.
  World_SetElement(self, WV.sprites, static_cast<int32_t>(kPlayerStateReserved), -1);
  for (const PlayerStateSprite& s : kPlayerStateSprites) {
    const int32_t st = static_cast<int32_t>(s.state);
    // For the light attack this gives sprites[2][4] the third player sprite and sprites[2][6] the
    // speed 0.275, and the line after next gives sprites[2][7] the value 2.
    GameCode_SetElement2(self, WV.sprites, st, kPlayerFacingRight, s.sprite);
    GameCode_SetElement2(self, WV.sprites, st, kPlayerSlotImageSpeed, s.imageSpeed);
    // Only states 2 and 3 get cell 7. For the others nothing is written past cell 6, so cell 7
    // must not be read for them.
    if (s.activeFrame > 0) GameCode_SetElement2(self, WV.sprites, st, kPlayerSlotActiveFrame, s.activeFrame);
  }
  return result;
}

RValue* vls_Script_rux_player_init_attacks(QnObjectBase* self, QnObjectBase*, RValue* result, int, RValue**) {
  GameCodeFrame frame("vls_Script_rux_player_init_attacks");
  RValue_InitUndefined(result);
  const double boxes[2][4] = {{0, -40, 56, 40}, {0, -48, 64, 48}};
  for (int32_t k = 0; k < 4; ++k) {
    // The first index is the state and the second the position in the box, so attacks[2] becomes
    // 0, -40, 56, 40 and attacks[3] becomes 0, -48, 64, 48.
    GameCode_SetElement2(self, WV.attacks, static_cast<int32_t>(kPlayerStateLight), k, boxes[0][k]);
    GameCode_SetElement2(self, WV.attacks, static_cast<int32_t>(kPlayerStateHeavy), k, boxes[1][k]);
  }
  const double turns[] = {90, 180, 270, 0};
  // The table is indexed by facing and gives degrees: 1 is 90, 2 (left) is 180, 3 is 270 and 4
  // (right) is 0. Index 0 is given no value.
  for (int32_t facing = 1; facing <= 4; ++facing) World_SetElement(self, WV.attackDir, facing, turns[facing - 1]);
  return result;
}

RValue* vls_Script_rux_player_set_sprite(QnObjectBase* self, QnObjectBase*, RValue* result, int argc, RValue** args) {
  GameCodeFrame frame("vls_Script_rux_player_set_sprite");
  RValue_InitUndefined(result);
  World_With(self, kWorldObjectPlayer, Player_SetSpriteOn, GameCode_Arg(argc, args, 0));
  return result;
}

RValue* vls_Script_rux_player_set_state(QnObjectBase* self, QnObjectBase*, RValue* result, int argc, RValue** args) {
  GameCodeFrame frame("vls_Script_rux_player_set_state");
  RValue_InitUndefined(result);
  World_With(self, kWorldObjectPlayer, Player_SetStateOn, GameCode_Arg(argc, args, 0));
  return result;
}

RValue* vls_Script_rux_player_init_set_states(QnObjectBase* self, QnObjectBase*, RValue* result, int, RValue**) {
  GameCodeFrame frame("vls_Script_rux_player_init_set_states");
  RValue_InitUndefined(result);
  // The methods are bound to this instance, so they act on it whoever calls them, and each player
  // instance needs its own set.
  WPut(self, WV.set_dash, World_Method(Player_SetDash, self));
  WPut(self, WV.set_block, World_Method(Player_SetBlock, self));
  WPut(self, WV.set_light_attack, World_Method(Player_SetLightAttack, self));
  WPut(self, WV.set_heavy_attack, World_Method(Player_SetHeavyAttack, self));
  return result;
}
