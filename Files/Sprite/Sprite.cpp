// Sprite: the sprite record and the sprite table (see the header).
#include "Files/Sprite/Sprite.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>

#include "Files/Animation/Skeleton.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/GC.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Frame.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/TextureLoadManager.h"
#include "Files/Graphics_API/DirectX11/TexturesM.h"
#include "Files/Object/Instance.h"
#include "Files/Option/Option.h"
#include "Files/Run/TexturePages.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/Sprite/Sprite_Vector.h"
#include "Platform/MemoryManager.h"

namespace {

// Holds the sprite table and the work done on each sprite record: collision masks, bounding boxes,
// frame bitmaps and the objects a sprite shares with the collector. Records enter the table from
// the game file, from a borrowed array or as new slots at the end, and a deleted sprite leaves a
// hole so that the other indices stay valid. Box and mask building share a path: pixels come from
// the sprite's bitmaps or are read back from its textures, the box is derived from them, and masks
// are laid over that box. The box therefore has to be right before masks are built, and point
// tests need both.
constexpr char kSpriteNewName[] = "__newsprite";
constexpr char kSpriteUndefinedName[] = "<undefined>";

// The table: one record pointer per slot (null for a hole), whether the table owns it, the name
// of each slot (owned copies) and the name map. Records handed in whole by Sprite_SetTable are
// borrowed and keep their own names.
struct SpriteTableState {
  std::vector<CSprite*> records;
  std::vector<uint8_t> owned;
  std::vector<char*> names;
  std::unordered_map<std::string, int32_t> byName;
  // Slots below this number came from the game file and are not given up by Sprite_DropLast. It is
  // 0 for a table of borrowed records.
  int32_t fileCount = 0;
};
SpriteTableState g_SpriteTable;

void SpriteTable_ForgetSlot(int32_t i) {
  SpriteTableState& t = g_SpriteTable;
  const size_t s = static_cast<size_t>(i);
  if (t.names[s] != nullptr) {
    // Two slots may share a name, and the map then points at the one entered first. The entry is
    // erased only if it names this slot, so forgetting the second leaves the first one findable.
    auto it = t.byName.find(t.names[s]);
    if (it != t.byName.end() && it->second == i) t.byName.erase(it);
    free(t.names[s]);
    t.names[s] = nullptr;
  }
  // An owned record borrows the name freed just above, so its destruction must not read it;
  // CSprite::Clear only sets the pointer to null.
  if (t.owned[s] != 0) delete t.records[s];
  t.records[s] = nullptr;
  t.owned[s] = 0;
}

// Room for one more entry, grown by doubling.
template <typename T>
void SpriteTable_MakeRoom(std::vector<T>& list) {
  if (list.size() == list.capacity()) list.reserve(list.empty() ? 16 : list.size() * 2);
}

// A refusal part-way lists nothing: the three lists keep one length, and the name is looked up
// only once the slot is there.
int32_t SpriteTable_Append(CSprite* record, const char* name, bool owned) {
  SpriteTableState& t = g_SpriteTable;
  const auto index = static_cast<int32_t>(t.records.size());
  // Making room in all three lists first means the push_backs below cannot fail, so one list
  // cannot end up longer than another.
  SpriteTable_MakeRoom(t.records);
  SpriteTable_MakeRoom(t.owned);
  SpriteTable_MakeRoom(t.names);
  char* copy = nullptr;
  if (name != nullptr) {
    copy = strdup(name);
    if (copy == nullptr) throw std::bad_alloc();
    try {
      // emplace does not overwrite: when the name is already in the map, the earlier slot keeps it
      // and this one is reachable by index only.
      t.byName.emplace(copy, index);
    } catch (...) {
      free(copy);
      throw;
    }
  }
  t.records.push_back(record);
  t.owned.push_back(owned ? 1 : 0);
  t.names.push_back(copy);
  // Borrowed records are left as they came; only owned ones learn their slot and share the table's
  // copy of the name.
  if (record != nullptr && owned) {
    record->index = index;
    record->name = copy;
  }
  return index;
}

int32_t Sprite_WrapFrame(int32_t frame, int32_t count) {
  // The remainder keeps the sign of the frame, so negative ones are lifted: with 4 frames, -1
  // becomes 3 and 9 becomes 1. The count must not be 0.
  int32_t f = frame % count;
  return f < 0 ? f + count : f;
}

}  // namespace

// ---- masks -------------------------------------------------------------------------------------

bool CSpriteMask::Bit(int64_t px, int64_t py) const {
  // 64-bit arithmetic keeps the subtraction from overflowing for far points. The leftmost pixel is
  // the high bit: with left 2, px 11 gives x 9, which is byte 1 and bit 0x40. Points outside the
  // rectangle are not solid.
  const int64_t x = px - left, y = py - top;
  if (bits == nullptr || x < 0 || y < 0 || x >= columns || y >= rows) return false;
  return (bits[static_cast<size_t>(y) * static_cast<size_t>(rowBytes) + static_cast<size_t>(x / 8)] & (0x80 >> (x & 7))) != 0;
}

// ---- the collector proxy -----------------------------------------------------------------------

Sprite_GCProxy::Sprite_GCProxy(CSprite* owner) : QnObjectBase(0, VALUE_UNSET), sprite(owner) {
  objectKind = kObjectKindSpriteProxy;
  GC_RegisterObject(this);
}

bool Sprite_GCProxy::MarkReachable(uint32_t* reached, int32_t bits) {
  if (!QnObjectBase::MarkReachable(reached, bits)) return false;
  // The pointer is null once the sprite has let go of the proxy, which can still be around until
  // the collector frees it.
  if (sprite != nullptr) {
    if (sprite->nineSlice != nullptr) QnObjectBase::MarkObject(sprite->nineSlice, false);
    if (sprite->sequence != nullptr) QnObjectBase::MarkObject(sprite->sequence, false);
  }
  return true;
}

void Sprite_GCProxy::Free(bool recycle) {
  ReleaseMembers(recycle);
  delete this;
}

void Sprite_GCProxy::FreeBatched(bool recycle, GCBatch* batch) {
  FreeVarsBatched(recycle, batch);
  delete this;
}

// ---- the record --------------------------------------------------------------------------------

CSprite::~CSprite() { Clear(); }

void CSprite::EnsureProxy() {
  if (gcProxy != nullptr) return;
  gcProxy = new Sprite_GCProxy(this);
  GC_AddRoot(gcProxy);
}

