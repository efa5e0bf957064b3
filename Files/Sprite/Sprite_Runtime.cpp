// Sprite_Runtime: run-time sprite creation and editing (see the header).
#include "Files/Sprite/Sprite_Runtime.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Frame.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/DirectX11/TexturesM.h"
#include "Files/Platform/TBitmap.h"
#include "Files/Run/TexturePages.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_NineSlice.h"

namespace {

// Eleven int16 fields at 2 bytes make 22. SpriteRt_MakeEntry copies exactly this many bytes out of
// its array, so the field list and this number have to change together.
constexpr size_t kSpriteRtEntryBytes = 22;
constexpr uint32_t kSpriteRtRawFlags = 0x80;
constexpr uint32_t kSpriteRtDdsFlag = 0x100;
constexpr int32_t kSpriteRtPlaceholderSize = 64;

// Page entries hold int16 values, so anything wider saturates instead of wrapping: 40000 is stored
// as 32767, where a bare cast would give -25536. Texture ids pass through here too, and -1 stays
// -1.
int16_t SpriteRt_Clamp16(int32_t v) { return static_cast<int16_t>(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX)); }

// A separately allocated 22-byte entry of eleven int16 values, in file order.
std::unique_ptr<uint8_t[]> SpriteRt_MakeEntry(const TexturePageEntry& e) {
  const int16_t v[11] = {e.sourceX, e.sourceY, e.sourceWidth, e.sourceHeight, e.targetX, e.targetY,
                         e.targetWidth, e.targetHeight, e.fullWidth, e.fullHeight, e.texture};
  std::unique_ptr<uint8_t[]> p(new uint8_t[kSpriteRtEntryBytes]);
  memcpy(p.get(), v, kSpriteRtEntryBytes);
  return p;
}

// Both lists have their room before either grows, and a refused registration takes the entry out
// again: the lists keep one length.
void SpriteRt_AppendOwned(CSprite* s, const TexturePageEntry& e) {
  std::unique_ptr<uint8_t[]> entry = SpriteRt_MakeEntry(e);
  // Room doubles plus four, so a list that fills at 0, 4 and 12 entries grows to 4, 12 and 28.
  // With the room made first, neither push_back below has to allocate.
  if (s->ownedFrames.size() == s->ownedFrames.capacity()) s->ownedFrames.reserve(s->ownedFrames.size() * 2 + 4);
  if (s->frames.size() == s->frames.capacity()) s->frames.reserve(s->frames.size() * 2 + 4);
  // The address is taken before the move. Moving the unique_ptr does not move the bytes, so the
  // pointer in frames stays good for as long as ownedFrames holds the entry.
  uint8_t* raw = entry.get();
  s->ownedFrames.push_back(std::move(entry));
  s->frames.push_back(raw);
  try {
    GR_Texture_RegisterEntry(raw);
  } catch (...) {
    s->frames.pop_back();
    s->ownedFrames.pop_back();
    throw;
  }
}

CBitmap32* SpriteRt_BitmapFrom(IBitmap* bitmap, bool removeBackground, bool smooth, bool plain) {
  return CBitmap32::FromBitmap(bitmap, removeBackground, smooth, plain);
}

// A copy of a texture read back whole, in the same format; -1 when it cannot be read.
int32_t SpriteRt_CopyTexture(int32_t id) {
  GR_Texture* t = GR_Texture_Get(id, false, false, true, true);
  if (t == nullptr || t->device_texture == nullptr || t->width <= 0 || t->height <= 0) return -1;
  PrepareD3DTexture(t->device_texture);
  uint8_t* read = GR_Texture_ReadPixels(t->device_texture, 0, 0, t->width, t->height);
  if (read == nullptr) return -1;
  const int32_t format = t->device_texture->format;
  // The byte count follows the texture's own format: 64 x 32 texels at 4 bytes each give 8192.
  const int32_t bytes = t->width * t->height * D3DTexture_BytesPerTexel(format);
  const int32_t copy = GR_Texture_CreateFromPixels(t->width, t->height, read, bytes, format, 0);
  // The read-back buffer belongs to this function and goes back through free once the new texture
  // has been made from it.
  free(read);
  return copy;
}

}  // namespace

