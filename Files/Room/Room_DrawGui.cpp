// Room_DrawGui: the GUI pass's transform. The GUI has its own units: the size the game set with
// display_set_gui_size (else the application surface's size) spread over the application
// surface's rectangle in the window, or, in maximise mode, a plain scale and offset from the
// window's top-left corner. From those settings this builds the GUI view matrix (used under the
// GUI projection, an orthographic projection of the back buffer centred on the origin), the
// window-to-GUI matrix the input module maps mouse points with, and the GUI view area that
// culling and GUI-space layers read. It also draws the mouse-cursor sprite at the end of a frame.
//
// Owns: nothing beyond the GUI fields of the draw-pass record (Room_Draw.h).
// Does not: run the GUI pass's events (Room_Draw) or keep the mouse state (the input module).
// Threads: main thread only.
#include <cmath>
#include <cstring>

#include "Files/Graphics/Graphics_Frame.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"
#include "Files/IO/IO_Main.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/View_Mapping.h"
#include "Files/Run/Run_StepAndDraw.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Draw.h"
#include "Files/Variable/Variable_BuiltIn_Table.h"

namespace {

constexpr float kGuiDrawNear = 1.0f;
constexpr float kGuiDrawFar = 32000.0f;
constexpr float kGuiDrawDepth = 16000.0f;  // halfway between the GUI projection's planes

struct GuiDrawFrame {
  float view[16], inverse[16];
  float sx, sy, ox, oy;
  float w, h;  // back-buffer size
};

// A zero scale or size would put infinities into both matrices; it counts as 1, as the GUI size
// queries count it.
float GuiDraw_NonZero(float v) { return v != 0.0f ? v : 1.0f; }

void GuiDraw_BackBuffer(float* w, float* h) {
  int32_t bw = 0, bh = 0;
  Graphics_GetSize(&bw, &bh);
  *w = static_cast<float>(bw);
  *h = static_cast<float>(bh);
}

GuiDrawFrame GuiDraw_Frame() {
  GuiDrawFrame f{};
  GUI_BuildMatrices(f.view, f.inverse, &f.sx, &f.sy, &f.ox, &f.oy);
  GuiDraw_BackBuffer(&f.w, &f.h);
  return f;
}

void GuiDraw_Area(const GuiDrawFrame& f, int32_t area[4]) {
  area[0] = static_cast<int32_t>(std::floor((-f.w / 2 - f.ox) / f.sx));
  area[1] = static_cast<int32_t>(std::floor((-f.h / 2 - f.oy) / f.sy));
  area[2] = static_cast<int32_t>(std::ceil((f.w / 2 - f.ox) / f.sx));
  area[3] = static_cast<int32_t>(std::ceil((f.h / 2 - f.oy) / f.sy));
}

void GuiDraw_SetProjection() {
  float w = 0, h = 0;
  GuiDraw_BackBuffer(&w, &h);
  float projection[16];
  Matrix_BuildOrtho(projection, w, -h, kGuiDrawNear, kGuiDrawFar);
  Graphics_SetMatrix(kMatrixProjection, projection);
  g_GraphicsFrame.orthographic = true;
}

}  // namespace

