// SkeletonSkin: what scripts change on a skeleton record: skins by name and skin objects, custom
// region attachments made from sprite frames, slot attachments and colours, bones through ds_maps
// (see Skeleton.h).
//
// Invariant: a held skin object is a collector root while any record holds it (holderCount > 0).
// Custom attachments borrow their sprite's texture: their one-page atlases never unload it.
#include <cmath>
#include <cstring>

#include "Files/Animation/Skeleton.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/GC.h"
#include "Files/Code/RValue.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Object/Instance.h"
#include "Files/Run/TexturePages.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Support/DS_List.h"
#include "Files/Support/DS_Map.h"
#include "Files/Support/DS_Tables.h"
#include "Platform/ListGrowth.h"
#include "Platform/MemoryManager.h"

namespace {

// Radians are needed only where an instance's image_angle, held in degrees, goes into sin and cos.
constexpr float kSkeletonSkinPi = 3.14159265358979323846f;
// SetBoneState compares positions with this tolerance, because a point that goes through two float
// rotations seldom comes back exactly equal.
constexpr float kSkeletonBoneSameSpot = 0.01f;

// Reads a signed 16-bit field, low byte first, from single bytes, so the entry needs no alignment.
// Bytes 2C 01 give 300, and FF FF gives -1.
int16_t SkeletonEntry_I16(const uint8_t* e, uint32_t at) {
  return static_cast<int16_t>(static_cast<uint16_t>(e[at]) | static_cast<uint16_t>(e[at + 1]) << 8);
}

// The number under a key of a map, when there is one.
bool SkeletonMap_Number(CDS_Map* map, const char* key, float* out) {
  // The lookup key is a temporary copy. It is freed straight after Find, before any return, so no
  // path leaks it; the entry found belongs to the map and is still readable.
  RValue k;
  RValue_InitStringCopy(&k, key);
  const DsMapEntry* e = map->Find(&k);
  RValue_Free(&k);
  if (e == nullptr) return false;
  const uint32_t kind = RValue_Kind(&e->value);
  // Any other kind counts as missing and leaves *out untouched. The setters below rely on this:
  // they pass bone fields directly, so an absent or non-numeric key keeps the present value.
  if (kind != VALUE_REAL && kind != VALUE_INT32 && kind != VALUE_INT64 && kind != VALUE_BOOL) return false;
  *out = kind == VALUE_REAL ? static_cast<float>(e->value.val) : static_cast<float>(RValue_Int32Of(&e->value));
  return true;
}

void SkeletonMap_Real(CDS_Map* map, const char* key, double value) { map->AddStringKey(key, value, nullptr); }

// Turns the bone's skeleton-space position by minus image_angle, then moves it to the instance.
// With the instance at (100, 100), angle 90 and a bone at (10, 0), c is 0 and s is -1, giving
// (100, 90). SetBoneState undoes exactly this, so the two must change together.
void SkeletonBone_World(const SkBone* bone, const CInstance* instance, float* wx, float* wy) {
  const float t = -instance->image_angle * kSkeletonSkinPi / 180.0f;
  const float c = std::cos(t), s = std::sin(t);
  *wx = c * bone->worldX - s * bone->worldY + instance->x;
  *wy = s * bone->worldX + c * bone->worldY + instance->y;
}

}  // namespace

// ---- skin objects -------------------------------------------------------------------------------

CSkeletonSkin::CSkeletonSkin(SkSkin* made) : QnObjectBase(0, VALUE_UNSET), skin(made) {
  // The kind is set before the collector is told of the object, so it is registered with its final
  // kind.
  objectKind = kObjectKindSkeletonSkin;
  GC_RegisterObject(this);
}

// Releases the members first, then deletes the object itself; the caller must not touch it
// afterwards.
void CSkeletonSkin::Free(bool recycle) {
  ReleaseMembers(recycle);
  delete this;
}

// The batched counterpart of Free: variables are handed to the collector's batch, and the object
// is deleted here just the same.
void CSkeletonSkin::FreeBatched(bool recycle, GCBatch* batch) {
  FreeVarsBatched(recycle, batch);
  delete this;
}

