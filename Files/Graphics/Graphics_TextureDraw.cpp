// Graphics_TextureDraw: textures and texture-page entries as quads (see the header).
#include "Files/Graphics/Graphics_TextureDraw.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Frame.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"
#include "Files/Room/Camera.h"
#include "Files/Run/TexturePages.h"

namespace {

// Turns a texture or a texture-page entry into vertices in the shared batch. The draw functions
// fetch the texture record, work out four corners and the texture coordinates, choose the colours,
// and write the result into memory obtained from VertexBuilder_AllocVerts. Draws by id ask
// GR_Texture_EnsureLoaded first and stop there when it refuses; draws by entry go straight to the
// record. Corners, coordinates and colours share one order: top-left, top-right, bottom-right,
// bottom-left. TexDraw_FixCrop and TexDraw_FixSize write into the shared entry and record, so they
// have to run before the values they mend are read.
constexpr float kRotationThreshold = 0.001f;
// An angle smaller than the threshold in use counts as zero, which skips the sine and cosine.
// Four-colour draws turn at smaller angles than the others: 0.0005 radians leaves GR_Texture_Draw
// upright but turns GR_Texture_DrawGeneral.
constexpr float kGeneralRotationThreshold = 0.0001f;
// A tiled entry draw divides by the scaled frame size, so a scale closer to zero than this draws
// nothing at all.
constexpr float kTileScaleThreshold = 0.0001f;
// Copies along one axis of a tiled draw: a tiny tile over a wide area (or a view that a script
// made huge) must not write an unbounded number of quads.
constexpr int32_t kMaxTilesPerAxis = 4096;
// Tiles are placed in whole pixels held in 32 bits; positions and areas beyond that place none.
constexpr double kMaxTilePixel = 2147483647.0;
constexpr int16_t kZeroSizeSide = 8;
constexpr uint32_t kWhite = 0xFFFFFF;

// The field order is the layout in the vertex buffer, because the draws write through a pointer of
// this type straight into the allocated memory. Moving or adding a field changes what the device
// reads.
struct TexturedVertex {
  float u, v;
  uint32_t colour;
  float x, y, z;
};
// The batch is told the vertex format while the code steps by the size of the struct. If the two
// differed, every vertex after the first would land at the wrong place.
static_assert(sizeof(TexturedVertex) == kVertexFormatTextured);

// Index 0 is top-left, and the indices run clockwise on an unturned, unflipped quad. TexDraw_Write
// pairs the same indices with texture coordinates and colours, so corners filled in another order
// would twist the image.
struct Corners {
  float x[4];
  float y[4];
};

// Texture-page entry fields, read once per draw from the entry in place.
struct EntryView {
  float sx, sy, sw, sh;  // source rectangle on the page
  float cx, cy, cw, ch;  // crop offset and size inside the frame
  float ow, oh;          // the untrimmed frame's size
  int32_t texture;
};

// The result is a copy, so a crop mended in the entry afterwards is not seen in it. Functions that
// call TexDraw_FixCrop therefore do so before this.
EntryView TexDraw_Entry(const uint8_t* entry) {
  const TexturePageEntry e = TexturePageEntry_Read(entry, 0);
  return {static_cast<float>(e.sourceX), static_cast<float>(e.sourceY), static_cast<float>(e.sourceWidth),
          static_cast<float>(e.sourceHeight), static_cast<float>(e.targetX), static_cast<float>(e.targetY),
          static_cast<float>(e.targetWidth), static_cast<float>(e.targetHeight), static_cast<float>(e.fullWidth),
          static_cast<float>(e.fullHeight), e.texture};
}

// The copies that a count computed from script values asks for: none when it is not a number or
// below one, at most kMaxTilesPerAxis.
int32_t TexDraw_TileCount(double count) {
  // Written as a negated comparison so that NaN, which fails any comparison, also gives 0. The cap
  // is applied while the value is still a double, so an infinite or huge count never reaches the
  // integer cast; 2.9 becomes 2 and 1e12 becomes 4096.
  if (!(count >= 1.0)) return 0;
  return static_cast<int32_t>(std::min(count, static_cast<double>(kMaxTilesPerAxis)));
}

// NaN fails both comparisons and so counts as out of range, which keeps it away from the integer
// conversions in the tiled draw.
bool TexDraw_InPixelRange(double v) { return v >= -kMaxTilePixel && v <= kMaxTilePixel; }

// A crop of 0 is drawn 1 wide, and the entry keeps that.
void TexDraw_FixCrop(uint8_t* entry) {
  // The fields are read and written with memcpy because the entry is a raw byte pointer with no
  // promise of alignment. Width and height are mended separately, so a crop of 0 by 20 becomes 1
  // by 20.
  const int16_t one = 1;
  int16_t v;
  memcpy(&v, entry + kTpeTargetWidth, sizeof v);
  if (v == 0) memcpy(entry + kTpeTargetWidth, &one, sizeof one);
  memcpy(&v, entry + kTpeTargetHeight, sizeof v);
  if (v == 0) memcpy(entry + kTpeTargetHeight, &one, sizeof one);
}

// A texture of no size draws as 8 x 8 from then on.
void TexDraw_FixSize(GR_Texture* t) {
  // One zero side is enough to replace both: a 0 by 64 texture becomes 8 by 8. The inverse sizes
  // have to change along with the sizes, since texture coordinates are products of the two.
  if (t->width != 0 && t->height != 0) return;
  t->width = t->height = t->page_width = t->page_height = kZeroSizeSide;
  t->inv_width = t->inv_height = 1.0f / kZeroSizeSide;
}

// The flags ask for no forced and no synchronous load, so fetching a record here does not demand
// that the page be ready at once. The result can be null, and callers test it before touching the
// size.
GR_Texture* TexDraw_Record(int32_t id) { return GR_Texture_Get(id, false, false, false, true); }

// What a draw answers for a page it got no record for: a page that failed to load draws nothing,
// and that is no failed draw (the page was reported once, when it failed).
bool TexDraw_FailedPage(int32_t id) {
  // Answers false when the id has no record, and also when the page has merely not arrived yet,
  // since load_failed is 0 then. Only a recorded failure turns a missing picture into a successful
  // draw.
  const GR_Texture* t = GR_Texture_Exists(id);
  return t != nullptr && t->load_failed != 0;
}

// Corners of the offsets (left, top)-(right, bottom) around (x, y), turned by the angle.
Corners TexDraw_Box(float x, float y, float left, float top, float right, float bottom, float angle, float threshold) {
  // The offsets are already scaled and measured from the pivot (x, y), so the pivot may lie
  // anywhere inside or outside the box. TexDraw_Rect is the simpler case whose pivot is its own
  // top-left corner.
  const float dx[4] = {left, right, right, left};
  const float dy[4] = {top, top, bottom, bottom};
  Corners c;
  if (std::fabs(angle) < threshold) {
    for (int i = 0; i < 4; ++i) {
      c.x[i] = x + dx[i];
      c.y[i] = y + dy[i];
    }
    return c;
  }
  const float s = std::sin(angle);
  const float k = std::cos(angle);
  for (int i = 0; i < 4; ++i) {
    // With y growing downwards, a positive angle turns counter-clockwise on the screen. At a
    // quarter turn the sine is 1 and the cosine 0, so the offset (10, 0) becomes (0, -10),
    // straight above the pivot.
    c.x[i] = x + dx[i] * k + dy[i] * s;
    c.y[i] = y - dx[i] * s + dy[i] * k;
  }
  return c;
}

// Corners of a W x H rectangle whose top-left is (x, y), turned about it.
Corners TexDraw_Rect(float x, float y, float w, float h, float angle, float threshold) {
  Corners c;
  if (std::fabs(angle) < threshold) {
    const float xs[4] = {x, x + w, x + w, x};
    const float ys[4] = {y, y, y + h, y + h};
    memcpy(c.x, xs, sizeof xs);
    memcpy(c.y, ys, sizeof ys);
    return c;
  }
  const float s = std::sin(angle);
  const float k = std::cos(angle);
  // The same rotation as in TexDraw_Box with the zero offsets left out. Both must keep the same
  // signs, or whole draws and part draws would turn in opposite directions.
  const float xs[4] = {x, x + w * k, x + w * k + h * s, x + h * s};
  const float ys[4] = {y, y - w * s, y - w * s + h * k, y + h * k};
  memcpy(c.x, xs, sizeof xs);
  memcpy(c.y, ys, sizeof ys);
  return c;
}

void TexDraw_Write(TexturedVertex* v, const Corners& c, float u0, float v0, float u1, float v1, const uint32_t colours[4],
                   const int order[6]) {
  // Expands two texture coordinate pairs to four corners and then emits six vertices by looking
  // corners up through the order array. Depth is read once, so the whole quad lies at one depth.
  // The caller must have room for six vertices at v.
  const float us[4] = {u0, u1, u1, u0};
  const float vs[4] = {v0, v0, v1, v1};
  const float z = GR_GetCurrentDepth();
  for (int i = 0; i < 6; ++i) {
    const int k = order[i];
    v[i] = {us[k], vs[k], colours[k], c.x[k], c.y[k], z};
  }
}

// Both orders split the quad along the diagonal from top-left to bottom-right. They differ only in
// the vertex that the second triangle starts from.
constexpr int kQuadOrder[6] = {0, 1, 2, 2, 3, 0};
constexpr int kTiledOrder[6] = {0, 1, 2, 0, 2, 3};

void TexDraw_Quad(GR_Texture* t, const Corners& c, float u0, float v0, float u1, float v1, const uint32_t colours[4]) {
  auto* v = static_cast<TexturedVertex*>(VertexBuilder_AllocVerts(kPrimTriangleList, t->device_texture, kVertexFormatTextured, 6));
  TexDraw_Write(v, c, u0, v0, u1, v1, colours, kQuadOrder);
}

// Four colours with alpha over their low 24 bits; general draws of textures truncate alpha x 255,
// those of entries round it.
void TexDraw_FourColours(uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha, bool round, uint32_t out[4]) {
  // For an alpha of 0.5 the product is 127.5, which truncates to 127 and rounds to 128. The clamp
  // keeps an alpha outside 0 to 1 from spilling past the top byte. Draw_MarkCorners runs last
  // because it needs the finished colours.
  float a = alpha * 255.0f;
  if (!round) a = std::trunc(a);
  a = std::clamp(a, 0.0f, 255.0f);
  const uint32_t top = static_cast<uint32_t>(round ? std::lround(a) : static_cast<long>(a)) << 24;
  const uint32_t in[4] = {c1, c2, c3, c4};
  for (int i = 0; i < 4; ++i) out[i] = (in[i] & 0xFFFFFF) | top;
  Draw_MarkCorners(out);
}

// Cuts the strips of a part that lie left of and above the crop area, moving (x, y) along the
// turned axes. False when nothing is left.
struct PartCut {
  // After the cut, left and top are measured from the crop's corner instead of the frame's, and
  // are never negative for ordinary numbers. x and y are the drawing position moved to match.
  float left, top, width, height, x, y;
};

PartCut TexDraw_CutStrips(const EntryView& e, float left, float top, float width, float height, float x, float y,
                          float xscale, float yscale, float angle) {
  const float s = std::sin(angle);
  const float c = std::cos(angle);
  // With a crop offset of 4 and a part from 1 that is 10 wide, d is 3: the width falls to 7, the
  // position moves 3 scaled units along the turned axis, and left becomes 0. A part starting at 6
  // instead keeps its width and position, and left becomes 2.
  if (e.cx > left) {
    const float d = e.cx - left;
    width -= d;
    x += d * c * xscale;
    y -= d * s * xscale;
    left = 0.0f;
  } else {
    left -= e.cx;
  }
  // The vertical strip moves the position along the turned downward axis, hence sine for x and
  // cosine for y. Width and height can come back zero or negative when the part misses the crop,
  // so callers test them before drawing.
  if (e.cy > top) {
    const float d = e.cy - top;
    height -= d;
    x += d * s * yscale;
    y += d * c * yscale;
    top = 0.0f;
  } else {
    top -= e.cy;
  }
  return {left, top, width, height, x, y};
}

}  // namespace