void GUI_BuildMatrices(float view[16], float inverse[16], float* scaleX, float* scaleY, float* offsetX,
                       float* offsetY) {
  const GuiSettings& g = g_RoomDraw.gui;
  float w = 0, h = 0;
  GuiDraw_BackBuffer(&w, &h);
  // Before the first pass sizes the application surface, the back buffer stands in for it too.
  const bool noSurface = g_ApplicationSurface.id == kApplicationSurfaceFreed || g_ApplicationSurface.width <= 0 ||
                         g_ApplicationSurface.height <= 0;
  const float guiW = static_cast<float>(g.width >= 0 ? g.width : noSurface ? static_cast<int32_t>(w) : g_ApplicationSurface.width);
  const float guiH = static_cast<float>(g.height >= 0 ? g.height : noSurface ? static_cast<int32_t>(h) : g_ApplicationSurface.height);
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  GetAppSurfaceRect(&left, &top, &right, &bottom);
  float sx, sy, ox, oy;
  if (g.maximise) {
    sx = GuiDraw_NonZero(g.scaleX);
    sy = GuiDraw_NonZero(g.scaleY);
    ox = (g.offsetX == kGuiOffsetUnset ? 0.0f : g.offsetX) - std::floor(w / 2);
    oy = (g.offsetY == kGuiOffsetUnset ? 0.0f : g.offsetY) - std::floor(h / 2);
  } else {
    const float spanX = static_cast<float>(right - left), spanY = static_cast<float>(bottom - top);
    sx = GuiDraw_NonZero(spanX / GuiDraw_NonZero(guiW));
    sy = GuiDraw_NonZero(spanY / GuiDraw_NonZero(guiH));
    ox = -spanX / 2;
    oy = -spanY / 2;
  }
  Matrix_Identity(view);
  view[0] = sx;
  view[5] = sy;
  view[12] = ox;
  view[13] = oy;
  view[14] = kGuiDrawDepth;
  Matrix_Identity(inverse);
  inverse[0] = 1.0f / sx;
  inverse[5] = 1.0f / sy;
  inverse[12] = -(w / 2 + ox) / sx;
  inverse[13] = -(h / 2 + oy) / sy;
  inverse[14] = -1.0f;
  *scaleX = sx;
  *scaleY = sy;
  *offsetX = ox;
  *offsetY = oy;
}

void GUI_GetVisibleArea(int32_t area[4], float* matrixOut, float* inverseOut) {
  const GuiDrawFrame f = GuiDraw_Frame();
  GuiDraw_Area(f, area);
  if (matrixOut != nullptr) memcpy(matrixOut, f.view, sizeof f.view);
  if (inverseOut != nullptr) memcpy(inverseOut, f.inverse, sizeof f.inverse);
}

void GUI_ApplyView() {
  const GuiDrawFrame f = GuiDraw_Frame();
  int32_t a[4];
  GuiDraw_Area(f, a);
  Graphics_SetMatrix(kMatrixView, f.view);
  const float left = static_cast<float>(a[0]), top = static_cast<float>(a[1]);
  const float right = static_cast<float>(a[2]), bottom = static_cast<float>(a[3]);
  g_RoomDraw.viewArea = DrawArea{left, top, right, bottom};
  const float area[5] = {left, top, right - left, bottom - top, 0.0f};
  memcpy(g_GraphicsFrame.viewArea, area, sizeof area);
  Graphics_SetViewArea(left, top, right - left, bottom - top, 0.0f);
  memcpy(g_RoomDraw.guiViewInverse, f.inverse, sizeof f.inverse);
  Input_SetWindowToGuiTransform(f.inverse);
}

void GUI_RestoreView() {
  float w = 0, h = 0;
  GuiDraw_BackBuffer(&w, &h);
  Graphics_SetViewport(0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h));
  GuiDraw_SetProjection();
  GUI_ApplyView();
}

void Room_DrawCursorSprite() {
  CSprite* sprite = Sprite_Get(Variable_CursorSprite());
  if (sprite == nullptr) return;
  float w = 0, h = 0;
  GuiDraw_BackBuffer(&w, &h);
  // Window pixels straight onto the GUI projection: the back buffer's centre is its origin.
  float view[16];
  Matrix_Identity(view);
  view[12] = -w / 2;
  view[13] = -h / 2;
  view[14] = kGuiDrawDepth;
  Graphics_SetMatrix(kMatrixView, view);
  const bool cullWasOff = Sprite_CullingOff();
  Sprite_SetCullingOff(true);
  sprite->Draw(static_cast<float>(Run_DrawCounter), static_cast<float>(Input_GetDeviceMouseX(0)),
               static_cast<float>(Input_GetDeviceMouseY(0)), 1.0f, 1.0f, 0.0f, 0xFFFFFF, 1.0f);
  VertexBuilder_Flush();
  Sprite_SetCullingOff(cullWasOff);
  g_RoomDraw.currentView = 0;
}