// Runs the base step first, then deletes the skin if this object owns it. A skin it does not own
// is left for its owner.
void CSkeletonSkin::PreFree() {
  QnObjectBase::PreFree();
  if (ownsSkin != 0) {
    Sk_Delete(skin);
    // Cleared so that nothing reaches the deleted skin through this object; SetSkinObject turns
    // away an object whose skin is null.
    skin = nullptr;
  }
}

// Builds a new skin by merging the named skins of the loaded data in the order given. A name that
// is not found is logged and skipped, so the result may hold fewer skins than asked for, or none,
// and is still returned.
CSkeletonSkin* CSkeletonInstance::CreateSkin(const char* name, const char* const* names, int32_t count) {
  SkSkin* made = Sk_New<SkSkin>(name != nullptr ? name : "");
  try {
    for (int32_t i = 0; i < count; ++i) {
      const SkSkin* from = data != nullptr ? data->FindSkin(names[i]) : nullptr;
      if (from == nullptr) {
        g_DebugConsole->Output("Skin %s not found in skeleton\n", names[i]);
        continue;
      }
      made->AddSkin(from);
    }
    return new CSkeletonSkin(made);
  } catch (...) {
    // Until its object holds it, the skin is this call's alone; it gives back what it counted.
    Sk_Delete(made);
    throw;
  }
}

// Puts a script-made skin on the skeleton and keeps its object alive meanwhile. Setting the skin
// already worn changes nothing, so the holder is not counted twice and the slots are not reset.
void CSkeletonInstance::SetSkinObject(CSkeletonSkin* object) {
  if (skeleton == nullptr || object == nullptr || object->skin == nullptr) return;
  if (object->skin == skeleton->skin) return;
  if (skinObject != nullptr) {
    // The skeleton lets go of the skin before the object is released, since that release may
    // remove the last thing keeping the skin alive. SetSkin below then starts from no skin instead
    // of an old pointer.
    skeleton->skin = nullptr;
    ReleaseSkinObject();
  }
  skinObject = object;
  // Only the step from 0 to 1 holders adds the root. A second record wearing the same object
  // raises the count to 2 without adding it again.
  if (object->holderCount++ == 0) GC_AddRoot(object);
  skeleton->SetSkin(object->skin);
  // Must follow SetSkin, because the reset looks up setup attachments through the skin now worn.
  Skeleton_ResetSlots(skeleton);
}

// Switches to a skin of the loaded data, first dropping any skin object held. A null name means
// the default skin; with no default the call ends there, after the object has already been
// released.
void CSkeletonInstance::SetSkinByName(const char* name) {
  if (skeleton == nullptr) return;
  if (skinObject != nullptr) {
    skeleton->skin = nullptr;
    ReleaseSkinObject();
  }
  if (name == nullptr) {
    if (data->defaultSkin == nullptr) return;
    name = data->defaultSkin->name.c_str();
  }
  // The same name again keeps the slots as scripts left them. After a skin object was dropped the
  // skin is null, so this shortcut is not taken and the named skin is set afresh.
  if (skeleton->skin != nullptr && skeleton->skin->name == name) return;
  // An unknown name leaves the slots alone; they are reset only when the skin was really changed.
  if (skeleton->SetSkinByName(name)) Skeleton_ResetSlots(skeleton);
}

// The text belongs to the skin, so the pointer is good only while that skin lives. With no
// skeleton or no skin the answer is an empty string, not null.
const char* CSkeletonInstance::GetSkinName() const {
  return skeleton != nullptr && skeleton->skin != nullptr ? skeleton->skin->name.c_str() : "";
}

// Puts draw order, colours and attachments back to the setup pose. Colours and custom attachments
// that scripts gave to slots are lost here, so they have to be applied again after a skin change.
void Skeleton_ResetSlots(SkSkeleton* skeleton) {
  skeleton->drawOrder = skeleton->slots;
  for (SkSlot* slot : skeleton->slots) {
    slot->color = slot->data->color;
    if (slot->hasDark) slot->darkColor = slot->data->darkColor;
    const SkString& setup = slot->data->attachmentName;
    // A slot with no setup attachment is emptied explicitly; otherwise it would keep showing
    // whatever it held under the previous skin.
    slot->SetAttachment(setup.empty() ? nullptr : skeleton->GetAttachment(slot->data->index, setup.c_str()));
  }
}

// ---- custom attachments -------------------------------------------------------------------------

