// Background_Main: background assets and the tile sets that tilemaps draw and collide with, and
// the table that holds them by index.
//
// LEAST FORM that later work extends: only the tile layout that the tilemap collisions read
// (tile size, separators, frames per tile, tile count, the sprite holding the tiles' masks and the
// frame table). The BGND reader, textures, drawing and the tile-set built-ins extend this header;
// until the reader exists the table is handed in whole with Background_SetTable.
// Threads: main thread only.
#pragma once

#include <cstdint>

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
  // tileCount × framesPerTile tile indexes, one row per tile: the tile drawn in each animation
  // frame. Borrowed (the game-file image, or the table's owner); whoever sets it vouches for its
  // length.
  const uint32_t* tileFrames = nullptr;
};

// The record of an index, or null (negative, past the table, or an emptied slot).
CBackground* Background_Data(int32_t index);
bool Background_Exists(int32_t index);
// Hands in the table (borrowed; count 0 forgets it).
void Background_SetTable(CBackground* const* records, int32_t count);
