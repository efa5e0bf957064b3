// View_Mapping: the table of view ports the room draw fills each frame, and the mappings built on
// it: window points into the room through the view whose port holds them (or through a given
// view), the view under a point, room points back to window pixels, and the application
// surface's rectangle in the window with the letterbox offsets a kept aspect ratio adds.
//
// Owns: the view-port table (32 entries, the room draw fills 0 to 7) and the window-size source.
// Does not: own the views (the room does), the application surface or its port scales (the room
// draw does), or the cameras.
// Threads: main thread only.
#pragma once

#include <cstdint>

class CCamera;
struct CView;

constexpr int32_t kViewPortCount = 32;

struct ViewPortEntry {
  bool inUse = false;
  int32_t viewX = 0, viewY = 0, viewWidth = 0, viewHeight = 0;
  float portX = 0.0f, portY = 0.0f, portWidth = 0.0f, portHeight = 0.0f;
  int32_t angle = 0;
  int32_t targetSurface = -1;  // -1: the view draws to the window
  int32_t camera = -1;
};

struct ViewPortTable {
  ViewPortEntry entries[kViewPortCount];
  int32_t count = 0;
};
extern ViewPortTable g_ViewPorts;

// Clears the table and turns the application surface on (wanted and in use), as at start-up.
void ViewPorts_Init();
void ViewPort_Set(int32_t index, float portX, float portY, float portWidth, float portHeight, int32_t viewX,
                  int32_t viewY, int32_t viewWidth, int32_t viewHeight, int32_t angle, int32_t targetSurface,
                  int32_t camera);
void ViewPort_Clear(int32_t index);
// The room draw's step: entries 0 to 7 from the current room's visible views.
void Room_SetViewPorts();

// The window's client size; start-up installs the real one. Without it (or without a window) the
// window is taken to be the application surface's size.
using ViewWindowSizeFn = bool (*)(int32_t* w, int32_t* h);
void View_SetWindowSizeSource(ViewWindowSizeFn fn);

// The keep-aspect option (the game header's flag): the one reader for the picture's letterbox,
// the GUI's and the mouse's alike.
bool Option_KeepAspect();
// The offsets of the application surface in the window when the game keeps its aspect ratio
// (0 and 0 otherwise).
void View_LetterboxOffsets(int32_t* ox, int32_t* oy);
// The application surface's rectangle in the window.
void GetAppSurfaceRect(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom);

// The room point under a window point: through the view whose port holds it, else scaled by the
// room size over the window size. The outputs are always written.
void WindowToRoom(int32_t wx, int32_t wy, float* rx, float* ry, bool useCameras);
// Through the given view (0 to 31); false, writing nothing, for a view that is out of range, not
// in use, or has an empty port.
bool View_WindowToRoom(int32_t view, int32_t wx, int32_t wy, float* rx, float* ry, bool useCameras);
// The highest-numbered window view whose port contains the point, -1 when none.
int32_t FindViewAtPoint(int32_t wx, int32_t wy);
// The view record under the point, the point mapped through it; null when none.
const CView* ViewRecordAtPoint(int32_t wx, int32_t wy, float* rx, float* ry, bool useCameras);
// The camera of the view under the point, null when none; the point is mapped through that view.
CCamera* View_AtWindowPoint(int32_t wx, int32_t wy, float* rx, float* ry, bool useCameras);
// A device's (0 to 9) window position in room coordinates through the views, as integers; 0 for
// other devices, the window position itself without a room.
int32_t ViewsMouseGetX(int32_t device);
int32_t ViewsMouseGetY(int32_t device);
// The window pixel of a room point through a view's camera; the rounded room point when the view
// is not set up or has no camera.
void RoomToWindowPixel(int32_t view, float rx, float ry, int32_t* px, int32_t* py);
