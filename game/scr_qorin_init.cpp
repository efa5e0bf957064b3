// scr_qorin_init: the set-up scripts that fill an enemy's record from its Create event, and the
// script file's global-init code (spritesType -1 and the eight bindings).
#include "Files/Code/Code_CallFrame.h"
#include "Files/Code/Code_Variable.h"
#include "game/Enemy.h"

using namespace enemy_code;

namespace {

// Registers the enemy scripts under their global names and prepares single enemy instances. The
// global-init functions store methods on the global object; the qorin_init scripts then write one
// instance's stats, sprites, vision and movement limits. qorin_init_stats also resets the state
// and path variables, creates the paths and runs the roam or patrol set-up that fits the
// behaviour. Order matters: qorin_init_sprite sets the spriteDir that qorin_init_weapon_sprites
// reads, and the patrol set-up reads the spritesType global.
constexpr int64_t kInitBehaviourRoam = 0;
constexpr int64_t kInitBehaviourPatrol = 1;
constexpr int64_t kInitBehaviourSentry = 4;
constexpr int32_t kInitStateRows = 6;
constexpr double kInitUnstickMax = 5;

// Builds a method whose self is the global object and stores it under the given name, which is how
// game code finds the script.
void InitBind(LinkNameRecord& name, EnemyScriptFn fn) {
  GValue method;
  RValue_Free(&method.v);
  RValue_NewMethod(&method.v, fn, g_GlobalObject);
  GameCode_SetGlobal(name, method);
}

// Row k of a two-entry table (legs or weapon) from arguments 2k and 2k + 1, for k = 0 to 5.
void InitPairTable(QnObjectBase* self, LinkNameRecord& table, int argc, RValue** args) {
  // The rows are the enemy states 0 to 5, so a full call has 12 arguments; state 2, for example,
  // takes arguments 4 and 5 into cells 0 and 1 of row 2.
  for (int32_t k = 0; k < kInitStateRows; ++k) {
    GameCode_SetElement2(self, table, k, 0, GameCode_Arg(argc, args, 2 * k));
    GameCode_SetElement2(self, table, k, 1, GameCode_Arg(argc, args, 2 * k + 1));
  }
}

}  // namespace

RValue* vls_GlobalScript_scr_qorin_init(QnObjectBase*, QnObjectBase*, RValue* result, int, RValue**) {
  GameCodeFrame frame("vls_GlobalScript_scr_qorin_init");
  // -1 matches none of the types 0 to 3 that the logic tests. While it stands, LogicSpriteDir
  // returns the current direction for any angle.
  GameCode_SetGlobal(g_EnemyVars.spritesType, GValue::Int64(-1));
  InitBind(g_EnemyVars.qorin_init_state_sprites, vls_Script_qorin_init_state_sprites);
  InitBind(g_EnemyVars.qorin_init_legs_sprites, vls_Script_qorin_init_legs_sprites);
  InitBind(g_EnemyVars.qorin_init_weapon_sprites, vls_Script_qorin_init_weapon_sprites);
  InitBind(g_EnemyVars.qorin_init_roam, vls_Script_qorin_init_roam);
  InitBind(g_EnemyVars.qorin_init_patrol, vls_Script_qorin_init_patrol);
  InitBind(g_EnemyVars.qorin_init_sprite, vls_Script_qorin_init_sprite);
  InitBind(g_EnemyVars.qorin_init_stats, vls_Script_qorin_init_stats);
  InitBind(g_EnemyVars.qorin_init_vision, vls_Script_qorin_init_vision);
  return result;
}