void CSkeletonInstance::CreateAttachmentFromSprite(const char* name, const CSprite* sprite, int32_t f, float x, float y,
                                                   float xscale, float yscale, float rotation, int32_t colour, float alpha,
                                                   bool replace) {
  // Checks both the frame list and the count, since the wrap below divides by the number of frames
  // and an empty list would mean a remainder by zero.
  if (sprite->frames.empty() || sprite->frameCount <= 0) {
    g_ReleaseConsole->Output("ERROR: Sprite '%s' is not valid for use as an attachment\n", sprite->name != nullptr ? sprite->name : "");
    return;
  }
  const int32_t count = static_cast<int32_t>(sprite->frames.size());
  // Wraps the frame number both ways. With 4 frames, 5 gives 1, and -1 gives (-1 + 4) % 4 = 3; the
  // added count is needed because % keeps the sign in C++.
  const uint8_t* e = sprite->frames[static_cast<size_t>(((f % count) + count) % count)];
  const int32_t texture = e != nullptr ? GR_Texture_EntryTexture(e) : -1;
  const GR_Texture* t = texture >= 0 ? GR_Texture_Get(texture, true) : nullptr;
  if (e == nullptr || t == nullptr) return;  // nothing to show: no attachment is made
  // Position and size on the texture page are in pixels. They are kept as floats for the texture
  // coordinates worked out below.
  const float xe = SkeletonEntry_I16(e, kTpeSourceX), ye = SkeletonEntry_I16(e, kTpeSourceY);
  const float we = SkeletonEntry_I16(e, kTpeSourceWidth), he = SkeletonEntry_I16(e, kTpeSourceHeight);
  // Factors from pixels to 0..1 coordinates. On a page 256 wide, a frame at 64 that is 32 wide
  // runs from 0.25 to 0.375. A page without a size gives factor 0, which avoids a division by
  // zero.
  const float iw = t->width > 0 ? 1.0f / t->width : 0.0f, ih = t->height > 0 ? 1.0f / t->height : 0.0f;
  // A stored size that differs from the full size means the frame was trimmed. This is only a
  // warning: the attachment is still made, with the trimmed size.
  if (we != SkeletonEntry_I16(e, kTpeFullWidth) || he != SkeletonEntry_I16(e, kTpeFullHeight)) {
    g_DebugConsole->Output("WARNING: Sprite '%s' is cropped, sprites used by Spine must be uncropped\n",
                           sprite->name != nullptr ? sprite->name : "");
  }
  SkColor c;
  // Red is in the lowest byte: 0x0000FF gives r = 1, g = 0, b = 0. Alpha comes separately and is
  // passed on as given.
  c.Set(static_cast<float>(colour & 0xFF) / 255.0f, static_cast<float>((colour >> 8) & 0xFF) / 255.0f,
        static_cast<float>((colour >> 16) & 0xFF) / 255.0f, alpha);
  AddCustomAttachment(name, sprite->name != nullptr ? sprite->name : "", texture, static_cast<int32_t>(we),
                      static_cast<int32_t>(he), xe * iw, ye * ih, (xe + we) * iw, (ye + he) * ih,
                      x - SkeletonEntry_I16(e, kTpeTargetX), y - SkeletonEntry_I16(e, kTpeTargetY), xscale, yscale,
                      rotation, c, replace);
}

