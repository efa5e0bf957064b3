// Function_SpriteInfo: sprite_get_info, sprite_get_uvs, sprite_get_texture and
// sprite_get_convex_hull (see Function_Sprite.h).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Files/Animation/Skeleton.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/RValue.h"
#include "Files/Code/Struct.h"
#include "Files/Function/Function_Sprite.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Object/Instance.h"
#include "Files/Run/TexturePages.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_NineSlice.h"

namespace {

// Sort key of the pivot. atan2 never returns more than about 3.14, so in the descending sort 8
// puts the pivot first.
constexpr float kHullPivotKey = 8.0f;
// Sort key for a point on the pivot's own row. It lies to the left, where atan2 would give +pi and
// place it right after the pivot. Minus two pi is below every atan2 result, so the point comes
// last and closes the outline.
constexpr float kHullSameRowKey = -6.2831855f;

// A hull corner relative to the sprite's origin. The key matters only while SpriteInfo_Hull sorts;
// midpoints made later carry 0.
struct HullPoint {
  float x, y, key;
};

// Sets the result to a new array of the reals.
void SpriteInfo_Reals(RValue& result, const std::vector<double>& values) {
  // The fields are written directly below, so whatever the result held has to be released first.
  RValue_Free(&result);
  RValue_InitUndefined(&result);
  result.pRefArray = Array_Create();
  result.pRefArray->ownerStamp = g_ArrayOwnerStamp;
  result.flags = 0;
  result.kind = VALUE_ARRAY;
  // Counts down with the test before the decrement, so the unsigned index ends at 0 without
  // wrapping: for two values it visits 1, then 0. An empty list leaves an empty array.
  for (size_t i = values.size(); i-- > 0;) {
    RValue item;
    RValue_InitReal(&item, values[i]);
    Array_SetElement(&result, &item, nullptr, static_cast<int32_t>(i));
  }
}

// The returned pointer is the same object that the value now holds, handed back so the caller can
// add keys. The old content of the value is not released, so pass a fresh or already freed one.
QnObjectBase* SpriteInfo_NewStruct(RValue* into) {
  QnObjectBase* object = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  Struct_InitPlain(object);
  RValue_InitObject(into, object);
  into->flags = 0;
  return object;
}

// Overwrites the value without releasing it, as SpriteInfo_NewStruct does, so it is meant for
// values that hold nothing yet.
void SpriteInfo_NewArray(RValue* into) {
  RValue_InitUndefined(into);
  into->pRefArray = Array_Create();
  into->pRefArray->ownerStamp = g_ArrayOwnerStamp;
  into->flags = 0;
  into->kind = VALUE_ARRAY;
}

// The hull of a frame's opaque pixels, in the order of the scan (see sprite_get_convex_hull).
std::vector<HullPoint> SpriteInfo_Hull(const CBitmap32* b, int32_t ox, int32_t oy) {
  std::vector<HullPoint> points;
  const int32_t w = b->GetWidth(), h = b->GetHeight();
  const uint32_t* px = b->GetData();
  // Rows are scanned from the highest y upwards, which makes the first point found a valid pivot:
  // no later point has a larger y.
  for (int32_t r = h - 1; r >= 0; --r) {
    int32_t first = -1, last = -1;
    for (int32_t c = 0; c < w; ++c) {
      // The top byte is alpha, and any value above 0 counts as opaque, even 1. The size_t cast
      // keeps the pixel offset from overflowing 32 bits.
      if ((px[static_cast<size_t>(r) * w + c] >> 24) == 0) continue;
      if (first < 0) first = c;
      last = c;
    }
    if (first < 0) continue;
    // Only the two ends of a row can be corners. The right end goes in first, so the pivot is the
    // rightmost opaque pixel of its row. Pixel indices are used as they are: column 9, row 7 with
    // origin (4, 4) gives (5, 3).
    points.push_back({static_cast<float>(last - ox), static_cast<float>(r - oy), 0.0f});
    // A row with a single opaque pixel adds one point, not the same point twice.
    if (first != last) points.push_back({static_cast<float>(first - ox), static_cast<float>(r - oy), 0.0f});
  }
  // A fully transparent frame has no pivot, so it must leave before points[0] is read.
  if (points.empty()) return points;
  const HullPoint pivot = points[0];
  points[0].key = kHullPivotKey;
  for (size_t i = 1; i < points.size(); ++i) {
    const float dx = points[i].x - pivot.x, dy = points[i].y - pivot.y;
    // Points on other rows have a smaller y than the pivot, so their angles lie between -pi and 0.
    // Sorted in descending order they run from the right side round to the left.
    points[i].key = dy == 0.0f ? kHullSameRowKey : std::atan2(dy, dx);
  }
  // Stable: points on one ray keep their scan order, nearer first, so every corner is kept.
  std::stable_sort(points.begin(), points.end(), [](const HullPoint& a, const HullPoint& b) { return a.key > b.key; });
  std::vector<HullPoint> stack;
  for (const HullPoint& s : points) {
    while (stack.size() >= 2) {
      const HullPoint& t = stack[stack.size() - 1];
      const HullPoint& u = stack[stack.size() - 2];
      // Cross product of the edges u-t and t-s. For u (4, 0), t (4, -4), s (0, -4) it is -16, so t
      // is a corner and stays. Zero means the three are in line, and the middle one is dropped.
      // The pivot is never popped, because popping needs two entries.
      if ((s.y - t.y) * (t.x - u.x) - (t.y - u.y) * (s.x - t.x) >= 0.0f) stack.pop_back(); else break;
    }
    stack.push_back(s);
  }
  return stack;
}

// Replaces the shortest edge by its midpoint until `limit` points remain.
void SpriteInfo_ReduceHull(std::vector<HullPoint>* hull, int32_t limit) {
  // Squared lengths are enough to find the shortest edge and spare the square root.
  auto length2 = [](const HullPoint& a, const HullPoint& b) { return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y); };
  // Each pass removes exactly one point. The second test stops at a single point whatever the
  // limit, since a lone point has no edge to merge.
  while (static_cast<int32_t>(hull->size()) > limit && hull->size() > 1) {
    std::vector<HullPoint>& h = *hull;
    const size_t n = h.size();
    size_t best = 0;
    float bestLength = length2(h[0], h[1 % n]);
    for (size_t i = 1; i < n; ++i) {
      // The modulo also measures the closing edge from the last point back to the first. The
      // strict comparison lets the earliest of equally short edges win.
      const float l = length2(h[i], h[(i + 1) % n]);
      if (l < bestLength) best = i, bestLength = l;
    }
    const size_t next = (best + 1) % n;
    // Both corners are replaced by the midpoint, so the result shrinks inwards: (4, 0) and (4, -2)
    // become (4, -1), and opaque pixels near the old corners may end up outside.
    const HullPoint mid{(h[best].x + h[next].x) / 2.0f, (h[best].y + h[next].y) / 2.0f, 0.0f};
    if (next != 0) {
      h[best] = mid;
      h.erase(h.begin() + static_cast<ptrdiff_t>(next));
    } else {
      // The closing edge was the shortest. The midpoint takes the last slot and the first point
      // goes, which keeps the remaining points in outline order.
      h[n - 1] = mid;
      h.erase(h.begin());
    }
  }
}

}  // namespace

