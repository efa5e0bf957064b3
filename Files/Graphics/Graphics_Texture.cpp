// Graphics_Texture: the texture table (see the header).
#include "Files/Graphics/Graphics_Texture.h"

#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "Files/Code/Code_Console.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_EmbeddedImage.h"
#include "Files/Graphics/Graphics_Frame.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics/TextureLoadManager.h"
#include "Files/Graphics_API/DirectX11/TexturesM.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"
#include "Files/Run/TexturePages.h"
#include "Files/Sprite/Sprite.h"

namespace {


struct TextureTable {
  // A texture id is an index into this vector. It holds pointers, so a record keeps its address
  // when the vector grows; records are deleted only in GR_Texture_ClearTable.
  std::vector<GR_Texture*> slots;
  // Addresses of the registered page entries. An integer from outside is checked against this set
  // before it is read as an entry.
  std::unordered_set<const void*> entries;
};
TextureTable g_TextureTable;

// Overwrites the record without freeing anything, so it must no longer own a device texture. The
// inverse sizes start at 1, not 0, so texture coordinates do not collapse before a size is known.
void Texture_ClearRecord(GR_Texture* t) {
  memset(t, 0, sizeof *t);
  t->group = -1;
  t->file_index = kTextureFileIndexRuntime;
  t->inv_width = t->inv_height = 1.0f;
}

// Gives null for an id out of range, but does not look at in_use; callers that need a live record
// test that themselves.
GR_Texture* Texture_Slot(int32_t id) {
  if (id < 0 || static_cast<size_t>(id) >= g_TextureTable.slots.size()) return nullptr;
  return g_TextureTable.slots[static_cast<size_t>(id)];
}

float Texture_Reciprocal(int32_t side) { return side > 0 ? 1.0f / static_cast<float>(side) : 1.0f; }

// Sizes from the device texture (clamped to the device's limit), the asked size kept as the size.
void Texture_TakeDevice(GR_Texture* t, int32_t id, D3DTexture* device, int32_t width, int32_t height) {
  t->device_texture = device;
  t->borrowed = 0;
  t->in_use = 1;
  t->width = static_cast<int16_t>(width);
  t->height = static_cast<int16_t>(height);
  // With a null device the record is still in use and keeps its asked size, and its inverse sizes
  // stay at 1.
  if (device != nullptr) {
    device->owner = id;
    t->inv_width = Texture_Reciprocal(device->width);
    t->inv_height = Texture_Reciprocal(device->height);
    t->page_width = static_cast<int16_t>(device->width);
    t->page_height = static_cast<int16_t>(device->height);
  }
}

// The device texture of a stand-in when it may be lent: ready and owned by its own record.
D3DTexture* Texture_Lendable(int32_t id, bool readyAnyway) {
  // A record that is itself borrowing cannot lend, so a lent texture always leads straight to its
  // owner. GR_Texture_Unload relies on this when it finds borrowers by comparing pointers.
  if (id < 0 || !GR_Texture_EnsureLoaded(id, readyAnyway, true, false, false)) return nullptr;
  GR_Texture* lender = Texture_Slot(id);
  if (lender == nullptr || lender->device_texture == nullptr || lender->borrowed) return nullptr;
  return lender->device_texture;
}

int32_t Texture_PlaceholderId() {
  const int32_t sprite = TextureLoadManager_PlaceholderSprite();
  if (sprite < 0) return -1;
  const CSprite* s = Sprite_Get(sprite);
  if (s == nullptr) return -1;
  // A sprite with frames answers from its first frame only; its texture list is used when it has
  // no frames. -1 means there is no placeholder.
  if (!s->frames.empty()) return s->frames[0] != nullptr ? GR_Texture_EntryTexture(s->frames[0]) : -1;
  return s->textures.empty() ? -1 : s->textures[0];
}

}  // namespace

