// What a script can read at a game's start, against a first start: the getter built-ins and every
// built-in variable, each answer written as a canonical text, and the shape and handle of what each
// constructor makes first. The first game changes what scripts can change for good (a table of
// setters), makes what the constructors make, ends, and the same game file starts again: it must
// read what a process's first start of that file read.
//
// Which built-ins read state, and which make a resource, is decided by rules over the registry, not
// by hand, so that a built-in added later has to be placed. Getters: a name with a `get`, `is`,
// `exists`, `count` or `number` part (the parts between underscores) and no `set` part, and every
// built-in variable; each is read (kReads) or named with its reason (kUnread). Constructors: see
// kMadeWithZeros. One placed nowhere, or a placed name the registry no longer has, fails the test.
//
// The first start is read by a test environment, before any test of the binary runs a game. Calls
// go by index through the registry with the room's first instance as self and other, as a script
// in that instance's event would make them; instance variables are read on that instance. A call
// that raises an error reads as the message. Clock readings stay out (kUnread, kClockMembers). Last,
// the collector's schedule: what gc_get_stats reads after each of a fixed series of collections.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/GC.h"
#include "Files/Code/RValue.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_StepAndDraw.h"
#include "Files/Run/CommandLine.h"
#include "Files/Runner/Runner.h"
#include "Files/Runner/Runner_RunState.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_BuiltIn_Table.h"
#include "Win32/VorlaneM.h"
#include "restart/FirstStart.h"
#include "tools/datawin/DataWinBuilder.h"