// The frames list is emptied only when its pointers lead into ownedFrames. A borrowed list points
// at entries that belong elsewhere, so it stays in use.
void CSprite::FreeOwnedFrames() {
  if (ownsFrames) frames.clear();
  ownedFrames.clear();
  ownsFrames = false;
}

// Drops the textures the sprite had and makes one per bitmap, so that textures[i] belongs to frame
// i. CreateFrameEntries copies these ids into its entries, so this runs first and the entries are
// rebuilt after it.
void CSprite::CreateTextures(bool useRawData, bool rawIsDDS) {
  for (int32_t& id : textures) {
    if (id >= 0) GR_Texture_Unload(id);
    // Reset at once, because the early return below keeps the list and would otherwise leave ids
    // of unloaded textures in it.
    id = -1;
  }
  // Borrowed entries already name the textures they draw from, so such a sprite gets none of its
  // own.
  if (!frames.empty() && !ownsFrames) return;
  textures.assign(static_cast<size_t>(std::max(0, frameCount)), -1);
  // Bounded by both lists: a frame count of 5 with 3 bitmaps leaves ids 3 and 4 at -1.
  for (size_t i = 0; i < textures.size() && i < bitmaps.size(); ++i) {
    const CBitmap32* b = bitmaps[i].get();
    if (b == nullptr) continue;
    if (useRawData) {
      int32_t bytes = 0;
      const uint32_t* data = b->GetData(&bytes);
      textures[i] = GR_Texture_CreateFromPixels(b->GetWidth(), b->GetHeight(), data, bytes, rawFormat,
                                                kSpriteRtRawFlags | (rawIsDDS ? kSpriteRtDdsFlag : 0));
    } else {
      textures[i] = GR_Texture_CreateFromBitmap(b);
    }
    if (preload && textures[i] >= 0) GR_Texture_Prefetch(textures[i]);
  }
}

// Gives each bitmap an owned entry that covers its whole texture: a 64 x 48 bitmap gets source and
// target 0, 0, 64, 48 and a full size of 64 x 48. Borrowed frames are left as they are.
void CSprite::CreateFrameEntries() {
  if (!frames.empty() && !ownsFrames) return;
  // Made aside and swapped in whole: a refusal part-way leaves the sprite the frames it had, still
  // its own, rather than a part of a list that no later call would take as the sprite's.
  std::vector<std::unique_ptr<uint8_t[]>> owned;
  std::vector<uint8_t*> list;
  owned.reserve(bitmaps.size());
  list.reserve(bitmaps.size());
  for (size_t i = 0; i < bitmaps.size(); ++i) {
    const CBitmap32* b = bitmaps[i].get();
    // A missing bitmap still gets an entry, of size 0 x 0, so entry numbers keep matching frame
    // numbers.
    const int16_t w = SpriteRt_Clamp16(b != nullptr ? b->GetWidth() : 0);
    const int16_t h = SpriteRt_Clamp16(b != nullptr ? b->GetHeight() : 0);
    const int16_t tex = SpriteRt_Clamp16(i < textures.size() ? textures[i] : -1);
    owned.push_back(SpriteRt_MakeEntry({0, 0, w, h, 0, 0, w, h, w, h, tex}));
    list.push_back(owned.back().get());
  }
  try {
    for (uint8_t* e : list) GR_Texture_RegisterEntry(e);
  } catch (...) {
    // The roll-back walks the whole list, including entries the failed loop did not reach. It runs
    // before unwinding releases their storage.
    for (uint8_t* e : list) GR_Texture_UnregisterEntry(e);
    throw;
  }
  // The old entries go only after all the new ones are registered. The moves that follow cannot
  // throw, so the sprite does not end up between two lists.
  FreeOwnedFrames();
  frames = std::move(list);
  ownedFrames = std::move(owned);
  ownsFrames = true;
}

