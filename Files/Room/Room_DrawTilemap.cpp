// Room_DrawTilemap: tilemap and tile drawing (see the header).
#include "Files/Room/Room_DrawTilemap.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "Files/Background/Background_Main.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureDraw.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Tilemaps.h"

namespace {

// The field order is the memory layout handed to the vertex builder: 8 bytes of texture
// coordinates, 4 of colour and 12 of position, 24 in all. The assertion below checks only the
// size, so reordering fields would still compile.
struct TileVertex {
  float u, v;
  uint32_t colour;
  float x, y, z;
};
static_assert(sizeof(TileVertex) == kVertexFormatTextured);

constexpr float kRotateDegrees = -90.0f;
constexpr float kDegreesToRadians = 0.017453292f;

bool g_TilemapCullingOff = false;

// How the tile set's image maps to texture space. Batched: quads go straight into the batch;
// otherwise tiles are drawn one by one from the texture page entry.
struct TileImage {
  bool batched = false;
  D3DTexture* texture = nullptr;
  uint8_t* entry = nullptr;
  float firstU = 0, firstV = 0;  // the first tile's top-left
  float tileU = 0, tileV = 0;    // one tile's size
  // Distance between the same edge of neighbouring tiles: one tile plus its border on both sides.
  float strideU = 0, strideV = 0;
  float sx = 1, sy = 1;          // entry size over original size
};

// index counts 16-bit signed fields, not bytes. The copy avoids reading through a pointer that may
// not be aligned.
int16_t Entry_Field(const uint8_t* entry, int index) {
  int16_t v = 0;
  memcpy(&v, entry + index * 2, sizeof v);
  return v;
}

bool Tile_ImageFromTexture(const CBackground* b, TileImage* out) {
  if (b->texture < 0 || !GR_Texture_EnsureLoaded(b->texture, false, false, false, true)) return false;
  GR_Texture* t = GR_Texture_Get(b->texture);
  if (t == nullptr || t->device_texture == nullptr || b->width <= 0 || b->height <= 0) return false;
  const float u = 1.0f / static_cast<float>(b->width), v = 1.0f / static_cast<float>(b->height);
  out->batched = true;
  out->texture = t->device_texture;
  // Sizes are divided by the tile set's own width and height. With width 256, tiles of 16 and a
  // border of 2, firstU is 2/256, tileU 16/256 and strideU 20/256, so column 3 starts at pixel 62.
  out->tileU = b->tileWidth * u;
  out->tileV = b->tileHeight * v;
  out->firstU = b->borderX * u;
  out->firstV = b->borderY * v;
  out->strideU = 2 * out->firstU + out->tileU;
  out->strideV = 2 * out->firstV + out->tileV;
  return true;
}

bool Tile_ImageFromEntry(const CBackground* b, TileImage* out) {
  uint8_t* e = b->textureEntry;
  if (e == nullptr) return false;
  const int32_t page = Entry_Field(e, 10);
  if (page < 0 || !GR_Texture_EnsureLoaded(page, false, false, false, true)) return false;
  GR_Texture* t = GR_Texture_Get(page);
  if (t == nullptr || t->device_texture == nullptr) return false;
  const float ow = Entry_Field(e, 8), oh = Entry_Field(e, 9);
  if (ow <= 0 || oh <= 0) return false;
  out->entry = e;
  // An entry stored 128 wide for an original 256 wide gives sx = 0.5, so a 16 pixel tile covers 8
  // pixels of the page.
  out->sx = Entry_Field(e, 2) / ow;
  out->sy = Entry_Field(e, 3) / oh;
  const bool uncropped = Entry_Field(e, 4) == 0 && Entry_Field(e, 5) == 0 && Entry_Field(e, 6) == ow &&
                         Entry_Field(e, 7) == oh;
  // A cropped entry still succeeds, but batched stays false and no texture coordinates are set;
  // its tiles go through Tile_DrawFromEntry.
  if (!uncropped) return true;
  const float u = t->inv_width, v = t->inv_height;
  out->batched = true;
  out->texture = t->device_texture;
  out->tileU = b->tileWidth * out->sx * u;
  out->tileV = b->tileHeight * out->sy * v;
  const float borderU = b->borderX * out->sx * u, borderV = b->borderY * out->sy * v;
  out->firstU = Entry_Field(e, 0) * u + borderU;
  out->firstV = Entry_Field(e, 1) * v + borderV;
  out->strideU = 2 * borderU + out->tileU;
  out->strideV = 2 * borderV + out->tileV;
  return true;
}

bool Tile_Image(const CBackground* b, TileImage* out) {
  // Later code divides by the columns, the tile size and the frames per tile, so a tile set with
  // zero or less in one of them is refused here. Callers must not use those values before this has
  // succeeded.
  if (b->tileColumns <= 0 || b->tileWidth <= 0 || b->tileHeight <= 0 || b->framesPerTile <= 0) return false;
  return Tile_ImageFromTexture(b, out) || Tile_ImageFromEntry(b, out);
}

// The image tile of a tile number at a frame; 0 (nothing drawn) for a number past the tile set.
uint32_t Tile_ImageTile(const CBackground* b, uint32_t index, int32_t frame) {
  if (b->tileFrames == nullptr || index >= static_cast<uint32_t>(b->tileCount)) return 0;
  // The table holds framesPerTile entries in a row for each tile: with 4 frames, tile 5 at frame 2
  // reads entry 22. frame must already be within 0 to framesPerTile - 1, or a neighbouring tile's
  // entry is read.
  return Background_TileFrame(b, static_cast<size_t>(index) * b->framesPerTile + frame);
}

// Corner texture coordinates in the order top-left, top-right, bottom-left, bottom-right.
void Tile_UVs(const TileImage& img, const CBackground* b, uint32_t tile, uint32_t word, float us[4], float vs[4]) {
  const auto columns = static_cast<uint32_t>(b->tileColumns);
  // The image tile number counts along the rows: with 8 columns, tile 13 is column 5, row 1.
  float uL = static_cast<float>(tile % columns) * img.strideU + img.firstU, uR = uL + img.tileU;
  float vT = static_cast<float>(tile / columns) * img.strideV + img.firstV, vB = vT + img.tileV;
  // Mirror and flip swap the edges before the rotation is applied, so they act along the image's
  // own axes.
  if (word & kTileMirror) std::swap(uL, uR);
  if (word & kTileFlip) std::swap(vT, vB);
  if (word & kTileRotate) {
    // A quarter turn clockwise: the image's bottom-left goes to the cell's top-left, and its
    // top-left to the cell's top-right.
    const float u[4] = {uL, uL, uR, uR}, v[4] = {vB, vT, vB, vT};
    memcpy(us, u, sizeof u);
    memcpy(vs, v, sizeof v);
  } else {
    const float u[4] = {uL, uR, uL, uR}, v[4] = {vT, vT, vB, vB};
    memcpy(us, u, sizeof u);
    memcpy(vs, v, sizeof v);
  }
}

// corners: top-left, top-right, bottom-right, bottom-left (the quad colour order).
void Tile_WriteQuad(TileVertex* out, const float us[4], const float vs[4], float left, float top, float right,
                    float bottom, float z, const uint32_t corners[4]) {
  // Texture coordinates and colours use different corner orders, so the bottom-left vertex pairs
  // us[2] with corners[3] and the bottom-right one us[3] with corners[2].
  const TileVertex tl = {us[0], vs[0], corners[0], left, top, z};
  const TileVertex tr = {us[1], vs[1], corners[1], right, top, z};
  const TileVertex bl = {us[2], vs[2], corners[3], left, bottom, z};
  const TileVertex br = {us[3], vs[3], corners[2], right, bottom, z};
  out[0] = tl;
  out[1] = tr;
  out[2] = bl;
  out[3] = bl;
  out[4] = tr;
  out[5] = br;
}

// One tile drawn from the page entry, turned about its cell.
void Tile_DrawFromEntry(const TileImage& img, const CBackground* b, uint32_t tile, uint32_t word, float cellX,
                        float cellY, uint32_t colour, float alpha) {
  const auto columns = static_cast<uint32_t>(b->tileColumns);
  const float left = (2 * b->borderX * img.sx + b->tileWidth * img.sx) * static_cast<float>(tile % columns) +
                     b->borderX * img.sx;
  const float top = (2 * b->borderY * img.sy + b->tileHeight * img.sy) * static_cast<float>(tile / columns) +
                    b->borderY * img.sy;
  const bool mirror = word & kTileMirror, flip = word & kTileFlip, rotate = word & kTileRotate;
  // A negative scale or a turn makes the image extend the other way from its drawing point, so the
  // point moves to the opposite edge of the cell. Turned clockwise, the image's height runs
  // leftwards, hence the shift by tileHeight unless flip already reverses it; mirror then acts
  // vertically.
  float ox = mirror ? b->tileWidth : 0, oy = flip ? b->tileHeight : 0;
  if (rotate) {
    ox = flip ? 0 : b->tileHeight;
    oy = mirror ? b->tileWidth : 0;
  }
  // The source size is in page pixels and the scale undoes sx and sy: at sx = 0.5 a 16 pixel tile
  // reads 8 pixels and is drawn at scale 2.
  GR_Texture_DrawTPEGeneral(img.entry, left, top, b->tileWidth * img.sx, b->tileHeight * img.sy, cellX + ox, cellY + oy,
                            (mirror ? -1.0f : 1.0f) / img.sx, (flip ? -1.0f : 1.0f) / img.sy,
                            rotate ? kRotateDegrees * kDegreesToRadians : 0.0f, colour, colour, colour, colour, alpha);
}

// The ends are exclusive, and a range whose first is not below its end is empty.
struct CellRange {
  int32_t firstColumn, endColumn, firstRow, endRow;
};

CellRange Tile_Visible(const DrawArea& area, const CLayerTilemapElement* t, const CBackground* b, float x, float y) {
  if (g_TilemapCullingOff) return {0, t->width, 0, t->height};
  const auto ix = static_cast<int32_t>(x), iy = static_cast<int32_t>(y);
  const int32_t tw = b->tileWidth, th = b->tileHeight;
  CellRange r;
  // Clamping to the map keeps the cell lookups in bounds. With x 0, tiles 16 wide and an area from
  // 100 to 420, firstColumn is 6 and endColumn 436 / 16 = 27, so column 26, starting at 416, is
  // still drawn.
  r.firstColumn = std::max(0, static_cast<int32_t>((area.left - ix) / tw));
  r.endColumn = std::min(t->width, static_cast<int32_t>((area.right - ix + tw) / tw));
  r.firstRow = std::max(0, static_cast<int32_t>((area.top - iy) / th));
  r.endRow = std::min(t->height, static_cast<int32_t>((area.bottom - iy + th) / th));
  return r;
}

void Tilemap_DrawBatched(const TileImage& img, const DrawArea& area, const CLayerTilemapElement* t,
                         const CBackground* b, float x, float y, float depth, int32_t frame, uint32_t mask) {
  const CellRange r = Tile_Visible(area, t, b, x, y);
  if (r.firstRow >= r.endRow || r.firstColumn >= r.endColumn) return;
  uint32_t corners[4];
  Draw_GetQuadColours(0xFFFFFF, 1.0f, corners);
  const int32_t perAllocation = VertexBuilder_GetMaxVerts() / 6;
  const int64_t rangeCells = static_cast<int64_t>(r.endRow - r.firstRow) * (r.endColumn - r.firstColumn);
  int64_t visited = 0;
  TileVertex* out = nullptr;
  int32_t left = 0;  // quads left in the current allocation
  const auto tw = static_cast<float>(b->tileWidth), th = static_cast<float>(b->tileHeight);
  for (int32_t row = r.firstRow; row < r.endRow; ++row) {
    const uint32_t* cells = t->cells + static_cast<size_t>(row) * t->width;
    for (int32_t column = r.firstColumn; column < r.endColumn; ++column, ++visited) {
      const uint32_t word = cells[column] & mask;
      if ((word & kTileIndexMask) == 0) continue;
      const uint32_t tile = Tile_ImageTile(b, word & kTileIndexMask, frame);
      if (tile == 0) continue;
      if (left == 0) {
        // Room is taken for every cell not yet visited, up to what one allocation may hold, since
        // the number of non-empty cells is unknown. With 600 cells, 10 visited and a limit of 500
        // quads, 500 are taken. It happens only at a cell that will be drawn, so an empty range
        // allocates nothing.
        left = static_cast<int32_t>(std::min<int64_t>(rangeCells - visited, perAllocation));
        out = static_cast<TileVertex*>(
            VertexBuilder_AllocVerts(kPrimTriangleList, img.texture, kVertexFormatTextured, left * 6));
      }
      float us[4], vs[4];
      Tile_UVs(img, b, tile, word, us, vs);
      const float l = static_cast<float>(column) * tw + x, tp = static_cast<float>(row) * th + y;
      Tile_WriteQuad(out, us, vs, l, tp, l + tw, tp + th, depth, corners);
      out += 6;
      --left;
    }
  }
  // Skipped cells leave reserved vertices unwritten at the end of the last allocation; these are
  // handed back so that they do not stay in the batch.
  if (left > 0) VertexBuilder_ReturnVerts(left * 6);
}

}  // namespace

