// GR_D3D: the display's device, swap chain, resets and device loss (see the header).
//
// The device is OpenGL's (host/gpu): hardware when the driver is, else Mesa's software renderer,
// which stands where the platform's WARP device does. It has no multisample quality levels, so
// the antialias mask comes from the sample counts GL can render colour and depth with.
#include "Files/Graphics_API/DirectX11/GR_D3D.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Files/Debug/DebugOverlay.h"
#include "Files/Code/Code_Console.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Graphics/Graphics_Frame.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/DirectX11/PresentM.h"
#include "Files/Graphics_API/DirectX11/RenderStateManager.h"
#include "Files/Graphics_API/DirectX11/StateManagerM.h"
#include "Files/Graphics_API/DirectX11/TexturesM.h"
#include "Files/Graphics_API/DirectX11/ShaderM.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"
#include "Files/Buffer/Buffer_Vertex.h"
#include "Files/Run/Run_MessageBox.h"
#include "host/gpu/HostGpu.h"
#include "host/window/HostWindow.h"

// Owns the graphics device, the swap chain with its depth buffer, and the display's size and
// fullscreen state, all kept in this one global. GR_D3D_Init makes the device, swap chain and
// device objects, then runs a first GraphicsResetM. Later changes are recorded as wishes by the
// Display_ functions, and GraphicsResetM carries them out by settling a size and passing it to
// CreateSwapChain, which resizes or rebuilds. After a device loss RecreateDevice tears the device
// side down and builds it again from the sizes and flags still stored here. Device objects have to
// be released before the device itself.
DisplayState g_Display;

namespace {

// Kept outside DisplayState so that the reset of g_Display in GR_D3D_Shutdown, which GR_D3D_Init
// also calls, doesn't undo the choice.
bool g_UseNullDevice = false;
constexpr uint32_t kClearAll = 7;
// The top bit of an HRESULT marks failure, so a success code such as 1 (S_FALSE) is not reported.
constexpr uint32_t kHResultFailureBit = 0x80000000u;
// Fullscreen modes of a swap chain's window.
constexpr int kFullscreenWindowed = 0;
constexpr int kFullscreenExclusive = 1;
constexpr int kFullscreenBorderless = 2;

// Leaves the result in g_Display.device, null on failure. Both the first start and the recovery
// after a loss come through here.
bool CreateD3DDevice() {
  // Cleared before the attempt because GR_D3D_ReportHResult stays silent while the flag is set,
  // and a failure below would go unreported.
  g_Display.deviceLost = false;
  g_Display.device = g_UseNullDevice ? HostGpu_CreateNullDevice() : HostGpu_CreateDevice();
  if (g_Display.device == nullptr) {
    g_ReleaseConsole->Output("GR_D3D_Init: no graphics device: %s\n", HostGpu_GetLastError());
    GR_D3D_ReportHResult(kHResultFail, "", __FILE__, __LINE__);
    return false;
  }
  g_Display.hardware = HostGpu_IsHardware(g_Display.device);
  g_DebugConsole->Output(g_Display.hardware ? "DirectX11: Using hardware device\n" : "DirectX11: Using warp device\n");
  return true;
}

// The depth buffer has the swap chain's size, so the two go together. Both pointers are nulled,
// which is how CreateSwapChain knows to build a new chain.
void Display_ReleaseSwapChain() {
  HostGpu_ReleaseTexture(g_Display.backBufferDepth);
  g_Display.backBufferDepth = nullptr;
  if (g_Display.swapChain != nullptr) HostGpu_ReleaseSwapChain(g_Display.swapChain);
  g_Display.swapChain = nullptr;
}

// The device-side objects of every component, in the order they are made again.
bool Display_CreateDeviceObjects() {
  GR_D3D_RecreateBuiltinTextures();
  const bool shaders = VertexBuilder_CreateDeviceObjects();
  DeviceShader_RecreateAll();
  // A new device has none of the state set on the old one, so all of it is marked for sending
  // again.
  g_StateManager.dirty = kStateDirtyAll;
  g_Display.deviceReady = true;
  // The shader result is held until here so that a failure doesn't skip the remaining steps.
  // Without a white texture or a frame target the device also counts as unable to draw.
  return shaders && GR_D3D_GetWhiteTexture() != nullptr && GR_D3D_GetFrameTarget() != nullptr;
}

// Has to run while the device still exists; both callers release the device afterwards.
void Display_ReleaseDeviceObjects() {
  DeviceShader_ReleaseAll();
  // Frozen script vertex buffers lose their contents with the device (their data went into it).
  VertexBuffer_ReleaseDeviceBuffers();
  GR_D3D_FreeBuiltinTextures();
  // The objects go with the device; every texture makes them again on its next use.
  D3DTexture_ReleaseAllObjects(true);
  VertexBuilder_ReleaseDeviceObjects();
  StateManager_ReleaseObjects();
  g_Display.deviceReady = false;
}

// On failure it returns with whatever was already made still in g_Display, and GR_D3D_Init cleans
// that up through GR_D3D_Shutdown.
bool InitDisplayM(HostWindow* window, int32_t width, int32_t height, uint32_t flags) {
  g_Display.window = window;
  g_Display.displayFlags = flags;
  g_Display.fullscreenWanted = (flags & kDisplayFlagFullscreen) != 0;
  g_Display.antialias = 0;
  g_Display.sync = (flags & kDisplayFlagVSync) != 0;
  if (!CreateD3DDevice()) return false;
  CreateSwapChain(window, width, height, flags);
  // CreateSwapChain returns nothing, so the pointer is the sign of success.
  if (g_Display.swapChain == nullptr) return false;
  if (!Display_CreateDeviceObjects()) {
    g_ReleaseConsole->Output("GR_D3D_Init: the device cannot draw: %s\n", HostGpu_GetLastError());
    return false;
  }
  g_Display.interpolate = (flags & kDisplayFlagInterpolate) != 0;
  g_Display.supportedAA = HostGpu_GetMultisampleMask(g_Display.device);
  // The first reset enters fullscreen if the flags asked for it and makes the frame target for the
  // final size.
  GraphicsResetM();
  return true;
}

}  // namespace

