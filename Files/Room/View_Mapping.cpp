// View_Mapping: view ports and window-to-room mapping (see the header).
#include "Files/Room/View_Mapping.h"

#include <cmath>

#include "Files/Graphics/Graphics_Surface.h"
#include "Files/IO/IO_Main.h"
#include "Files/Room/Camera.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Run/GameHeader.h"

// Keeps the table of active view ports and converts points between the window and the room.
// Room_SetViewPorts refills the table from the current room's views, and the mappings read it
// afterwards, so it must have run for the current view settings to count. A window point loses the
// letterbox, is scaled to port pixels, is matched to a port and goes through that view's camera to
// room coordinates; without a window view it is stretched over the whole room. Surface and window
// sizes are gathered afresh for each mapping call, with fallbacks when either is absent.
ViewPortTable g_ViewPorts;

namespace {

constexpr uint32_t kViewKeepAspectFlag = 0x10;  // header info flags: keep the aspect ratio
// The number of table entries filled from a room's views. Entries from this index up are not
// touched by Room_SetViewPorts.
constexpr int32_t kViewRoomViews = 8;
constexpr int32_t kViewMouseDeviceLast = 9;

// Null until a source is set; the sizes passed as a fallback then stand in for the window.
ViewWindowSizeFn g_viewWindowSize = nullptr;

// Sizes and scales every mapping uses, read once per call.
struct ViewFrame {
  // The defaults of 1 keep the divisions in the mapping defined before the real sizes are filled
  // in.
  float sw = 1.0f, sh = 1.0f;  // application surface
  float cw = 1.0f, ch = 1.0f;  // window client
  int32_t ox = 0, oy = 0;      // letterbox offsets
  float kx = 1.0f, ky = 1.0f;  // surface-to-port scales
};

// Nearest, ties to even, in single precision.
int32_t View_RoundEven(float value) { return static_cast<int32_t>(std::nearbyintf(value)); }

void View_WindowSize(float* w, float* h, float surfaceW, float surfaceH) {
  int32_t ww = 0;
  int32_t wh = 0;
  // The source's answer counts only when it succeeds and both sides are above zero. Otherwise both
  // sides come from the fallback, never one from each.
  if (g_viewWindowSize != nullptr && g_viewWindowSize(&ww, &wh) && ww > 0 && wh > 0) {
    *w = static_cast<float>(ww);
    *h = static_cast<float>(wh);
  } else {
    *w = surfaceW;
    *h = surfaceH;
  }
}

// Bars exist only when the aspect ratio is kept and the application surface is in use; otherwise
// the picture fills the window.
bool View_Letterboxed() { return Option_KeepAspect() && g_RoomDraw.appSurfaceInUse; }

ViewFrame View_Frame() {
  ViewFrame f;
  const float sw = static_cast<float>(g_ApplicationSurface.width);
  const float sh = static_cast<float>(g_ApplicationSurface.height);
  // Both sides must be positive, so a half-set surface counts as none.
  const bool surface = sw > 0.0f && sh > 0.0f;
  // Without a window the window is the surface; without either, the room's own pixels.
  const CRoom* room = CurrentRoom;
  const float fallbackW = surface ? sw : room != nullptr ? static_cast<float>(room->width) : 1.0f;
  const float fallbackH = surface ? sh : room != nullptr ? static_cast<float>(room->height) : 1.0f;
  View_WindowSize(&f.cw, &f.ch, fallbackW, fallbackH);
  // Without a surface yet, window pixels are surface pixels.
  f.sw = surface ? sw : f.cw;
  f.sh = surface ? sh : f.ch;
  // Reads the window size again by itself and gives 0, 0 when there is no surface.
  View_LetterboxOffsets(&f.ox, &f.oy);
  // A scale of zero or less becomes 1, because the port mapping divides by it.
  f.kx = g_RoomDraw.portScaleX > 0.0f ? g_RoomDraw.portScaleX : 1.0f;
  f.ky = g_RoomDraw.portScaleY > 0.0f ? g_RoomDraw.portScaleY : 1.0f;
  return f;
}

// Window x to port pixels: the letterbox taken off, the window stretched onto the surface, the
// surface's scale over the ports undone. A window no wider than its letterbox maps 1 to 1.
float View_ScaleX(const ViewFrame& f, int32_t x, float over) {
  // With a window 1920 wide and bars of 240, the inner width is 1440. For a target width of 640, x
  // 960 gives (960 - 240) * 640 / 1440 = 320. Points on the bars are not clamped: they come out
  // below 0 or beyond the target width.
  const float inner = f.cw - 2.0f * static_cast<float>(f.ox);
  return static_cast<float>(x - f.ox) * (inner > 0.0f ? over / inner : 1.0f);
}
float View_ScaleY(const ViewFrame& f, int32_t y, float over) {
  const float inner = f.ch - 2.0f * static_cast<float>(f.oy);
  return static_cast<float>(y - f.oy) * (inner > 0.0f ? over / inner : 1.0f);
}

// Only a view that targets no surface of its own, marked by -1, shows in the window and can be hit
// by a window point. The index is not checked here; the callers loop within the table.
bool View_IsWindowView(int32_t v) {
  const ViewPortEntry& e = g_ViewPorts.entries[v];
  return e.inUse && e.targetSurface == -1;
}

bool View_PortTest(const ViewFrame& f, int32_t v, int32_t x, int32_t y) {
  const ViewPortEntry& e = g_ViewPorts.entries[v];
  const float p = std::trunc(View_ScaleX(f, x, f.sw / f.kx));
  const float q = std::trunc(View_ScaleY(f, y, f.sh / f.ky));
  // The far edges are excluded, so ports side by side never share a point: a port at 0 that is 320
  // wide holds 0 to 319, and its neighbour begins at 320.
  return p >= e.portX && p < e.portX + e.portWidth && q >= e.portY && q < e.portY + e.portHeight;
}

// Looks at the room's own eight entries only, although the search that follows goes over the whole
// table.
bool View_AnyWindowView() {
  for (int32_t v = 0; v < kViewRoomViews; ++v) {
    if (View_IsWindowView(v)) return true;
  }
  return false;
}

// Maps through one given port without asking whether the point lies in it or whether the view
// shows in the window. When it returns false the outputs are left as they were, and either output
// may be null.
bool View_MapThrough(const ViewFrame& f, int32_t v, int32_t x, int32_t y, float* rx, float* ry, bool useCameras) {
  if (v < 0 || v >= kViewPortCount) return false;
  const ViewPortEntry& e = g_ViewPorts.entries[v];
  // An empty port is refused because its sides are divisors below.
  if (!e.inUse || e.portWidth == 0.0f || e.portHeight == 0.0f) return false;
  float px = std::trunc(View_ScaleX(f, x, f.sw / f.kx)) - std::trunc(e.portX);
  float py = std::trunc(View_ScaleY(f, y, f.sh / f.ky)) - std::trunc(e.portY);
  // Without a camera the result stays in pixels counted from the port's corner.
  CCamera* camera = useCameras ? CCameraManager::GetCamera(e.camera) : nullptr;
  if (camera != nullptr) {
    // The camera has to be brought up to date before its inverse matrix is read, or the point
    // would map through an older view.
    camera->UpdateView();
    // Port pixels become the range -1 to 1 that the inverse matrix expects: in a port 640 wide,
    // pixel 160 gives 160 / 640 * 2 - 1 = -0.5.
    const float a = px / e.portWidth * 2.0f - 1.0f;
    const float b = py / e.portHeight * 2.0f - 1.0f;
    float m[16];
    camera->GetInvViewProjMat(m);
    // The translation sits in elements 12 and 13, and depth is taken as 0. Adding a half before
    // truncating turns 99.6 into 100.
    px = std::trunc(m[0] * a + m[4] * b + m[12] + 0.5f);
    py = std::trunc(m[1] * a + m[5] * b + m[13] + 0.5f);
  }
  if (rx != nullptr) *rx = px;
  if (ry != nullptr) *ry = py;
  return true;
}

// The view whose port holds the point, highest first, mapping through each candidate on the way
// when asked; -1 when none does.
int32_t View_Search(const ViewFrame& f, int32_t x, int32_t y, float* rx, float* ry, bool useCameras, bool map) {
  if (CurrentRoom == nullptr || !View_AnyWindowView()) return -1;
  for (int32_t v = kViewPortCount - 1; v >= 0; --v) {
    if (!View_IsWindowView(v)) continue;
    // Maps before testing, so when no port holds the point the outputs keep the mapping of the
    // last view tried. WindowToRoom depends on this order.
    if (map) View_MapThrough(f, v, x, y, rx, ry, useCameras);
    if (View_PortTest(f, v, x, y)) return v;
  }
  return -1;
}

}  // namespace