void CSprite::DropProxyIfUnused() {
  // The proxy stays while either object is set. It is cut off from the sprite before it stops
  // being a root, because the collector frees it later, perhaps after the sprite is gone; it is
  // not deleted here.
  if (gcProxy == nullptr || nineSlice != nullptr || sequence != nullptr) return;
  gcProxy->sprite = nullptr;
  GC_RemoveRoot(gcProxy);
  gcProxy = nullptr;
}

void CSprite::SetNineSlice(CNineSliceData* settings) {
  // Settings are never destroyed here: another sprite or a script may still hold them, and the
  // collector frees them once nothing does.
  nineSlice = settings;
  if (settings != nullptr) {
    // The proxy has to exist before the barrier, which names it as the holder of the new settings.
    EnsureProxy();
    GC_WriteBarrier(gcProxy, settings);
  } else {
    DropProxyIfUnused();
  }
}

void CSprite::SetSequence(CSequence* seq) {
  sequence = seq;
  if (seq != nullptr) {
    EnsureProxy();
    GC_WriteBarrier(gcProxy, seq);
  } else {
    DropProxyIfUnused();
  }
}

void CSprite::FreeMasks() {
  // The masks point into maskBits, so they go first. Masks in storedMasks are kept, and GetMask
  // falls back to them from here on.
  masks.clear();
  maskBits.clear();
}

// Returns the record to an empty bitmap sprite of 1 by 1 pixels and serves both destruction and
// reuse. Frames the sprite owns are released before the list of them is emptied, and both
// collected objects are set to null before DropProxyIfUnused, which would otherwise keep the
// proxy.
void CSprite::Clear() {
  delete vectorData;
  vectorData = nullptr;
  delete skeleton;
  skeleton = nullptr;
  FreeOwnedFrames();
  frames.clear();
  rawFormat = 0;
  bitmaps.clear();
  nineSlice = nullptr;
  sequence = nullptr;
  DropProxyIfUnused();
  for (int32_t& id : textures) {
    if (id >= 0) GR_Texture_Unload(id);
    id = -1;
  }
  textures.clear();
  frameCount = 0;
  bbox = SpriteBox();
  bboxMode = kBBoxModeAutomatic;
  originX = originY = 0;
  kind = kSpriteKindBitmap;
  width = height = 1;
  transparent = true;
  smooth = false;
  preload = true;
  collisionKind = kCollisionKindPrecise;
  name = nullptr;
  index = 0;
  hasFrameKeys = false;
  firstKeyStart = 0.0f;
  FreeMasks();
  storedMasks.clear();
}

void CSprite::ClearKeepingPlace() {
  // Clear wipes name and index too, so both are carried across for a record that stays in its
  // slot.
  const char* keptName = name;
  const int32_t keptIndex = index;
  Clear();
  name = keptName;
  index = keptIndex;
}

const CSpriteMask* CSprite::GetMask(int32_t frame) const {
  // Masks built at run time win over the stored ones. Without masksPerFrame, or with a single
  // mask, all frames share mask 0; otherwise the frame wraps round the list.
  const std::vector<CSpriteMask>& list = !masks.empty() ? masks : storedMasks;
  if (list.empty()) return nullptr;
  const auto n = static_cast<int32_t>(list.size());
  const int32_t f = masksPerFrame && n > 1 ? Sprite_WrapFrame(frame, n) : 0;
  const CSpriteMask& m = list[static_cast<size_t>(f)];
  // A mask without bits is reported as no mask, which PointInMask takes to mean that the whole box
  // is solid.
  return m.bits != nullptr ? &m : nullptr;
}

namespace {

// Maps one axis of a point on the displayed nine-slice sprite into frame pixels. Returns false
// when the point falls into a hidden or blank part.
struct SliceAxis {
  float v;
  int32_t cell;  // 0, 1 or 2
};

SliceAxis Slice_Cell(float v, float lo, float hi, float size, float s) {
  // Borders keep their size on screen, so in sprite units they shrink by the scale. Size 32,
  // borders of 8 and scale 2 give a near border below 4 and a far border from 28 on.
  if (v < lo / s) return {v, 0};
  if (v >= size - hi / s) return {v, 2};
  return {v, 1};
}

bool Slice_Map(float* v, int32_t cell, int32_t mode, float lo, float hi, float size, float s) {
  // Undoes the scale for the near border. With size 32, borders of 8 and scale 2, a point at 3 is
  // frame pixel 6.
  if (cell == 0) {
    *v = *v * s;
    return true;
  }
  const float c = size - hi / s - lo / s;
  if (cell == 2) {
    float d = size - *v;
    // A negative c means the borders overlap. Adding its size makes the far border start at its
    // inner edge where the near one ends: size 32, borders of 8 and scale 0.4 give c = -8, and 20
    // maps to 32 - (12 + 8) * 0.4 = 24.
    if (c < 0.0f) d += -c;
    *v = size - d * s;
    return true;
  }
  const float span = size - hi - lo;
  // Stretching spreads the frame's centre over the shown centre: with size 32, borders of 8 and
  // scale 2, 16 maps to 8 + (16 - 4) / 24 * 16 = 16. A centre that has vanished maps to its near
  // edge.
  if (mode == kNineSliceStretch) {
    *v = lo + (c > 0.0f ? (*v - lo / s) / c : 0.0f) * span;
    return true;
  }
  float u = (*v - lo / s) * s;
  // At a scale of 1 or less the shown centre is no wider than the frame's, so only larger scales
  // can need folding. With size 32, borders of 8 and scale 2, 14 gives u = 20 and n = 1: repeating
  // leaves 4 and frame pixel 12, mirroring gives 12 and pixel 20, and blank mode rejects the
  // point.
  if (s > 1.0f && span > 0.0f) {
    const auto n = static_cast<int32_t>(u / span);
    if (n > 0) {
      if (mode == kNineSliceBlank) return false;
      u -= static_cast<float>(n) * span;
      if (mode == kNineSliceMirror && (n & 1) != 0) u = span - u;
    }
  }
  *v = u + lo;
  return true;
}

}  // namespace