// Takes effect when a device is next created, so call it before GR_D3D_Init. It also lets
// GR_D3D_Init accept a null window.
void GR_D3D_UseNullDevice(bool useNull) { g_UseNullDevice = useNull; }

bool GR_D3D_Init(HostWindow* window, int32_t width, int32_t height, uint32_t infoFlags) {
  if (window == nullptr && !g_UseNullDevice) {
    g_ReleaseConsole->Output("GR_D3D_Init: there is no window to display on\n");
    return false;
  }
  // A second Init starts from an empty state; with no device yet this returns at once.
  GR_D3D_Shutdown();
  if (window != nullptr) {
    int clientWidth = 0;
    int clientHeight = 0;
    HostWindow_GetClientSize(window, &clientWidth, &clientHeight);
    // The window's client area caps the size: 1920 by 1080 asked for in a 1280 by 720 client
    // becomes 1280 by 720. A client size of 0 is ignored.
    if (clientWidth > 0) width = std::min(width, clientWidth);
    if (clientHeight > 0) height = std::min(height, clientHeight);
  }
  // CreateSwapChain refuses a dimension below 1, so a zero or negative size is raised to 1.
  width = std::max(width, 1);
  height = std::max(height, 1);
  g_Display.currentWidth = g_Display.savedWindowedWidth = width;
  g_Display.currentHeight = g_Display.savedWindowedHeight = height;
  // The display size falls back to the window's when there is no window or the screen can't be
  // measured.
  g_Display.actualDisplayWidth = width;
  g_Display.actualDisplayHeight = height;
  if (window != nullptr) {
    int displayWidth = 0;
    int displayHeight = 0;
    if (HostWindow_GetScreenSize(window, &displayWidth, &displayHeight)) {
      g_Display.actualDisplayWidth = displayWidth;
      g_Display.actualDisplayHeight = displayHeight;
    }
  }
  if (!InitDisplayM(window, width, height, infoFlags)) {
    GR_D3D_Shutdown();
    return false;
  }
  Graphics_ResetMatrices();
  GR_Texture_ClearTable();
  g_RenderStateManager.Init();
  GR_D3D_ResetStateShadow();
  g_RenderStateManager.SetRenderState(kRS_AlphaBlendEnable, 1);
  GR_D3D_SetTexture(0, nullptr);
  // Needs g_Display.interpolate, which InitDisplayM has set from the flags by now.
  GR_D3D_ResetSamplerStates(g_Display.interpolate);
  VertexBuilder_Flush();
  g_RenderStateManager.ApplyAll();
  GR_D3D_Clear(0, 1.0f, 0, kClearAll);
  VertexBuilder_Flush();
  Graphics_SetSizeForced(g_Display.currentWidth, g_Display.currentHeight);
  DebugOverlay_GraphicsInit();
  return true;
}

