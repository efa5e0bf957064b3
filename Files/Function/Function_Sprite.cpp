// Function_Sprite: the sprite_* built-ins of the resource family (see the header).
#include "Files/Animation/Skeleton.h"
#include "Files/Function/Function_Sprite.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RValue.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics_API/DirectX11/TexturesM.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"
#include "Files/Run/TexturePages.h"
#include "Files/Graphics_API/PNG_Main.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sprite/Asset_Lookup.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_NineSlice.h"

namespace {

// The top byte is 0xFF and the other three are zero. F_SpriteSaveStrip fills its buffer with this
// value, so it shows wherever a frame's bitmap is smaller than the sprite.
constexpr uint32_t kSpriteStripBlack = 0xFF000000u;

// The sprite argument; a bad index is reported unless quiet.
CSprite* SpriteFn_Arg(RValue* args, int n, bool quiet, int32_t* indexOut = nullptr) {
  // The lookup is bounded by the current number of sprites, so an index from a script is checked
  // against the table as it stands at this call.
  const int32_t index = QnGetRef(args, n, kRefTypeSprite, Sprite_Count(), nullptr, quiet, false);
  // The index is handed out even when no sprite is found, since callers print it in their "not
  // found" messages. Only the returned pointer tells whether the sprite exists.
  if (indexOut != nullptr) *indexOut = index;
  return Sprite_Get(index);
}

void SpriteFn_Real(RValue& result, double v) { RValue_SetReal(&result, v); }

// Getters answering a real of the record, -1 without one.
template <typename Fn>
void SpriteFn_Getter(RValue& result, RValue* args, bool quiet, Fn read) {
  // The reader runs only on a record that was found, so the lambdas below need no null check. A
  // genuine value of -1, such as an origin of -1, looks the same to a script as a missing sprite.
  const CSprite* s = SpriteFn_Arg(args, 0, quiet);
  SpriteFn_Real(result, s != nullptr ? read(*s) : -1.0);
}

// The texture id behind each frame: its entry's page, or its own texture.
std::vector<int32_t> SpriteFn_FrameTextures(const CSprite& s) {
  // The result has one id per frame, in frame order, with -1 for a frame that has no source.
  // Frames that share a page repeat its id, as duplicates are not removed.
  std::vector<int32_t> ids;
  for (int32_t f = 0; f < s.frameCount; ++f) {
    // The choice between the two sources is made for the whole sprite: once the frames list has
    // any entry, the textures list is not consulted, even for a null or missing entry. With
    // frameCount 3 and two entries in frames, the third id is -1.
    if (!s.frames.empty()) {
      const uint8_t* e = static_cast<size_t>(f) < s.frames.size() ? s.frames[static_cast<size_t>(f)] : nullptr;
      ids.push_back(e != nullptr ? TexturePageEntry_Read(e, 0).texture : -1);
    } else {
      ids.push_back(static_cast<size_t>(f) < s.textures.size() ? s.textures[static_cast<size_t>(f)] : -1);
    }
  }
  return ids;
}

bool SpriteFn_IsVector(const CSprite& s) { return s.kind == kSpriteKindVectorSwf || s.kind == kSpriteKindVectorSvg; }

// Flushes (or prefetches) one sprite's pages; answers the built-in's result for it and whether
// the walk of a list goes on. `who` names the built-in in the messages.
struct SpriteResidency {
  // The value a single-sprite built-in hands straight to the script. The list built-ins do not
  // pass it on and answer their own 0 or -1.
  double result;
  bool goOn;
};

// Accepts a null sprite, which is why callers pass the lookup result on unchecked. It does not
// flush the vertex builder itself: a caller that frees textures does so beforehand.
SpriteResidency SpriteFn_Residency(const CSprite* s, int32_t index, bool flush, const char* who) {
  if (s == nullptr) {
    g_DebugConsole->Output("%s: Sprite id %d not found\n", who, index);
    // An unknown index does not end a list walk: the message is printed, the answer is 0 and the
    // next element is still handled.
    return {0.0, true};
  }
  if (SpriteFn_IsVector(*s)) {
    g_DebugConsole->Output("%s: not supported for vector sprites (sprite id %d)\n", who, index);
    return {-1.0, false};
  }
  // Skeleton sprites take their textures from the pages of their atlas, not from the frame lists,
  // so they need a branch of their own.
  if (s->kind == kSpriteKindSkeleton) {
    if (s->skeleton == nullptr) {
      g_DebugConsole->Output("%s: spine sprite does not have skeleton (sprite id %d)\n", who, index);
      return {-1.0, false};
    }
    for (int32_t page = 0; page < s->skeleton->GetPageCount(); ++page) {
      const int32_t id = s->skeleton->GetPageTexture(page);
      if (id == -1) {
        g_DebugConsole->Output("%s: spine sprite atlas texture not valid (sprite id %d)\n", who, index);
        // One page without a texture does not stop the others: the loop moves on to the next page.
        continue;
      }
      GR_Texture* t = flush ? GR_Texture_Exists(id) : GR_Texture_Get(id, false, false, false, true);
      // The same three tests guard both directions: there must be a record, it must have a device
      // texture, and it must not be marked borrowed. A page that fails any of them is passed over
      // without a message.
      if (t == nullptr || t->device_texture == nullptr || t->borrowed != 0) continue;
      if (flush) {
        FreeD3DTextureUnbound(t->device_texture);
      } else {
        PrepareD3DTexture(t->device_texture);
        TextureGroup_RefreshStatus(t->group);
      }
    }
    return {-1.0, false};
  }
  // Remembers the group of the last texture prepared, so the status refresh after the loop runs
  // once instead of once per frame. It stays -1 when nothing was prepared.
  int32_t group = -1;
  // An id of -1 from SpriteFn_FrameTextures is not filtered here. It goes to the texture lookup,
  // and a null answer is skipped by the tests below.
  for (int32_t id : SpriteFn_FrameTextures(*s)) {
    if (flush) {
      GR_Texture* t = GR_Texture_Exists(id);
      if (t != nullptr && t->device_texture != nullptr && t->borrowed == 0) FreeD3DTextureUnbound(t->device_texture);
    } else {
      GR_Texture* t = GR_Texture_Get(id, false, false, false, true);
      if (t != nullptr && t->device_texture != nullptr && t->borrowed == 0) {
        PrepareD3DTexture(t->device_texture);
        group = t->group;
      }
    }
  }
  if (!flush) TextureGroup_RefreshStatus(group);
  return {0.0, true};
}

// Shared body of the two list built-ins. It resolves each element itself and leaves the work to
// SpriteFn_Residency.
void SpriteFn_ResidencyMulti(RValue& result, RValue* args, bool flush, const char* who) {
  // Set first so that every early return below answers -1. Only a walk that reaches the end of the
  // list replaces it with 0.
  SpriteFn_Real(result, -1.0);
  if (RValue_Kind(&args[0]) != VALUE_ARRAY) {
    g_DebugConsole->Output("%s: parameter should be array of sprite indices\n", who);
    return;
  }
  RefArray* a = args[0].pRefArray;
  // An empty array with no item storage is accepted: the loop then does nothing and the answer is
  // 0. Null items are refused only when the length says there is something to read.
  if (a == nullptr || (a->length > 0 && a->items == nullptr)) {
    g_DebugConsole->Output("%s: array parameter invalid\n", who);
    return;
  }
  // Pending vertices may still refer to a texture about to be freed, so they go out first. Once is
  // enough for the whole list, because the loop queues no drawing. Prefetching frees nothing and
  // skips this.
  if (flush) VertexBuilder_Flush();
  for (int32_t i = 0; i < a->length; ++i) {
    // The array's items are read as if they were an argument list, with the element number as
    // argument number, so elements get the same checks as a directly passed sprite.
    const int32_t index = QnGetRef(a->items, i, kRefTypeSprite, Sprite_Count(), nullptr, false, false);
    const SpriteResidency r = SpriteFn_Residency(Sprite_Get(index), index, flush, who);
    // Work already done is not undone. For a list of bitmap, vector, bitmap, the first sprite is
    // handled, the vector one ends the walk, the third is untouched and the answer stays -1.
    if (!r.goOn) return;
  }
  SpriteFn_Real(result, 0.0);
}

}  // namespace

