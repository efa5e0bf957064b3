// Tilemap_Collision: tilemap collision tests (see the header).
#include "Files/Object/Tilemap_Collision.h"

#include <algorithm>
#include <cmath>

#include "Files/Code/Code_Error.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Instance_Collision.h"
#include "Files/Sprite/Sprite.h"

uint32_t g_TileGlobalMask = 0xFFFFFFFFu;

namespace {

CTilemapElement* const* g_tilemapElements = nullptr;
int32_t g_tilemapElementCount = 0;
CTileset* const* g_tilesets = nullptr;
int32_t g_tilesetCount = 0;

// What every test needs of one tilemap, gathered once.
struct TileView {
  const CTilemapElement* element;
  const CTileset* tileset;
  const CSprite* mask;
  float ox, oy;
  float tw, th;
  int32_t cellsPerRow;
};

// The common preamble; false (after the report for a missing tileset) when nothing can be hit.
bool Tile_View(int32_t tilemap, const char* who, TileView* v) {
  const CTilemapElement* e = Tilemap_FindElement(tilemap);
  if (e == nullptr || e->tiles.empty() || e->width <= 0 || e->height <= 0) return false;
  if (e->tiles.size() < static_cast<size_t>(e->width) * static_cast<size_t>(e->height)) return false;
  const CTileset* ts = Tileset_Get(e->tilesetIndex);
  if (ts == nullptr) {
    Error_Show("%s() - could not find tileset for this map", who);
    return false;
  }
  if (ts->tileWidth <= 0 || ts->tileHeight <= 0) return false;
  const CSprite* mask = Sprite_Get(e->maskSpriteIndex >= 0 ? e->maskSpriteIndex : ts->spriteIndex);
  if (mask == nullptr || !mask->HasMasks()) return false;
  const int32_t cell = ts->tileWidth + ts->hSeparation;
  *v = {e, ts, mask, e->x + e->layerX, e->y + e->layerY, static_cast<float>(ts->tileWidth), static_cast<float>(ts->tileHeight),
        cell > 0 ? std::max(1, mask->width / cell) : 1};
  return true;
}

void Tile_Hit(int32_t tilemap, TilemapHits* hits) {
  if (hits != nullptr && std::find(hits->begin(), hits->end(), tilemap) == hits->end()) hits->push_back(tilemap);
}

// The tile's cell in the mask sprite: corners P0..P3 with mirror, flip and rotation applied.
struct TileQuad {
  float x[4], y[4];
  float minX, minY, maxX, maxY;  // bounds of the cell
};

TileQuad Tile_MaskQuad(const TileView& v, int32_t tile, uint32_t word) {
  const int32_t row = tile / v.cellsPerRow;
  const int32_t column = tile % v.cellsPerRow;
  const float x0 = static_cast<float>(column * (v.tileset->tileWidth + v.tileset->hSeparation));
  const float y0 = static_cast<float>(row * (v.tileset->tileHeight + v.tileset->vSeparation));
  TileQuad q{{x0, x0 + v.tw, x0 + v.tw, x0}, {y0, y0, y0 + v.th, y0 + v.th}, x0, y0, x0 + v.tw, y0 + v.th};
  auto swap = [&q](int a, int b) { std::swap(q.x[a], q.x[b]), std::swap(q.y[a], q.y[b]); };
  if ((word & kTileMirror) != 0) swap(0, 1), swap(3, 2);
  if ((word & kTileFlip) != 0) swap(0, 3), swap(1, 2);
  if ((word & kTileRotate) != 0) {
    const TileQuad old = q;
    for (int i = 0; i < 4; ++i) q.x[i] = old.x[(i + 3) % 4], q.y[i] = old.y[(i + 3) % 4];
  }
  return q;
}

// Whether the room point (fractions k, l across and down the tile) is set in the tile's mask.
bool Tile_QuadSet(const TileView& v, const TileQuad& q, float k, float l) {
  const float mx = q.x[0] + (q.x[1] - q.x[0]) * k + (q.x[3] - q.x[0]) * l;
  const float my = q.y[0] + (q.y[1] - q.y[0]) * k + (q.y[3] - q.y[0]) * l;
  if (mx < q.minX || mx >= q.maxX || my < q.minY || my >= q.maxY) return false;
  return v.mask->PointInMask(v.mask->GetMask(0), mx, my, false);
}

// Pixel-centre samples over the overlap of a box with a tile, in the tile's mask.
bool Tile_MaskCollideRect(const TileView& v, const TileQuad& q, float tl, float tt, float x1, float y1, float x2, float y2) {
  const float lo_x = std::max(x1, tl), hi_x = std::min(x2, tl + v.tw);
  const float lo_y = std::max(y1, tt), hi_y = std::min(y2, tt + v.th);
  for (float X = std::floor(lo_x) + 0.5f; X < std::ceil(hi_x); X += 1.0f) {
    for (float Y = std::floor(lo_y) + 0.5f; Y < std::ceil(hi_y); Y += 1.0f) {
      if (Tile_QuadSet(v, q, (X - tl) / v.tw, (Y - tt) / v.th)) return true;
    }
  }
  return false;
}

// The cell range of a box, clamped to the map.
void Tile_Range(const TileView& v, float minX, float minY, float maxX, float maxY, int32_t* c0, int32_t* r0, int32_t* c1, int32_t* r1) {
  *c0 = std::max(0, static_cast<int32_t>(std::max(0.0f, (minX - v.ox) / v.tw)));
  *r0 = std::max(0, static_cast<int32_t>(std::max(0.0f, (minY - v.oy) / v.th)));
  const float cx = std::min((maxX - v.ox) / v.tw, static_cast<float>(v.element->width - 1));
  const float cy = std::min((maxY - v.oy) / v.th, static_cast<float>(v.element->height - 1));
  *c1 = cx < 0.0f ? -1 : static_cast<int32_t>(cx);
  *r1 = cy < 0.0f ? -1 : static_cast<int32_t>(cy);
}

// Walks the non-empty tiles of a box; the test decides each; the first hit ends the walk.
template <typename Test>
bool Tile_Walk(const TileView& v, float minX, float minY, float maxX, float maxY, Test test) {
  int32_t c0, r0, c1, r1;
  Tile_Range(v, minX, minY, maxX, maxY, &c0, &r0, &c1, &r1);
  for (int32_t c = c0; c <= c1; ++c) {
    for (int32_t r = r0; r <= r1; ++r) {
      uint32_t word = 0;
      const int32_t tile = Tilemap_CellTile(v.element, v.tileset, c, r, &word);
      if (tile == 0) continue;
      if (test(tile, word, v.ox + static_cast<float>(c) * v.tw, v.oy + static_cast<float>(r) * v.th)) return true;
    }
  }
  return false;
}

}  // namespace