// Takes the device texture directly and looks no record up, which lets a caller resolve a source
// once through GR_Texture_QuadSource and then emit many quads from it.
void GR_Texture_EmitQuad(D3DTexture* texture, const float xs[4], const float ys[4], float u0, float v0, float u1,
                         float v1, const uint32_t colours[4]) {
  Corners c;
  memcpy(c.x, xs, sizeof c.x);
  memcpy(c.y, ys, sizeof c.y);
  auto* v = static_cast<TexturedVertex*>(VertexBuilder_AllocVerts(kPrimTriangleList, texture, kVertexFormatTextured, 6));
  TexDraw_Write(v, c, u0, v0, u1, v1, colours, kQuadOrder);
}

// A non-null entry takes precedence and textureId is then ignored. Unlike the draw functions, this
// answers false for a page that failed to load as well, because the caller would have no texture
// to emit with. The output is written only on success.
bool GR_Texture_QuadSource(uint8_t* entry, int32_t textureId, TextureQuadSource* out) {
  if (entry != nullptr) {
    TexDraw_FixCrop(entry);
    const EntryView e = TexDraw_Entry(entry);
    GR_Texture* t = TexDraw_Record(e.texture);
    if (t == nullptr) return false;
    TexDraw_FixSize(t);
    *out = {t->device_texture, e.cx, e.cy, e.cw, e.ch, e.sx * t->inv_width, e.sy * t->inv_height,
            (e.sx + e.sw) * t->inv_width, (e.sy + e.sh) * t->inv_height};
    return true;
  }
  if (!GR_Texture_EnsureLoaded(textureId, false, false, false, true)) return false;
  GR_Texture* t = TexDraw_Record(textureId);
  if (t == nullptr) return false;
  TexDraw_FixSize(t);
  *out = {t->device_texture, 0.0f, 0.0f, static_cast<float>(t->width), static_cast<float>(t->height), 0.0f, 0.0f,
          t->width * t->inv_width, t->height * t->inv_height};
  return true;
}

