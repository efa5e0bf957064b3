// Enemy: the compiled scripts and events of the game's enemy AI, and the names they use.
//
// The enemies are game code: seven enemy objects share one state machine (scr_qorin_logic), one
// set-up script file (scr_qorin_init) and two attacks (scr_qorin_attacks); the AI controller object
// builds the room's planning grid and owns the enemies' global switches. Every function here has
// the compiled-code signature and the compiled name (vls_Script_..., vls_Object_..., vls_GlobalScript_...).
//
// Owns: the name records of the variables and built-ins these scripts use (patched by the loader
// when the game's link record lists them, else resolved on first use) and the table of the script
// rows, which the game's link record takes over (Enemy_ScriptRows).
// Does not: author the game data (objects, sprites and rooms are the data builder's), or the player
// side of a hit (its variables are only written as the attacks require).
// Threads: main thread only, inside the frame.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "Files/Code/Code_Link.h"
#include "game/GameCode.h"

// ---- Asset indices of the game data that the scripts name -------------------------------------------
constexpr int32_t kEnemyObjectParent = 3;      // every enemy object descends from it
constexpr int32_t kEnemyObjectShortHurt = 7;   // the kind with the short hurt and no knock-back
constexpr int32_t kEnemyObjectBlockEffect = 9;
constexpr int32_t kEnemyObjectDeathEffect = 11;
constexpr int32_t kEnemyObjectControl = 12;     // owner of the camera shake
constexpr int32_t kEnemyObjectHitEffect = 13;
constexpr int32_t kEnemyObjectBullet = 14;
constexpr int32_t kEnemyObjectFlag = 15;
constexpr int32_t kEnemyObjectWall = 19;
constexpr int32_t kEnemyObjectPlayer = 21;
constexpr int32_t kEnemySpriteAlert = 0;
constexpr int32_t kEnemySpriteDeadMask = 12;

// Script rows whose ids the game data fixes (100000 + row).
constexpr int32_t kEnemyRowBulletConstructor = 16;
constexpr int32_t kEnemyRowShootTarget = 17;
constexpr int32_t kEnemyRowMeleeTarget = 18;

// ---- Names ------------------------------------------------------------------------------------------

#define ENEMY_VARIABLE_NAMES(X)                                                                          \
  X(behaviour) X(state) X(lastState) X(spd) X(visionObstacle) X(moveObstacle) X(target) X(maxHp) X(hp)    \
  X(dmg) X(attackDelay) X(projSpeed) X(behaviourPath) X(chasePath) X(targetPathPoint) X(nextPathPoint)   \
  X(targX) X(targY) X(goalX) X(goalY) X(forgetTargAlarm) X(unstickWaitAlarm) X(attackDelayAlarm)         \
  X(hurtFinishAlarm) X(attacked) X(stoppedX) X(stoppedY) X(lastSpriteDirX) X(lastSpriteDirY)             \
  X(unstickCount) X(unstickMax) X(minX) X(minY) X(maxX) X(maxY) X(flag) X(rotateOnSpot) X(rotate)        \
  X(sightCount) X(eId) X(followPath) X(spriteDir) X(angle) X(legsDir) X(rotSpd) X(actionInd)             \
  X(attackCanRot) X(weaponRotates) X(legsInd) X(weaponInd) X(weaponDir) X(sight) X(range) X(vision)      \
  X(visionRectWidth) X(visionConeAngle) X(visionConeLines) X(visionLosXOffset) X(visionLosYOffset)       \
  X(rememberTargetTime) X(weaponLosXOffset) X(weaponLosYOffset) X(weaponLosWidth) X(weaponRotXOffset)    \
  X(weaponRotYOffset) X(alert1ExampleAlarm) X(alert2ExampleAlarm) X(alertExampleTime) X(stunAmt)        \
  X(stunMax) X(redFlashAlarm) X(redFlashTime) X(sprites) X(legsSprites) X(weaponSprites)                 \
  X(spritesType) X(aiGrid) X(cellSize) X(aiAhead) X(prunePaths) X(debug) X(playerHp) X(playerBlock)      \
  X(hurtAlarm) X(hurtTime) X(shake) X(shakeTime) X(shakeAlarm) X(x) X(y) X(direction) X(image_index)     \
  X(image_speed) X(image_number) X(sprite_index) X(image_blend) X(image_xscale) X(image_yscale)          \
  X(image_angle) X(image_alpha) X(xprevious) X(yprevious) X(xstart) X(ystart) X(sprite_xoffset) X(sprite_yoffset)       \
  X(alarm) X(mask_index) X(object_index) X(room_width) X(room_height) X(bbox_left) X(bbox_top)           \
  X(bbox_right) X(bbox_bottom) X(speed) X(view_camera)                                                   \
  X(qorin_init_state_sprites) X(qorin_init_legs_sprites) X(qorin_init_weapon_sprites) X(qorin_init_roam) \
  X(qorin_init_patrol) X(qorin_init_sprite) X(qorin_init_stats) X(qorin_init_vision)                     \
  X(qorin_get_sprite_dir) X(qorin_set_sprite) X(qorin_set_state) X(qorin_step_logic) X(qorin_draw_self)  \
  X(qorin_check_vision_los) X(qorin_alarm_forget_target) X(qorin_alarm_unstick)                          \
  X(qorin_alarm_attack_delay_finished) X(qorin_alarm_finish_hurt) X(qorin_clean_up) X(qorin_prune_path)  \
  X(qorin_roam_new_path) X(qorin_draw_debug) X(qorin_get_weapon_los) X(collision_rectangle_rotated)      \
  X(draw_rectangle_rotated) X(shoot_target) X(melee_target) X(gradual_rotate)

