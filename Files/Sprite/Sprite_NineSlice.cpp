// Sprite_NineSlice: nine-slice settings, their script properties and drawing (see the header).
#include "Files/Sprite/Sprite_NineSlice.h"

#include <algorithm>
#include <cmath>

#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/GC.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"
#include "Files/Run/TexturePages.h"
#include "Files/Sprite/Sprite.h"

namespace {

constexpr float kNineDegToRad = 0.017453292f;
// Counted in vertices, and not a multiple of three, so DrawMesh rounds it down to whole triangles
// before cutting the mesh into runs.
constexpr int32_t kNineBatchVertexLimit = 0x4000;
// A repeat or mirror cell never writes more tiles than these along one axis and in all: a tiny
// source cell over a huge target would otherwise make millions of quads.
constexpr int32_t kNineMaxTilesPerAxis = 1024;
// With 1024 tiles across, this leaves 65536 / 1024 = 64 rows. Nine_TileCell stops at these caps
// and leaves the rest of the target cell empty.
constexpr int32_t kNineMaxTilesPerCell = 65536;

// The prototype is shared by the NineSlice objects: the constructor passes this pointer's address
// to SetupNativeClass, and NineSlice_ForgetPrototype clears it.
struct NineSliceState {
  QnObjectBase* prototype = nullptr;
};
NineSliceState g_NineSlice;

// Written straight into the memory VertexBuilder_AllocVerts returns for kVertexFormatTextured, so
// the order and size of the members are the vertex layout and must change together with that
// format.
struct NineVertex {
  float u, v;
  uint32_t colour;
  float x, y, z;
};

// The kind is tested before the cast, so a hook called on some other object gets null and hands
// its result back as it came.
CNineSliceData* Nine_Self(QnObjectBase* self) {
  return self != nullptr && self->objectKind == kObjectKindNineSlice ? static_cast<CNineSliceData*>(self) : nullptr;
}

// Property hooks get the index after their value: getters [index], setters [value, index] (the
// count the caller passes covers the value only).
int64_t Nine_Index(RValue** args, int, int at) {
  // A null slot means the script used the property without an index. The slot is read without
  // comparing it to the count, so the caller must supply a pointer there, null or not.
  if (args == nullptr || args[at] == nullptr) return kWholeValueIndex;
  // The cast drops the fraction, so an index of 2.9 reads element 2.
  return static_cast<int64_t>(RValue_RealOf(args[at]));
}

// Shared by the four insets; the member pointer picks which one is read.
RValue* Nine_GetInset(QnObjectBase* self, RValue* result, int argc, RValue** args, int32_t CNineSliceData::*field) {
  CNineSliceData* n = Nine_Self(self);
  if (n == nullptr) return result;
  if (Nine_Index(args, argc, 0) != kWholeValueIndex) {
    Error_Show("trying to index a property which is not an array");
    return result;
  }
  RValue_SetReal(result, n->*field);
  return result;
}

RValue* Nine_SetInset(QnObjectBase* self, RValue* result, int argc, RValue** args, int32_t CNineSliceData::*field) {
  CNineSliceData* n = Nine_Self(self);
  if (n == nullptr || argc < 1) return result;
  if (Nine_Index(args, argc, 1) != kWholeValueIndex) {
    Error_Show("trying to index a property which is not an array");
    return result;
  }
  // The value is stored without comparing it to the sprite or target size. Insets that do not fit
  // the drawn size are cut in Nine_Axis at draw time, so the script reads back what it set.
  n->*field = RValue_ToInt32(args[0]);
  // The insets are not part of the key Draw compares, so without this flag a cached tiled mesh
  // would keep the old margins.
  n->meshDirty = true;
  return result;
}

// Makes the getter and setter with the signature kNineSliceRows needs, and passes the field on as
// a member pointer so the logic exists once.
#define NINE_INSET(Name, field)                                                                     \
  RValue* Nine_Get##Name(QnObjectBase* self, QnObjectBase*, RValue* result, int argc, RValue** args) { \
    return Nine_GetInset(self, result, argc, args, &CNineSliceData::field);                         \
  }                                                                                                 \
  RValue* Nine_Set##Name(QnObjectBase* self, QnObjectBase*, RValue* result, int argc, RValue** args) { \
    return Nine_SetInset(self, result, argc, args, &CNineSliceData::field);                         \
  }