bool GR_Texture_Draw(int32_t id, float originX, float originY, float x, float y, float xscale, float yscale, float angle,
                     uint32_t colour, float alpha) {
  if (!GR_Texture_EnsureLoaded(id, false, false, false, true)) return TexDraw_FailedPage(id);
  GR_Texture* t = TexDraw_Record(id);
  if (t == nullptr) return TexDraw_FailedPage(id);
  TexDraw_FixSize(t);
  // The origin is scaled with the image so that it stays on (x, y). An origin of 16 on a 32 wide
  // texture at scale 2 spans offsets -32 to 32. A negative scale swaps the sides and so mirrors
  // the image.
  const float left = -originX * xscale;
  const float top = -originY * yscale;
  const Corners c = TexDraw_Box(x, y, left, top, left + t->width * xscale, top + t->height * yscale, angle, kRotationThreshold);
  uint32_t colours[4];
  Draw_GetQuadColours(colour, alpha, colours);
  TexDraw_Quad(t, c, 0.0f, 0.0f, t->width * t->inv_width, t->height * t->inv_height, colours);
  return true;
}

bool GR_Texture_DrawTPE(uint8_t* entry, float originX, float originY, float x, float y, float xscale, float yscale,
                        float angle, uint32_t colour, float alpha) {
  if (entry == nullptr) return false;
  TexDraw_FixCrop(entry);
  const EntryView e = TexDraw_Entry(entry);
  GR_Texture* t = TexDraw_Record(e.texture);
  if (t == nullptr) return TexDraw_FailedPage(e.texture);
  TexDraw_FixSize(t);
  // The crop offset puts the trimmed region back where it sat in the full frame, so the origin can
  // be given in frame units. With a crop offset of 4, an origin of 16 and a scale of 2, the left
  // edge is at -24. The drawn size comes from the crop and the texture coordinates from the source
  // rectangle, so the two may differ in size.
  const float left = (e.cx - originX) * xscale;
  const float top = (e.cy - originY) * yscale;
  const Corners c = TexDraw_Box(x, y, left, top, left + e.cw * xscale, top + e.ch * yscale, angle, kRotationThreshold);
  uint32_t colours[4];
  Draw_GetQuadColours(colour, alpha, colours);
  TexDraw_Quad(t, c, e.sx * t->inv_width, e.sy * t->inv_height, (e.sx + e.sw) * t->inv_width, (e.sy + e.sh) * t->inv_height,
               colours);
  return true;
}

