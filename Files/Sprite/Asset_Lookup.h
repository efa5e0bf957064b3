// Asset_Lookup: the one numbering of asset kinds, the name of an asset by index and kind, the
// index and kind of an asset by name (in a fixed search order over every kind), the listing of
// the live assets of a kind, and the small argument readers the resource built-ins share.
//
// Owns: nothing but the handed-in name tables of kinds whose owners keep no names yet (fonts,
// shaders, sequences, animation curves, particle system assets) and of tests; a handed-in table
// takes the place of the kind's owner. Every other kind asks its owner (objects, sprites, sounds,
// tile sets, paths, timelines, scripts and built-ins, rooms).
// Does not: report. An unknown name gives -1, an unknown index or kind gives null.
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <vector>

struct RValue;

// Asset kinds; the reference type id of an asset reference is 0x1000000 plus the kind.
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

constexpr int32_t kAssetRefTypeBase = 0x1000000;
// Script ids: 100000 + the row of the script table; below it, built-in function indices.
constexpr int32_t kAssetScriptIdBase = 100000;

// The kind's name in messages; "unknown" for 12 and any number outside 0..13.
const char* AssetKind_GetName(int32_t kind);

// The name of the asset of that kind and index, or null (negative index, a kind without a table,
// no asset there).
const char* Asset_GetName(int32_t index, int32_t kind);
// The index of the first asset with that name (exact bytes), searching object, sprite, sound,
// tile set, path, font, timeline, compiled script, built-in function (names not starting with
// "@@"), room, shader, sequence, animation curve and particle system in that order; *kind is set
// only on success. -1 when none has it.
int32_t Asset_FindByName(const char* name, int32_t* kind);
// The indices of the live assets of a kind in the owner's order; nothing for kind 12 and unknown
// kinds. Scripts list compiled scripts only (100000 upwards).
void Asset_CollectIds(int32_t kind, std::vector<int32_t>* ids);

// Gives the names of one kind (count entries, null entries for missing assets); count 0 forgets
// them and the kind's owner answers again. The table must outlive its use.
void Asset_SetNames(int32_t kind, const char* const* names, int32_t count);

// For an asset reference (type 0x1000000..0x100000D): writes its kind and returns the payload,
// whose low 32 bits are the index. Any other value: -1, kind untouched.
int64_t AssetRef_GetIndexAndKind(const RValue* value, int32_t* kind);
// ((0x1000000 + kind) << 32) | the index as an unsigned word.
int64_t AssetRef_Make(int32_t kind, int32_t index);

// The texts of a string or of the string elements of an array argument (other elements skipped),
// borrowed from the argument. Null, with a line on the debug console, for an array without
// storage or any other kind; the caller frees the list with Code_Free.
const char** Resource_GetStringListArg(RValue* args, int n, const char* name, int32_t* count);

// The texture id a texture argument names: -1 without arguments; 0 and -1 as they are; a
// registered texture-page entry gives its page; any other value is the id itself.
int32_t Texture_GetIdFromArg(RValue* args);

// After a sprite's origin, box, mask or images changed: every instance of the current room
// (active and deactivated) that collides with the sprite (its mask, or its sprite when it has no
// mask) gets a dirty box and its place in the collision tree updated.
void Sprite_MarkInstanceBBoxesDirty(int32_t sprite);

// Number of room-table slots that hold a room.
int32_t Room_CountLoaded();
