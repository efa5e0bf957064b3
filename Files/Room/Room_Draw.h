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
// queries); build the GUI transform (Room_DrawGui) or draw text items (Room_DrawText); draw
// particle or sequence elements yet.
// Threads: main thread only.
#pragma once

#include <cstdint>

#include "Files/Room/Room_DrawTilemap.h"

class CCamera;
struct CLayer;
struct CLayerBackgroundElement;

constexpr int32_t kLayerMaskViews = 3;
constexpr int32_t kLayerMaskGui = 4;
// A GUI offset of this value was not given: maximise mode then anchors the GUI at the window's
// top-left corner.
constexpr float kGuiOffsetUnset = 2147483648.0f;

// The GUI size and maximise settings the display built-ins write; the pass builds the GUI
// transform from them each frame (and at once when they change during the GUI pass).
struct GuiSettings {
  int32_t width = -1, height = -1;  // -1: the application surface's size
  bool maximise = false;
  float scaleX = 1.0f, scaleY = 1.0f;
  float offsetX = kGuiOffsetUnset, offsetY = kGuiOffsetUnset;
};

struct RoomDrawState {
  bool appSurfaceEnabled = true;
  bool appSurfaceDrawEnabled = true;
  bool appSurfaceInUse = true;
  int32_t savedWidth = -1, savedHeight = -1;
  int32_t pendingWidth = -1, pendingHeight = -1;
  bool resizePending = false;
  // The window size recorded when the pass last made the application surface, or when a room's
  // start last set the graphics size (-1 before either).
  int32_t recordedWindowWidth = -1, recordedWindowHeight = -1;
  float portScaleX = 1.0f, portScaleY = 1.0f;
  int32_t currentView = 0;
  DrawArea viewArea;
  bool inGuiPass = false;
  int32_t defaultViewCamera = -1;
  int64_t clearTime = 0;
  GuiSettings gui;
  // Window pixels to GUI units, as last handed to the input module.
  float guiViewInverse[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};
extern RoomDrawState g_RoomDraw;

void Room_DrawPass();
// At room start (and after a saved game's room is restored): the graphics size the current room
// asks for, the extent of its enabled view ports (at least 8 by 8) or with views off its own size,
// within the window's client area; set (and recorded) only when it differs from the recorded
// window size.
void Room_ApplyWindowSize();
int32_t Window_GetRecordedWidth();
int32_t Window_GetRecordedHeight();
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
// The GUI view matrix (GUI units to the GUI projection's view space) and the window-to-GUI
// matrix, with the scale and offset they were built from.
void GUI_BuildMatrices(float view[16], float inverse[16], float* scaleX, float* scaleY, float* offsetX,
                       float* offsetY);
// The GUI units the back buffer shows: left, top, right, bottom (left and top rounded down, right
// and bottom up). Either matrix may be null.
void GUI_GetVisibleArea(int32_t area[4], float* matrixOut, float* inverseOut);
// The GUI view matrix and view area installed (the projection and viewport left as they are), and
// the window-to-GUI transform handed to the input module.
void GUI_ApplyView();
// The whole GUI set-up: back-buffer viewport, GUI projection, then as GUI_ApplyView.
void GUI_RestoreView();
// The mouse-cursor sprite over everything, at the mouse's window position; the cursor sprite
// variable names it (-1 none).
void Room_DrawCursorSprite();
// The record as at start (test fixtures).
void Room_DrawReset();