void F_SpriteFlush(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  int32_t index = -1;
  const CSprite* s = SpriteFn_Arg(args, 0, false, &index);
  // The vertices must go out before the call below frees any texture. With no sprite nothing will
  // be freed, so the batch is left alone.
  if (s != nullptr) VertexBuilder_Flush();
  SpriteFn_Real(result, SpriteFn_Residency(s, index, true, "sprite_flush").result);
}

void F_SpritePrefetch(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  int32_t index = -1;
  const CSprite* s = SpriteFn_Arg(args, 0, false, &index);
  SpriteFn_Real(result, SpriteFn_Residency(s, index, false, "sprite_prefetch").result);
}

void F_SpriteFlushMulti(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  SpriteFn_ResidencyMulti(result, args, true, "sprite_flush_multi");
}

void F_SpritePrefetchMulti(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  SpriteFn_ResidencyMulti(result, args, false, "sprite_prefetch_multi");
}

void F_SpriteExists(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  // The lookup is quiet, because asking about an index that names no sprite is a normal use of
  // this built-in and not an error.
  const int32_t index = QnGetRef(args, 0, kRefTypeSprite, Sprite_Count(), nullptr, true, true);
  SpriteFn_Real(result, Sprite_Exists(index) ? 1.0 : 0.0);
}

