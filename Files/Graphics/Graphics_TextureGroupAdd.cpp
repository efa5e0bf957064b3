// Graphics_TextureGroupAdd: run-time texture groups and sprite definitions (see the header).
#include "Files/Graphics/Graphics_TextureGroupAdd.h"

#include <json-c/json.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/QnObject.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/IO/Win32/LoadSave.h"
#include "Files/Object/Instance.h"
#include "Files/Run/TexturePages.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/Support/Support_Json.h"

namespace {

// Bounds both sides of a built mask: at 16384 by 16384 a row is 2048 bytes and the mask 33554432,
// so the byte size still fits the 32-bit int that the size diagnostic prints.
constexpr int32_t kTgMaxMaskSide = 16384;
constexpr int32_t kTgMaxPathBytes = 1024;
// Values of "bbox_kind" that TgAdd_MakeMasks tells apart. With -1 or 0 the mask bytes come from
// the definition's arrays; a kind that is neither one of those nor listed here leaves the mask as
// AddBuiltMask made it.
constexpr int32_t kTgMaskKindEllipse = 2;
constexpr int32_t kTgMaskKindDiamond = 3;
constexpr int32_t kTgMaskKindSkeleton = 4;

struct TextureGroupAddState {
  std::string lastError;
};
// Keeps its text between calls; F_TextureGroupAdd clears it just before it reads a description.
TextureGroupAddState g_TgAdd;

// Each diagnostic goes to the debug console and becomes the last error text.
void TgAdd_Diag(const char* format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  // Longer text is cut to 1023 characters plus the terminator, and both the stored error and the
  // console get the cut form.
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  g_TgAdd.lastError = text;
  g_DebugConsole->Output("%s\n", text);
}

// A copy the call makes of an argument: released on every way out, a script error or a refusal
// included, so the argument's own count comes back to what the caller gave.
struct TgAdd_HeldCopy {
  explicit TgAdd_HeldCopy(const RValue* from) { RValue_CopyConstruct(&v, from); }
  // Two holders of one value would each free it, so copying is ruled out.
  TgAdd_HeldCopy(const TgAdd_HeldCopy&) = delete;
  TgAdd_HeldCopy& operator=(const TgAdd_HeldCopy&) = delete;
  // This also runs while the stack unwinds, where a second exception would end the program.
  ~TgAdd_HeldCopy() { RValue_FreeNoExcept(&v); }
  RValue v;
};

// Borrows the struct without taking a count, so the value must outlive the use. Instances are
// refused although they are objects too; a null pointer, another kind or an empty object pointer
// also gives nullptr.
QnObjectBase* TgAdd_Struct(const RValue* v) {
  if (v == nullptr || RValue_Kind(v) != VALUE_OBJECT || v->pObj == nullptr) return nullptr;
  return v->pObj->objectKind == OBJECT_KIND_INSTANCE ? nullptr : v->pObj;
}

RefArray* TgAdd_Array(const RValue* v) {
  return v != nullptr && RValue_Kind(v) == VALUE_ARRAY ? v->pRefArray : nullptr;
}

// The members of a struct in member-map order: (name, value).
std::vector<std::pair<const char*, RValue*>> TgAdd_Members(QnObjectBase* object) {
  // Walks the slots of the hash table, so the order is that of the slots and not the order in
  // which a script wrote the members; readers must not depend on one key coming before another.
  // The value pointers are the map's own, good only while the struct lives and is not changed. A
  // null object gives an empty list.
  std::vector<std::pair<const char*, RValue*>> out;
  MemberMap* map = object != nullptr ? object->members : nullptr;
  for (int32_t i = 0; map != nullptr && i < map->capacity; ++i) {
    const MemberMap::Entry& e = map->entries[i];
    // A zero hash marks a free slot, and an unset value counts as no member at all.
    if (e.hash == 0 || e.value == nullptr || RValue_Kind(e.value) == VALUE_UNSET) continue;
    const char* name = Variable_GetName(0, static_cast<int32_t>(e.key));
    if (name != nullptr) out.emplace_back(name, e.value);
  }
  return out;
}

int32_t TgAdd_Int(RValue* v) { return RValue_ToInt32(v); }
double TgAdd_Real(RValue* v) { return RValue_ToReal(v); }
// Keeps the low 16 bits, the width of a texture-page entry's fields: 300 stays 300, while 40000
// becomes -25536.
int16_t TgAdd_I16(int32_t v) { return static_cast<int16_t>(v); }

struct TgMessage {
  double frame = 0.0;
  std::string text;
};
struct TgFrameInfo {
  double frame = 0.0;
  double duration = 1.0;
  int32_t imageIndex = 0;
};

// What a definition says, gathered before anything is made from it, because its members arrive in
// no useful order. The initial values stand for absent members. The frame and mask pointers are
// borrowed from the description, which F_TextureGroupAdd holds until the sprites are finished.
struct TgSpriteDef {
  int32_t width = -1, height = -1, xoffset = 0, yoffset = 0;
  // Tells an absent edge from one given as 0: the right and bottom defaults depend on the width
  // and height, which may be read after the edges.
  bool hasLeft = false, hasTop = false, hasRight = false, hasBottom = false;
  float left = 0, top = 0, right = 0, bottom = 0;
  float speed = 30.0f;
  int32_t speedType = 0;
  bool rotated = false;
  int32_t bboxKind = -1;
  std::vector<RValue*> frameDefs;
  bool nineOn = false;
  int32_t nine[4] = {-1, -1, -1, -1};
  int32_t tile[5] = {0, 0, 0, 0, 0};
  std::vector<TgMessage> messages;
  std::vector<TgFrameInfo> frameInfo;
  std::vector<RefArray*> masks;
};

// A frame struct as a texture-page entry; "tp" outside the pages leaves the frame untextured.
TexturePageEntry TgAdd_Frame(QnObjectBase* f, const TgSpriteDef& d, const TextureGroupRecord& g, const char* sprite) {
  const int16_t w = TgAdd_I16(d.width), h = TgAdd_I16(d.height);
  // Starts as an uncropped frame at the page's top left corner with the sprite's own size, so a 32
  // by 16 sprite needs no size keys in its frames. The whole definition must have been read by now
  // for that size to be right.
  TexturePageEntry e{0, 0, w, h, 0, 0, w, h, w, h, -1};
  // Without a "texture" or "tp" key the frame uses the group's first page. "texture" gives a
  // texture id directly, while "tp" gives a position in this group's page list; when both are
  // present, the later one in member-map order wins.
  int32_t texture = g.textures.empty() ? -1 : g.textures.front();
  if (g.textures.empty()) TgAdd_Diag("sprite \"%s\" has a frame but the group has no texture pages", sprite);
  for (auto& [key, v] : TgAdd_Members(f)) {
    const int32_t n = TgAdd_Int(v);
    if (!strcmp(key, "x")) e.sourceX = TgAdd_I16(n);
    else if (!strcmp(key, "y")) e.sourceY = TgAdd_I16(n);
    else if (!strcmp(key, "w")) e.sourceWidth = TgAdd_I16(n);
    else if (!strcmp(key, "h")) e.sourceHeight = TgAdd_I16(n);
    else if (!strcmp(key, "x_offset")) e.targetX = TgAdd_I16(n);
    else if (!strcmp(key, "y_offset")) e.targetY = TgAdd_I16(n);
    else if (!strcmp(key, "crop_width")) e.targetWidth = TgAdd_I16(n);
    else if (!strcmp(key, "crop_height")) e.targetHeight = TgAdd_I16(n);
    else if (!strcmp(key, "original_width")) e.fullWidth = TgAdd_I16(n);
    else if (!strcmp(key, "original_height")) e.fullHeight = TgAdd_I16(n);
    else if (!strcmp(key, "texture")) texture = n;
    else if (!strcmp(key, "tp")) {
      // With three pages, 0 to 2 are valid; 3 or -1 is reported and leaves the texture at -1. The
      // sign test must come first, as the cast would turn a negative number into a huge one.
      if (n >= 0 && static_cast<size_t>(n) < g.textures.size()) {
        texture = g.textures[static_cast<size_t>(n)];
      } else {
        texture = -1;
        TgAdd_Diag("sprite \"%s\" frame tp %d is outside the group's %d texture pages", sprite, n,
                   static_cast<int32_t>(g.textures.size()));
      }
    } else {
      TgAdd_Diag("unknown frame definition key \"%s\" for sprite \"%s\"", key, sprite);
    }
  }
  e.texture = TgAdd_I16(texture);
  return e;
}

void TgAdd_ReadNineSlice(QnObjectBase* n, TgSpriteDef* d, const char* sprite) {
  // The order of both name tables is the order of the nine and tile slots, which TgAdd_MakeSprite
  // unpacks by position; change them together.
  static const char* const kSides[4] = {"left", "top", "right", "bottom"};
  static const char* const kTiles[5] = {"tilemode_left", "tilemode_top", "tilemode_right", "tilemode_bottom", "tilemode_centre"};
  const auto members = TgAdd_Members(n);
  // An empty struct leaves nine-slicing off. One member is enough to turn it on, and then sides
  // not given stay at -1 and tile modes not given at 0.
  if (members.empty()) return;
  d->nineOn = true;
  for (auto& [key, v] : members) {
    bool known = false;
    // The comma joins the store and the flag into one statement under the if, so known is set only
    // on a match and then ends the loop.
    for (int i = 0; i < 4 && !known; ++i) if (!strcmp(key, kSides[i])) d->nine[i] = TgAdd_Int(v), known = true;
    for (int i = 0; i < 5 && !known; ++i) if (!strcmp(key, kTiles[i])) d->tile[i] = TgAdd_Int(v), known = true;
    if (!known) TgAdd_Diag("unknown nineslice definition key \"%s\" for sprite \"%s\"", key, sprite);
  }
}

// Calls fn for every struct element of an array member, or reports the member's wrong kind.
template <typename Fn>
void TgAdd_EachStruct(RValue* v, const char* sprite, const char* what, Fn fn) {
  // Elements that are not structs are passed over without a message. The callback also gets the
  // element itself, so that it can keep a pointer to the value in the array.
  RefArray* a = TgAdd_Array(v);
  if (a == nullptr) {
    TgAdd_Diag("sprite \"%s\" %s entry should be an array", sprite, what);
    return;
  }
  for (int32_t i = 0; i < a->length; ++i) {
    if (QnObjectBase* s = TgAdd_Struct(&a->items[i])) fn(s, &a->items[i]);
  }
}

void TgAdd_ReadDefinition(QnObjectBase* def, TgSpriteDef* d, const char* sprite) {
  // Only gathers values: defaults that depend on other members, the swapping of reversed edges and
  // all sprite work wait until TgAdd_MakeSprite has the complete definition.
  for (auto& [key, v] : TgAdd_Members(def)) {
    if (!strcmp(key, "width")) d->width = TgAdd_Int(v);
    else if (!strcmp(key, "height")) d->height = TgAdd_Int(v);
    else if (!strcmp(key, "xoffset")) d->xoffset = TgAdd_Int(v);
    else if (!strcmp(key, "yoffset")) d->yoffset = TgAdd_Int(v);
    else if (!strcmp(key, "bbox_left")) d->left = static_cast<float>(TgAdd_Real(v)), d->hasLeft = true;
    else if (!strcmp(key, "bbox_top")) d->top = static_cast<float>(TgAdd_Real(v)), d->hasTop = true;
    else if (!strcmp(key, "bbox_right")) d->right = static_cast<float>(TgAdd_Real(v)), d->hasRight = true;
    else if (!strcmp(key, "bbox_bottom")) d->bottom = static_cast<float>(TgAdd_Real(v)), d->hasBottom = true;
    else if (!strcmp(key, "frame_speed")) d->speed = static_cast<float>(TgAdd_Real(v));
    else if (!strcmp(key, "frame_type")) d->speedType = TgAdd_Int(v);
    else if (!strcmp(key, "rotated_bounds")) d->rotated = RValue_ToBool(v);
    else if (!strcmp(key, "bbox_kind")) d->bboxKind = TgAdd_Int(v);
    else if (!strcmp(key, "frames")) {
      // Keeps the element, which TgAdd_EachStruct has already found to be a struct, so
      // TgAdd_MakeSprite can read its pObj without testing the kind again.
      TgAdd_EachStruct(v, sprite, "frames", [&](QnObjectBase*, RValue* item) { d->frameDefs.push_back(item); });
    } else if (!strcmp(key, "nineslice")) {
      if (QnObjectBase* n = TgAdd_Struct(v)) TgAdd_ReadNineSlice(n, d, sprite);
      else TgAdd_Diag("sprite \"%s\" nineslice entry should be a struct", sprite);
    } else if (!strcmp(key, "messages")) {
      TgAdd_EachStruct(v, sprite, "messages", [&](QnObjectBase* m, RValue*) {
        TgMessage msg;
        for (auto& [mk, mv] : TgAdd_Members(m)) {
          if (!strcmp(mk, "frame")) msg.frame = TgAdd_Real(mv);
          else if (!strcmp(mk, "message")) msg.text = RValue_StringOrEmpty(mv);
          else TgAdd_Diag("unknown broadcast message definition key \"%s\" for sprite \"%s\"", mk, sprite);
        }
        // Array order is kept, and TgAdd_MakeSequence relies on it to join neighbouring messages
        // of the same frame.
        d->messages.push_back(msg);
      });
    } else if (!strcmp(key, "frame_info")) {
      TgAdd_EachStruct(v, sprite, "frame_info", [&](QnObjectBase* m, RValue*) {
        TgFrameInfo info;
        for (auto& [mk, mv] : TgAdd_Members(m)) {
          if (!strcmp(mk, "frame")) info.frame = TgAdd_Real(mv);
          else if (!strcmp(mk, "duration")) info.duration = TgAdd_Real(mv);
          else if (!strcmp(mk, "image_index")) info.imageIndex = TgAdd_Int(mv);
          else TgAdd_Diag("unknown frame info definition key \"%s\" for sprite \"%s\"", mk, sprite);
        }
        d->frameInfo.push_back(info);
      });
    } else if (!strcmp(key, "collision_mask")) {
      // Both mask keys append to one list, so a single mask given here is handled like a
      // "collision_masks" array with one element.
      if (RefArray* a = TgAdd_Array(v)) d->masks.push_back(a);
      else TgAdd_Diag("sprite \"%s\" collision_mask entry should be an array", sprite);
    } else if (!strcmp(key, "collision_masks")) {
      RefArray* a = TgAdd_Array(v);
      if (a == nullptr) {
        TgAdd_Diag("sprite \"%s\" collision_masks entry should be an array", sprite);
        continue;
      }
      for (int32_t i = 0; i < a->length; ++i) {
        // A refused element takes no place in the list, so the masks after it move down: if
        // element 1 of three is bad, element 2 becomes the mask at index 1.
        if (RefArray* m = TgAdd_Array(&a->items[i])) d->masks.push_back(m);
        else TgAdd_Diag("sprite \"%s\" collision_masks element %d is not an array", sprite, i);
      }
    } else {
      TgAdd_Diag("unknown sprite definition key \"%s\" for sprite \"%s\"", key, sprite);
    }
  }
}

// Builds the collision masks from byte arrays or from a shape. The sprite's bbox and frame count
// must be set before the call, as both are read here. Without a "bbox_kind" and without masks the
// sprite is left untouched.
void TgAdd_MakeMasks(CSprite* s, const TgSpriteDef& d, const char* sprite) {
  if (d.bboxKind < 0 && d.masks.empty()) return;
  const CSpriteMask rect = s->BuiltMaskRect();
  const int64_t cols = rect.columns, rows = rect.rows;
  if (cols <= 0 || rows <= 0) return;
  if (cols > kTgMaxMaskSide || rows > kTgMaxMaskSide) {
    TgAdd_Diag("error collision mask of sprite \"%s\" is larger than %d pixels a side", sprite, kTgMaxMaskSide);
    return;
  }
  // One bit per pixel, with each row padded to a whole byte: 10 columns by 4 rows take 2 bytes a
  // row and 8 in all.
  const int64_t rowBytes = (cols + 7) / 8, size = rowBytes * rows;
  const bool fromList = d.bboxKind == -1 || d.bboxKind == 0;
  // Masks go by frame only when the list has more than one; a single mask serves the whole sprite.
  // Three masks for four frames make four built masks, report the mismatch and fill the first
  // three. The lower bound of 1 covers a sprite without frames.
  const int32_t count = fromList && d.masks.size() > 1 ? std::max(1, s->frameCount) : 1;
  s->masksPerFrame = count > 1;
  // Old masks go first so that the new ones start at index 0, which the writes to maskBits below
  // count on.
  s->FreeMasks();
  for (int32_t i = 0; i < count; ++i) s->AddBuiltMask();
  if (fromList) {
    if (static_cast<int32_t>(d.masks.size()) != count) {
      TgAdd_Diag("error unexpected number of masks for sprite \"%s\" expected %d got %d", sprite, count,
                 static_cast<int32_t>(d.masks.size()));
    }
    for (size_t i = 0; i < static_cast<size_t>(count) && i < d.masks.size(); ++i) {
      RefArray* a = d.masks[i];
      if (a->length > size) {
        TgAdd_Diag("error unexpected size of mask %d for sprite \"%s\" expected %d got %d", static_cast<int32_t>(i), sprite,
                   static_cast<int32_t>(size), a->length);
      }
      uint8_t* bits = s->maskBits[i].data();
      // Stops at the shorter length. For a mask of 8 bytes, an array of 10 is reported and its
      // last two items ignored, while an array of 6 leaves the last two bytes as AddBuiltMask made
      // them.
      for (int64_t k = 0; k < std::min<int64_t>(size, a->length); ++k) bits[k] = static_cast<uint8_t>(RValue_ToInt32(&a->items[k]));
    }
    return;
  }
  if (d.bboxKind == kTgMaskKindSkeleton) {
    TgAdd_Diag("error unable to set a spine collision for sprite \"%s\"", sprite);
    return;
  }
  if (d.bboxKind != kTgMaskKindEllipse && d.bboxKind != kTgMaskKindDiamond) return;
  const float l = s->bbox.left, t = s->bbox.top, r = s->bbox.right, b = s->bbox.bottom;
  // The half pixel moves the radius from the pixel centres to their outer edges. For edges 0 and
  // 9, cx is 4.5 and rx 5, so column 0 lies at dx -0.9 and can still be inside; a box one pixel
  // wide gets radius 0.5 and not a division by zero.
  const float cx = (l + r) / 2.0f, rx = cx - l + 0.5f, cy = (t + b) / 2.0f, ry = cy - t + 0.5f;
  // Written as a negated test so that a NaN edge is turned away too, before the edges are cast to
  // integers.
  if (!(rx > 0.0f && ry > 0.0f)) return;
  uint8_t* bits = s->maskBits[0].data();
  for (int32_t y = static_cast<int32_t>(t); y <= static_cast<int32_t>(b); ++y) {
    for (int32_t x = static_cast<int32_t>(l); x <= static_cast<int32_t>(r); ++x) {
      const float dx = (x - cx) / rx, dy = (y - cy) / ry;
      // In a 10 by 10 box, pixel (0, 4) has dx -0.9 and dy -0.1: the ellipse sum is 0.82, so it is
      // inside. The corner (0, 0) gives 1.62 and stays out.
      const bool in = d.bboxKind == kTgMaskKindEllipse ? dx * dx + dy * dy < 1.0f : std::fabs(dx) + std::fabs(dy) < 1.0f;
      if (!in) continue;
      // Positions count from the bbox's left and top, not from the sprite's corner, and the
      // leftmost pixel is the highest bit. A pixel 10 columns from the left edge is in byte 1 of
      // its row, with bit 0x20.
      const int64_t at = rowBytes * (y - static_cast<int64_t>(t)) + ((x - static_cast<int64_t>(l)) >> 3);
      // The loops run over the bbox while the buffer was sized from BuiltMaskRect, so offsets
      // beyond the buffer are dropped.
      if (at < 0 || at >= size) continue;
      bits[at] = static_cast<uint8_t>(bits[at] | (0x80 >> ((x - static_cast<int32_t>(l)) & 7)));
    }
  }
}

// Gives the sprite a sequence holding its broadcast messages and frame timing. Speed, origin and
// frame count are copied from the sprite, so they must be final before the call.
void TgAdd_MakeSequence(CSprite* s, const TgSpriteDef& d) {
  auto* seq = new CSequence;
  seq->loopMode = 1;
  seq->playbackSpeed = s->playbackSpeed;
  seq->playbackSpeedType = s->playbackSpeedType;
  seq->length = static_cast<float>(s->frameCount);
  seq->xOrigin = static_cast<float>(s->originX);
  seq->yOrigin = static_cast<float>(s->originY);
  seq->volume = 1.0f;
  // The inner loop moves i on. Neighbouring messages with an equal frame share one keyframe:
  // frames 2, 2, 5 give two keyframes, the first with two events, while 2, 5, 2 gives three, as
  // the list is not sorted.
  for (size_t i = 0; i < d.messages.size();) {
    auto* key = new CMessageEventKey;
    const double frame = d.messages[i].frame;
    key->channel = static_cast<int32_t>(frame);
    for (; i < d.messages.size() && d.messages[i].frame == frame; ++i) key->events.push_back(d.messages[i].text);
    seq->messageKeyframes.AddKeyframe(static_cast<float>(frame), 0.0f, false, {key});
  }
  seq->hasTracks = true;
  seq->firstTrackType = kSequenceTrackSpriteFrames;
  auto addKey = [&](float frame, float length, int32_t image) {
    auto* key = new CSpriteFramesTrackKey;
    key->channel = 0;
    key->imageIndex = image;
    seq->firstTrackKeyframes.AddKeyframe(frame, length, false, {key});
  };
  // Given frame info replaces the default timing completely. Otherwise each image gets a key of
  // length 1 at its own number, so three frames give keys at 0, 1 and 2. The sequence length is
  // the frame count either way.
  if (!d.frameInfo.empty()) {
    for (const TgFrameInfo& f : d.frameInfo) addKey(static_cast<float>(f.frame), static_cast<float>(f.duration), f.imageIndex);
  } else {
    for (int32_t k = 0; k < s->frameCount; ++k) addKey(static_cast<float>(k), 1.0f, k);
  }
  s->SetSequence(seq);
  // A sprite with neither frames nor frame info has no keys, and front() on an empty list would be
  // undefined.
  if (seq->firstTrackKeyframes.GetKeyframeCount() > 0) {
    s->hasFrameKeys = true;
    s->firstKeyStart = seq->firstTrackKeyframes.keyframes.front()->frame;
  }
}

// One sprite from its definition; -1 when the definition has no members.
int32_t TgAdd_MakeSprite(const char* name, QnObjectBase* def, const TextureGroupRecord& g) {
  // Tested before Sprite_AddNew, so an empty definition does not take a sprite index.
  if (TgAdd_Members(def).empty()) return -1;
  TgSpriteDef d;
  TgAdd_ReadDefinition(def, &d, name);
  // Edges are inclusive: a width of 32 gives a right edge of 31. This has to wait until here, when
  // the width is known whatever the member order was.
  if (!d.hasRight) d.right = static_cast<float>(d.width - 1);
  if (!d.hasBottom) d.bottom = static_cast<float>(d.height - 1);
  // Puts reversed edges in order, since the shape loops in TgAdd_MakeMasks run from top to bottom
  // and from left to right.
  if (d.top > d.bottom) std::swap(d.top, d.bottom);
  if (d.left > d.right) std::swap(d.left, d.right);
  std::vector<TexturePageEntry> entries;
  // Frames are converted before the sprite exists, so a conversion that is cut short leaves no
  // half-filled sprite behind.
  for (RValue* f : d.frameDefs) entries.push_back(TgAdd_Frame(f->pObj, d, g, name));
  const int32_t index = Sprite_AddNew(name);
  CSprite* s = Sprite_Get(index);
  s->width = d.width;
  s->height = d.height;
  s->originX = d.xoffset;
  s->originY = d.yoffset;
  s->frameCount = static_cast<int32_t>(entries.size());
  s->bbox = {d.left, d.top, d.right, d.bottom};
  s->bboxMode = kBBoxModeManual;
  s->playbackSpeed = d.speed;
  s->playbackSpeedType = d.speedType;
  s->collisionKind = d.rotated ? kCollisionKindRotatedRect : kCollisionKindBox;
  for (const TexturePageEntry& e : entries) {
    // Packs the entry as eleven 16-bit values, 22 bytes, in the order its readers expect; the
    // order here must not change on its own.
    const int16_t v[11] = {e.sourceX, e.sourceY, e.sourceWidth, e.sourceHeight, e.targetX, e.targetY,
                           e.targetWidth, e.targetHeight, e.fullWidth, e.fullHeight, e.texture};
    s->ownedFrames.emplace_back(new uint8_t[sizeof v]);
    memcpy(s->ownedFrames.back().get(), v, sizeof v);
    // Points at the heap block and not at the vector's element, so the address stays good when
    // ownedFrames grows. The registration below uses the same address.
    s->frames.push_back(s->ownedFrames.back().get());
    GR_Texture_RegisterEntry(s->ownedFrames.back().get());
  }
  s->ownsFrames = true;
  s->ComputeCullRadius();
  TgAdd_MakeMasks(s, d, name);
  if (d.nineOn) {
    auto* n = new CNineSliceData;
    n->left = d.nine[0], n->top = d.nine[1], n->right = d.nine[2], n->bottom = d.nine[3];
    n->enabled = true;
    // Requires kNineSliceModeCount to be no more than the five tile slots of TgSpriteDef.
    for (int i = 0; i < kNineSliceModeCount; ++i) n->tileMode[i] = d.tile[i];
    s->SetNineSlice(n);
  }
  // Comes last because the sequence copies its values from the finished sprite. Sprites with
  // neither messages nor frame info get no sequence here.
  if (!d.messages.empty() || !d.frameInfo.empty()) TgAdd_MakeSequence(s, d);
  return index;
}

// Reads the description into the group's sprite list; false when a top-level key is unknown.
bool TgAdd_ReadDescription(const RValue* description, TextureGroupRecord* g, int32_t groupIndex) {
  QnObjectBase* top = TgAdd_Struct(description);
  // A description that is not a struct counts as having no sprites, not as an error, and the
  // group's sprite list is left as it was.
  if (top == nullptr) return true;
  bool ok = true;
  std::vector<int32_t> made;
  for (auto& [key, v] : TgAdd_Members(top)) {
    if (strcmp(key, "sprites") != 0) {
      g_TgAdd.lastError = std::string("unknown texture group style key ") + key;
      g_DebugConsole->Output("%s\n", g_TgAdd.lastError.c_str());
      ok = false;
      // Reading goes on after an unknown key, so the sprites are still made even though the result
      // is false.
      continue;
    }
    // If the value is not a struct this is null, TgAdd_Members gives nothing, and no sprite is
    // made.
    QnObjectBase* sprites = TgAdd_Struct(v);
    for (auto& [name, def] : TgAdd_Members(sprites)) {
      QnObjectBase* d = TgAdd_Struct(def);
      if (d == nullptr) {
        TgAdd_Diag("sprite definition for \"%s\" must be a struct", name);
        continue;
      }
      // The group may have moved while sprites were made: look it up again each time.
      const int32_t index = TgAdd_MakeSprite(name, d, *TextureGroup_Get(groupIndex));
      if (index >= 0) made.push_back(index);
    }
  }
  // Replaces the list in one step with the ids in member-map order. Refused and empty definitions
  // leave no gap in it.
  TextureGroup_Get(groupIndex)->sprites = made;
  (void)g;
  return ok;
}

// Adds one page from a buffer reference or a file name. The three page lists of the group are
// parallel, so each must grow by exactly one entry here, even for a page without a usable source.
void TgAdd_AddPage(RValue* page, TextureGroupRecord* g, int32_t groupIndex) {
  std::string file;
  int32_t buffer = -1;
  if (RValue_Kind(page) == VALUE_REF && RefValue_TypeOf(page->v64) == kRefTypeBuffer) {
    const int32_t index = QnGetRefChecked(page, 0, kRefTypeBuffer, nullptr, false, false);
    if (IBuffer* b = GetBuffer(index)) {
      // The record stores only the buffer's index, so the page adds its own count to the buffer.
      ++b->refCount;
      buffer = index;
    } else {
      Error_Show("invalid buffer reference");
    }
  } else {
    TgAdd_HeldCopy held(page);
    const char* name = QnGetString(&held.v, 0);
    // Pages load through the save-area and bundle rules by name; an unfound name keeps no source,
    // so its load fails rather than reading something else.
    if (name != nullptr && strlen(name) <= kTgMaxPathBytes && (LoadSave_SaveFileExists(name) || LoadSave_FileExists(name))) {
      file = name;
    } else {
      Error_Show("unable to find texture %s\n", name != nullptr ? name : "");
    }
  }
  // Creates the texture without an image, so frames can refer to its id before the page is loaded.
  // The group index and the special file index mark it as a page of a run-time group.
  const int32_t id = GR_Texture_CreateFromImageEx(nullptr, 0, false);
  if (GR_Texture* t = GR_Texture_Exists(id)) {
    t->group = groupIndex;
    t->file_index = kTextureFileIndexRuntimeGroup;
  }
  g->pageFiles.push_back(file);
  g->pageBuffers.push_back(buffer);
  g->textures.push_back(id);
}

}  // namespace

