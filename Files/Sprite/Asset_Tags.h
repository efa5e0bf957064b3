// Asset_Tags: the tag manager: short texts attached to assets of every kind, from the game file's
// "TAGS" chunk or added by scripts. One map makes every tag text a single shared text, so tags
// compare by identity; the other maps an asset key (kind << 24 | index & 0xFFFFFF) to the asset's
// tag list.
//
// Owns: both maps, the tag lists and the copies of tags that scripts added (kept for the run).
// Tags read from the file are the file image's own texts and are not copied.
// Does not: resolve asset names (Asset_Lookup) or read script arguments (Function_Asset).
// Invariants: a tag list holds only shared texts (or null for a file offset of 0); lists shrink
// but are never removed. The maps exist from start-up on, empty until the chunk is read, so the
// built-ins never meet a missing manager.
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <string>

struct GameFileView;
struct GameFileChunk;

struct TagList {
  int32_t count;
  int32_t capacity;
  const char** tags;
};

constexpr uint32_t kTagsChunkVersion = 1;

// Vouches for the chunk: the version word, both offset lists and every text and asset entry they
// name lie inside the image (texts NUL-terminated inside it).
bool TagManager_CheckChunk(const GameFileView& file, const GameFileChunk& chunk, std::string* why);
// Reads a vouched-for payload (offsets count from the image start); false on a version other than
// 1, which leaves the manager empty.
bool TagManager_ReadChunk(const uint8_t* payload, const uint8_t* image);
void TagManager_RegisterChunkReaders();
// Forgets every tag and list (start of a load, test fixtures).
void TagManager_Reset();

// Replaces each text by its shared text and packs the known ones to the front in order; with
// create, unknown non-empty texts are copied and entered first (empty ones are dropped). Returns
// the number of known tags.
int32_t TagManager_InternTags(const char** tags, int32_t n, bool create);
bool TagManager_AddTags(int32_t index, int32_t kind, const char** tags, int32_t n);
bool TagManager_RemoveTags(int32_t index, int32_t kind, const char** tags, int32_t n);
bool TagManager_ClearTags(int32_t index, int32_t kind);
const TagList* TagManager_GetTags(int32_t index, int32_t kind);
bool TagManager_HasTags(int32_t index, int32_t kind, const char** tags, int32_t n, bool all);
// Names of the assets that carry any of the tags, in map order (Code_Free the list); null when no
// text is a tag.
const char** TagManager_GetAssetNames(const char** tags, int32_t n, int32_t* count);
// Indices of the assets of the kind (-1: any) that carry any of the tags (Code_Free the list).
int32_t* TagManager_GetAssetIds(const char** tags, int32_t kind, int32_t n, int32_t* count);