bool CSprite::PointInMask(const CSpriteMask* mask, float lx, float ly, bool floorOn, float xscale,
                          float yscale) const {
  if (nineSlice != nullptr && nineSlice->enabled) {
    const float sx = std::fabs(xscale), sy = std::fabs(yscale);
    const CNineSliceData& n = *nineSlice;
    const auto L = static_cast<float>(n.left), T = static_cast<float>(n.top);
    const auto R = static_cast<float>(n.right), B = static_cast<float>(n.bottom);
    const auto W = static_cast<float>(width), H = static_cast<float>(height);
    const int32_t col = Slice_Cell(lx, L, R, W, sx).cell;
    const int32_t row = Slice_Cell(ly, T, B, H, sy).cell;
    // Corners keep this mode, but it has no effect there because Slice_Map handles border cells
    // before it looks at the mode. For an edge cell only the axis that lies in the centre uses it.
    int32_t mode = kNineSliceStretch;
    if (col == 1 && row == 0) mode = n.Mode(kNineSliceSlotTop);
    else if (col == 1 && row == 2) mode = n.Mode(kNineSliceSlotBottom);
    else if (col == 0 && row == 1) mode = n.Mode(kNineSliceSlotLeft);
    else if (col == 2 && row == 1) mode = n.Mode(kNineSliceSlotRight);
    else if (col == 1 && row == 1) mode = n.Mode(kNineSliceSlotCentre);
    if (mode == kNineSliceHide) return false;
    if (!Slice_Map(&lx, col, mode, L, R, W, sx) || !Slice_Map(&ly, row, mode, T, B, H, sy)) return false;
  }
  // Without mask data every point counts (a hidden or blank slice area above still does not): the
  // callers have placed the point in the box already.
  if (mask == nullptr) return true;
  // The two roundings differ for negative points: -0.5 becomes -1 with floor and 0 with
  // truncation, which can decide whether the point is in the box.
  const float fx = floorOn ? std::floor(lx) : std::trunc(lx);
  const float fy = floorOn ? std::floor(ly) : std::trunc(ly);
  // Right and bottom are inclusive. Written as a negation, the test also rejects a coordinate that
  // is not a number before it is converted to an integer.
  if (!(fx >= bbox.left && fy >= bbox.top && fx <= bbox.right && fy <= bbox.bottom)) return false;
  return mask->Bit(static_cast<int64_t>(fx), static_cast<int64_t>(fy));
}

void CSprite::SetMaskPixel(int32_t frame, int32_t px, int32_t py, bool on) {
  if (frame < 0 || px < 0 || py < 0 || px >= width || py >= height) return;
  const int32_t rowBytes = (width + 7) / 8;
  // Missing masks up to this frame are added empty, each covering the whole frame from 0, 0. The
  // byte offset below assumes that shape, so this must not be mixed with masks built over a
  // smaller box.
  while (masks.size() <= static_cast<size_t>(frame)) {
    maskBits.emplace_back(static_cast<size_t>(rowBytes) * static_cast<size_t>(height), 0);
    masks.push_back({maskBits.back().data(), 0, 0, width, height, rowBytes});
  }
  // Storage of earlier masks may have moved with the vector of vectors; their data did not.
  uint8_t& b = maskBits[static_cast<size_t>(frame)][static_cast<size_t>(py * rowBytes + px / 8)];
  if (on) b = static_cast<uint8_t>(b | (0x80 >> (px & 7))); else b = static_cast<uint8_t>(b & ~(0x80 >> (px & 7)));
}

namespace {

// Script and file boxes can be any float, and converting one past the int32 range is undefined:
// box edges are held to [-2^31, 2^31] first (both floats), and one that is no number is held at 0.
constexpr float kMaskEdgeBound = 2147483648.0f;

// std::clamp would pass a NaN through, so that case is decided first.
float Sprite_HeldEdge(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, -kMaskEdgeBound, kMaskEdgeBound); }

// The lower bound -2^31 fits an int32 but the upper bound 2^31 does not, so that one value is
// mapped to INT32_MAX.
int32_t Sprite_EdgePixel(float held) { return held >= kMaskEdgeBound ? INT32_MAX : static_cast<int32_t>(held); }

// The whole pixels from lo to hi, cut so that the last one, counted from first, is still an int32.
int32_t Sprite_SpanPixels(float lo, float hi, int32_t first) {
  // Both edges are inclusive, hence the added 1: 2 to 5 is 4 pixels. An inverted box gives 0. For
  // a negative first the last term exceeds the int32 range, so INT32_MAX is a limit of its own.
  const float span = hi - lo + 1.0f;
  const int64_t whole = span > 0.0f ? static_cast<int64_t>(span) : 0;
  return static_cast<int32_t>(std::min({whole, int64_t{INT32_MAX}, int64_t{INT32_MAX} - first + 1}));
}

}  // namespace

CSpriteMask CSprite::BuiltMaskRect() const {
  const float left = Sprite_HeldEdge(bbox.left), top = Sprite_HeldEdge(bbox.top);
  const float right = Sprite_HeldEdge(bbox.right), bottom = Sprite_HeldEdge(bbox.bottom);
  CSpriteMask rect;
  // The edge is cut toward zero while the width uses the uncut values: a box from 1.7 to 4.2
  // starts at pixel 1 and has a span of 3.5, so 3 columns.
  rect.left = Sprite_EdgePixel(left);
  rect.top = Sprite_EdgePixel(top);
  rect.columns = Sprite_SpanPixels(left, right, rect.left);
  rect.rows = Sprite_SpanPixels(top, bottom, rect.top);
  rect.rowBytes = static_cast<int32_t>((int64_t{rect.columns} + 7) / 8);
  return rect;
}

uint8_t* CSprite::AddBuiltMask() {
  CSpriteMask rect = BuiltMaskRect();
  // maskBits and masks grow together, so the same number indexes both. The returned pointer stays
  // good when more masks are added, because moving the outer vector does not move the bytes.
  maskBits.emplace_back(static_cast<size_t>(rect.rowBytes) * static_cast<size_t>(rect.rows), 0);
  rect.bits = maskBits.back().data();
  masks.push_back(rect);
  return maskBits.back().data();
}

void CSprite::ComputeCullRadius() {
  const double corners[4][2] = {{0, 0}, {static_cast<double>(width), 0}, {0, static_cast<double>(height)},
                                {static_cast<double>(width), static_cast<double>(height)}};
  // The distance from the origin to the farthest corner, rounded up, so a circle of that radius
  // holds the unscaled frame at any angle. A 30 by 40 frame with its origin at 0, 0 gives 50; with
  // the origin in the middle it gives 25.
  double best = 0.0;
  for (const auto& c : corners) {
    const double dx = c[0] - originX, dy = c[1] - originY;
    best = std::max(best, std::ceil(std::sqrt(dx * dx + dy * dy)));
  }
  // Width, height and origin come from the game file: their farthest corner may lie beyond int32.
  cullRadius = best >= static_cast<double>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(best);
}