void F_SpriteGetName(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  const int32_t index = QnGetRef(args, 0, kRefTypeSprite, Sprite_Count(), nullptr, true, true);
  // No record is fetched here: the index goes to Sprite_GetName even when it names no sprite.
  RValue_SetStringCopy(&result, Sprite_GetName(index));
}

void F_SpriteGetNumber(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  SpriteFn_Getter(result, args, true, [](const CSprite& s) { return static_cast<double>(s.frameCount); });
}
void F_SpriteGetWidth(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  SpriteFn_Getter(result, args, true, [](const CSprite& s) { return static_cast<double>(s.width); });
}
// From here down to the bottom edge of the bounding box the getters report a bad index, while the
// frame count and width above stay quiet. The answer is -1 either way.
void F_SpriteGetHeight(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  SpriteFn_Getter(result, args, false, [](const CSprite& s) { return static_cast<double>(s.height); });
}
void F_SpriteGetXOffset(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  SpriteFn_Getter(result, args, false, [](const CSprite& s) { return static_cast<double>(s.originX); });
}
void F_SpriteGetYOffset(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  SpriteFn_Getter(result, args, false, [](const CSprite& s) { return static_cast<double>(s.originY); });
}
void F_SpriteGetBBoxMode(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  SpriteFn_Getter(result, args, false, [](const CSprite& s) { return static_cast<double>(s.bboxMode); });
}
void F_SpriteGetBBoxLeft(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  SpriteFn_Getter(result, args, false, [](const CSprite& s) { return static_cast<double>(s.bbox.left); });
}
void F_SpriteGetBBoxRight(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  SpriteFn_Getter(result, args, false, [](const CSprite& s) { return static_cast<double>(s.bbox.right); });
}
void F_SpriteGetBBoxTop(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  SpriteFn_Getter(result, args, false, [](const CSprite& s) { return static_cast<double>(s.bbox.top); });
}
void F_SpriteGetBBoxBottom(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  SpriteFn_Getter(result, args, false, [](const CSprite& s) { return static_cast<double>(s.bbox.bottom); });
}

void F_SpriteGetSpeed(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  int32_t index = -1;
  const CSprite* s = SpriteFn_Arg(args, 0, false, &index);
  if (s == nullptr) {
    g_DebugConsole->Output("Sprite id %d not found\n", index);
    SpriteFn_Real(result, -1.0);
    return;
  }
  // A sprite with a sequence plays at the sequence's speed, so that value wins over the sprite's
  // own. F_SpriteSetSpeed writes both, which keeps them equal after a set.
  SpriteFn_Real(result, s->sequence != nullptr ? s->sequence->playbackSpeed : s->playbackSpeed);
}

void F_SpriteGetSpeedType(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  int32_t index = -1;
  const CSprite* s = SpriteFn_Arg(args, 0, false, &index);
  if (s == nullptr) {
    g_DebugConsole->Output("Sprite id %d not found\n", index);
    SpriteFn_Real(result, -1.0);
    return;
  }
  // Must choose its source the same way as F_SpriteGetSpeed, or a script would get a speed from
  // one place and its unit from another.
  SpriteFn_Real(result, s->sequence != nullptr ? s->sequence->playbackSpeedType : s->playbackSpeedType);
}