// Builds a one-page, one-region atlas around the texture, has a loader make a region attachment
// from it, then appends both or swaps them in for the one of the same name. The new attachment is
// complete before an old one is touched, so a failure while building leaves the old one in use.
void CSkeletonInstance::AddCustomAttachment(const char* name, const char* pageName, int32_t texture, int32_t width,
                                            int32_t height, float uLeft, float vTop, float uRight, float vBottom, float x,
                                            float y, float xscale, float yscale, float rotation, const SkColor& colour,
                                            bool replace) {
  // Index of the attachment to swap out; -1 means the new one is appended.
  int32_t replacing = -1;
  for (int32_t i = 0; i < attachmentCount; ++i) {
    if (attachments[static_cast<size_t>(i)]->name != name) continue;
    if (replace) {
      replacing = i;
      break;
    }
    Error_Show("Custom attachment with name '%s' already exists", name);
  }
  // The page's holder first: refused, the call has made nothing yet.
  auto* holder = MemoryManager_Required(static_cast<SkeletonPageHolder*>(VL_ALLOC(sizeof(SkeletonPageHolder))));
  *holder = SkeletonPageHolder{nullptr, texture, 1};
  SkAtlas* atlas = nullptr;
  SkAttachmentLoader* loader = nullptr;
  SkRegionAttachment* a = nullptr;
  try {
    // Three pointers start as null and are filled in turn, so the handler below can tell how far
    // the call got and dispose of just that.
    atlas = SkAtlas_CreateEmpty();
    SkAtlasPage* page = SkAtlas_AddPage(atlas, pageName);
    page->rendererObject = holder;  // from here the atlas's disposal frees the holder
    // With no usable texture the page keeps the size it was created with; the region's coordinates
    // come ready-made from the caller and do not depend on it.
    if (const GR_Texture* t = texture >= 0 ? GR_Texture_Get(texture, true) : nullptr) {
      page->width = t->width;
      page->height = t->height;
    }
    // The region gets the attachment's own name because the loader finds its region by name in the
    // atlas; the same name is passed to CreateAttachment as both name and path.
    SkAtlasRegion* region = SkAtlas_AddRegion(atlas, name, page);
    region->width = width;
    region->height = height;
    // Original size equal to the packed size tells the runtime that no border was trimmed, so the
    // corners are not inset.
    region->originalWidth = width;
    region->originalHeight = height;
    region->u = uLeft;
    region->v = vTop;
    region->u2 = uRight;
    region->v2 = vBottom;
    loader = SkAttachmentLoader_Create(atlas);
    a = static_cast<SkRegionAttachment*>(loader->CreateAttachment(
        data != nullptr && !data->skins.empty() ? data->skins[0] : nullptr, kSkAttachmentRegion, name, name));
    SkAttachmentLoader_Dispose(loader);
    // Cleared because the list growth below can still throw, and the handler would otherwise
    // dispose of the loader a second time.
    loader = nullptr;
    if (replacing < 0) {
      // Room in both lists before either takes the attachment: they stay the same length.
      List_RoomForOneMore(attachments);
      List_RoomForOneMore(attachmentAtlases);
    }
  } catch (...) {
    // A refusal part-way keeps nothing the call made; the holder borrows its texture, so the
    // texture stays.
    SkAttachment_Dispose(a);
    SkAttachmentLoader_Dispose(loader);
    // Decides who frees the holder, and must be read before the atlas and its page are gone. If
    // the page already has it, disposing of the atlas frees it; if not, it is freed here. A wrong
    // answer means a leak or a double free.
    const bool held = atlas != nullptr && atlas->pages != nullptr && atlas->pages->rendererObject == holder;
    // The flag is raised just for the atlas disposal and lowered straight after, as at each place
    // here that disposes of a custom atlas.
    g_Skeleton.disposing = true;
    SkAtlas_Dispose(atlas);
    g_Skeleton.disposing = false;
    if (!held) VL_FREE(holder);
    throw;
  }
  a->x = x;
  a->y = y;
  a->scaleX = xscale;
  a->scaleY = yscale;
  a->rotation = rotation;
  a->width = static_cast<float>(width);
  a->height = static_cast<float>(height);
  a->color = colour;
  // Corner offsets are worked out from position, scale, rotation and size, so this comes after all
  // of them. Changing one of those fields later needs another call.
  a->UpdateOffset();
  if (replacing >= 0) {
    const auto i = static_cast<size_t>(replacing);
    // Slots move to the new attachment first; disposing of the old one before that would leave
    // them pointing at freed memory.
    ReplaceAttachmentInSlots(attachments[i], a);
    g_Skeleton.disposing = true;
    SkAtlas_Dispose(attachmentAtlases[i]);
    g_Skeleton.disposing = false;
    SkAttachment_Dispose(attachments[i]);
    // Both lists change at the same index, because attachments[i] and attachmentAtlases[i] belong
    // together throughout.
    attachmentAtlases[i] = atlas;
    attachments[i] = a;
    return;
  }
  attachments.push_back(a);
  attachmentAtlases.push_back(atlas);
  // The loops over names run up to attachmentCount, so it is brought in line with the list after
  // each change of length.
  attachmentCount = static_cast<int32_t>(attachments.size());
}

