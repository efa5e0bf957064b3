// TexturesM: device textures: the record that knows a texture's format and size, keeps its texels
// or the image blob they come from, and owns the device objects once they are made. Objects are
// made lazily (first bind, prepare or render-target use) and made again after a flush, a device
// loss, or when the stage's mip setting wants another chain. Also the two built-in device textures
// (the white texture that stands in for an empty stage, and the frame target the whole frame is
// drawn into), the binding of textures to the eight sampler stages, and the stack of render-target
// slots that surfaces push and pop.
//
// Owns: the list of every device texture (newest first), the built-ins, the stage bindings, the
// render-target stack and the texture swap count.
// Does not: know texture ids (the texture table does) or decode images (Image_Decode does).
// Invariants: a record's `texture` exists exactly while its objects do; a render target carries its
// own depth-stencil in `depth`, which serves when the depth slot holds the target itself; a target
// that has never been bound is cleared (colour 0, depth 1, stencil 0) when first bound, and an upload
// of texels clears that mark.
// Threads: main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct HostGpuTexture;

// Surface formats.
constexpr int32_t kSurfaceFormatBC1 = 1;
constexpr int32_t kSurfaceFormatBC2 = 3;
constexpr int32_t kSurfaceFormatBC3 = 5;
constexpr int32_t kSurfaceFormatRGBA8 = 6;
constexpr int32_t kSurfaceFormatDepth = 8;
constexpr int32_t kSurfaceFormatR16F = 9;
constexpr int32_t kSurfaceFormatR32F = 10;
constexpr int32_t kSurfaceFormatRGBA4 = 11;
constexpr int32_t kSurfaceFormatR8 = 12;
constexpr int32_t kSurfaceFormatRG8 = 13;
constexpr int32_t kSurfaceFormatRGBA16F = 14;
constexpr int32_t kSurfaceFormatRGBA32F = 15;
constexpr int32_t kSurfaceFormatBC7 = 16;

// Record flags.
constexpr uint32_t kD3DFlagNotScalable = 0x2;
constexpr uint32_t kD3DFlagMipWanted = 0x10;
constexpr uint32_t kD3DFlagMipPresent = 0x20;
constexpr uint32_t kD3DFlagRGBA8Texels = 0x40;
constexpr uint32_t kD3DFlagPrepared = 0x80;
constexpr uint32_t kD3DFlagKeepOnReset = 0x100;
constexpr uint32_t kD3DFlagDepth = 0x200;
constexpr uint32_t kD3DFlagFileMips = 0x400;
// The image blob could not be made into device objects (it does not decode, or no texture can
// hold it). Reported once; the record is never tried again and draws nothing.
constexpr uint32_t kD3DFlagFailed = 0x800;

// Creation flags.
constexpr uint32_t kTextureCreateRenderTarget = 0x2;
constexpr uint32_t kTextureCreateDepth = 0x4;
constexpr uint32_t kTextureCreateDepthWanted = 0x8;
constexpr uint32_t kTextureCreateMips = 0x20;
constexpr uint32_t kTextureCreateKeep = 0x40;
constexpr uint32_t kTextureCreateRaw = 0x80;

constexpr int32_t kWhiteTextureSize = 16;
constexpr int32_t kLargestTextureSide = 16384;
constexpr int32_t kRenderTargetSlots = 4;
constexpr int32_t kRenderTargetLevels = 9;  // level 0 and eight pushes
// Mip mode of render targets and the built-ins.
constexpr int32_t kMipModeNone = -1;

struct D3DTexture {
  int32_t format = kSurfaceFormatRGBA8;
  int32_t width = 0;
  int32_t height = 0;
  int32_t mip_count = 0;
  int32_t owner = -1;
  int32_t samples = 1;
  uint32_t flags = 0;
  // The device objects: the texture (colour, or the depth-stencil of a depth buffer) and a colour
  // target's own depth-stencil; null while none exist.
  HostGpuTexture* texture = nullptr;
  HostGpuTexture* depth = nullptr;
  // A colour target made while the display antialiases draws into this multisampled texture; it
  // is resolved into texture before texture is sampled or read (samples holds its count).
  HostGpuTexture* multisampled = nullptr;
  bool multisampledDrawn = false;  // drawn into since the last resolve
  int32_t levels = 0;
  uint8_t* texels = nullptr;  // kept texels (malloc'd), null when none
  size_t texelBytes = 0;
  const uint8_t* source_blob = nullptr;
  uint32_t source_size = 0;
  bool ownsBlob = false;  // the blob (engine allocator) was handed over and is freed with the record
  D3DTexture* next = nullptr;
};