bool GR_Texture_DrawPart(int32_t id, float left, float top, float width, float height, float x, float y, float xscale,
                         float yscale, float angle, uint32_t colour, float alpha) {
  if (!GR_Texture_EnsureLoaded(id, false, false, false, true)) return TexDraw_FailedPage(id);
  GR_Texture* t = TexDraw_Record(id);
  if (t == nullptr) return TexDraw_FailedPage(id);
  TexDraw_FixSize(t);
  // The requested rectangle is used as given and is not clipped to the texture, so one that
  // reaches outside produces coordinates beyond the image. Part draws take no origin: (x, y) is
  // both the top-left corner and the pivot.
  const Corners c = TexDraw_Rect(x, y, width * xscale, height * yscale, angle, kRotationThreshold);
  uint32_t colours[4];
  Draw_GetQuadColours(colour, alpha, colours);
  TexDraw_Quad(t, c, left * t->inv_width, top * t->inv_height, (left + width) * t->inv_width, (top + height) * t->inv_height,
               colours);
  return true;
}

bool GR_Texture_DrawTPEPart(uint8_t* entry, float left, float top, float width, float height, float x, float y,
                            float xscale, float yscale, float angle, uint32_t colour, float alpha) {
  if (entry == nullptr) return false;
  const EntryView e = TexDraw_Entry(entry);
  GR_Texture* t = TexDraw_Record(e.texture);
  if (t == nullptr) return TexDraw_FailedPage(e.texture);
  TexDraw_FixSize(t);
  PartCut p = TexDraw_CutStrips(e, left, top, width, height, x, y, xscale, yscale, angle);
  // The cut dealt with the left and top edges; this limits the right and bottom ones. With a crop
  // 10 wide and a part starting at 8 inside it, a width of 5 is reduced to 2.
  p.width = std::min(p.width, e.cw - p.left);
  p.height = std::min(p.height, e.ch - p.top);
  // Nothing of the entry in the rectangle (a bar at zero, a part off the crop) is drawn as
  // nothing, not reported as a failed draw.
  if (p.width <= 0.0f || p.height <= 0.0f) return true;
  const Corners c = TexDraw_Rect(p.x, p.y, p.width * xscale, p.height * yscale, angle, kRotationThreshold);
  // The page may hold the frame at another size than it is drawn.
  const float kx = e.cw != 0.0f ? e.sw / e.cw : 1.0f;
  // If a crop 64 high is stored 32 high on the page, ky is 0.5, so a part starting 10 down and 20
  // high reads 5 down and 10 high from the page.
  const float ky = e.ch != 0.0f ? e.sh / e.ch : 1.0f;
  const float u0 = e.sx + p.left * kx;
  const float v0 = e.sy + p.top * ky;
  uint32_t colours[4];
  Draw_GetQuadColours(colour, alpha, colours);
  TexDraw_Quad(t, c, u0 * t->inv_width, v0 * t->inv_height, (u0 + p.width * kx) * t->inv_width,
               (v0 + p.height * ky) * t->inv_height, colours);
  return true;
}

