// Tilemap_Collision: tilemap collision tests (see the header).
#include "Files/Object/Tilemap_Collision.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_Error.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Instance_Collision.h"
#include "Files/Room/Room.h"
#include "Files/Sprite/Sprite.h"

namespace {

// What every test needs of one tilemap, gathered once.
struct TileView {
  const CLayerTilemapElement* element;
  const CBackground* tileset;
  const CSprite* mask;
  float ox, oy;
  float tw, th;
  int32_t cellsPerRow;
};

bool Tile_Finite(float a, float b, float c, float d) {
  return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d);
}

// The common preamble; false (after the report for a missing tile set) when nothing can be hit.
bool Tile_View(int32_t tilemap, const char* who, TileView* v) {
  const CLayerTilemapElement* e = Tilemap_FindElement(tilemap);
  if (e == nullptr || e->width <= 0 || e->height <= 0) return false;
  const CLayer* layer = e->layer;
  const CBackground* ts = Background_Data(e->tileset);
  if (ts == nullptr) {
    Error_Show("%s() - could not find tileset for this map", who);
    return false;
  }
  if (ts->tileWidth <= 0 || ts->tileHeight <= 0) return false;
  const CSprite* mask = Sprite_Get(e->colmask != -1 ? e->colmask : ts->spriteIndex);
  if (mask == nullptr || !mask->HasMasks()) return false;
  const int64_t cell = static_cast<int64_t>(ts->tileWidth) + ts->hSeparator;
  const int64_t perRow = cell > 0 ? mask->width / cell : 1;
  *v = {e, ts, mask, e->x + layer->xoffset, e->y + layer->yoffset, static_cast<float>(ts->tileWidth),
        static_cast<float>(ts->tileHeight), static_cast<int32_t>(std::clamp<int64_t>(perRow, 1, INT32_MAX))};
  // Scripts place elements and scroll layers: a map at no finite place meets nothing.
  return Tile_Finite(v->ox, v->oy, 0.0f, 0.0f);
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
  const int64_t row = tile / v.cellsPerRow;
  const int64_t column = tile % v.cellsPerRow;
  const float x0 = static_cast<float>(column * (static_cast<int64_t>(v.tileset->tileWidth) + v.tileset->hSeparator));
  const float y0 = static_cast<float>(row * (static_cast<int64_t>(v.tileset->tileHeight) + v.tileset->vSeparator));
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

// The mask point of a room point at fractions (k, l) across and down the tile.
void Tile_MapPoint(const TileQuad& q, float k, float l, float* mx, float* my) {
  *mx = q.x[0] + (q.x[1] - q.x[0]) * k + (q.x[3] - q.x[0]) * l;
  *my = q.y[0] + (q.y[1] - q.y[0]) * k + (q.y[3] - q.y[0]) * l;
}

// Whether the room point (fractions k, l) is set in the tile's mask; the cell's far edges are out.
bool Tile_QuadSet(const TileView& v, const TileQuad& q, float k, float l) {
  float mx, my;
  Tile_MapPoint(q, k, l, &mx, &my);
  if (mx < q.minX || mx >= q.maxX || my < q.minY || my >= q.maxY) return false;
  return v.mask->PointInMask(v.mask->GetMask(0), mx, my, false);
}

// The pixel centres over [lo, hi] clipped to a tile: the first centre and how many there are.
// Counted in integers so that a tile far from the origin, where a float step of 1 can round
// away, still ends. With last included the centre below the ceiling of hi counts too.
int32_t Tile_Centres(float lo, float hi, bool lastIncluded, float* first) {
  *first = std::floor(lo) + 0.5f;
  const float end = std::ceil(hi);
  const double n = lastIncluded ? std::floor(end - *first) + 1.0 : std::ceil(end - *first);
  return static_cast<int32_t>(std::clamp(n, 0.0, static_cast<double>(INT32_MAX)));
}

// Inside the ellipse inscribed in the box; a box flat on an axis holds the points of its segment.
bool Tile_InEllipse(float px, float py, float x1, float y1, float x2, float y2) {
  const double cx = (static_cast<double>(x1) + x2) / 2.0, cy = (static_cast<double>(y1) + y2) / 2.0;
  const double rx = (static_cast<double>(x2) - x1) / 2.0, ry = (static_cast<double>(y2) - y1) / 2.0;
  const double u = rx != 0.0 ? (px - cx) / rx : (px == cx ? 0.0 : 2.0);
  const double w = ry != 0.0 ? (py - cy) / ry : (py == cy ? 0.0 : 2.0);
  return u * u + w * w <= 1.0;
}

// Pixel-centre samples over the overlap of a box with a tile (the tile's far edges excluded);
// with ellipse, the last centre on each axis counts too and only centres inside the ellipse of the
// box do. A null view samples a solid tile (the coarse ellipse test), else the tile's mask.
bool Tile_SampleBox(const TileView* mask, const TileQuad* q, float tl, float tt, float tw, float th, float x1, float y1, float x2,
                    float y2, bool ellipse) {
  float fx, fy;
  const int32_t nx = Tile_Centres(std::max(x1, tl), std::min(x2, tl + tw), ellipse, &fx);
  const int32_t ny = Tile_Centres(std::max(y1, tt), std::min(y2, tt + th), ellipse, &fy);
  for (int32_t i = 0; i < nx; ++i) {
    const float X = fx + static_cast<float>(i);
    if (mask == nullptr && (X < tl || X >= tl + tw)) continue;
    for (int32_t j = 0; j < ny; ++j) {
      const float Y = fy + static_cast<float>(j);
      if (ellipse && !Tile_InEllipse(X, Y, x1, y1, x2, y2)) continue;
      if (mask == nullptr) {
        if (Y >= tt && Y < tt + th) return true;
        continue;
      }
      if (Tile_QuadSet(*mask, *q, (X - tl) / tw, (Y - tt) / th)) return true;
    }
  }
  return false;
}

// The segment stepped one unit at a time along its longer axis (its end point too) against the
// tile rectangle, far edges excluded. Only the steps near the tile are taken.
bool Tile_LineMeetsRect(float tl, float tt, float tr, float tb, float x1, float y1, float x2, float y2) {
  auto inside = [&](double x, double y) { return x >= tl && x < tr && y >= tt && y < tb; };
  if (inside(x2, y2)) return true;
  const double dx = static_cast<double>(x2) - x1, dy = static_cast<double>(y2) - y1;
  const bool alongX = std::fabs(dx) >= std::fabs(dy);
  const double length = alongX ? std::fabs(dx) : std::fabs(dy);
  if (length == 0.0) return inside(x1, y1);
  const double sx = dx / length, sy = dy / length;
  const double a = alongX ? x1 : y1;
  const double dir = alongX ? sx : sy;
  const double lo = alongX ? tl : tt, hi = alongX ? tr : tb;
  const double ka = (lo - a) / dir, kb = (hi - a) / dir;
  const double k0 = std::max(0.0, std::floor(std::min(ka, kb)));
  const double k1 = std::min(std::floor(length), std::ceil(std::max(ka, kb)));
  const int64_t count = static_cast<int64_t>(std::clamp(k1 - k0, -1.0, hi - lo + 2.0));
  for (int64_t m = 0; m <= count; ++m) {
    const double k = k0 + static_cast<double>(m);
    if (inside(x1 + sx * k, y1 + sy * k)) return true;
  }
  return false;
}

// One sample of the precise line test: the cell's bounds are inclusive, and a coordinate on the
// far bound is taken one pixel in, so that the sample stays in the tile's own cell.
bool Tile_LineSample(const TileView& v, const TileQuad& q, float tl, float tt, float X, float Y) {
  float mx, my;
  Tile_MapPoint(q, (X - tl) / v.tw, (Y - tt) / v.th, &mx, &my);
  if (mx < q.minX || mx > q.maxX || my < q.minY || my > q.maxY) return false;
  if (std::trunc(mx) == std::trunc(q.maxX)) mx = q.maxX - 1.0f;
  if (std::trunc(my) == std::trunc(q.maxY)) my = q.maxY - 1.0f;
  return v.mask->PointInMask(v.mask->GetMask(0), mx, my, false);
}

// The segment (x1 ≤ x2 when it runs along x) in the tile's mask, one sample per column or row.
bool Tile_MaskCollideLine(const TileView& v, const TileQuad& q, float tl, float tt, float x1, float y1, float x2, float y2) {
  if (x1 == x2 && y1 == y2) return Tile_LineSample(v, q, tl, tt, x1, y1);
  if (std::fabs(x2 - x1) >= std::fabs(y2 - y1)) {
    const float c0 = std::trunc(std::max(tl, x1)), c1 = std::trunc(std::min(tl + v.tw, x2));
    const float slope = (y2 - y1) / (x2 - x1);
    const int32_t n = static_cast<int32_t>(std::clamp(c1 - c0, -1.0f, v.tw + 1.0f));
    for (int32_t i = 0; i <= n; ++i) {
      const float X = c0 + static_cast<float>(i);
      if (Tile_LineSample(v, q, tl, tt, X, y1 + (X - x1) * slope)) return true;
    }
    return false;
  }
  if (y1 > y2) std::swap(x1, x2), std::swap(y1, y2);
  const float r0 = std::max(tt, y1), r1 = std::min(tt + v.th, y2);
  const float slope = (x2 - x1) / (y2 - y1);
  const int32_t n = static_cast<int32_t>(std::clamp(std::floor(r1 - r0), -1.0f, v.th + 1.0f));
  for (int32_t i = 0; i <= n; ++i) {
    const float Y = r0 + static_cast<float>(i);
    if (Tile_LineSample(v, q, tl, tt, x1 + (Y - y1) * slope, Y)) return true;
  }
  return false;
}

// The cell range of a box, clamped to the map (computed wide, so huge coordinates stay defined).
void Tile_Range(const TileView& v, float minX, float minY, float maxX, float maxY, int32_t* c0, int32_t* r0, int32_t* c1, int32_t* r1) {
  const double w = v.element->width, h = v.element->height;
  *c0 = static_cast<int32_t>(std::clamp((static_cast<double>(minX) - v.ox) / v.tw, 0.0, w));
  *r0 = static_cast<int32_t>(std::clamp((static_cast<double>(minY) - v.oy) / v.th, 0.0, h));
  const double cx = std::min((static_cast<double>(maxX) - v.ox) / v.tw, w - 1.0);
  const double cy = std::min((static_cast<double>(maxY) - v.oy) / v.th, h - 1.0);
  *c1 = cx < 0.0 ? -1 : static_cast<int32_t>(cx);
  *r1 = cy < 0.0 ? -1 : static_cast<int32_t>(cy);
}

// Walks the non-empty tiles of a box, columns outer; the test decides each; the first hit ends
// the walk.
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

// The tile rectangle meets the query box (its far edges excluded), as the precise tests require.
bool Tile_MeetsBox(const TileView& v, float tl, float tt, float minX, float minY, float maxX, float maxY) {
  return tl + v.tw > minX && tl <= maxX && tt + v.th > minY && tt <= maxY;
}

}  // namespace