#define ENEMY_FUNCTION_NAMES(X)                                                                          \
  X(path_add) X(path_add_point) X(path_set_closed) X(path_delete) X(path_assign) X(path_get_number)       \
  X(path_get_point_x) X(path_get_point_y) X(sprite_get_speed) X(sprite_get_xoffset) X(sprite_get_yoffset) \
  X(sprite_get_height) X(object_get_name) X(game_get_speed) X(show_debug_message) X(show_message)         \
  X(game_end) X(string) X(collision_circle) X(collision_line) X(collision_line_list)                      \
  X(collision_rectangle_list) X(distance_to_object) X(rectangle_in_triangle) X(ds_list_create)           \
  X(ds_list_destroy) X(ds_list_find_value) X(place_meeting) X(instance_place) X(move_and_collide)         \
  X(mp_grid_path) X(mp_grid_create) X(mp_grid_add_instances) X(mp_grid_destroy) X(mp_potential_step_object) \
  X(mp_potential_settings) X(irandom_range) X(instance_create_layer) X(instance_destroy)                  \
  X(instance_exists) X(instance_number) X(instance_find) X(merge_color) X(draw_line) X(draw_triangle)     \
  X(draw_circle) X(draw_path) X(draw_text) X(draw_set_colour) X(draw_get_color) X(draw_set_halign)       \
  X(draw_healthbar) X(draw_sprite) X(draw_sprite_ext) X(view_get_hport) X(room_restart) X(randomise)     \
  X(path_start) X(path_end) X(method) X(asset_get_index) X(path_clear_points)

struct EnemyVariableNames {
#define ENEMY_DECLARE_NAME(n) LinkNameRecord n{#n, -1, 0};
  ENEMY_VARIABLE_NAMES(ENEMY_DECLARE_NAME)
#undef ENEMY_DECLARE_NAME
};
struct EnemyFunctionNames {
#define ENEMY_DECLARE_NAME(n) LinkNameRecord n{#n, -1, 0};
  ENEMY_FUNCTION_NAMES(ENEMY_DECLARE_NAME)
#undef ENEMY_DECLARE_NAME
};

extern EnemyVariableNames g_EnemyVars;
extern EnemyFunctionNames g_EnemyFns;

// The name records, null-terminated, for the game's link record lists.
LinkNameRecord** Enemy_VariableRecords();
LinkNameRecord** Enemy_FunctionRecords();