void F_SpriteGetConvexHull(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  if (argc < 1 || argc > 3) {
    // With too many arguments the call carries on after the message and ignores the extra ones.
    // With none it must stop, as there is no sprite argument to read.
    Error_Show("sprite_get_convex_hull takes 1,2 or 3 parameters, called with %d\n", argc);
    if (argc < 1) return;
  }
  const int32_t index = QnGetRefChecked(args, 0, kRefTypeSprite, nullptr, true, true);
  // An omitted or undefined limit becomes -1, which leaves the hull at full size. A limit of 0 or
  // below has the same effect.
  const int32_t limit = argc >= 2 && RValue_Kind(&args[1]) != VALUE_UNDEFINED ? QnGetInt32(args, 1) : -1;
  const int32_t frame = argc >= 3 && RValue_Kind(&args[2]) != VALUE_UNDEFINED ? QnGetInt32(args, 2) : 0;
  std::vector<double> out;
  CSprite* s = Sprite_Get(index);
  // The hull needs pixels, so the frame bitmaps are made on first use. The list is checked again
  // below because it may still lack the wanted frame.
  if (s != nullptr && s->bitmaps.empty()) s->GenerateBitmaps();
  // The frame is not wrapped here, unlike in F_SpriteGetUVs: one out of range gives an empty
  // array.
  if (s != nullptr && frame >= 0 && static_cast<size_t>(frame) < s->bitmaps.size() && s->bitmaps[static_cast<size_t>(frame)]) {
    std::vector<HullPoint> hull = SpriteInfo_Hull(s->bitmaps[static_cast<size_t>(frame)].get(), s->originX, s->originY);
    if (limit > 0 && limit < static_cast<int32_t>(hull.size())) SpriteInfo_ReduceHull(&hull, limit);
    for (const HullPoint& p : hull) {
      out.push_back(p.x);
      out.push_back(p.y);
    }
  }
  // Runs for a missing sprite as well, so a script gets an array in either case. It is flat, x
  // then y, so four corners make eight numbers.
  SpriteInfo_Reals(result, out);
}