void ViewPorts_Init() {
  g_ViewPorts = ViewPortTable{};
  g_RoomDraw.appSurfaceEnabled = true;
  g_RoomDraw.appSurfaceInUse = true;
}

void ViewPort_Set(int32_t index, float portX, float portY, float portWidth, float portHeight, int32_t viewX,
                  int32_t viewY, int32_t viewWidth, int32_t viewHeight, int32_t angle, int32_t targetSurface,
                  int32_t camera) {
  if (index < 0 || index >= kViewPortCount) return;
  ViewPortEntry& e = g_ViewPorts.entries[index];
  // The count rises only when a free entry is taken; setting an entry again replaces it without
  // being counted twice.
  if (!e.inUse) ++g_ViewPorts.count;
  // The values are matched by position, and the entry has the view rectangle before the port, the
  // reverse of the parameters. Keep this in step with the struct's field order.
  e = ViewPortEntry{true, viewX, viewY, viewWidth, viewHeight, portX, portY, portWidth, portHeight, angle,
                    targetSurface, camera};
}

void ViewPort_Clear(int32_t index) {
  if (index < 0 || index >= kViewPortCount) return;
  ViewPortEntry& e = g_ViewPorts.entries[index];
  // Clearing a free entry must not lower the count. The other fields keep their old values, so
  // readers have to test inUse first.
  if (e.inUse) --g_ViewPorts.count;
  e.inUse = false;
}