// Takes the first free slot before growing the table, so ids of unloaded runtime textures come
// round again. The slot is returned with in_use still 0: the caller must set it before the next
// call, or that call hands out the same slot.
int32_t GR_Texture_AllocSlot() {
  for (size_t i = 0; i < g_TextureTable.slots.size(); ++i) {
    GR_Texture* t = g_TextureTable.slots[i];
    if (t->in_use == 0) {
      Texture_ClearRecord(t);
      return static_cast<int32_t>(i);
    }
  }
  GR_Texture* t = new GR_Texture;
  Texture_ClearRecord(t);
  g_TextureTable.slots.push_back(t);
  return static_cast<int32_t>(g_TextureTable.slots.size() - 1);
}

// Returns an id in each case. A null blob gives a 1 by 1 record with no device texture, and a
// refused image gives one marked as refused, for which GR_Texture_EnsureLoaded sends no request.
int32_t GR_Texture_CreateFromImageEx(const uint8_t* blob, uint32_t size, bool scalable) {
  const int32_t id = GR_Texture_AllocSlot();
  GR_Texture* t = Texture_Slot(id);
  t->file_index = kTextureFileIndexRuntime;
  if (blob != nullptr) {
    D3DTextureSize info;
    D3DTexture* device = GR_Texture_CreateFromImageData(blob, size, &info, scalable);
    // A page whose image is refused at its header is marked refused (it was reported once);
    // drawing it shows a stand-in.
    if (device == nullptr) t->load_failed = kTextureLoadRefused;
    if (device != nullptr) {
      device->owner = id;
      t->device_texture = device;
      t->width = t->page_width = static_cast<int16_t>(info.width);
      t->height = t->page_height = static_cast<int16_t>(info.height);
      t->inv_width = Texture_Reciprocal(info.width);
      t->inv_height = Texture_Reciprocal(info.height);
    }
  } else {
    t->width = t->height = t->page_width = t->page_height = 1;
    t->inv_width = t->inv_height = 1.0f;
  }
  t->in_use = 1;
  return id;
}

int32_t GR_Texture_CreateFromImage(const uint8_t* blob, uint32_t size) {
  const int32_t id = GR_Texture_CreateFromImageEx(blob, size, false);
  Texture_Slot(id)->borrowed = 0;
  return id;
}

int32_t GR_Texture_CreateFromPixels(int32_t width, int32_t height, const void* pixels, int32_t byteSize, int32_t format,
                                    uint32_t creationFlags) {
  const int32_t id = GR_Texture_AllocSlot();
  GR_Texture* t = Texture_Slot(id);
  // Widened to 64 bits so that large sides do not overflow the product. The size decides how the
  // data is read: 16 by 16 at 4 bytes a texel is 1024 bytes, and exactly that many are taken as
  // plain texels. Other sizes are decoded as an image file, unless kTextureCreateRaw is set.
  const int64_t texelBytes = static_cast<int64_t>(width) * height * D3DTexture_BytesPerTexel(format);
  D3DTexture* device = nullptr;
  if (byteSize == texelBytes || (creationFlags & kTextureCreateRaw)) {
    device = GR_D3D_CreateTextureFromPixels(pixels, byteSize, width, height, nullptr, format, creationFlags);
  } else {
    device = GR_Texture_CreateFromImageData(static_cast<const uint8_t*>(pixels), static_cast<uint32_t>(byteSize), nullptr,
                                            false);
  }
  Texture_TakeDevice(t, id, device, width, height);
  return id;
}

int32_t GR_Texture_CreateFromBitmap(const CBitmap32* bitmap) {
  if (bitmap == nullptr) return -1;
  // Four bytes a texel is the exact size of RGBA8 data, so this takes the plain-texel path.
  return GR_Texture_CreateFromPixels(bitmap->GetWidth(), bitmap->GetHeight(), bitmap->GetData(),
                                     bitmap->GetWidth() * bitmap->GetHeight() * 4, kSurfaceFormatRGBA8, 0);
}