CLayerTilemapElement* Tilemap_FindElement(int32_t id) {
  CLayerElement* e = CLayerManager::GetElementFromID(CLayerManager::GetTargetRoom(), id);
  if (e == nullptr || e->type != kLayerElementTilemap || e->layer == nullptr) return nullptr;
  auto* t = static_cast<CLayerTilemapElement*>(e);
  if (t->cells == nullptr) return nullptr;
  t->OwnCells();
  return t;
}

int32_t Tilemap_CellTile(const CLayerTilemapElement* e, const CBackground* ts, int32_t column, int32_t row, uint32_t* wordOut) {
  if (column < 0 || row < 0 || column >= e->width || row >= e->height || e->cells == nullptr) return 0;
  const size_t cell = static_cast<size_t>(row) * static_cast<size_t>(e->width) + static_cast<size_t>(column);
  const uint32_t word = e->cells[cell] & e->mask & CLayerManager::TilemapGlobalMask();
  *wordOut = word;
  const int64_t index = word & kTileIndexMask;
  if (index == 0) return 0;
  // Scripts write tile words and the animation frame: an index past the tile set's tiles, or a
  // frame outside the frames per tile, would read past the frame table, so both count as an
  // empty tile.
  const float f = std::trunc(e->frame);
  if (!(f >= 0.0f && f < static_cast<float>(ts->framesPerTile))) return 0;
  if (index >= ts->tileCount || ts->tileFrames == nullptr) return 0;
  const uint32_t t = Background_TileFrame(ts, static_cast<size_t>(index * ts->framesPerTile + static_cast<int64_t>(f)));
  return t <= static_cast<uint32_t>(INT32_MAX) ? static_cast<int32_t>(t) : 0;
}