namespace {

// A vector sprite's box is the bounds its shapes were stored with: the timeline's overall bounds,
// or the union of every shape's.
void Sprite_VectorBounds(CSprite* s) {
  const CVectorData* v = s->vectorData;
  if (v == nullptr) return;
  if (s->kind == kSpriteKindVectorSwf) {
    s->bbox = {v->minX, v->minY, v->maxX, v->maxY};
    return;
  }
  // The first shape starts the union, so the default box does not widen it; it is the result only
  // when there are no shapes.
  SpriteBox box;
  for (size_t i = 0; i < v->shapes.size(); ++i) {
    const VectorShape& sh = *v->shapes[i];
    box = i == 0 ? SpriteBox{sh.minX, sh.minY, sh.maxX, sh.maxY}
                 : SpriteBox{std::min(box.left, sh.minX), std::min(box.top, sh.minY), std::max(box.right, sh.maxX),
                             std::max(box.bottom, sh.maxY)};
  }
  s->bbox = box;
}

}  // namespace

void CSprite::ComputeBoundingBox() {
  // The radius depends on size and origin, not on the box mode, so it is refreshed before a manual
  // box ends the work.
  ComputeCullRadius();
  if (bboxMode == kBBoxModeManual) return;
  if (!transparent || bboxMode == kBBoxModeFullImage) {
    if (kind != kSpriteKindSkeleton) {
      bbox = {0.0f, 0.0f, static_cast<float>(width - 1), static_cast<float>(height - 1)};
    } else if (skeleton != nullptr && skeleton->data != nullptr) {
      // The pose is a throwaway one because measuring may switch its skin; instances that show the
      // sprite are not touched.
      CSkeletonInstance pose(skeleton->data);
      float r[4];
      if (pose.skeleton != nullptr && ComputeSkeletonBBox(pose.skeleton, r)) {
        bbox = {r[0], r[1], r[2], r[3]};
        if (!Sk_IsYDown()) {
          bbox.top = -bbox.top;
          bbox.bottom = -bbox.bottom;
        }
      }
    }
    return;
  }
  if (frameCount == 0) {
    bbox = SpriteBox();
    return;
  }
  if (kind == kSpriteKindVectorSwf || kind == kSpriteKindVectorSvg) {
    Sprite_VectorBounds(this);
    return;
  }
  if (kind != kSpriteKindBitmap) return;
  // Bitmaps made only for this measurement are dropped at the end, so the sprite does not go on
  // holding its pixels. If none can be made, the old box stays.
  const bool temporary = bitmaps.empty();
  if (temporary) GenerateBitmaps();
  if (!bitmaps.empty()) {
    // Starts inside out, so that the first bitmap sets the edges: in a 32 by 32 sprite it begins
    // as 31, 31, 0, 0, and pixels from 4 to 20 pull it to 4 and 20.
    SpriteBox box{static_cast<float>(width - 1), static_cast<float>(height - 1), 0.0f, 0.0f};
    for (const auto& b : bitmaps) {
      if (!b) continue;
      float o[4];
      b->GetOpaqueBounds(o);
      box.left = std::min(box.left, o[0]);
      box.top = std::min(box.top, o[1]);
      box.right = std::max(box.right, o[2]);
      box.bottom = std::max(box.bottom, o[3]);
    }
    bbox = box;
  }
  if (temporary) bitmaps.clear();
}

void CSprite::SetBBoxMode(int32_t mode) {
  // An unknown mode or the current one changes nothing. Going to manual keeps the present box as
  // the starting point, since ComputeBoundingBox leaves it alone in that mode.
  if (mode < 0 || mode > kBBoxModeManual || mode == bboxMode) return;
  bboxMode = mode;
  ComputeBoundingBox();
}

void CSprite::SetManualBBox(const SpriteBox& box) {
  // In the other modes the box is derived from the sprite, so a handed-in one is ignored. Masks
  // are laid over the box and must be rebuilt once it moves.
  if (bboxMode != kBBoxModeManual) return;
  const bool changed = box.left != bbox.left || box.top != bbox.top || box.right != bbox.right || box.bottom != bbox.bottom;
  bbox = box;
  if (changed) BuildPreciseMasks();
}

void CSprite::BuildPreciseMasks() {
  // The old masks go even if no new ones can be built; GetMask then falls back to the stored ones.
  // Sprites whose frames belong to the file take that way, as do those without bitmaps.
  FreeMasks();
  if (collisionKind != kCollisionKindPrecise || !transparent || frameCount <= 0 || kind != kSpriteKindBitmap ||
      bitmaps.empty() || (!frames.empty() && !ownsFrames)) {
    return;
  }
  for (int32_t f = 0; f < frameCount; ++f) {
    // A mask is added before the bitmap is looked at, so mask numbers stay equal to frame numbers;
    // a frame without a bitmap gets an empty mask.
    uint8_t* bits = AddBuiltMask();
    const CSpriteMask& m = masks.back();
    const CBitmap32* b = static_cast<size_t>(f) < bitmaps.size() ? bitmaps[static_cast<size_t>(f)].get() : nullptr;
    if (b == nullptr) continue;
    const uint32_t* px = b->GetData();
    for (int32_t y = 0; y < m.rows; ++y) {
      for (int32_t x = 0; x < m.columns; ++x) {
        const int32_t bx = m.left + x, by = m.top + y;
        // A manual box can reach past the image; those pixels stay clear and are not read.
        if (bx < 0 || by < 0 || bx >= b->GetWidth() || by >= b->GetHeight()) continue;
        if ((px[static_cast<size_t>(by) * b->GetWidth() + bx] >> 24) != 0)
          bits[static_cast<size_t>(y) * m.rowBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x & 7));
      }
    }
  }
}