NINE_INSET(Left, left)
NINE_INSET(Top, top)
NINE_INSET(Right, right)
NINE_INSET(Bottom, bottom)
#undef NINE_INSET

RValue* Nine_GetEnabled(QnObjectBase* self, QnObjectBase*, RValue* result, int argc, RValue** args) {
  CNineSliceData* n = Nine_Self(self);
  if (n == nullptr) return result;
  if (Nine_Index(args, argc, 0) != kWholeValueIndex) {
    Error_Show("trying to index a property which is not an array");
    return result;
  }
  RValue_SetReal(result, n->enabled ? 1.0 : 0.0);
  return result;
}

RValue* Nine_SetEnabled(QnObjectBase* self, QnObjectBase*, RValue* result, int argc, RValue** args) {
  CNineSliceData* n = Nine_Self(self);
  if (n == nullptr || argc < 1) return result;
  if (Nine_Index(args, argc, 1) != kWholeValueIndex) {
    Error_Show("trying to index a property which is not an array");
    return result;
  }
  n->enabled = RValue_ToBool(args[0]);  // the mesh does not depend on it
  return result;
}

RValue* Nine_GetTileMode(QnObjectBase* self, QnObjectBase*, RValue* result, int argc, RValue** args) {
  CNineSliceData* n = Nine_Self(self);
  if (n == nullptr) return result;
  const int64_t i = Nine_Index(args, argc, 0);
  if (i == kWholeValueIndex) {
    // The old value is released and reset first, because Array_SetElement is to build the array in
    // an empty result.
    RValue_Free(result);
    RValue_InitUndefined(result);
    // Runs from the last index down, so the first store is already at the highest index. The
    // elements are plain numbers, so a script that changes the returned array does not change the
    // stored modes.
    for (int32_t k = kNineSliceModeCount - 1; k >= 0; --k) {
      RValue item;
      RValue_InitReal(&item, n->tileMode[k]);
      Array_SetElement(result, &item, self, k);
    }
    return result;
  }
  // A negative index becomes a huge unsigned number, so this one comparison rejects both ends.
  if (static_cast<uint64_t>(i) >= static_cast<uint64_t>(kNineSliceModeCount)) {
    Error_Show("trying to access index %d from an array with %d elements", static_cast<int32_t>(i), kNineSliceModeCount);
    return result;
  }
  RValue_SetReal(result, n->tileMode[i]);
  return result;
}

RValue* Nine_SetTileMode(QnObjectBase* self, QnObjectBase*, RValue* result, int argc, RValue** args) {
  CNineSliceData* n = Nine_Self(self);
  if (n == nullptr || argc < 1) return result;
  const int64_t i = Nine_Index(args, argc, 1);
  if (i != kWholeValueIndex) {
    if (static_cast<uint64_t>(i) >= static_cast<uint64_t>(kNineSliceModeCount)) {
      Error_Show("trying to access index %d from an array with %d elements", static_cast<int32_t>(i), kNineSliceModeCount);
      return result;
    }
    // A single element is stored unchecked, unlike an array below. After tilemode[0] = -1 the
    // getter answers -1, while Mode() draws that slot as stretch.
    n->tileMode[i] = RValue_ToInt32(args[0]);
    n->meshDirty = true;
    return result;
  }
  RValue* v = args[0];
  // Anything but an array is ignored without an error when the whole property is assigned.
  if (RValue_Kind(v) != VALUE_ARRAY) return result;
  RefArray* a = v->pRefArray;
  if (a == nullptr || (a->length > 0 && a->items == nullptr)) {
    Error_Show("Invalid array passed to tilemode property");
    return result;
  }
  // A longer array is accepted and its extra elements are ignored. The array checks come before
  // the first write, so a rejected array leaves all the old modes in place.
  if (a->length < kNineSliceModeCount) {
    Error_Show("Array passed to tilemode property is too small - should have %d elements", kNineSliceModeCount);
    return result;
  }
  for (int32_t k = 0; k < kNineSliceModeCount; ++k) {
    int32_t mode = RValue_ToInt32(&a->items[k]);
    if (static_cast<uint32_t>(mode) > static_cast<uint32_t>(kNineSliceHide)) {
      g_DebugConsole->Output("Invalid mode (%d) passed to tilemode property in nineslice, defaulting to stretch mode\n", mode);
      mode = kNineSliceStretch;
    }
    n->tileMode[k] = mode;
    n->meshDirty = true;
  }
  return result;
}