bool GR_Texture_DrawGeneral(int32_t id, float left, float top, float width, float height, float x, float y,
                            float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                            float alpha) {
  if (!GR_Texture_EnsureLoaded(id, false, false, false, true)) return TexDraw_FailedPage(id);
  GR_Texture* t = TexDraw_Record(id);
  if (t == nullptr) return TexDraw_FailedPage(id);
  TexDraw_FixSize(t);
  const Corners c = TexDraw_Rect(x, y, width * xscale, height * yscale, angle, kGeneralRotationThreshold);
  uint32_t colours[4];
  // The four colours belong to the corners in the shared order. Alpha is truncated here, while
  // GR_Texture_DrawTPEGeneral passes true and rounds, so the two can differ by one step for the
  // same alpha.
  TexDraw_FourColours(c1, c2, c3, c4, alpha, false, colours);
  TexDraw_Quad(t, c, left * t->inv_width, top * t->inv_height, (left + width) * t->inv_width, (top + height) * t->inv_height,
               colours);
  return true;
}

bool GR_Texture_DrawTPEGeneral(uint8_t* entry, float left, float top, float width, float height, float x, float y,
                               float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                               uint32_t c4, float alpha) {
  if (entry == nullptr) return false;
  const EntryView e = TexDraw_Entry(entry);
  GR_Texture* t = TexDraw_Record(e.texture);
  if (t == nullptr) return TexDraw_FailedPage(e.texture);
  TexDraw_FixSize(t);
  PartCut p = TexDraw_CutStrips(e, left, top, width, height, x, y, xscale, yscale, angle);
  p.width = std::min(e.cw, p.width);
  p.height = std::min(e.ch, p.height);
  if (p.width <= 0.0f || p.height <= 0.0f) return true;
  const Corners c = TexDraw_Rect(p.x, p.y, p.width * xscale, p.height * yscale, angle, kGeneralRotationThreshold);
  uint32_t colours[4];
  TexDraw_FourColours(c1, c2, c3, c4, alpha, true, colours);
  const float u0 = e.sx + p.left;
  const float v0 = e.sy + p.top;
  GR_Texture_EmitQuad(t->device_texture, c.x, c.y, u0 * t->inv_width, v0 * t->inv_height, (u0 + p.width) * t->inv_width,
                      (v0 + p.height) * t->inv_height, colours);
  return true;
}

