// HostGpu: the graphics device and the window's swap chain, shaped after the desktop platform's
// Direct3D 11 device the engine's display code is written against, built on OpenGL 3.3 core.
// The device exists without a window (textures and shaders outlive swap chains); a swap chain
// belongs to one window, has its own back buffer of its own size, and presents it onto the window.
//
// The back buffer is a GL framebuffer with GL's origin: its first row in memory is the window's
// bottom row, and a present copies it upright. Read-back turns it round (top row first).
//
// Owns: the GL context of each device, and the back buffer of each swap chain.
// Deliberately does not: track render state, textures, shaders or frame timing (the engine's
// graphics layer does, through calls added here as it needs them).
// Threads: main thread only; every call makes the device's context current on that thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct HostWindow;
struct HostGpuDevice;
struct HostGpuSwapChain;

// Largest sync interval a present takes (vertical blanks to wait), as on the desktop platform.
inline constexpr int kHostGpuMaxSyncInterval = 4;

// Makes a device. Needs the window layer started (HostWindow_Init); null on failure, with
// HostGpu_GetLastError saying why (no OpenGL 3.3 core context, for one).
HostGpuDevice* HostGpu_CreateDevice();
// Every swap chain of the device must have been released first, and the device itself before
// HostWindow_Shutdown ends the video system.
void HostGpu_ReleaseDevice(HostGpuDevice* device);
// The renderer's name (for logs and the adapter description).
const char* HostGpu_GetDeviceDescription(const HostGpuDevice* device);

// A swap chain on a window, with a back buffer of width x height (at least 1 by 1) cleared to
// opaque black. The window must outlive it (destroying it first stops the program).
HostGpuSwapChain* HostGpu_CreateSwapChain(HostGpuDevice* device, HostWindow* window, int width, int height);
void HostGpu_ReleaseSwapChain(HostGpuSwapChain* swapChain);
// New back-buffer size; its contents are then undefined. False (nothing changed) for a size below
// 1 by 1 or beyond what the device can make.
bool HostGpu_ResizeSwapChain(HostGpuSwapChain* swapChain, int width, int height);
void HostGpu_GetSwapChainSize(const HostGpuSwapChain* swapChain, int* width, int* height);

// Fills the whole back buffer with a colour (red, green, blue, alpha, each 0 to 1), whatever the
// scissor and write mask in force, which it leaves as they were.
void HostGpu_ClearBackBuffer(HostGpuSwapChain* swapChain, const float rgba[4]);
// Shows the back buffer in the window, stretched to the window's size when the two differ. A sync
// interval of 0 presents at once; 1 to kHostGpuMaxSyncInterval waits for that many vertical blanks
// where the system allows. False for another interval or when the device failed.
bool HostGpu_Present(HostGpuSwapChain* swapChain, int syncInterval);
// Copies the back buffer out as 8-bit RGBA, rows top first (the window's top row first), packed.
// False, writing nothing, when size is below width x height x 4.
bool HostGpu_ReadBackBuffer(HostGpuSwapChain* swapChain, uint8_t* rgba, size_t size);

const char* HostGpu_GetLastError();