// The constructor passes this table with its std::size, so a new row needs no count changed
// elsewhere.
const NativePropertyRow kNineSliceRows[] = {
    {"left", Nine_GetLeft, Nine_SetLeft},       {"top", Nine_GetTop, Nine_SetTop},
    {"right", Nine_GetRight, Nine_SetRight},    {"bottom", Nine_GetBottom, Nine_SetBottom},
    {"enabled", Nine_GetEnabled, Nine_SetEnabled}, {"tilemode", Nine_GetTileMode, Nine_SetTileMode},
};

// Where a frame's pixels sit: the page texture and the entry's rectangles.
struct NineSource {
  GR_Texture* texture = nullptr;
  // cx, cy, cw and ch are the part of the frame that has pixels, in frame pixels. sx and sy are
  // where that part starts in the texture, and rx and ry are frame pixels per texture pixel. With
  // cx 4 and rx 0.5, frame column 20 lies at sx + 16 / 0.5 = sx + 32.
  float cx = 0, cy = 0, cw = 0, ch = 0, sx = 0, sy = 0, rx = 1, ry = 1;
};

// Fills in where a frame's pixels are, from its page entry or else from its own texture, and
// answers false when there is nothing to draw with. Pass a fresh NineSource: the own-texture
// branch relies on the defaults for the offsets and ratios.
bool Nine_Source(const CSprite* sprite, int32_t frame, NineSource* out) {
  if (!sprite->frames.empty()) {
    if (static_cast<size_t>(frame) >= sprite->frames.size() || sprite->frames[static_cast<size_t>(frame)] == nullptr) return false;
    const TexturePageEntry e = TexturePageEntry_Read(sprite->frames[static_cast<size_t>(frame)], 0);
    out->texture = GR_Texture_Get(e.texture);
    out->cx = e.targetX;
    out->cy = e.targetY;
    out->cw = e.targetWidth;
    out->ch = e.targetHeight;
    out->sx = e.sourceX;
    out->sy = e.sourceY;
    // An entry with no source width gets the ratio 1 instead of a division by zero.
    out->rx = e.sourceWidth != 0 ? static_cast<float>(e.targetWidth) / e.sourceWidth : 1.0f;
    out->ry = e.sourceHeight != 0 ? static_cast<float>(e.targetHeight) / e.sourceHeight : 1.0f;
  } else {
    if (static_cast<size_t>(frame) >= sprite->textures.size()) return false;
    out->texture = GR_Texture_Get(sprite->textures[static_cast<size_t>(frame)]);
    out->cw = static_cast<float>(sprite->width);
    out->ch = static_cast<float>(sprite->height);
  }
  return out->texture != nullptr && out->texture->device_texture != nullptr;
}

// Slice sizes, centre factors and the source grid of one axis.
struct NineAxis {
  // size is the absolute target length and sign its direction. lo and hi are the margins after
  // cutting, k is the scale of the centre, and src holds the four grid lines in frame pixels.
  float sign = 1, size = 0;
  float lo = 0, hi = 0, k = 0;
  float src[4] = {};
};