void F_SpriteGetUVs(RValue& result, QnObjectBase* self, QnObjectBase*, int, RValue* args) {
  const int32_t index = QnGetRef(args, 0, kRefTypeSprite, Sprite_Count(), nullptr, false, false);
  int32_t frame = QnGetInt32(args, 1);
  if (frame < 0) {
    if (self == nullptr || self->objectKind != OBJECT_KIND_INSTANCE) {
      Error_Show("sprite_get_uvs() can only be called with a negative index from an instance\n");
      return;
    }
    // Floor, not truncation, so an image index of -0.5 becomes frame -1 and wraps to the last
    // frame instead of the first.
    frame = static_cast<int32_t>(std::floor(static_cast<CInstance*>(self)->image_index));
  }
  const CSprite* s = Sprite_Get(index);
  if (s == nullptr) {
    Error_Show("Trying to get texture from non-existing sprite.");
    return;
  }
  if (s->kind != kSpriteKindBitmap) {
    Error_Show("sprite_get_uvs: not supported for non-bitmap sprites");
    return;
  }
  // The answer when there is no frame, no page entry or no usable texture: the whole texture, no
  // offset and nothing trimmed.
  std::vector<double> uvs = {0, 0, 1, 1, 0, 0, 1, 1};
  if (s->frameCount > 0 && !s->frames.empty()) {
    int32_t f = frame % s->frameCount;
    // The remainder keeps the sign of the frame: with 4 frames, -1 % 4 is -1, and adding 4 gives
    // frame 3.
    if (f < 0) f += s->frameCount;
    // frameCount and the entry list are separate, so a frame inside the count still needs its own
    // check against the list.
    const uint8_t* entry = static_cast<size_t>(f) < s->frames.size() ? s->frames[static_cast<size_t>(f)] : nullptr;
    if (entry != nullptr) {
      const TexturePageEntry e = TexturePageEntry_Read(entry, 0);
      const GR_Texture* t = GR_Texture_Get(e.texture);
      if (t != nullptr && t->width > 0 && t->height > 0) {
        const float iw = 1.0f / static_cast<float>(t->width), ih = 1.0f / static_cast<float>(t->height);
        // For a 32 by 16 piece at (64, 32) on a 256 by 128 texture the first four values are 0.25,
        // 0.25, 0.375, 0.375. The last two are the shares kept after trimming: a target width of
        // 24 out of 32 gives 0.75. A full size of 0 yields 1 instead of a division by zero.
        uvs = {e.sourceX * iw, e.sourceY * ih, (e.sourceX + e.sourceWidth) * iw, (e.sourceY + e.sourceHeight) * ih,
               static_cast<double>(e.targetX), static_cast<double>(e.targetY),
               e.fullWidth != 0 ? static_cast<double>(e.targetWidth) / e.fullWidth : 1.0,
               e.fullHeight != 0 ? static_cast<double>(e.targetHeight) / e.fullHeight : 1.0};
      }
    }
  }
  SpriteInfo_Reals(result, uvs);
}

