// Function_Asset: the asset query built-ins (asset_get_index, asset_get_type, asset_get_ids) and
// the asset tag built-ins (asset_add_tags, asset_remove_tags, asset_has_tags, asset_has_any_tag,
// asset_clear_tags, asset_get_tags, tag_get_assets, tag_get_asset_ids).
//
// Does not: keep tags (Asset_Tags) or asset tables (their owners, through Asset_Lookup).
// Threads: main thread only.
#pragma once

#include "Files/Code/Code_Function.h"

#define VL_ASSET_BUILTIN(name) \
  void name(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args)

VL_ASSET_BUILTIN(F_AssetGetIndex);
VL_ASSET_BUILTIN(F_AssetGetType);
VL_ASSET_BUILTIN(F_AssetGetIds);
VL_ASSET_BUILTIN(F_AssetAddTags);
VL_ASSET_BUILTIN(F_AssetRemoveTags);
VL_ASSET_BUILTIN(F_AssetHasTags);
VL_ASSET_BUILTIN(F_AssetHasAnyTag);
VL_ASSET_BUILTIN(F_AssetClearTags);
VL_ASSET_BUILTIN(F_AssetGetTags);
VL_ASSET_BUILTIN(F_TagGetAssets);
VL_ASSET_BUILTIN(F_TagGetAssetIds);