bool Tilemap_PointPlace(float x, float y, int32_t tilemap, TilemapHits* hits) {
  TileView v;
  if (!Tile_View(tilemap, "Tilemap_PointPlace", &v)) return false;
  const double fc = (static_cast<double>(x) - v.ox) / v.tw, fr = (static_cast<double>(y) - v.oy) / v.th;
  if (!(fc >= 0.0 && fr >= 0.0 && fc < v.element->width && fr < v.element->height)) return false;
  const int32_t c = static_cast<int32_t>(fc), r = static_cast<int32_t>(fr);
  uint32_t word = 0;
  const int32_t tile = Tilemap_CellTile(v.element, v.tileset, c, r, &word);
  if (tile == 0) return false;
  if (v.mask->collisionKind == kCollisionKindPrecise) {
    const TileQuad q = Tile_MaskQuad(v, tile, word);
    const float tl = v.ox + static_cast<float>(c) * v.tw, tt = v.oy + static_cast<float>(r) * v.th;
    float mx, my;
    Tile_MapPoint(q, (x - tl) / v.tw, (y - tt) / v.th, &mx, &my);
    mx = std::clamp(std::round(mx), q.minX, q.maxX - 1.0f);
    my = std::clamp(std::round(my), q.minY, q.maxY - 1.0f);
    if (!v.mask->PointInMask(v.mask->GetMask(0), mx, my, false)) return false;
  }
  Tile_Hit(tilemap, hits);
  return true;
}