void F_SpriteGetTexture(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  const int32_t index = QnGetRef(args, 0, kRefTypeSprite, Sprite_Count(), nullptr, false, false);
  const int32_t frame = QnGetInt32(args, 1);
  const CSprite* s = Sprite_Get(index);
  if (s == nullptr) {
    Error_Show("Trying to get texture from non-existing sprite.");
    return;
  }
  if (s->kind == kSpriteKindVectorSwf || s->kind == kSpriteKindVectorSvg) {
    // Refused kinds answer -1, while a missing sprite above leaves the result as the caller set
    // it.
    RValue_SetReal(&result, -1.0);
    Error_Show("sprite_get_texture: not supported for vector sprites");
    return;
  }
  if (s->kind == kSpriteKindSkeleton) {
    RValue_SetReal(&result, -1.0);
    Error_Show("sprite_get_texture: not supported for skeleton based sprites");
    return;
  }
  // The fields are written directly, so the old value is released first. The script receives a
  // pointer value, not a number it can do sums with.
  RValue_Free(&result);
  result.v64 = s->GetTPE(frame);
  result.flags = 0;
  result.kind = VALUE_PTR;
}

namespace {

// "frames": one struct per frame's texture-page entry, or the real 0 without frames.
void SpriteInfo_Frames(RValue* frames, const CSprite* s, int32_t n, QnObjectBase* owner) {
  if (n == 0) {
    RValue_InitReal(frames, 0.0);
    return;
  }
  SpriteInfo_NewArray(frames);
  for (int32_t i = n - 1; i >= 0; --i) {
    RValue item;
    QnObjectBase* f = SpriteInfo_NewStruct(&item);
    // Starts zeroed, so a frame without an entry still gets a struct, with zeros, and later frames
    // keep their indices.
    TexturePageEntry e{};
    if (static_cast<size_t>(i) < s->frames.size() && s->frames[static_cast<size_t>(i)] != nullptr) {
      e = TexturePageEntry_Read(s->frames[static_cast<size_t>(i)], 0);
    }
    const std::pair<const char*, double> keys[] = {
        {"x", e.sourceX},           {"y", e.sourceY},           {"w", e.sourceWidth},
        {"h", e.sourceHeight},      {"x_offset", e.targetX},    {"y_offset", e.targetY},
        {"crop_width", e.targetWidth}, {"crop_height", e.targetHeight}, {"original_width", e.fullWidth},
        {"original_height", e.fullHeight}, {"texture", e.texture}};
    for (const auto& [key, value] : keys) f->AddRealByName(key, value, 0);
    // The struct is complete before it is stored. f points into item, so it must not be used after
    // item is released.
    Array_SetElement(frames, &item, owner, i);
    RValue_Free(&item);
  }
}

// "messages": {frame, message} per message keyframe, or the real 0 without keys.
void SpriteInfo_Messages(RValue* out, const CSequence* seq, QnObjectBase* owner) {
  if (seq->messageKeyframes.keyframes.empty()) {
    RValue_InitReal(out, 0.0);
    return;
  }
  SpriteInfo_NewArray(out);
  for (size_t i = seq->messageKeyframes.keyframes.size(); i-- > 0;) {
    const CKeyframe* k = seq->messageKeyframes.keyframes[i];
    RValue item;
    QnObjectBase* m = SpriteInfo_NewStruct(&item);
    m->AddRealByName("frame", k->frame, 0);
    // The cast gives null both for a missing key and for a key of another type. Either then
    // reports an empty message.
    const auto* key = dynamic_cast<const CMessageEventKey*>(k->FirstKey());
    // Only the first event is reported, even if the key holds several.
    m->AddStringByName("message", key != nullptr && !key->events.empty() ? key->events[0].c_str() : "", 0);
    Array_SetElement(out, &item, owner, static_cast<int32_t>(i));
    RValue_Free(&item);
  }
}

// "frame_info": {frame, duration, image_index} per key of the first track; the real 0 without
// keys, undefined without tracks.
void SpriteInfo_FrameInfo(RValue* out, const CSequence* seq, QnObjectBase* owner) {
  // Scripts can tell three cases apart: undefined for no tracks, 0 for a first track without keys,
  // and an array otherwise.
  if (!seq->hasTracks) {
    RValue_InitUndefined(out);
    return;
  }
  if (seq->firstTrackKeyframes.keyframes.empty()) {
    RValue_InitReal(out, 0.0);
    return;
  }
  SpriteInfo_NewArray(out);
  for (size_t i = seq->firstTrackKeyframes.keyframes.size(); i-- > 0;) {
    const CKeyframe* k = seq->firstTrackKeyframes.keyframes[i];
    RValue item;
    QnObjectBase* f = SpriteInfo_NewStruct(&item);
    f->AddRealByName("frame", k->frame, 0);
    f->AddRealByName("duration", k->length, 0);
    const auto* key = dynamic_cast<const CSpriteFramesTrackKey*>(k->FirstKey());
    // A key of another type, or none, reports image 0, so the entry keeps all three of its fields.
    f->AddRealByName("image_index", key != nullptr ? key->imageIndex : 0, 0);
    Array_SetElement(out, &item, owner, static_cast<int32_t>(i));
    RValue_Free(&item);
  }
}

// Stores a value made by one of the builders above under the key and releases the builder's copy.
void SpriteInfo_Put(QnObjectBase* info, const char* key, RValue* value) {
  // Releasing the value here is what lets F_SpriteGetInfo use one local for several keys, as long
  // as it is initialised again before each use.
  info->AddRValueByName(key, value, 0);
  RValue_Free(value);
}

// An array of n elements made by `make` (filled last to first), or the real 0 when n is 0.
template <typename Make>
void SpriteInfo_List(QnObjectBase* info, const char* key, size_t n, Make make) {
  RValue value;
  if (n == 0) {
    RValue_InitReal(&value, 0.0);
  } else {
    SpriteInfo_NewArray(&value);
    for (size_t i = n; i-- > 0;) {
      RValue item;
      // The callback must initialise the item itself. It is also given the info struct, which it
      // needs as owner if it stores into an array of its own.
      make(i, &item, info);
      Array_SetElement(&value, &item, info, static_cast<int32_t>(i));
      RValue_Free(&item);
    }
  }
  SpriteInfo_Put(info, key, &value);
}

// The skeleton keys: atlas pages, animation and skin names, bones and slots of the setup pose.
void SpriteInfo_Skeleton(QnObjectBase* info, const CSkeletonSprite* k) {
  info->AddRealByName("num_atlas", k->GetPageCount(), 0);
  // The callbacks capture raw pointers. That holds because SpriteInfo_List calls them before it
  // returns and keeps none.
  SpriteInfo_List(info, "atlas_textures", static_cast<size_t>(k->GetPageCount()), [k](size_t i, RValue* item, QnObjectBase*) {
    RValue_InitReal(item, k->GetPageTexture(static_cast<int32_t>(i)));
  });
  info->AddBoolByName("premultiplied", k->IsPremultiplied(), 0);
  const SkSkeletonData* d = k->data;
  // Without skeleton data only the atlas keys and the premultiplied flag exist. The name, bone and
  // slot keys are then absent, not empty.
  if (d == nullptr) return;
  SpriteInfo_List(info, "animation_names", d->animations.size(), [d](size_t i, RValue* item, QnObjectBase*) {
    RValue_InitStringCopy(item, d->animations[i]->name.c_str());
  });
  SpriteInfo_List(info, "skin_names", d->skins.size(), [d](size_t i, RValue* item, QnObjectBase*) {
    RValue_InitStringCopy(item, d->skins[i]->name.c_str());
  });
  SpriteInfo_List(info, "bones", d->bones.size(), [d](size_t i, RValue* item, QnObjectBase*) {
    const SkBoneData* b = d->bones[i];
    QnObjectBase* o = SpriteInfo_NewStruct(item);
    if (b->parent != nullptr) o->AddStringByName("parent", b->parent->name.c_str(), 0);
    else {
      // A bone without a parent still gets the key, set to undefined, so scripts can read it on
      // every bone.
      RValue u;
      RValue_InitUndefined(&u);
      o->AddRValueByName("parent", &u, 0);
    }
    o->AddStringByName("name", b->name.c_str(), 0);
    const std::pair<const char*, double> keys[] = {{"index", b->index}, {"length", b->length}, {"x", b->x},
                                                   {"y", b->y}, {"rotation", b->rotation}, {"scale_x", b->scaleX},
                                                   {"scale_y", b->scaleY}, {"shear_x", b->shearX},
                                                   {"shear_y", b->shearY}, {"transform_mode", 0}};
    for (const auto& [key, value] : keys) o->AddRealByName(key, value, 0);
  });
  SpriteInfo_List(info, "slots", d->slots.size(), [d, k](size_t i, RValue* item, QnObjectBase* owner) {
    const SkSlotData* s = d->slots[i];
    QnObjectBase* o = SpriteInfo_NewStruct(item);
    o->AddStringByName("name", s->name.c_str(), 0);
    o->AddRealByName("index", s->index, 0);
    o->AddStringByName("bone", s->boneData != nullptr ? s->boneData->name.c_str() : "(none)", 0);
    o->AddStringByName("attachment", s->attachmentName.c_str(), 0);
    const std::pair<const char*, double> keys[] = {{"red", s->color.r}, {"green", s->color.g}, {"blue", s->color.b},
                                                   {"alpha", s->color.a}, {"blend_mode", s->blendMode}};
    for (const auto& [key, value] : keys) o->AddRealByName(key, value, 0);
    // The dark colour keys exist only on slots that have one, so a script has to test for them
    // before reading.
    if (s->hasDark) {
      const std::pair<const char*, double> dark[] = {{"dark_red", s->darkColor.r}, {"dark_green", s->darkColor.g},
                                                     {"dark_blue", s->darkColor.b}, {"dark_alpha", s->darkColor.a}};
      for (const auto& [key, value] : dark) o->AddRealByName(key, value, 0);
    }
    // Attachment names come from the sprite, looked up by slot name, and not from the slot data.
    // This is why the callback captures both pointers.
    const std::vector<std::string> names = k->GetSlotAttachmentNames(s->name.c_str());
    RValue list;
    // Built by hand and not with SpriteInfo_List, so a slot without attachments gives an empty
    // array where the other lists give 0.
    SpriteInfo_NewArray(&list);
    for (size_t n = names.size(); n-- > 0;) {
      RValue text;
      RValue_InitStringCopy(&text, names[n].c_str());
      Array_SetElement(&list, &text, owner, static_cast<int32_t>(n));
      RValue_Free(&text);
    }
    o->AddRValueByName("attachments", &list, 0);
    RValue_Free(&list);
  });
}

}  // namespace