// For target 100, insets 10 and 10 and frame size 40, the span is 20, k is 80 / 20 = 4 and the
// source lines are 0, 10, 30 and 40. Margins keep their size and the centre takes up the rest.
NineAxis Nine_Axis(float target, int32_t insetLo, int32_t insetHi, int32_t frameSize) {
  NineAxis a;
  if (target < 0) {
    // A negative size means mirrored. All sizes are worked out on the absolute length, and the
    // sign is applied to the finished positions by the callers.
    a.sign = -1;
    target = -target;
  }
  a.size = target;
  a.lo = static_cast<float>(insetLo);
  a.hi = static_cast<float>(insetHi);
  const float span = static_cast<float>(frameSize - insetLo - insetHi);
  // An empty source centre has nothing to scale: its factor is 0 rather than a division by 0.
  a.k = span != 0.0f ? (target - a.lo - a.hi) / span : 0.0f;
  // The low margin wins when space is short: with insets 10 and 10, a target of 15 gives 10 and 5,
  // and a target of 6 gives 6 and 0. This test must come first, since the next branch would make
  // hi negative for a lo above the target.
  if (a.lo > target) {
    a.lo = target;
    a.hi = 0;
    a.k = 0;
  } else if (a.lo + a.hi > target) {
    a.hi = target - a.lo;
    a.k = 0;
  }
  // The grid uses the cut margins, so a margin cut to 5 target pixels also shows just 5 source
  // pixels instead of being squeezed.
  a.src[0] = 0;
  a.src[1] = a.lo;
  a.src[2] = span + a.lo;
  a.src[3] = a.src[2] + a.hi;
  return a;
}

// Positive angles turn counter-clockwise with y pointing down: (1, 0) at 90 degrees becomes (0,
// -1). The inputs are passed by value, so callers may give the same variables as outputs.
void Nine_Rotate(float px, float py, float angle, float* ox, float* oy) {
  const float a = angle * kNineDegToRad;
  const float c = std::cos(a), s = std::sin(a);
  *ox = px * c + py * s;
  *oy = -px * s + py * c;
}

}  // namespace

void NineSlice_ForgetPrototype() { g_NineSlice.prototype = nullptr; }

CNineSliceData::CNineSliceData() : QnObjectBase(0, VALUE_UNSET) {
  objectKind = kObjectKindNineSlice;
  SetupNativeClass(&g_NineSlice.prototype, "NineSlice", "NineSlicePrototype", kNineSliceRows,
                   static_cast<int32_t>(std::size(kNineSliceRows)));
  // Registered after the kind and class are set, so the object is complete when the collector
  // learns of it.
  GC_RegisterObject(this);
}

// The object deletes itself, so it must come from new, and the caller must not touch it
// afterwards.
void CNineSliceData::Free(bool recycle) {
  ReleaseMembers(recycle);
  delete this;
}

void CNineSliceData::FreeBatched(bool recycle, GCBatch* batch) {
  FreeVarsBatched(recycle, batch);
  delete this;
}

// Drawing reads the modes through here, because tileMode may hold values a script stored one at a
// time without a range check.
int32_t CNineSliceData::Mode(int32_t slot) const {
  const int32_t m = tileMode[slot];
  return static_cast<uint32_t>(m) <= static_cast<uint32_t>(kNineSliceHide) ? m : kNineSliceStretch;
}

// Copies settings and not the mesh. Setting meshDirty makes the next tiled draw rebuild it from
// the new insets and modes.
void CNineSliceData::CopySettingsFrom(const CNineSliceData& other) {
  left = other.left;
  top = other.top;
  right = other.right;
  bottom = other.bottom;
  enabled = other.enabled;
  std::copy(std::begin(other.tileMode), std::end(other.tileMode), tileMode);
  meshDirty = true;
}