int32_t GR_Texture_CreateFromAlpha(int32_t width, int32_t height, const uint8_t* coverage) {
  if (width <= 0 || height <= 0 || coverage == nullptr) return -1;
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  uint32_t* texels = static_cast<uint32_t*>(malloc(count * 4));
  if (texels == nullptr) return -1;
  // White texels with the coverage as alpha, so a coverage of 0x80 gives 0x80FFFFFF and the vertex
  // colour alone decides the tint.
  for (size_t i = 0; i < count; ++i) texels[i] = 0x00FFFFFFu | (static_cast<uint32_t>(coverage[i]) << 24);
  const int32_t id = GR_Texture_AllocSlot();
  Texture_TakeDevice(Texture_Slot(id), id, D3DTexture_Create(width, height, 0, 0, kSurfaceFormatRGBA8), width, height);
  // The copy needs this record's own texture. GR_Texture_Get may answer with a lent one, and
  // writing to that would change another page, hence the test of `borrowed` below.
  GR_Texture* t = GR_Texture_Get(id, false, true, true, true);
  const bool copied = t != nullptr && !t->borrowed &&
                      Graphics::CopySurface(t->device_texture, width, height, texels, static_cast<int32_t>(count * 4),
                                            kSurfaceFormatRGBA8);
  free(texels);
  if (!copied) {
    // Frees the device texture if there is one and, as this is a runtime record, gives the slot
    // back.
    GR_Texture_Unload(id);
    return -1;
  }
  return id;
}

int32_t GR_Texture_CreateRenderTarget(int32_t width, int32_t height, bool renderTarget, bool depth, int32_t format) {
  uint32_t flags = renderTarget ? kTextureCreateRenderTarget : 0;
  if (depth) flags |= kTextureCreateDepthWanted;
  if (format == 7 || format == kSurfaceFormatDepth) flags |= kTextureCreateDepth;
  const int32_t id = GR_Texture_AllocSlot();
  // The id is returned even when no device texture could be made; the record is then in use
  // without one.
  Texture_TakeDevice(Texture_Slot(id), id, D3DTexture_Create(width, height, 0, flags, format), width, height);
  return id;
}

// Tells whether a page can be drawn and asks the load manager for it when it cannot. With
// readyAnyway the answer is true for each id in use, but the request is still sent.
bool GR_Texture_EnsureLoaded(int32_t id, bool readyAnyway, bool force, bool synchronous, bool group) {
  GR_Texture* t = Texture_Slot(id);
  if (t == nullptr || t->in_use == 0) return false;
  bool ready = t->device_texture != nullptr && t->borrowed == 0;
  // Without force, and with implicit loading off, only pages of a default group are requested; for
  // others the present state is reported.
  if (!force && !t->default_group && !TextureLoadManager_IsImplicit()) return readyAnyway || ready;
  // A page whose load failed is asked for again like any absent page: its file may have come since.
  // One refused at its header when it was made has nothing more to give.
  if (t->load_failed == kTextureLoadRefused) return readyAnyway;
  // Pages of a group that loads whole are requested through the group, and its loaded mark is
  // enough to call them ready. When the caller passes group as false, the page is requested by
  // itself.
  TextureGroupRecord* owner = group ? TextureGroup_Get(t->group) : nullptr;
  if (owner != nullptr && owner->load_type == kTextureGroupLoadWhole) {
    if (owner->loaded) {
      ready = true;
    } else {
      TextureLoadManager_RequestGroup(t->group, synchronous);
      // Looked up and tested again because a synchronous request may have filled the record before
      // returning.
      t = Texture_Slot(id);
      ready = t != nullptr && t->device_texture != nullptr && t->borrowed == 0;
    }
  } else if (!ready) {
    TextureLoadManager_RequestTexture(id, synchronous);
    t = Texture_Slot(id);
    ready = t != nullptr && t->device_texture != nullptr && t->borrowed == 0;
  }
  return readyAnyway || ready;
}

