// Tilemap_Collision: whether a point, a rectangle, an ellipse, a segment or an instance placed
// somewhere meets a non-empty tile of one tilemap, coarsely by tile rectangles or precisely by the
// collision mask of the sprite that holds the tiles' shapes.
//
// LEAST FORM that later work extends: the tilemap layer element and the tileset are least records
// that the rooms and layers code will own; until then the element and tileset tables are handed
// in whole with Tilemap_SetTables. Scripts set tiles, so every tile word is checked where it is
// read: an index past the tileset's tiles or a frame past the frames per tile is an empty tile.
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <vector>

class CInstance;

constexpr uint32_t kTileIndexMask = 0x7FFFF;
constexpr uint32_t kTileMirror = 1u << 28;
constexpr uint32_t kTileFlip = 1u << 29;
constexpr uint32_t kTileRotate = 1u << 30;

// A tileset: tile size, separation, and for every tile index the tile drawn in each animation frame.
struct CTileset {
  int32_t tileWidth = 0;
  int32_t tileHeight = 0;
  int32_t hSeparation = 0;
  int32_t vSeparation = 0;
  int32_t tileCount = 0;
  int32_t framesPerTile = 1;
  int32_t spriteIndex = -1;
  std::vector<int32_t> frameTable;  // tileCount × framesPerTile entries
};

// A tilemap layer element: its cells (width × height tile words, row by row) on a layer.
struct CTilemapElement {
  int32_t id = 0;
  int32_t tilesetIndex = -1;
  int32_t maskSpriteIndex = -1;  // -1: the tileset's sprite
  float x = 0.0f;
  float y = 0.0f;
  float layerX = 0.0f;
  float layerY = 0.0f;
  int32_t width = 0;
  int32_t height = 0;
  float animationFrame = 0.0f;
  uint32_t tileMask = 0xFFFFFFFFu;
  std::vector<uint32_t> tiles;
};

// Every tile word is and-ed with it too.
extern uint32_t g_TileGlobalMask;

// Hands in the element and tileset tables (borrowed; count 0 forgets them).
void Tilemap_SetTables(CTilemapElement* const* elements, int32_t elementCount, CTileset* const* tilesets, int32_t tilesetCount);
CTilemapElement* Tilemap_FindElement(int32_t id);
CTileset* Tileset_Get(int32_t index);

// The drawn tile of a cell, 0 when empty (or when the word names no tile of the tileset).
int32_t Tilemap_CellTile(const CTilemapElement* element, const CTileset* tileset, int32_t column, int32_t row, uint32_t* word);

// Each appends the tilemap reference to hits (once) on a hit when hits is given.
using TilemapHits = std::vector<int32_t>;
bool Tilemap_PointPlace(float x, float y, int32_t tilemap, TilemapHits* hits);
bool Tilemap_CollisionRect(float x1, float y1, float x2, float y2, int32_t tilemap, TilemapHits* hits, bool precise);
bool Tilemap_CollisionEllipse(float x1, float y1, float x2, float y2, int32_t tilemap, TilemapHits* hits, bool precise);
bool Tilemap_CollisionLine(float x1, float y1, float x2, float y2, int32_t tilemap, TilemapHits* hits, bool precise);
bool Tilemap_InstancePlace(CInstance* instance, float x, float y, int32_t tilemap, TilemapHits* hits, bool precise);