// Removes the first custom attachment of that name and returns whether there was one. Slots
// showing it are emptied before it is disposed of.
bool CSkeletonInstance::DestroyCustomAttachment(const char* name) {
  for (int32_t i = 0; i < attachmentCount; ++i) {
    const auto k = static_cast<size_t>(i);
    if (attachments[k]->name != name) continue;
    ReplaceAttachmentInSlots(attachments[k], nullptr);
    g_Skeleton.disposing = true;
    SkAtlas_Dispose(attachmentAtlases[k]);
    g_Skeleton.disposing = false;
    SkAttachment_Dispose(attachments[k]);
    // Erasing from both lists at the same index keeps the pairs matched. Later attachments move
    // down by one, so indexes must not be kept across this call.
    attachments.erase(attachments.begin() + i);
    attachmentAtlases.erase(attachmentAtlases.begin() + i);
    attachmentCount = static_cast<int32_t>(attachments.size());
    return true;
  }
  return false;
}

// Compares by pointer, not by name, so a skin's attachment with the same name is left alone. A
// null replacement empties the slot.
void CSkeletonInstance::ReplaceAttachmentInSlots(SkAttachment* old, SkAttachment* replacement) {
  if (skeleton == nullptr) return;
  for (SkSlot* slot : skeleton->slots) {
    if (slot->attachment == old) slot->SetAttachment(replacement);
  }
}

// Searches the data's skins in order, then the custom attachments; customOnly skips the skins. The
// slot matters only for the skins, as custom attachments belong to no slot. The result points into
// the attachment's own name and ends with it; null means not found.
const char* CSkeletonInstance::FindAttachment(const char* slotName, const char* attachmentName, bool customOnly) const {
  if (attachmentName == nullptr) return nullptr;
  if (!customOnly && data != nullptr) {
    const int32_t slot = data->FindSlotIndex(slotName);
    for (const SkSkin* skin : data->skins) {
      if (const SkAttachment* a = skin->GetAttachment(slot, attachmentName)) return a->name.c_str();
    }
  }
  for (const SkRegionAttachment* a : attachments) {
    if (a->name == attachmentName) return a->name.c_str();
  }
  return nullptr;
}

// Looks in the worn skin, then the data's other skins, then the custom attachments, and takes the
// first match. A skin's attachment therefore hides a custom one of the same name unless customOnly
// is set. A name found nowhere leaves the slot as it was.
void CSkeletonInstance::SetAttachment(const char* slotName, const char* attachmentName, bool customOnly) {
  const char* shownName = attachmentName != nullptr ? attachmentName : "";
  const char* shownSlot = slotName != nullptr ? slotName : "";
  if (skeleton == nullptr) {
    g_DebugConsole->Output("Skeleton instance invalid - attempting to set attachment \"%s\" on slot \"%s\"\n", shownName, shownSlot);
    return;
  }
  // A skin is required even for clearing a slot or for customOnly, as this check comes before
  // both.
  if (skeleton->skin == nullptr) {
    g_DebugConsole->Output("Skeleton instance has no skin set so cannot set attachment \"%s\" on slot \"%s\"\n", shownName,
                           shownSlot);
    return;
  }
  SkSlot* slot = skeleton->FindSlot(slotName);
  if (slot == nullptr) return;
  if (attachmentName == nullptr) {
    slot->SetAttachment(nullptr);
    return;
  }
  if (!customOnly) {
    SkAttachment* a = skeleton->skin->GetAttachment(slot->data->index, attachmentName);
    for (size_t i = 0; a == nullptr && i < data->skins.size(); ++i) {
      // The worn skin was searched first, so it is passed over here. It may also be a script-made
      // skin that is not in this list at all.
      if (data->skins[i] != skeleton->skin) a = data->skins[i]->GetAttachment(slot->data->index, attachmentName);
    }
    if (a != nullptr) {
      slot->SetAttachment(a);
      return;
    }
  }
  for (SkRegionAttachment* a : attachments) {
    if (a->name == attachmentName) {
      slot->SetAttachment(a);
      return;
    }
  }
}

// A missing skeleton, a missing slot and an empty slot all give an empty string, so callers cannot
// tell them apart.
const char* CSkeletonInstance::GetAttachmentName(const char* slotName) const {
  const SkSlot* slot = skeleton != nullptr ? skeleton->FindSlot(slotName) : nullptr;
  return slot != nullptr && slot->attachment != nullptr ? slot->attachment->name.c_str() : "";
}