// Rebuilds the sprite as a single frame. The size, frame count and preload flag are set before the
// helpers run because CreateTextures reads them; after that come bitmap, texture, entry, box and
// masks. A null bitmap gives a size of 0 x 0 with a frame count of 1.
void CSprite::CreateFromBitmap(IBitmap* bitmap, bool precise, bool removeBackground, bool smoothOn, bool preloadOn,
                               int32_t xOrigin, int32_t yOrigin, bool plain) {
  ClearKeepingPlace();
  frameCount = 1;
  width = bitmap != nullptr ? bitmap->GetWidth() : 0;
  height = bitmap != nullptr ? bitmap->GetHeight() : 0;
  bboxMode = kBBoxModeAutomatic;
  transparent = removeBackground;
  smooth = smoothOn;
  preload = preloadOn;
  collisionKind = precise ? kCollisionKindPrecise : kCollisionKindBox;
  originX = xOrigin;
  originY = yOrigin;
  // Owned before the list grows: a refused growth frees the frame.
  std::unique_ptr<CBitmap32> frame(SpriteRt_BitmapFrom(bitmap, removeBackground, smoothOn, plain));
  bitmaps.push_back(std::move(frame));
  CreateTextures(false, false);
  CreateFrameEntries();
  ComputeBoundingBox();
  BuildPreciseMasks();
}

// Appends one frame and makes a texture for that frame alone, keeping those of earlier frames,
// while the entries are rebuilt for the whole list. The first frame sets the sprite's size and
// later ones are resized to it: a 100 x 50 picture added to a 32 x 32 sprite becomes 32 x 32.
void CSprite::AddFrameFromBitmap(IBitmap* bitmap, bool removeBackground, bool smoothOn, bool plain) {
  if (frameCount <= 0 && bitmap != nullptr) {
    width = bitmap->GetWidth();
    height = bitmap->GetHeight();
  }
  frameCount = std::max(0, frameCount) + 1;
  // Brings the list to the old frame count so the new bitmap lands at the last index. With 3
  // frames and no bitmaps, slots 0 to 2 become null and the new one is number 3.
  bitmaps.resize(static_cast<size_t>(frameCount - 1));
  std::unique_ptr<CBitmap32> frame(SpriteRt_BitmapFrom(bitmap, removeBackground, smoothOn, plain));
  if (frame == nullptr) frame.reset(new CBitmap32(width, height, 0));
  // The vector takes ownership on the next line, but the object itself stays where it is, so this
  // pointer remains usable below.
  CBitmap32* added = frame.get();
  bitmaps.push_back(std::move(frame));
  FreeOwnedFrames();
  added->Resize(width, height);
  textures.resize(static_cast<size_t>(frameCount), -1);
  int32_t& id = textures.back();
  // A slot added by the resize holds -1. One that was there before may hold a live texture, which
  // must go before its id is overwritten.
  if (id >= 0) GR_Texture_Unload(id);
  id = GR_Texture_CreateFromBitmap(added);
  if (preload && id >= 0) GR_Texture_Prefetch(id);
  CreateFrameEntries();
  if (bboxMode == kBBoxModeAutomatic) {
    float o[4];
    added->GetOpaqueBounds(o);
    // With one frame there is no earlier box worth joining. Later frames widen it: 4, 4, 20, 20
    // joined with 2, 6, 18, 25 gives 2, 4, 20, 25.
    if (frameCount == 1) {
      bbox = {o[0], o[1], o[2], o[3]};
    } else {
      bbox = {std::min(bbox.left, o[0]), std::min(bbox.top, o[1]), std::max(bbox.right, o[2]), std::max(bbox.bottom, o[3])};
    }
  } else {
    ComputeBoundingBox();
  }
  BuildPreciseMasks();
}