// With all modes set to stretch the nine quads are written directly on each call; any other mode
// goes through the cached mesh. The enabled flag is not looked at here, so that decision belongs
// to the caller.
void CNineSliceData::Draw(float x, float y, float w, float h, float angle, uint32_t colour, float alpha, int32_t frame,
                          const CSprite* sprite, bool ignoreOrigin) {
  if (sprite == nullptr || sprite->kind != kSpriteKindBitmap || sprite->frameCount < 1) return;
  frame %= sprite->frameCount;
  // The remainder keeps the sign of the frame: -1 with 4 frames gives -1, and this turns it into
  // frame 3.
  if (frame < 0) frame += sprite->frameCount;
  bool tiled = false;
  for (int32_t k = 0; k < kNineSliceModeCount; ++k) tiled = tiled || Mode(k) != kNineSliceStretch;
  if (tiled) {
    // Position, angle, colour, alpha and the use of the origin are missing here on purpose:
    // DrawMesh applies them per draw, so a moving or turning slice keeps its mesh.
    if (meshDirty || w != cachedWidth || h != cachedHeight || frame != cachedFrame || sprite->index != cachedSprite) {
      BuildTiledMesh(w, h, frame, sprite);
    }
    DrawMesh(x, y, angle, colour, alpha, sprite, ignoreOrigin);
    return;
  }
  NineSource src;
  if (!Nine_Source(sprite, frame, &src)) return;
  const NineAxis ax = Nine_Axis(w, left, right, sprite->width);
  const NineAxis ay = Nine_Axis(h, top, bottom, sprite->height);
  float X[4], Y[4];
  std::copy(std::begin(ax.src), std::end(ax.src), X);
  std::copy(std::begin(ay.src), std::end(ay.src), Y);
  // Trimmed frames: grid lines outside the crop area are pulled onto it.
  for (float& v : X) {
    if (src.cx > 0 && v < src.cx) v = src.cx;
    if (src.cx + src.cw < sprite->width && v > src.cx + src.cw) v = src.cx + src.cw;
  }
  for (float& v : Y) {
    if (src.cy > 0 && v < src.cy) v = src.cy;
    if (src.cy + src.ch < sprite->height && v > src.cy + src.ch) v = src.cy + src.ch;
  }
  float tx[4] = {X[0], X[1], X[1] + (X[2] - X[1]) * ax.k, 0};
  tx[3] = tx[2] + (X[3] - X[2]);
  float ty[4] = {Y[0], Y[1], Y[1] + (Y[2] - Y[1]) * ay.k, 0};
  ty[3] = ty[2] + (Y[3] - Y[2]);
  float u[4], v[4];
  const GR_Texture* t = src.texture;
  for (int i = 0; i < 4; ++i) {
    tx[i] *= ax.sign;
    ty[i] *= ay.sign;
    u[i] = (src.sx + (X[i] - src.cx) / src.rx) * t->inv_width;
    v[i] = (src.sy + (Y[i] - src.cy) / src.ry) * t->inv_height;
  }
  float ox = 0, oy = 0;
  if (!ignoreOrigin) {
    // The origin scales with the whole slice: width 200 on a 50 pixel sprite with origin 10 gives
    // 200 / 50 * 10 = 40. The sign moves it to the mirrored side along with the positions.
    ox = sprite->width != 0 ? ax.size / sprite->width * sprite->originX * ax.sign : 0.0f;
    oy = sprite->height != 0 ? ay.size / sprite->height * sprite->originY * ay.sign : 0.0f;
  }
  const float z = GR_GetCurrentDepth();
  uint32_t colours[4];
  Draw_GetQuadColours(colour, alpha, colours);
  // 9 cells of 2 triangles make 54 vertices. Empty cells still write their six, with no area, so
  // the whole allocation is filled.
  auto* out = static_cast<NineVertex*>(VertexBuilder_AllocVerts(kPrimTriangleList, t->device_texture, kVertexFormatTextured, 54));
  // The order matters: subtracting the origin first makes it the pivot of the rotation, and x, y
  // are added last so they are not rotated.
  auto place = [&](int c, int r) {
    float px = tx[c] - ox, py = ty[r] - oy;
    if (angle != 0.0f) Nine_Rotate(px, py, angle, &px, &py);
    return NineVertex{u[c], v[r], colours[0], px + x, py + y, z};
  };
  // Mirroring one axis reverses the winding of the triangles and mirroring both restores it. The
  // second vertex order reverses it back, so the quads keep facing the same way.
  const bool flipped = (ax.sign < 0) != (ay.sign < 0);
  int n = 0;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      const NineVertex tl = place(c, r), tr = place(c + 1, r), bl = place(c, r + 1), br = place(c + 1, r + 1);
      const NineVertex quad[6] = {tl, tr, bl, bl, tr, br};
      const NineVertex mirrored[6] = {bl, tr, tl, br, tr, bl};
      for (const NineVertex& vert : flipped ? mirrored : quad) out[n++] = vert;
    }
  }
}

