// IO_Host: the input module's hooks onto the game window (see the header).
#include "Files/IO/IO_Host.h"

#include <algorithm>

#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Frame.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics_API/DirectX11/RenderStateManager.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"
#include "Files/IO/Gamepad_Backends.h"
#include "Files/IO/IO_EventPass.h"
#include "Files/IO/IO_Gesture.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/IO_VirtualKey.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/View_Mapping.h"
#include "Win32/VorlaneM.h"
#include "host/window/HostWindow.h"

namespace {

bool IOHost_WindowSize(int32_t* w, int32_t* h) {
  if (Window_GetHandle() == nullptr) return false;
  int cw = 0;
  int ch = 0;
  HostWindow_GetClientSize(Window_GetHandle(), &cw, &ch);
  *w = cw;
  *h = ch;
  return cw > 0 && ch > 0;
}

void IOHost_ClientSize(int32_t* w, int32_t* h) {
  if (!IOHost_WindowSize(w, h)) *w = *h = 0;
}

void IOHost_SetCursor(int32_t x, int32_t y) { HostWindow_WarpCursor(Window_GetHandle(), x, y); }

// Left and right shift come from the key-state table the window layer keeps as messages arrive.
bool IOHost_SystemKeyDown(int32_t key) { return HostWindow_IsKeyDown(key); }

bool IOHost_PollCursor(int32_t* x, int32_t* y) { return HostWindow_GetCursorInClient(Window_GetHandle(), x, y); }

// The GUI size the game fixed (else the window's) spread over the application surface's
// rectangle in the window.
VirtualKeyView IOHost_VirtualKeyView() {
  VirtualKeyView view;
  IOHost_ClientSize(&view.windowWidth, &view.windowHeight);
  view.guiWidth = g_RoomDraw.gui.width;
  view.guiHeight = g_RoomDraw.gui.height;
  int32_t right = 0, bottom = 0;
  GetAppSurfaceRect(&view.surfaceLeft, &view.surfaceTop, &right, &bottom);
  return view;
}

// What the window-space bracket replaces and puts back: the three matrices, the viewport and the
// projection kind (the render states go on the state manager's stack).
struct IOHostWindowDrawSaved {
  float matrices[3][16];
  int32_t viewport[4];
  bool orthographic;
};

// Opens drawing in window pixels over the whole frame: identity world, an orthographic view of
// (0, 0)-(width, height) with y down, and plain states (no depth test, culling, lighting, fog,
// alpha test or stencil) so that nothing the game left set changes the keys.
void IOHost_BeginWindowDraw(int32_t width, int32_t height, IOHostWindowDrawSaved* saved) {
  VertexBuilder_Flush();
  for (int i = 0; i < 3; ++i) Graphics_GetMatrix(i, saved->matrices[i]);
  Graphics_GetViewport(saved->viewport);
  saved->orthographic = g_GraphicsFrame.orthographic;
  RenderStateManager& rs = g_RenderStateManager;
  rs.PushStates();
  for (int state : {kRS_CullMode, kRS_ZEnable, kRS_Lighting, kRS_FogEnable, kRS_AlphaTestEnable, kRS_StencilEnable}) {
    rs.SetRenderState(state, 0);
  }
  Graphics_SetViewport(0, 0, width, height);
  float identity[16];
  Matrix_Identity(identity);
  Graphics_SetMatrix(kMatrixWorld, identity);
  Graphics_SetViewMatrices(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 0.0f);
}

void IOHost_EndWindowDraw(const IOHostWindowDrawSaved& saved) {
  VertexBuilder_Flush();
  Graphics_SetMatrices(saved.matrices[kMatrixWorld], saved.matrices[kMatrixView], saved.matrices[kMatrixProjection]);
  g_GraphicsFrame.orthographic = saved.orthographic;
  Graphics_SetViewport(saved.viewport[0], saved.viewport[1], saved.viewport[2], saved.viewport[3]);
  g_RenderStateManager.PopStates(false);
}

}  // namespace

void IOHost_DrawVirtualKeys(const VirtualKeyVertex* vertices, int32_t count, const VirtualKeyView& view) {
  const int32_t width = view.windowWidth, height = view.windowHeight;
  if (count <= 0 || width <= 0 || height <= 0) return;
  IOHostWindowDrawSaved saved;
  IOHost_BeginWindowDraw(width, height, &saved);
  // Untextured: the batcher's colour format carries exactly what the keys fill (position and an
  // opaque white colour); their texture words are always zero.
  for (int32_t done = 0; done < count;) {
    const int32_t n = std::min(count - done, kVertexBuilderMaxVerts / kVirtualKeyVertsPerKey * kVirtualKeyVertsPerKey);
    auto* out = static_cast<DrawColourVertex*>(VertexBuilder_AllocVerts(kPrimTriangleList, nullptr, kVertexFormatColour, n));
    if (out == nullptr) break;
    for (int32_t i = 0; i < n; ++i) {
      const VirtualKeyVertex& v = vertices[done + i];
      out[i] = DrawColourVertex{v.x, v.y, v.z, v.colour};
    }
    done += n;
  }
  IOHost_EndWindowDraw(saved);
}

void IO_InstallHostHooks() {
  g_IOHooks.windowSize = IOHost_ClientSize;
  g_IOHooks.setCursor = IOHost_SetCursor;
  g_IOHooks.systemKeyDown = IOHost_SystemKeyDown;
  g_IOHooks.pollCursor = IOHost_PollCursor;
  View_SetWindowSizeSource(IOHost_WindowSize);
  g_EventPassHooks.gestureUpdate = Gesture_Update;
  Gamepad_SetWindowActiveCheck([] { return g_Window.focus; });
  VirtualKey_SetDrawHooks(IOHost_VirtualKeyView, IOHost_DrawVirtualKeys);
}