GR_Texture* GR_Texture_Get(int32_t id, bool readyAnyway, bool force, bool synchronous, bool group) {
  GR_Texture* t = Texture_Slot(id);
  if (t == nullptr || t->in_use == 0) return nullptr;
  if (GR_Texture_EnsureLoaded(id, readyAnyway, force, synchronous, group)) return t;
  if (t->device_texture != nullptr && !t->borrowed) {
    g_DebugConsole->Output("State error for texture %d\n", id);
    return t;
  }
  // A page still loading, or whose load failed, borrows something sensible to draw: the placeholder sprite's first frame,
  // else the fallback image. Its sizes stay its own, so the stand-in is stretched over its area.
  D3DTexture* lent = nullptr;
  const int32_t placeholder = Texture_PlaceholderId();
  // The id tests here and below keep a page from borrowing from itself, which would mark its own
  // texture as lent.
  if (placeholder >= 0 && placeholder != id) lent = Texture_Lendable(placeholder, true);
  if (lent == nullptr) {
    const uint8_t* fallback = EmbeddedImage_FallbackEntry();
    const int32_t fallbackId = fallback != nullptr ? GR_Texture_EntryTexture(fallback) : -1;
    if (fallbackId >= 0 && fallbackId != id) lent = Texture_Lendable(fallbackId, false);
  }
  if (lent == nullptr) return nullptr;
  // `borrowed` marks the pointer as someone else's: GR_Texture_Unload will not free it, and
  // GR_Texture_EnsureLoaded still treats the page as absent.
  t->device_texture = lent;
  t->borrowed = 1;
  return t;
}

// A plain lookup: unlike GR_Texture_Get it sends no load request and lends nothing.
GR_Texture* GR_Texture_Exists(int32_t id) {
  GR_Texture* t = Texture_Slot(id);
  return t != nullptr && t->in_use ? t : nullptr;
}

D3DTexture* GR_Texture_GetD3DTexture(int32_t id) {
  GR_Texture* t = GR_Texture_Get(id);
  return t != nullptr && !t->borrowed ? t->device_texture : nullptr;
}

void GR_Texture_Prefetch(int32_t id) {
  // The request does not wait for the load, so a page that is not in yet is only asked for; one
  // with its own texture is prepared now.
  GR_Texture* t = GR_Texture_Get(id, true, true, false, false);
  if (t != nullptr && t->device_texture != nullptr && !t->borrowed) PrepareD3DTexture(t->device_texture);
}

GR_Texture* GR_Texture_SetPriority(int32_t id, int32_t) { return GR_Texture_Get(id); }

namespace {

// The reference is either a texture id or the address of a page entry held as an integer. -1 and
// references that cannot be resolved give the full extent, 1.0.
double Texture_UVExtent(int64_t reference, bool width) {
  if (reference == -1) return 1.0;
  int32_t id = -1;
  if (reference >= 0 && reference <= INT32_MAX && GR_Texture_EnsureLoaded(static_cast<int32_t>(reference), true, false, false, true)) {
    id = static_cast<int32_t>(reference);
  } else if (reference >= 0 && reference < static_cast<int64_t>(g_TextureTable.slots.size())) {
    // The number lies within the table but its slot is not in use, so it is not tried as an
    // address.
    return 1.0;
  } else {
    const uint8_t* entry = GR_Texture_EntryFromValue(reference);
    if (entry == nullptr) return 1.0;
    id = GR_Texture_EntryTexture(entry);
  }
  GR_Texture* t = GR_Texture_Get(id, true, false, false, true);
  if (t == nullptr) return 1.0;
  // The share of the device texture that the page covers: 100 texels wide on a texture 128 wide
  // gives 0.78125.
  return width ? t->width * static_cast<double>(t->inv_width) : t->height * static_cast<double>(t->inv_height);
}

}  // namespace

double GR_Texture_GetUVWidth(int64_t reference) { return Texture_UVExtent(reference, true); }
double GR_Texture_GetUVHeight(int64_t reference) { return Texture_UVExtent(reference, false); }

bool GR_Texture_IsFormatSupported(int32_t format) { return GR_D3D_IsSurfaceFormatSupported(format); }

