// Room_Draw: the room draw pass: one frame of the current room drawn through the application
// surface: Pre Draw into the back buffer, every enabled view (or the whole room once when views
// are off) with Draw Begin, the layers from the highest depth to the lowest and Draw End, Post
// Draw, the copy of the application surface to the back buffer, and the GUI pass. Also the layer
// walk that draws the elements of each layer, and the view set-up routines the pass and the
// surface stack share.
//
// Owns: the draw-pass record (application surface flags and sizes, view port scales, current
// view, view area, GUI-pass flag, default view camera id).
// Does not: own the application surface's id and size (Graphics_Surface keeps them for the
// queries), or draw sprites (instances without a Draw event, and sprite, tile, particle, sequence
// and text elements, draw nothing until sprite drawing exists).
// Threads: main thread only.
#pragma once

#include <cstdint>

#include "Files/Room/Room_DrawTilemap.h"

class CCamera;
struct CLayer;
struct CLayerBackgroundElement;

constexpr int32_t kLayerMaskViews = 3;
constexpr int32_t kLayerMaskGui = 4;

struct RoomDrawState {
  bool appSurfaceEnabled = true;
  bool appSurfaceDrawEnabled = true;
  bool appSurfaceInUse = true;
  int32_t savedWidth = -1, savedHeight = -1;
  int32_t pendingWidth = -1, pendingHeight = -1;
  bool resizePending = false;
  float portScaleX = 1.0f, portScaleY = 1.0f;
  int32_t currentView = 0;
  DrawArea viewArea;
  bool inGuiPass = false;
  int32_t defaultViewCamera = -1;
  bool keepAspect = false;
  int64_t clearTime = 0;
};
extern RoomDrawState g_RoomDraw;

void Room_DrawPass();
void Room_DrawView(const DrawArea& area, float width, float height);
void Room_UpdateViews();
void Room_DrawLayers(const DrawArea& area, int32_t typeMask);
// Runs a draw event on the instances of the matching layers; true when any ran.
void Room_PerformDrawEvent(const DrawArea& area, int32_t type, int32_t subtype, int32_t typeMask);
// Pre Draw on every visible layer; clears the target with the window colour just before the first
// event when asked, and answers whether it did.
bool Room_PerformPreDrawEvent(const DrawArea& area, int32_t type, int32_t subtype, bool clear);
void Room_DrawApplicationSurface(int32_t surface, float x, float y, float width, float height, bool keepAspect);
void Layer_DrawBackground(const DrawArea& area, const CLayer* layer, const CLayerBackgroundElement* element);
// Orthographic set-ups come from the view-camera cache when the rectangle and angle were set up
// lately; perspective ones are built each time.
void Camera_SetupView(float x, float y, float width, float height, float angle, CCamera* camera);
// Entries of the view-camera cache in use (tests).
int32_t Room_ViewCameraCacheUsed();
// The default view camera set up for the rectangle and made active; answers the camera active
// before.
CCamera* Room_SetDefaultView(float x, float y, float width, float height, float angle);
void Room_CreateDefaultViewCamera();
void GUI_RestoreView();
// The record as at start (test fixtures).
void Room_DrawReset();
