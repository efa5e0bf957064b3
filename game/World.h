// World: the names and shared helpers of the game's player-side scripts and world objects (input
// tracking, the GUI bar, the controller, the player, chests, coins, hearts, signs).
//
// Owns: the name records of the variables and built-ins these scripts use; each resolves on first
// use (the loader does not patch them), like the enemy scripts' records.
// Does not: hold game state; every value lives in instances, structs or globals of the game.
// Threads: main thread only, inside the frame.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "Files/Code/Code_Link.h"
#include "game/Game.h"
#include "game/GameCode.h"

#define WORLD_VARIABLE_NAMES(X)                                                                     \
  X(input) X(moveInput) X(attackInput) X(heavyInput) X(dashInput) X(blockInput) X(inputLastUsed)     \
  X(inputText) X(gamepadDeadzone) X(gamepads) X(async_load) X(draw_gui_bar) X(playerHp)              \
  X(playerHpMax) X(playerBlock) X(playerBlockMax) X(coins) X(checkpointHp) X(checkpointCoins)        \
  X(coinIndex) X(animateHearts) X(heartIndex) X(shake) X(shakeTime) X(shakeAlarm) X(roomX) X(roomY)  \
  X(roomXPrev) X(roomYPrev) X(state) X(x) X(y) X(alarm) X(view_camera) X(room_width) X(room_height)   \
  X(sprites) X(mask_index) X(attacks) X(attackDir) X(set_dash) X(set_block) X(set_light_attack)      \
  X(set_heavy_attack) X(spriteDir) X(isLeftRight) X(spd) X(idleAlarm) X(idleDelay) X(dashShadows)    \
  X(dashShadowsSpacing) X(dashStopAlarm) X(dashShadowsAlarm) X(dashSpd) X(dashTime) X(dashDelayAlarm) \
  X(dashDelayTime) X(hitEnemies) X(hurtFlashCol) X(hurtAlarm) X(hurtTime) X(blockAlarm) X(blockDelay) \
  X(image_xscale) X(sprite_index) X(image_speed) X(image_index) X(mouse_x)                          \
  X(rux_player_init_sprites) X(rux_player_init_attacks) X(rux_player_set_sprite)                     \
  X(rux_player_set_state) X(rux_player_init_set_states) X(collision_rectangle_rotated_list)    \
  X(image_blend) X(image_alpha) X(image_angle) X(direction) X(speed) X(hp) X(stunAmt) X(stunMax)      \
  X(redFlashAlarm) X(redFlashTime) X(bbox_left) X(bbox_top) X(bbox_right) X(bbox_bottom) X(id)         \
  X(interact) X(timer) X(hpIncrement) X(visible) X(debug) X(object_index) X(goneTo) X(enemies)       \
  X(chests) X(hearts) X(room) X(setup_rooms) X(setup_saving) X(save_details) X(load_details)          \
  X(image_yscale) X(lines) X(halign) X(fnt) X(col) X(vSep) X(bkgCentreX) X(bkgBottomY) X(bkgCol)      \
  X(bkgAlpha) X(textXOffset) X(textYOffset)

#define WORLD_FUNCTION_NAMES(X)                                                                     \
  X(ds_map_find_value) X(gamepad_set_axis_deadzone) X(gamepad_set_vibration) X(array_push)           \
  X(array_get_index) X(array_delete) X(array_length) X(array_create) X(sprite_get_width)             \
  X(sprite_get_height) X(draw_sprite_part_ext) X(camera_set_view_target) X(camera_set_view_pos)      \
  X(camera_get_view_width) X(camera_get_view_height) X(random_range) X(instance_nearest)               \
  X(instance_destroy) X(instance_exists) X(draw_sprite) X(draw_sprite_part) X(draw_set_font)          \
  X(draw_set_colour) X(draw_set_halign) X(draw_text) X(string) X(sprite_get_number)                  \
  X(instance_number) X(instance_find) X(keyboard_check) X(keyboard_check_pressed)                     \
  X(gamepad_button_check) X(gamepad_button_check_pressed) X(mouse_check_button)                       \
  X(mouse_check_button_pressed) X(game_get_speed) X(merge_colour) X(show_debug_message) X(game_restart) \
  X(irandom_range) X(random) X(instance_create_layer) X(lengthdir_x) X(lengthdir_y)                   \
  X(gamepad_axis_value) X(gamepad_get_description) X(string_lower) X(string_count) X(place_free)      \
  X(point_direction) X(move_and_collide) X(ds_list_create) X(ds_list_destroy) X(ds_list_find_value)   \
  X(ds_list_add) X(collision_rectangle_list) X(rectangle_in_triangle) X(merge_color)                   \
  X(distance_to_object) X(collision_line) X(effect_create_above) X(camera_get_view_x)                 \
  X(camera_get_view_y) X(move_towards_point) X(move_bounce_solid) X(ds_map_create) X(ds_map_set)       \
  X(ds_map_exists) X(room_get_name) X(draw_sprite_ext) X(draw_self) X(sprite_get_xoffset)              \
  X(sprite_get_yoffset) X(room_goto) X(asset_get_index) X(variable_struct_get_names)                  \
  X(variable_struct_get) X(string_pos) X(string_replace_all) X(string_width) X(draw_set_alpha)         \
  X(draw_rectangle)