// Does nothing without a device, so it can be called twice or after a failed start. The overlay,
// pending vertices, surfaces and device objects go first because they need the device; the window
// is forgotten but not destroyed.
void GR_D3D_Shutdown() {
  if (g_Display.device == nullptr) return;
  DebugOverlay_GraphicsRelease();
  VertexBuilder_Flush();
  GR_Surface_FreeAll();
  Display_ReleaseDeviceObjects();
  GR_D3D_SetRenderTarget(nullptr);
  Display_ReleaseSwapChain();
  HostGpu_ReleaseDevice(g_Display.device);
  // Sizes, flags and pending requests are wiped along with the pointers, so nothing carries over
  // to the next Init.
  g_Display = DisplayState();
  Graphics_FrameReset();
}

// Null before Init and after Shutdown. RecreateDevice replaces the device, so fetch it again
// instead of keeping the pointer.
HostGpuDevice* GR_D3D_Device() { return g_Display.device; }
HostGpuSwapChain* GR_D3D_SwapChain() { return g_Display.swapChain; }
// CreateSwapChain makes a new depth buffer even when the size is unchanged, so a kept pointer goes
// stale at a reset.
HostGpuTexture* GR_D3D_BackBufferDepth() { return g_Display.backBufferDepth; }

// Either pointer may be null. This is the size asked of the swap chain; swapChainWidth and
// swapChainHeight hold the size the device reported back.
void GR_D3D_GetDisplaySize(int32_t* width, int32_t* height) {
  if (width) *width = g_Display.currentWidth;
  if (height) *height = g_Display.currentHeight;
}

int32_t GetActualDisplayWidth() { return g_Display.actualDisplayWidth; }
int32_t GetActualDisplayHeight() { return g_Display.actualDisplayHeight; }

int32_t GR_D3D_GetMaxTextureSize() { return HostGpu_GetMaxTextureSize(g_Display.device); }

// Compares what is wanted with what was recorded when the chain was created. It needs an existing
// swap chain, and true means that resizing is not enough.
bool SwapChainNeedsRecreate(uint32_t flags) {
  DisplayState& d = g_Display;
  if (d.sync != d.appliedSync) {
    g_DebugConsole->Output("VSync setting changed (was: %d, want: %d) - need to recreate swap chain\n", d.appliedSync ? 1 : 0,
                           d.sync ? 1 : 0);
    return true;
  }
  if (flags != d.appliedFlags) {
    g_DebugConsole->Output("Screen flags changed (was: 0x%08X, want: 0x%08X) - need to recreate swap chain\n", d.appliedFlags,
                           flags);
    return true;
  }
  // Borderless doesn't count as exclusive, so going between windowed and borderless causes no
  // rebuild by this test. A switch to exclusive does, because GraphicsReset_Fullscreen calls
  // CreateSwapChain before it sets the new state.
  const bool exclusiveWanted = d.fullscreenWanted && !d.borderless;
  const bool exclusive = HostGpu_GetFullscreenState(d.swapChain) == kFullscreenExclusive;
  if (exclusive != exclusiveWanted) {
    g_DebugConsole->Output("Fullscreen state changed (was: %d, want: %d) - need to recreate swap chain\n", exclusive ? 1 : 0,
                           exclusiveWanted ? 1 : 0);
    return true;
  }
  // The GL device makes every swap chain one way: the platform's choice between two swap-chain
  // interfaces has no counterpart here.
  if (d.window == nullptr) return false;
  const int display = HostGpu_GetDisplayIndex(d.swapChain);
  if (display < 0) {
    g_DebugConsole->Output("Swap chain output not currently available (window spanning monitors?) - will recreate\n");
    return true;
  }
  // True once the window has moved to another monitor than the one the chain was created on.
  return display != d.swapChainDisplay;
}