void Tilemap_SetCullingOff(bool off) { g_TilemapCullingOff = off; }

void Layer_DrawTilemap(const DrawArea& area, const CLayer* layer, const CLayerTilemapElement* t, float x, float y,
                       float depth) {
  if (t == nullptr || t->cells == nullptr || t->CellsInFile()) return;
  // With a layer, the position and depth passed in are replaced by the layer's offset plus the
  // element's position and the current depth. They count only when layer is null.
  if (layer != nullptr) {
    x = layer->xoffset + t->x;
    y = layer->yoffset + t->y;
    depth = GR_GetCurrentDepth();
  }
  const CBackground* b = Background_Data(t->tileset);
  TileImage img;
  if (b == nullptr || !Tile_Image(b, &img)) return;
  // Relies on Tile_Image having refused a framesPerTile of zero. A frame of 5.7 with 4 frames per
  // tile becomes 5, then 1; a negative result is raised to 0 where it is used.
  const auto frame = static_cast<int32_t>(t->frame) % b->framesPerTile;
  // A bit cleared in either mask is dropped from each cell's word, whether it belongs to the tile
  // index or to mirror, flip or rotate.
  const uint32_t mask = t->mask & CLayerManager::TilemapGlobalMask();
  if (img.batched) {
    Tilemap_DrawBatched(img, area, t, b, x, y, depth, std::max(frame, 0), mask);
    return;
  }
  // Unlike the batched path, this visits the whole map without limiting it to the draw area.
  for (int32_t row = 0; row < t->height; ++row) {
    for (int32_t column = 0; column < t->width; ++column) {
      const uint32_t word = t->cells[static_cast<size_t>(row) * t->width + column] & mask;
      if ((word & kTileIndexMask) == 0) continue;
      const uint32_t tile = Tile_ImageTile(b, word & kTileIndexMask, std::max(frame, 0));
      if (tile == 0) continue;
      Tile_DrawFromEntry(img, b, tile, word, static_cast<float>(column * b->tileWidth) + x,
                         static_cast<float>(row * b->tileHeight) + y, 0xFFFFFF, 1.0f);
    }
  }
}