// ---- slots --------------------------------------------------------------------------------------

void CSkeletonInstance::SetSlotColour(const char* slotName, int32_t colour) {
  SkSlot* slot = skeleton != nullptr ? skeleton->FindSlot(slotName) : nullptr;
  if (slot == nullptr) return;
  slot->color.r = static_cast<float>(colour & 0xFF) / 255.0f;
  slot->color.g = static_cast<float>((colour >> 8) & 0xFF) / 255.0f;
  slot->color.b = static_cast<float>((colour >> 16) & 0xFF) / 255.0f;
}

void CSkeletonInstance::SetSlotAlpha(const char* slotName, float alpha) {
  SkSlot* slot = skeleton != nullptr ? skeleton->FindSlot(slotName) : nullptr;
  if (slot != nullptr) slot->color.a = alpha;
}

// Packs the colour with red lowest and the top byte fixed at FF, so the slot's real alpha is not
// in it. An unknown slot reads as opaque white.
uint32_t CSkeletonInstance::GetSlotColour(const char* slotName) const {
  const SkSlot* slot = skeleton != nullptr ? skeleton->FindSlot(slotName) : nullptr;
  if (slot == nullptr) return 0xFFFFFFFFu;
  SkColor c = slot->color;
  // Clamped on a copy, because a channel above 1 would spill into its neighbour's bits when
  // shifted; the slot keeps its own value.
  c.Clamp();
  const auto ch = [](float v) { return static_cast<uint32_t>(v * 255.0f); };
  return 0xFF000000u | ch(c.b) << 16 | ch(c.g) << 8 | ch(c.r);
}

float CSkeletonInstance::GetSlotAlpha(const char* slotName) const {
  const SkSlot* slot = skeleton != nullptr ? skeleton->FindSlot(slotName) : nullptr;
  return slot != nullptr ? slot->color.a : 1.0f;
}

// Adds one new ds_map per slot to the caller's list, in the skeleton's slot order. The list
// receives only map indexes as reals, and nothing here destroys the maps.
void CSkeletonInstance::FillSlotMaps(CDS_List* list) const {
  if (skeleton == nullptr || list == nullptr) return;
  for (const SkSlot* slot : skeleton->slots) {
    if (slot->data == nullptr) continue;
    // An empty slot is written as "(none)", whereas GetAttachmentName gives an empty string for
    // the same state.
    const int32_t map = CreateDsMap({{"name", 0.0, slot->data->name.c_str()},
                                     {"bone", 0.0, slot->bone->data->name.c_str()},
                                     {"attachment", 0.0, slot->attachment != nullptr ? slot->attachment->name.c_str() : "(none)"}});
    RValue v;
    RValue_InitReal(&v, map);
    list->Add(&v);
  }
}

// ---- bones --------------------------------------------------------------------------------------

bool CSkeletonInstance::GetBoneData(const char* boneName, int32_t mapIndex) const {
  SkBoneData* bone = data != nullptr ? data->FindBone(boneName) : nullptr;
  if (bone == nullptr) return false;
  // The lock is held until return, so the map found by index stays valid while it is filled.
  DsLock lock;
  CDS_Map* map = GetDsMap(mapIndex);
  if (map == nullptr) return false;
  map->Clear();
  SkeletonMap_Real(map, "length", bone->length);
  SkeletonMap_Real(map, "x", bone->x);
  SkeletonMap_Real(map, "y", bone->y);
  SkeletonMap_Real(map, "angle", bone->rotation);
  SkeletonMap_Real(map, "xscale", bone->scaleX);
  SkeletonMap_Real(map, "yscale", bone->scaleY);
  // A root bone gets an empty parent name here; GetBoneState leaves the key out instead.
  map->AddStringKey("parent", 0.0, bone->parent != nullptr ? bone->parent->name.c_str() : "");
  return true;
}

// Overwrites the setup values of the keys present and keeps the rest. The change goes into the
// data record, so it affects whatever is posed from that data. A "parent" key is ignored.
bool CSkeletonInstance::SetBoneData(const char* boneName, int32_t mapIndex) {
  SkBoneData* bone = data != nullptr ? data->FindBone(boneName) : nullptr;
  if (bone == nullptr) return false;
  DsLock lock;
  CDS_Map* map = GetDsMap(mapIndex);
  if (map == nullptr) return false;
  SkeletonMap_Number(map, "length", &bone->length);
  SkeletonMap_Number(map, "x", &bone->x);
  SkeletonMap_Number(map, "y", &bone->y);
  SkeletonMap_Number(map, "angle", &bone->rotation);
  SkeletonMap_Number(map, "xscale", &bone->scaleX);
  SkeletonMap_Number(map, "yscale", &bone->scaleY);
  return true;
}

