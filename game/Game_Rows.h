// Game_Rows: the script table of the compiled game, one row per compiled function, in row order.
//
// The row order is the game's contract with its data: a script's id is 100000 + its row (the
// data's script list names the script rows in the same order), an object event's code id is its
// row, and a room's instance creation code names its row. Both the compiled game (Game_LinkRecord)
// and the data builder (tools/datawin) expand this one list, so neither can drift from the other.
// Rows 16 to 18 are fixed: enemy Step events pass script ids 100017 and 100018 as values, and the
// bullet struct literal is built by the constructor in row 16.
//
// Script rows (GlobalScript, Script) come first so that script indices equal rows; then object
// events ("vls_Object_" + object + "_" + event), then room instance creation codes.
// Owns: nothing but the list. Includes nothing: the data builder reads it without the engine.
#pragma once

// X(kind, name): the row's function is vls_<kind>_<name> and its name the same text.
#define VORLANE_GAME_SCRIPT_ROWS(X)                  \
  X(GlobalScript, scr_custom_gui_bars)               \
  X(Script, draw_gui_bar)                            \
  X(GlobalScript, scr_qorin_init)                    \
  X(Script, qorin_init_state_sprites)                \
  X(Script, qorin_init_legs_sprites)                 \
  X(Script, qorin_init_weapon_sprites)               \
  X(Script, qorin_init_roam)                         \
  X(Script, qorin_init_patrol)                       \
  X(Script, qorin_init_sprite)                       \
  X(Script, qorin_init_stats)                        \
  X(Script, qorin_init_vision)                       \
  X(GlobalScript, scr_qorin_setup)                   \
  X(Script, setup_rooms)                             \
  X(Script, setup_saving)                            \
  X(Script, save_details)                            \
  X(Script, load_details)                            \
  X(Script, scr_qorin_attacks_gml_Struct)            \
  X(Script, shoot_target)                            \
  X(Script, melee_target)                            \
  X(GlobalScript, scr_qorin_attacks)                 \
  X(GlobalScript, scr_gradual_rotate)                \
  X(Script, gradual_rotate)                          \
  X(GlobalScript, scr_qorin_logic)                   \
  X(Script, qorin_get_sprite_dir)                    \
  X(Script, qorin_set_sprite)                        \
  X(Script, qorin_set_state)                         \
  X(Script, qorin_step_logic)                        \
  X(Script, qorin_draw_self)                         \
  X(Script, qorin_check_vision_los)                  \
  X(Script, qorin_alarm_forget_target)               \
  X(Script, qorin_alarm_unstick)                     \
  X(Script, qorin_alarm_attack_delay_finished)       \
  X(Script, qorin_alarm_finish_hurt)                 \
  X(Script, qorin_clean_up)                          \
  X(Script, qorin_prune_path)                        \
  X(Script, qorin_roam_new_path)                     \
  X(Script, qorin_draw_debug)                        \
  X(Script, qorin_get_weapon_los)                    \
  X(Script, collision_rectangle_rotated)             \
  X(Script, draw_rectangle_rotated)                  \
  X(GlobalScript, scr_player)                        \
  X(Script, rux_player_init_sprites)                 \
  X(Script, rux_player_init_attacks)                 \
  X(Script, rux_player_set_sprite)                   \
  X(Script, rux_player_set_state)                    \
  X(Script, rux_player_init_set_states)              \
  X(Script, collision_rectangle_rotated_list)