// The pointer is good only until the next diagnostic or texturegroup_add call changes the text.
const char* TextureGroupAdd_LastError() { return g_TgAdd.lastError.c_str(); }

// Adds the group, then its pages, then its sprites. The pages must come before the description
// because frames turn "tp" into one of the texture ids made for them.
void F_TextureGroupAdd(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  const std::string name = QnGetString(args, 0) != nullptr ? QnGetString(args, 0) : "";
  if (TextureGroup_Find(name.c_str()) != nullptr) {
    Error_Show("texturegroup_add(): error - texture group with name \"%s\" already exists\n", name.c_str());
  }
  int32_t groupIndex = -1;
  TextureGroupRecord* g = TextureGroup_Add(&groupIndex);
  g->name = name;
  g->load_type = kTextureGroupLoadRuntime;
  if (RefArray* pages = TgAdd_Array(&args[1])) {
    // Looks the record up again for each page, because its address is not assumed to last while
    // textures are made. An argument that is not an array is taken as a single page.
    for (int32_t i = 0; i < pages->length; ++i) TgAdd_AddPage(&pages->items[i], TextureGroup_Get(groupIndex), groupIndex);
  } else {
    TgAdd_AddPage(&args[1], g, groupIndex);
  }
  // Holds the description to the end of the call, which keeps the frame and mask pointers in
  // TgSpriteDef valid while sprites are made.
  TgAdd_HeldCopy held(&args[2]);
  RValue& description = held.v;
  if (TgAdd_Struct(&description) == nullptr) {
    // The text is read from a second copy because description itself is overwritten with the
    // parsed value.
    TgAdd_HeldCopy text(&args[2]);
    const char* json = QnGetString(&text.v, 0);
    json_tokener_error err = json_tokener_success;
    const JsonTreeHold tree(json_tokener_parse_verbose(json != nullptr ? json : "", &err));
    if (tree.Get() != nullptr) {
      // JSON that parses but is not an object, such as [1, 2], is accepted here and then yields no
      // sprites.
      JsonToValue(&description, nullptr, tree.Get());
    } else {
      Error_Show("json parsing error - %s", json_tokener_error_desc(err));
    }
  }
  g_TgAdd.lastError.clear();
  if (!TgAdd_ReadDescription(&description, TextureGroup_Get(groupIndex), groupIndex)) {
    // By now the pages and sprites belong to the group, and nothing here takes them back.
    Error_Show("%s", g_TgAdd.lastError.c_str());
  }
}