// What a creation found out about the image: the size the device texture has, its format and bits.
struct D3DTextureSize {
  int32_t width = 0;
  int32_t height = 0;
  int32_t format = kSurfaceFormatRGBA8;
  int32_t bitsPerTexel = 32;
};

int32_t D3DTexture_BytesPerTexel(int32_t format);
bool D3DTexture_IsBlockFormat(int32_t format);
// Largest side of textures made from texels (the device's limit; 2048 before a device exists).
int32_t GR_D3D_GetLargestTextureSize();

D3DTexture* D3DTexture_Create(int32_t width, int32_t height, int32_t mips, uint32_t creationFlags, int32_t format);
D3DTexture* GR_D3D_CreateTextureFromPixels(const void* texels, int32_t byteSize, int32_t width, int32_t height,
                                           D3DTextureSize* out, int32_t format, uint32_t creationFlags);
// A record for an image blob (which must outlive it unless handed over with ownsBlob); nothing is
// decoded yet. Null for a blob that is no image (with "an error occured" when its header could not
// be read).
D3DTexture* GR_Texture_CreateFromImageData(const uint8_t* blob, uint32_t size, D3DTextureSize* out, bool scalable);

void SetupD3DTexture(D3DTexture* texture, int32_t mipMode, const uint8_t* texels, int32_t width, int32_t height);
void D3DTexture_EnsureCurrent(D3DTexture* texture, bool resolve, int32_t mipMode, const uint8_t* texels, int32_t width,
                              int32_t height);
// True for a record whose image failed to become device objects (see kD3DFlagFailed).
bool D3DTexture_HasFailed(const D3DTexture* texture);
void PrepareD3DTexture(D3DTexture* texture);
void PrepareD3DTextureWithTexels(D3DTexture* texture, const uint8_t* texels, int32_t width, int32_t height);
namespace Graphics {
bool CopySurface(D3DTexture* texture, int32_t width, int32_t height, const void* data, int32_t length, int32_t format);
}
bool D3DTexture_UpdateRect(D3DTexture* texture, int32_t x, int32_t y, int32_t width, int32_t height);
void D3DTexture_ReleaseObjects(D3DTexture* texture);
// Brings a multisampled target's resolved texture up to date with what was drawn into it.
void D3DTexture_Resolve(D3DTexture* texture);
void FreeD3DTextureUnbound(D3DTexture* texture);
void FreeD3DTexture(D3DTexture* texture);
// Releases the device objects of every record (all), or of those not kept across resets.
void D3DTexture_ReleaseAllObjects(bool all);
D3DTexture* D3DTexture_ListHead();
bool D3DTexture_IsLive(const D3DTexture* texture);

D3DTexture* GR_D3D_GetFrameTarget();
D3DTexture* GR_D3D_GetWhiteTexture();
void GR_D3D_CreateWhiteTexture();
void GR_D3D_CreateFrameTarget();
void GR_D3D_RecreateBuiltinTextures();
void GR_D3D_RecreateFrameTarget();
void GR_D3D_FreeBuiltinTextures();

void GR_D3D_BindTexture(int stage, D3DTexture* texture, bool force);
// Records the stage's texture in the render-state manager, then binds it (null: the white texture).
void GR_D3D_SetTexture(int stage, D3DTexture* texture);
D3DTexture* GR_D3D_GetStageTexture(int stage);
void GR_D3D_ResetTextureStages();
int64_t GR_D3D_TextureSwapCount();

// Colour target of a slot (0 to 3) of the current level, with the depth target for slot 0 (the
// target itself when null). False for a slot above 3.
bool GR_D3D_SetRenderTarget(int32_t slot, D3DTexture* target, D3DTexture* depth);
// Slot 0 with the target as its own depth; null binds the back buffer.
void GR_D3D_SetRenderTarget(D3DTexture* target);
D3DTexture* GR_D3D_GetRenderTarget();
D3DTexture* GR_D3D_GetRenderTargetSlot(int32_t slot);
bool GR_D3D_PushRenderTarget();
bool GR_D3D_PopRenderTarget();
// Back to level 0 with only its first slot and depth (the frame target or the back buffer): every
// pushed level goes, and so do level 0's other colour slots, which only surfaces fill. Afterwards
// no surface texture is a bound target.
void GR_D3D_ResetRenderTargets();
int32_t GR_D3D_RenderTargetLevel();
void GR_D3D_ApplyRenderTargets();
// The colour and depth-stencil the device draws into now (the back buffer's when none is bound).
HostGpuTexture* GR_D3D_BoundColourTarget();
HostGpuTexture* GR_D3D_BoundDepthTarget();

// Every record freed and the stacks emptied (the end of a run, test fixtures; after the display
// shut down and every owner let go of its textures).
void Textures_Reset();