void F_SpriteSetSpeed(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  int32_t index = -1;
  CSprite* s = SpriteFn_Arg(args, 0, false, &index);
  if (s == nullptr) {
    g_DebugConsole->Output("Sprite id %d not found\n", index);
    return;
  }
  // The sprite's fields are written first because the sequence is then filled from them. Neither
  // value is range-checked here.
  s->playbackSpeed = QnGetFloat(args, 1);
  s->playbackSpeedType = QnGetInt32(args, 2);
  if (s->sequence != nullptr) {
    s->sequence->playbackSpeed = s->playbackSpeed;
    s->sequence->playbackSpeedType = s->playbackSpeedType;
  }
}

void F_SpriteSetCacheSize(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) { SpriteFn_Real(result, 0.0); }

void F_SpriteGetTPE(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  SpriteFn_Arg(args, 0, false);
  if (RValue_Kind(&args[1]) != VALUE_REAL) Error_Show("%s argument %d should be a Real!", "sprite_get_tpe", 1);
  SpriteFn_Real(result, 0.0);
}

void F_SpriteSetOffset(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  int32_t index = -1;
  CSprite* s = SpriteFn_Arg(args, 0, false, &index);
  if (s == nullptr) return;
  s->originX = QnGetInt32(args, 1);
  s->originY = QnGetInt32(args, 2);
  // The radius depends on where the origin lies, so it is recomputed only after both coordinates
  // are in place.
  s->ComputeCullRadius();
  // Instances hold bounding boxes derived from the sprite. Without this mark they would go on
  // using boxes built around the old origin.
  Sprite_MarkInstanceBBoxesDirty(index);
}

void F_SpriteSetBBox(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  int32_t index = -1;
  CSprite* s = SpriteFn_Arg(args, 0, false, &index);
  if (s == nullptr) return;
  // The order is left, top, right, bottom. Unlike F_SpriteCollisionMask, this passes the edges on
  // as given, without swapping reversed ones.
  s->SetManualBBox({QnGetFloat(args, 1), QnGetFloat(args, 2), QnGetFloat(args, 3), QnGetFloat(args, 4)});
  Sprite_MarkInstanceBBoxesDirty(index);
}

void F_SpriteSetBBoxMode(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  int32_t index = -1;
  CSprite* s = SpriteFn_Arg(args, 0, false, &index);
  if (s == nullptr) return;
  const int32_t mode = QnGetInt32(args, 1);
  // Checked before anything is changed, so a refused call leaves the mode and the instances' boxes
  // as they were.
  if (mode == kBBoxModeAutomatic && s->kind == kSpriteKindSkeleton) {
    Error_Show("sprite_set_bbox_mode: bboxmode_automatic cannot be set on Spine sprites (except via the IDE)");
    return;
  }
  s->SetBBoxMode(mode);
  Sprite_MarkInstanceBBoxesDirty(index);
}

