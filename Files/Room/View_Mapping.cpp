// View_Mapping: window-to-room mapping (see the header).
#include "Files/Room/View_Mapping.h"

#include <algorithm>

#include "Files/IO/IO_Main.h"
#include "Files/Room/Camera.h"
#include "Files/Room/Room.h"

namespace {

ViewWindowSizeFn g_windowSize = nullptr;

// The surface the ports are laid out on: the bounding box of the visible ports, or the room.
void View_SurfaceSize(const CRoom* room, float* w, float* h) {
  int32_t right = 0;
  int32_t bottom = 0;
  if (room->viewsEnabled) {
    for (const CView& v : room->views) {
      if (!v.visible) continue;
      right = std::max(right, v.xport + v.wport);
      bottom = std::max(bottom, v.yport + v.hport);
    }
  }
  *w = static_cast<float>(std::max(right > 0 ? right : room->width, 1));
  *h = static_cast<float>(std::max(bottom > 0 ? bottom : room->height, 1));
}

// The window point in surface pixels.
void View_WindowToSurface(const CRoom* room, int32_t wx, int32_t wy, float* sx, float* sy) {
  float surfaceW = 0.0f;
  float surfaceH = 0.0f;
  View_SurfaceSize(room, &surfaceW, &surfaceH);
  int32_t windowW = 0;
  int32_t windowH = 0;
  if (g_windowSize == nullptr || !g_windowSize(&windowW, &windowH) || windowW <= 0 || windowH <= 0) {
    *sx = static_cast<float>(wx);
    *sy = static_cast<float>(wy);
    return;
  }
  *sx = static_cast<float>(wx) * surfaceW / static_cast<float>(windowW);
  *sy = static_cast<float>(wy) * surfaceH / static_cast<float>(windowH);
}

bool View_PortContains(const CView& v, float sx, float sy) {
  return sx >= static_cast<float>(v.xport) && sx < static_cast<float>(v.xport + v.wport) &&
         sy >= static_cast<float>(v.yport) && sy < static_cast<float>(v.yport + v.hport);
}

void View_MapThrough(const CView& v, float sx, float sy, float* rx, float* ry, bool useCameras) {
  float x = v.xview;
  float y = v.yview;
  float w = v.wview;
  float h = v.hview;
  const CCamera* camera = useCameras ? CCameraManager::GetCamera(v.camera) : nullptr;
  if (camera != nullptr) {
    x = camera->viewX;
    y = camera->viewY;
    w = camera->viewWidth;
    h = camera->viewHeight;
  }
  const float pw = static_cast<float>(v.wport > 0 ? v.wport : 1);
  const float ph = static_cast<float>(v.hport > 0 ? v.hport : 1);
  if (rx != nullptr) *rx = x + (sx - static_cast<float>(v.xport)) * w / pw;
  if (ry != nullptr) *ry = y + (sy - static_cast<float>(v.yport)) * h / ph;
}

}  // namespace

void View_SetWindowSizeSource(ViewWindowSizeFn fn) { g_windowSize = fn; }

int32_t FindViewAtPoint(int32_t wx, int32_t wy) {
  const CRoom* room = CurrentRoom;
  if (room == nullptr || !room->viewsEnabled) return -1;
  float sx = 0.0f;
  float sy = 0.0f;
  View_WindowToSurface(room, wx, wy, &sx, &sy);
  for (int32_t i = kRoomViewCount - 1; i >= 0; --i) {
    if (room->views[i].visible && View_PortContains(room->views[i], sx, sy)) return i;
  }
  return -1;
}

bool View_WindowToRoom(int32_t view, int32_t wx, int32_t wy, float* rx, float* ry, bool useCameras) {
  const CRoom* room = CurrentRoom;
  if (room == nullptr || view < 0 || view >= kRoomViewCount || !room->views[view].visible) return false;
  float sx = 0.0f;
  float sy = 0.0f;
  View_WindowToSurface(room, wx, wy, &sx, &sy);
  View_MapThrough(room->views[view], sx, sy, rx, ry, useCameras);
  return true;
}

CCamera* View_AtWindowPoint(int32_t wx, int32_t wy, float* rx, float* ry, bool useCameras) {
  const int32_t view = FindViewAtPoint(wx, wy);
  if (view < 0) return nullptr;
  View_WindowToRoom(view, wx, wy, rx, ry, useCameras);
  return CCameraManager::GetCamera(CurrentRoom->views[view].camera);
}

void WindowToRoom(int32_t wx, int32_t wy, float* rx, float* ry, bool useCameras) {
  const CRoom* room = CurrentRoom;
  if (room == nullptr) return;
  const int32_t view = FindViewAtPoint(wx, wy);
  if (view >= 0) {
    View_WindowToRoom(view, wx, wy, rx, ry, useCameras);
    return;
  }
  float sx = 0.0f;
  float sy = 0.0f;
  View_WindowToSurface(room, wx, wy, &sx, &sy);
  float surfaceW = 0.0f;
  float surfaceH = 0.0f;
  View_SurfaceSize(room, &surfaceW, &surfaceH);
  if (rx != nullptr) *rx = sx * static_cast<float>(room->width) / surfaceW;
  if (ry != nullptr) *ry = sy * static_cast<float>(room->height) / surfaceH;
}

int32_t ViewsMouseGetX(int32_t device) {
  float x = 0.0f;
  WindowToRoom(Input_GetDeviceMouseX(device), Input_GetDeviceMouseY(device), &x, nullptr, true);
  return static_cast<int32_t>(x);
}

int32_t ViewsMouseGetY(int32_t device) {
  float y = 0.0f;
  WindowToRoom(Input_GetDeviceMouseX(device), Input_GetDeviceMouseY(device), nullptr, &y, true);
  return static_cast<int32_t>(y);
}
