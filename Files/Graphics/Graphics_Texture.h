// Graphics_Texture: the texture table: one record per texture id pairing it with a device texture
// and with what lets a page be unloaded and loaded again on demand (its row in the game file, its
// texture group and page number); and the registry of texture-page entries that script texture
// values may name.
//
// A script texture value is a texture id when it is below the number of slots; anything larger is
// taken for the address of a texture-page entry only when the engine registered that address (the
// game file's entries, or entries the engine made itself); any other value names no texture.
// Owns: the records (a growable array of pointers, grown one slot at a time) and the entry registry.
// Does not: draw (Graphics_TextureDraw) or load pages (TextureLoadManager).
// Threads: main thread only.
#pragma once

#include <cstdint>

struct D3DTexture;
class CBitmap32;

struct GR_Texture {
  D3DTexture* device_texture;
  int16_t width, height;
  float inv_width, inv_height;
  int16_t page_width, page_height;
  uint32_t mip_levels;
  int32_t file_index;  // TXTR row; -1 made at run time; -2 a page of a run-time group
  uint32_t group_page;
  int32_t group;
  uint32_t load_failed;
  uint8_t in_use;
  uint8_t borrowed;
  uint8_t default_group;
};

constexpr int32_t kTextureFileIndexRuntime = -1;
// load_failed of a page whose image could not be loaded (0 otherwise), and of one whose image was
// refused at its header when the page was made: its bytes can never give a texture, so no draw
// asks for it again.
constexpr uint32_t kTextureLoadFailed = 0xFFFFFFFFu;
constexpr uint32_t kTextureLoadRefused = 0xFFFFFFFEu;
constexpr int32_t kTextureFileIndexRuntimeGroup = -2;

int32_t GR_Texture_AllocSlot();
int32_t GR_Texture_CreateFromImageEx(const uint8_t* blob, uint32_t size, bool scalable);
int32_t GR_Texture_CreateFromImage(const uint8_t* blob, uint32_t size);
int32_t GR_Texture_CreateFromPixels(int32_t width, int32_t height, const void* pixels, int32_t byteSize, int32_t format,
                                    uint32_t creationFlags);
int32_t GR_Texture_CreateFromBitmap(const CBitmap32* bitmap);
int32_t GR_Texture_CreateFromAlpha(int32_t width, int32_t height, const uint8_t* coverage);
int32_t GR_Texture_CreateRenderTarget(int32_t width, int32_t height, bool renderTarget, bool depth, int32_t format);

// Flags: ready-anyway, force, synchronous, group (see the table's users for the usual sets).
bool GR_Texture_EnsureLoaded(int32_t id, bool readyAnyway, bool force, bool synchronous, bool group);
GR_Texture* GR_Texture_Get(int32_t id, bool readyAnyway = false, bool force = false, bool synchronous = false,
                           bool group = true);
GR_Texture* GR_Texture_Exists(int32_t id);
D3DTexture* GR_Texture_GetD3DTexture(int32_t id);
void GR_Texture_Prefetch(int32_t id);
GR_Texture* GR_Texture_SetPriority(int32_t id, int32_t priority);
double GR_Texture_GetUVWidth(int64_t reference);
double GR_Texture_GetUVHeight(int64_t reference);
bool GR_Texture_IsFormatSupported(int32_t format);
void GR_Texture_Unload(int32_t id);
void GR_Texture_NotifyPrepared(int32_t id);
void GR_Texture_ReleaseDeviceTextures(bool all);
void GR_Texture_ClearTable();
void GR_Texture_Shutdown();
int32_t GR_Texture_Count();

// ---- texture-page entries --------------------------------------------------------------------------
// An entry is 22 bytes of eleven little-endian int16 fields, used in place (see TexturePages).
void GR_Texture_RegisterEntry(uint8_t* entry);
// An entry about to be freed leaves the registry, so no script value can name it afterwards.
void GR_Texture_UnregisterEntry(const void* entry);
void GR_Texture_ForgetEntries();
bool GR_Texture_IsEntry(const void* address);
// The entry a script texture value names, or null: values below the slot count are ids, not entries.
uint8_t* GR_Texture_EntryFromValue(int64_t value);
// The texture id of a registered entry.
int32_t GR_Texture_EntryTexture(const uint8_t* entry);
