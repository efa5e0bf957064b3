// Function_Display: display, GUI and application-surface built-ins (see the header).
#include "Files/Function/Function_Display.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "Files/Code/Code_Args.h"
#include "Files/Graphics/Graphics_DrawResult.h"
#include "Files/Graphics/Graphics_Frame.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/IO/IO_Main.h"
#include "Files/Run/CommandLine.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/View_Mapping.h"
#include "Files/Run/Run_Window.h"
#include "Files/Runner/Runner.h"

namespace {

// Turns script names into bodies that read or change the GUI settings and application-surface
// switches held in g_RoomDraw, report raw mouse positions, and switch argument checks. Callers get
// a body through Display_PlatformBody, as the bodies themselves have internal linkage. The setters
// write the shared record at once, and the GUI size getters compute from it anew on each call, so
// a getter sees the last setter's values. Missing arguments are handled in each body by testing
// argc before reading.
constexpr int32_t kDisplayDeviceCount = 10;

// Gives the bodies the signature that BuiltinFunction expects. The two object parameters stay
// unnamed, so a body cannot use them.
#define DISPLAY_BUILTIN(name) \
  void name([[maybe_unused]] RValue& result, QnObjectBase*, QnObjectBase*, [[maybe_unused]] int argc, \
            [[maybe_unused]] RValue* args)

// Accepts 0 to 9. The -1 that stands for a missing argument fails here, as does 10.
bool Display_DeviceValid(int32_t device) { return device >= 0 && device < kDisplayDeviceCount; }

// The window's client width and height; the back buffer's without a window.
void Display_WindowSize(int32_t* w, int32_t* h) {
  *w = Window_GetWidth();
  *h = Window_GetHeight();
  // Both sides must be positive. If one is zero the pair is replaced as a whole, so a window width
  // is not mixed with a back buffer height.
  if (*w > 0 && *h > 0) return;
  Graphics_GetSize(w, h);
}

// The GUI extent on one axis: the fixed size, else the window's (maximise mode, or no application
// surface) or the application surface's, over the scale (0 counts as 1), toward zero.
double Display_GuiExtent(bool horizontal) {
  const GuiSettings& g = g_RoomDraw.gui;
  int32_t extent = horizontal ? g.width : g.height;
  // A negative size means none was fixed. Each axis is decided by itself: with width 320 and
  // height -1, the width is 320 and the height comes from the window or the surface.
  if (extent < 0) {
    if (g.maximise || !GR_Surface_Exists(g_ApplicationSurface.id)) {
      int32_t w = 0, h = 0;
      Display_WindowSize(&w, &h);
      extent = horizontal ? w : h;
    } else {
      extent = horizontal ? GR_Surface_GetWidth(g_ApplicationSurface.id) : GR_Surface_GetHeight(g_ApplicationSurface.id);
    }
  }
  float scale = horizontal ? g.scaleX : g.scaleY;
  if (scale == 0.0f) scale = 1.0f;
  // An extent of 1366 at scale 1.5 is about 910.67 and gives 910.
  return std::trunc(static_cast<float>(extent) / scale);
}

DISPLAY_BUILTIN(F_DisplaySetGuiSize) {
  GuiSettings& g = g_RoomDraw.gui;
  // The whole record is reset first, so scales, offsets and the maximise flag from an earlier call
  // do not survive a new fixed size.
  g = GuiSettings{};
  g.width = argc > 0 ? QnGetInt32(args, 0) : -1;
  g.height = argc > 1 ? QnGetInt32(args, 1) : -1;
  // During a GUI pass the new settings are applied at once. Outside it they are just stored.
  if (g_RoomDraw.inGuiPass) GUI_ApplyView();
  RValue_SetReal(&result, 0.0);
}

DISPLAY_BUILTIN(F_DisplaySetGuiMaximise) {
  GuiSettings& g = g_RoomDraw.gui;
  g = GuiSettings{};
  g.maximise = true;
  // Exactly two arguments, both -1, ask for the default scales and offsets. With three or four
  // arguments a -1 is stored as given.
  const bool defaults = argc == 2 && QnGetFloat(args, 0) == -1.0f && QnGetFloat(args, 1) == -1.0f;
  if (!defaults) {
    // The pointers stand in argument order, so a short call fills the leading fields and leaves
    // the rest at their defaults: (2, 2, 10) sets both scales to 2 and offsetX to 10. Arguments
    // past the fourth are ignored.
    float* fields[] = {&g.scaleX, &g.scaleY, &g.offsetX, &g.offsetY};
    for (int i = 0; i < argc && i < 4; ++i) *fields[i] = QnGetFloat(args, i);
  }
  if (g_RoomDraw.inGuiPass) GUI_ApplyView();
}

DISPLAY_BUILTIN(F_DisplayGetGuiWidth) { RValue_SetReal(&result, Display_GuiExtent(true)); }
DISPLAY_BUILTIN(F_DisplayGetGuiHeight) { RValue_SetReal(&result, Display_GuiExtent(false)); }

DISPLAY_BUILTIN(F_DeviceMouseRawX) {
  // Without an argument the device is -1, which fails the range check and gives 0.
  const int32_t d = argc > 0 ? QnGetInt32(args, 0) : -1;
  RValue_SetReal(&result, Display_DeviceValid(d) ? Input_GetDeviceMouseX(d) : 0);
}
DISPLAY_BUILTIN(F_DeviceMouseRawY) {
  const int32_t d = argc > 0 ? QnGetInt32(args, 0) : -1;
  RValue_SetReal(&result, Display_DeviceValid(d) ? Input_GetDeviceMouseY(d) : 0);
}

DISPLAY_BUILTIN(F_VlsReleaseMode) {
  if (g_CommandLine.wallpaper) return;
  // The sense is inverted: 1 turns argument checks off, while 0 turns them on. No argument counts
  // as 1 here only in the sense of passing true, so checks go on.
  Runner_SetArgumentChecks(argc > 0 ? QnGetReal(args, 0) < 0.5 : true);
}

DISPLAY_BUILTIN(F_ApplicationSurfaceEnable) {
  RoomDrawState& s = g_RoomDraw;
  // The size is saved before the switch changes, and just while the surface is still enabled. A
  // second disabling call therefore keeps the size saved by the first.
  if (s.appSurfaceEnabled) {
    s.savedWidth = g_ApplicationSurface.width;
    s.savedHeight = g_ApplicationSurface.height;
  }
  s.appSurfaceEnabled = argc > 0 && QnGetReal(args, 0) > 0.5;
}
DISPLAY_BUILTIN(F_ApplicationSurfaceIsEnabled) { RValue_SetReal(&result, g_RoomDraw.appSurfaceEnabled ? 1.0 : 0.0); }
DISPLAY_BUILTIN(F_ApplicationSurfaceDrawEnable) { g_RoomDraw.appSurfaceDrawEnabled = argc > 0 && QnGetReal(args, 0) > 0.5; }
DISPLAY_BUILTIN(F_ApplicationSurfaceIsDrawEnabled) {
  RValue_SetReal(&result, g_RoomDraw.appSurfaceDrawEnabled ? 1.0 : 0.0);
}

DISPLAY_BUILTIN(F_ApplicationGetPosition) {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  GetAppSurfaceRect(&left, &top, &right, &bottom);
  const double rect[4] = {static_cast<double>(left), static_cast<double>(top), static_cast<double>(right),
                          static_cast<double>(bottom)};
  // The array holds edges in the order left, top, right, bottom, not a width and height.
  Array_CreateRealsFrom(&result, 4, rect);
}

}  // namespace

