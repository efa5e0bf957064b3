// Room_DrawTilemap: tilemaps and single tile words drawn with their tile set's image, culled to
// the view area and written straight into the vertex batch, or tile by tile through the texture
// drawing when the image is a cropped region of a texture page.
//
// Does not: own tilemaps (the layer core) or tile sets (Background_Main).
// Invariants: a cell draws only when its masked tile number is below the tile set's tile count
// and the animation table names a non-zero image tile for it; the table is never read past
// tile count x frames per tile words.
// Threads: main thread only.
#pragma once

#include <cstdint>

struct CLayer;
struct CLayerTilemapElement;
struct CBackground;

// Left, top, right, bottom of what the view shows, in room units.
struct DrawArea {
  float left = 0, top = 0, right = 0, bottom = 0;
};

// With a layer, the position is the layer's offset plus the element's and the depth the current
// drawing depth; without one the given values are used.
void Layer_DrawTilemap(const DrawArea& area, const CLayer* layer, const CLayerTilemapElement* element, float x,
                       float y, float depth);
// One tile word at (x, y) in the current draw colour and alpha; frame taken modulo the tile set's
// frames per tile.
void Tilemap_DrawTile(const CBackground* data, int32_t tileset, uint32_t word, int32_t frame, float x, float y,
                      float depth);
// Whether culling is off (gpu_set_sprite_cull): every cell is then visited.
void Tilemap_SetCullingOff(bool off);