bool GR_Texture_DrawTPEPos(uint8_t* entry, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                           uint32_t colour, float alpha) {
  if (entry == nullptr) return false;
  const EntryView e = TexDraw_Entry(entry);
  GR_Texture* t = TexDraw_Record(e.texture);
  if (t == nullptr) return TexDraw_FailedPage(e.texture);
  TexDraw_FixSize(t);
  // The corners are taken as they come, without origin, scale or crop offset, so the source region
  // is stretched over exactly the four points given.
  const Corners c = {{x1, x2, x3, x4}, {y1, y2, y3, y4}};
  uint32_t colours[4];
  Draw_GetQuadColours(colour, alpha, colours);
  TexDraw_Quad(t, c, e.sx * t->inv_width, e.sy * t->inv_height, (e.sx + e.sw) * t->inv_width, (e.sy + e.sh) * t->inv_height,
               colours);
  return true;
}

bool GR_Texture_DrawSimple(int32_t id, float x, float y) {
  if (!GR_Texture_EnsureLoaded(id, false, false, false, true)) return TexDraw_FailedPage(id);
  GR_Texture* t = TexDraw_Record(id);
  if (t == nullptr) return TexDraw_FailedPage(id);
  TexDraw_FixSize(t);
  const Corners c = TexDraw_Rect(x, y, t->width, t->height, 0.0f, kRotationThreshold);
  uint32_t colours[4];
  // White leaves the texture's own colours unchanged, while the transparency still follows the
  // current drawing alpha.
  Draw_GetQuadColours(kWhite, Draw_GetAlpha(), colours);
  TexDraw_Quad(t, c, 0.0f, 0.0f, t->width * t->inv_width, t->height * t->inv_height, colours);
  return true;
}

bool GR_Texture_DrawTPESimple(uint8_t* entry, float x, float y) {
  if (entry == nullptr) return false;
  TexDraw_FixCrop(entry);
  const EntryView e = TexDraw_Entry(entry);
  GR_Texture* t = TexDraw_Record(e.texture);
  if (t == nullptr) return TexDraw_FailedPage(e.texture);
  TexDraw_FixSize(t);
  const Corners c = TexDraw_Rect(x + e.cx, y + e.cy, e.cw, e.ch, 0.0f, kRotationThreshold);
  uint32_t colours[4];
  Draw_GetQuadColours(kWhite, Draw_GetAlpha(), colours);
  TexDraw_Quad(t, c, e.sx * t->inv_width, e.sy * t->inv_height, (e.sx + e.sw) * t->inv_width, (e.sy + e.sh) * t->inv_height,
               colours);
  return true;
}