void Tilemap_SetTables(CTilemapElement* const* elements, int32_t elementCount, CTileset* const* tilesets, int32_t tilesetCount) {
  g_tilemapElements = elementCount > 0 ? elements : nullptr;
  g_tilemapElementCount = std::max(0, elementCount);
  g_tilesets = tilesetCount > 0 ? tilesets : nullptr;
  g_tilesetCount = std::max(0, tilesetCount);
}

CTilemapElement* Tilemap_FindElement(int32_t id) {
  for (int32_t i = 0; i < g_tilemapElementCount; ++i) {
    if (g_tilemapElements[i] != nullptr && g_tilemapElements[i]->id == id) return g_tilemapElements[i];
  }
  return nullptr;
}

CTileset* Tileset_Get(int32_t index) {
  return index >= 0 && index < g_tilesetCount && g_tilesets != nullptr ? g_tilesets[index] : nullptr;
}

int32_t Tilemap_CellTile(const CTilemapElement* e, const CTileset* ts, int32_t column, int32_t row, uint32_t* wordOut) {
  if (column < 0 || row < 0 || column >= e->width || row >= e->height) return 0;
  const size_t cell = static_cast<size_t>(row) * static_cast<size_t>(e->width) + static_cast<size_t>(column);
  if (cell >= e->tiles.size()) return 0;
  const uint32_t word = e->tiles[cell] & e->tileMask & g_TileGlobalMask;
  *wordOut = word;
  const int64_t index = word & kTileIndexMask;
  if (index == 0) return 0;
  // Scripts write tile words: an index past the tileset's tiles, or an animation frame outside
  // the frames per tile, would read past the frame table, so both count as an empty tile.
  const int64_t frame = static_cast<int64_t>(std::trunc(e->animationFrame));
  if (index >= ts->tileCount || frame < 0 || frame >= ts->framesPerTile) return 0;
  const int64_t slot = index * ts->framesPerTile + frame;
  if (slot >= static_cast<int64_t>(ts->frameTable.size())) return 0;
  const int32_t t = ts->frameTable[static_cast<size_t>(slot)];
  return t > 0 ? t : 0;
}