void F_SpriteGetInfo(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  const int32_t index = QnGetRef(args, 0, kRefTypeSprite, Sprite_Count(), nullptr, false, false);
  const CSprite* s = Sprite_Get(index);
  // Returns without a message and with the result untouched.
  if (s == nullptr) return;
  // SpriteInfo_NewStruct overwrites without releasing, so the old result has to go first.
  RValue_Free(&result);
  QnObjectBase* info = SpriteInfo_NewStruct(&result);
  // A bitmap sprite whose first entry is null is reported as having no frames: num_subimages is 0
  // and "frames" is the real 0, whatever frameCount says.
  const bool missingFirst = s->kind == kSpriteKindBitmap && !s->frames.empty() && s->frames[0] == nullptr;
  const int32_t n = missingFirst ? 0 : s->frameCount;
  info->AddRealByName("width", s->width, 0);
  info->AddRealByName("height", s->height, 0);
  info->AddRealByName("xoffset", s->originX, 0);
  info->AddRealByName("yoffset", s->originY, 0);
  info->AddBoolByName("transparent", s->transparent, 0);
  info->AddBoolByName("smooth", s->smooth, 0);
  info->AddBoolByName("preload", s->preload, 0);
  info->AddRealByName("type", s->kind, 0);
  info->AddRealByName("bbox_left", s->bbox.left, 0);
  info->AddRealByName("bbox_top", s->bbox.top, 0);
  info->AddRealByName("bbox_right", s->bbox.right, 0);
  info->AddRealByName("bbox_bottom", s->bbox.bottom, 0);
  info->AddStringByName("name", Sprite_GetName(index), 0);
  info->AddRealByName("num_subimages", n, 0);
  // If the sprite has a sequence, its speed and speed type win over the sprite's own fields. Both
  // lines must choose the same source, or the number would be paired with the wrong unit.
  info->AddRealByName("frame_speed", s->sequence != nullptr ? s->sequence->playbackSpeed : s->playbackSpeed, 0);
  info->AddRealByName("frame_type", s->sequence != nullptr ? s->sequence->playbackSpeedType : s->playbackSpeedType, 0);
  info->AddBoolByName("use_mask", s->collisionKind == kCollisionKindPrecise, 0);
  info->AddBoolByName("rotated_bounds", s->collisionKind == kCollisionKindRotatedRect, 0);
  // Counts the masks in use, and falls back to the stored ones while that list is empty.
  info->AddRealByName("num_masks", static_cast<double>(!s->masks.empty() ? s->masks.size() : s->storedMasks.size()), 0);
  RValue value;
  if (s->kind == kSpriteKindBitmap) {
    SpriteInfo_Frames(&value, s, n, info);
    SpriteInfo_Put(info, "frames", &value);
  }
  if (s->kind == kSpriteKindSkeleton && s->skeleton != nullptr) SpriteInfo_Skeleton(info, s->skeleton);
  if (s->nineSlice != nullptr) {
    // Passes on the sprite's existing nine-slice object instead of building a struct from its
    // fields, as is done for the other keys.
    info->AddObjectByName("nineslice", s->nineSlice, 0);
  } else {
    RValue_InitUndefined(&value);
    SpriteInfo_Put(info, "nineslice", &value);
  }
  // Both sequence keys are still added, as undefined. This branch returns early, so a key added
  // after it would be missing on sprites without a sequence.
  if (s->sequence == nullptr) {
    RValue_InitUndefined(&value);
    SpriteInfo_Put(info, "frame_info", &value);
    RValue_InitUndefined(&value);
    SpriteInfo_Put(info, "messages", &value);
    return;
  }
  SpriteInfo_Messages(&value, s->sequence, info);
  SpriteInfo_Put(info, "messages", &value);
  SpriteInfo_FrameInfo(&value, s->sequence, info);
  SpriteInfo_Put(info, "frame_info", &value);
}
