// GR_D3D: the display: the graphics device, the game window's swap chain with its back buffer and
// depth-stencil, and the display's bookkeeping (sizes, fullscreen, sync, antialiasing), with its
// start-up, display resets, device loss and shut-down.
//
// Owns: the display record (one, main thread only): device, swap chain, back-buffer depth,
// current, requested and initial sizes, sync and antialias settings, the reset request.
// Does not: frames, viewports or read-back (Graphics_Frame), render state (RenderStateManager,
// StateManagerM), present and pacing (PresentM).
// Threads: main thread only.
#pragma once

#include <cstdint>

struct HostWindow;
struct HostGpuDevice;
struct HostGpuSwapChain;
struct HostGpuTexture;

// Display flags of the game file's information word that the display reads.
constexpr uint32_t kDisplayFlagFullscreen = 0x1;
constexpr uint32_t kDisplayFlagVSync = 0x2;
constexpr uint32_t kDisplayFlagInterpolate = 0x8;
constexpr uint32_t kDisplayFlagStored = 0x10;
constexpr uint32_t kDisplayFlagShowOnce = 0x4000;
constexpr uint32_t kDisplayFlagLegacySwapChain = 0x40000;

// The one failure code the GL device gives its reporter (E_FAIL), and a lost device.
constexpr uint32_t kHResultFail = 0x80004005u;
constexpr uint32_t kHResultDeviceRemoved = 0x887A0005u;

struct DisplayState {
  HostGpuDevice* device = nullptr;
  HostGpuSwapChain* swapChain = nullptr;
  HostGpuTexture* backBufferDepth = nullptr;
  HostWindow* window = nullptr;
  int32_t swapChainWidth = 0, swapChainHeight = 0;
  uint32_t displayFlags = 0;
  bool deviceLost = false;
  bool appliedSync = false;  // g_Sync and the flags the swap chain was made with
  uint32_t appliedFlags = 0;
  int32_t swapChainDisplay = -1;  // the display the swap chain's window was on when it was made
  bool deviceReady = false;
  bool hardware = false;
  uint32_t supportedAA = 0;
  int32_t antialias = 0;
  int32_t actualDisplayWidth = 0, actualDisplayHeight = 0;
  int32_t currentWidth = 0, currentHeight = 0;
  int32_t requestedWidth = -1, requestedHeight = -1;
  // The client size the window procedure found after the window was sized from outside (the
  // player, the window manager); the next windowed reset takes it when no size was requested.
  int32_t canvasWidth = -1, canvasHeight = -1;
  int32_t initialWidth = -1, initialHeight = -1;
  int32_t savedWindowedWidth = 0, savedWindowedHeight = 0;
  bool fullscreenWanted = false;
  bool borderless = false;       // fullscreen covers the display instead of taking its mode
  bool exclusiveActive = false;  // the fullscreen state in force
  bool borderlessActive = false;
  bool sync = false;            // g_Sync
  bool interpolate = false;
  bool resetRequested = false;  // turned into GR_D3D_Reset by the main loop
};
extern DisplayState g_Display;

// Starts the display on the window with a back buffer of width x height (clamped to the window's
// client size): device, swap chain, built-in textures and shaders, default render state, a
// cleared frame. False, with the reason on the release console, when no device can be made.
bool GR_D3D_Init(HostWindow* window, int32_t width, int32_t height, uint32_t infoFlags);
// Releases everything; nothing when the display was not started.
void GR_D3D_Shutdown();
// Tests without GL: the next GR_D3D_Init makes a recording null device and needs no window.
void GR_D3D_UseNullDevice(bool useNull);

HostGpuDevice* GR_D3D_Device();
HostGpuSwapChain* GR_D3D_SwapChain();
HostGpuTexture* GR_D3D_BackBufferDepth();
void GR_D3D_GetDisplaySize(int32_t* width, int32_t* height);
// The pixel size of the display the window is on (display_get_width, display_get_height).
int32_t GetActualDisplayWidth();
int32_t GetActualDisplayHeight();
// Largest texture side the device makes, 0 without a device.
int32_t GR_D3D_GetMaxTextureSize();

// Makes the swap chain, resizes it in place, or rebuilds it when sync, the flags, the exclusive
// fullscreen wish or the window's display changed; then its depth-stencil, viewport and a cleared
// back buffer. A size below 1 by 1 changes nothing.
void CreateSwapChain(HostWindow* window, int32_t width, int32_t height, uint32_t flags);
bool SwapChainNeedsRecreate(uint32_t flags);
// Applies a requested size and fullscreen change: swap chain, frame target, graphics size, clear.
void GraphicsResetM();
void HandleDeviceLost(uint32_t hresult);
void RecreateDevice();
void SetAntialiasLevel(int32_t level);
void SetVSync(bool on);
// display_reset's effect: antialias level, vsync and a reset request for the main loop.
void Display_RequestReset(int32_t antialias, bool vsync);
// Asks the next reset for fullscreen (exclusive, or borderless) or windowed.
void Display_SetFullscreen(bool fullscreen, bool borderless);
// The window went into fullscreen or out of it without the game (its manager's own toggle): the
// next reset gives the back buffer the display's size (as borderless fullscreen covers it) or the
// size the window had before.
void Display_OnFullscreenFromOutside(bool fullscreen);
// Whether a switch asked for is still to be made by a reset.
bool Display_FullscreenSwitchPending();
// Requests a window client size for the next reset; -1 for none.
void Display_RequestSize(int32_t width, int32_t height);
// The window was sized from outside to a client of width x height (-1, -1 when minimised): the
// next frame's reset gives the back buffer that size. A size the display already has (its own
// resize coming back from the window system) asks for nothing.
void Display_OnWindowSized(int32_t width, int32_t height);

// Reports a failed device call. A lost device is only logged, once; later failures stay silent
// until the device is made again.
void GR_D3D_ReportHResult(uint32_t hresult, const char* call, const char* file, int line);
// The display's detailed log: written to the debug console only after debug_event's
// "DebugActivation".
void GR_D3D_Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