namespace {

// Appends quads to a tiled mesh: positions at the target size with the signs applied, texture
// coordinates from frame pixels through the entry.
struct NineMeshWriter {
  // Both vectors hold two floats per vertex and must grow together, since DrawMesh reads them with
  // the same offset.
  std::vector<float>* positions;
  std::vector<float>* uvs;
  const NineSource* src;
  float signX, signY;
  bool flipped;  // exactly one axis mirrored: the second winding

  // Does no cutting: callers pass source edges already inside the crop area. A source pair in
  // descending order draws the piece mirrored.
  void Quad(float s0x, float s0y, float s1x, float s1y, float t0x, float t0y, float t1x, float t1y) const {
    const GR_Texture* t = src->texture;
    const float u0 = (src->sx + (s0x - src->cx) / src->rx) * t->inv_width, u1 = (src->sx + (s1x - src->cx) / src->rx) * t->inv_width;
    const float v0 = (src->sy + (s0y - src->cy) / src->ry) * t->inv_height, v1 = (src->sy + (s1y - src->cy) / src->ry) * t->inv_height;
    const float px[4] = {t0x * signX, t1x * signX, t0x * signX, t1x * signX};
    const float py[4] = {t0y * signY, t0y * signY, t1y * signY, t1y * signY};
    const float pu[4] = {u0, u1, u0, u1}, pv[4] = {v0, v0, v1, v1};
    // Corners: 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right.
    static constexpr int kPlain[6] = {0, 1, 2, 2, 1, 3};
    static constexpr int kMirrored[6] = {2, 1, 0, 3, 1, 2};
    for (int k : flipped ? kMirrored : kPlain) {
      positions->push_back(px[k]);
      positions->push_back(py[k]);
      uvs->push_back(pu[k]);
      uvs->push_back(pv[k]);
    }
  }
};

// A stretched cell: one quad cut to the crop area, the target edges moved by the same fraction.
void Nine_StretchCell(const NineMeshWriter& out, float s0x, float s0y, float s1x, float s1y, float t0x, float t0y,
                      float t1x, float t1y) {
  // BuildTiledMesh passes cells with a positive source size that overlap the crop area, so the
  // divisions below have a non-zero divisor.
  const NineSource& src = *out.src;
  const float cropRight = src.cx + src.cw, cropBottom = src.cy + src.ch;
  if (src.cx > s0x) {
    // A centre from 10 to 30 drawn at 10 to 90 with pixels starting at 15 loses 5 / 20 of its 80
    // target pixels, so it now starts at 30.
    t0x += (src.cx - s0x) / (s1x - s0x) * (t1x - t0x);
    s0x = src.cx;
  }
  if (src.cy > s0y) {
    t0y += (src.cy - s0y) / (s1y - s0y) * (t1y - t0y);
    s0y = src.cy;
  }
  if (s1x > cropRight) {
    // Uses the edges already moved above, which keeps the scale the same: the cell now at 15 to
    // 30, drawn at 30 to 90, cut at 25 ends at 90 - 5 / 15 * 60 = 70.
    t1x -= (s1x - cropRight) / (s1x - s0x) * (t1x - t0x);
    s1x = cropRight;
  }
  if (s1y > cropBottom) {
    t1y -= (s1y - cropBottom) / (s1y - s0y) * (t1y - t0y);
    s1y = cropBottom;
  }
  if (t1x > t0x && t1y > t0y) out.Quad(s0x, s0y, s1x, s1y, t0x, t0y, t1x, t1y);
}

// A repeat, mirror or blank cell: unscaled copies of the source cell, the last cut at the end.
void Nine_TileCell(const NineMeshWriter& out, int32_t mode, float s0x, float s0y, float s1x, float s1y, float t0x,
                   float t0y, float t1x, float t1y) {
  const NineSource& src = *out.src;
  const float tw = s1x - s0x, th = s1y - s0y;
  // e and f are where the pixels begin inside the source cell, and g and hh where they end. Each
  // tile still takes the full tw by th, so trimmed borders remain gaps between the copies.
  const float e = std::max(0.0f, src.cx - s0x), f = std::max(0.0f, src.cy - s0y);
  const float g = std::min(tw, src.cx + src.cw - s0x), hh = std::min(th, src.cy + src.ch - s0y);
  if (g <= e || hh <= f) return;
  auto copies = [mode](float span, float tile) {
    // The minimum is taken in double before the cast, so a huge ratio cannot overflow the integer.
    // A span of 100 with a tile of 16 gives 7 copies, the last one 4 pixels wide.
    return mode == kNineSliceBlank ? 1 : static_cast<int32_t>(std::min<double>(kNineMaxTilesPerAxis, std::ceil(span / tile)));
  };
  const int32_t across = copies(t1x - t0x, tw);
  // An empty target can make across 0, which the inner maximum keeps out of the divisor.
  const int32_t down = std::min(copies(t1y - t0y, th), kNineMaxTilesPerCell / std::max(1, across));
  for (int32_t j = 0; j < down; ++j) {
    const bool flipY = mode == kNineSliceMirror && (j & 1) != 0;
    // A flipped tile has its trimmed border on the other side. With th 16, f 2 and hh 16, a plain
    // tile covers 2 to 16 of its slot and a flipped one 0 to 14.
    float ya = t0y + j * th + (flipY ? th - hh : f), yb = t0y + j * th + (flipY ? th - f : hh);
    float sa = flipY ? s0y + hh : s0y + f, sb = flipY ? s0y + f : s0y + hh;
    // The last tile's gap alone can reach past the end of the cell, leaving no pixels of it to
    // draw.
    if (ya >= t1y) continue;
    if (yb > t1y) {
      // Also works for flipped tiles, where sb is below sa: source 16 to 0 drawn at 32 to 48 and
      // cut at 36 keeps 16 to 12.
      sb = sa + (sb - sa) * (t1y - ya) / (yb - ya);
      yb = t1y;
    }
    for (int32_t i = 0; i < across; ++i) {
      const bool flipX = mode == kNineSliceMirror && (i & 1) != 0;
      float xa = t0x + i * tw + (flipX ? tw - g : e), xb = t0x + i * tw + (flipX ? tw - e : g);
      float qa = flipX ? s0x + g : s0x + e, qb = flipX ? s0x + e : s0x + g;
      if (xa >= t1x) continue;
      if (xb > t1x) {
        qb = qa + (qb - qa) * (t1x - xa) / (xb - xa);
        xb = t1x;
      }
      out.Quad(qa, sa, qb, sb, xa, ya, xb, yb);
    }
  }
}

}  // namespace