namespace {

constexpr int32_t kMaskKindPrecise = 0;
constexpr int32_t kMaskKindRectangle = 1;
constexpr int32_t kMaskKindEllipse = 2;
constexpr int32_t kMaskKindDiamond = 3;

// Fills one mask over its own rectangle from a frame bitmap (precise) or from the shape inscribed
// in the rectangle (ellipse, diamond); the previous mask, when given, is ORed in.
void Sprite_BuildMaskFromBitmap(const CSpriteMask* previous, const CSpriteMask& mask, uint8_t* bits,
                                const CBitmap32* bitmap, int32_t maskKind, int32_t tolerance) {
  std::fill(bits, bits + static_cast<size_t>(mask.rowBytes) * mask.rows, 0);
  const float left = static_cast<float>(mask.left), top = static_cast<float>(mask.top);
  // The shape is measured from pixel centres, and the added half pixel lets it reach the outer
  // pixels. Five columns give a centre of 2 and a radius of 2.5, so the first pixel of the middle
  // row is at 0.8 and solid, while the corner, at 0.64 + 0.64 = 1.28, is outside the ellipse.
  const float right = left + mask.columns - 1, bottom = top + mask.rows - 1;
  const float cx = (left + right) / 2.0f, cy = (top + bottom) / 2.0f;
  const float rx = cx - left + 0.5f, ry = cy - top + 0.5f;
  for (int32_t y = 0; y < mask.rows; ++y) {
    for (int32_t x = 0; x < mask.columns; ++x) {
      const int32_t px = mask.left + x, py = mask.top + y;
      bool solid = false;
      if (maskKind == kMaskKindPrecise) {
        if (bitmap != nullptr && px >= 0 && py >= 0 && px < bitmap->GetWidth() && py < bitmap->GetHeight()) {
          // The alpha must exceed the tolerance: 0 accepts any visible pixel, 127 asks for 128 or
          // more.
          solid = static_cast<int32_t>(bitmap->GetData()[static_cast<size_t>(py) * bitmap->GetWidth() + px] >> 24) > tolerance;
        }
      } else if (maskKind == kMaskKindEllipse || maskKind == kMaskKindDiamond) {
        const float dx = (static_cast<float>(px) - cx) / rx, dy = (static_cast<float>(py) - cy) / ry;
        solid = maskKind == kMaskKindEllipse ? dx * dx + dy * dy < 1.0f : std::fabs(dx) + std::fabs(dy) < 1.0f;
      }
      if (!solid && previous != nullptr) solid = previous->Bit(px, py);
      if (solid) bits[static_cast<size_t>(y) * mask.rowBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
  }
}

// A frame entry's int16 fields, little-endian as the file has them.
int32_t Sprite_EntryField(const uint8_t* entry, uint32_t at) {
  int16_t v = 0;
  // Copied bytewise because an entry need not be aligned for an int16.
  memcpy(&v, entry + at, sizeof v);
  return v;
}
void Sprite_SetEntryField(uint8_t* entry, uint32_t at, int32_t value) {
  // Values are held to the int16 range and do not wrap: 40000 is stored as 32767.
  const auto v = static_cast<int16_t>(std::clamp<int32_t>(value, INT16_MIN, INT16_MAX));
  memcpy(entry + at, &v, sizeof v);
}

// Crops an entry the sprite owns to the frame's pixels with any alpha. The source is taken from
// where the uncropped frame starts, so that cropping again gives the same entry.
void Sprite_CropEntry(uint8_t* entry, const CBitmap32& frame) {
  int32_t l = frame.GetWidth(), t = frame.GetHeight(), r = -1, b = -1;
  const uint32_t* px = frame.GetData();
  for (int32_t y = 0; y < frame.GetHeight(); ++y) {
    for (int32_t x = 0; x < frame.GetWidth(); ++x) {
      if ((px[static_cast<size_t>(y) * frame.GetWidth() + x] >> 24) == 0) continue;
      l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), b = std::max(b, y);
    }
  }
  // Source minus target is where the uncropped frame starts. With source 100 and target 4 that is
  // 96; cropping to l = 6 writes 102 and 6, and the next call gets 96 again.
  const int32_t baseX = Sprite_EntryField(entry, kTpeSourceX) - Sprite_EntryField(entry, kTpeTargetX);
  const int32_t baseY = Sprite_EntryField(entry, kTpeSourceY) - Sprite_EntryField(entry, kTpeTargetY);
  // A frame with no visible pixel leaves r at -1 and becomes a 1 by 1 entry at the frame's corner,
  // so its size is not zero or negative.
  if (r < 0) l = t = 0;
  const int32_t w = r < 0 ? 1 : r - l + 1, h = r < 0 ? 1 : b - t + 1;
  Sprite_SetEntryField(entry, kTpeSourceX, baseX + l);
  Sprite_SetEntryField(entry, kTpeSourceY, baseY + t);
  Sprite_SetEntryField(entry, kTpeTargetX, l);
  Sprite_SetEntryField(entry, kTpeTargetY, t);
  Sprite_SetEntryField(entry, kTpeSourceWidth, w);
  Sprite_SetEntryField(entry, kTpeSourceHeight, h);
  Sprite_SetEntryField(entry, kTpeTargetWidth, w);
  Sprite_SetEntryField(entry, kTpeTargetHeight, h);
}

}  // namespace

void CSprite::SetCollisionMask(bool separate, int32_t mode, const SpriteBox& rect, int32_t maskKind, int32_t tolerance) {
  if (kind != kSpriteKindBitmap) return;
  FreeMasks();
  if (!frames.empty() && !ownsFrames) return;
  std::vector<std::unique_ptr<CBitmap32>> temporary;
  const bool own = !bitmaps.empty();
  // Pixels are needed for an automatic box or for a mask other than a rectangle; otherwise reading
  // textures back is skipped. A frame that cannot be read is kept as null, so positions still
  // match frame numbers.
  if (!own && !(mode != kBBoxModeAutomatic && maskKind == kMaskKindRectangle)) {
    for (int32_t f = 0; f < frameCount; ++f) {
      temporary.push_back(std::unique_ptr<CBitmap32>(GenerateBitmapDataForFrame(this, f)));
    }
  }
  auto pixels = [&](int32_t f) -> const CBitmap32* {
    const auto& list = own ? bitmaps : temporary;
    return static_cast<size_t>(f) < list.size() ? list[static_cast<size_t>(f)].get() : nullptr;
  };
  bboxMode = mode;
  if (mode == kBBoxModeFullImage) {
    bbox = {0.0f, 0.0f, static_cast<float>(width - 1), static_cast<float>(height - 1)};
  } else if (mode == kBBoxModeManual) {
    // Ellipse and diamond are computed from the box alone, so it may reach beyond the frame. Other
    // kinds are held to the frame's pixels: at width 32, a right edge of 40 becomes 31.
    if (maskKind == kMaskKindEllipse || maskKind == kMaskKindDiamond) {
      bbox = rect;
    } else {
      auto clamp = [](float v, int32_t size) { return std::clamp(v, 0.0f, static_cast<float>(std::max(0, size - 1))); };
      bbox = {clamp(rect.left, width), clamp(rect.top, height), clamp(rect.right, width), clamp(rect.bottom, height)};
    }
  } else {
    int32_t l = width, t = height, r = -1, b = -1;
    for (int32_t f = 0; f < frameCount; ++f) {
      const CBitmap32* bm = pixels(f);
      if (bm == nullptr) continue;
      for (int32_t y = 0; y < bm->GetHeight(); ++y) {
        for (int32_t x = 0; x < bm->GetWidth(); ++x) {
          // The automatic box uses the same tolerance as the precise mask, so it encloses just the
          // pixels that count as solid.
          if (static_cast<int32_t>(bm->GetData()[static_cast<size_t>(y) * bm->GetWidth() + x] >> 24) <= tolerance) continue;
          l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), b = std::max(b, y);
        }
      }
    }
    bbox = r < 0 ? SpriteBox() : SpriteBox{static_cast<float>(l), static_cast<float>(t), static_cast<float>(r), static_cast<float>(b)};
    // Entries the sprite made over its own bitmaps are cut down to what each frame shows.
    if (own && ownsFrames) {
      for (size_t f = 0; f < frames.size() && f < bitmaps.size(); ++f) {
        if (frames[f] != nullptr && bitmaps[f] != nullptr) Sprite_CropEntry(frames[f], *bitmaps[f]);
      }
    }
  }
  if (maskKind != kMaskKindRectangle) {
    // All masks are added before the first one is filled, so references into the list stay valid
    // during the filling. They take their rectangle from bbox, which is final by now. A rectangle
    // kind builds none, leaving the box test or stored masks.
    for (int32_t f = 0; f < frameCount; ++f) AddBuiltMask();
    for (int32_t f = 0; f < frameCount; ++f) {
      const CSpriteMask* previous = !separate && f > 0 ? &masks[0] : nullptr;
      Sprite_BuildMaskFromBitmap(previous, masks[static_cast<size_t>(f)], maskBits[static_cast<size_t>(f)].data(), pixels(f),
                                 maskKind, tolerance);
    }
  }
}