void Room_SetViewPorts() {
  const CRoom* room = CurrentRoom;
  for (int32_t v = 0; v < kViewRoomViews; ++v) {
    // Each entry is cleared first, so a view that has become invisible, or a missing room, leaves
    // nothing behind from the previous call.
    ViewPort_Clear(v);
    if (room == nullptr || !room->viewsEnabled || !room->views[v].visible) continue;
    const CView& view = room->views[v];
    ViewPort_Set(v, static_cast<float>(view.xport), static_cast<float>(view.yport), static_cast<float>(view.wport),
                 static_cast<float>(view.hport), static_cast<int32_t>(view.xview), static_cast<int32_t>(view.yview),
                 static_cast<int32_t>(view.wview), static_cast<int32_t>(view.hview), static_cast<int32_t>(view.angle),
                 view.surfaceId, view.camera);
  }
}

void View_SetWindowSizeSource(ViewWindowSizeFn fn) { g_viewWindowSize = fn; }

void View_LetterboxOffsets(int32_t* ox, int32_t* oy) {
  *ox = 0;
  *oy = 0;
  const float sw = static_cast<float>(g_ApplicationSurface.width);
  const float sh = static_cast<float>(g_ApplicationSurface.height);
  // The offsets are already zero at this point, which is the answer for a window without bars.
  if (!View_Letterboxed() || !(sw > 0.0f) || !(sh > 0.0f)) return;
  float ww = 0.0f;
  float wh = 0.0f;
  View_WindowSize(&ww, &wh, sw, sh);
  // The window is taller than the surface's shape, so the bars go above and below; otherwise they
  // go left and right. For a 640 by 480 surface, a window of 800 by 800 gives oy = (800 - 600) / 2
  // = 100, and one of 1920 by 1080 gives ox = (1920 - 1440) / 2 = 240.
  if (wh > ww / (sw / sh)) *oy = View_RoundEven((wh - sh / sw * ww) * 0.5f);
  else *ox = View_RoundEven((ww - sw / sh * wh) * 0.5f);
}

bool Option_KeepAspect() { return (g_GameHeader.infoFlags & kViewKeepAspectFlag) != 0; }

// Gives the part of the window that the surface covers, which is the whole window when there are
// no bars.
void GetAppSurfaceRect(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) {
  const float sw = static_cast<float>(g_ApplicationSurface.width);
  const float sh = static_cast<float>(g_ApplicationSurface.height);
  float ww = 0.0f;
  float wh = 0.0f;
  View_WindowSize(&ww, &wh, sw, sh);
  *left = *top = 0;
  *right = static_cast<int32_t>(ww);
  *bottom = static_cast<int32_t>(wh);
  if (!View_Letterboxed() || !(sw > 0.0f) || !(sh > 0.0f)) return;
  const float a = sw / sh;
  // Makes the same choice as View_LetterboxOffsets, so the corner agrees with the offsets used for
  // mapping; change both together. A 640 by 480 surface in a 1920 by 1080 window spans 240 to
  // 1680.
  if (wh > ww / a) {
    const float g = sh / sw * ww;
    *top = View_RoundEven((wh - g) * 0.5f);
    *bottom = View_RoundEven(g + static_cast<float>(*top));
  } else {
    *left = View_RoundEven((ww - a * wh) * 0.5f);
    *right = View_RoundEven(a * wh + static_cast<float>(*left));
  }
}