void CNineSliceData::BuildTiledMesh(float w, float h, int32_t frame, const CSprite* sprite) {
  // The key Draw compares is stored here, and must be the values the mesh is built from.
  cachedFrame = frame;
  cachedWidth = w;
  cachedHeight = h;
  cachedSprite = sprite->index;
  meshDirty = false;
  ++meshBuilds;
  // clear() keeps the vectors' memory, so a slice resized often can reuse it.
  positions.clear();
  uvs.clear();
  NineSource src;
  if (!Nine_Source(sprite, frame, &src)) return;
  const NineAxis ax = Nine_Axis(w, left, right, sprite->width);
  const NineAxis ay = Nine_Axis(h, top, bottom, sprite->height);
  // The far edge of the centre: margin 10 plus a source centre of 20 at k = 4 gives 90, and a high
  // margin of 10 then ends at 100.
  const float cx2 = ax.lo + (ax.src[2] - ax.src[1]) * ax.k, cy2 = ay.lo + (ay.src[2] - ay.src[1]) * ay.k;
  const float tx[4] = {0, ax.lo, cx2, cx2 + ax.hi};
  const float ty[4] = {0, ay.lo, cy2, cy2 + ay.hi};
  // Kept beside the mesh and not subtracted from it, so drawing with or without the origin can
  // share one mesh.
  cachedOriginX = sprite->width != 0 ? ax.size / sprite->width * sprite->originX * ax.sign : 0.0f;
  cachedOriginY = sprite->height != 0 ? ay.size / sprite->height * sprite->originY * ay.sign : 0.0f;
  const NineMeshWriter out{&positions, &uvs, &src, ax.sign, ay.sign, (ax.sign < 0) != (ay.sign < 0)};
  // Corners have no mode of their own. Their source and target sizes are equal, so stretch draws
  // them unscaled.
  const int32_t cellMode[3][3] = {{kNineSliceStretch, Mode(kNineSliceSlotTop), kNineSliceStretch},
                                  {Mode(kNineSliceSlotLeft), Mode(kNineSliceSlotCentre), Mode(kNineSliceSlotRight)},
                                  {kNineSliceStretch, Mode(kNineSliceSlotBottom), kNineSliceStretch}};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      const int32_t mode = cellMode[r][c];
      const float s0x = ax.src[c], s1x = ax.src[c + 1], s0y = ay.src[r], s1y = ay.src[r + 1];
      // Hidden and empty cells, and cells wholly outside the crop area, add nothing.
      if (mode == kNineSliceHide || s1x <= s0x || s1y <= s0y || src.cx >= s1x || src.cy >= s1y) continue;
      // Together with the test above, this leaves Nine_StretchCell and Nine_TileCell just the
      // cells that contain pixels.
      if (s0x >= src.cx + src.cw || s0y >= src.cy + src.ch) continue;
      if (mode == kNineSliceStretch) Nine_StretchCell(out, s0x, s0y, s1x, s1y, tx[c], ty[r], tx[c + 1], ty[r + 1]);
      else Nine_TileCell(out, mode, s0x, s0y, s1x, s1y, tx[c], ty[r], tx[c + 1], ty[r + 1]);
    }
  }
}