bool Tilemap_PointPlace(float x, float y, int32_t tilemap, TilemapHits* hits) {
  TileView v;
  if (!Tile_View(tilemap, "Tilemap_PointPlace", &v)) return false;
  const float fc = (x - v.ox) / v.tw, fr = (y - v.oy) / v.th;
  if (fc < 0.0f || fr < 0.0f || fc >= static_cast<float>(v.element->width) || fr >= static_cast<float>(v.element->height)) return false;
  const int32_t c = static_cast<int32_t>(fc), r = static_cast<int32_t>(fr);
  uint32_t word = 0;
  const int32_t tile = Tilemap_CellTile(v.element, v.tileset, c, r, &word);
  if (tile == 0) return false;
  if (v.mask->collisionKind == kCollisionKindPrecise) {
    const TileQuad q = Tile_MaskQuad(v, tile, word);
    const float tl = v.ox + static_cast<float>(c) * v.tw, tt = v.oy + static_cast<float>(r) * v.th;
    const float k = (x - tl) / v.tw, l = (y - tt) / v.th;
    float mx = std::round(q.x[0] + (q.x[1] - q.x[0]) * k + (q.x[3] - q.x[0]) * l);
    float my = std::round(q.y[0] + (q.y[1] - q.y[0]) * k + (q.y[3] - q.y[0]) * l);
    mx = std::clamp(mx, q.minX, q.maxX - 1.0f);
    my = std::clamp(my, q.minY, q.maxY - 1.0f);
    if (!v.mask->PointInMask(v.mask->GetMask(0), mx, my, false)) return false;
  }
  Tile_Hit(tilemap, hits);
  return true;
}

bool Tilemap_CollisionRect(float x1, float y1, float x2, float y2, int32_t tilemap, TilemapHits* hits, bool precise) {
  TileView v;
  if (!Tile_View(tilemap, "Tilemap_CollisionRect", &v)) return false;
  const float minX = std::min(x1, x2), maxX = std::max(x1, x2), minY = std::min(y1, y2), maxY = std::max(y1, y2);
  const bool exact = precise && v.mask->collisionKind == kCollisionKindPrecise;
  const bool hit = Tile_Walk(v, minX, minY, maxX, maxY, [&](int32_t tile, uint32_t word, float tl, float tt) {
    if (!exact) return true;
    if (!(tl + v.tw > minX && tl <= maxX && tt + v.th > minY && tt <= maxY)) return false;
    return Tile_MaskCollideRect(v, Tile_MaskQuad(v, tile, word), tl, tt, minX, minY, maxX, maxY);
  });
  if (hit) Tile_Hit(tilemap, hits);
  return hit;
}

bool Tilemap_CollisionEllipse(float x1, float y1, float x2, float y2, int32_t tilemap, TilemapHits* hits, bool precise) {
  TileView v;
  if (!Tile_View(tilemap, "Tilemap_CollisionRect", &v)) return false;
  const float minX = std::min(x1, x2), maxX = std::max(x1, x2), minY = std::min(y1, y2), maxY = std::max(y1, y2);
  const float cx = (minX + maxX) / 2.0f, cy = (minY + maxY) / 2.0f;
  const float rx = (maxX - minX) / 2.0f, ry = (maxY - minY) / 2.0f;
  const bool exact = precise && v.mask->collisionKind == kCollisionKindPrecise;
  const bool hit = Tile_Walk(v, minX, minY, maxX, maxY, [&](int32_t tile, uint32_t word, float tl, float tt) {
    // The nearest point of the tile to the centre must lie in the ellipse.
    const float nx = std::clamp(cx, tl, tl + v.tw), ny = std::clamp(cy, tt, tt + v.th);
    const float u = rx > 0.0f ? (nx - cx) / rx : 0.0f, w = ry > 0.0f ? (ny - cy) / ry : 0.0f;
    if (u * u + w * w > 1.0f) return false;
    if (!exact) return true;
    return Tile_MaskCollideRect(v, Tile_MaskQuad(v, tile, word), tl, tt, minX, minY, maxX, maxY);
  });
  if (hit) Tile_Hit(tilemap, hits);
  return hit;
}