bool Tilemap_CollisionRect(float x1, float y1, float x2, float y2, int32_t tilemap, TilemapHits* hits, bool precise) {
  TileView v;
  if (!Tile_View(tilemap, "Tilemap_CollisionRect", &v) || !Tile_Finite(x1, y1, x2, y2)) return false;
  const float minX = std::min(x1, x2), maxX = std::max(x1, x2), minY = std::min(y1, y2), maxY = std::max(y1, y2);
  const bool exact = precise && v.mask->collisionKind == kCollisionKindPrecise;
  const bool hit = Tile_Walk(v, minX, minY, maxX, maxY, [&](int32_t tile, uint32_t word, float tl, float tt) {
    if (!exact) return true;
    if (!Tile_MeetsBox(v, tl, tt, minX, minY, maxX, maxY)) return false;
    const TileQuad q = Tile_MaskQuad(v, tile, word);
    return Tile_SampleBox(&v, &q, tl, tt, v.tw, v.th, minX, minY, maxX, maxY, false);
  });
  if (hit) Tile_Hit(tilemap, hits);
  return hit;
}

bool Tilemap_CollisionEllipse(float x1, float y1, float x2, float y2, int32_t tilemap, TilemapHits* hits, bool precise) {
  TileView v;
  if (!Tile_View(tilemap, "Tilemap_CollisionRect", &v) || !Tile_Finite(x1, y1, x2, y2)) return false;
  const float minX = std::min(x1, x2), maxX = std::max(x1, x2), minY = std::min(y1, y2), maxY = std::max(y1, y2);
  const bool exact = precise && v.mask->collisionKind == kCollisionKindPrecise;
  const bool hit = Tile_Walk(v, minX, minY, maxX, maxY, [&](int32_t tile, uint32_t word, float tl, float tt) {
    if (!exact) return Tile_SampleBox(nullptr, nullptr, tl, tt, v.tw, v.th, minX, minY, maxX, maxY, true);
    if (!Tile_MeetsBox(v, tl, tt, minX, minY, maxX, maxY)) return false;
    const TileQuad q = Tile_MaskQuad(v, tile, word);
    return Tile_SampleBox(&v, &q, tl, tt, v.tw, v.th, minX, minY, maxX, maxY, true);
  });
  if (hit) Tile_Hit(tilemap, hits);
  return hit;
}

