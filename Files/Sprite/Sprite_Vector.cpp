// Sprite_Vector: vector sprite shapes and their loading (see the header).
#include "Files/Sprite/Sprite_Vector.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstring>

#include <zlib.h>

#include <cstdlib>

#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/Image_Decode.h"
#include "Files/Sprite/Sprite.h"

namespace {

// The top bit of a timeline's first word says that a version word follows; the other 31 bits are
// the byte length of the JPEG tables. 0x80000010 means a version word and then 16 table bytes.
// Without the bit the version is 4.
constexpr uint32_t kVecVersionFlag = 0x80000000u;
// Twenty stored units make 1.0, so a stored 640 becomes 32.
constexpr float kVecTwips = 0.05f;
// The words of one display item: four leading integers, eight colour terms, the extra values, six
// matrix words and three that are skipped. It bounds the item count before the list is sized, so
// it must follow the reading loop.
constexpr uint32_t kVecItemWords = 25;
// Colour-transform terms are 8.8 fixed point of 16 bits in the authoring format; anything wider
// from a file is damage, and kept within 16 bits the drawing arithmetic cannot overflow.
constexpr int32_t kVecColourTermMin = INT16_MIN;
constexpr int32_t kVecColourTermMax = INT16_MAX;

// Extents and distances built from a file's bounds and origin may lie beyond int32, or be NaN
// where float words are damaged: they saturate instead.
int32_t VecToInt32(double v) {
  // std::clamp would pass a NaN through, and casting that to an integer is undefined. Other values
  // saturate: 3e9 becomes 2147483647.
  if (std::isnan(v)) return 0;
  return static_cast<int32_t>(std::clamp(v, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
}

// A bounded reader of little-endian words: every read is checked against what is left, and the
// first failure names the reason and stops everything after it.
struct VecReader {
  // The reader borrows these bytes. Blob lists point into them as well, so they must outlive both.
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  // Empty means no failure so far; one string serves as both flag and message.
  std::string why;

  bool ok() const { return why.empty(); }
  // Keeps the first reason, since later failures merely follow from it. The false it answers lets
  // callers fail and return in one statement.
  bool Fail(const char* reason) {
    if (why.empty()) why = reason;
    return false;
  }
  // Whether n more words are there (64-bit arithmetic: counts come from outside).
  bool Has(uint64_t words, const char* what) {
    if (!ok()) return false;
    // Dividing what is left, rather than multiplying the count, keeps a huge count from
    // overflowing. Ten bytes left hold 2 whole words.
    if (words > (size - at) / 4) return Fail(what);
    return true;
  }
  // After a failure this answers 0 and does not advance, so callers may read several fields and
  // test ok() once at the end.
  uint32_t U32() {
    if (!Has(1, "the stream ends early")) return 0;
    uint32_t v;
    // memcpy because the stream need not be aligned for a 32-bit read.
    memcpy(&v, data + at, 4);
    at += 4;
    return v;
  }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  float F32() {
    const uint32_t u = U32();
    float f;
    memcpy(&f, &u, 4);
    return f;
  }
  bool SkipBytes(uint64_t bytes, const char* what) {
    // Byte blocks are padded to whole words: 5 bytes advance the reader by 8.
    const uint64_t padded = (bytes + 3) / 4;
    if (!Has(padded, what)) return false;
    at += static_cast<size_t>(padded * 4);
    return true;
  }
};

// The 2D matrix a, c, tx, b, d, ty as a row-vector 4 by 4 matrix.
void VecRead_Matrix(VecReader& r, float m[16]) {
  // Separate declarators are evaluated from left to right, which fixes the stream order. As
  // arguments of one call the reads could happen in another order.
  const float a = r.F32(), c = r.F32(), tx = r.F32(), b = r.F32(), d = r.F32(), ty = r.F32();
  std::fill(m, m + 16, 0.0f);
  // A point maps to x' = a*x + c*y + tx and y' = b*x + d*y + ty. With a = 2, c = 0 and tx = 5, x =
  // 3 gives 11.
  m[0] = a, m[1] = b, m[4] = c, m[5] = d, m[12] = tx, m[13] = ty, m[10] = 1.0f, m[15] = 1.0f;
}

bool VecRead_Floats(VecReader& r, uint32_t count, uint32_t per, std::vector<float>* out) {
  // Checked before the resize, so a damaged count fails here instead of asking for a huge
  // allocation. Once it passes, the reads below cannot run out.
  if (!r.Has(static_cast<uint64_t>(count) * per, "an array runs past the stream")) return false;
  out->resize(static_cast<size_t>(count) * per);
  for (auto& v : *out) v = r.F32();
  return true;
}

bool VecRead_Words(VecReader& r, uint32_t count, std::vector<uint32_t>* out) {
  if (!r.Has(count, "an array runs past the stream")) return false;
  out->resize(count);
  for (auto& v : *out) v = r.U32();
  return true;
}

// Indices, each below `limit`, held in 16 bits.
bool VecRead_Indices(VecReader& r, uint32_t count, uint32_t per, uint32_t limit, std::vector<uint16_t>* out,
                     const char* what) {
  if (!r.Has(static_cast<uint64_t>(count) * per, "an index array runs past the stream")) return false;
  out->resize(static_cast<size_t>(count) * per);
  for (auto& v : *out) {
    const uint32_t i = r.U32();
    // Besides keeping the index inside its point list, this makes the 16-bit store exact: the
    // callers' limits are point counts of at most 65536, so the largest index is 65535. A limit of
    // 0 refuses any index.
    if (i >= limit) return r.Fail(what);
    v = static_cast<uint16_t>(i);
  }
  return true;
}

// Reads one subshape: style indices, then all the counts, then the arrays in a fixed order. The
// counts are checked against each other before any array is sized.
bool VecRead_Subshape(VecReader& r, VectorSubshape* s, bool fillFringe, bool lineFringe, uint32_t fills, uint32_t lines) {
  s->reserved = r.I32();
  s->fillStyle = r.I32();
  s->lineStyle = r.I32();
  // A negative style index means no style and passes; others must lie below the group's count.
  if (s->fillStyle >= 0 && static_cast<uint32_t>(s->fillStyle) >= fills) return r.Fail("a fill style index is outside its group");
  if (s->lineStyle >= 0 && static_cast<uint32_t>(s->lineStyle) >= lines) return r.Fail("a line style index is outside its group");
  const uint32_t points = r.U32(), colours = r.U32(), edges = r.U32(), triangles = r.U32();
  const uint32_t linePoints = r.U32(), lineTriangles = r.U32();
  // These words are in the stream only when the options say so. Otherwise the counts are 0 and the
  // array reads below consume nothing.
  const uint32_t aaEdges = fillFringe ? r.U32() : 0, aaOffsets = fillFringe ? r.U32() : 0;
  const uint32_t lineAaEdges = lineFringe ? r.U32() : 0, lineAaOffsets = lineFringe ? r.U32() : 0;
  // A failed read answers 0, and zeros would pass the comparisons that follow, so the failure has
  // to be caught here.
  if (!r.ok()) return false;
  if (points > kVectorMaxPoints || linePoints > kVectorMaxPoints) return r.Fail("a subshape has more than 65536 points");
  // Colours are optional, but when present there is one for each point. The fringe offsets below
  // follow the same rule.
  if (colours != 0 && colours != points) return r.Fail("a subshape's colour count differs from its point count");
  if (aaOffsets != 0 && aaOffsets != points) return r.Fail("a subshape's fringe offset count differs from its point count");
  if (lineAaOffsets != 0 && lineAaOffsets != linePoints) {
    return r.Fail("a subshape's line fringe offset count differs from its line point count");
  }
  const char* badIndex = "a subshape index is not below its point count";
  // The order of this chain is the order of the arrays in the stream, and && stops at the first
  // one that fails.
  return VecRead_Floats(r, points, 2, &s->points) && VecRead_Words(r, colours, &s->pointColours) &&
         VecRead_Indices(r, edges, 2, points, &s->edges, badIndex) &&
         VecRead_Indices(r, triangles, 3, points, &s->triangles, badIndex) &&
         VecRead_Floats(r, linePoints, 2, &s->linePoints) &&
         VecRead_Indices(r, lineTriangles, 3, linePoints, &s->lineTriangles, badIndex) &&
         VecRead_Indices(r, aaEdges, 2, points, &s->aaEdges, badIndex) && VecRead_Floats(r, aaOffsets, 2, &s->aaOffsets) &&
         VecRead_Indices(r, lineAaEdges, 2, linePoints, &s->lineAaEdges, badIndex) &&
         VecRead_Floats(r, lineAaOffsets, 2, &s->lineAaOffsets);
}

// Says which optional words a stream carries and what its fills may refer to. A wrong flag would
// shift the reads that come after the optional words.
struct VecShapeOptions {
  bool pageInGradient;
  bool fillFringe;
  bool lineFringe;
  int32_t pages;
  const std::vector<std::unique_ptr<VectorObject>>* objects;  // earlier objects, kind 1 only
};

bool VecRead_Fill(VecReader& r, std::unique_ptr<VectorFillStyle>* out, const VecShapeOptions& o) {
  const int32_t type = r.I32();
  // An unknown type reads nothing more and leaves the slot null, so later fills keep their
  // numbers. VectorShape_CountVertices tests for such empty slots.
  if (type != kVectorFillSolid && type != kVectorFillGradient && type != kVectorFillBitmap) return r.ok();
  auto f = std::make_unique<VectorFillStyle>();
  f->type = type;
  if (type == kVectorFillSolid) {
    f->colour = r.U32();
  } else if (type == kVectorFillGradient) {
    f->gradientKind = r.I32();
    f->page = o.pageInGradient ? r.I32() : -1;
    // -1 stands for no page, so with 3 pages the accepted values are -1 to 2.
    if (f->page < -1 || f->page >= o.pages) return r.Fail("a gradient names a texture page outside the list");
    VecRead_Matrix(r, f->matrix);
    r.SkipBytes(12, "the stream ends early");
    const uint32_t stops = r.U32();
    // Two words per stop, a ratio and a colour, checked together before the loop adds to the list.
    if (!r.Has(static_cast<uint64_t>(stops) * 2, "gradient stops run past the stream")) return false;
    for (uint32_t i = 0; i < stops; ++i) {
      const int32_t ratio = r.I32();
      f->stops.push_back({ratio, r.U32()});
    }
  } else {
    f->bitmapMode = r.I32();
    f->bitmapId = r.I32();
    VecRead_Matrix(r, f->matrix);
    r.SkipBytes(12, "the stream ends early");
    // Only objects before this one can be named; kind 3 has no object table.
    if (o.objects != nullptr) {
      // Ids are searched in table order and the first match wins when an id repeats. What is kept
      // is the position in the table, not a pointer.
      for (size_t j = 0; j < o.objects->size(); ++j) {
        const VectorObject* obj = (*o.objects)[j].get();
        if (obj != nullptr && obj->id == f->bitmapId) {
          f->bitmapObject = static_cast<int32_t>(j);
          break;
        }
      }
    }
  }
  *out = std::move(f);
  return r.ok();
}

// Reads the bounds and then the style groups, each with its fills, line colours and subshapes. The
// vertex totals are worked out last because they need the finished groups. On false the shape is
// partly filled and the reader holds the reason.
bool VecRead_Shape(VecReader& r, VectorShape* shape, const VecShapeOptions& o) {
  shape->minX = r.F32(), shape->maxX = r.F32(), shape->minY = r.F32(), shape->maxY = r.F32();
  const uint32_t groups = r.U32();
  // Each group starts with three counts, so this is the least it can take up and keeps the resize
  // within the stream's length.
  if (!r.Has(static_cast<uint64_t>(groups) * 3, "style groups run past the stream")) return false;
  shape->groups.resize(groups);
  for (VectorStyleGroup& g : shape->groups) {
    const uint32_t fills = r.U32(), lines = r.U32(), subshapes = r.U32();
    // A lower bound on the group's contents: one word per fill and line, six per subshape. Two
    // fills, one line and three subshapes need at least 2 + 1 + 18 = 21 words.
    if (!r.Has(static_cast<uint64_t>(fills) + lines + static_cast<uint64_t>(subshapes) * 6, "a style group runs past the stream")) {
      return false;
    }
    g.fills.resize(fills);
    for (auto& f : g.fills) {
      if (!VecRead_Fill(r, &f, o)) return false;
    }
    g.lineColours.resize(lines);
    for (auto& c : g.lineColours) c = r.U32();
    g.subshapes.resize(subshapes);
    for (VectorSubshape& s : g.subshapes) {
      if (!VecRead_Subshape(r, &s, o.fillFringe, o.lineFringe, fills, lines)) return false;
    }
  }
  VectorShape_CountVertices(shape);
  return r.ok();
}

// The mask blobs after the shapes: each size and its bytes must lie inside the stream.
using VecBlobs = std::vector<std::pair<const uint8_t*, uint32_t>>;

// Collects pointers into the stream, not copies. Both loaders turn the blobs into masks before
// they return.
bool VecRead_Blobs(VecReader& r, uint32_t count, VecBlobs* blobs) {
  for (uint32_t i = 0; i < count && r.ok(); ++i) {
    const uint32_t bytes = r.U32();
    // The size is rounded up to whole words, so a 5-byte blob needs 2 of them.
    if (!r.Has((static_cast<uint64_t>(bytes) + 3) / 4, "a mask blob runs past the stream")) break;
    blobs->emplace_back(r.data + r.at, bytes);
    r.SkipBytes(bytes, "a mask blob runs past the stream");
  }
  return r.ok();
}

bool VecRead_Masks(VecReader& r, int32_t* width, int32_t* height, uint32_t* count, VecBlobs* blobs) {
  *count = r.U32();
  *width = r.I32();
  *height = r.I32();
  return VecRead_Blobs(r, *count, blobs);
}

// Masks over the box from run-length blobs: each byte is (b & 127) + 1 pixels of value b >= 128,
// row by row including each row's unused bits. The runs must fill the mask within their blob; a
// blob that ends early is damage, and nothing is read past it. Built into `into` (a scratch
// record) so that a refused stream leaves the sprite unchanged.
bool VecBuild_Masks(CSprite* into, const SpriteBox& box, int32_t collisionKind, const VecBlobs& blobs, std::string* why) {
  // Having no masks to build counts as success; false is kept for damaged data.
  if (collisionKind != kCollisionKindPrecise || blobs.empty()) return true;
  // Set before any AddBuiltMask call, because those calls are given no size.
  into->bbox = box;
  // The box includes both edges: left 0 and right 31 make 32 columns.
  const float colsF = box.right - box.left + 1.0f, rowsF = box.bottom - box.top + 1.0f;
  if (colsF < 1.0f || rowsF < 1.0f) return true;
  // The mask's corner is kept as whole texels: a box off the int32 plane, or not finite, is as
  // unusable as one too large.
  const auto onPlane = [](float v) { return v >= static_cast<float>(INT32_MIN) && v < static_cast<float>(INT32_MAX); };
  // Written as a negated "less than" so that a NaN, which fails every comparison, is refused
  // together with sizes that are too large.
  if (!(colsF < kVectorMaxMaskSide + 1.0f) || !(rowsF < kVectorMaxMaskSide + 1.0f) || !onPlane(box.left) ||
      !onPlane(box.top)) {
    return *why = "vector data: the mask box is too large", false;
  }
  const auto cols = static_cast<int64_t>(colsF), rows = static_cast<int64_t>(rowsF);
  // Rows are padded to whole bytes: 10 columns by 3 rows take 16 * 3 = 48 bits.
  const int64_t bits = (cols + 7) / 8 * 8 * rows;
  for (const auto& [data, size] : blobs) {
    uint8_t* out = into->AddBuiltMask();
    int64_t at = 0;
    for (uint32_t k = 0; k < size && at < bits; ++k) {
      // The low seven bits hold the length less one and the top bit the value: 0x83 is 4 set
      // pixels, 0x03 is 4 clear ones.
      const int64_t n = (data[k] & 127) + 1;
      const bool on = data[k] >= 128;
      for (int64_t j = 0; j < n && at < bits; ++j, ++at) {
        // The leftmost pixel is the highest bit: pixel 10 lands in byte 1 as 0x20. Clear runs
        // write nothing, so the mask has to start out zeroed.
        if (on) out[at >> 3] = static_cast<uint8_t>(out[at >> 3] | (0x80 >> (at & 7)));
      }
    }
    // A blob that is too short is refused. Bytes left over once the mask is full are ignored, and
    // the inner loop cuts a run that goes past the end.
    if (at < bits) return *why = "vector data: a mask blob ends before its mask", false;
  }
  return true;
}

// Hands built masks to the sprite (their storage moves with them).
void VecTake_Masks(CSprite* s, CSprite* from, size_t blobCount) {
  s->FreeMasks();
  s->masks = std::move(from->masks);
  s->maskBits = std::move(from->maskBits);
  // More than one blob means that frames have masks of their own; a single blob serves them all.
  // With no masks the flag is left alone.
  if (!s->masks.empty()) s->masksPerFrame = blobCount > 1;
}

std::string VecWhy(const VecReader& r) { return "vector data: " + r.why; }

// Bitmap sides and pixel counts as the image loaders allow them.
constexpr int64_t kVecMaxSide = 16384;
// 67108864 pixels, a limit on top of the one for sides: 8192 x 8192 just fits, while 16384 x 16384
// does not although both sides pass.
constexpr int64_t kVecMaxPixels = int64_t{1} << 26;

// Rows of palette indices are padded to a multiple of 4 bytes: a width of 5 takes 8.
int64_t VecPaletteRow(int64_t w) { return (w + 3) / 4 * 4; }

// Reads a stored bitmap's sizes and bytes, checking what each encoding needs of them.
bool VecRead_Bitmap(VecReader& r, VectorObject* obj) {
  obj->encoding = r.I32();
  obj->width = r.I32();
  obj->height = r.I32();
  const uint32_t d = r.U32(), a = r.U32(), c = r.U32();
  if (!r.ok()) return false;
  const uint64_t total = static_cast<uint64_t>(d) + a + c;
  // The three blocks lie back to back and only their sum is padded to a word. It is added up in 64
  // bits so that three large sizes cannot wrap.
  if ((total + 3) / 4 > (r.size - r.at) / 4) return r.Fail("bitmap data runs past the stream");
  const int64_t w = obj->width, h = obj->height;
  // Encodings 5 to 9 are raw pixels laid out by this width and height, so the sizes must hold. The
  // others pass through the image decoder, which finds the size in the data itself.
  const bool raw = obj->encoding >= 5 && obj->encoding <= 9;
  if (raw && (w <= 0 || h <= 0 || w > kVecMaxSide || h > kVecMaxSide || w * h > kVecMaxPixels)) {
    return r.Fail("a bitmap's size is outside what an image may be");
  }
  // One index byte per pixel in padded rows: a 5 x 3 image needs 8 * 3 = 24 bytes.
  if ((obj->encoding == 5 || obj->encoding == 8) && static_cast<int64_t>(d) < VecPaletteRow(w) * h) {
    return r.Fail("palette bitmap data is shorter than its image");
  }
  if ((obj->encoding == 6 || obj->encoding == 7 || obj->encoding == 9) && static_cast<int64_t>(d) < w * h * 4) {
    return r.Fail("bitmap data is shorter than its image");
  }
  const uint8_t* p = r.data + r.at;
  // The object keeps its own copies, since VectorBitmap_Texture decodes them later on request. The
  // order in the stream is pixel data, alpha, colours.
  obj->data.assign(p, p + d);
  obj->alpha.assign(p + d, p + d + a);
  obj->colours.assign(p + d + a, p + total);
  if (obj->encoding == 5 || obj->encoding == 8) {
    // Four bytes make a colour and a partial one at the end does not count: 1022 bytes give 255
    // entries.
    const uint64_t entries = c / 4;
    for (int64_t y = 0; y < h; ++y) {
      // Every index in the picture is checked here because VecBitmap_Decode looks colours up
      // without a test. The padding at the end of a row is skipped, as the decoder does not read
      // it.
      for (int64_t x = 0; x < w; ++x) {
        if (obj->data[static_cast<size_t>(y * VecPaletteRow(w) + x)] >= entries) return r.Fail("a palette index is outside the colour table");
      }
    }
  }
  r.SkipBytes(total, "bitmap data runs past the stream");
  return r.ok();
}

}  // namespace

// Lets go of what refers to this shape from outside: its sprite cache entries and the textures of
// its fills. The inner loop ends only because removing an entry changes the owner's first pointer.
VectorShape::~VectorShape() {
  for (auto& [key, owner] : cacheKeys) {
    while (owner->first != nullptr) SpriteCache_Remove(owner->first);
  }
  for (VectorStyleGroup& g : groups) {
    for (auto& f : g.fills) {
      if (f && f->textureId >= 0) GR_Texture_Unload(f->textureId);
    }
  }
}

VectorObject::~VectorObject() {
  if (texture >= 0) GR_Texture_Unload(texture);
}

namespace {

// The alpha block inflated into one byte per pixel; false when it inflates to more than that.
bool VecBitmap_Alpha(const std::vector<uint8_t>& packed, uint8_t* pixels, int64_t count) {
  // One byte more than the picture needs. A stream that is too long by one byte then shows up as
  // count + 1 instead of filling the buffer exactly.
  std::vector<uint8_t> out(static_cast<size_t>(count) + 1);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  const uint64_t produced = z.total_out;
  inflateEnd(&z);
  // Inflating runs in a single call, so a stream that does not finish within the buffer is refused
  // as well as one that yields count + 1 bytes.
  if (rc != Z_STREAM_END || produced > static_cast<uint64_t>(count)) return false;
  // Writes just the fourth byte of each texel. If the block is shorter than the picture, the
  // remaining texels keep the alpha they were decoded with.
  for (uint64_t i = 0; i < produced; ++i) pixels[i * 4 + 3] = out[i];
  return true;
}

// Decoded RGBA texels of a stored bitmap (malloc'd), or null.
uint8_t* VecBitmap_Decode(const VectorObject& b, const std::vector<uint8_t>& tables, int32_t* w, int32_t* h) {
  const int32_t e = b.encoding;
  if (e >= 0 && e <= 4) {
    std::vector<uint8_t> joined;
    const std::vector<uint8_t>* blob = &b.data;
    // For encoding 0 the stream's shared JPEG tables go in front of the object's own data, and the
    // decoder sees one joined image.
    if (e == 0 && !tables.empty()) {
      joined = tables;
      joined.insert(joined.end(), b.data.begin(), b.data.end());
      blob = &joined;
    }
    ImageInfo info;
    // The size is asked for before decoding, so an oversized picture is refused before its texels
    // are unpacked.
    if (!Image_QuerySize(blob->data(), static_cast<uint32_t>(blob->size()), &info) || info.width <= 0 || info.height <= 0 ||
        info.width > kVecMaxSide || info.height > kVecMaxSide ||
        static_cast<int64_t>(info.width) * info.height > kVecMaxPixels) {
      return nullptr;
    }
    uint8_t* px = Image_DecodeTexels(blob->data(), static_cast<uint32_t>(blob->size()), w, h, false);
    // Only encoding 2 takes its alpha from the separate block. If that block is damaged the whole
    // picture is dropped.
    if (px != nullptr && e == 2 && !VecBitmap_Alpha(b.alpha, px, static_cast<int64_t>(*w) * *h)) {
      free(px);
      return nullptr;
    }
    return px;
  }
  *w = b.width, *h = b.height;
  // The product fits because VecRead_Bitmap has already limited the sides and pixel count of raw
  // encodings.
  const size_t count = static_cast<size_t>(b.width) * static_cast<size_t>(b.height);
  auto* px = static_cast<uint8_t*>(malloc(count * 4));
  if (px == nullptr) return nullptr;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* src;
    if (e == 5 || e == 8) {
      const size_t x = i % static_cast<size_t>(b.width), y = i / static_cast<size_t>(b.width);
      // At a width of 5, pixel 7 is x = 2, y = 1, and its index sits at byte 1 * 8 + 2 = 10
      // because rows are padded to 8.
      src = &b.colours[4 * static_cast<size_t>(b.data[y * static_cast<size_t>(VecPaletteRow(b.width)) + x])];
    } else {
      src = &b.data[4 * i];
    }
    // Stored pixels are blue, green, red, alpha; bytes 0 and 2 change places to give RGBA.
    px[4 * i] = src[2], px[4 * i + 1] = src[1], px[4 * i + 2] = src[0], px[4 * i + 3] = src[3];
  }
  return px;
}

}  // namespace

// Makes the texture on the first request and keeps its id in the object, so later calls answer the
// same one. Objects that are not bitmaps, and ones with no usable data, answer without decoding.
int32_t VectorBitmap_Texture(VectorObject* b, const std::vector<uint8_t>& tables) {
  if (b == nullptr || b->type != 2) return -1;
  if (b->texture >= 0 || b->decodeFailed || b->encoding < 0 || b->encoding > 9 || b->data.empty()) return b->texture;
  int32_t w = 0, h = 0;
  uint8_t* px = VecBitmap_Decode(*b, tables, &w, &h);
  if (px == nullptr) {
    // Remembered so that a damaged picture is not decoded again on each request.
    b->decodeFailed = true;
    return -1;
  }
  b->texture = GR_Texture_CreateFromPixels(w, h, px, w * h * 4, kImageFormatRGBA8, 0);
  // For compressed images the decoded size replaces the one given in the stream.
  b->width = w, b->height = h;
  free(px);
  return b->texture;
}

// Works out the vertex totals with and without the antialiasing fringe, and whether a fill needs a
// texture. Totals start from zero on each call, so it can be run again after a change.
bool VectorShape_CountVertices(VectorShape* shape) {
  if (shape == nullptr) return false;
  int64_t triangles = 0, fringe = 0;
  shape->hasTextureFill = false;
  for (const VectorStyleGroup& g : shape->groups) {
    for (const VectorSubshape& s : g.subshapes) {
      const int64_t tris = static_cast<int64_t>(s.triangles.size() / 3);
      // A fill counts only when the subshape has triangles and its index leads to a fill that was
      // read; null slots left by unknown types are passed over.
      if (s.fillStyle >= 0 && tris > 0 && static_cast<size_t>(s.fillStyle) < g.fills.size() && g.fills[static_cast<size_t>(s.fillStyle)]) {
        const VectorFillStyle& f = *g.fills[static_cast<size_t>(s.fillStyle)];
        const bool plain = f.type == kVectorFillSolid || (f.type == kVectorFillGradient && !s.pointColours.empty());
        // A gradient counts as textured when the points carry no colours of their own; with point
        // colours it counts as plain.
        const bool textured = (f.type == kVectorFillGradient && s.pointColours.empty()) || f.type == kVectorFillBitmap;
        if (plain || textured) {
          triangles += tris;
          // An edge is a pair of indices and adds two fringe triangles.
          fringe += 2 * static_cast<int64_t>(s.aaEdges.size() / 2);
          if (textured) shape->hasTextureFill = true;
        }
      }
      const int64_t lineTris = static_cast<int64_t>(s.lineTriangles.size() / 3);
      if (s.lineStyle >= 0 && lineTris > 0) {
        triangles += lineTris;
        fringe += 2 * static_cast<int64_t>(s.lineAaEdges.size() / 2);
      }
    }
  }
  shape->triVertexTotal = static_cast<int32_t>(std::min<int64_t>(3 * triangles, INT32_MAX));
  // Ten triangles with six fringe edges give 3 * 10 = 30 vertices without the fringe and 30 + 3 *
  // 12 = 66 with it. The sums are 64-bit and saturate at INT32_MAX.
  shape->aaVertexTotal = static_cast<int32_t>(std::min<int64_t>(3 * triangles + 3 * fringe, INT32_MAX));
  return true;
}

// Reads the whole stream into a new record and builds the masks aside before it changes the
// sprite, so an answer of false leaves the sprite as it was. On success the sprite owns the
// record. Null data answers false without setting a reason.
bool CSprite_LoadVectorTimeline(CSprite* sprite, const uint8_t* data, size_t size, int32_t xOrigin, int32_t yOrigin,
                                int32_t pages, std::string* why) {
  if (data == nullptr) return false;
  VecReader r{data, size, 0, {}};
  auto v = std::make_unique<CVectorData>();
  const uint32_t tables = r.U32();
  v->version = (tables & kVecVersionFlag) != 0 ? r.I32() : 4;
  const uint32_t tableBytes = tables & ~kVecVersionFlag;
  // A failure here is not returned at once: the reader stays failed, the next reads answer 0, and
  // the check on the object count reports the reason.
  if (r.Has((static_cast<uint64_t>(tableBytes) + 3) / 4, "the JPEG tables run past the stream")) {
    v->jpegTables.assign(r.data + r.at, r.data + r.at + tableBytes);
  }
  r.SkipBytes(tableBytes, "the JPEG tables run past the stream");
  const uint32_t objects = r.U32();
  if (!r.Has(static_cast<uint64_t>(objects) * 2, "objects run past the stream")) return *why = VecWhy(r), false;
  // Later versions added words: the fill fringe from 5, the line fringe from 6, the page word of
  // gradients from 8. Version 7 therefore has both fringes and no page word.
  const VecShapeOptions base{v->version >= 8, v->version >= 5, v->version >= 6, pages, &v->objects};
  for (uint32_t j = 0; j < objects && r.ok(); ++j) {
    auto obj = std::make_unique<VectorObject>();
    const int32_t type = r.I32();
    obj->id = r.I32();
    if (type == 1) {
      obj->type = 1;
      obj->shape = std::make_unique<VectorShape>();
      obj->shape->gradientTextures = true;
      VecRead_Shape(r, obj->shape.get(), base);
    } else if (type == 2) {
      obj->type = 2;
      obj->encoding = r.I32();
      obj->width = r.I32();
      obj->height = r.I32();
      // From version 8 a bitmap is only a size and a page number; earlier versions carry the
      // picture inside the stream.
      if (v->version >= 8) {
        obj->page = r.I32();
        if (obj->page < -1 || obj->page >= pages) r.Fail("a bitmap names a texture page outside the list");
      } else {
        r.at -= 12;  // encoding, width and height are read again with the sizes
        VecRead_Bitmap(r, obj.get());
      }
    }
    // Objects of other types are added too, empty, because display items refer to objects by
    // position. Adding after the read means a shape's fills can see only the objects before it.
    v->objects.push_back(std::move(obj));
  }
  r.U32();  // the timeline's first word
  const int32_t frames = r.I32();
  // A braced list is evaluated in order, so the words arrive as left, right, top, bottom.
  const float tl[4] = {r.I32() * kVecTwips, r.I32() * kVecTwips, r.I32() * kVecTwips, r.I32() * kVecTwips};
  uint32_t masks = 0;
  int32_t maskW = 0, maskH = 0;
  // In this format the count and size of the masks come before the frames and the blobs after
  // them, which is why VecRead_Masks does not fit here.
  masks = r.U32();
  maskW = r.I32();
  maskH = r.I32();
  // Each frame takes at least five words: its item count and four bounds. The sign is tested
  // before the count is turned into an unsigned size.
  if (frames < 0 || !r.Has(static_cast<uint64_t>(frames) * 5, "timeline frames run past the stream")) return *why = VecWhy(r), false;
  v->minX = tl[0], v->maxX = tl[1], v->minY = tl[2], v->maxY = tl[3];
  v->timeline.resize(static_cast<size_t>(frames));
  for (VectorFrame& f : v->timeline) {
    const uint32_t items = r.U32();
    f.minX = r.I32() * kVecTwips, f.maxX = r.I32() * kVecTwips, f.minY = r.I32() * kVecTwips, f.maxY = r.I32() * kVecTwips;
    // Leaves the frame loop with the reader failed; the test after the blobs turns that into the
    // answer.
    if (!r.Has(static_cast<uint64_t>(items) * kVecItemWords, "display items run past the stream")) break;
    f.items.resize(items);
    for (VectorDisplayItem& it : f.items) {
      it.visible = r.I32();
      it.objectIndex = r.I32();
      it.depth = r.I32();
      it.clipDepth = r.I32();
      if (it.objectIndex < 0 || static_cast<uint32_t>(it.objectIndex) >= objects) r.Fail("a display item names an object outside the table");
      int32_t terms[8];
      for (int32_t& t : terms) t = std::clamp(r.I32(), kVecColourTermMin, kVecColourTermMax);
      // The stream gives blue, green, red, alpha, first the multipliers and then the addends. The
      // two lines below store them with red first.
      const int32_t mb = terms[0], mg = terms[1], mr = terms[2], ma = terms[3];
      const int32_t ab = terms[4], ag = terms[5], ar = terms[6], aa = terms[7];
      it.colourMul[0] = mr, it.colourMul[1] = mg, it.colourMul[2] = mb, it.colourMul[3] = ma;
      it.colourAdd[0] = ar, it.colourAdd[1] = ag, it.colourAdd[2] = ab, it.colourAdd[3] = aa;
      for (float& e : it.extra) e = r.I32() * kVecTwips;
      VecRead_Matrix(r, it.matrix);
      r.SkipBytes(12, "the stream ends early");
    }
  }
  VecBlobs blobs;
  VecRead_Blobs(r, masks, &blobs);
  if (!r.ok()) return *why = VecWhy(r), false;
  // A scratch sprite that receives the masks, so the real one is untouched if a blob turns out to
  // be damaged.
  CSprite built;
  {
    const bool file = sprite->fromGameFile;
    // A sprite from the game file already has its box and collision kind, and these decide the
    // mask layout. Any other sprite takes the timeline's bounds, and is precise when the stream
    // brings masks.
    const SpriteBox box = file ? sprite->bbox : SpriteBox{v->minX, v->minY, v->maxX, v->maxY};
    const int32_t kind = file ? sprite->collisionKind : (masks > 0 ? kCollisionKindPrecise : kCollisionKindBox);
    if (!VecBuild_Masks(&built, box, kind, blobs, why)) return false;
  }

  CSprite& s = *sprite;
  if (masks > 0) {
    s.width = maskW, s.height = maskH;
    if (!s.fromGameFile) s.collisionKind = kCollisionKindPrecise;
  } else {
    // Without masks the size is the right and bottom bound, cut to whole numbers: 99.8 gives 99.
    // The left and top bounds are not subtracted.
    s.width = VecToInt32(v->maxX), s.height = VecToInt32(v->maxY);
    if (!s.fromGameFile) s.collisionKind = kCollisionKindBox;
  }
  if (!s.fromGameFile) {
    s.bboxMode = kBBoxModeAutomatic;
    s.preload = true;
    s.bbox = {v->minX, v->minY, v->maxX, v->maxY};
    s.originX = xOrigin, s.originY = yOrigin;
  }
  s.frameCount = frames;
  s.transparent = true;
  // The largest distance from the origin to a corner of the box: 0, 0, 30, 40 with the origin at
  // 0, 0 gives 50. It has to follow the assignments of box and origin above.
  double best = 0.0;
  for (float cx : {s.bbox.left, s.bbox.right}) {
    for (float cy : {s.bbox.top, s.bbox.bottom}) best = std::max<double>(best, std::hypot(double(cx) - s.originX, double(cy) - s.originY));
  }
  s.cullRadius = VecToInt32(best);
  VecTake_Masks(&s, &built, blobs.size());
  s.kind = kSpriteKindVectorSwf;
  // The old record goes only now, when nothing that follows can fail, and the sprite takes over
  // the new one.
  delete s.vectorData;
  s.vectorData = v.release();
  return true;
}

// Loads a table of shapes and a table that says which shape each frame shows. As in the timeline
// loader, parsing and mask building finish before the sprite is changed. Versions below 4 have
// neither count: they hold one shape shown by one frame.
bool CSprite_LoadVectorShapes(CSprite* sprite, const uint8_t* data, size_t size, int32_t xOrigin, int32_t yOrigin,
                              int32_t version, int32_t pages, std::string* why) {
  if (data == nullptr) return false;
  VecReader r{data, size, 0, {}};
  auto v = std::make_unique<CVectorData>();
  v->version = version;
  uint32_t shapes = 1;
  if (version >= 4) {
    const uint32_t frames = r.U32();
    if (!r.Has(frames, "the frame table runs past the stream")) return *why = VecWhy(r), false;
    v->frameShapes.resize(frames);
    for (int32_t& f : v->frameShapes) f = r.I32();
    shapes = r.U32();
  } else {
    v->frameShapes = {0};
  }
  // Done after the shape count is known, since the frame table comes first in the stream. Several
  // frames may name the same shape.
  for (int32_t f : v->frameShapes) {
    if (f < 0 || static_cast<uint32_t>(f) >= shapes) r.Fail("a frame names a shape outside the table");
  }
  // The least a shape can take: one skipped word, four bounds and a group count.
  if (!r.Has(static_cast<uint64_t>(shapes) * 6, "shapes run past the stream")) return *why = VecWhy(r), false;
  // The optional words are all present in this format whatever the version, and with no object
  // table a bitmap fill cannot name an object.
  const VecShapeOptions base{true, true, true, pages, nullptr};
  for (uint32_t i = 0; i < shapes && r.ok(); ++i) {
    r.U32();
    auto shape = std::make_unique<VectorShape>();
    VecRead_Shape(r, shape.get(), base);
    v->shapes.push_back(std::move(shape));
  }
  int32_t maskW = 0, maskH = 0;
  uint32_t masks = 0;
  VecBlobs blobs;
  VecRead_Masks(r, &maskW, &maskH, &masks, &blobs);
  if (!r.ok()) return *why = VecWhy(r), false;
  CSprite built;
  {
    // The masks need the final box before the sprite may be touched, so the union of the shapes'
    // bounds is worked out here and once more when the sprite is filled in.
    SpriteBox box = sprite->bbox;
    if (!sprite->fromGameFile) {
      for (size_t i = 0; i < v->shapes.size(); ++i) {
        const VectorShape& sh = *v->shapes[i];
        box = i == 0 ? SpriteBox{sh.minX, sh.minY, sh.maxX, sh.maxY}
                     : SpriteBox{std::min(box.left, sh.minX), std::min(box.top, sh.minY), std::max(box.right, sh.maxX),
                                 std::max(box.bottom, sh.maxY)};
      }
      if (v->shapes.empty()) box = SpriteBox();
    }
    const int32_t kind = sprite->fromGameFile ? sprite->collisionKind : (masks > 0 ? kCollisionKindPrecise : kCollisionKindBox);
    if (!VecBuild_Masks(&built, box, kind, blobs, why)) return false;
  }

  CSprite& s = *sprite;
  if (masks > 0) {
    s.width = maskW, s.height = maskH;
    if (!s.fromGameFile) s.collisionKind = kCollisionKindPrecise;
  } else {
    int32_t w = 0, h = 0;
    for (const auto& sh : v->shapes) {
      // Width and height are each the largest among the shapes: 40 x 10 and 20 x 30 give 40 x 30.
      // Unlike the timeline loader, this measures from the minimum to the maximum.
      w = std::max(w, VecToInt32(static_cast<double>(sh->maxX - sh->minX)));
      h = std::max(h, VecToInt32(static_cast<double>(sh->maxY - sh->minY)));
    }
    s.width = w, s.height = h;
    if (!s.fromGameFile) s.collisionKind = kCollisionKindBox;
  }
  if (!s.fromGameFile) {
    s.bboxMode = kBBoxModeAutomatic;
    s.preload = true;
    SpriteBox box{0, 0, 0, 0};
    for (size_t i = 0; i < v->shapes.size(); ++i) {
      const VectorShape& sh = *v->shapes[i];
      if (i == 0) box = {sh.minX, sh.minY, sh.maxX, sh.maxY};
      box = {std::min(box.left, sh.minX), std::min(box.top, sh.minY), std::max(box.right, sh.maxX), std::max(box.bottom, sh.maxY)};
    }
    s.bbox = box;
    s.originX = xOrigin, s.originY = yOrigin;
  }
  s.transparent = true;
  int32_t radius = 0;
  for (const auto& sh : v->shapes) {
    double best = 0.0;
    for (float cx : {sh->minX, sh->maxX}) {
      for (float cy : {sh->minY, sh->maxY}) best = std::max<double>(best, std::hypot(double(cx) - s.originX, double(cy) - s.originY));
    }
    // The farthest corner of each shape is rounded up, so a distance of 14.2 counts as 15 and the
    // radius does not fall short of it. The largest shape decides for the sprite.
    radius = std::max(radius, VecToInt32(std::ceil(best)));
  }
  s.cullRadius = radius;
  // Counted from the frame table and not from the shapes, because frames may share a shape.
  s.frameCount = static_cast<int32_t>(v->frameShapes.size());
  VecTake_Masks(&s, &built, blobs.size());
  s.kind = kSpriteKindVectorSvg;
  delete s.vectorData;
  s.vectorData = v.release();
  return true;
}
