// Function_SpriteRuntime: run-time sprite built-ins (see the header).
#include "Files/Function/Function_SpriteRuntime.h"

#include <memory>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RValue.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Platform/TBitmap.h"
#include "Files/Sprite/Asset_Lookup.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_LoadImage.h"
#include "Files/Sprite/Sprite_Runtime.h"

namespace {

// Replaces whatever result held with a sprite reference. The index is not checked, so -1 is
// wrapped in a reference just like a real index.
void SpriteRtFn_SetRef(RValue& result, int32_t index) {
  // The old value must be freed first: the lines below overwrite its fields directly, and anything
  // it held could no longer be reached.
  RValue_Free(&result);
  result.v64 = RefValue_Make(kRefTypeSprite, index);
  result.flags = 0;
  result.kind = VALUE_REF;
}

// The index alone does not show that a sprite exists, so callers look it up with Sprite_Get or
// Sprite_Exists and handle a miss themselves.
int32_t SpriteRtFn_Index(RValue* args, int n) {
  return QnGetRef(args, n, kRefTypeSprite, Sprite_Count(), nullptr, false, false);
}

bool SpriteRtFn_IsVector(const CSprite* s) { return s->kind == kSpriteKindVectorSwf || s->kind == kSpriteKindVectorSvg; }

// An image taken from a surface, destroyed on every way out: building frames from it may be refused.
using SpriteRtFn_Image = std::unique_ptr<TBitmap, void (*)(TBitmap*)>;

// The surface rectangle as an image, zero where it leaves the surface, or null.
SpriteRtFn_Image SpriteRtFn_Grab(RValue* args, int first) {
  // Five arguments in a row are read from first on: surface, x, y, width, height. With first = 1
  // the surface is argument 1 and the height argument 5.
  const int32_t surface = QnGetRefChecked(args, first, kRefTypeSurface, nullptr, false, false);
  int32_t x = QnGetInt32(args, first + 1), y = QnGetInt32(args, first + 2);
  int32_t w = QnGetInt32(args, first + 3), h = QnGetInt32(args, first + 4);
  // unique_ptr does not run its deleter on null, so Destroy is not reached when there is no image.
  const auto destroy = [](TBitmap* b) { b->Destroy(); };
  // The rectangle is passed by address, so the screenshot below uses the values this call leaves
  // behind, which may differ from the script's.
  if (!GR_Surface_BoundRegion(surface, &x, &y, &w, &h)) return SpriteRtFn_Image(nullptr, destroy);
  return SpriteRtFn_Image(GR_Surface_Screenshot_Part(surface, x, y, w, h), destroy);
}

// The kind refusals shared by sprite_assign and sprite_merge: missing, vector, skeleton.
bool SpriteRtFn_PairRefused(const CSprite* d, const CSprite* s, const char* who, const char* missing) {
  // Has to come first, since the checks below read the kind through both pointers.
  if (d == nullptr || s == nullptr) {
    Error_Show("%s", missing);
    return true;
  }
  // The first match decides the message, and both vector checks precede the skeleton ones: a
  // skeleton destination with a vector source is reported as a vector source.
  if (SpriteRtFn_IsVector(d)) {
    Error_Show("%s: not supported for vector sprites - destination sprite is a vector sprite", who);
    return true;
  }
  if (SpriteRtFn_IsVector(s)) {
    Error_Show("%s: not supported for vector sprites - source sprite is a vector sprite", who);
    return true;
  }
  if (d->kind == kSpriteKindSkeleton) {
    Error_Show("%s: not supported for skeleton based sprites - destination sprite is a skeleton sprite", who);
    return true;
  }
  if (s->kind == kSpriteKindSkeleton) {
    Error_Show("%s: not supported for skeleton based sprites - source sprite is a skeleton sprite", who);
    return true;
  }
  return false;
}

}  // namespace

void F_SpriteAdd(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  const char* path = QnGetString(args, 0);
  const int32_t frames = QnGetInt32(args, 1);
  // Only numbers above zero switch the flag on: 0.4 counts as true, 0 and -1 as false.
  const bool remove = QnGetReal(args, 2) > 0.0;
  const bool smooth = QnGetReal(args, 3) > 0.0;
  const int32_t x = QnGetInt32(args, 4), y = QnGetInt32(args, 5);
  SpriteRtFn_SetRef(result, Sprite_Add(path, frames, false, remove, smooth, x, y, false));
}

void F_SpriteAddExt(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  const char* path = QnGetString(args, 0);
  const int32_t frames = QnGetInt32(args, 1);
  const int32_t x = QnGetInt32(args, 2), y = QnGetInt32(args, 3);
  SpriteRtFn_SetRef(result, Sprite_AddAsync(path, frames, x, y, QnGetBool(args, 4)));
}

void F_SpriteReplace(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  const int32_t index = SpriteRtFn_Index(args, 0);
  const char* path = QnGetString(args, 1);
  const int32_t frames = QnGetInt32(args, 2);
  const bool remove = QnGetReal(args, 3) > 0.0;
  const bool smooth = QnGetReal(args, 4) > 0.0;
  const int32_t x = QnGetInt32(args, 5), y = QnGetInt32(args, 6);
  // Checked after all arguments are read, so a report about a bad argument comes before the -1 for
  // a missing sprite.
  if (!Sprite_Exists(index)) {
    SpriteRtFn_SetRef(result, -1);
    return;
  }
  const bool ok = Sprite_Replace(index, path, frames, true, remove, smooth, x, y);
  SpriteRtFn_SetRef(result, ok ? 1 : 0);
}