void CNineSliceData::DrawMesh(float x, float y, float angle, uint32_t colour, float alpha, const CSprite* sprite,
                              bool ignoreOrigin) {
  NineSource src;
  // The mesh stores no texture, so it is looked up again on each draw, using the frame the mesh
  // was built for.
  if (!Nine_Source(sprite, cachedFrame, &src)) return;
  uint32_t colours[4];
  Draw_GetQuadColours(colour, alpha, colours);
  const float z = GR_GetCurrentDepth();
  // The cached origin already carries the mirror sign, as the positions do, so a plain subtraction
  // is right for flipped slices too.
  const float ox = ignoreOrigin ? 0.0f : cachedOriginX, oy = ignoreOrigin ? 0.0f : cachedOriginY;
  const auto total = static_cast<int32_t>(positions.size() / 2);
  // 16384 / 3 * 3 = 16383, so no triangle is split between two allocations. A mesh of 40002
  // vertices goes out as 16383, 16383 and 7236, and an empty mesh allocates nothing.
  const int32_t run = kNineBatchVertexLimit / 3 * 3;
  for (int32_t start = 0; start < total; start += run) {
    const int32_t n = std::min(run, total - start);
    auto* out = static_cast<NineVertex*>(VertexBuilder_AllocVerts(kPrimTriangleList, src.texture->device_texture, kVertexFormatTextured, n));
    for (int32_t k = 0; k < n; ++k) {
      const size_t at = static_cast<size_t>(start + k) * 2;
      float px = positions[at] - ox, py = positions[at + 1] - oy;
      if (angle != 0.0f) Nine_Rotate(px, py, angle, &px, &py);
      out[k] = {uvs[at], uvs[at + 1], colours[0], px + x, py + y, z};
    }
  }
}