BuiltinFunction Display_PlatformBody(const char* name) {
  // Both spellings of maximise share one body. Names are matched exactly, including case.
  static const std::pair<const char*, BuiltinFunction> kBodies[] = {
      {"display_set_gui_size", F_DisplaySetGuiSize},
      {"display_get_gui_width", F_DisplayGetGuiWidth},
      {"display_get_gui_height", F_DisplayGetGuiHeight},
      {"display_set_gui_maximise", F_DisplaySetGuiMaximise},
      {"display_set_gui_maximize", F_DisplaySetGuiMaximise},
      {"device_mouse_raw_x", F_DeviceMouseRawX},
      {"device_mouse_raw_y", F_DeviceMouseRawY},
      {"vls_release_mode", F_VlsReleaseMode},
      {"application_surface_draw_enable", F_ApplicationSurfaceDrawEnable},
      {"application_surface_is_draw_enabled", F_ApplicationSurfaceIsDrawEnabled},
      {"application_get_position", F_ApplicationGetPosition},
      {"application_surface_enable", F_ApplicationSurfaceEnable},
      {"application_surface_is_enabled", F_ApplicationSurfaceIsEnabled},
  };
  for (const auto& [n, body] : kBodies)
    if (std::strcmp(n, name) == 0) return body;
  return nullptr;
}