bool Tilemap_CollisionLine(float x1, float y1, float x2, float y2, int32_t tilemap, TilemapHits* hits, bool precise) {
  TileView v;
  if (!Tile_View(tilemap, "Tilemap_CollisionLine", &v) || !Tile_Finite(x1, y1, x2, y2)) return false;
  if (x1 > x2) std::swap(x1, x2), std::swap(y1, y2);
  const float minY = std::min(y1, y2), maxY = std::max(y1, y2);
  const bool exact = precise && v.mask->collisionKind == kCollisionKindPrecise;
  const bool hit = Tile_Walk(v, x1, minY, x2, maxY, [&](int32_t tile, uint32_t word, float tl, float tt) {
    const float tr = tl + v.tw, tb = tt + v.th;
    if (!exact) return Tile_LineMeetsRect(tl, tt, tr, tb, x1, y1, x2, y2);
    if (!Tile_MeetsBox(v, tl, tt, x1, minY, x2, maxY)) return false;
    // Clip to the tile's columns; a vertical segment stays whole.
    float sx = x1, sy = y1, ex = x2, ey = y2;
    if (x1 != x2) {
      const float slope = (y2 - y1) / (x2 - x1);
      if (x1 < tl) sx = tl, sy = y1 + (tl - x1) * slope;
      if (x2 > tr) ex = tr, ey = y1 + (tr - x1) * slope;
      if ((sy < tt && ey < tt) || (sy >= tb && ey >= tb)) return false;
    }
    return Tile_MaskCollideLine(v, Tile_MaskQuad(v, tile, word), tl, tt, sx, sy, ex, ey);
  });
  if (hit) Tile_Hit(tilemap, hits);
  return hit;
}

bool Tilemap_InstancePlace(CInstance* instance, float x, float y, int32_t tilemap, TilemapHits* hits, bool precise) {
  TileView v;
  if (!Tile_View(tilemap, "Tilemap_InstancePlace", &v) || !Tile_Finite(x, y, 0.0f, 0.0f)) return false;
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
  const bool hit = Tile_Finite(bl, bt, br, bb) &&
                   Tile_Walk(v, std::max(bl, v.ox), std::max(bt, v.oy), std::min(br, mapRight), std::min(bb, mapBottom),
                             [&](int32_t tile, uint32_t word, float tl, float tt) {
    if (exact) {
      const TileQuad q = Tile_MaskQuad(v, tile, word);
      float fx, fy;
      const int32_t nx = Tile_Centres(std::max(bl, tl), std::min(br, tl + v.tw), false, &fx);
      const int32_t ny = Tile_Centres(std::max(bt, tt), std::min(bb, tt + v.th), false, &fy);
      for (int32_t i = 0; i < nx; ++i) {
        const float X = fx + static_cast<float>(i);
        for (int32_t j = 0; j < ny; ++j) {
          const float Y = fy + static_cast<float>(j);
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