RValue* vls_GlobalScript_scr_qorin_logic(QnObjectBase*, QnObjectBase*, RValue* result, int, RValue**) {
  GameCodeFrame frame("vls_GlobalScript_scr_qorin_logic");
  // Each line binds a different name, so their order is free. The list also covers scripts for
  // vision, paths and drawing, and a new script needs its own line here to be reachable by name.
  InitBind(g_EnemyVars.qorin_get_sprite_dir, vls_Script_qorin_get_sprite_dir);
  InitBind(g_EnemyVars.qorin_set_sprite, vls_Script_qorin_set_sprite);
  InitBind(g_EnemyVars.qorin_set_state, vls_Script_qorin_set_state);
  InitBind(g_EnemyVars.qorin_step_logic, vls_Script_qorin_step_logic);
  InitBind(g_EnemyVars.qorin_draw_self, vls_Script_qorin_draw_self);
  InitBind(g_EnemyVars.qorin_check_vision_los, vls_Script_qorin_check_vision_los);
  InitBind(g_EnemyVars.qorin_alarm_forget_target, vls_Script_qorin_alarm_forget_target);
  InitBind(g_EnemyVars.qorin_alarm_unstick, vls_Script_qorin_alarm_unstick);
  InitBind(g_EnemyVars.qorin_alarm_attack_delay_finished, vls_Script_qorin_alarm_attack_delay_finished);
  InitBind(g_EnemyVars.qorin_alarm_finish_hurt, vls_Script_qorin_alarm_finish_hurt);
  InitBind(g_EnemyVars.qorin_clean_up, vls_Script_qorin_clean_up);
  InitBind(g_EnemyVars.qorin_prune_path, vls_Script_qorin_prune_path);
  InitBind(g_EnemyVars.qorin_roam_new_path, vls_Script_qorin_roam_new_path);
  InitBind(g_EnemyVars.qorin_draw_debug, vls_Script_qorin_draw_debug);
  InitBind(g_EnemyVars.qorin_get_weapon_los, vls_Script_qorin_get_weapon_los);
  InitBind(g_EnemyVars.collision_rectangle_rotated, vls_Script_collision_rectangle_rotated);
  InitBind(g_EnemyVars.draw_rectangle_rotated, vls_Script_draw_rectangle_rotated);
  return result;
}

RValue* vls_GlobalScript_scr_qorin_attacks(QnObjectBase*, QnObjectBase*, RValue* result, int, RValue**) {
  GameCodeFrame frame("vls_GlobalScript_scr_qorin_attacks");
  // The bullet's constructor has no binding here because shoot_target calls its function directly.
  InitBind(g_EnemyVars.shoot_target, vls_Script_shoot_target);
  InitBind(g_EnemyVars.melee_target, vls_Script_melee_target);
  return result;
}

RValue* vls_GlobalScript_scr_gradual_rotate(QnObjectBase*, QnObjectBase*, RValue* result, int, RValue**) {
  GameCodeFrame frame("vls_GlobalScript_scr_gradual_rotate");
  InitBind(g_EnemyVars.gradual_rotate, vls_Script_gradual_rotate);
  return result;
}

ENEMY_SCRIPT(qorin_init_sprite) {
  GameCodeFrame frame("vls_Script_qorin_init_sprite");
  (void)other;
  Put(self, g_EnemyVars.mask_index, GameCode_Arg(argc, args, 0));
  Put(self, g_EnemyVars.spriteDir, GameCode_Arg(argc, args, 1));
  // Body and legs both start at the instance's direction, and gradual_rotate turns them from
  // there, so direction must be set before this script runs.
  Put(self, g_EnemyVars.angle, Get(self, g_EnemyVars.direction));
  Put(self, g_EnemyVars.legsDir, Get(self, g_EnemyVars.direction));
  Put(self, g_EnemyVars.rotSpd, GameCode_Arg(argc, args, 2));
  // With attackCanRot false, the body turns during an attack only while image_index is below
  // actionInd.
  Put(self, g_EnemyVars.actionInd, GameCode_Arg(argc, args, 3));
  Put(self, g_EnemyVars.attackCanRot, GameCode_Arg(argc, args, 4));
  Put(self, g_EnemyVars.weaponRotates, GameCode_Arg(argc, args, 5));
  return result;
}