// The enemy objects share one event set: the kinds with a red tint add Alarm 4, the sentry has
// neither Alarm 1 nor Clean Up (it plans no paths).
#define VORLANE_GAME_ENEMY_ROWS(X, obj) \
  X(Object, obj##_Create_0)             \
  X(Object, obj##_Alarm_0)              \
  X(Object, obj##_Alarm_1)              \
  X(Object, obj##_Alarm_2)              \
  X(Object, obj##_Alarm_3)              \
  X(Object, obj##_Step_0)               \
  X(Object, obj##_CleanUp_0)            \
  X(Object, obj##_Draw_0)

#define VORLANE_GAME_TINTED_ENEMY_ROWS(X, obj) \
  VORLANE_GAME_ENEMY_ROWS(X, obj)              \
  X(Object, obj##_Alarm_4)

#define VORLANE_GAME_EVENT_ROWS(X)                                  \
  X(Object, obj_ai_control_Create_0)                                \
  X(Object, obj_ai_control_Other_2)                                 \
  X(Object, obj_ai_control_Draw_64)                                 \
  X(Object, obj_ai_control_KeyPress_84)                             \
  X(Object, obj_ai_control_KeyPress_82)                             \
  X(Object, obj_ai_control_CleanUp_0)                               \
  VORLANE_GAME_TINTED_ENEMY_ROWS(X, obj_ai_ghoul)                   \
  VORLANE_GAME_TINTED_ENEMY_ROWS(X, obj_ai_guard)                   \
  VORLANE_GAME_ENEMY_ROWS(X, obj_ai_roam_four_dir)                  \
  VORLANE_GAME_ENEMY_ROWS(X, obj_ai_roam)                           \
  VORLANE_GAME_ENEMY_ROWS(X, obj_ai_search_destroy)                 \
  X(Object, obj_ai_sentry_Create_0)                                 \
  X(Object, obj_ai_sentry_Alarm_0)                                  \
  X(Object, obj_ai_sentry_Alarm_2)                                  \
  X(Object, obj_ai_sentry_Alarm_3)                                  \
  X(Object, obj_ai_sentry_Step_0)                                   \
  X(Object, obj_ai_sentry_Draw_0)                                   \
  VORLANE_GAME_TINTED_ENEMY_ROWS(X, obj_ai_skeleton)                \
  X(Object, obj_player_Create_0)                                    \
  X(Object, obj_player_Alarm_0)                                     \
  X(Object, obj_player_Alarm_1)                                     \
  X(Object, obj_player_Alarm_2)                                     \
  X(Object, obj_player_Alarm_5)                                     \
  X(Object, obj_player_Step_0)                                      \
  X(Object, obj_player_Other_7)                                     \
  X(Object, obj_player_Other_0)                                     \
  X(Object, obj_player_Draw_0)                                      \
  X(Object, obj_control_Create_0)                                   \
  X(Object, obj_control_Alarm_0)                                    \
  X(Object, obj_control_Alarm_1)                                    \
  X(Object, obj_control_Step_0)                                     \
  X(Object, obj_control_Other_4)                                    \
  X(Object, obj_control_Draw_64)                                    \
  X(Object, obj_chest_Create_0)                                     \
  X(Object, obj_chest_Step_0)                                       \
  X(Object, obj_chest_Other_7)                                      \
  X(Object, obj_chest_Draw_64)                                      \
  X(Object, obj_coin_Create_0)                                      \
  X(Object, obj_coin_Alarm_0)                                       \
  X(Object, obj_coin_Step_0)                                        \
  X(Object, obj_coin_Collision_obj_obstacle_parent)                 \
  X(Object, obj_coin_Collision_obj_player)                          \
  X(Object, obj_heart_Create_0)                                     \
  X(Object, obj_heart_Collision_obj_player)                         \
  X(Object, obj_flag_Step_0)                                        \
  X(Object, obj_enemy_bullet_Create_0)                              \
  X(Object, obj_enemy_bullet_Collision_obj_obstacle_parent)         \
  X(Object, obj_enemy_bullet_Other_0)                               \
  X(Object, obj_shrapnel_Step_0)                                    \
  X(Object, obj_effect_Other_7)                                     \
  X(Object, obj_block_effect_Other_7)                               \
  X(Object, obj_sign_Create_0)                                      \
  X(Object, obj_sign_Draw_0)                                        \
  X(Object, obj_sign_Draw_64)                                       \
  X(Object, obj_input_control_Create_0)                             \
  X(Object, obj_input_control_Alarm_0)                              \
  X(Object, obj_input_control_Other_2)                              \
  X(Object, obj_input_control_Other_75)

#define VORLANE_GAME_ROOM_ROWS(X)   \
  X(RoomCC, roo_00_0_Create)        \
  X(RoomCC, roo_00_1_Create)        \
  X(RoomCC, roo_01_0_Create)        \
  X(RoomCC, roo_01_1_Create)        \
  X(RoomCC, roo_01_2_Create)        \
  X(RoomCC, roo_11_0_Create)        \
  X(RoomCC, roo_11_1_Create)        \
  X(RoomCC, roo_11_2_Create)        \
  X(RoomCC, roo_11_3_Create)        \
  X(RoomCC, roo_11_4_Create)        \
  X(RoomCC, roo_11_5_Create)        \
  X(RoomCC, roo_11_6_Create)        \
  X(RoomCC, roo_11_7_Create)        \
  X(RoomCC, roo_11_8_Create)        \
  X(RoomCC, roo_11_9_Create)        \
  X(RoomCC, roo_11_10_Create)

#define VORLANE_GAME_ROWS(X)   \
  VORLANE_GAME_SCRIPT_ROWS(X)  \
  VORLANE_GAME_EVENT_ROWS(X)   \
  VORLANE_GAME_ROOM_ROWS(X)

// The row names in row order, for the data builder and for tests.
#define VORLANE_GAME_ROW_NAME(kind, name) "vls_" #kind "_" #name,
inline constexpr const char* kGameRowNames[] = {VORLANE_GAME_ROWS(VORLANE_GAME_ROW_NAME)};
#undef VORLANE_GAME_ROW_NAME
inline constexpr int kGameRowCount = static_cast<int>(sizeof kGameRowNames / sizeof kGameRowNames[0]);

// The first rows are the scripts (global and plain): the data's script list holds exactly these.
#define VORLANE_GAME_ROW_ONE(kind, name) +1
inline constexpr int kGameScriptRowCount = 0 VORLANE_GAME_SCRIPT_ROWS(VORLANE_GAME_ROW_ONE);
#undef VORLANE_GAME_ROW_ONE

// The row of a name, -1 when the game has no such row.
constexpr int GameRow_Find(const char* name) {
  for (int row = 0; row < kGameRowCount; ++row) {
    const char* a = kGameRowNames[row];
    const char* b = name;
    while (*a != '\0' && *a == *b) {
      ++a;
      ++b;
    }
    if (*a == *b) return row;
  }
  return -1;
}

// The bullet's struct constructor: the script list marks it as a constructor.
inline constexpr int kGameRowBulletConstructor = 16;
static_assert(GameRow_Find("vls_Script_scr_qorin_attacks_gml_Struct") == kGameRowBulletConstructor,
              "the bullet constructor is script 100016");
static_assert(GameRow_Find("vls_Script_shoot_target") == 17, "enemy Step events pass script 100017");
static_assert(GameRow_Find("vls_Script_melee_target") == 18, "enemy Step events pass script 100018");