void CSprite::GetScaledBBox(float out[4], float xscale, float yscale) const {
  const float sx = std::fabs(xscale), sy = std::fabs(yscale);
  // Integer bounding boxes keep right and bottom inclusive.
  const float e = g_Options.integerBoundingBoxes ? 1.0f : 0.0f;
  // Edges are taken relative to the origin, and the added 1 turns the inclusive right and bottom
  // into outer edges. A box from 0 to 31 with origin 16 and scale 2 runs from -32 to 32; with
  // integer boxes on, the right edge is handed out as 31.
  float l = (bbox.left - static_cast<float>(originX)) * sx;
  float r = (bbox.right + 1.0f - static_cast<float>(originX)) * sx;
  float t = (bbox.top - static_cast<float>(originY)) * sy;
  float b = (bbox.bottom + 1.0f - static_cast<float>(originY)) * sy;
  if (nineSlice != nullptr && nineSlice->enabled) {
    const auto W = static_cast<float>(width), H = static_cast<float>(height);
    const bool wholeFrame = bbox.left == 0.0f && bbox.top == 0.0f && bbox.right + 1.0f == W - 1.0f + e &&
                            bbox.bottom + 1.0f == H - 1.0f + e;
    if (wholeFrame) {
      l = -originX * sx;
      t = -originY * sy;
      r = (bbox.right + 1.0f) * sx - originX * sx;
      b = (bbox.bottom + 1.0f) * sy - originY * sy;
    } else {
      // One edge through the grid: corners keep their size, the centre takes what is left.
      auto axis = [](float v, float lo, float hi, float size, float shown) {
        // Size 32, borders of 8 and 64 shown pixels leave a centre of 48: edge 4 stays 4, 16
        // becomes 8 / 16 * 48 + 8 = 32, and 28 becomes 28 - 24 + 8 + 48 = 60.
        float dl = lo, dc = shown - lo - hi;
        if (lo > shown) dl = shown, dc = 0.0f;
        else if (lo + hi > shown) dc = 0.0f;
        float m;
        if (v <= lo) m = v;
        else if (v >= size - hi) m = v - (size - hi) + dl + dc;
        else m = (size - hi - lo) != 0.0f ? (v - lo) / (size - hi - lo) * dc + dl : dl;
        // When the borders together exceed the shown size the far edge would stick out: with 12
        // shown pixels and borders of 8, edge 32 comes to 16 and is held at 12.
        return std::min(m, shown);
      };
      const CNineSliceData& n = *nineSlice;
      const auto L = static_cast<float>(n.left), R = static_cast<float>(n.right);
      const auto T = static_cast<float>(n.top), B = static_cast<float>(n.bottom);
      l = axis(bbox.left, L, R, W, W * sx) - originX * sx;
      r = axis(bbox.right + 1.0f, L, R, W, W * sx) - originX * sx;
      t = axis(bbox.top, T, B, H, H * sy) - originY * sy;
      b = axis(bbox.bottom + 1.0f, T, B, H, H * sy) - originY * sy;
    }
  }
  // A negative scale mirrors the box about the origin, which puts its edges in the wrong order;
  // the swaps restore left before right and top before bottom.
  if (xscale < 0.0f) l = -l, r = -r;
  if (yscale < 0.0f) t = -t, b = -b;
  if (l > r) std::swap(l, r);
  if (t > b) std::swap(t, b);
  out[0] = l;
  out[1] = t;
  out[2] = r - e;
  out[3] = b - e;
}

int64_t CSprite::GetTPE(int32_t frame) const {
  if ((kind != kSpriteKindBitmap && kind != kSpriteKindSkeleton) || frameCount <= 0) return -1;
  // The result has two meanings: with frame entries it is the address of the entry (0 if there is
  // none), without them a texture id or -1. Frames wrap, so -1 means the last one.
  const int32_t f = Sprite_WrapFrame(frame, frameCount);
  if (!frames.empty()) {
    return static_cast<size_t>(f) < frames.size() ? static_cast<int64_t>(reinterpret_cast<intptr_t>(frames[static_cast<size_t>(f)])) : 0;
  }
  return static_cast<size_t>(f) < textures.size() ? textures[static_cast<size_t>(f)] : -1;
}

