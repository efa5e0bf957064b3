// Asset_Lookup: names of assets by kind and index, and the index of an asset by name, across
// every asset kind.
//
// LEAST FORM that later work extends. Until the asset readers exist, each kind's names come from a
// table handed to Asset_SetNames (texts are borrowed, not copied); the sprite, sound, room and
// other readers replace these tables with lookups into their own.
// Threads: main thread only.
#pragma once

#include <cstdint>

// Asset kinds, as reference texts and the text form number them.
constexpr int32_t kAssetKindObject = 0;
constexpr int32_t kAssetKindSprite = 1;
constexpr int32_t kAssetKindSound = 2;
constexpr int32_t kAssetKindRoom = 3;
constexpr int32_t kAssetKindPath = 4;
constexpr int32_t kAssetKindScript = 5;
constexpr int32_t kAssetKindFont = 6;
constexpr int32_t kAssetKindTimeline = 7;
constexpr int32_t kAssetKindShader = 8;
constexpr int32_t kAssetKindSequence = 9;
constexpr int32_t kAssetKindAnimCurve = 10;
constexpr int32_t kAssetKindParticleSystem = 11;
constexpr int32_t kAssetKindTilemap = 12;
constexpr int32_t kAssetKindTileset = 13;
constexpr int32_t kAssetKindCount = 14;

// The name of the asset of that kind and index, or null (negative index, unknown kind, no asset;
// a null entry of a table is an asset that does not exist).
const char* Asset_GetName(int32_t index, int32_t kind);
// The index of the first asset with that name, searching object, sprite, sound, tile set, path,
// font, timeline, script, room, shader, sequence, animation curve and particle system in that
// order; *kind is set to the kind found. -1 (kind untouched) when none has it.
int32_t Asset_FindByName(const char* name, int32_t* kind);

// Gives the names of one kind (count entries, null entries for missing assets); count 0 forgets
// them. The table must outlive its use.
void Asset_SetNames(int32_t kind, const char* const* names, int32_t count);
