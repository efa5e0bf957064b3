// TexturesM: device textures as far as the display needs them: the record of a device texture, the
// two built-in ones (the white texture that stands in for an empty stage, and the frame target
// the whole frame is drawn into), the binding of textures to the eight sampler stages and the
// bound render target.
//
// LEAST FORM that the textures work extends: textures are made from RGBA8 texels at once; lazy
// creation, compressed images, mip chains, surfaces and the render-target stack come with it.
// Owns: the built-in textures, the stage bindings and the bound render target.
// Threads: main thread only.
#pragma once

#include <cstdint>

struct HostGpuTexture;

struct D3DTexture {
  HostGpuTexture* texture = nullptr;  // colour, or the depth-stencil of a depth texture
  HostGpuTexture* depth = nullptr;    // a render target's own depth-stencil, null when none
  int32_t width = 0;
  int32_t height = 0;
  int32_t format = 6;  // surface format (6 RGBA8)
};

constexpr int32_t kSurfaceFormatRGBA8 = 6;
constexpr int32_t kWhiteTextureSize = 16;

// A plain RGBA8 texture from texels (rows top first; null for zeros), or a render target with a
// depth-stencil of its own. Null on failure.
D3DTexture* D3DTexture_Create(int32_t width, int32_t height, const void* rgba, bool renderTarget);
void D3DTexture_Free(D3DTexture* texture);

D3DTexture* GR_D3D_GetFrameTarget();
D3DTexture* GR_D3D_GetWhiteTexture();
// Makes the white texture and the frame target (at the display size) again; frees both.
void GR_D3D_RecreateBuiltinTextures();
void GR_D3D_RecreateFrameTarget();
void GR_D3D_FreeBuiltinTextures();

// Binds a texture to a stage (null: the white texture stands in). A stage that held none marks its
// sampler dirty so that the sampler reaches the device before the next draw.
void GR_D3D_SetTexture(int stage, D3DTexture* texture);
D3DTexture* GR_D3D_GetStageTexture(int stage);
void GR_D3D_ResetTextureStages();
// Slot 0 of the render target: colour and depth from the texture; null binds the back buffer.
void GR_D3D_SetRenderTarget(D3DTexture* target);
D3DTexture* GR_D3D_GetRenderTarget();