// Arguments 3 to 6 are the box, 2 the box mode and 7 the shape kind. Skeleton sprites take a
// shorter path that does not use arguments 1 and 8.
void F_SpriteCollisionMask(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  int32_t index = -1;
  CSprite* s = SpriteFn_Arg(args, 0, false, &index);
  float left = QnGetFloat(args, 3), top = QnGetFloat(args, 4), right = QnGetFloat(args, 5), bottom = QnGetFloat(args, 6);
  // Reversed edges are put in order before either path uses them: left 20 and right 4 become left
  // 4 and right 20.
  if (top > bottom) std::swap(top, bottom);
  if (left > right) std::swap(left, right);
  if (s == nullptr || s->frameCount <= 0) return;
  const int32_t mode = QnGetInt32(args, 2), kind = QnGetInt32(args, 7);
  if (s->kind == kSpriteKindVectorSwf || s->kind == kSpriteKindVectorSvg) {
    Error_Show("sprite_collision_mask: not supported for this sprite type");
    return;
  }
  if (s->kind == kSpriteKindSkeleton) {
    if (mode != kBBoxModeFullImage && mode != kBBoxModeManual) {
      Error_Show("sprite_collision_mask: bboxmode must be bboxmode_fullimage or bboxmode_manual for Spine sprites");
      return;
    }
    // As the messages show, 1 is the rectangular kind and 4 the spine kind. Both tests come before
    // the first write, so a refused call changes nothing.
    if (kind != 1 && kind != 4) {
      Error_Show("sprite_collision_mask: kind must be bboxkind_rectangular or bboxkind_spine for Spine sprites");
      return;
    }
    s->SetBBoxMode(mode);
    s->SetManualBBox({left, top, right, bottom});
    // Runs after the mode and the rectangle have been stored, so the box is computed from the new
    // settings and not the previous ones.
    s->ComputeBoundingBox();
    s->collisionKind = kind == 1 ? kCollisionKindBox : kCollisionKindSkeleton;
    Sprite_MarkInstanceBBoxesDirty(index);
    return;
  }
  if (kind == 4) Error_Show("sprite_collision_mask: kind cannot be bboxkind_spine for bitmap sprites");
  // Only kind 1 gives a plain box here; other kinds, 2 for instance, are recorded as precise. The
  // exact kind is not lost, as it is passed to SetCollisionMask below.
  s->collisionKind = kind == 1 ? kCollisionKindBox : kCollisionKindPrecise;
  // Any value above zero in argument 1 counts as true, so 0.5 does too. Argument 8 is forced into
  // 0 to 255: 300 becomes 255 and -5 becomes 0.
  s->SetCollisionMask(QnGetReal(args, 1) > 0.0, mode, {left, top, right, bottom}, kind,
                      std::clamp(QnGetInt32(args, 8), 0, 255));
  Sprite_MarkInstanceBBoxesDirty(index);
}

void F_SpriteDelete(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  int32_t index = -1;
  const CSprite* s = SpriteFn_Arg(args, 0, false, &index);
  // Sprites below the file count cannot be deleted by a script. With a file count of 10, index 9
  // is refused and index 10 may go. The answer -1 means refused or not found, while 0 means
  // Sprite_Delete itself failed.
  if (s == nullptr || index < Sprite_FileCount()) {
    SpriteFn_Real(result, -1.0);
    return;
  }
  SpriteFn_Real(result, Sprite_Delete(index) ? 1.0 : 0.0);
}

void F_SpriteNineSliceCreate(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  // The result is released before an object is written over it, so whatever it held is not dropped
  // unreleased.
  RValue_Free(&result);
  RValue_InitObject(&result, new CNineSliceData);
}

void F_SpriteGetNineSlice(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  SpriteFn_Real(result, -1.0);
  if (argc != 1) {
    Error_Show("Invalid number of arguments to sprite_get_nineslice() - should be 1 argument");
    return;
  }
  int32_t index = -1;
  CSprite* s = SpriteFn_Arg(args, 0, false, &index);
  if (s == nullptr) {
    g_DebugConsole->Output("Sprite id %d not found\n", index);
    return;
  }
  // A sprite without nine-slice data gets a fresh object on first request. It is attached to the
  // sprite before being returned, so a script that edits the returned object edits the sprite's
  // own data.
  if (s->nineSlice == nullptr) s->SetNineSlice(new CNineSliceData);
  RValue_Free(&result);
  RValue_InitObject(&result, s->nineSlice);
}

void F_SpriteSetNineSlice(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  SpriteFn_Real(result, -1.0);
  if (argc != 2) {
    Error_Show("Invalid number of arguments passed to sprite_set_nineslice() - should be 2 arguments");
    return;
  }
  int32_t index = -1;
  CSprite* s = SpriteFn_Arg(args, 0, false, &index);
  if (s == nullptr) {
    g_DebugConsole->Output("Sprite id %d not found\n", index);
    return;
  }
  RValue* v = &args[1];
  if (RValue_Kind(v) == VALUE_OBJECT) {
    // The kind tag is what makes the static_cast below valid, since that cast checks nothing at
    // run time. A null or different object falls through to the message at the end.
    if (v->pObj != nullptr && v->pObj->objectKind == kObjectKindNineSlice) {
      s->SetNineSlice(static_cast<CNineSliceData*>(v->pObj));
      return;
    }
  } else if (QnGetInt32(args, 1) == -1) {
    // The number -1 removes the nine-slice data. Any other value that is not an object reaches the
    // message below and leaves the sprite unchanged.
    s->SetNineSlice(nullptr);
    return;
  }
  g_DebugConsole->Output("Invalid second argument passed to sprite_set_nineslice() - should be a nineslice object\n");
}

