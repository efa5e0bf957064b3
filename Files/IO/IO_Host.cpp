// IO_Host: the input module's hooks onto the game window (see the header).
#include "Files/IO/IO_Host.h"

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

}  // namespace

void IO_InstallHostHooks() {
  g_IOHooks.windowSize = IOHost_ClientSize;
  g_IOHooks.setCursor = IOHost_SetCursor;
  g_IOHooks.systemKeyDown = IOHost_SystemKeyDown;
  g_IOHooks.pollCursor = IOHost_PollCursor;
  View_SetWindowSizeSource(IOHost_WindowSize);
  g_EventPassHooks.gestureUpdate = Gesture_Update;
  Gamepad_SetWindowActiveCheck([] { return g_Window.focus; });
  // SEAM (batcher): the sink that submits the virtual keys' triangles through the vertex batcher.
  VirtualKey_SetDrawHooks(IOHost_VirtualKeyView, nullptr);
}
