// GR_D3D: the display device of the game window: the device and the window's swap chain.
//
// LEAST FORM that the graphics layer extends. Only the start and end of the display that start-up
// and shutdown call, over the host gpu layer; frames, resets, render states, textures and
// surfaces come with the graphics subsystem.
// Threads: main thread only.
#pragma once

#include <cstdint>

struct HostWindow;
struct HostGpuDevice;
struct HostGpuSwapChain;

// Starts the display on the window with a back buffer of width x height (sizes below 1 become 1).
// False, with the reason on the release console, when there is no window or no device.
bool GR_D3D_Init(HostWindow* window, int32_t width, int32_t height, uint32_t infoFlags);
// Releases the swap chain and the device; nothing when the display was not started.
void GR_D3D_Shutdown();

HostGpuDevice* GR_D3D_Device();
HostGpuSwapChain* GR_D3D_SwapChain();