// Appends the source's frames in one of two ways. A destination with bitmaps, or with no frames
// yet, takes bitmap copies and rebuilds its textures and entries. One that has only textures takes
// copies of the source's textures and scaled entries. A destination with borrowed frames is
// refused.
void CSprite::Merge(CSprite* source) {
  if (source == nullptr) return;
  if (frameCount <= 0) {
    width = source->width;
    height = source->height;
  }
  if (fromGameFile || (!frames.empty() && !ownsFrames)) {
    Error_Show("sprite_merge() requires the destination sprite to have been either duplicated or loaded dynamically");
    return;
  }
  // Merging a sprite into itself appends its frames once: take the count before growing.
  const int32_t added = std::max(0, source->frameCount);
  if (!bitmaps.empty() || frameCount <= 0) {
    bitmaps.resize(static_cast<size_t>(std::max(0, frameCount)));
    for (int32_t j = 0; j < added; ++j) {
      // Looked up afresh in each round because the list grows here when source is this sprite.
      // Since j stays below the count taken earlier, just the original frames are read.
      const CBitmap32* have = static_cast<size_t>(j) < source->bitmaps.size() ? source->bitmaps[static_cast<size_t>(j)].get() : nullptr;
      std::unique_ptr<CBitmap32> b(have != nullptr ? new CBitmap32(*have) : GenerateBitmapDataForFrame(source, j));
      if (b == nullptr) b.reset(new CBitmap32(width, height, 0));
      if (b->GetWidth() != width || b->GetHeight() != height) b->Resize(width, height);
      bitmaps.push_back(std::move(b));
    }
    // Raised before CreateTextures, which sizes the texture list from it.
    frameCount = std::max(0, frameCount) + added;
    CreateTextures(false, false);
    CreateFrameEntries();
    ComputeBoundingBox();
  } else {
    // Factors from the source's size to this sprite's: 32 wide into 64 wide gives 2. A source side
    // of 0 gives 1 and avoids the division.
    const double sx = source->width != 0 ? static_cast<double>(width) / source->width : 1.0;
    const double sy = source->height != 0 ? static_cast<double>(height) / source->height : 1.0;
    std::vector<std::pair<int32_t, int32_t>> copied;  // source texture id -> copy
    const size_t sourceEntries = source->frames.size();
    std::vector<TexturePageEntry> entries;
    // All entries are read before the first append. In a self-merge the loop below grows the very
    // list they come from.
    for (size_t i = 0; i < sourceEntries; ++i) entries.push_back(TexturePageEntry_Read(source->frames[i], 0));
    for (TexturePageEntry e : entries) {
      int32_t copy = -1;
      auto it = std::find_if(copied.begin(), copied.end(), [&](const auto& p) { return p.first == e.texture; });
      if (it != copied.end()) {
        copy = it->second;
      } else {
        copy = SpriteRt_CopyTexture(e.texture);
        // Frames on one texture share one copy. A failed copy is remembered as -1 too, so the same
        // texture is not read a second time.
        copied.emplace_back(e.texture, copy);
        textures.push_back(copy);
      }
      // Target values are scaled and cut to whole numbers: 15 at a factor of 1.5 gives 22. The
      // source rectangle stays as it was because the copied texture has the size of the original.
      e.targetWidth = SpriteRt_Clamp16(static_cast<int32_t>(e.targetWidth * sx));
      e.targetHeight = SpriteRt_Clamp16(static_cast<int32_t>(e.targetHeight * sy));
      e.targetX = SpriteRt_Clamp16(static_cast<int32_t>(e.targetX * sx));
      e.targetY = SpriteRt_Clamp16(static_cast<int32_t>(e.targetY * sy));
      e.texture = SpriteRt_Clamp16(copy);
      SpriteRt_AppendOwned(this, e);
    }
    ownsFrames = true;
    frameCount += static_cast<int32_t>(entries.size());
    bbox = {std::min(bbox.left, static_cast<float>(source->bbox.left * sx)),
            std::min(bbox.top, static_cast<float>(source->bbox.top * sy)),
            std::max(bbox.right, static_cast<float>(source->bbox.right * sx)),
            std::max(bbox.bottom, static_cast<float>(source->bbox.bottom * sy))};
  }
  BuildPreciseMasks();
}