// Reports the live bone: local values as they are, plus its position in the room by way of
// SkeletonBone_World.
bool CSkeletonInstance::GetBoneState(CInstance* instance, const char* boneName, int32_t mapIndex) const {
  const SkBone* bone = skeleton != nullptr ? skeleton->FindBone(boneName) : nullptr;
  if (bone == nullptr || instance == nullptr) return false;
  DsLock lock;
  CDS_Map* map = GetDsMap(mapIndex);
  if (map == nullptr) return false;
  map->Clear();
  float wx = 0, wy = 0;
  SkeletonBone_World(bone, instance, &wx, &wy);
  SkeletonMap_Real(map, "x", bone->x);
  SkeletonMap_Real(map, "y", bone->y);
  SkeletonMap_Real(map, "angle", bone->rotation);
  SkeletonMap_Real(map, "xscale", bone->scaleX);
  SkeletonMap_Real(map, "yscale", bone->scaleY);
  SkeletonMap_Real(map, "worldX", wx);
  SkeletonMap_Real(map, "worldY", wy);
  SkeletonMap_Real(map, "worldAngleX", bone->WorldRotationX() - instance->image_angle);
  SkeletonMap_Real(map, "worldAngleY", bone->WorldRotationY() - instance->image_angle);
  SkeletonMap_Real(map, "worldScaleX", bone->WorldScaleX());
  SkeletonMap_Real(map, "worldScaleY", bone->WorldScaleY());
  SkeletonMap_Real(map, "appliedAngle", bone->appliedRotation);
  if (bone->parent != nullptr) map->AddStringKey("parent", 0.0, bone->parent->data->name.c_str());
  return true;
}

// Writes angle and scale directly, then picks one source for the position: the world keys if they
// name a new spot, otherwise the local x and y. A map filled by GetBoneState can thus be edited
// either way and handed back.
bool CSkeletonInstance::SetBoneState(CInstance* instance, const char* boneName, int32_t mapIndex) {
  SkBone* bone = skeleton != nullptr ? skeleton->FindBone(boneName) : nullptr;
  if (bone == nullptr || instance == nullptr) return false;
  DsLock lock;
  CDS_Map* map = GetDsMap(mapIndex);
  if (map == nullptr) return false;
  SkeletonMap_Number(map, "angle", &bone->rotation);
  SkeletonMap_Number(map, "xscale", &bone->scaleX);
  SkeletonMap_Number(map, "yscale", &bone->scaleY);
  float wx = 0, wy = 0;
  // The present world position is the starting value, so an absent worldX or worldY counts as not
  // moved.
  SkeletonBone_World(bone, instance, &wx, &wy);
  SkeletonMap_Number(map, "worldX", &wx);
  SkeletonMap_Number(map, "worldY", &wy);
  const float a = instance->image_angle * kSkeletonSkinPi / 180.0f;
  const float c = std::cos(a), s = std::sin(a);
  const float dx = wx - instance->x, dy = wy - instance->y;
  // Reverses SkeletonBone_World: takes off the instance position, then turns by plus image_angle.
  // With the instance at (100, 100) and angle 90, the point (100, 90) gives dx = 0, dy = -10 and
  // so (10, 0) again.
  const float lx = c * dx - s * dy, ly = s * dx + c * dy;
  // Within the tolerance on both axes the world keys count as unchanged and x and y apply. A real
  // move makes the map's x and y ignored.
  if (std::fabs(lx - bone->worldX) < kSkeletonBoneSameSpot && std::fabs(ly - bone->worldY) < kSkeletonBoneSameSpot) {
    SkeletonMap_Number(map, "x", &bone->x);
    SkeletonMap_Number(map, "y", &bone->y);
  } else {
    const SkBone* space = bone->parent != nullptr ? bone->parent : bone;
    space->WorldToLocal(lx, ly, &bone->x, &bone->y);
  }
  return true;
}