// Asset indices of the game data that these scripts name.
constexpr int32_t kWorldObjectControl = 12;
constexpr int32_t kWorldObjectInputControl = 20;
constexpr int32_t kWorldObjectPlayer = 21;
constexpr int32_t kWorldObjectPlayerSpawn = 22;
constexpr int32_t kWorldSpriteBlockBar = 53;
constexpr int32_t kWorldSpriteBarBackground = 54;
constexpr int32_t kWorldSpriteDashIcon = 55;
constexpr int32_t kWorldSpriteBarFill = 57;
constexpr int32_t kWorldSpriteCoinIcon = 58;
constexpr int32_t kWorldObjectShrapnel = 23;
constexpr int32_t kWorldObjectEnemyParent = 3;
constexpr int32_t kWorldObjectChest = 10;
constexpr int32_t kWorldObjectCoin = 16;
constexpr int32_t kWorldObjectHeart = 17;
constexpr int32_t kWorldObjectSightBlocker = 24;
constexpr int32_t kWorldSpriteInteractPrompt = 59;
constexpr int32_t kWorldObjectEffect = 13;
constexpr int32_t kWorldObjectObstacleParent = 18;
constexpr int32_t kWorldFontGame = 0;
constexpr int32_t kWorldSpritePlayerIdle = 1;  // then move, light attack, heavy attack, dash, block, dead
constexpr int32_t kWorldSpritePlayerMask = 8;
constexpr int32_t kWorldPlayerStateDead = 7;

struct WorldVariableNames {
#define WORLD_DECLARE_NAME(n) LinkNameRecord n{#n, -1, 0};
  WORLD_VARIABLE_NAMES(WORLD_DECLARE_NAME)
#undef WORLD_DECLARE_NAME
};
struct WorldFunctionNames {
#define WORLD_DECLARE_NAME(n) LinkNameRecord n{#n, -1, 0};
  WORLD_FUNCTION_NAMES(WORLD_DECLARE_NAME)
#undef WORLD_DECLARE_NAME
};

extern WorldVariableNames g_WorldVars;
extern WorldFunctionNames g_WorldFns;

namespace world_code {
inline WorldVariableNames& WV = g_WorldVars;
inline WorldFunctionNames& WF = g_WorldFns;
inline GValue WGet(QnObjectBase* s, LinkNameRecord& n) { return GameCode_Get(s, n); }
inline void WPut(QnObjectBase* s, LinkNameRecord& n, const GValue& v) { GameCode_Set(s, n, v); }
inline GValue WGlob(LinkNameRecord& n) { return GameCode_GetGlobal(n); }
inline GValue WFn(QnObjectBase* s, LinkNameRecord& f, std::initializer_list<GValue> a) {
  return GameCode_Call(s, s, f, a);
}
// An object index as compiled code passes it.
GValue World_Object(int32_t object);
// Binds a compiled script as the global function of its name, as a script file's global code does.
void World_BindGlobal(LinkNameRecord& name, ScriptFunction fn);
// Runs a compiled script directly, as compiled callers do, with the values as its arguments.
GValue World_Run(ScriptFunction fn, QnObjectBase* self, std::initializer_list<GValue> args);
// A method value of a compiled function bound to self.
GValue World_Method(ScriptFunction fn, QnObjectBase* self);
// Runs fn for every instance of the object, as with (object) does.
void World_With(QnObjectBase* self, int32_t object, void (*fn)(QnObjectBase* instance, const GValue& arg), const GValue& arg);
// self.name[index] = value, making the array as needed.
void World_SetElement(QnObjectBase* self, LinkNameRecord& name, int32_t index, const GValue& value);
// object.name = value on the object's first instance; a missing instance is the runtime's script
// error, as the compiled field write reports it.
void World_SetOn(QnObjectBase* self, int32_t object, LinkNameRecord& name, const GValue& value);
// object.alarm[index] = value, likewise.
void World_SetAlarmOn(QnObjectBase* self, int32_t object, int32_t index, const GValue& value);
// Whether a value is an array.
inline bool World_IsArray(const GValue& v) { return v.Kind() == VALUE_ARRAY; }
// Stops the vibration of the first listed pad; with no pad listed there is nothing to stop.
void World_StopPadVibration(QnObjectBase* self);
// A new empty struct, as the runtime's anonymous-struct constructor makes it.
GValue World_NewStruct();
}  // namespace world_code
