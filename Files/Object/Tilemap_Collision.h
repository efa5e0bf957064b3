// Tilemap_Collision: whether a point, a rectangle, an ellipse, a segment or an instance placed
// somewhere meets a non-empty tile of one tilemap, coarsely by tile rectangles or precisely by the
// collision mask of the sprite that holds the tiles' shapes.
//
// Reads the tilemap layer elements of the room the layer built-ins act on
// (CLayerManager::GetTargetRoom) and the tile sets of the background table; changes neither
// (a tilemap whose cells still sit run-length coded in the game file is decoded into its own
// cells first, which keeps every tile as it was). Scripts set tiles, so every tile word is checked
// where it is read: an index past the tile set's tiles or a frame past the frames per tile is an
// empty tile.
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <vector>

class CInstance;
struct CBackground;
struct CLayerTilemapElement;

constexpr uint32_t kTileIndexMask = 0x7FFFF;
constexpr uint32_t kTileMirror = 1u << 28;
constexpr uint32_t kTileFlip = 1u << 29;
constexpr uint32_t kTileRotate = 1u << 30;

// The tilemap element of an id in the target room, or null (no such element, not a tilemap, no
// layer or no cells); its cells are decoded when they were still in the game file.
CLayerTilemapElement* Tilemap_FindElement(int32_t id);

// The drawn tile of a cell, 0 when empty (or when the word names no tile of the tile set).
int32_t Tilemap_CellTile(const CLayerTilemapElement* element, const CBackground* tileset, int32_t column, int32_t row, uint32_t* word);

// Each appends the tilemap reference to hits (once) on a hit when hits is given.
using TilemapHits = std::vector<int32_t>;
bool Tilemap_PointPlace(float x, float y, int32_t tilemap, TilemapHits* hits);
bool Tilemap_CollisionRect(float x1, float y1, float x2, float y2, int32_t tilemap, TilemapHits* hits, bool precise);
bool Tilemap_CollisionEllipse(float x1, float y1, float x2, float y2, int32_t tilemap, TilemapHits* hits, bool precise);
bool Tilemap_CollisionLine(float x1, float y1, float x2, float y2, int32_t tilemap, TilemapHits* hits, bool precise);
bool Tilemap_InstancePlace(CInstance* instance, float x, float y, int32_t tilemap, TilemapHits* hits, bool precise);