// Takes the alpha of each bitmap from the brightness of a source frame, repeating the source's
// frames when it has fewer. Both sprites must own their frames and hold bitmaps.
void CSprite::SetAlphaFromSprite(CSprite* source) {
  if (source == nullptr || source->frameCount <= 0) return;
  if (!ownsFrames || bitmaps.empty()) {
    Error_Show("sprite_set_alpha_from_sprite() requires the destination sprite to have been duplicated");
    return;
  }
  if (!source->ownsFrames || source->bitmaps.empty()) {
    Error_Show("sprite_set_alpha_from_sprite() requires the source sprite to have been duplicated");
    return;
  }
  // Copies first: a sprite taking alpha from itself must read the pixels it had.
  std::vector<CBitmap32> from;
  for (const auto& b : source->bitmaps) from.emplace_back(b ? *b : CBitmap32());
  for (size_t i = 0; i < bitmaps.size(); ++i) {
    if (!bitmaps[i]) continue;
    // Two source frames over five bitmaps are used as 0, 1, 0, 1, 0. The list cannot be empty
    // here, since a source without bitmaps was refused above.
    const CBitmap32& src = from[i % from.size()];
    if (src.IsValid()) bitmaps[i]->SetAlphaFromBrightness(&src);
  }
  CreateTextures(false, false);
  CreateFrameEntries();
}

// Replaces this sprite with a copy of a bitmap sprite; a null source, another kind or the sprite
// itself changes nothing. The self test has to come before Clear, which would otherwise empty the
// source. How the pictures are copied depends on whether the source borrows its frames, owns
// textures without bitmaps, or has bitmaps.
void CSprite::CopyFrom(const CSprite* source) {
  if (source == nullptr || source == this || source->kind != kSpriteKindBitmap) return;
  Clear();
  width = source->width;
  height = source->height;
  bbox = source->bbox;
  transparent = source->transparent;
  smooth = source->smooth;
  preload = source->preload;
  bboxMode = source->bboxMode;
  collisionKind = source->collisionKind;
  originX = source->originX;
  originY = source->originY;
  frameCount = source->frameCount;
  cullRadius = source->cullRadius;
  if (!source->frames.empty() && !source->ownsFrames) {
    // Copies the pointers, not the entries, so both sprites draw from the same page entries and no
    // texture is made.
    frames = source->frames;
    for (const auto& b : source->bitmaps) {
      bitmaps.push_back(std::unique_ptr<CBitmap32>(b ? new CBitmap32(*b) : nullptr));
    }
  } else if (source->ownsFrames && source->bitmaps.empty()) {
    // The pictures exist only as textures here, as after a merge without bitmaps. Each distinct
    // texture is copied once and the entries are pointed at the copies.
    std::vector<std::pair<int32_t, int32_t>> copied;
    for (const uint8_t* raw : source->frames) {
      TexturePageEntry e = TexturePageEntry_Read(raw, 0);
      auto it = std::find_if(copied.begin(), copied.end(), [&](const auto& p) { return p.first == e.texture; });
      int32_t copy;
      if (it != copied.end()) {
        copy = it->second;
      } else {
        copy = SpriteRt_CopyTexture(e.texture);
        copied.emplace_back(e.texture, copy);
        textures.push_back(copy);
      }
      e.texture = SpriteRt_Clamp16(copy);
      SpriteRt_AppendOwned(this, e);
    }
    ownsFrames = true;
  } else {
    for (const auto& b : source->bitmaps) {
      bitmaps.push_back(std::unique_ptr<CBitmap32>(b ? new CBitmap32(*b) : new CBitmap32(width, height, 0)));
    }
    CreateTextures(false, false);
    CreateFrameEntries();
  }
  BuildPreciseMasks();
  if (source->nineSlice != nullptr) {
    // A separate settings object, so that a later change to one sprite's insets does not reach the
    // other. Its mesh is marked dirty so the first tiled draw builds its own.
    auto* settings = new CNineSliceData;
    settings->CopySettingsFrom(*source->nineSlice);
    settings->meshDirty = true;
    SetNineSlice(settings);
  }
}

