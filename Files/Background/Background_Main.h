// Background_Main: background assets and the tile sets that tilemaps draw and collide with, and
// the table that holds them by index.
//
// Records come from the BGND chunk (they point into the game file's image, whose checker vouched
// for every entry, texture page entry and tile-frames table) or are handed in whole with
// Background_SetTable (tests). Run-time backgrounds, their own textures and the tile-set
// built-ins extend this header.
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

struct CBackground {
  int32_t width = 0;
  int32_t height = 0;
  // The image: a texture id, else a texture page entry (eleven int16 fields; borrowed).
  int32_t texture = -1;
  uint8_t* textureEntry = nullptr;
  int32_t tileWidth = 0;
  int32_t tileHeight = 0;
  int32_t hSeparator = 0;
  int32_t vSeparator = 0;
  int32_t borderX = 0;
  int32_t borderY = 0;
  int32_t tileColumns = 0;
  int32_t framesPerTile = 0;
  int32_t tileCount = 0;
  int32_t spriteIndex = -1;
  int64_t frameLength = 0;
  // tileCount × framesPerTile 32-bit tile indexes, one row per tile: the tile drawn in each
  // animation frame. Borrowed (the game-file image, or the table's owner); whoever sets it vouches
  // for its length. In the game file it may sit at any offset, so it is read only through
  // Background_TileFrame.
  const void* tileFrames = nullptr;
};

// Entry i (row tile × framesPerTile + frame) of the tile-frames table, read at any alignment.
inline uint32_t Background_TileFrame(const CBackground* b, size_t i) {
  uint32_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(b->tileFrames) + i * sizeof v, sizeof v);
  return v;
}

// The record of an index, or null (negative, past the table, or an emptied slot).
CBackground* Background_Data(int32_t index);
bool Background_Exists(int32_t index);
// Number of slots in the table (emptied slots included).
int32_t Background_Count();
// Hands in the table (borrowed; count 0 forgets it).
void Background_SetTable(CBackground* const* records, int32_t count);

struct GameFileView;
struct GameFileChunk;

// Byte layout of a BGND entry.
constexpr uint32_t kBgndEntryBaseBytes = 24;    // name to format version
constexpr uint32_t kBgndEntryTiledBytes = 72;   // and the tile layout, before the frame table
constexpr int32_t kBgndTiledVersion = 2;

// Vouches for the BGND chunk: every entry, its name and texture page entry, and its tile-frames
// table of tile count x frames per tile words, lie inside the image.
bool Background_CheckChunk(const GameFileView& file, const GameFileChunk& chunk, std::string* why);
// Builds the table from a vouched-for chunk; the records point into the image.
void Background_Load(uint8_t* payload, uint32_t size, uint8_t* image);
// Deletes the records Background_Load made and empties the table.
void Background_Clear();
const char* Background_Name(int32_t index);
// The number of slots the game file filled (emptied slots included).
int32_t Background_FileCount();
// Puts the game file's record (and name) back into a slot below the file count; nothing otherwise.
void Background_Restore(int32_t index);
// Empties a slot of the game file's table and its name; false when the slot holds nothing (or the
// table was handed in whole).
bool Background_Remove(int32_t index);
void Background_RegisterChunkReaders();
