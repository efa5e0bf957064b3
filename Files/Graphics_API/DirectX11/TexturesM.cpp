// TexturesM: least form of device textures (see the header).
#include "Files/Graphics_API/DirectX11/TexturesM.h"

#include <vector>

#include "Files/Graphics/Graphics_Frame.h"
#include "Files/Graphics_API/DirectX11/GR_D3D.h"
#include "Files/Graphics_API/DirectX11/RenderStateManager.h"
#include "Files/Graphics_API/DirectX11/StateManagerM.h"
#include "host/gpu/HostGpu.h"

namespace {

struct TexturesState {
  D3DTexture* frameTarget = nullptr;
  D3DTexture* whiteTexture = nullptr;
  D3DTexture* stages[kSamplerStageCount] = {};
  D3DTexture* renderTarget = nullptr;  // null: the back buffer
};
TexturesState g_Textures;

void Textures_BindTarget() {
  HostGpuDevice* device = GR_D3D_Device();
  if (device == nullptr) return;
  D3DTexture* target = g_Textures.renderTarget;
  if (target != nullptr) HostGpu_SetRenderTargets(device, target->texture, target->depth);
  else HostGpu_SetRenderTargets(device, HostGpu_GetBackBuffer(GR_D3D_SwapChain()), GR_D3D_BackBufferDepth());
}

}  // namespace

D3DTexture* D3DTexture_Create(int32_t width, int32_t height, const void* rgba, bool renderTarget) {
  HostGpuDevice* device = GR_D3D_Device();
  if (device == nullptr) return nullptr;
  if (width < 1) width = 1;
  if (height < 1) height = 1;
  HostGpuTexture* colour = HostGpu_CreateTexture(device, width, height, kHostGpuFormatRGBA8, 1, rgba);
  if (colour == nullptr) return nullptr;
  HostGpuTexture* depth = nullptr;
  if (renderTarget) {
    depth = HostGpu_CreateTexture(device, width, height, kHostGpuFormatDepth24Stencil8, 1, nullptr);
    if (depth == nullptr) {
      HostGpu_ReleaseTexture(colour);
      return nullptr;
    }
  }
  D3DTexture* texture = new D3DTexture;
  texture->texture = colour;
  texture->depth = depth;
  texture->width = width;
  texture->height = height;
  texture->format = kSurfaceFormatRGBA8;
  return texture;
}

void D3DTexture_Free(D3DTexture* texture) {
  if (texture == nullptr) return;
  g_RenderStateManager.ForgetTexture(texture);
  for (D3DTexture*& stage : g_Textures.stages) {
    if (stage == texture) stage = nullptr;
  }
  if (g_Textures.renderTarget == texture) {
    g_Textures.renderTarget = nullptr;
    Textures_BindTarget();
  }
  HostGpu_ReleaseTexture(texture->texture);
  HostGpu_ReleaseTexture(texture->depth);
  delete texture;
}

D3DTexture* GR_D3D_GetFrameTarget() { return g_Textures.frameTarget; }
D3DTexture* GR_D3D_GetWhiteTexture() { return g_Textures.whiteTexture; }

void GR_D3D_RecreateFrameTarget() {
  const bool bound = g_Textures.renderTarget != nullptr && g_Textures.renderTarget == g_Textures.frameTarget;
  D3DTexture_Free(g_Textures.frameTarget);
  g_Textures.frameTarget = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  GR_D3D_GetDisplaySize(&width, &height);
  g_Textures.frameTarget = D3DTexture_Create(width, height, nullptr, true);
  if (bound) GR_D3D_SetRenderTarget(g_Textures.frameTarget);
}

void GR_D3D_RecreateBuiltinTextures() {
  D3DTexture_Free(g_Textures.whiteTexture);
  const std::vector<uint32_t> white(kWhiteTextureSize * kWhiteTextureSize, 0xFFFFFFFFu);
  g_Textures.whiteTexture = D3DTexture_Create(kWhiteTextureSize, kWhiteTextureSize, white.data(), false);
  GR_D3D_RecreateFrameTarget();
}

void GR_D3D_FreeBuiltinTextures() {
  D3DTexture_Free(g_Textures.whiteTexture);
  D3DTexture_Free(g_Textures.frameTarget);
  g_Textures.whiteTexture = nullptr;
  g_Textures.frameTarget = nullptr;
}

void GR_D3D_SetTexture(int stage, D3DTexture* texture) {
  if (stage < 0 || stage >= kSamplerStageCount) return;
  if (texture != nullptr && g_Textures.stages[stage] == nullptr) g_StateManager.dirty |= kStateDirtySamplerBase << stage;
  g_Textures.stages[stage] = texture;
  g_RenderStateManager.SetStageTexture(stage, texture);
  D3DTexture* bound = texture != nullptr ? texture : g_Textures.whiteTexture;
  HostGpu_SetTexture(GR_D3D_Device(), stage, bound != nullptr ? bound->texture : nullptr);
}

D3DTexture* GR_D3D_GetStageTexture(int stage) {
  return stage >= 0 && stage < kSamplerStageCount ? g_Textures.stages[stage] : nullptr;
}

void GR_D3D_ResetTextureStages() {
  for (int stage = 0; stage < kSamplerStageCount; ++stage) GR_D3D_SetTexture(stage, nullptr);
}

void GR_D3D_SetRenderTarget(D3DTexture* target) {
  g_Textures.renderTarget = target;
  Textures_BindTarget();
}

D3DTexture* GR_D3D_GetRenderTarget() { return g_Textures.renderTarget; }