bool Tilemap_CollisionLine(float x1, float y1, float x2, float y2, int32_t tilemap, TilemapHits* hits, bool precise) {
  TileView v;
  if (!Tile_View(tilemap, "Tilemap_CollisionLine", &v)) return false;
  (void)precise;
  if (x1 > x2) std::swap(x1, x2), std::swap(y1, y2);
  const bool hit = Tile_Walk(v, x1, std::min(y1, y2), x2, std::max(y1, y2), [&](int32_t, uint32_t, float tl, float tt) {
    // Clip the segment to the tile's columns and compare the clipped ends with its rows.
    float ay = y1, by = y2;
    if (x2 != x1) {
      if (x1 < tl) ay = y1 + (tl - x1) * (y2 - y1) / (x2 - x1);
      if (x2 > tl + v.tw) by = y1 + (tl + v.tw - x1) * (y2 - y1) / (x2 - x1);
    }
    return !((ay < tt && by < tt) || (ay >= tt + v.th && by >= tt + v.th));
  });
  if (hit) Tile_Hit(tilemap, hits);
  return hit;
}

bool Tilemap_InstancePlace(CInstance* instance, float x, float y, int32_t tilemap, TilemapHits* hits, bool precise) {
  TileView v;
  if (!Tile_View(tilemap, "Tilemap_InstancePlace", &v)) return false;
  const CSprite* s = Instance_CollisionSprite(instance);
  if (s == nullptr || s->frameCount <= 0) return false;
  const float oldX = instance->x, oldY = instance->y;
  const CollisionBox oldBox{instance->bbox_left, instance->bbox_top, instance->bbox_right, instance->bbox_bottom};
  const uint32_t oldFlags = instance->instFlags & kInstanceBoxDirty;
  instance->x = x, instance->y = y;
  instance->ComputeBoundingBox(false);
  const float bl = instance->bbox_left, bt = instance->bbox_top, br = instance->bbox_right, bb = instance->bbox_bottom;
  const bool exact = precise && (v.mask->collisionKind == kCollisionKindPrecise || s->collisionKind == kCollisionKindPrecise);
  const MaskPlacement p{s, static_cast<int32_t>(std::trunc(instance->image_index)), {bl, bt, br, bb}, x, y,
                        instance->image_xscale, instance->image_yscale, instance->image_angle};
  const float mapRight = v.ox + v.tw * static_cast<float>(v.element->width);
  const float mapBottom = v.oy + v.th * static_cast<float>(v.element->height);
  const bool hit = Tile_Walk(v, std::max(bl, v.ox), std::max(bt, v.oy), std::min(br, mapRight), std::min(bb, mapBottom),
                             [&](int32_t tile, uint32_t word, float tl, float tt) {
    if (exact) {
      const TileQuad q = Tile_MaskQuad(v, tile, word);
      const float lo_x = std::max(bl, tl), hi_x = std::min(br, tl + v.tw);
      const float lo_y = std::max(bt, tt), hi_y = std::min(bb, tt + v.th);
      for (float X = std::floor(lo_x) + 0.5f; X < std::ceil(hi_x); X += 1.0f) {
        for (float Y = std::floor(lo_y) + 0.5f; Y < std::ceil(hi_y); Y += 1.0f) {
          const bool mine = s->collisionKind != kCollisionKindPrecise || Mask_CollidePoint(p, X, Y, false);
          if (mine && Tile_QuadSet(v, q, (X - tl) / v.tw, (Y - tt) / v.th)) return true;
        }
      }
      return false;
    }
    const float left = std::floor(std::max(bl, tl) + 0.49999f), right = std::floor(std::min(br, tl + v.tw) + 0.5f);
    const float top = std::floor(std::max(bt, tt) + 0.49999f), bottom = std::floor(std::min(bb, tt + v.th) + 0.5f);
    return left != right && top != bottom;
  });
  instance->x = oldX, instance->y = oldY;
  instance->bbox_left = oldBox.left, instance->bbox_top = oldBox.top, instance->bbox_right = oldBox.right, instance->bbox_bottom = oldBox.bottom;
  instance->instFlags = (instance->instFlags & ~kInstanceBoxDirty) | oldFlags;
  if (hit) Tile_Hit(tilemap, hits);
  return hit;
}
