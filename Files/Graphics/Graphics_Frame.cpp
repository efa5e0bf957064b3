// Graphics_Frame: least form of the frame boundaries (see the header).
#include "Files/Graphics/Graphics_Frame.h"

#include "Files/Graphics_API/DirectX11/GR_D3D.h"
#include "Files/Run/Run_Frame.h"
#include "host/gpu/HostGpu.h"

namespace {
constexpr float kFrameClearColour[4] = {0.0f, 0.0f, 0.0f, 1.0f};
}  // namespace

void Graphics_BeginFrame() {
  if (HostGpuSwapChain* chain = GR_D3D_SwapChain()) HostGpu_ClearBackBuffer(chain, kFrameClearColour);
}

void Graphics_EndFrame(bool present) {
  if (!present) return;
  HostGpuSwapChain* chain = GR_D3D_SwapChain();
  if (chain == nullptr) return;
  int32_t interval = g_FrameState.swapInterval;
  if (interval < 0) interval = 0;
  if (interval > kHostGpuMaxSyncInterval) interval = kHostGpuMaxSyncInterval;
  HostGpu_Present(chain, interval);
}

int64_t Graphics_PresentInterval() { return -1; }