bool View_WindowToRoom(int32_t view, int32_t wx, int32_t wy, float* rx, float* ry, bool useCameras) {
  return View_MapThrough(View_Frame(), view, wx, wy, rx, ry, useCameras);
}

// The outputs can stay unwritten when no window view has a usable port, so callers should give
// them a starting value.
void WindowToRoom(int32_t wx, int32_t wy, float* rx, float* ry, bool useCameras) {
  const ViewFrame f = View_Frame();
  const CRoom* room = CurrentRoom;
  if (room != nullptr && View_AnyWindowView()) {
    // No port holding the point leaves the mapping through the last view tried.
    View_Search(f, wx, wy, rx, ry, useCameras, true);
    return;
  }
  // Without a room the target equals the inner window size, so the scale is 1 and only the bars
  // are taken off.
  const float roomW = room != nullptr ? static_cast<float>(room->width) : f.cw - 2.0f * static_cast<float>(f.ox);
  const float roomH = room != nullptr ? static_cast<float>(room->height) : f.ch - 2.0f * static_cast<float>(f.oy);
  if (rx != nullptr) *rx = std::trunc(View_ScaleX(f, wx, roomW));
  if (ry != nullptr) *ry = std::trunc(View_ScaleY(f, wy, roomH));
}

// Searches without mapping, so no camera is updated.
int32_t FindViewAtPoint(int32_t wx, int32_t wy) { return View_Search(View_Frame(), wx, wy, nullptr, nullptr, false, false); }

const CView* ViewRecordAtPoint(int32_t wx, int32_t wy, float* rx, float* ry, bool useCameras) {
  const int32_t v = View_Search(View_Frame(), wx, wy, rx, ry, useCameras, true);
  // The port table may hold indexes for which a room has no view record. The outputs can already
  // be written when null is returned. A result of 0 or more also implies that there is a current
  // room.
  if (v < 0 || v >= kRoomViewCount) return nullptr;
  return &CurrentRoom->views[v];
}

CCamera* View_AtWindowPoint(int32_t wx, int32_t wy, float* rx, float* ry, bool useCameras) {
  const CView* view = ViewRecordAtPoint(wx, wy, rx, ry, useCameras);
  return view != nullptr ? CCameraManager::GetCamera(view->camera) : nullptr;
}

int32_t ViewsMouseGetX(int32_t device) {
  if (device < 0 || device > kViewMouseDeviceLast) return 0;
  const int32_t x = Input_GetDeviceMouseX(device);
  if (CurrentRoom == nullptr) return x;
  float rx = 0.0f;
  // Both coordinates are needed even for x alone, since the port is chosen by the whole point.
  // With no room the raw device position is returned instead.
  WindowToRoom(x, Input_GetDeviceMouseY(device), &rx, nullptr, true);
  return static_cast<int32_t>(rx);
}

int32_t ViewsMouseGetY(int32_t device) {
  if (device < 0 || device > kViewMouseDeviceLast) return 0;
  const int32_t y = Input_GetDeviceMouseY(device);
  if (CurrentRoom == nullptr) return y;
  float ry = 0.0f;
  WindowToRoom(Input_GetDeviceMouseX(device), y, nullptr, &ry, true);
  return static_cast<int32_t>(ry);
}

void RoomToWindowPixel(int32_t view, float rx, float ry, int32_t* px, int32_t* py) {
  *px = View_RoundEven(rx);
  *py = View_RoundEven(ry);
  // From here on each early return leaves the rounded room position in the outputs.
  if (view < 0 || view >= kViewPortCount) return;
  const ViewPortEntry& e = g_ViewPorts.entries[view];
  if (!e.inUse || e.viewWidth == 0 || e.viewHeight == 0) return;
  CCamera* camera = CCameraManager::GetCamera(e.camera);
  if (camera == nullptr) return;
  camera->UpdateView();
  const float* m = camera->viewProj;
  // The homogeneous w, by which both coordinates are divided. The quotient runs from -1 to 1
  // across the port: -0.5 in a port 640 wide that starts at 100 gives 0.25 * 640 + 100 = 260.
  const float w = m[3] * rx + m[7] * ry + m[15];
  *px = static_cast<int32_t>(((m[0] * rx + m[4] * ry + m[12]) / w * 0.5f + 0.5f) * e.portWidth + e.portX);
  *py = static_cast<int32_t>(((m[1] * rx + m[5] * ry + m[13]) / w * 0.5f + 0.5f) * e.portHeight + e.portY);
}