void Tilemap_DrawTile(const CBackground* b, int32_t, uint32_t word, int32_t frame, float x, float y, float depth) {
  if (b == nullptr) return;
  word &= CLayerManager::TilemapGlobalMask();
  if ((word & kTileIndexMask) == 0) return;
  TileImage img;
  if (!Tile_Image(b, &img)) return;
  frame %= b->framesPerTile;
  // Negative frames wrap round here: with 4 frames, -1 becomes 3.
  if (frame < 0) frame += b->framesPerTile;
  const uint32_t tile = Tile_ImageTile(b, word & kTileIndexMask, frame);
  if (tile == 0) return;
  if (!img.batched) {
    Tile_DrawFromEntry(img, b, tile, word, x, y, g_DrawState.colour, Draw_GetAlpha());
    return;
  }
  uint32_t corners[4];
  // A single tile takes the current drawing colour and alpha, whereas a whole tilemap is drawn in
  // white at full alpha.
  Draw_GetQuadColours(g_DrawState.colour, Draw_GetAlpha(), corners);
  float us[4], vs[4];
  Tile_UVs(img, b, tile, word, us, vs);
  auto* out = static_cast<TileVertex*>(VertexBuilder_AllocVerts(kPrimTriangleList, img.texture, kVertexFormatTextured, 6));
  Tile_WriteQuad(out, us, vs, x, y, x + static_cast<float>(b->tileWidth), y + static_cast<float>(b->tileHeight), depth,
                 corners);
}