// One compiled function of the enemy code and its row name.
struct EnemyScriptRow {
  const char* name;
  void* function;
  int32_t fixedRow;  // the row the game data fixes, -1 where the game's record chooses
};
// Every compiled function of the enemy code; count in *count.
const EnemyScriptRow* Enemy_ScriptRows(int32_t* count);
// Fills the enemy code's rows into the game's script table: the rows the game data fixes at their
// places, every other row from firstFreeRow on (name records left null). Answers the row after the
// last one written, or -1 (nothing written) when the table is too short or a fixed row is taken.
int32_t Enemy_FillLinkRows(LinkScriptRow* rows, int32_t rowCount, int32_t firstFreeRow);

// ---- Compiled functions -------------------------------------------------------------------------------

#define ENEMY_SCRIPT(name) \
  RValue* vls_Script_##name(QnObjectBase* self, QnObjectBase* other, RValue* result, int argc, RValue** args)
#define ENEMY_EVENT(name) void vls_Object_##name(QnObjectBase* self, QnObjectBase* other)

ENEMY_SCRIPT(qorin_init_state_sprites);
ENEMY_SCRIPT(qorin_init_legs_sprites);
ENEMY_SCRIPT(qorin_init_weapon_sprites);
ENEMY_SCRIPT(qorin_init_roam);
ENEMY_SCRIPT(qorin_init_patrol);
ENEMY_SCRIPT(qorin_init_sprite);
ENEMY_SCRIPT(qorin_init_stats);
ENEMY_SCRIPT(qorin_init_vision);
ENEMY_SCRIPT(qorin_get_sprite_dir);
ENEMY_SCRIPT(qorin_set_sprite);
ENEMY_SCRIPT(qorin_set_state);
ENEMY_SCRIPT(qorin_step_logic);
ENEMY_SCRIPT(qorin_draw_self);
ENEMY_SCRIPT(qorin_check_vision_los);
ENEMY_SCRIPT(qorin_alarm_forget_target);
ENEMY_SCRIPT(qorin_alarm_unstick);
ENEMY_SCRIPT(qorin_alarm_attack_delay_finished);
ENEMY_SCRIPT(qorin_alarm_finish_hurt);
ENEMY_SCRIPT(qorin_clean_up);
ENEMY_SCRIPT(qorin_prune_path);
ENEMY_SCRIPT(qorin_roam_new_path);
ENEMY_SCRIPT(qorin_draw_debug);
ENEMY_SCRIPT(qorin_get_weapon_los);
ENEMY_SCRIPT(collision_rectangle_rotated);
ENEMY_SCRIPT(draw_rectangle_rotated);
ENEMY_SCRIPT(shoot_target);
ENEMY_SCRIPT(melee_target);
ENEMY_SCRIPT(gradual_rotate);
ENEMY_SCRIPT(scr_qorin_attacks_gml_Struct);  // the bullet's struct constructor