void F_SpriteSave(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  const CSprite* s = SpriteFn_Arg(args, 0, false);
  const int32_t frame = QnGetInt32(args, 1);
  const char* file = QnGetString(args, 2);
  if (s == nullptr) return;
  // Every kind except bitmap is refused here, skeleton sprites included, although the message
  // speaks of vector sprites.
  if (s->kind != kSpriteKindBitmap) {
    Error_Show("sprite_save: not supported for vector sprites");
    return;
  }
  // The test for a negative frame comes before the cast to size_t, which would turn it into a huge
  // number. Frame numbers do not wrap round: frame 4 of a four-frame sprite has no bitmap and the
  // save fails.
  const CBitmap32* b = frame >= 0 && frame < s->frameCount && static_cast<size_t>(frame) < s->bitmaps.size()
                           ? s->bitmaps[static_cast<size_t>(frame)].get()
                           : nullptr;
  if (b == nullptr) {
    g_DebugConsole->Output("sprite_save() failed - no bitmap data available\n");
    return;
  }
  // The writer places the file through the save-area rules and refuses names outside it.
  write_png_file(file, reinterpret_cast<const uint8_t*>(b->GetData()), b->GetWidth(), b->GetHeight(), -1);
}

void F_SpriteSaveStrip(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  const CSprite* s = SpriteFn_Arg(args, 0, false);
  const char* file = QnGetString(args, 1);
  if (s == nullptr) return;
  if (s->kind != kSpriteKindBitmap) {
    Error_Show("sprite_save_strip: not supported for vector sprites");
    return;
  }
  if (s->frameCount < 1 || file == nullptr || *file == '\0' || s->width <= 0 || s->height <= 0) return;
  // The size test comes first so that the loop never indexes past the list. One missing frame is
  // enough to give up the whole strip.
  bool complete = s->bitmaps.size() >= static_cast<size_t>(s->frameCount);
  for (size_t f = 0; complete && f < static_cast<size_t>(s->frameCount); ++f) complete = s->bitmaps[f] != nullptr;
  // The strip's size is computed in 64 bits: a wide sprite with many frames must not wrap round.
  const int64_t stripWidth = static_cast<int64_t>(s->width) * s->frameCount;
  // The pixel count is capped at a quarter of INT32_MAX, so the size in bytes at four per pixel
  // also fits 32 bits. At 1000 by 1000, 500 frames give 500,000,000 pixels and pass, while 600
  // exceed the limit of 536,870,911. The same message covers missing and oversized strips.
  if (!complete || stripWidth > INT32_MAX || stripWidth * s->height > INT32_MAX / 4) {
    g_DebugConsole->Output("sprite_save_strip() failed - Missing bitmap data\n");
    return;
  }
  std::vector<uint32_t> strip(static_cast<size_t>(stripWidth) * static_cast<size_t>(s->height), kSpriteStripBlack);
  for (int32_t f = 0; f < s->frameCount; ++f) {
    const CBitmap32* b = s->bitmaps[static_cast<size_t>(f)].get();
    // The copied area is the smaller of bitmap and sprite. A larger bitmap is cropped, which keeps
    // it out of the next frame's columns; a smaller one leaves the fill visible to its right and
    // below.
    const int32_t w = std::min(b->GetWidth(), s->width), h = std::min(b->GetHeight(), s->height);
    for (int32_t y = 0; y < h; ++y) {
      // Rows are stepped by the bitmap's own width, not the sprite's, since the two may differ.
      const uint32_t* row = b->GetData() + static_cast<size_t>(y) * b->GetWidth();
      // Frames stand side by side, so a row starts at y times the strip width plus f times the
      // sprite width. For four frames 32 wide, the strip is 128 wide, and row 3 of frame 2 starts
      // at 3 * 128 + 2 * 32 = 448.
      std::copy(row, row + w, strip.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(y) * stripWidth + static_cast<size_t>(f) * s->width));
    }
  }
  // The narrowing of the width loses nothing, because anything above INT32_MAX was turned away
  // before the buffer was made.
  write_png_file(file, reinterpret_cast<const uint8_t*>(strip.data()), static_cast<int32_t>(stripWidth), s->height, -1);
}