// Copies the sprite into a new slot. If the copy came without bitmaps, they are generated and the
// copy gets its own textures and entries, which is the state SetAlphaFromSprite demands.
int32_t Sprite_Duplicate(int32_t index) {
  const CSprite* source = Sprite_Get(index);
  if (source == nullptr) return -1;
  const int32_t copyIndex = Sprite_AddNew(nullptr);
  CSprite* copy = Sprite_Get(copyIndex);
  copy->CopyFrom(source);
  if (copy->bitmaps.empty() && copy->GenerateBitmaps()) {
    // The stretch between source and target size is recorded only in these entries, and the calls
    // below replace them.
    std::vector<TexturePageEntry> remembered;
    for (const uint8_t* raw : copy->frames) remembered.push_back(TexturePageEntry_Read(raw, 0));
    // A borrowed list has to be emptied, or CreateTextures and CreateFrameEntries would both
    // return early.
    if (!copy->ownsFrames) copy->frames.clear();
    copy->CreateTextures(false, false);
    copy->CreateFrameEntries();
    for (size_t f = 0; f < remembered.size() && f < copy->frames.size(); ++f) {
      const TexturePageEntry& r = remembered[f];
      if (r.sourceWidth <= 0 || r.sourceHeight <= 0) continue;
      // Whole-number division: a target of 64 from a source of 32 gives 2, and 40 from 32 gives 1.
      const int32_t fx = r.targetWidth / r.sourceWidth, fy = r.targetHeight / r.sourceHeight;
      TexturePageEntry e = TexturePageEntry_Read(copy->frames[f], 0);
      e.targetWidth = e.fullWidth = SpriteRt_Clamp16(fx * e.targetWidth);
      e.targetHeight = e.fullHeight = SpriteRt_Clamp16(fy * e.targetHeight);
      // This assignment frees the entry that frames[f] still points to, so it is read before this
      // line and pointed at the new one just after.
      copy->ownedFrames[f] = SpriteRt_MakeEntry(e);
      GR_Texture_RegisterEntry(copy->ownedFrames[f].get());
      copy->frames[f] = copy->ownedFrames[f].get();
    }
  }
  Sprite_Place(copyIndex);
  return copyIndex;
}

// The destination may be an empty slot, the source may not. The source is checked before the two
// indices are compared, so assigning an empty slot to itself answers false.
bool Sprite_Assign(int32_t destination, int32_t source) {
  if (destination < 0 || destination >= Sprite_Count() || source < 0 || source >= Sprite_Count()) return false;
  CSprite* from = Sprite_Get(source);
  if (from == nullptr) return false;
  if (destination == source) return true;
  Sprite_FillHole(destination)->CopyFrom(from);
  Sprite_Place(destination);
  return true;
}

SpriteExtensionLoad* Sprite_CreateForExtension(int32_t* outIndex, int32_t a, int32_t b, int32_t c, int32_t d) {
  const int32_t index = Sprite_AddNew(nullptr);
  if (outIndex != nullptr) *outIndex = index;
  return new SpriteExtensionLoad{index, c, a, b, d};
}

int32_t Sprite_CreatePlaceholder(int32_t index) {
  const int32_t surface = GR_Surface_Create(kSpriteRtPlaceholderSize, kSpriteRtPlaceholderSize, -1, kSurfaceFormatRGBA8);
  if (surface < 0) return -1;
  if (!GR_Surface_SetTarget(0, surface, -1)) {
    GR_Surface_Free(surface, true);
    return -1;
  }
  // Half of 64 is 32, so a circle at 32, 32 with radius 32 just reaches the edges of the surface.
  const float half = kSpriteRtPlaceholderSize / 2.0f;
  Draw_Circle(half, half, half, false);
  TBitmap* image = GR_Surface_Screenshot_Part(surface, 0, 0, kSpriteRtPlaceholderSize, kSpriteRtPlaceholderSize);
  CSprite* s = Sprite_Get(index);
  if (s != nullptr && image != nullptr) s->CreateFromBitmap(image, true, true, true, false, 0, 0, false);
  if (image != nullptr) image->Destroy();
  // The target is reset before the surface is freed, so drawing is not left pointed at a surface
  // that is gone.
  GR_Surface_ResetTarget();
  GR_Surface_Free(surface, true);
  return index;
}