CBitmap32* GenerateBitmapDataForFrame(const CSprite* sprite, int32_t frame) {
  // The caller owns the bitmap. Frames are not wrapped here; one out of range gives null, like a
  // missing entry, an unusable texture or a failed read.
  if (sprite == nullptr || sprite->kind != kSpriteKindBitmap || frame < 0 || frame >= sprite->frameCount) return nullptr;
  TexturePageEntry e{};
  int32_t texture = -1;
  if (!sprite->frames.empty()) {
    if (static_cast<size_t>(frame) >= sprite->frames.size() || sprite->frames[static_cast<size_t>(frame)] == nullptr) return nullptr;
    e = TexturePageEntry_Read(sprite->frames[static_cast<size_t>(frame)], 0);
    texture = e.texture;
  } else {
    if (static_cast<size_t>(frame) >= sprite->textures.size()) return nullptr;
    texture = sprite->textures[static_cast<size_t>(frame)];
  }
  GR_Texture* t = GR_Texture_Get(texture, false, false, true, true);
  if (t == nullptr || t->device_texture == nullptr) return nullptr;
  if (sprite->frames.empty()) {
    // A sprite without entries shows whole textures, so an entry covering the full texture is made
    // up, its size held to what an int16 can carry.
    const auto w = static_cast<int16_t>(std::clamp<int32_t>(t->width, 0, INT16_MAX));
    const auto h = static_cast<int16_t>(std::clamp<int32_t>(t->height, 0, INT16_MAX));
    e = {0, 0, w, h, 0, 0, w, h, w, h, static_cast<int16_t>(texture)};
  }
  if (t->device_texture->format != kSurfaceFormatRGBA8) {
    Error_Show("GenerateBitmapDataForFrame() - can't use texture with format %s, must be %s",
               GR_Surface_FormatName(t->device_texture->format), "surface_rgba8unorm");
    return nullptr;
  }
  // Rules out the division by zero in the scale factors below.
  if (e.sourceWidth <= 0 || e.sourceHeight <= 0) return nullptr;
  PrepareD3DTexture(t->device_texture);  // a page not drawn yet has no device texture to read
  uint8_t* read = GR_Texture_ReadPixels(t->device_texture, e.sourceX, e.sourceY, e.sourceWidth, e.sourceHeight);
  if (read == nullptr) return nullptr;
  const int32_t cw = std::max<int32_t>(1, e.targetWidth), ch = std::max<int32_t>(1, e.targetHeight);
  const double sx = static_cast<double>(cw) / e.sourceWidth, sy = static_cast<double>(ch) / e.sourceHeight;
  const int32_t bw = std::max<int32_t>(cw, static_cast<int32_t>(e.fullWidth * sx));
  const int32_t bh = std::max<int32_t>(ch, static_cast<int32_t>(e.fullHeight * sy));
  // The read block is freed on every way out, a refused bitmap too.
  const std::unique_ptr<uint8_t, decltype(&free)> held(read, &free);
  auto* bitmap = new CBitmap32(bw, bh, 0);
  uint32_t* out = bitmap->Pixels();
  // Whatever lies outside the copied block stays fully transparent.
  std::fill(out, out + static_cast<size_t>(bw) * bh, 0u);
  // Rounding could push the block past the right or bottom edge; the limit keeps it in. In a
  // bitmap 40 wide, a block of 32 starts at 8 at the latest.
  const int32_t cx = std::min(static_cast<int32_t>(e.targetX * sx), bw - cw);
  const int32_t cy = std::min(static_cast<int32_t>(e.targetY * sy), bh - ch);
  const auto* in = reinterpret_cast<const uint32_t*>(read);
  for (int32_t y = 0; y < ch; ++y) {
    // Takes the nearest source row: 16 rows shown as 32 give a scale of 2, so row 31 reads 15. The
    // limit catches a result that rounds up past the last row.
    const int32_t srcY = std::min<int32_t>(e.sourceHeight - 1, static_cast<int32_t>(y / sy));
    for (int32_t x = 0; x < cw; ++x) {
      const int32_t srcX = std::min<int32_t>(e.sourceWidth - 1, static_cast<int32_t>(x / sx));
      out[static_cast<size_t>(cy + y) * bw + (cx + x)] = in[static_cast<size_t>(srcY) * e.sourceWidth + srcX];
    }
  }
  return bitmap;
}

void CSprite::GetFrameBounds(int32_t frame, float out[4]) const {
  out[0] = out[1] = out[2] = out[3] = 0.0f;
  if (frame < 0 || frame >= frameCount || kind == kSpriteKindVectorSwf || kind == kSpriteKindVectorSvg) return;
  // For a sprite that made its own entries the bitmap is measured directly; the entry is used when
  // the frame has no such bitmap. Out-of-range frames and vector sprites give zeros.
  const bool ownBitmap = ownsFrames && static_cast<size_t>(frame) < bitmaps.size() && bitmaps[static_cast<size_t>(frame)];
  if (!frames.empty() && !ownBitmap) {
    if (static_cast<size_t>(frame) >= frames.size() || frames[static_cast<size_t>(frame)] == nullptr) return;
    const TexturePageEntry e = TexturePageEntry_Read(frames[static_cast<size_t>(frame)], 0);
    out[0] = e.targetX;
    out[1] = e.targetY;
    out[2] = static_cast<float>(e.targetX + e.sourceWidth);
    out[3] = static_cast<float>(e.targetY + e.sourceHeight);
    return;
  }
  if (static_cast<size_t>(frame) < bitmaps.size() && bitmaps[static_cast<size_t>(frame)]) {
    bitmaps[static_cast<size_t>(frame)]->GetOpaqueBounds(out);
  }
}

bool CSprite::GenerateBitmaps() {
  if (kind != kSpriteKindBitmap) return false;
  bitmaps.clear();
  for (int32_t f = 0; f < frameCount; ++f) {
    std::unique_ptr<CBitmap32> b(GenerateBitmapDataForFrame(this, f));
    // Stops at the first frame that cannot be read. Bitmaps of the frames before it stay in the
    // list, and ComputeBoundingBox makes do with them.
    if (b == nullptr) return false;
    bitmaps.push_back(std::move(b));
  }
  return true;
}

// ---- the table ---------------------------------------------------------------------------------

CSprite* Sprite_Get(int32_t index) {
  const SpriteTableState& t = g_SpriteTable;
  // Null stands both for an index outside the table and for a hole left by a deleted or missing
  // sprite.
  if (index < 0 || static_cast<size_t>(index) >= t.records.size()) return nullptr;
  return t.records[static_cast<size_t>(index)];
}

bool Sprite_Exists(int32_t index) { return Sprite_Get(index) != nullptr; }

const char* Sprite_GetName(int32_t index) {
  const CSprite* sprite = Sprite_Get(index);
  if (sprite == nullptr) return kSpriteUndefinedName;
  // The table's copy comes first. Borrowed records fall back to their own name, and the result is
  // not null even for a hole.
  const char* held = g_SpriteTable.names[static_cast<size_t>(index)];
  if (held != nullptr) return held;
  return sprite->name != nullptr ? sprite->name : kSpriteUndefinedName;
}

int32_t Sprite_Find(const char* name) {
  if (name == nullptr) return -1;
  const SpriteTableState& t = g_SpriteTable;
  auto it = t.byName.find(name);
  if (it != t.byName.end()) return it->second;
  return -1;
}

// Counts slots, holes included, so it is also the index the next appended sprite gets.
int32_t Sprite_Count() { return static_cast<int32_t>(g_SpriteTable.records.size()); }

int32_t Sprite_FileCount() { return g_SpriteTable.fileCount; }

