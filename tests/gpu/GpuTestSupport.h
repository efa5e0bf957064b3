// Shared fixtures of the graphics tests: the display started on the recording null device (no GL),
// or on the real GL device of a hidden offscreen window; both reset every graphics global they
// touch, and capture the debug console.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ConsoleCapture.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Graphics/Graphics_Frame.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/DirectX11/GR_D3D.h"
#include "Files/Graphics_API/DirectX11/PresentM.h"
#include "Files/Graphics_API/DirectX11/RenderStateManager.h"
#include "Files/Graphics_API/DirectX11/StateManagerM.h"
#include "Files/Graphics_API/DirectX11/TexturesM.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"
#include "Files/Run/Run_Frame.h"
#include "Platform/Timing.h"
#include "host/gpu/HostGpu.h"
#include "host/window/HostWindow.h"

inline void GpuTest_ResetGlobals() {
  GR_Texture_Shutdown();
  GR_D3D_Shutdown();
  Textures_Reset();
  g_Display = DisplayState();
  g_Misc.winRecreateSwapChain = false;
  g_Misc.debugActivation = false;
  GR_D3D_UseNullDevice(false);
  RenderStateManager_Reset();
  VertexBuilder_ResetForTests();
  Graphics_FrameReset();
  Graphics_ResetMatrices();
  Present_Reset();
  g_StateManager.dirty = kStateDirtyAll;
  g_FrameState.timingMethod = 1;
  g_FrameState.swapInterval = 0;
}

class GpuFixtureBase : public ::testing::Test {
 protected:
  void SetUp() override {
    Timing_Init();
    GpuTest_ResetGlobals();
    savedDebug = g_DebugConsole;
    savedRelease = g_ReleaseConsole;
    g_DebugConsole = &debug;
    g_ReleaseConsole = &release;
  }
  void TearDown() override {
    GpuTest_ResetGlobals();
    g_DebugConsole = savedDebug;
    g_ReleaseConsole = savedRelease;
  }
  TestConsoleCapture debug;
  TestConsoleCapture release;
  tagIConsole* savedDebug = nullptr;
  tagIConsole* savedRelease = nullptr;
};

// The display on the null device: every device call is a line of its log.
class GpuNullFixture : public GpuFixtureBase {
 protected:
  void SetUp() override {
    GpuFixtureBase::SetUp();
    GR_D3D_UseNullDevice(true);
    ASSERT_TRUE(GR_D3D_Init(nullptr, 64, 64, 0)) << release.text;
    // Start from a device that has every pending state: each test's log shows only its own calls.
    VertexBuilder_Flush();
    StateManager_Apply(true);
    HostGpu_ClearNullDeviceLog(GR_D3D_Device());
    debug.Take();
  }
  const std::vector<std::string>& Log() { return HostGpu_NullDeviceLog(GR_D3D_Device()); }
  // Lines of the log that start with the call's name.
  std::vector<std::string> Calls(const char* name) {
    std::vector<std::string> out;
    for (const std::string& line : Log()) {
      if (line.compare(0, strlen(name), name) == 0 && (line.size() == strlen(name) || line[strlen(name)] == ' ')) {
        out.push_back(line);
      }
    }
    return out;
  }
};

inline intptr_t GpuTest_WindowProc(HostWindow* window, uint32_t message, uintptr_t wParam, intptr_t lParam, void*) {
  return HostWindow_DefaultProc(window, message, wParam, lParam);
}

// A hidden w x h window on the headless display (no X or Wayland display, SDL's own choice of
// driver), or null with the failure reported.
inline HostWindow* GpuTest_OpenHiddenWindow(const char* title, int w, int h) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("SDL_VIDEODRIVER");
  if (!HostWindow_Init()) {
    ADD_FAILURE() << HostWindow_GetLastError();
    return nullptr;
  }
  HostWindowDesc desc;
  desc.title = title;
  desc.clientWidth = w;
  desc.clientHeight = h;
  desc.style = kHostWindowHidden;
  desc.proc = GpuTest_WindowProc;
  HostWindow* window = HostWindow_Create(desc);
  if (window == nullptr) ADD_FAILURE() << HostWindow_GetLastError();
  return window;
}

// The display on GL (Mesa's software renderer, headless) in a hidden 64 x 64 window.
class GpuRenderFixture : public GpuFixtureBase {
 protected:
  void SetUp() override {
    GpuFixtureBase::SetUp();
    window = GpuTest_OpenHiddenWindow("gpu test", kSize, kSize);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(GR_D3D_Init(window, kSize, kSize, 0)) << release.text;
    ASSERT_TRUE(Graphics_BeginFrame());
  }
  void TearDown() override {
    GpuTest_ResetGlobals();
    if (window) HostWindow_Destroy(window);
    HostWindow_Shutdown();
    GpuFixtureBase::TearDown();
  }

  // One pixel of the frame target: r, g, b, a.
  std::vector<int> FramePixel(int x, int y) {
    uint8_t* block = Graphics_ReadFrameTarget(x, y, 1, 1, nullptr);
    EXPECT_NE(block, nullptr);
    if (!block) return {};
    std::vector<int> out(block, block + 4);
    free(block);
    return out;
  }

  static constexpr int kSize = 64;
  HostWindow* window = nullptr;
};

struct GpuTestColourVertex {
  float x, y, z;
  uint32_t colour;
};

struct GpuTestNormalVertex {
  float x, y, z, nx, ny, nz;
  uint32_t colour;
  float u, v;
};

// A quad of two triangles of format 16 in room coordinates.
inline void GpuTest_ColourQuad(float x, float y, float w, float h, float z, uint32_t colour) {
  auto* v = static_cast<GpuTestColourVertex*>(VertexBuilder_AllocVerts(kPrimTriangleList, nullptr, kVertexFormatColour, 6));
  const GpuTestColourVertex a = {x, y, z, colour}, b = {x + w, y, z, colour}, c = {x, y + h, z, colour},
                            d = {x + w, y + h, z, colour};
  v[0] = a;
  v[1] = b;
  v[2] = c;
  v[3] = b;
  v[4] = d;
  v[5] = c;
}