ENEMY_SCRIPT(qorin_init_state_sprites) {
  GameCodeFrame frame("vls_Script_qorin_init_state_sprites");
  (void)other;
  const int32_t s = GameCode_Arg(argc, args, 0).Int();
  // Cell 8 holds the state's animation speed, which LogicSetSprite copies to image_speed; cells 0
  // to 7 hold the directions.
  GameCode_SetElement2(self, g_EnemyVars.sprites, s, 8, GameCode_Arg(argc, args, 1));
  // Directions go in steps of 45 degrees, so argument 2 is the sprite for 0 degrees and argument
  // 6, in cell 4, the one for 180. An entry of -1 means the direction has no sprite of its own.
  for (int32_t i = 0; i < 8; ++i) GameCode_SetElement2(self, g_EnemyVars.sprites, s, i, GameCode_Arg(argc, args, 2 + i));
  return result;
}

ENEMY_SCRIPT(qorin_init_legs_sprites) {
  GameCodeFrame frame("vls_Script_qorin_init_legs_sprites");
  (void)other;
  Put(self, g_EnemyVars.legsInd, 0);
  // LogicSetSprite reads cell 0 of the state's row and takes -1 there to mean that the state has
  // no legs.
  InitPairTable(self, g_EnemyVars.legsSprites, argc, args);
  return result;
}

ENEMY_SCRIPT(qorin_init_weapon_sprites) {
  GameCodeFrame frame("vls_Script_qorin_init_weapon_sprites");
  (void)other;
  Put(self, g_EnemyVars.weaponInd, 0);
  // Turns the direction index into degrees: a spriteDir of 2 gives 90. qorin_init_sprite must have
  // run first.
  Put(self, g_EnemyVars.weaponDir, Num(self, g_EnemyVars.spriteDir) * 45);
  InitPairTable(self, g_EnemyVars.weaponSprites, argc, args);
  return result;
}

ENEMY_SCRIPT(qorin_init_roam) {
  GameCodeFrame frame("vls_Script_qorin_init_roam");
  (void)other, (void)argc, (void)args;
  const double xo = Num(self, g_EnemyVars.sprite_xoffset);
  const double yo = Num(self, g_EnemyVars.sprite_yoffset);
  // The limits are for the sprite's origin. In a room 1000 wide, an x offset of 32 gives 32 to
  // 968, which keeps a sprite with a centred origin inside the room. The instance must already
  // have its sprite, as the offsets come from it.
  Put(self, g_EnemyVars.minX, xo);
  Put(self, g_EnemyVars.minY, yo);
  Put(self, g_EnemyVars.maxX, Num(self, g_EnemyVars.room_width) - xo);
  Put(self, g_EnemyVars.maxY, Num(self, g_EnemyVars.room_height) - yo);
  return result;
}

ENEMY_SCRIPT(qorin_init_patrol) {
  GameCodeFrame frame("vls_Script_qorin_init_patrol");
  (void)other, (void)argc, (void)args;
  Put(self, g_EnemyVars.flag, -1);
  Put(self, g_EnemyVars.rotateOnSpot, GValue::Bool(true));
  // rotateOnSpot stays true only for type 0, the form with freely turned sprites, so spritesType
  // must hold its final value before this runs.
  if (!Glob(g_EnemyVars.spritesType).Eq(0)) Put(self, g_EnemyVars.rotateOnSpot, GValue::Bool(false));
  return result;
}

