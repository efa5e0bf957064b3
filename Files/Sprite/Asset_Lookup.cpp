// Asset_Lookup: least form of the asset name lookups (see the header).
#include "Files/Sprite/Asset_Lookup.h"

#include <cstring>

namespace {

struct AssetNameTable {
  const char* const* names;
  int32_t count;
};

AssetNameTable g_assetNames[kAssetKindCount] = {};

// The search order of lookups by name; tile maps have no names of their own.
constexpr int32_t kAssetSearchOrder[] = {
    kAssetKindObject,   kAssetKindSprite, kAssetKindSound,    kAssetKindTileset,   kAssetKindPath,
    kAssetKindFont,     kAssetKindTimeline, kAssetKindScript, kAssetKindRoom,     kAssetKindShader,
    kAssetKindSequence, kAssetKindAnimCurve, kAssetKindParticleSystem,
};

}  // namespace

const char* Asset_GetName(int32_t index, int32_t kind) {
  if (kind < 0 || kind >= kAssetKindCount || index < 0) return nullptr;
  const AssetNameTable& table = g_assetNames[kind];
  if (table.names == nullptr || index >= table.count) return nullptr;
  return table.names[index];
}

int32_t Asset_FindByName(const char* name, int32_t* kind) {
  if (name == nullptr) return -1;
  for (int32_t k : kAssetSearchOrder) {
    const AssetNameTable& table = g_assetNames[k];
    for (int32_t i = 0; i < table.count; ++i) {
      if (table.names[i] != nullptr && strcmp(table.names[i], name) == 0) {
        if (kind != nullptr) *kind = k;
        return i;
      }
    }
  }
  return -1;
}

void Asset_SetNames(int32_t kind, const char* const* names, int32_t count) {
  if (kind < 0 || kind >= kAssetKindCount) return;
  g_assetNames[kind] = count > 0 && names != nullptr ? AssetNameTable{names, count} : AssetNameTable{nullptr, 0};
}