void Sprite_GetIds(std::vector<int32_t>* out) {
  const SpriteTableState& t = g_SpriteTable;
  for (size_t i = 0; i < t.records.size(); ++i) {
    if (t.records[i] != nullptr) out->push_back(static_cast<int32_t>(i));
  }
}

int32_t Sprite_AddNew(const char* name) {
  const int32_t index = Sprite_Count();
  // Without a name the slot number makes one: in a table of 12 slots the new sprite is
  // __newsprite12.
  const std::string made = name != nullptr ? std::string(name) : kSpriteNewName + std::to_string(index);
  auto record = std::make_unique<CSprite>();
  record->Clear();
  // The unique_ptr lets go only after the append has succeeded, so a failed one still frees the
  // record. New sprites go to the end and do not reuse holes.
  const int32_t placed = SpriteTable_Append(record.get(), made.c_str(), true);
  record.release();
  return placed;
}

CSprite* Sprite_FillHole(int32_t index) {
  SpriteTableState& t = g_SpriteTable;
  if (index < 0 || static_cast<size_t>(index) >= t.records.size()) return nullptr;
  const auto i = static_cast<size_t>(index);
  // A slot in use is handed back as it is and not cleared, so a caller that wants an empty record
  // has to clear it.
  if (t.records[i] != nullptr) return t.records[i];
  if (t.names[i] == nullptr) {
    t.names[i] = MemoryManager_Required(strdup((kSpriteNewName + std::to_string(index)).c_str()));
    t.byName.emplace(t.names[i], index);
  }
  auto* record = new CSprite;
  record->Clear();
  record->index = index;
  record->name = t.names[i];
  t.records[i] = record;
  t.owned[i] = 1;
  return record;
}

CSprite* Sprite_Place(int32_t index) {
  CSprite* record = Sprite_Get(index);
  if (record == nullptr) return nullptr;
  // Restores the place of a record that a wholesale overwrite or Clear has stripped of its index
  // and name.
  record->index = index;
  // A record handed in whole keeps its own name when the table holds none for its slot.
  const char* held = g_SpriteTable.names[static_cast<size_t>(index)];
  if (held != nullptr) record->name = held;
  return record;
}

void Sprite_DropLast() {
  SpriteTableState& t = g_SpriteTable;
  // Takes back a sprite just appended, for instance when filling it failed. Slots from the game
  // file are not removed, and the three lists shrink together.
  if (t.records.empty() || static_cast<int32_t>(t.records.size()) <= t.fileCount) return;
  const auto last = static_cast<int32_t>(t.records.size()) - 1;
  SpriteTable_ForgetSlot(last);
  t.records.pop_back();
  t.owned.pop_back();
  t.names.pop_back();
}

bool Sprite_Delete(int32_t index) {
  if (Sprite_Get(index) == nullptr) return false;
  // A load still under way for the slot ends as cancelled instead of filling a later sprite.
  TextureLoadManager_CancelFetchRequests(index);
  // The slot stays as a hole, so the indices of later sprites do not shift.
  SpriteTable_ForgetSlot(index);
  return true;
}

void Sprite_FreeAll() {
  SpriteTableState& t = g_SpriteTable;
  for (size_t i = 0; i < t.records.size(); ++i) SpriteTable_ForgetSlot(static_cast<int32_t>(i));
  // Assigning a fresh state also sets the file count back to 0, so Sprite_SetFileTable must write
  // it after this call.
  g_SpriteTable = SpriteTableState();
  NineSlice_ForgetPrototype();
  Skeleton_InstallHooks();
}

// ---- skeleton sprites ---------------------------------------------------------------------------

bool CSprite::ComputeSkeletonBBox(SkSkeleton* pose, float out[4]) {
  pose->UpdateWorldTransform();
  if (Skeleton_GetAttachmentBounds(pose, out)) return true;
  // The current skin has nothing to measure, so each skin is tried until one has attachments. The
  // pose keeps the last skin tried, so callers should pass one they can spare.
  for (SkSkin* skin : pose->data->skins) {
    pose->SetSkin(skin);
    Skeleton_ResetSlots(pose);
    pose->UpdateWorldTransform();
    if (Skeleton_GetAttachmentBounds(pose, out)) return true;
  }
  return false;
}

bool CSprite::ComputeSkeletonSize(SkSkeleton* pose, int32_t* w, int32_t* h) {
  float r[4];
  if (!ComputeSkeletonBBox(pose, r)) return false;
  *w = static_cast<int32_t>(r[2] - r[0] + 0.5f);
  *h = static_cast<int32_t>(r[3] - r[1] + 0.5f);
  return true;
}

bool CSprite::FindSkeletonSlots(CInstance* instance, float px, float py, CDS_List* list) {
  if (kind != kSpriteKindSkeleton || skeleton == nullptr || instance == nullptr || list == nullptr) return false;
  float frame = instance->image_index;
  if (CSkeletonInstance* r = instance->GetSkeletonInstance()) {
    const float frames = r->GetTrackFrame(this, 0);
    if (frames > 0.0f) {
      // image_index may run past the animation or be negative; it is folded into the track. With
      // 30 frames, 34 becomes 4 and -1 becomes 29.
      frame = std::fmod(frame, frames);
      if (frame < 0.0f) frame += frames;
    }
  }
  skeleton->FindSlotsAtPoint(instance, nullptr, nullptr, frame, instance->image_xscale, instance->image_yscale,
                             instance->image_angle, px - instance->x, py - instance->y, list);
  return true;
}

void Sprite_Shutdown() { Sprite_FreeAll(); }

void Sprite_SetTable(CSprite* const* sprites, int32_t count) {
  Sprite_FreeAll();
  for (int32_t i = 0; i < count; ++i) {
    CSprite* s = sprites[i];
    // The records stay the caller's and have to live as long as the table uses them. Null entries
    // become holes, which keeps array positions and sprite indices equal.
    SpriteTable_Append(s, s != nullptr ? s->name : nullptr, false);
  }
}

void Sprite_SetFileTable(std::vector<std::unique_ptr<CSprite>> records, const std::vector<const char*>& names) {
  Sprite_FreeAll();
  for (size_t i = 0; i < records.size(); ++i) {
    CSprite* r = records[i].release();
    // A null record still takes a slot, so indices match the file's order. A name list that is too
    // short leaves the remaining slots without a table name.
    SpriteTable_Append(r, r != nullptr && i < names.size() ? names[i] : nullptr, true);
  }
  // The vector still has its length although its pointers have been released, so this counts holes
  // too.
  g_SpriteTable.fileCount = static_cast<int32_t>(records.size());
}