ENEMY_SCRIPT(qorin_init_stats) {
  GameCodeFrame frame("vls_Script_qorin_init_stats");
  const GValue kind = GameCode_Arg(argc, args, 0);
  Put(self, g_EnemyVars.spd, GameCode_Arg(argc, args, 1));
  Put(self, g_EnemyVars.visionObstacle, GameCode_Arg(argc, args, 2));
  Put(self, g_EnemyVars.moveObstacle, GameCode_Arg(argc, args, 3));
  Put(self, g_EnemyVars.target, GameCode_Arg(argc, args, 4));
  Put(self, g_EnemyVars.maxHp, GameCode_Arg(argc, args, 5));
  // Health starts full: both hp and maxHp come from argument 5.
  Put(self, g_EnemyVars.hp, GameCode_Arg(argc, args, 5));
  Put(self, g_EnemyVars.dmg, GameCode_Arg(argc, args, 6));
  Put(self, g_EnemyVars.attackDelay, GameCode_Arg(argc, args, 7));
  Put(self, g_EnemyVars.projSpeed, GameCode_Arg(argc, args, 8));
  Put(self, g_EnemyVars.lastState, -1);
  Put(self, g_EnemyVars.state, -1);
  Put(self, g_EnemyVars.targetPathPoint, -1);
  // Gives 0, the first point of a path, while -1 means that no point has been reached;
  // qorin_set_state resets the pair in the same way.
  Put(self, g_EnemyVars.nextPathPoint, Num(self, g_EnemyVars.targetPathPoint) + 1);
  Put(self, g_EnemyVars.targX, TargetX(self));
  Put(self, g_EnemyVars.targY, TargetY(self));
  if (!kind.Eq(GValue::Int64(kInitBehaviourSentry))) {
    // A path made by path_add lasts until path_delete is called on it. The instance owns both
    // paths, and qorin_clean_up deletes them.
    Put(self, g_EnemyVars.behaviourPath, Fn(self, g_EnemyFns.path_add, {}));
    Put(self, g_EnemyVars.chasePath, Fn(self, g_EnemyFns.path_add, {}));
  }
  // These four hold indexes into the alarm array, not times. They must stay different, or one
  // timer would overwrite another, and must match the alarm events that handle them.
  Put(self, g_EnemyVars.forgetTargAlarm, 0);
  Put(self, g_EnemyVars.unstickWaitAlarm, 1);
  Put(self, g_EnemyVars.attackDelayAlarm, 2);
  Put(self, g_EnemyVars.hurtFinishAlarm, 3);
  Put(self, g_EnemyVars.attacked, GValue::Bool(false));
  Put(self, g_EnemyVars.stoppedX, -1);
  Put(self, g_EnemyVars.stoppedY, -1);
  // Starting from the spawn point means that a directional enemy must travel some way before its
  // first change of facing outside an attack.
  Put(self, g_EnemyVars.lastSpriteDirX, Get(self, g_EnemyVars.x));
  Put(self, g_EnemyVars.lastSpriteDirY, Get(self, g_EnemyVars.y));
  Put(self, g_EnemyVars.unstickCount, 0);
  Put(self, g_EnemyVars.unstickMax, kInitUnstickMax);
  Put(self, g_EnemyVars.behaviour, kind);
  const GValue b = Get(self, g_EnemyVars.behaviour);
  // Behaviours other than 0, 1 and 4 get no further set-up.
  if (b.Eq(GValue::Int64(kInitBehaviourRoam))) {
    Enemy_Run(vls_Script_qorin_init_roam, self, other, {});
  } else if (b.Eq(GValue::Int64(kInitBehaviourPatrol))) {
    Enemy_Run(vls_Script_qorin_init_patrol, self, other, {});
  } else if (b.Eq(GValue::Int64(kInitBehaviourSentry))) {
    // For a sentry, LogicTurnedSpriteEnd turns the body outside an attack only while rotate is
    // false.
    Put(self, g_EnemyVars.rotate, GValue::Bool(false));
    Put(self, g_EnemyVars.sightCount, 0);
  }
  return result;
}

ENEMY_SCRIPT(qorin_init_vision) {
  GameCodeFrame frame("vls_Script_qorin_init_vision");
  (void)other;
  // The position in this list is the argument number: argument 1 is range, argument 8
  // rememberTargetTime. Inserting a name shifts the later arguments for each caller, and the
  // loop's 14 must match the length.
  LinkNameRecord* names[] = {&g_EnemyVars.sight,           &g_EnemyVars.range,
                             &g_EnemyVars.vision,          &g_EnemyVars.visionRectWidth,
                             &g_EnemyVars.visionConeAngle, &g_EnemyVars.visionConeLines,
                             &g_EnemyVars.visionLosXOffset, &g_EnemyVars.visionLosYOffset,
                             &g_EnemyVars.rememberTargetTime, &g_EnemyVars.weaponLosXOffset,
                             &g_EnemyVars.weaponLosYOffset, &g_EnemyVars.weaponLosWidth,
                             &g_EnemyVars.weaponRotXOffset, &g_EnemyVars.weaponRotYOffset};
  for (int i = 0; i < 14; ++i) Put(self, *names[i], GameCode_Arg(argc, args, i));
  return result;
}