namespace script_reading {

namespace fs = std::filesystem;

// ---- What is read ---------------------------------------------------------------------------------

// An argument a table gives a built-in.
struct SetArg {
  double number;
  const char* text;  // null: the number
  int answer = -1;   // 0 and up: what that call of the row's prelude answered
};
SetArg N(double d) { return {d, nullptr}; }
SetArg T(const char* s) { return {0, s}; }
SetArg A(int call) { return {0, nullptr, call}; }

// Built-ins read with this many arguments, each the number 0: the first asset of its kind, the
// first handle of a kind of resource, the default camera and view, the first slot of a device. A
// call that raises an error reads as the error's text, which a leftover handle would change.
struct ReadGroup {
  int zeros;
  const char* names;  // separated by spaces
};
const ReadGroup kReads[] = {
    {0,
     "camera_get_active camera_get_default scheduler_resolution_get math_get_epsilon "
     "display_get_width display_get_height display_get_frequency display_get_orientation "
     "display_get_timing_method display_get_sleep_margin window_get_visible window_get_fullscreen "
     "window_get_showicons window_get_stayontop window_get_sizeable window_get_showborder "
     "window_get_caption window_get_cursor window_get_color window_get_colour "
     "window_get_borderless_fullscreen window_get_x window_get_y window_get_width window_get_height "
     "window_mouse_get_x window_mouse_get_y window_mouse_get_locked window_mouse_get_delta_x "
     "window_mouse_get_delta_y window_views_mouse_get_x window_views_mouse_get_y draw_get_color "
     "draw_get_colour draw_get_alpha draw_get_circle_precision draw_get_font draw_get_halign "
     "draw_get_valign surface_get_target surface_get_target_depth surface_get_depth_disable "
     "skeleton_animation_get draw_get_enable_skeleton_blendmodes "
     "draw_get_enable_skeleton_blend_override skeleton_get_minmax skeleton_get_num_bounds "
     "draw_get_swf_aa_level draw_get_svg_aa_level vector_sprite_cache_get_limit "
     "vector_sprite_cache_get_prune_fraction vector_sprite_cache_get_prune_age "
     "vector_sprite_cache_get_used vector_sprite_cache_get_max_used "
     "vector_sprite_cache_get_oldest_entry_age dbg_get_gamepad_input parameter_count "
     "http_get_connect_timeout http_get_request_crossorigin texturegroup_get_names "
     "font_add_get_enable_aa keyboard_get_numlock gesture_get_drag_time gesture_get_drag_distance "
     "gesture_get_flick_speed gesture_get_double_tap_time gesture_get_double_tap_distance "
     "gesture_get_pinch_distance gesture_get_pinch_angle_towards gesture_get_pinch_angle_away "
     "gesture_get_rotate_time gesture_get_rotate_angle gesture_get_tap_count matrix_stack_is_empty "
     "gpu_get_blendenable gpu_get_ztestenable gpu_get_zwriteenable gpu_get_alphatestenable "
     "gpu_get_stencil_enable gpu_get_zfunc gpu_get_cullmode gpu_get_alphatestref "
     "gpu_get_blendmode_src gpu_get_blendmode_dest gpu_get_blendmode_srcalpha "
     "gpu_get_blendmode_destalpha gpu_get_stencil_func gpu_get_stencil_ref gpu_get_stencil_read_mask "
     "gpu_get_stencil_write_mask gpu_get_stencil_fail gpu_get_stencil_depth_fail gpu_get_stencil_pass "
     "gpu_get_blendequation gpu_get_blendequation_sepalpha gpu_get_blendmode_ext "
     "gpu_get_blendmode_ext_sepalpha gpu_get_colourwriteenable gpu_get_colorwriteenable "
     "gpu_get_blendmode gpu_get_fog gpu_get_depth gpu_get_sprite_cull gpu_get_tex_filter "
     "gpu_get_texfilter gpu_get_tex_repeat gpu_get_texrepeat gpu_get_tex_mip_filter "
     "gpu_get_tex_mip_bias gpu_get_tex_min_mip gpu_get_tex_max_mip gpu_get_tex_max_aniso "
     "gpu_get_tex_mip_enable gpu_get_state gpu_get_scissor draw_light_get_ambient draw_get_lighting "
     "flexpanel_get_rounding_scale is_debug_overlay_open gc_is_enabled gc_get_stats date_get_timezone "
     "audio_system_is_available audio_system_is_initialised audio_music_is_playing "
     "audio_get_recorder_count audio_get_listener_mask audio_get_listener_info "
     "audio_get_listener_count physics_particle_count physics_particle_get_max_count "
     "physics_particle_get_radius physics_particle_get_density physics_particle_get_damping "
     "physics_particle_get_gravity_scale gamepad_is_supported gamepad_get_device_count "
     "gamepad_get_hardware_mappings os_get_config os_get_info os_get_language os_get_region "
     "code_is_compiled display_get_dpi_x display_get_dpi_y display_get_gui_width "
     "display_get_gui_height device_get_tilt_x device_get_tilt_y device_get_tilt_z "
     "device_is_keypad_open os_is_paused application_surface_is_draw_enabled application_get_position "
     "application_surface_is_enabled video_get_duration video_get_position video_get_status "
     "video_get_format video_is_looping video_get_volume xboxone_get_user_count "
     "xboxone_get_savedata_user xboxone_get_file_error xboxone_is_suspending xboxone_is_constrained "
     "xboxone_streaming_is_enabled xboxone_streaming_get_show_controls xboxone_streaming_get_info "
     "xboxseriesxs_get_high_frame_rate xboxlive_get_user_count xboxlive_get_savedata_user "
     "xboxlive_get_file_error uwp_is_suspending uwp_is_constrained switch_get_operation_mode "
     "switch_get_performance_mode switch_language_get_desired_language "
     "switch_controller_support_get_player_count switch_controller_support_get_selected_id "
     "switch_controller_joycon_get_holdtype switch_controller_get_supported_styles "
     "switch_controller_get_handheld_activation_mode switch_accounts_get_accounts "
     "switch_controller_get_default_joycon_assignment push_get_application_badge_number "
     "achievement_get_challenges layer_get_target_room layer_get_all layer_is_draw_depth_forced "
     "layer_get_forced_depth tilemap_get_global_mask "},
    {1,
     "camera_get_view_mat camera_get_proj_mat camera_get_update_script camera_get_begin_script "
     "camera_get_end_script camera_get_view_x camera_get_view_y camera_get_view_width "
     "camera_get_view_height camera_get_view_speed_x camera_get_view_speed_y camera_get_view_border_x "
     "camera_get_view_border_y camera_get_view_angle camera_get_view_target view_get_camera "
     "view_get_visible view_get_xport view_get_yport view_get_wport view_get_hport "
     "view_get_surface_id instance_exists instance_number instance_id_get is_bool is_real is_numeric "
     "is_string is_array is_undefined is_int32 is_int64 is_ptr is_struct is_callable is_handle "
     "method_get_index method_get_self is_method is_nan is_infinity array_get_index "
     "window_view_mouse_get_x window_view_mouse_get_y color_get_red colour_get_red color_get_green "
     "colour_get_green color_get_blue colour_get_blue color_get_hue colour_get_hue "
     "color_get_saturation colour_get_saturation color_get_value colour_get_value font_get_info "
     "sprite_get_info sprite_get_convex_hull font_get_texture font_get_sdf_enabled "
     "font_get_sdf_spread texture_get_width texture_get_height texture_get_uvs "
     "surface_format_is_supported surface_get_format surface_exists surface_get_width "
     "surface_get_height surface_get_texture surface_get_texture_depth surface_get_target_ext "
     "skeleton_animation_get_ext skeleton_animation_get_duration skeleton_animation_get_frames "
     "skeleton_attachment_exists skeleton_slot_colour_get skeleton_slot_color_get "
     "skeleton_slot_alpha_get skeleton_animation_get_frame skeleton_animation_is_looping "
     "skeleton_animation_is_finished skeleton_animation_get_position skeleton_get_bounds "
     "dbg_view_exists dbg_section_exists dbg_control_exists is_mouse_over_debug_overlay "
     "is_keyboard_used_debug_overlay file_exists directory_exists environment_get_variable "
     "ini_section_exists sprite_exists sprite_get_name sprite_get_number sprite_get_width "
     "sprite_get_height sprite_get_xoffset sprite_get_yoffset sprite_get_bbox_mode "
     "sprite_get_bbox_left sprite_get_bbox_right sprite_get_bbox_top sprite_get_bbox_bottom "
     "sprite_get_speed_type sprite_get_speed sprite_get_nineslice texture_is_ready "
     "texturegroup_get_textures texturegroup_get_sprites texturegroup_get_fonts "
     "texturegroup_get_tilesets texturegroup_get_status texturegroup_exists font_exists font_get_name "
     "font_get_fontname font_get_size font_get_bold font_get_italic font_get_first font_get_last "
     "script_exists script_get_name path_exists path_get_name path_get_length path_get_kind "
     "path_get_closed path_get_precision path_get_number timeline_exists timeline_get_name "
     "object_exists object_get_name object_get_sprite object_get_solid object_get_visible "
     "object_get_persistent object_get_mask object_get_parent object_get_physics room_exists "
     "room_get_name room_get_info asset_get_index asset_get_type asset_get_ids animcurve_get "
     "sequence_get sequence_exists animcurve_exists sequence_get_objects fx_get_name "
     "fx_get_parameter_names fx_get_parameters fx_get_single_layer layer_get_fx layer_fx_is_enabled "
     "tag_get_assets asset_get_tags keyboard_get_map gesture_tap_count matrix_get "
     "gpu_get_tex_filter_ext gpu_get_texfilter_ext gpu_get_tex_repeat_ext gpu_get_texrepeat_ext "
     "gpu_get_tex_mip_filter_ext gpu_get_tex_mip_bias_ext gpu_get_tex_min_mip_ext "
     "gpu_get_tex_max_mip_ext gpu_get_tex_max_aniso_ext gpu_get_tex_mip_enable_ext draw_light_get "
     "part_type_exists particle_exists particle_get_info part_system_exists part_system_get_layer "
     "part_system_get_info part_particles_count flexpanel_node_get_num_children "
     "flexpanel_node_get_struct flexpanel_node_get_parent flexpanel_node_get_name "
     "flexpanel_node_get_data flexpanel_node_get_measure_function flexpanel_node_layout_get_position "
     "flexpanel_node_style_get_align_content flexpanel_node_style_get_align_items "
     "flexpanel_node_style_get_align_self flexpanel_node_style_get_aspect_ratio "
     "flexpanel_node_style_get_direction flexpanel_node_style_get_display "
     "flexpanel_node_style_get_flex flexpanel_node_style_get_flex_basis "
     "flexpanel_node_style_get_flex_direction flexpanel_node_style_get_flex_grow "
     "flexpanel_node_style_get_flex_shrink flexpanel_node_style_get_flex_wrap "
     "flexpanel_node_style_get_height flexpanel_node_style_get_justify_content "
     "flexpanel_node_style_get_max_height flexpanel_node_style_get_max_width "
     "flexpanel_node_style_get_min_height flexpanel_node_style_get_min_width "
     "flexpanel_node_style_get_position_type flexpanel_node_style_get_width debug_get_callstack "
     "alarm_get variable_global_exists variable_global_get variable_instance_get_names "
     "variable_instance_names_count variable_struct_get_names variable_struct_names_count "
     "variable_get_hash struct_get_names struct_names_count static_get gc_get_target_frame_time "
     "date_get_year date_get_month date_get_week date_get_day date_get_hour date_get_minute "
     "date_get_second date_get_weekday date_get_day_of_year date_get_hour_of_year "
     "date_get_minute_of_year date_get_second_of_year extension_exists extension_get_version "
     "extension_get_options extension_get_option_count extension_get_option_names "
     "time_source_get_period time_source_get_reps_completed time_source_get_reps_remaining "
     "time_source_get_units time_source_get_time_remaining time_source_get_state "
     "time_source_get_parent time_source_get_children time_source_exists audio_emitter_exists "
     "audio_emitter_get_x audio_emitter_get_y audio_emitter_get_z audio_emitter_get_vx "
     "audio_emitter_get_vy audio_emitter_get_vz audio_emitter_get_gain audio_emitter_get_pitch "
     "audio_emitter_get_listener_mask audio_emitter_get_bus audio_is_playing audio_is_paused "
     "audio_exists audio_sound_is_playable audio_get_type audio_listener_get_data "
     "audio_get_master_gain audio_sound_get_gain audio_sound_get_pitch audio_get_name "
     "audio_sound_get_asset audio_sound_get_track_position audio_sound_get_loop "
     "audio_sound_get_loop_start audio_sound_get_loop_end audio_group_is_loaded audio_group_get_gain "
     "audio_group_get_assets audio_sound_get_audio_group audio_get_recorder_info "
     "audio_sound_get_listener_mask audio_sync_group_get_track_pos audio_sync_group_is_playing "
     "audio_sync_group_is_paused audio_bus_get_emitters physics_get_density physics_get_friction "
     "physics_get_restitution physics_particle_group_count physics_particle_group_get_mass "
     "physics_particle_group_get_inertia physics_particle_group_get_centre_x "
     "physics_particle_group_get_centre_y physics_particle_group_get_vel_x "
     "physics_particle_group_get_vel_y physics_particle_group_get_ang_vel "
     "physics_particle_group_get_x physics_particle_group_get_y physics_particle_group_get_angle "
     "physics_particle_get_group_flags gamepad_is_connected gamepad_get_description "
     "gamepad_get_button_threshold gamepad_get_axis_deadzone gamepad_button_count gamepad_axis_count "
     "gamepad_hat_count gamepad_get_mapping gamepad_get_guid buffer_exists buffer_get_type "
     "buffer_get_alignment buffer_get_size buffer_get_address buffer_get_used_size vertex_get_number "
     "vertex_get_buffer_size vertex_buffer_exists shader_get_name shader_is_compiled "
     "texture_get_texel_width texture_get_texel_height vertex_format_exists vertex_format_get_info "
     "url_get_domain xboxone_get_user xboxone_get_activating_user xboxone_user_is_active "
     "xboxone_user_is_guest xboxone_user_is_signed_in xboxone_user_is_remote "
     "xboxone_pad_count_for_user xboxone_get_stats_for_user xboxone_stats_get_stat_names "
     "xboxone_get_achievements xboxone_matchmaking_session_get_users xboxone_chat_get_muted "
     "xboxlive_get_user xboxlive_get_activating_user xboxlive_user_is_active xboxlive_user_is_guest "
     "xboxlive_user_is_signed_in xboxlive_user_is_signing_in xboxlive_user_is_remote "
     "xboxlive_pad_count_for_user xboxlive_get_token_and_signature xboxlive_get_stats_for_user "
     "xboxlive_stats_get_stat_names xboxlive_get_achievements xboxlive_matchmaking_session_get_users "
     "xboxlive_chat_get_muted psn_get_trophy_unlock_state psn_get_avatar_url "
     "matchmaking_session_get_users matchmaking_session_get_owner ps5_get_game_presets "
     "switch_get_performance_config switch_controller_is_at_rest "
     "switch_controller_get_sixaxis_handle_count switch_accounts_get_nickname "
     "switch_accounts_get_handle switch_accounts_is_user_open switch_accounts_is_user_online "
     "switch_accounts_get_online_token switch_irsensor_get_mode switch_accounts_get_netid "
     "switch_bnvib_is_looping switch_bnvib_get_loop_end_position switch_bnvib_get_loop_interval "
     "switch_bnvib_get_loop_start_position switch_bnvib_get_length switch_bnvib_get_sampling_rate "
     "switch_leaderboard_get_scores switch_npln_leaderboard_get_user_data "
     "switch_error_get_os_code_info push_get_first_local_notification "
     "push_get_next_local_notification achievement_get_pic achievement_get_info clickable_exists "
     "winphone_tile_count layer_get_id layer_get_id_at_depth layer_get_depth layer_get_visible "
     "layer_exists layer_get_x layer_get_y layer_get_hspeed layer_get_vspeed layer_get_flexpanel_node "
     "layer_get_script_begin layer_get_script_end layer_get_shader layer_get_all_elements "
     "layer_get_name layer_get_element_layer layer_get_element_type layer_get_type "
     "layer_background_get_id layer_background_get_visible layer_background_get_sprite "
     "layer_background_get_htiled layer_background_get_vtiled layer_background_get_xscale "
     "layer_background_get_yscale layer_background_get_stretch layer_background_get_blend "
     "layer_background_get_alpha layer_background_get_index layer_background_get_speed "
     "layer_sprite_get_sprite layer_sprite_get_index layer_sprite_get_speed layer_sprite_get_xscale "
     "layer_sprite_get_yscale layer_sprite_get_angle layer_sprite_get_blend layer_sprite_get_alpha "
     "layer_sprite_get_x layer_sprite_get_y layer_tilemap_get_id layer_tilemap_get_colmask "
     "tileset_get_texture tileset_get_uvs tileset_get_name tileset_get_info tilemap_get_tileset "
     "tilemap_get_tile_width tilemap_get_tile_height tilemap_get_width tilemap_get_height "
     "tilemap_get_x tilemap_get_y tilemap_get_mask tilemap_get_frame tile_get_empty tile_get_index "
     "tile_get_flip tile_get_mirror tile_get_rotate layer_tile_get_sprite layer_tile_get_xscale "
     "layer_tile_get_yscale layer_tile_get_blend layer_tile_get_alpha layer_tile_get_x "
     "layer_tile_get_y layer_tile_get_region layer_tile_get_visible layer_instance_get_instance "
     "layer_sequence_get_x layer_sequence_get_y layer_sequence_get_angle layer_sequence_get_xscale "
     "layer_sequence_get_yscale layer_sequence_get_headpos layer_sequence_get_headdir "
     "layer_sequence_get_sequence layer_sequence_get_instance layer_sequence_is_paused "
     "layer_sequence_is_finished layer_sequence_get_speedscale layer_sequence_get_length "
     "sequence_instance_exists layer_particle_get_instance layer_particle_get_system "
     "layer_particle_get_xscale layer_particle_get_yscale layer_particle_get_angle "
     "layer_particle_get_blend layer_particle_get_alpha layer_particle_get_x layer_particle_get_y "
     "layer_text_get_x layer_text_get_y layer_text_get_xscale layer_text_get_yscale "
     "layer_text_get_angle layer_text_get_blend layer_text_get_alpha layer_text_get_font "
     "layer_text_get_xorigin layer_text_get_yorigin layer_text_get_origin layer_text_get_text "
     "layer_text_get_halign layer_text_get_valign layer_text_get_charspacing "
     "layer_text_get_linespacing layer_text_get_paragraphspacing layer_text_get_framew "
     "layer_text_get_frameh layer_text_get_wrap layer_text_get_wrapmode rollback_get_player_prefs "
     "rollback_get_input rollback_get_info "},
    {2,
     "is_instanceof array_get @@array_get_2D@@ string_count sprite_get_uvs font_get_uvs "
     "sprite_get_texture skeleton_skin_get skeleton_attachment_get skeleton_bone_data_get "
     "skeleton_bone_state_get skeleton_animation_get_event_frames ini_key_exists sprite_get_tpe "
     "path_get_point_x path_get_point_y path_get_point_speed path_get_x path_get_y path_get_speed "
     "object_is_ancestor room_get_viewport room_get_camera animcurve_get_channel "
     "animcurve_get_channel_index fx_get_parameter tag_get_asset_ids part_emitter_exists "
     "flexpanel_node_get_child flexpanel_node_get_child_hash flexpanel_node_style_get_border "
     "flexpanel_node_style_get_gap flexpanel_node_style_get_margin flexpanel_node_style_get_padding "
     "flexpanel_node_style_get_position variable_instance_exists variable_instance_get "
     "variable_struct_exists variable_struct_get struct_exists struct_exists_from_hash struct_get "
     "struct_get_from_hash game_get_speed extension_get_option_value ds_exists ds_list_is_map "
     "ds_list_is_list ds_map_exists ds_map_is_map ds_map_is_list physics_joint_get_value "
     "physics_particle_get_data physics_particle_get_data_particle gamepad_get_option "
     "shader_get_uniform shader_get_sampler_index xboxone_stats_get_stat xboxone_get_achievement "
     "xboxlive_stats_get_stat xboxlive_get_achievement psn_get_leaderboard_score psn_get_tus_data "
     "psn_get_tus_variable ps5_gamepad_get_trigger_effect_state "
     "switch_controller_is_sensor_fusion_enabled switch_controller_get_sensor_fusion_params "
     "switch_irsensor_common_config_is_negative_image_used switch_bnvib_get_value "
     "layer_background_exists layer_sprite_get_id layer_sprite_exists layer_tilemap_exists "
     "layer_tile_exists layer_sequence_exists layer_particle_get_id layer_text_get_id "
     "layer_text_exists "},
    {3,
     "mp_grid_get_cell ds_grid_get physics_particle_group_get_data buffer_get_surface "
     "buffer_get_surface_depth switch_controller_get_gyro_zero_drift_mode "
     "win8_settingscharm_get_xaml_property tilemap_get tilemap_get_at_pixel "
     "tilemap_get_cell_x_at_pixel tilemap_get_cell_y_at_pixel "},
    {4,
     "sphere_is_visible window_get_visible_rects ds_grid_get_disk_sum ds_grid_get_disk_max "
     "ds_grid_get_disk_min ds_grid_get_disk_mean psn_get_leaderboard_score_range "
     "psn_get_friends_scores "},
    {5,
     "ds_grid_get_sum ds_grid_get_max ds_grid_get_min ds_grid_get_mean ds_grid_value_disk_exists "
     "switch_npln_leaderboard_get_scores_near switch_npln_leaderboard_get_scores_of_users "
     "switch_npln_leaderboard_get_scores_of_friends "},
    {6,
     "ds_grid_value_exists xboxone_stats_get_leaderboard xboxlive_stats_get_leaderboard "
     "switch_npln_leaderboard_get_scores_range switch_npln_leaderboard_get_scores_near_user "},
    {7,
     "xboxone_stats_get_social_leaderboard xboxlive_stats_get_social_leaderboard "},
};

// Built-ins read with arguments of their own, where a zero would not read what the first game
// changed.
struct ReadWith {
  const char* name;
  std::vector<SetArg> args;
};
const std::vector<ReadWith>& ReadsWith() {
  static const std::vector<ReadWith> reads = {
      {"keyboard_get_map", {N(65)}},
      {"variable_global_exists", {T("leftover")}},
      {"draw_light_get", {N(1)}},
      {"room_get_info", {N(1)}},
  };
  return reads;
}

// Built-ins and built-in variables the rule finds that are not read, and why.
struct Unread {
  const char* why;
  const char* names;  // separated by spaces
};
const Unread kUnread[] = {
    {"a clock reading", "get_timer date_is_today current_time current_year current_month current_day "
                        "current_weekday current_hour current_minute current_second fps fps_real delta_time"},
    {"waits for the player in a dialog", "get_integer get_string get_open_filename get_save_filename "
                                         "get_open_filename_ext get_save_filename_ext"},
    {"opens a dialog and answers a request id", "get_integer_async get_string_async get_login_async"},
    {"sends a request over the network", "http_get http_get_file"},
    {"the game seeds it from the clock", "random_get_seed"},
    {"a folder made afresh, with a new random name, for each run", "temp_directory"},
    {"reads the device or the desktop, which other programs change",
     "display_mouse_get_x display_mouse_get_y clipboard_get_text os_is_network_connected"},
};

// Members of a reading that are clock readings: they read as "clock".
struct ClockMembers {
  const char* name;
  const char* members;  // separated by spaces
};
const ClockMembers kClockMembers[] = {
    {"gc_get_stats", "traversal_time collection_time"},
};

// Constructors: the built-ins that make a resource and answer its handle or id. The reading is the
// shape and the handle of the first thing each makes at a game's start, which a first start also
// gives; a counter that a game's end leaves behind shows there. The first game calls them all too.
//
// The rule that finds them: a name with a `create`, `add`, `new`, `duplicate` or `begin` part and no
// `get` or `set` part (those are getters and setters, which the getter rule and the setters cover).
// Each one it finds is made (Constructors, kMadeWithZeros) or named with its reason (kUnmade). A
// call runs after those before it, as a script's calls would: the `add` calls after the `create`
// of what they add to, the first of each kind holding handle 0. Some makers answer an error for
// zeros, or answer nothing: their reading is still what a script reads, and a leftover changes it.

// Made with this many arguments, each the number 0: the first asset, handle or slot of its kind.
const ReadGroup kMadeWithZeros[] = {
    {0,
     "sequence_create animcurve_create animcurve_channel_new animcurve_point_new ds_list_create "
     "ds_map_create ds_stack_create ds_queue_create ds_priority_create vertex_create_buffer "
     "part_system_create part_type_create camera_create flexpanel_create_node audio_emitter_create "
     "audio_bus_create path_add timeline_add room_add sprite_nineslice_create zip_create "
     "switch_error_begin psn_matchmaking_create_game_session matchmaking_reset_create_params "
     "physics_fixture_create "},
    {1,
     "sequence_track_new sequence_keyframe_new sequence_keyframedata_new audio_create_sync_group "
     "sprite_duplicate path_duplicate room_duplicate weak_ref_create ref_create fx_create "
     "particle_add part_emitter_create draw_primitive_begin vertex_create_buffer_ext "
     "gamepad_add_hardware_mapping_from_string buffer_async_group_begin audio_effect_create "
     "xboxone_stats_add_user xboxone_chat_add_user xboxlive_stats_add_user xboxlive_chat_add_user "
     "switch_irsensor_cluster_create_state_buffer switch_irsensor_moment_create_state_buffer "
     "switch_irsensor_image_create_state_buffers switch_irsensor_hand_create_state_buffers "
     "switch_npln_session_create switch_npln_session_create_alias win8_search_add_suggestions "
     "win8_livetile_notification_begin win8_livetile_notification_text_add "
     "win8_livetile_notification_image_add uwp_livetile_notification_begin "
     "uwp_livetile_notification_text_add uwp_livetile_notification_image_add "
     "uwp_livetile_notification_template_add xboxlive_matchmaking_create array_create_ext "},
    {2,
     "ds_list_add draw_primitive_begin_texture surface_create_ext skeleton_skin_create motion_add "
     "asset_add_tags xboxone_chat_add_user_to_channel xboxlive_chat_add_user_to_channel "
     "psn_content_restriction_add matchmaking_add_create_param matchmaking_session_create "
     "win8_settingscharm_add_entry "
     "win8_livetile_notification_secondary_begin uwp_livetile_notification_secondary_begin "
     "switch_add_ssl_certificate "},
    {3,
     "ds_map_add ds_priority_add mp_grid_add_cell mp_grid_add_instances path_add_point "
     "timeline_moment_add_script gif_add_surface buffer_create_from_vertex_buffer "
     "physics_fixture_add_point physics_particle_group_add_point matchmaking_add_find_param "
     "win8_settingscharm_add_html_entry texturegroup_add "},
    {4,
     "camera_create_view time_source_create ds_grid_add room_instance_add font_add_sprite "
     "xboxone_matchmaking_create xboxone_sprite_add_from_gamerpicture "
     "xboxlive_sprite_add_from_gamerpicture win8_settingscharm_add_xaml_entry "},
    {5,
     "ds_grid_add_disk mp_grid_add_rectangle part_particles_create effect_create_below "
     "effect_create_above buffer_create_from_vertex_buffer_ext virtual_key_add "},
    {6,
     "ds_grid_add_region part_particles_create_color part_particles_create_colour "
     "effect_create_depth clickable_add win8_appbar_add_element "},
    {7, "switch_matchmaking_session_create uwp_appbar_add_element "},
    {8,
     "ds_grid_add_grid_region skeleton_attachment_create sprite_add_from_surface "
     "physics_particle_create clickable_add_ext "},
    {9, "sprite_create_from_surface "},
    {10, "skeleton_attachment_create_colour skeleton_attachment_create_color "},
};

// Constructors called with arguments of their own, in order; a prelude's calls come first, and an
// argument may be what one of them answered (A).
struct Call {
  const char* name;
  std::vector<SetArg> args;
};
struct Construct {
  const char* name;
  std::vector<SetArg> args;
  std::vector<Call> prelude = {};
};

// Two instances with a circle body each, in the room's physics world: what a joint joins.
std::vector<Call> TwoBodies() {
  return {{"instance_create_depth", {N(0), N(0), N(0), N(0)}},
          {"instance_create_depth", {N(64), N(0), N(0), N(0)}},
          {"physics_fixture_create", {}},
          {"physics_fixture_set_circle_shape", {A(2), N(8)}},
          {"physics_fixture_bind", {A(2), A(0)}},
          {"physics_fixture_bind", {A(2), A(1)}}};
}

// A buffer's call, then a vertex format of positions made after it: A(0) and A(3).
std::vector<Call> VertexFormatAfter(const Call& buffer) {
  return {buffer, {"vertex_format_begin", {}}, {"vertex_format_add_position", {}}, {"vertex_format_end", {}}};
}

const std::vector<Construct>& Constructors() {
  static const std::vector<Construct> rows = {
      {"array_create", {N(3)}},
      {"ds_grid_create", {N(2), N(2)}},
      {"buffer_create", {N(16), N(1), N(1)}},
      {"surface_create", {N(8), N(8)}},
      {"layer_create", {N(0)}},
      {"mp_grid_create", {N(0), N(0), N(2), N(2), N(16), N(16)}},
      {"instance_create_depth", {N(0), N(0), N(0), N(0)}},
      {"instance_create_layer", {N(0), N(0), A(0), N(0)}, {{"layer_create", {N(0)}}}},
      {"layer_add_instance", {A(0), A(1)},
       {{"layer_create", {N(0)}}, {"instance_create_depth", {N(0), N(0), N(0), N(0)}}}},
      {"layer_background_create", {A(0), N(0)}, {{"layer_create", {N(0)}}}},
      {"layer_sprite_create", {A(0), N(0), N(0), N(0)}, {{"layer_create", {N(0)}}}},
      {"layer_tilemap_create", {A(0), N(0), N(0), N(0), N(2), N(2)}, {{"layer_create", {N(0)}}}},
      {"layer_tile_create", {A(0), N(0), N(0), N(0), N(0), N(0), N(8), N(8)}, {{"layer_create", {N(0)}}}},
      {"layer_sequence_create", {A(0), N(0), N(0), N(0)}, {{"layer_create", {N(0)}}}},
      {"layer_text_create", {A(0), N(0), N(0), N(0), T("text")}, {{"layer_create", {N(0)}}}},
      {"part_system_create_layer", {A(0), N(0)}, {{"layer_create", {N(0)}}}},
      {"effect_create_layer", {A(0), N(0), N(0), N(0), N(1), N(0)}, {{"layer_create", {N(0)}}}},
      {"ds_map_add_list", {N(0), T("list"), A(0)}, {{"ds_list_create", {}}}},
      {"ds_map_add_map", {N(0), T("map"), A(0)}, {{"ds_map_create", {}}}},
      {"font_add_sprite_ext", {N(0), T("abc"), N(0), N(0)}},
      {"date_create_datetime", {N(2000), N(1), N(2), N(3), N(4), N(5)}},
      // An entry's source is read by zip_save, not here: the file need not exist.
      {"zip_add_file", {A(0), T("entry.txt"), T("source.txt")}, {{"zip_create", {}}}},
      // A local sync-test session of one player: no socket, no network session.
      {"rollback_create_game", {N(1), N(1)}},
      // Sounds from samples: 16 bytes of unsigned 8-bit mono at 8 kHz, and a signed 16-bit queue.
      {"audio_create_buffer_sound", {A(0), N(1), N(8000), N(0), N(16), N(0)}, 
       {{"buffer_create", {N(16), N(0), N(1)}}, {"buffer_fill", {A(0), N(0), N(1), N(128), N(16)}}}},
      {"audio_create_play_queue", {N(4), N(8000), N(0)}},
      {"vertex_format_begin", {}},
      {"vertex_format_add_position", {}},
      {"vertex_format_add_colour", {}},
      {"vertex_format_add_texcoord", {}},
      {"vertex_format_add_normal", {}},
      {"vertex_format_add_custom", {N(1), N(2)}},
      {"vertex_format_end", {}},
      {"vertex_format_begin", {}},
      {"vertex_format_add_position_3d", {}},
      {"vertex_format_add_color", {}},
      {"vertex_format_add_textcoord", {}},
      {"vertex_format_end", {}},
      {"vertex_begin", {A(0), A(3)}, VertexFormatAfter({"vertex_create_buffer", {}})},
      {"vertex_create_buffer_from_buffer", {A(0), A(3)}, VertexFormatAfter({"buffer_create", {N(16), N(1), N(1)}})},
      {"vertex_create_buffer_from_buffer_ext", {A(0), A(3), N(0), N(1)},
       VertexFormatAfter({"buffer_create", {N(16), N(1), N(1)}})},
      // A world first: bodies, joints and particles live in it.
      {"physics_world_create", {N(0.1)}},
      {"physics_joint_distance_create", {A(0), A(1), N(0), N(0), N(64), N(0), N(0)}, TwoBodies()},
      {"physics_joint_rope_create", {A(0), A(1), N(0), N(0), N(64), N(0), N(64), N(0)}, TwoBodies()},
      {"physics_joint_revolute_create",
       {A(0), A(1), N(32), N(0), N(0), N(0), N(0), N(0), N(0), N(0), N(0)}, TwoBodies()},
      {"physics_joint_prismatic_create",
       {A(0), A(1), N(32), N(0), N(1), N(0), N(0), N(0), N(0), N(0), N(0), N(0), N(0)}, TwoBodies()},
      {"physics_joint_pulley_create",
       {A(0), A(1), N(0), N(-64), N(64), N(-64), N(0), N(0), N(0), N(0), N(1), N(0)}, TwoBodies()},
      {"physics_joint_wheel_create",
       {A(0), A(1), N(32), N(0), N(0), N(1), N(0), N(0), N(0), N(0), N(0), N(0)}, TwoBodies()},
      {"physics_joint_weld_create", {A(0), A(1), N(32), N(0), N(0), N(0), N(0), N(0)}, TwoBodies()},
      {"physics_joint_friction_create", {A(0), A(1), N(32), N(0), N(0), N(0), N(0)}, TwoBodies()},
      {"physics_particle_group_begin",
       {N(0), N(0), N(0), N(0), N(0), N(0), N(0), N(0), N(0), N(0), N(1), N(0)}},
  };
  return rows;
}

// Constructors the rule finds that are not made, and why.
const Unread kUnmade[] = {
    {"needs a file to read", "sprite_add sprite_add_ext font_add audio_create_stream "
                             "dbg_add_font_glyphs gamepad_add_hardware_mapping_from_file"},
    {"writes outside the process: a folder, the high-score file", "directory_create highscore_add"},
    {"opens a socket", "network_create_socket network_create_socket_ext network_create_server "
                       "network_create_server_raw"},
    {"couples two revolute or prismatic joints; its id comes from the joint table the other joints' "
     "rows read", "physics_joint_gear_create"},
    {"setters: a layer's begin script; how later fonts are made (the setters' table)",
     "layer_script_begin font_add_enable_aa"},
};


// ---- What the first game changes ------------------------------------------------------------------

// Called by name after the first game's start, in order; each must run without an error. Each row
// changes something a script reads back for the rest of the game.
struct Setter {
  const char* name;
  std::vector<SetArg> args;
};
const std::vector<Setter>& Setters() {
  static const std::vector<Setter> setters = {
      {"math_set_epsilon", {N(0.25)}},
      {"date_set_timezone", {N(1)}},
      {"game_set_speed", {N(17), N(0)}},
      {"gc_enable", {N(0)}},
      {"gc_target_frame_time", {N(500)}},
      {"random_set_seed", {N(1234)}},
      {"ds_set_precision", {N(0.5)}},
      {"scheduler_resolution_set", {N(3)}},
      {"display_set_timing_method", {N(1)}},
      {"display_set_sleep_margin", {N(7)}},
      {"display_set_gui_size", {N(320), N(200)}},
      {"window_set_caption", {T("changed")}},
      {"window_set_colour", {N(255)}},
      {"window_set_cursor", {N(-1)}},
      {"window_set_showborder", {N(0)}},
      {"window_set_sizeable", {N(1)}},
      {"window_mouse_set_locked", {N(1)}},
      {"draw_set_colour", {N(255)}},
      {"draw_set_alpha", {N(0.5)}},
      {"draw_set_halign", {N(1)}},
      {"draw_set_valign", {N(2)}},
      {"draw_set_font", {N(0)}},
      {"draw_set_circle_precision", {N(64)}},
      {"draw_set_lighting", {N(1)}},
      {"draw_light_define_ambient", {N(255)}},
      {"draw_light_enable", {N(1), N(1)}},
      {"layer_set_target_room", {N(0)}},
      {"draw_enable_swf_aa", {N(1)}},
      {"draw_set_swf_aa_level", {N(0.5)}},
      {"draw_enable_svg_aa", {N(1)}},
      {"draw_set_svg_aa_level", {N(0.5)}},
      {"draw_enable_skeleton_blendmodes", {N(0)}},
      {"draw_enable_skeleton_blend_override", {N(0)}},
      {"draw_enable_drawevent", {N(0)}},
      {"vector_sprite_cache_limit", {N(3)}},
      {"vector_sprite_cache_prune_fraction", {N(0.75)}},
      {"font_add_enable_aa", {N(0)}},
      {"gpu_set_blendenable", {N(0)}},
      {"gpu_set_ztestenable", {N(1)}},
      {"gpu_set_zwriteenable", {N(0)}},
      {"gpu_set_alphatestenable", {N(1)}},
      {"gpu_set_alphatestref", {N(100)}},
      {"gpu_set_zfunc", {N(4)}},
      {"gpu_set_cullmode", {N(1)}},
      {"gpu_set_stencil_enable", {N(1)}},
      {"gpu_set_stencil_ref", {N(5)}},
      {"gpu_set_blendequation", {N(2)}},
      {"gpu_set_colourwriteenable", {N(1), N(0), N(1), N(0)}},
      {"gpu_set_fog", {N(1), N(255), N(10), N(100)}},
      {"gpu_set_depth", {N(5)}},
      {"gpu_set_sprite_cull", {N(0)}},
      {"gpu_set_tex_filter", {N(1)}},
      {"gpu_set_tex_repeat", {N(1)}},
      {"gpu_set_tex_mip_enable", {N(1)}},
      {"gpu_set_tex_max_aniso", {N(4)}},
      {"gpu_set_scissor", {N(1), N(2), N(3), N(4)}},
      {"gpu_push_state", {}},
      {"matrix_stack_push", {}},
      {"surface_depth_disable", {N(1)}},
      {"shader_enable_corner_id", {N(1)}},
      {"application_surface_draw_enable", {N(0)}},
      {"application_surface_enable", {N(0)}},
      {"http_set_connect_timeout", {N(77)}},
      {"http_set_request_crossorigin", {T("use-credentials")}},
      {"keyboard_set_map", {N(65), N(66)}},
      {"gesture_drag_time", {N(1.5)}},
      {"gesture_drag_distance", {N(33)}},
      {"gesture_flick_speed", {N(44)}},
      {"gesture_double_tap_time", {N(1.5)}},
      {"gesture_pinch_distance", {N(55)}},
      {"gesture_rotate_time", {N(1.5)}},
      {"gamepad_set_button_threshold", {N(0), N(0.9)}},
      {"gamepad_set_axis_deadzone", {N(0), N(0.9)}},
      {"audio_set_master_gain", {N(0), N(0.25)}},
      {"audio_falloff_set_model", {N(3)}},
      {"audio_set_listener_mask", {N(3)}},
      {"audio_listener_set_position", {N(0), N(10), N(20), N(30)}},
      {"audio_channel_num", {N(8)}},
      {"flexpanel_set_rounding_scale", {N(3)}},
      {"layer_force_draw_depth", {N(1), N(5)}},
      {"tilemap_set_global_mask", {N(255)}},
      {"camera_set_default", {N(-1)}},
      {"video_set_volume", {N(0.5)}},
      {"video_enable_loop", {N(1)}},
      {"vertex_format_begin", {}},
      {"vertex_format_add_position", {}},
      {"vertex_format_end", {}},
      {"show_debug_overlay", {N(1)}},
      // The game's assets as scripts change them: the next game reads them as its file has them.
      {"sprite_set_offset", {N(0), N(5), N(6)}},
      {"sprite_set_speed", {N(0), N(3), N(1)}},
      {"sprite_set_bbox_mode", {N(0), N(2)}},
      {"object_set_visible", {N(0), N(0)}},
      {"object_set_solid", {N(0), N(1)}},
      {"object_set_persistent", {N(0), N(1)}},
      {"object_set_mask", {N(0), N(0)}},
      {"room_set_width", {N(1), N(123)}},
      {"room_set_height", {N(1), N(77)}},
      {"room_set_persistent", {N(1), N(1)}},
      {"path_set_kind", {N(0), N(1)}},
      {"path_set_closed", {N(0), N(0)}},
      {"path_set_precision", {N(0), N(7)}},
      {"variable_global_set", {T("leftover"), N(1)}},
  };
  return setters;
}

// Built-in variables the first game writes.
struct VariableWrite {
  const char* name;
  SetArg value;
};
const VariableWrite kVariableWrites[] = {
    {"score", N(70)},           {"lives", N(2)},           {"health", N(50)},
    {"show_score", N(0)},       {"caption_score", T("s")}, {"cursor_sprite", N(0)},
    {"keyboard_string", T("k")}, {"keyboard_lastkey", N(65)}, {"keyboard_lastchar", T("q")},
    {"room_caption", T("c")},   {"room_speed", N(13)},     {"view_enabled", N(0)},
    {"room_persistent", N(1)},  {"transition_kind", N(3)},
};

// ---- Readings -------------------------------------------------------------------------------------

constexpr int kReadDepth = 4;        // containers nested deeper read as their kind alone
constexpr int kReadElements = 64;    // elements of an array read; the rest is counted
constexpr int kFramesOfFirstGame = 3;

std::vector<std::string> Words(const char* text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The rule: a getter reads state; a setter named like one (`..._set_max_count`) does not.
bool ReadsState(const std::string& name) {
  bool reads = false;
  std::istringstream parts(name);
  for (std::string part; std::getline(parts, part, '_');) {
    if (part == "set") return false;
    if (part == "get" || part == "is" || part == "exists" || part == "count" || part == "number") reads = true;
  }
  return reads;
}

// The constructor rule (kMadeWithZeros).
bool MakesResource(const std::string& name) {
  bool makes = false;
  std::istringstream parts(name);
  for (std::string part; std::getline(parts, part, '_');) {
    if (part == "get" || part == "set") return false;
    if (part == "create" || part == "add" || part == "new" || part == "duplicate" || part == "begin") makes = true;
  }
  return makes;
}

// A built-in called by name as compiled code calls it. An error raised in it is caught as a
// script's try would catch it, and reads as its message.
bool CallByName(const char* name, std::vector<RValue>& args, QnObjectBase* self, RValue* result, std::string* error) {
  const int32_t index = Function_FindBuiltIn(name);
  if (index < 0) {
    *error = "no built-in of that name";
    return false;
  }
  std::vector<RValue*> pointers;
  for (RValue& a : args) pointers.push_back(&a);
  try {
    Function_CallByIndex(self, self, *result, static_cast<int>(args.size()), index, pointers.data());
    return true;
  } catch (const QnVLSException&) {
    *error = Error_LastMessage();
    RValue ignored;
    RValue_InitUndefined(&ignored);
    Function_CallByIndex(nullptr, nullptr, ignored, 0, Function_FindBuiltIn("@@finish_catch@@"), nullptr);
    RValue_Free(&ignored);
    return false;
  }
}

void AppendValue(std::string& out, const RValue& v, int depth);

// The clock members of the reading being taken (kClockMembers).
std::set<std::string> g_ClockMembers;

// A struct's members as `variable_struct_get_names` lists them, so the order is the script's.
void AppendMembers(std::string& out, const RValue& object, int depth) {
  std::vector<RValue> args(1);
  RValue_CopyBits(&args[0], &object);
  RValue names;
  RValue_InitUndefined(&names);
  std::string error;
  if (!CallByName("variable_struct_get_names", args, nullptr, &names, &error) || RValue_Kind(&names) != VALUE_ARRAY) {
    out += "{?}";
    RValue_Free(&names);
    return;
  }
  std::vector<std::pair<std::string, std::string>> members;
  for (int32_t i = 0; i < names.pRefArray->length; ++i) {
    const RValue& name = names.pRefArray->items[i];
    const std::string memberName = RValue_Kind(&name) == VALUE_STRING ? name.pRefString->text : "?";
    std::vector<RValue> getArgs(2);
    RValue_CopyBits(&getArgs[0], &object);
    RValue_CopyBits(&getArgs[1], &name);
    RValue member;
    RValue_InitUndefined(&member);
    std::string text;
    if (depth == 0 && g_ClockMembers.count(memberName) != 0) text = "clock";
    else if (CallByName("variable_struct_get", getArgs, nullptr, &member, &error)) AppendValue(text, member, depth + 1);
    else text = "error " + error;
    RValue_Free(&member);
    members.emplace_back(memberName, text);
  }
  out += "{";
  for (size_t i = 0; i < members.size(); ++i) out += (i > 0 ? ", " : "") + members[i].first + ": " + members[i].second;
  out += "}";
  RValue_Free(&names);
}

void AppendValue(std::string& out, const RValue& v, int depth) {
  char number[64];
  switch (RValue_Kind(&v)) {
    case VALUE_REAL:
      std::snprintf(number, sizeof number, "real %.17g", v.val);
      out += number;
      return;
    case VALUE_INT32:
      out += "int32 " + std::to_string(v.v32);
      return;
    case VALUE_INT64:
      out += "int64 " + std::to_string(v.v64);
      return;
    case VALUE_BOOL:
      out += v.val != 0 ? "bool true" : "bool false";
      return;
    case VALUE_STRING:
      out += "string \"";
      out += v.pRefString != nullptr && v.pRefString->text != nullptr ? v.pRefString->text : "";
      out += "\"";
      return;
    case VALUE_REF:
      out += "ref " + std::to_string(RefValue_TypeOf(v.v64)) + ":" + std::to_string(RefValue_IndexOf(v.v64));
      return;
    case VALUE_PTR:
      // Addresses differ run to run; whether there is one does not.
      out += v.ptr != nullptr ? "ptr" : "ptr null";
      return;
    case VALUE_ARRAY: {
      const int32_t length = v.pRefArray != nullptr ? v.pRefArray->length : 0;
      out += "array[" + std::to_string(length) + "]";
      if (depth >= kReadDepth) return;
      out += "(";
      for (int32_t i = 0; i < length && i < kReadElements; ++i) {
        if (i > 0) out += ", ";
        AppendValue(out, v.pRefArray->items[i], depth + 1);
      }
      out += ")";
      return;
    }
    case VALUE_OBJECT: {
      std::vector<RValue> args(1);
      RValue_CopyBits(&args[0], &v);
      RValue isMethod;
      RValue_InitUndefined(&isMethod);
      std::string error;
      const bool method = CallByName("is_method", args, nullptr, &isMethod, &error) &&
                          RValue_Kind(&isMethod) == VALUE_BOOL &&
                          isMethod.val != 0;
      RValue_Free(&isMethod);
      out += method ? "method" : "struct";
      if (!method && depth < kReadDepth) AppendMembers(out, v, depth);
      return;
    }
    case VALUE_UNDEFINED:
      out += "undefined";
      return;
    case VALUE_UNSET:
      out += "unset";
      return;
    case VALUE_NULL:
      out += "null";
      return;
    default:
      out += "kind " + std::to_string(RValue_Kind(&v));
      return;
  }
}

std::string ReadCall(const char* name, std::vector<RValue>& args, QnObjectBase* self) {
  RValue result;
  RValue_InitUndefined(&result);
  std::string error;
  std::string text;
  if (CallByName(name, args, self, &result, &error)) AppendValue(text, result, 0);
  else text = "error " + error;
  RValue_Free(&result);
  return text;
}

// Scripts run with an instance as self: the room's first, which a first start also makes first.
QnObjectBase* ReadingSelf() { return CurrentRoom != nullptr ? CurrentRoom->activeFirst : nullptr; }

std::set<std::string> UnreadNames() {
  std::set<std::string> names;
  for (const Unread& u : kUnread)
    for (const std::string& n : Words(u.names)) names.insert(n);
  return names;
}

// Calls a built-in with a table's arguments, after the calls whose answers those may name; the
// answer is kept for the caller to free, and read as text.
std::string CallWith(const char* name, const std::vector<SetArg>& given, const std::vector<RValue>& answers,
                     QnObjectBase* self, RValue* answer) {
  std::vector<RValue> args(given.size());
  for (size_t i = 0; i < given.size(); ++i) {
    if (given[i].answer >= 0) RValue_CopyBits(&args[i], &answers[given[i].answer]);
    else if (given[i].text != nullptr) RValue_InitStringCopy(&args[i], given[i].text);
    else RValue_InitReal(&args[i], given[i].number);
  }
  RValue_InitUndefined(answer);
  std::string error;
  std::string text;
  if (CallByName(name, args, self, answer, &error)) AppendValue(text, *answer, 0);
  else text = "error " + error;
  for (size_t i = 0; i < given.size(); ++i)
    if (given[i].answer < 0) RValue_Free(&args[i]);
  return text;
}

// Every constructor's first product: the rows with arguments of their own first, which make the
// first of each kind that kMadeWithZeros adds to; `reading`, when given, takes what each call
// answered.
void MakeAll(QnObjectBase* self, ScriptReading* reading) {
  auto note = [&](const std::string& what, const std::string& text) {
    if (reading != nullptr) reading->emplace_back(what, text);
  };
  for (const Construct& c : Constructors()) {
    std::vector<RValue> answers(c.prelude.size());
    for (size_t i = 0; i < c.prelude.size(); ++i) {
      const Call& step = c.prelude[i];
      note(std::string(step.name) + " before " + c.name, CallWith(step.name, step.args, answers, self, &answers[i]));
    }
    RValue answer;
    note(std::string("made by ") + c.name, CallWith(c.name, c.args, answers, self, &answer));
    RValue_Free(&answer);
    for (RValue& a : answers) RValue_Free(&a);
  }
  for (const ReadGroup& group : kMadeWithZeros) {
    for (const std::string& name : Words(group.names)) {
      RValue answer;
      note("made by " + name, CallWith(name.c_str(), std::vector<SetArg>(group.zeros, N(0)), {}, self, &answer));
      RValue_Free(&answer);
    }
  }
}

// ---- The collector's schedule ---------------------------------------------------------------------

// Which generation a frame's collection takes follows from what the game's earlier cycles of each
// generation found. A script sees it in gc_get_stats after each of a fixed series of collections:
// forced ones, and frames' steps until a cycle ends, with structs kept (more than make a cycle
// small, so that no clock decides) and structs dropped at once.
constexpr int kScheduleForced = 3;
constexpr int kScheduleKept = 300;
constexpr int kScheduleDropped = 100;
constexpr int kScheduleStepLimit = 100000;

// A built-in's result, for the caller to free; the arguments are the caller's. An error fails the
// test.
void CallOrFail(const char* name, std::vector<RValue>& args, RValue* result) {
  RValue_InitUndefined(result);
  std::string error;
  EXPECT_TRUE(CallByName(name, args, nullptr, result, &error)) << name << ": " << error;
}

void CallAndDrop(const char* name, std::vector<RValue>& args) {
  RValue result;
  CallOrFail(name, args, &result);
  RValue_Free(&result);
}

// A global array of new structs, each of which the frames' collections must keep.
void Schedule_Keep(const char* global) {
  std::vector<RValue> args(3);
  RValue_InitReal(&args[0], kScheduleKept);
  RValue kept;
  CallOrFail("array_create", args, &kept);
  for (int i = 0; i < kScheduleKept; ++i) {
    std::vector<RValue> none;
    RValue made;
    CallOrFail("gpu_get_scissor", none, &made);
    RValue_CopyBits(&args[0], &kept);
    RValue_InitReal(&args[1], i);
    RValue_CopyBits(&args[2], &made);
    CallAndDrop("array_set", args);
    RValue_Free(&made);
  }
  std::vector<RValue> set(2);
  RValue_InitStringCopy(&set[0], global);
  RValue_CopyBits(&set[1], &kept);
  CallAndDrop("variable_global_set", set);
  RValue_Free(&set[0]);
  RValue_Free(&kept);
}

void Schedule_Drop() {
  std::vector<RValue> none;
  for (int i = 0; i < kScheduleDropped; ++i) CallAndDrop("gpu_get_scissor", none);
}

// Frames' collection steps until a cycle has ended.
void Schedule_StepsToCycleEnd() {
  GCStats before{};
  GC_GetStats(&before);
  GCStats now = before;
  for (int step = 0; step < kScheduleStepLimit && now.gcFrame == before.gcFrame; ++step) {
    Run_CollectGarbage();
    GC_GetStats(&now);
  }
  EXPECT_NE(now.gcFrame, before.gcFrame) << "no cycle ended in " << kScheduleStepLimit << " steps";
}

// The series; `reading` takes gc_get_stats after each collection. The forced collections come
// first, so that the game's first young cycle is a few frames in: past the frame of a young cycle
// that a game before it made at its own start (CollectAtFirstFrame).
void ReadCollectorSchedule(ScriptReading* reading) {
  auto note = [&](const std::string& what) {
    std::vector<RValue> none;
    g_ClockMembers = {"traversal_time", "collection_time"};
    reading->emplace_back("gc_get_stats after " + what, ReadCall("gc_get_stats", none, nullptr));
    g_ClockMembers.clear();
  };
  std::vector<RValue> none;
  for (int i = 1; i <= kScheduleForced; ++i) {
    CallAndDrop("gc_collect", none);
    Run_CollectGarbage();
    note("forced collection " + std::to_string(i));
  }
  Schedule_Keep("collector_schedule_kept");
  Schedule_Drop();
  Schedule_StepsToCycleEnd();
  note("structs kept and dropped");
  Schedule_StepsToCycleEnd();
  note("the next cycle");
}

// A young cycle at a game's first frame, as a game's first frames make one.
void CollectAtFirstFrame() {
  Schedule_Keep("collector_first_frame_kept");
  Schedule_Drop();
  Schedule_StepsToCycleEnd();
}

// What a script reads now: every getter of kReads, every built-in variable not unread, and the
// constructors' products.
ScriptReading ReadWhatScriptsRead() {
  ScriptReading reading;
  QnObjectBase* self = ReadingSelf();
  for (const ReadGroup& group : kReads) {
    for (const std::string& name : Words(group.names)) {
      std::vector<RValue> args(group.zeros);
      for (RValue& a : args) RValue_InitReal(&a, 0);
      g_ClockMembers.clear();
      for (const ClockMembers& c : kClockMembers)
        if (name == c.name)
          for (const std::string& m : Words(c.members)) g_ClockMembers.insert(m);
      reading.emplace_back(name, ReadCall(name.c_str(), args, self));
    }
  }
  g_ClockMembers.clear();
  for (const ReadWith& r : ReadsWith()) {
    std::vector<RValue> args(r.args.size());
    for (size_t i = 0; i < args.size(); ++i) {
      if (r.args[i].text != nullptr) RValue_InitStringCopy(&args[i], r.args[i].text);
      else RValue_InitReal(&args[i], r.args[i].number);
    }
    reading.emplace_back(std::string(r.name) + " with its own arguments", ReadCall(r.name, args, self));
    for (RValue& a : args) RValue_Free(&a);
  }
  const std::set<std::string> unread = UnreadNames();
  for (int32_t slot = 0; slot < Variable_BuiltIn_Count(); ++slot) {
    const char* name = Variable_BuiltIn_GetName(slot);
    if (unread.count(name) != 0) continue;
    RValue out;
    RValue_InitUndefined(&out);
    std::string text;
    try {
      if (Variable_GetBuiltIn(self, slot, kWholeValueIndex, &out)) AppendValue(text, out, 0);
      else text = "no value";
    } catch (const QnVLSException&) {
      text = "error " + Error_LastMessage();
    }
    RValue_Free(&out);
    reading.emplace_back(std::string("variable ") + name, text);
  }
  MakeAll(self, &reading);
  ReadCollectorSchedule(&reading);
  return reading;
}

// ---- The first start, before any test ------------------------------------------------------------

fs::path g_Folder;
FirstStart g_FirstStart;
// The built-in variables as the first start registered them (the run's end frees the registry).
std::set<std::string> g_VariableNames;

void StartGame(bool thenAgain) {
  g_ExitCode = 0;
  // A process started with this command line: some options hold across the restarts of a process
  // once given, and an earlier test's -headless would make these games headless too.
  g_CommandLine = CommandLineFlags{};
  const std::string game = (g_Folder / "data.win").string();
  g_RunnerCommandLine = "-game \"" + game + "\"" + (thenAgain ? " -exit \"" + game + "\"" : "");
  WinMain_StartRun(g_Folder.string());
}

class FirstStartEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    g_MainThreadMarker = kMainThreadMarker;
    g_FirstStart.runState = RunState_Read();
    g_Folder = fs::temp_directory_path() / ("vorlane_first_start_" + std::to_string(getpid()));
    fs::create_directories(g_Folder);
    const std::vector<uint8_t> bytes = datawin::DataWin_Build();
    std::ofstream(g_Folder / "data.win", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    StartGame(false);
    if (Run_MainLoopRunning) g_FirstStart.script = ReadWhatScriptsRead();
    for (int32_t slot = 0; slot < Variable_BuiltIn_Count(); ++slot)
      g_VariableNames.insert(Variable_BuiltIn_GetName(slot));
    Run_MainLoopRunning = false;
    WinMain_EndRun();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(g_Folder, ec);
  }
};
::testing::Environment* const g_FirstStartEnvironment = ::testing::AddGlobalTestEnvironment(new FirstStartEnvironment);

// The readings that differ, both values of each; the two readings take the same steps in order.
std::string Differences(const ScriptReading& first, const ScriptReading& again) {
  std::string text;
  for (size_t i = 0; i < first.size() && i < again.size(); ++i) {
    const auto& [name, value] = first[i];
    if (again[i].first != name) return text + "the readings take different steps at " + name + "\n";
    if (again[i].second != value)
      text += name + ":\n  first start: " + value + "\n  again:       " + again[i].second + "\n";
  }
  if (first.size() != again.size()) text += "reading counts differ\n";
  return text;
}

// The run-state probes that differ from a process's before its first game.
std::string RunStateDifferences(const std::vector<RunStateReading>& now) {
  const std::vector<RunStateReading>& fresh = g_FirstStart.runState;
  std::string text;
  for (size_t i = 0; i < fresh.size() && i < now.size(); ++i) {
    if (fresh[i].value != now[i].value)
      text += std::string(fresh[i].name) + ": " + std::to_string(fresh[i].value) + " -> " +
              std::to_string(now[i].value) + "\n";
  }
  return text;
}

void RunSetters() {
  QnObjectBase* self = ReadingSelf();
  for (const Setter& s : Setters()) {
    std::vector<RValue> args(s.args.size());
    for (size_t i = 0; i < args.size(); ++i) {
      if (s.args[i].text != nullptr) RValue_InitStringCopy(&args[i], s.args[i].text);
      else RValue_InitReal(&args[i], s.args[i].number);
    }
    RValue result;
    RValue_InitUndefined(&result);
    std::string error;
    EXPECT_TRUE(CallByName(s.name, args, self, &result, &error)) << s.name << ": " << error;
    RValue_Free(&result);
    for (RValue& a : args) RValue_Free(&a);
  }
  for (const VariableWrite& w : kVariableWrites) {
    const int32_t slot = Variable_BuiltIn_Find(w.name);
    ASSERT_GE(slot, 0) << w.name;
    RValue value;
    if (w.value.text != nullptr) RValue_InitStringCopy(&value, w.value.text);
    else RValue_InitReal(&value, w.value.number);
    EXPECT_TRUE(Variable_SetBuiltIn(self, slot, kWholeValueIndex, &value)) << w.name;
    RValue_Free(&value);
  }
}

// ---- Tests ----------------------------------------------------------------------------------------

// Every built-in the rule finds is placed, and every placed name is registered.
TEST(ScriptReading, EveryGetterTheRuleFindsIsReadOrNamedWithItsReason) {
  ASSERT_FALSE(g_FirstStart.script.empty()) << "the first start did not reach its loop";
  std::map<std::string, std::string> placed;
  std::string problems;
  auto place = [&](const std::string& name, const std::string& where) {
    if (!placed.emplace(name, where).second) problems += name + ": placed twice\n";
    if (Function_FindBuiltIn(name.c_str()) < 0 && g_VariableNames.count(name) == 0)
      problems += name + ": " + where + " names no registered built-in\n";
  };
  for (const ReadGroup& group : kReads)
    for (const std::string& name : Words(group.names)) place(name, "read");
  for (const Unread& u : kUnread)
    for (const std::string& name : Words(u.names)) place(name, "unread");
  for (int32_t i = 0; i < Function_GetCount(); ++i) {
    const std::string name = Function_GetEntry(i)->name;
    if (ReadsState(name) && placed.count(name) == 0) problems += name + ": read state, placed nowhere\n";
  }
  EXPECT_EQ(problems, "");
}

// Every constructor the rule finds is made or named with its reason, and every name is registered.
TEST(ScriptReading, EveryConstructorTheRuleFindsIsMadeOrNamedWithItsReason) {
  std::map<std::string, std::string> placed;
  std::string problems;
  auto place = [&](const std::string& name, const std::string& where) {
    const auto [it, added] = placed.emplace(name, where);
    if (!added && it->second != where) problems += name + ": " + it->second + " and " + where + "\n";
    if (Function_FindBuiltIn(name.c_str()) < 0) problems += name + ": " + where + " names no registered built-in\n";
  };
  for (const ReadGroup& group : kMadeWithZeros)
    for (const std::string& name : Words(group.names)) place(name, "made");
  for (const Construct& c : Constructors()) {
    place(c.name, "made");
    for (const Call& step : c.prelude)
      if (Function_FindBuiltIn(step.name) < 0) problems += std::string(step.name) + ": no registered built-in\n";
  }
  for (const Unread& u : kUnmade)
    for (const std::string& name : Words(u.names)) place(name, "unmade");
  for (int32_t i = 0; i < Function_GetCount(); ++i) {
    const std::string name = Function_GetEntry(i)->name;
    if (MakesResource(name) && placed.count(name) == 0) problems += name + ": makes a resource, placed nowhere\n";
  }
  EXPECT_EQ(problems, "");
}

// A game changes what it can; the same game started again reads as the process's first start did.
TEST(ScriptReading, TheNextGameReadsWhatAFirstStartReads) {
  ASSERT_FALSE(g_FirstStart.script.empty()) << "the first start did not reach its loop";
  StartGame(true);
  ASSERT_TRUE(Run_MainLoopRunning);
  // Before the setters switch the collections off: the game's cycles leave their records.
  CollectAtFirstFrame();
  RunSetters();
  MakeAll(ReadingSelf(), nullptr);
  try {
    for (int f = 0; f < kFramesOfFirstGame && Run_MainLoopRunning; ++f) {
      ProcessMessages();
      if (Run_MainLoopRunning) Run_Frame();
    }
  } catch (const QnVLSException&) {
    ADD_FAILURE() << "the first game raised: " << Error_LastMessage();
  }
  Run_MainLoopRunning = false;
  WinMain_EndRun();
  // The probes see what the setters changed put back, each in its own step.
  EXPECT_EQ(RunStateDifferences(RunState_Read()), "");
  ASSERT_TRUE(g_RestartRequested);
  WinMain_StartRun(g_Folder.string());
  ASSERT_TRUE(Run_MainLoopRunning);
  const ScriptReading again = ReadWhatScriptsRead();
  Run_MainLoopRunning = false;
  WinMain_EndRun();
  EXPECT_EQ(Differences(g_FirstStart.script, again), "");
}

}  // namespace script_reading

const FirstStart& FirstStart_Get() { return script_reading::g_FirstStart; }