// Every enemy object has these events; the kinds with a red tint add Alarm 4, and the sentry, which
// plans no paths, has neither Alarm 1 nor Clean Up.
#define ENEMY_KIND_EVENT_LIST(X, obj) \
  X(obj##_Create_0) X(obj##_Alarm_0) X(obj##_Alarm_2) X(obj##_Alarm_3) X(obj##_Step_0) X(obj##_Draw_0)
#define ENEMY_ROUTE_EVENT_LIST(X, obj) ENEMY_KIND_EVENT_LIST(X, obj) X(obj##_Alarm_1) X(obj##_CleanUp_0)
#define ENEMY_TINTED_EVENT_LIST(X, obj) ENEMY_ROUTE_EVENT_LIST(X, obj) X(obj##_Alarm_4)
#define ENEMY_EVENT_LIST(X)                                                                                    \
  ENEMY_TINTED_EVENT_LIST(X, obj_ai_ghoul) ENEMY_TINTED_EVENT_LIST(X, obj_ai_guard)                            \
  ENEMY_ROUTE_EVENT_LIST(X, obj_ai_roam_four_dir) ENEMY_ROUTE_EVENT_LIST(X, obj_ai_roam)                       \
  ENEMY_ROUTE_EVENT_LIST(X, obj_ai_search_destroy) ENEMY_KIND_EVENT_LIST(X, obj_ai_sentry)                     \
  ENEMY_TINTED_EVENT_LIST(X, obj_ai_skeleton)                                                                  \
  X(obj_ai_control_Create_0) X(obj_ai_control_Other_2) X(obj_ai_control_Draw_64) X(obj_ai_control_KeyPress_84) \
  X(obj_ai_control_KeyPress_82) X(obj_ai_control_CleanUp_0)
#define ENEMY_DECLARE_EVENT(name) ENEMY_EVENT(name);
ENEMY_EVENT_LIST(ENEMY_DECLARE_EVENT)
#undef ENEMY_DECLARE_EVENT

RValue* vls_GlobalScript_scr_qorin_init(QnObjectBase* self, QnObjectBase* other, RValue* result, int argc, RValue** args);
RValue* vls_GlobalScript_scr_qorin_logic(QnObjectBase* self, QnObjectBase* other, RValue* result, int argc, RValue** args);
RValue* vls_GlobalScript_scr_qorin_attacks(QnObjectBase* self, QnObjectBase* other, RValue* result, int argc, RValue** args);
RValue* vls_GlobalScript_scr_gradual_rotate(QnObjectBase* self, QnObjectBase* other, RValue* result, int argc, RValue** args);

// ---- Direct calls between the compiled scripts --------------------------------------------------------

using EnemyScriptFn = RValue* (*)(QnObjectBase*, QnObjectBase*, RValue*, int, RValue**);
// Calls a compiled script directly (as compiled callers do) with the values as its arguments.
GValue Enemy_Run(EnemyScriptFn fn, QnObjectBase* self, QnObjectBase* other, std::initializer_list<GValue> args);

namespace enemy_code {
// Short forms used throughout the enemy scripts.
inline EnemyVariableNames& V = g_EnemyVars;
inline EnemyFunctionNames& F = g_EnemyFns;
inline GValue Get(QnObjectBase* s, LinkNameRecord& n) { return GameCode_Get(s, n); }
inline double Num(QnObjectBase* s, LinkNameRecord& n) { return GameCode_GetReal(s, n); }
inline void Put(QnObjectBase* s, LinkNameRecord& n, const GValue& v) { GameCode_Set(s, n, v); }
inline GValue Glob(LinkNameRecord& n) { return GameCode_GetGlobal(n); }
inline GValue Fn(QnObjectBase* s, LinkNameRecord& f, std::initializer_list<GValue> a) {
  return GameCode_Call(s, s, f, a);
}
inline double FnNum(QnObjectBase* s, LinkNameRecord& f, std::initializer_list<GValue> a) {
  return GameCode_Call(s, s, f, a).Real();
}
// Whether a collision result names an instance (not the no-one value -4).
bool Hit(const GValue& result);
// target.x, target.y of the enemy's target.
double TargetX(QnObjectBase* s);
double TargetY(QnObjectBase* s);
// The angle helpers of the engine's conventions (degrees, y down).
double LengthdirX(double len, double dir);
double LengthdirY(double len, double dir);
double PointDirection(double x1, double y1, double x2, double y2);
double PointDistance(double x1, double y1, double x2, double y2);
double AngleDifference(double a, double b);
// The frames the current animation advances per step.
double AnimStep(QnObjectBase* s);
// Script integers (state, behaviour numbers) as the compiled code passes them.
inline GValue I(int64_t i) { return GValue::Int64(i); }
inline GValue B(bool b) { return GValue::Bool(b); }
// self.alarm[index] and its write, the alarm number read from a variable.
double Alarm(QnObjectBase* s, LinkNameRecord& alarmNumber);
void SetAlarm(QnObjectBase* s, LinkNameRecord& alarmNumber, const GValue& steps);
// Point i of a path (x or y); (0, 0) outside the path.
double PathX(QnObjectBase* s, const GValue& path, const GValue& i);
double PathY(QnObjectBase* s, const GValue& path, const GValue& i);
double PathCount(QnObjectBase* s, const GValue& path);
// sprites[state][8], the image speed of the current state.
GValue StateImageSpeed(QnObjectBase* s);
// Keeps the enemy's origin inside the room.
void ClampToRoom(QnObjectBase* s);
// Calls of the other compiled scripts with the enemy as self.
bool SeesTarget(QnObjectBase* s);
void SetState(QnObjectBase* s, int64_t state);
void SetStateValue(QnObjectBase* s, const GValue& state);
}  // namespace enemy_code
