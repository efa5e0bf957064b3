// GR_D3D: least form of the display device (see the header).
#include "Files/Graphics_API/DirectX11/GR_D3D.h"

#include "Files/Code/Code_Console.h"
#include "host/gpu/HostGpu.h"

namespace {
HostGpuDevice* g_d3dDevice = nullptr;
HostGpuSwapChain* g_d3dSwapChain = nullptr;
}  // namespace

bool GR_D3D_Init(HostWindow* window, int32_t width, int32_t height, uint32_t) {
  if (window == nullptr) {
    g_ReleaseConsole->Output("GR_D3D_Init: there is no window to display on\n");
    return false;
  }
  GR_D3D_Shutdown();
  g_d3dDevice = HostGpu_CreateDevice();
  if (g_d3dDevice == nullptr) {
    g_ReleaseConsole->Output("GR_D3D_Init: no graphics device: %s\n", HostGpu_GetLastError());
    return false;
  }
  g_d3dSwapChain = HostGpu_CreateSwapChain(g_d3dDevice, window, width > 0 ? width : 1, height > 0 ? height : 1);
  if (g_d3dSwapChain == nullptr) {
    g_ReleaseConsole->Output("GR_D3D_Init: no swap chain: %s\n", HostGpu_GetLastError());
    GR_D3D_Shutdown();
    return false;
  }
  return true;
}

void GR_D3D_Shutdown() {
  if (g_d3dSwapChain != nullptr) HostGpu_ReleaseSwapChain(g_d3dSwapChain);
  if (g_d3dDevice != nullptr) HostGpu_ReleaseDevice(g_d3dDevice);
  g_d3dSwapChain = nullptr;
  g_d3dDevice = nullptr;
}

HostGpuDevice* GR_D3D_Device() { return g_d3dDevice; }
HostGpuSwapChain* GR_D3D_SwapChain() { return g_d3dSwapChain; }