// Resizes the chain, rebuilds it, or creates the first one. Failure shows in the state: a failed
// creation leaves swapChain null, while a bad size or a failed resize leaves the old chain and
// depth buffer in place.
void CreateSwapChain(HostWindow* window, int32_t width, int32_t height, uint32_t flags) {
  DisplayState& d = g_Display;
  if (d.device == nullptr) return;
  d.window = window;
  d.displayFlags = flags;
  if (width < 1 || height < 1) {
    g_DebugConsole->Output("Not recreating swapchain as requested dimensions (%d) by (%d) are invalid\n", width, height);
    return;
  }
  d.currentWidth = width;
  d.currentHeight = height;
  // A null render target stands for the back buffer. This is noted before the chain changes, so
  // that the binding can be renewed on the new buffers at the end.
  const bool wasBound = GR_D3D_GetRenderTarget() == nullptr;
  if (d.swapChain != nullptr) {
    // A change of the allow-tearing switch asks for a rebuild once.
    const bool recreateRequested = g_Misc.winRecreateSwapChain;
    g_Misc.winRecreateSwapChain = false;
    if (recreateRequested || SwapChainNeedsRecreate(flags)) {
      GR_D3D_Log("Destroying swap chain for recreation\n");
      // The fullscreen state is set through the chain, so it has to be left while the chain still
      // exists.
      if (HostGpu_GetFullscreenState(d.swapChain) != kFullscreenWindowed) {
        GR_D3D_Log("Exiting fullscreen before destroying swap chain\n");
        HostGpu_SetFullscreenState(d.swapChain, kFullscreenWindowed);
      }
      Display_ReleaseSwapChain();
    } else {
      GR_D3D_Log("Resizing swap chain to %d by %d...\n", width, height);
      // An unchanged size skips the resize, but the depth buffer, viewport and clear below are
      // still done.
      if ((width != d.swapChainWidth || height != d.swapChainHeight) &&
          !HostGpu_ResizeSwapChain(d.swapChain, width, height)) {
        GR_D3D_ReportHResult(kHResultFail, "", __FILE__, __LINE__);
        return;
      }
    }
  }
  if (d.swapChain == nullptr) {
    GR_D3D_Log("Creating swap chain at %d by %d\n", width, height);
    d.swapChain = HostGpu_CreateSwapChain(d.device, window, width, height);
    if (d.swapChain == nullptr) {
      g_ReleaseConsole->Output("GR_D3D_Init: no swap chain: %s\n", HostGpu_GetLastError());
      GR_D3D_ReportHResult(kHResultFail, "pDXGIFactory->CreateSwapChain", __FILE__, __LINE__);
      return;
    }
    // Recorded at creation and not on a resize, since SwapChainNeedsRecreate asks what the living
    // chain was built with.
    d.appliedSync = d.sync;
    d.appliedFlags = flags;
    d.swapChainDisplay = HostGpu_GetDisplayIndex(d.swapChain);
    Present_ForgetFrameStatistics();
  }
  // The real size is read back because the depth buffer and viewport must match the back buffer,
  // whatever was asked for.
  HostGpu_GetSwapChainSize(d.swapChain, &d.swapChainWidth, &d.swapChainHeight);
  HostGpu_ReleaseTexture(d.backBufferDepth);
  d.backBufferDepth =
      HostGpu_CreateTexture(d.device, d.swapChainWidth, d.swapChainHeight, kHostGpuFormatDepth24Stencil8, 1, nullptr);
  GR_D3D_Log("Setting viewport to %d by %d\n\n", d.swapChainWidth, d.swapChainHeight);
  HostGpu_SetViewport(d.device, 0, 0, d.swapChainWidth, d.swapChainHeight);
  const float opaqueBlack[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  HostGpu_ClearBackBuffer(d.swapChain, opaqueBlack);
  if (wasBound) GR_D3D_SetRenderTarget(nullptr);
  // -1 means that no size is asked for; the request has been used up.
  d.requestedWidth = d.requestedHeight = -1;
}

namespace {

// The window's size while windowed: the requested size (kept for the return from fullscreen), else
// the size it had before fullscreen.
void GraphicsReset_Windowed() {
  DisplayState& d = g_Display;
  // Fullscreen is left before the client size is read below, so the measurement is of the ordinary
  // window.
  if (d.exclusiveActive || d.borderlessActive) {
    HostGpu_SetFullscreenState(d.swapChain, kFullscreenWindowed);
    d.exclusiveActive = d.borderlessActive = false;
  }
  // An explicit request wins over a size the window reported. With neither, as on a plain return
  // from fullscreen, the saved size stays in force.
  if (d.requestedWidth > 0 && d.requestedHeight > 0) {
    d.savedWindowedWidth = d.requestedWidth;
    d.savedWindowedHeight = d.requestedHeight;
  } else if (d.canvasWidth > 0 && d.canvasHeight > 0) {
    d.savedWindowedWidth = d.canvasWidth;
    d.savedWindowedHeight = d.canvasHeight;
  }
  int32_t width = d.savedWindowedWidth;
  int32_t height = d.savedWindowedHeight;
  if (d.window != nullptr) {
    int clientWidth = 0;
    int clientHeight = 0;
    HostWindow_GetClientSize(d.window, &clientWidth, &clientHeight);
    if (width != clientWidth || height != clientHeight) {
      GR_D3D_Log("GraphicsResetM(3) setting width to %d height to %d\n", width, height);
      HostWindow_SetClientSize(d.window, width, height);
      // The window system may keep the window from that size (its size limits, the screen): the
      // back buffer takes the size the client has.
      HostWindow_GetClientSize(d.window, &clientWidth, &clientHeight);
      // If 1600 by 1200 was asked for and the client came out as 1600 by 1000, that becomes both
      // the saved and the current size. A client of 0 keeps the wanted size, as the chain can't be
      // empty.
      if (clientWidth > 0 && clientHeight > 0) {
        width = d.savedWindowedWidth = clientWidth;
        height = d.savedWindowedHeight = clientHeight;
      }
    }
  }
  d.currentWidth = width;
  d.currentHeight = height;
  CreateSwapChain(d.window, d.currentWidth, d.currentHeight, d.displayFlags);
}

// The display's size; exclusive fullscreen takes the display's mode, borderless covers it.
void GraphicsReset_Fullscreen() {
  DisplayState& d = g_Display;
  // A requested size doesn't alter the fullscreen picture; it is stored for the return to a
  // window.
  if (d.requestedWidth > 0 && d.requestedHeight > 0) {
    d.savedWindowedWidth = d.requestedWidth;
    d.savedWindowedHeight = d.requestedHeight;
  }
  int width = d.currentWidth;
  int height = d.currentHeight;
  HostGpu_GetOutputSize(d.swapChain, &width, &height);
  d.currentWidth = d.actualDisplayWidth = width;
  d.currentHeight = d.actualDisplayHeight = height;
  GR_D3D_Log("GraphicsResetM setting width to %d height to %d\n", width, height);
  CreateSwapChain(d.window, d.currentWidth, d.currentHeight, d.displayFlags);
  // Set after CreateSwapChain, which may have replaced the chain: a state given to the old one
  // would be lost.
  const bool ok = HostGpu_SetFullscreenState(d.swapChain, d.borderless ? kFullscreenBorderless : kFullscreenExclusive);
  if (d.borderless) {
    // On failure the flag stays false, so Display_FullscreenSwitchPending goes on reporting the
    // switch as open.
    d.borderlessActive = ok;
    return;
  }
  d.exclusiveActive = ok;
  if (ok) g_DebugConsole->Output("Successfully set fullscreen state during resize\n");
  else g_DebugConsole->Output("Couldn't set app to fullscreen (HRESULT: 0x%08X). Will try again later...\n", kHResultFail);
}

}  // namespace

// Settles mode and size first, then remakes the frame target and tells the graphics layer, which
// both depend on the new size.
void GraphicsResetM() {
  DisplayState& d = g_Display;
  GR_D3D_Log("GraphicsResetM called with %d %d\n", d.requestedWidth, d.requestedHeight);
  Timing_ClearVSyncFallback();
  // The window's style, centring and asked-for position are the window commands' part
  // (Window_OnDisplayReset, after the reset); its icons stay with it through a style change here.
  if (d.fullscreenWanted) GraphicsReset_Fullscreen();
  else GraphicsReset_Windowed();
  GR_D3D_RecreateFrameTarget();
  Graphics_SetSize(d.currentWidth, d.currentHeight);
  GR_D3D_Clear(0, 1.0f, 0, kClearAll);
  // Cleared here too, because CreateSwapChain drops the request only when it runs to its end. A
  // size left over would be applied again at the next reset.
  d.requestedWidth = d.requestedHeight = -1;
  d.canvasWidth = d.canvasHeight = -1;
}

// Records the wish; the switch itself happens in GraphicsResetM.
void Display_SetFullscreen(bool fullscreen, bool borderless) {
  g_Display.fullscreenWanted = fullscreen;
  g_Display.borderless = borderless;
  g_Display.resetRequested = true;
}

void Display_OnFullscreenFromOutside(bool fullscreen) {
  DisplayState& d = g_Display;
  if (fullscreen) {
    // The window had the back buffer's size until the manager took it.
    if (d.currentWidth > 0 && d.currentHeight > 0) {
      d.savedWindowedWidth = d.currentWidth;
      d.savedWindowedHeight = d.currentHeight;
    }
    // The window manager has already stretched the window over the screen, so the reset follows as
    // borderless and doesn't take the display's mode.
    d.borderless = true;
  }
  d.fullscreenWanted = fullscreen;
  d.resetRequested = true;
}

// True between a request and its reset, and after a switch that failed. A change from exclusive to
// borderless doesn't show here, since fullscreen is both wanted and active.
bool Display_FullscreenSwitchPending() {
  const DisplayState& d = g_Display;
  return d.fullscreenWanted != (d.exclusiveActive || d.borderlessActive);
}

// Zero does nothing. Other codes go to GR_D3D_ReportHResult, which ignores those without the
// failure bit.
void HandleDeviceLost(uint32_t hresult) {
  if (hresult == kHResultDeviceRemoved) {
    RecreateDevice();
  } else if (hresult != 0) {
    GR_D3D_ReportHResult(hresult, "", __FILE__, __LINE__);
  }
}

// Follows the order of GR_D3D_Shutdown but keeps g_Display, because the window, size and flags
// stored there are needed to build the new chain.
void RecreateDevice() {
  if (g_Display.device == nullptr) return;
  // Used only as a sign that a target other than the back buffer was bound. The old texture's
  // objects go with the device, so the new frame target is bound in its place.
  D3DTexture* boundFrameTarget = GR_D3D_GetRenderTarget();
  GR_Surface_FreeAll();
  Display_ReleaseDeviceObjects();
  GR_D3D_SetRenderTarget(nullptr);
  Display_ReleaseSwapChain();
  HostGpu_ReleaseDevice(g_Display.device);
  g_Display.device = nullptr;
  if (!CreateD3DDevice()) return;
  CreateSwapChain(g_Display.window, g_Display.currentWidth, g_Display.currentHeight, g_Display.displayFlags);
  Display_CreateDeviceObjects();
  if (boundFrameTarget != nullptr) GR_D3D_SetRenderTarget(GR_D3D_GetFrameTarget());
  // The new device starts with its own viewport and scissor box: the ones in force go to it, or
  // draws (unlike clears) would be cut to the new context's defaults.
  const GraphicsFrameState& frame = g_GraphicsFrame;
  // Comes after CreateSwapChain, which sets the viewport to the whole back buffer and would
  // overwrite these values.
  GR_D3D_SetViewport(frame.deviceViewport[0], frame.deviceViewport[1], frame.deviceViewport[2], frame.deviceViewport[3]);
  GR_D3D_SetScissor(frame.deviceScissor[0], frame.deviceScissor[1], frame.deviceScissor[2], frame.deviceScissor[3]);
}

// The sample count is tested as a bit of the mask: with a mask of 14 (2, 4 and 8), level 4 is kept
// and 16 becomes 0. Before Init has filled the mask, each level gives 0.
void SetAntialiasLevel(int32_t level) {
  g_Display.antialias = (static_cast<uint32_t>(level) & g_Display.supportedAA) != 0 ? level : 0;
}

// Takes effect at the next CreateSwapChain, where a difference from appliedSync forces a rebuild.
void SetVSync(bool on) { g_Display.sync = on; }

void Display_RequestReset(int32_t antialias, bool vsync) {
  SetAntialiasLevel(antialias);
  SetVSync(vsync);
  g_Display.resetRequested = true;
}

// Stores the size without raising resetRequested, so it waits for the next GraphicsResetM.
void Display_RequestSize(int32_t width, int32_t height) {
  g_Display.requestedWidth = width;
  g_Display.requestedHeight = height;
}

void Display_OnWindowSized(int32_t width, int32_t height) {
  DisplayState& d = g_Display;
  const bool shown = width > 0 && height > 0;
  // A report of the size already in use, such as the echo of our own resize, needs no reset. While
  // a reset is pending it must still be stored: at 800 by 600, a drag to 1024 by 768 and back
  // would otherwise reset to 1024 by 768.
  if (shown && !d.resetRequested && d.canvasWidth < 0 && width == d.currentWidth && height == d.currentHeight) return;
  // A size of 0 is stored as -1, no size known, so a windowed reset falls back to the saved one.
  d.canvasWidth = shown ? width : -1;
  d.canvasHeight = shown ? height : -1;
  d.resetRequested = true;
}

void GR_D3D_ReportHResult(uint32_t hresult, const char* call, const char* file, int line) {
  // After a device loss further calls can fail as well; they stay silent until CreateD3DDevice
  // clears the flag.
  if ((hresult & kHResultFailureBit) == 0 || g_Display.deviceLost) return;
  const char* path = file ? file : "";
  const char* slash = strrchr(path, '/');
  const char* backslash = strrchr(path, '\\');
  // Takes the path from its last separator, of either kind, and keeps that separator:
  // "Files/GR_D3D.cpp" gives "/GR_D3D.cpp". Without a separator the whole path is used.
  const char* name = slash > backslash ? slash : backslash != nullptr ? backslash : path;
  char message[1024];
  snprintf(message, sizeof message, "Win32 function failed: HRESULT: 0x%x\n\nCall: %s at line %d in file %s", hresult,
           call ? call : "", line, name);
  // A removed device is noted and logged without a message box, since HandleDeviceLost answers
  // that code by building a new device.
  if (hresult == kHResultDeviceRemoved) {
    g_Display.deviceLost = true;
    g_DebugConsole->Output("%s\nDevice lost - reason: 0x%x\n", message, hresult);
    return;
  }
  g_ReleaseConsole->Output("%s\n", message);
  // A window that another program destroyed fails every call on it, the first swap chain's during
  // start-up included: the loss ends the game through the pump, and a box would only wait for a
  // click on a game that can no longer show anything.
  if (HostWindow_IsLost(g_Display.window)) return;
  ShowErrorMessageBox(message);
}

// Formats nothing unless debugging is on. Text beyond 511 characters is cut off.
void GR_D3D_Log(const char* format, ...) {
  if (!g_Misc.debugActivation) return;
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // Passed through "%s" so that a percent sign in the finished text isn't read as a format again.
  g_DebugConsole->Output("%s", text);
}
