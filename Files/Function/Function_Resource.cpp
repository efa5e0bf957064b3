// The resource family's registration table: the sprite, texture, font, script, path, timeline,
// object, room, asset, sequence, effect and tag built-ins, in the order that fixes their indices for
// compiled games. Rows whose body is not built yet carry no function and answer "<name>() is not
// available yet"; building one means filling in its row, never moving it.
#include "Files/Function/Function_Resource.h"

#include <cstddef>

#include "Files/Function/Function_Font.h"
#include "Files/Function/Function_Sprite.h"
#include "Files/Function/Quenta_Functions.h"

namespace {

struct ResourceRow {
  const char* name;
  BuiltinFunction function;
  int32_t argCount;  // -1 for any number
};

constexpr ResourceRow kResourceRows[] = {
    // Sprites
    {"sprite_exists", F_SpriteExists, 1},
    {"sprite_get_name", F_SpriteGetName, 1},
    {"sprite_get_number", F_SpriteGetNumber, 1},
    {"sprite_get_width", F_SpriteGetWidth, 1},
    {"sprite_get_height", F_SpriteGetHeight, 1},
    {"sprite_get_xoffset", F_SpriteGetXOffset, 1},
    {"sprite_get_yoffset", F_SpriteGetYOffset, 1},
    {"sprite_get_bbox_mode", F_SpriteGetBBoxMode, 1},
    {"sprite_get_bbox_left", F_SpriteGetBBoxLeft, 1},
    {"sprite_get_bbox_right", F_SpriteGetBBoxRight, 1},
    {"sprite_get_bbox_top", F_SpriteGetBBoxTop, 1},
    {"sprite_get_bbox_bottom", F_SpriteGetBBoxBottom, 1},
    {"sprite_collision_mask", F_SpriteCollisionMask, 9},
    {"sprite_set_cache_size", F_SpriteSetCacheSize, 2},
    {"sprite_set_cache_size_ext", F_SpriteSetCacheSize, 3},
    {"font_set_cache_size", F_FontSetCacheSize, 2},
    {"sprite_get_tpe", F_SpriteGetTPE, 2},
    {"sprite_set_offset", F_SpriteSetOffset, 3},
    {"sprite_set_bbox_mode", F_SpriteSetBBoxMode, 2},
    {"sprite_set_bbox", F_SpriteSetBBox, 5},
    {"sprite_set_alpha_from_sprite", nullptr, 2},
    {"sprite_add", nullptr, 6},
    {"sprite_add_ext", nullptr, 5},
    {"sprite_create_from_surface", nullptr, 9},
    {"sprite_add_from_surface", nullptr, 8},
    {"sprite_replace", nullptr, 7},
    {"sprite_save_strip", F_SpriteSaveStrip, 2},
    {"sprite_delete", F_SpriteDelete, 1},
    {"sprite_duplicate", nullptr, 1},
    {"sprite_assign", nullptr, 2},
    {"sprite_merge", nullptr, 2},
    {"sprite_save", F_SpriteSave, 3},
    {"sprite_prefetch", F_SpritePrefetch, 1},
    {"sprite_prefetch_multi", F_SpritePrefetchMulti, 1},
    {"sprite_flush", F_SpriteFlush, 1},
    {"sprite_flush_multi", F_SpriteFlushMulti, 1},
    {"sprite_set_speed", F_SpriteSetSpeed, 3},
    {"sprite_get_speed_type", F_SpriteGetSpeedType, 1},
    {"sprite_get_speed", F_SpriteGetSpeed, 1},
    {"sprite_get_nineslice", F_SpriteGetNineSlice, 1},
    {"sprite_set_nineslice", F_SpriteSetNineSlice, 2},
    {"sprite_nineslice_create", F_SpriteNineSliceCreate, 0},

    // Textures and texture groups
    {"texture_is_ready", nullptr, 1},
    {"texture_prefetch", nullptr, 1},
    {"texture_flush", nullptr, 1},
    {"texturegroup_get_textures", nullptr, 1},
    {"texturegroup_get_sprites", nullptr, 1},
    {"texturegroup_get_fonts", nullptr, 1},
    {"texturegroup_get_tilesets", nullptr, 1},
    {"texturegroup_get_names", nullptr, 0},
    {"texturegroup_load", nullptr, -1},
    {"texturegroup_unload", nullptr, 1},
    {"texturegroup_get_status", nullptr, 1},
    {"texturegroup_set_mode", nullptr, -1},
    {"texturegroup_exists", nullptr, 1},
    {"texture_debug_messages", nullptr, 1},

    // Fonts
    {"font_exists", F_FontExists, 1},
    {"font_get_name", F_FontGetName, 1},
    {"font_get_fontname", F_FontGetFontName, 1},
    {"font_get_size", F_FontGetSize, 1},
    {"font_get_bold", F_FontGetBold, 1},
    {"font_get_italic", F_FontGetItalic, 1},
    {"font_get_first", F_FontGetFirst, 1},
    {"font_get_last", F_FontGetLast, 1},
    {"font_add_enable_aa", F_FontAddEnableAA, 1},
    {"font_add_get_enable_aa", F_FontAddGetEnableAA, 0},
    {"font_add", F_FontAdd, 6},
    {"font_add_sprite", F_FontAddSprite, 4},
    {"font_add_sprite_ext", F_FontAddSpriteExt, 4},
    {"font_replace_sprite", F_FontReplaceSprite, 5},
    {"font_replace_sprite_ext", F_FontReplaceSpriteExt, 5},
    {"font_delete", F_FontDelete, 1},

    // Scripts
    {"script_exists", nullptr, 1},
    {"script_get_name", nullptr, 1},
    {"script_execute", nullptr, -1},
    {"script_execute_ext", nullptr, -1},

    // Paths
    {"path_exists", nullptr, 1},
    {"path_get_name", nullptr, 1},
    {"path_get_length", nullptr, 1},
    {"path_get_kind", nullptr, 1},
    {"path_get_closed", nullptr, 1},
    {"path_get_precision", nullptr, 1},
    {"path_get_number", nullptr, 1},
    {"path_get_point_x", nullptr, 2},
    {"path_get_point_y", nullptr, 2},
    {"path_get_point_speed", nullptr, 2},
    {"path_get_x", nullptr, 2},
    {"path_get_y", nullptr, 2},
    {"path_get_speed", nullptr, 2},
    {"path_set_kind", nullptr, 2},
    {"path_set_closed", nullptr, 2},
    {"path_set_precision", nullptr, 2},
    {"path_add", nullptr, 0},
    {"path_duplicate", nullptr, 1},
    {"path_assign", nullptr, 2},
    {"path_append", nullptr, 2},
    {"path_delete", nullptr, 1},
    {"path_add_point", nullptr, 4},
    {"path_insert_point", nullptr, 5},
    {"path_change_point", nullptr, 5},
    {"path_delete_point", nullptr, 2},
    {"path_clear_points", nullptr, 1},
    {"path_reverse", nullptr, 1},
    {"path_mirror", nullptr, 1},
    {"path_flip", nullptr, 1},
    {"path_rotate", nullptr, 2},
    {"path_rescale", nullptr, 3},
    {"path_shift", nullptr, 3},

    // Timelines
    {"timeline_exists", nullptr, 1},
    {"timeline_get_name", nullptr, 1},
    {"timeline_add", nullptr, 0},
    {"timeline_delete", nullptr, 1},
    {"timeline_moment_clear", nullptr, 2},
    {"timeline_clear", nullptr, 1},
    {"timeline_moment_add_script", nullptr, 3},
    {"timeline_size", nullptr, 1},
    {"timeline_max_moment", nullptr, 1},

    // Objects
    {"object_exists", nullptr, 1},
    {"object_get_name", nullptr, 1},
    {"object_get_sprite", nullptr, 1},
    {"object_get_solid", nullptr, 1},
    {"object_get_visible", nullptr, 1},
    {"object_get_persistent", nullptr, 1},
    {"object_get_mask", nullptr, 1},
    {"object_get_parent", nullptr, 1},
    {"object_get_physics", nullptr, 1},
    {"object_is_ancestor", nullptr, 2},
    {"object_set_sprite", nullptr, 2},
    {"object_set_solid", nullptr, 2},
    {"object_set_visible", nullptr, 2},
    {"object_set_persistent", nullptr, 2},
    {"object_set_mask", nullptr, 2},

    // Rooms
    {"room_exists", nullptr, 1},
    {"room_get_name", nullptr, 1},
    {"room_get_info", nullptr, 1},
    {"room_set_width", nullptr, 2},
    {"room_set_height", nullptr, 2},
    {"room_set_persistent", nullptr, 2},
    {"room_set_background_color", Stub_ReturnZero, 3},
    {"room_set_background_colour", Stub_ReturnZero, 3},
    {"room_set_viewport", nullptr, 7},
    {"room_get_viewport", nullptr, 2},
    {"room_set_view_enabled", nullptr, 2},
    {"room_add", nullptr, 0},
    {"room_duplicate", nullptr, 1},
    {"room_assign", nullptr, 2},
    {"room_instance_add", nullptr, 4},
    {"room_instance_clear", nullptr, 1},
    {"room_get_camera", nullptr, 2},
    {"room_set_camera", nullptr, 3},

    // Assets
    {"asset_get_index", nullptr, 1},
    {"asset_get_type", nullptr, 1},
    {"asset_get_ids", nullptr, 1},

    // Animation curves and sequences
    {"animcurve_get", nullptr, 1},
    {"animcurve_get_channel", nullptr, 2},
    {"animcurve_get_channel_index", nullptr, 2},
    {"animcurve_channel_evaluate", nullptr, 2},
    {"sequence_create", nullptr, 0},
    {"sequence_destroy", nullptr, 1},
    {"sequence_get", nullptr, 1},
    {"sequence_exists", nullptr, 1},
    {"animcurve_create", nullptr, 0},
    {"animcurve_destroy", nullptr, 1},
    {"animcurve_exists", nullptr, 1},
    {"animcurve_channel_new", nullptr, 0},
    {"animcurve_point_new", nullptr, 0},
    {"sequence_keyframe_new", nullptr, 1},
    {"sequence_keyframedata_new", nullptr, 1},
    {"sequence_track_new", nullptr, 1},
    {"sequence_get_objects", nullptr, 1},
    {"sequence_instance_override_object", nullptr, 3},

    // Effects and layer effects
    {"fx_create", nullptr, 1},
    {"fx_get_name", nullptr, 1},
    {"fx_get_parameter_names", nullptr, 1},
    {"fx_get_parameter", nullptr, 2},
    {"fx_get_parameters", nullptr, 1},
    {"fx_get_single_layer", nullptr, 1},
    {"fx_set_parameter", nullptr, -1},
    {"fx_set_parameters", nullptr, 2},
    {"fx_set_single_layer", nullptr, 2},
    {"layer_set_fx", nullptr, 2},
    {"layer_get_fx", nullptr, 1},
    {"layer_clear_fx", nullptr, 1},
    {"layer_enable_fx", nullptr, 2},
    {"layer_fx_is_enabled", nullptr, 1},

    // Tags
    {"tag_get_asset_ids", nullptr, 2},
    {"tag_get_assets", nullptr, 1},
    {"asset_get_tags", nullptr, 1},
    {"asset_add_tags", nullptr, 2},
    {"asset_remove_tags", nullptr, 2},
    {"asset_has_tags", nullptr, 2},
    {"asset_has_any_tag", nullptr, 2},
    {"asset_clear_tags", nullptr, 1},
};

}  // namespace

void Function_Resource_Init() {
  for (const ResourceRow& row : kResourceRows) {
    if (row.function != nullptr)
      Function_Add(row.name, row.function, row.argCount);
    else
      Function_AddNotAvailable(row.name, row.argCount);
  }
}

int32_t Function_Resource_RowCount() { return static_cast<int32_t>(std::size(kResourceRows)); }