bool GR_Texture_DrawTiled(int32_t id, float originX, float originY, float x, float y, float xscale, float yscale,
                          bool tileAcross, bool tileDown, float areaLeft, float areaTop, float areaWidth,
                          float areaHeight, uint32_t colour, float alpha) {
  if (!GR_Texture_EnsureLoaded(id, false, false, false, true)) return TexDraw_FailedPage(id);
  GR_Texture* t = TexDraw_Record(id);
  if (t == nullptr) return TexDraw_FailedPage(id);
  TexDraw_FixSize(t);
  // The tile size is the integer part of the scaled size; one that is not a finite number has none.
  const float tileWidth = t->width * xscale;
  const float tileHeight = t->height * yscale;
  // Negated comparisons also refuse NaN. A side below one pixel, negative ones included, would
  // truncate to a step of 0 or less, which would break the remainder below and keep the loops from
  // advancing.
  if (!(tileWidth >= 1.0f) || !(tileHeight >= 1.0f) || !std::isfinite(tileWidth) || !std::isfinite(tileHeight)) {
    return false;
  }
  // The far edges are summed in double so that a large position plus a large size is not rounded
  // as a float before the range test.
  const double areaRight = static_cast<double>(areaLeft) + areaWidth;
  const double areaBottom = static_cast<double>(areaTop) + areaHeight;
  for (const double v : {static_cast<double>(x), static_cast<double>(y), static_cast<double>(areaLeft),
                         static_cast<double>(areaTop), areaRight, areaBottom}) {
    if (!TexDraw_InPixelRange(v)) return true;  // no tile lies at a place that is not a pixel
  }
  // The step is a whole number but the quads keep their exact size. A 10 wide texture at a scale
  // of 1.55 is drawn 15.5 wide every 15 pixels, so neighbours overlap by half a pixel instead of
  // leaving a seam.
  const int64_t tw = static_cast<int64_t>(std::min<double>(tileWidth, kMaxTilePixel));
  const int64_t th = static_cast<int64_t>(std::min<double>(tileHeight, kMaxTilePixel));
  const float left = -originX * xscale;
  const float top = -originY * yscale;
  const float right = left + t->width * xscale;
  const float bottom = top + t->height * yscale;
  // The first tile at or before the area's start, whole tiles back from the position.
  auto start = [](float position, int64_t step, bool tiling, float areaStart) {
    int64_t at = std::llround(position);
    if (!tiling) return at;
    // Position 37 with a step of 16 leaves 5, which is moved back to -11, so the tile starting
    // there ends at 5. For an area starting at 100, that tile ends 95 too early, so it skips 6
    // steps to 85 and covers 85 to 101.
    at %= step;
    if (at > 0) at -= step;
    const double behind = static_cast<double>(areaStart) - static_cast<double>(at + step);
    if (behind > 0.0) at += static_cast<int64_t>(std::ceil(behind / static_cast<double>(step))) * step;
    return at;
  };
  const int64_t firstColumn = start(x, tw, tileAcross, areaLeft);
  const int64_t firstRow = start(y, th, tileDown, areaTop);
  uint32_t colours[4];
  Draw_GetQuadColours(colour, alpha, colours);
  const float u1 = t->width * t->inv_width;
  const float v1 = t->height * t->inv_height;
  int32_t columns = 0;
  // The area's right edge is exclusive. Columns and rows are counted apart from the pixel
  // position, so the cap on copies holds however small the step is.
  for (int64_t column = firstColumn; column < areaRight && columns < kMaxTilesPerAxis; column += tw, ++columns) {
    int32_t rows = 0;
    for (int64_t row = firstRow; row < areaBottom && rows < kMaxTilesPerAxis; row += th, ++rows) {
      auto* v = static_cast<TexturedVertex*>(VertexBuilder_AllocVerts(kPrimTriangleFan, t->device_texture, kVertexFormatTextured, 4));
      const float z = GR_GetCurrentDepth();
      const auto cx = static_cast<float>(column), cy = static_cast<float>(row);
      v[0] = {0.0f, 0.0f, colours[0], cx + left, cy + top, z};
      v[1] = {u1, 0.0f, colours[1], cx + right, cy + top, z};
      v[2] = {u1, v1, colours[2], cx + right, cy + bottom, z};
      v[3] = {0.0f, v1, colours[3], cx + left, cy + bottom, z};
      // On an axis that is not tiled, the loop serves as a single test: the one copy is drawn if
      // its position lies before the far edge of the area.
      if (!tileDown) break;
    }
    if (!tileAcross) break;
  }
  return true;
}

