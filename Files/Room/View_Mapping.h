// View_Mapping: window points mapped into the room through the view whose port holds them.
//
// LEAST FORM that the rooms' view code extends: ports are laid out on an application surface the
// size of the ports' bounding box (the room size without views), stretched over the window; the
// point is mapped by the view's camera rectangle (the view's own rectangle without a camera),
// unrotated. Letterboxing for a kept aspect ratio and the cameras' full matrices come with the
// application surface.
// Threads: main thread only.
#pragma once

#include <cstdint>

class CCamera;

// The window's client size; start-up installs the real one. Without it (or without a window) the
// window is taken to be the surface's size, so window and surface pixels coincide.
using ViewWindowSizeFn = bool (*)(int32_t* w, int32_t* h);
void View_SetWindowSizeSource(ViewWindowSizeFn fn);

// The room point under a window point: through the view under it, else scaled by room size over
// window size. Nothing is written without a current room.
void WindowToRoom(int32_t wx, int32_t wy, float* rx, float* ry, bool useCameras);
// Through the given view (0 to 7); nothing is written for an invalid or invisible view.
bool View_WindowToRoom(int32_t view, int32_t wx, int32_t wy, float* rx, float* ry, bool useCameras);
// The index of the visible view whose port contains the point (highest index first), -1 when none
// or when the room has views off.
int32_t FindViewAtPoint(int32_t wx, int32_t wy);
// The camera of the view under the point, null when none; the point is mapped through that view.
CCamera* View_AtWindowPoint(int32_t wx, int32_t wy, float* rx, float* ry, bool useCameras);
// A device's window position in room coordinates through the views, as integers.
int32_t ViewsMouseGetX(int32_t device);
int32_t ViewsMouseGetY(int32_t device);