void GR_Texture_Unload(int32_t id) {
  GR_Texture* t = Texture_Slot(id);
  if (t == nullptr) return;
  if (t->device_texture != nullptr && !t->borrowed) {
    // Records that borrowed this page as their stand-in must not keep a freed device texture.
    for (GR_Texture* other : g_TextureTable.slots) {
      if (other->borrowed && other->device_texture == t->device_texture) {
        other->device_texture = nullptr;
        other->borrowed = 0;
      }
    }
    FreeD3DTexture(t->device_texture);
  }
  t->device_texture = nullptr;
  t->borrowed = 0;
  TextureGroupRecord* group = TextureGroup_Get(t->group);
  // With one page gone the group is no longer whole; leaving the mark set would make
  // GR_Texture_EnsureLoaded call this page ready.
  if (group != nullptr) group->loaded = 0;
  // Runtime textures have no file to come back from, so their slot is freed. Other pages stay in
  // use and can be loaded again under the same id.
  if (t->file_index == kTextureFileIndexRuntime) t->in_use = 0;
}

void GR_Texture_NotifyPrepared(int32_t id) {
  GR_Texture* t = Texture_Slot(id);
  // Called as the page's own device texture is made or dropped (a lent one is not the page's).
  if (t != nullptr && t->in_use && !t->borrowed && t->device_texture != nullptr) {
    const D3DTexture* d = t->device_texture;
    // The prepared flag tells the two events apart: set, the texture has just been made; clear, it
    // has been dropped.
    if ((d->flags & kD3DFlagPrepared) != 0)
      TextureGroup_LogUnpack(id, d->width, d->height);
    else
      TextureGroup_LogFlush(id, d->width, d->height);
  }
  // Runs outside the test above, so the group's status is refreshed even when the page has no
  // texture of its own.
  if (t != nullptr && t->in_use && t->group >= 0) TextureGroup_RefreshStatus(t->group);
}

void GR_Texture_ReleaseDeviceTextures(bool all) { D3DTexture_ReleaseAllObjects(all); }

// Deletes the records without freeing device textures, so those have to be unloaded first, as
// GR_Texture_Shutdown does.
void GR_Texture_ClearTable() {
  for (GR_Texture* t : g_TextureTable.slots) delete t;
  g_TextureTable.slots.clear();
}

void GR_Texture_Shutdown() {
  // All unloads come before any record is deleted, because each one walks the whole table looking
  // for borrowers.
  for (size_t i = 0; i < g_TextureTable.slots.size(); ++i) GR_Texture_Unload(static_cast<int32_t>(i));
  GR_Texture_ClearTable();
  GR_Texture_ForgetEntries();
}

int32_t GR_Texture_Count() { return static_cast<int32_t>(g_TextureTable.slots.size()); }

void GR_Texture_RegisterEntry(uint8_t* entry) {
  if (entry != nullptr) g_TextureTable.entries.insert(entry);
}

// The address is only compared, never read, so this works even after the entry's memory is gone.
void GR_Texture_UnregisterEntry(const void* entry) { g_TextureTable.entries.erase(entry); }

void GR_Texture_ForgetEntries() { g_TextureTable.entries.clear(); }

bool GR_Texture_IsEntry(const void* address) {
  return address != nullptr && g_TextureTable.entries.count(address) != 0;
}

uint8_t* GR_Texture_EntryFromValue(int64_t value) {
  // Numbers within the table are texture ids, not addresses: with 300 slots, 0 to 299 give null
  // here.
  if (value >= 0 && value < static_cast<int64_t>(g_TextureTable.slots.size())) return nullptr;
  void* address = reinterpret_cast<void*>(static_cast<uintptr_t>(value));
  return GR_Texture_IsEntry(address) ? static_cast<uint8_t*>(address) : nullptr;
}

int32_t GR_Texture_EntryTexture(const uint8_t* entry) {
  int16_t id;
  // Copied byte by byte because the entry is raw data and the field may not be aligned. The 16-bit
  // id is signed, so a stored -1 comes back as -1. The entry must not be null.
  memcpy(&id, entry + kTpeTexture, sizeof id);
  return id;
}