bool GR_Texture_DrawTPETiled(uint8_t* entry, float originX, float originY, float x, float y, float xscale, float yscale,
                             bool tileAcross, bool tileDown, float, float, float, float, uint32_t colour, float alpha) {
  if (entry == nullptr) return false;
  // A vanishing scale is a draw with nothing to show, so it answers true, unlike a missing entry.
  if (std::fabs(xscale) < kTileScaleThreshold || std::fabs(yscale) < kTileScaleThreshold) return true;
  // A scale or position that is not a finite number places no copy anywhere.
  if (!std::isfinite(xscale) || !std::isfinite(yscale) || !std::isfinite(x) || !std::isfinite(y)) return true;
  // Under a perspective camera the view bounds are no rectangle the tiles could cover.
  const CCamera* camera = CCameraManager::GetActiveCamera();
  // The single copy goes through GR_Texture_DrawTPE with no rotation, so it honours the origin.
  // With no active camera the tiling goes ahead as it does for an orthographic one.
  if ((camera != nullptr && !camera->ortho2D) || (!tileAcross && !tileDown))
    return GR_Texture_DrawTPE(entry, originX, originY, x, y, xscale, yscale, 0.0f, colour, alpha);
  const EntryView e = TexDraw_Entry(entry);
  GR_Texture* t = TexDraw_Record(e.texture);
  if (t == nullptr) return TexDraw_FailedPage(e.texture);
  TexDraw_FixSize(t);
  const float* bounds = g_GraphicsFrame.visibleBounds;
  // The step is the untrimmed frame and not the crop, so transparent margins trimmed from the
  // frame still separate the copies. The absolute value keeps the step positive for mirrored
  // tiles.
  const float tw = e.ow * std::fabs(xscale);
  const float th = e.oh * std::fabs(yscale);
  if (tw <= 0.0f || th <= 0.0f) return false;
  float spanX = tw, spanY = th, startX = x, startY = y;
  if (tileAcross) {
    // For a view from 0 to 100 and a step of 32, 131 / 32 + 2 truncates to 6 copies. Position 70
    // leaves a remainder of 6 and starts at -26, so the copies run to 166 and cover the view. A
    // mirrored tile extends left from its corner, so its start is not moved back by a step.
    spanX = std::trunc((bounds[2] - bounds[0] + tw - 1.0f) / tw + 2.0f) * tw;
    startX = std::fmod(x - bounds[0], tw) + bounds[0] - (xscale >= 0.0f ? tw : 0.0f);
  }
  if (tileDown) {
    spanY = std::trunc((bounds[3] - bounds[1] + th - 1.0f) / th + 2.0f) * th;
    startY = std::fmod(y - bounds[1], th) + bounds[1] - (yscale >= 0.0f ? th : 0.0f);
  }
  // An axis that is not tiled has a span of exactly one step and so gives one copy. The vertex
  // total below is built from these capped counts, so it matches what the loops write.
  const int32_t columns = TexDraw_TileCount(spanX / tw);
  const int32_t rows = TexDraw_TileCount(spanY / th);
  uint32_t colours[4];
  Draw_GetQuadColours(colour, alpha, colours);
  const float u0 = e.sx * t->inv_width, v0 = e.sy * t->inv_height;
  const float u1 = (e.sx + e.sw) * t->inv_width, v1 = (e.sy + e.sh) * t->inv_height;
  int64_t remaining = static_cast<int64_t>(columns) * rows * 6;
  int64_t chunkLeft = 0;
  TexturedVertex* v = nullptr;
  for (int32_t i = 0; i < rows; ++i) {
    const float top = startY + e.cy * std::fabs(yscale) + i * th;
    for (int32_t j = 0; j < columns; ++j) {
      if (chunkLeft == 0) {
        // A chunk is limited to what the batch can hand out at once and trimmed to whole quads, so
        // no quad straddles two allocations. A limit of 1000 gives 996 vertices, or 166 quads; the
        // last chunk is just what remains.
        int64_t chunk = std::min<int64_t>(remaining, VertexBuilder_GetMaxVerts());
        if (chunk > 6) chunk -= chunk % 6;
        v = static_cast<TexturedVertex*>(
            VertexBuilder_AllocVerts(kPrimTriangleList, t->device_texture, kVertexFormatTextured, static_cast<int32_t>(chunk)));
        chunkLeft = chunk;
      }
      const float left = startX + e.cx * std::fabs(xscale) + j * tw;
      // The position uses the absolute scale and the size the signed one, so a mirrored tile flips
      // about its left edge while the grid still advances to the right.
      const Corners c = TexDraw_Rect(left, top, e.cw * xscale, e.ch * yscale, 0.0f, kRotationThreshold);
      TexDraw_Write(v, c, u0, v0, u1, v1, colours, kTiledOrder);
      v += 6;
      chunkLeft -= 6;
      remaining -= 6;
    }
  }
  return true;
}

bool GR_Texture_DrawValue(int64_t value, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
                          float alpha) {
  // The range is tested on the full 64-bit value before narrowing, so an address whose low bits
  // look like a small id is not mistaken for one. Negative values fall through to the entry
  // lookup.
  if (value >= 0 && value < GR_Texture_Count()) {
    return GR_Texture_Draw(static_cast<int32_t>(value), 0.0f, 0.0f, x, y, xscale, yscale, angle, colour, alpha);
  }
  uint8_t* entry = GR_Texture_EntryFromValue(value);
  if (entry == nullptr) return false;
  return GR_Texture_DrawTPE(entry, 0.0f, 0.0f, x, y, xscale, yscale, angle, colour, alpha);
}