void F_SpriteCreateFromSurface(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  const int32_t w = QnGetInt32(args, 3), h = QnGetInt32(args, 4);
  // An empty size is refused before Sprite_AddNew, so no sprite is created for it.
  if (w <= 0 || h <= 0) {
    SpriteRtFn_SetRef(result, -1);
    return;
  }
  const bool remove = QnGetReal(args, 5) > 0.0;
  const bool smooth = QnGetReal(args, 6) > 0.0;
  const int32_t x = QnGetInt32(args, 7), y = QnGetInt32(args, 8);
  const int32_t index = Sprite_AddNew(nullptr);
  // Set before the surface is read: if no image can be taken, the script still receives the new
  // sprite's reference.
  SpriteRtFn_SetRef(result, index);
  const SpriteRtFn_Image image = SpriteRtFn_Grab(args, 0);
  if (image == nullptr) return;
  // The image is only lent and is destroyed when this function returns, so the sprite must not
  // keep the pointer. The last flag is the opposite of remove.
  Sprite_Get(index)->CreateFromBitmap(image.get(), true, remove, smooth, false, x, y, !remove);
}

void F_SpriteAddFromSurface(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  CSprite* s = Sprite_Get(SpriteRtFn_Index(args, 0));
  if (s == nullptr) return;
  // Tests for the bitmap kind rather than against the vector kinds, so skeleton sprites are turned
  // away here too.
  if (s->kind != kSpriteKindBitmap) {
    Error_Show("sprite_add_from_surface: not supported with vector sprites");
    return;
  }
  // A sprite with nothing in bitmaps is refused before the surface is read.
  if (s->bitmaps.empty()) {
    Error_Show("sprite_add_from_surface() requires the destination sprite to have been duplicated");
    return;
  }
  const bool remove = QnGetReal(args, 6) > 0.0;
  const bool smooth = QnGetReal(args, 7) > 0.0;
  // The destination sprite takes argument 0, so the surface and its rectangle are arguments 1 to 5
  // and the two flags follow at 6 and 7.
  const SpriteRtFn_Image image = SpriteRtFn_Grab(args, 1);
  if (image == nullptr) return;
  s->AddFrameFromBitmap(image.get(), remove, smooth, !remove);
  // Every early return above skips this, so boxes are marked only once the frame has been handed
  // over.
  Sprite_MarkInstanceBBoxesDirty(s->index);
}

void F_SpriteDuplicate(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  const int32_t index = SpriteRtFn_Index(args, 0);
  const CSprite* s = Sprite_Get(index);
  // A missing sprite answers -1, while the refusals below show an error and leave result as it
  // came in.
  if (s == nullptr) {
    SpriteRtFn_SetRef(result, -1);
    return;
  }
  if (SpriteRtFn_IsVector(s)) {
    Error_Show("sprite_duplicate: not supported for vector sprites");
    return;
  }
  if (s->kind == kSpriteKindSkeleton) {
    Error_Show("sprite_duplicate: not supported for skeleton based sprites");
    return;
  }
  SpriteRtFn_SetRef(result, Sprite_Duplicate(index));
}

void F_SpriteAssign(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  const int32_t d = SpriteRtFn_Index(args, 0), s = SpriteRtFn_Index(args, 1);
  // The sprites are looked up only for the kind checks; the assignment itself works on the
  // indices.
  if (SpriteRtFn_PairRefused(Sprite_Get(d), Sprite_Get(s), "sprite_assign", "Cannot assign to or from non-existing sprite")) return;
  if (!Sprite_Assign(d, s)) {
    Error_Show("Error assigning a sprite.");
    return;
  }
  // Only the destination is marked, as the source is not the sprite being assigned to.
  Sprite_MarkInstanceBBoxesDirty(d);
}

void F_SpriteMerge(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  const int32_t d = SpriteRtFn_Index(args, 0), s = SpriteRtFn_Index(args, 1);
  CSprite* dest = Sprite_Get(d);
  CSprite* source = Sprite_Get(s);
  if (SpriteRtFn_PairRefused(dest, source, "sprite_merge", "Cannot merge to or from non-existing sprite")) return;
  // Both pointers are non-null here, and neither sprite is vector or skeleton. Both arguments may
  // name the same sprite, in which case Merge gets its own sprite as the source.
  dest->Merge(source);
  Sprite_MarkInstanceBBoxesDirty(d);
}

void F_SpriteSetAlphaFromSprite(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  CSprite* d = Sprite_Get(SpriteRtFn_Index(args, 0));
  CSprite* s = Sprite_Get(SpriteRtFn_Index(args, 1));
  // A missing sprite ends the call silently, unlike sprite_assign and sprite_merge, which show an
  // error.
  if (d == nullptr || s == nullptr) return;
  if (d->kind != kSpriteKindBitmap) {
    Error_Show("sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to change is a vector sprite");
    return;
  }
  if (s->kind != kSpriteKindBitmap) {
    Error_Show("sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to derive transparency from is a vector sprite");
    return;
  }
  // Argument 0 is the sprite that changes and argument 1 supplies the transparency; both are
  // bitmap sprites by this point.
  d->SetAlphaFromSprite(s);
}
