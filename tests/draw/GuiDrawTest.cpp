// The GUI pass's transform and the display built-ins that set it, read back from the real device:
// GUI units mapped onto the back buffer for each setting, the window-to-GUI transform the input
// module receives, a surface reset inside the GUI pass, the end-of-frame stack report and the
// cursor sprite.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Function/Function_Display.h"
#include "Files/Function/Function_Interaction.h"
#include "Files/Function/Function_Surface.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/IO/IO_Main.h"
#include "Files/Room/Camera.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/View_Mapping.h"
#include "Files/Option/Option.h"
#include "Files/Run/GameHeader.h"
#include "Files/Run/Run_StepAndDraw.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_BuiltIn_Table.h"
#include "builtins/BuiltinTestKit.h"
#include "draw/RoomDrawKit.h"
#include "gpu/GpuTestSupport.h"
#include "sprites/SpriteTestKit.h"

namespace {

// Sets GUI sizes, scales and offsets through the display built-ins or directly in g_RoomDraw.gui,
// applies them with GUI_RestoreView or a whole Room_DrawPass, and reads back pixels, matrices and
// the input module's transform. This function stands in for the window, giving it the back
// buffer's size, so window pixels and back-buffer pixels agree. The settings live in globals
// shared by the drawing code, so the fixtures reset them around each test. A setting changed
// outside the GUI pass shows only once the view is restored or the next pass runs.
bool GuiTest_WindowSize(int32_t* w, int32_t* h) {
  Graphics_GetSize(w, h);
  return true;
}

RValue& GuiTest_Call(BuiltinCall& call, const char* name) {
  const BuiltinFunction body = Display_PlatformBody(name);
  EXPECT_NE(body, nullptr) << name;
  return call.Run(body);
}

// For getters without arguments. The number is copied out because the call ends with this
// function.
double GuiTest_Real(const char* name) {
  BuiltinCall call;
  return GuiTest_Call(call, name).val;
}

// Gives each test a 64 x 64 room, application surface and window, with no layers and default GUI
// settings. The room is a member that CurrentRoom points to, so TearDown clears its layers and the
// pointer before the room goes.
class GuiDraw : public GpuRenderFixture {
 protected:
  void SetUp() override {
    GpuRenderFixture::SetUp();
    GR_Surface_Reset();
    Room_DrawReset();
    CCameraManager::Reset();
    CLayerManager::Init();
    View_SetWindowSizeSource(GuiTest_WindowSize);
    g_ApplicationSurface.width = kSize;
    g_ApplicationSurface.height = kSize;
    room_.width = room_.height = kSize;
    // Room passes then draw no view background, so a pixel that no test drew keeps its cleared
    // value.
    room_.clearViewBackground = false;
    CurrentRoom = &room_;
    Error_ClearLast();
  }
  void TearDown() override {
    CLayerManager::CleanUpRoomLayers(&room_);
    CurrentRoom = nullptr;
    View_SetWindowSizeSource(nullptr);
    CCameraManager::Reset();
    GR_Surface_Reset();
    Room_DrawReset();
    // GUI_RestoreView leaves its transform in the input module, which outlives the test, so the
    // identity is put back for the tests that follow.
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Input_SetWindowToGuiTransform(identity);
    GpuRenderFixture::TearDown();
  }
  bool Lit(int x, int y) {
    const std::vector<int> p = FramePixel(x, y);
    // Tells green from black; a pixel that could not be read has no four channels and counts as
    // unlit.
    return p.size() == 4 && p[1] > 128;
  }
  // A green square in GUI units through the GUI set-up, onto a black back buffer.
  void DrawGuiSquare(float x, float y, float size) {
    GR_D3D_Clear(0xFF000000, 1.0f, 0, 7);
    GUI_RestoreView();
    GpuTest_ColourQuad(x, y, size, size, 0, 0xFF00FF00);
    VertexBuilder_Flush();
  }
  CRoom room_;
};

// Each setting gives the GUI scale, offset and visible area on the 64 x 64 back buffer.
TEST_F(GuiDraw, SettingsGiveScaleOffsetAndVisibleArea) {
  struct Case {
    const char* what;
    GuiSettings gui;
    int32_t surfaceW, surfaceH;
    float sx, sy, ox, oy;
    int32_t area[4];
  };
  GuiSettings fixed;
  fixed.width = 16;
  fixed.height = 32;
  GuiSettings maximise;
  maximise.maximise = true;
  maximise.scaleX = maximise.scaleY = 2;
  // An offset shifts the picture in pixels and the visible area in units. With scale 2 and offset
  // (8, 4) the translation is -32 + 8 = -24 and -32 + 4 = -28, and the area runs from -8 / 2 = -4
  // and -4 / 2 = -2 to (64 - 8) / 2 = 28 and (64 - 4) / 2 = 30.
  GuiSettings maximiseOffset = maximise;
  maximiseOffset.offsetX = 8;
  maximiseOffset.offsetY = 4;
  GuiSettings zeroSize;
  zeroSize.width = zeroSize.height = 0;
  // Outside maximise mode the scale is 64 over the GUI size, or over the application surface's
  // size when none is set: 16 x 32 units give 4 and 2. The translation of -32 is half the back
  // buffer, since the view is centred on it.
  const Case cases[] = {
      {"surface size", GuiSettings{}, 32, 32, 2, 2, -32, -32, {0, 0, 32, 32}},
      {"fixed size", fixed, 32, 32, 4, 2, -32, -32, {0, 0, 16, 32}},
      {"maximise", maximise, 32, 32, 2, 2, -32, -32, {0, 0, 32, 32}},
      {"maximise with offsets", maximiseOffset, 32, 32, 2, 2, -24, -28, {-4, -2, 28, 30}},
      // A zero size would make infinite matrices; it counts as one unit.
      {"zero size", zeroSize, 32, 32, 64, 64, -32, -32, {0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    g_RoomDraw.gui = c.gui;
    g_ApplicationSurface.width = c.surfaceW;
    g_ApplicationSurface.height = c.surfaceH;
    float view[16], inverse[16], sx, sy, ox, oy;
    GUI_BuildMatrices(view, inverse, &sx, &sy, &ox, &oy);
    EXPECT_FLOAT_EQ(sx, c.sx) << c.what;
    EXPECT_FLOAT_EQ(sy, c.sy) << c.what;
    EXPECT_FLOAT_EQ(ox, c.ox) << c.what;
    EXPECT_FLOAT_EQ(oy, c.oy) << c.what;
    int32_t area[4];
    GUI_GetVisibleArea(area, nullptr, nullptr);
    EXPECT_EQ(std::vector<int32_t>(area, area + 4), std::vector<int32_t>(c.area, c.area + 4)) << c.what;
  }
}

// The square's edges are checked from both sides: at two pixels a unit, 4 to 12 units become
// pixels 8 to 24, with 24 itself outside.
TEST_F(GuiDraw, GuiUnitsCoverTheBackBufferAtTheirScale) {
  BuiltinCall size;
  size.Real(32).Real(32);
  GuiTest_Call(size, "display_set_gui_size");
  DrawGuiSquare(4, 4, 8);  // back-buffer pixels 8 to 23
  EXPECT_FALSE(Lit(7, 7));
  EXPECT_TRUE(Lit(8, 8));
  EXPECT_TRUE(Lit(23, 23));
  EXPECT_FALSE(Lit(24, 24));
  // Maximise mode with an offset: GUI (0, 0) sits at the offset, one unit per pixel.
  BuiltinCall maximise;
  // The arguments are x scale, y scale, x offset and y offset, so 4 units at scale 1 cover pixels
  // 10 to 13 across and 20 to 23 down.
  maximise.Real(1).Real(1).Real(10).Real(20);
  GuiTest_Call(maximise, "display_set_gui_maximise");
  DrawGuiSquare(0, 0, 4);
  EXPECT_TRUE(Lit(10, 20));
  EXPECT_TRUE(Lit(13, 23));
  EXPECT_FALSE(Lit(14, 24));
  EXPECT_FALSE(Lit(9, 19));
}

TEST_F(GuiDraw, WindowPointsMapToGuiUnitsThroughTheInputModule) {
  g_RoomDraw.gui.width = 16;
  g_RoomDraw.gui.height = 32;
  // This call also hands the window-to-GUI transform to the input module; without it the points
  // below would still map through the old one.
  GUI_RestoreView();
  // 64 window pixels over 16 and 32 GUI units.
  EXPECT_FLOAT_EQ(Input_WindowToGuiX(32, 32), 8.0f);
  EXPECT_FLOAT_EQ(Input_WindowToGuiY(32, 32), 16.0f);
  // The window's far edges map to the full GUI size, 16 across and 32 down.
  EXPECT_FLOAT_EQ(Input_WindowToGuiX(64, 0), 16.0f);
  EXPECT_FLOAT_EQ(Input_WindowToGuiY(0, 64), 32.0f);
}

// Results are rounded down: 5 / 2 = 2.5 gives 2 and 63 / 2 = 31.5 gives 31.
TEST_F(GuiDraw, MouseToGuiGivesWholeUnitsAndLeavesOtherDevicesUnset) {
  g_RoomDraw.gui.width = g_RoomDraw.gui.height = 32;  // two window pixels a unit
  GUI_RestoreView();
  g_Input.deviceX[1] = 5;
  g_Input.deviceY[1] = 63;
  const BuiltinFunction toGuiX = Interaction_PlatformBody("device_mouse_x_to_gui");
  const BuiltinFunction toGuiY = Interaction_PlatformBody("device_mouse_y_to_gui");
  ASSERT_NE(toGuiX, nullptr);
  BuiltinCall x, y, outside;
  x.Real(1);
  y.Real(1);
  EXPECT_EQ(x.Run(toGuiX).val, 2.0);
  EXPECT_EQ(y.Run(toGuiY).val, 31.0);
  outside.Real(10);
  // Device 10 is out of range and leaves the result undefined, unlike device_mouse_raw_x, which
  // answers 0 for it.
  EXPECT_EQ(RValue_Kind(&outside.Run(toGuiX)), VALUE_UNDEFINED);
  // The fixture does not reset the device positions, so the test puts them back itself.
  g_Input.deviceX[1] = g_Input.deviceY[1] = 0;
}

TEST_F(GuiDraw, SurfaceResetThatEmptiesTheStackInTheGuiPassRestoresTheGuiSetUp) {
  g_RoomDraw.gui.width = g_RoomDraw.gui.height = 32;
  // Set by hand because no Room_DrawPass is running; it tells the surface reset that the GUI
  // set-up is the one to restore.
  g_RoomDraw.inGuiPass = true;
  GUI_RestoreView();
  float guiView[16], guiProjection[16];
  Graphics_GetMatrix(kMatrixView, guiView);
  Graphics_GetMatrix(kMatrixProjection, guiProjection);
  const int32_t s = GR_Surface_Create(16, 16, -1, 6);
  ASSERT_TRUE(GR_Surface_SetTarget(0, s, -1));
  float onSurface[16];
  Graphics_GetMatrix(kMatrixView, onSurface);
  // Makes sure the surface really replaced the GUI view. Otherwise the matrices would match at the
  // end even if nothing had been restored.
  EXPECT_NE(std::vector<float>(onSurface, onSurface + 16), std::vector<float>(guiView, guiView + 16));
  ASSERT_TRUE(GR_Surface_ResetTarget());
  float view[16], projection[16];
  Graphics_GetMatrix(kMatrixView, view);
  Graphics_GetMatrix(kMatrixProjection, projection);
  EXPECT_EQ(std::vector<float>(view, view + 16), std::vector<float>(guiView, guiView + 16));
  EXPECT_EQ(std::vector<float>(projection, projection + 16), std::vector<float>(guiProjection, guiProjection + 16));
  int32_t vp[4];
  Graphics_GetViewport(vp);
  EXPECT_EQ(std::vector<int32_t>(vp, vp + 4), (std::vector<int32_t>{0, 0, kSize, kSize}));
  // The visible area must come back along with the matrices and the viewport, here 32 GUI units
  // wide.
  EXPECT_EQ(g_RoomDraw.viewArea.right, 32.0f);
  g_RoomDraw.inGuiPass = false;
}

TEST_F(GuiDraw, SetGuiSizeDuringTheGuiPassTakesEffectAtOnce) {
  g_RoomDraw.inGuiPass = true;
  GUI_RestoreView();
  BuiltinCall size;
  size.Real(16).Real(16);
  GuiTest_Call(size, "display_set_gui_size");
  EXPECT_EQ(g_RoomDraw.viewArea.right, 16.0f);
  // The first element of the view matrix is the x scale: 64 pixels over 16 units is 4. Nothing
  // calls GUI_RestoreView after the setter, so the setter has to do it.
  EXPECT_FLOAT_EQ(Graphics_GetMatrixPtr(kMatrixView)[0], 4.0f);
  g_RoomDraw.inGuiPass = false;
  // Outside the pass the settings wait for the next one.
  BuiltinCall later;
  later.Real(8).Real(8);
  GuiTest_Call(later, "display_set_gui_size");
  // Still the 16 units of the size set inside the pass, although the setting now says 8.
  EXPECT_EQ(g_RoomDraw.viewArea.right, 16.0f);
}

TEST_F(GuiDraw, UnbalancedStackIsReportedAtTheEndOfThePass) {
  const int32_t s = GR_Surface_Create(8, 8, -1, 6);
  ASSERT_TRUE(GR_Surface_SetTarget(0, s, -1));
  Room_DrawPass();
  EXPECT_EQ(Error_LastMessage(), "Unbalanced surface stack. You MUST use surface_reset_target() for each set. {1}\n");
  EXPECT_EQ(GR_Surface_StackDepth(), 1);  // reported, not repaired
  GR_Surface_ResetTarget();
  // The last message stays until it is cleared, so without this the second pass would seem to
  // report an error too.
  Error_ClearLast();
  Room_DrawPass();
  EXPECT_TRUE(Error_LastMessage().empty()) << Error_LastMessage();
  // The pass leaves the GUI transform with the input module.
  EXPECT_FLOAT_EQ(Input_WindowToGuiX(10, 0), 10.0f);
}

// A two-frame 4 x 4 cursor sprite, red then green, drawn at the mouse's window position with the
// frame counter as its image, whatever the GUI size.
TEST_F(GuiDraw, CursorSpriteFollowsTheMouseInWindowPixels) {
  std::vector<uint32_t> pixels(8 * 4);
  // The left half of each 8-pixel row is red and the right half green, so frame 0 is red and frame
  // 1, which starts at x 4, is green.
  for (int i = 0; i < 32; ++i) pixels[i] = (i % 8) < 4 ? 0xFF0000FFu : 0xFF00FF00u;
  const int32_t page = GR_Texture_CreateFromPixels(8, 4, pixels.data(), 8 * 4 * 4, kSurfaceFormatRGBA8, 0);
  ASSERT_GE(page, 0);
  CSprite sprite;
  sprite.Clear();
  sprite.width = sprite.height = 4;
  sprite.index = 0;
  sprite_test::Entry frames[2] = {sprite_test::MakeEntry(0, 0, 4, 4, static_cast<int16_t>(page)),
                                  sprite_test::MakeEntry(4, 0, 4, 4, static_cast<int16_t>(page))};
  // The sprite keeps pointers into these entries, so the array must live until the pass has drawn.
  for (sprite_test::Entry& e : frames) sprite.frames.push_back(reinterpret_cast<uint8_t*>(e.data()));
  sprite.frameCount = 2;
  sprite.ComputeCullRadius();
  CSprite* table[1] = {&sprite};
  Sprite_SetTable(table, 1);
  // A scale of 4 that the cursor must ignore: in GUI units, mouse position (20, 30) would put it
  // at pixel (80, 120), off the back buffer.
  g_RoomDraw.gui.width = g_RoomDraw.gui.height = 16;
  g_Input.deviceX[0] = 20;
  g_Input.deviceY[0] = 30;
  // Picks frame 1, so green pixels show that the counter was used as the image.
  Run_DrawCounter = 1;
  Variable_CursorSprite() = 0;
  Room_DrawPass();
  EXPECT_EQ(FramePixel(21, 31), (std::vector<int>{0, 255, 0, 255}));
  EXPECT_EQ(FramePixel(23, 33), (std::vector<int>{0, 255, 0, 255}));
  // The sprite covers 20 to 23 across and 30 to 33 down, so this is the first pixel beyond its
  // corner.
  EXPECT_EQ(FramePixel(24, 34), (std::vector<int>{0, 0, 0, 0}));
  Variable_CursorSprite() = -1;
  Run_DrawCounter = 0;
  g_Input.deviceX[0] = g_Input.deviceY[0] = 0;
  // The table is a local array pointing at a local sprite, so the sprite module must let go of it
  // before the test returns.
  Sprite_SetTable(nullptr, 0);
}

// A resize asked for while the surface may be the target waits for the start of the next pass.
TEST_F(GuiDraw, ApplicationSurfaceResizeTakesEffectAtTheNextPass) {
  // The first pass creates the application surface; until then there is no id to resize.
  Room_DrawPass();
  const int32_t app = g_ApplicationSurface.id;
  ASSERT_TRUE(GR_Surface_Exists(app));
  BuiltinCall resize;
  resize.Ref(kRefTypeSurface, app).Real(32).Real(16);
  EXPECT_EQ(resize.Run(F_SurfaceResize).val, 1.0);
  // The call has answered success, yet the surface keeps its old size until the next pass begins.
  EXPECT_EQ(GR_Surface_GetWidth(app), kSize);
  Room_DrawPass();
  // The resize keeps the id, so references a game already holds go on naming the surface.
  EXPECT_EQ(g_ApplicationSurface.id, app);
  EXPECT_EQ(GR_Surface_GetWidth(app), 32);
  EXPECT_EQ(GR_Surface_GetHeight(app), 16);
  const D3DTexture* texture = GR_Texture_GetD3DTexture(GR_Surface_GetTexture(app));
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->width, 32);  // the texture itself, not only the recorded size
  EXPECT_EQ(texture->height, 16);
  EXPECT_TRUE(Error_LastMessage().empty()) << Error_LastMessage();
}

TEST_F(GuiDraw, ApplicationSurfaceVariableNamesTheSurfaceWhileItExists) {
  Variable_BuiltIn_Init();
  const int32_t slot = Variable_BuiltIn_Find("application_surface");
  ASSERT_GE(slot, 0);
  auto read = [slot] {
    RValue out;
    EXPECT_TRUE(Variable_GetBuiltIn(nullptr, slot, kWholeValueIndex, &out));
    EXPECT_EQ(RValue_Kind(&out), VALUE_REF);
    // A reference keeps its id in the low 32 bits of the value; the cast drops the type stored
    // above them.
    return static_cast<int32_t>(static_cast<uint32_t>(out.v64));
  };
  EXPECT_EQ(read(), kApplicationSurfaceFreed);
  Room_DrawPass();
  ASSERT_TRUE(GR_Surface_Exists(g_ApplicationSurface.id));
  EXPECT_EQ(read(), g_ApplicationSurface.id);
  // The switch alone does not free the surface; the pass that follows does, and the variable then
  // gives the freed marker again.
  g_RoomDraw.appSurfaceEnabled = false;
  Room_DrawPass();
  EXPECT_EQ(read(), kApplicationSurfaceFreed);
  Variable_BuiltIn_Free();
}

// The display built-ins' answers without a device: the GUI size queries for each setting.
class DisplayBuiltins : public ::testing::Test {
 protected:
  void SetUp() override {
    Room_DrawReset();
    Error_ClearLast();
    g_GraphicsFrame.width = 1280;
    g_GraphicsFrame.height = 720;
    // With no application surface, the GUI size queries fall back to the 1280 x 720 frame set
    // above.
    g_ApplicationSurface.id = kApplicationSurfaceFreed;
  }
  void TearDown() override {
    Room_DrawReset();
    Graphics_FrameReset();
    g_ApplicationSurface = ApplicationSurfaceState{};
  }
};

TEST_F(DisplayBuiltins, GuiSizeQueriesFollowTheSettings) {
  struct Case {
    const char* what;
    const char* setter;
    std::vector<double> args;
    double width, height;
  };
  // In maximise mode the size is the frame over the scale: 1280 / 3 = 426.67 gives 426, and scales
  // of 0 and 4 give 1280 / 1 and 720 / 4 = 180. The cases run on the same state without a reset,
  // so the last one also shows that a size of -1 ends the maximise mode before it.
  const Case cases[] = {
      {"fixed size", "display_set_gui_size", {640, 360}, 640, 360},
      {"maximise by 2", "display_set_gui_maximise", {2, 2}, 640, 360},
      {"maximise by 3 (toward zero)", "display_set_gui_maximize", {3, 3}, 426, 240},
      {"maximise keeping the defaults", "display_set_gui_maximise", {-1, -1}, 1280, 720},
      {"a zero scale counts as 1", "display_set_gui_maximise", {0, 4}, 1280, 180},
      {"no size: the window without a surface", "display_set_gui_size", {-1, -1}, 1280, 720},
  };
  for (const Case& c : cases) {
    BuiltinCall set;
    for (double a : c.args) set.Real(a);
    GuiTest_Call(set, c.setter);
    EXPECT_EQ(GuiTest_Real("display_get_gui_width"), c.width) << c.what;
    EXPECT_EQ(GuiTest_Real("display_get_gui_height"), c.height) << c.what;
  }
}

TEST_F(DisplayBuiltins, MaximiseArgumentsSetScalesAndOffsetsInOrder) {
  BuiltinCall defaults;
  defaults.Real(-1).Real(-1);
  GuiTest_Call(defaults, "display_set_gui_maximise");
  EXPECT_TRUE(g_RoomDraw.gui.maximise);
  EXPECT_EQ(g_RoomDraw.gui.scaleX, 1.0f);
  EXPECT_EQ(g_RoomDraw.gui.offsetX, kGuiOffsetUnset);
  BuiltinCall mixed;
  // A scale of -1 becomes 1 only when both scales are -1, as in the call before. Here the y scale
  // is 3, so the x scale is stored as -1. The missing fourth argument leaves the y offset unset.
  mixed.Real(-1).Real(3).Real(5);
  GuiTest_Call(mixed, "display_set_gui_maximise");
  EXPECT_EQ(g_RoomDraw.gui.scaleX, -1.0f);
  EXPECT_EQ(g_RoomDraw.gui.scaleY, 3.0f);
  EXPECT_EQ(g_RoomDraw.gui.offsetX, 5.0f);
  EXPECT_EQ(g_RoomDraw.gui.offsetY, kGuiOffsetUnset);
  // Maximise mode takes its size from the scale, so no fixed width is stored.
  EXPECT_EQ(g_RoomDraw.gui.width, -1);
  // A fixed size ends maximise mode and clears what it set.
  BuiltinCall size;
  size.Real(100).Real(50);
  EXPECT_EQ(GuiTest_Call(size, "display_set_gui_size").val, 0.0);
  EXPECT_FALSE(g_RoomDraw.gui.maximise);
  EXPECT_EQ(g_RoomDraw.gui.scaleY, 1.0f);
  EXPECT_EQ(g_RoomDraw.gui.offsetX, kGuiOffsetUnset);
}

TEST_F(DisplayBuiltins, ApplicationSurfaceSwitchesAndRawMouse) {
  g_ApplicationSurface.width = 320;
  g_ApplicationSurface.height = 200;
  BuiltinCall off;
  off.Real(0);
  GuiTest_Call(off, "application_surface_enable");
  EXPECT_EQ(GuiTest_Real("application_surface_is_enabled"), 0.0);
  // The size it had is kept to make it again with.
  EXPECT_EQ(g_RoomDraw.savedWidth, 320);
  EXPECT_EQ(g_RoomDraw.savedHeight, 200);
  // The surface is already disabled, so switching it off again must not replace the saved 320 with
  // this width.
  g_ApplicationSurface.width = 1280;
  GuiTest_Call(off, "application_surface_enable");
  EXPECT_EQ(g_RoomDraw.savedWidth, 320);  // only an enabled surface's size is kept
  BuiltinCall drawOff;
  // 0.4 counts as false and 0.6, further down, as true, so the switch is not a plain test for
  // non-zero.
  drawOff.Real(0.4);
  GuiTest_Call(drawOff, "application_surface_draw_enable");
  EXPECT_EQ(GuiTest_Real("application_surface_is_draw_enabled"), 0.0);
  BuiltinCall drawOn;
  drawOn.Real(0.6);
  GuiTest_Call(drawOn, "application_surface_draw_enable");
  EXPECT_EQ(GuiTest_Real("application_surface_is_draw_enabled"), 1.0);
  // One index below the device range and one above it; both answer 0.
  for (double device : {-1.0, 10.0}) {
    BuiltinCall raw;
    raw.Real(device);
    EXPECT_EQ(GuiTest_Call(raw, "device_mouse_raw_x").val, 0.0) << device;
  }
}

TEST_F(DisplayBuiltins, ApplicationPositionIsTheSurfaceRectangleInTheWindow) {
  View_SetWindowSizeSource(GuiTest_WindowSize);
  g_ApplicationSurface.width = 1280;
  g_ApplicationSurface.height = 720;
  BuiltinCall call;
  RValue& r = GuiTest_Call(call, "application_get_position");
  ASSERT_EQ(RValue_Kind(&r), VALUE_ARRAY);
  std::vector<double> rect;
  // The array holds left, top, right and bottom. Surface and window are the same size here, so the
  // picture fills the window without bands.
  for (int32_t i = 0; i < r.pRefArray->length; ++i) rect.push_back(RValue_ToReal(&r.pRefArray->items[i]));
  EXPECT_EQ(rect, (std::vector<double>{0, 0, 1280, 720}));
  RValue_Free(&r);
  // This fixture's TearDown does not clear the source, so the test does.
  View_SetWindowSizeSource(nullptr);
}

}  // namespace

namespace {

// With the game's keep-aspect flag, the picture, the GUI and the mouse share one letterbox.
class KeepAspectDraw : public GuiDraw {
 protected:
  void SetUp() override {
    // The base set-up comes first because it makes the surface 64 x 64, which is replaced below.
    GuiDraw::SetUp();
    // The header flags and options are global and no reset covers them, so they are saved here and
    // put back in TearDown.
    savedFlags_ = g_GameHeader.infoFlags;
    savedColour_ = g_Options.windowColour;
    // Red is the lowest byte, so this is blue, easy to tell from the green background of the room.
    g_Options.windowColour = 0xFF0000;
    room_.clearDisplayBuffer = true;
    g_GameHeader.infoFlags |= 0x10;
    // A 2:1 surface in the square window: bands of 16 pixels above and below.
    g_ApplicationSurface.width = 32;
    g_ApplicationSurface.height = 16;
    RoomDrawKit_ColourBackground(&room_, CLayerManager::AddLayer(&room_, 0, nullptr, kLayerTypeRoom), 0x00FF00);
  }
  void TearDown() override {
    g_GameHeader.infoFlags = savedFlags_;
    g_Options.windowColour = savedColour_;
    GuiDraw::TearDown();
  }
  uint32_t savedFlags_ = 0;
  uint32_t savedColour_ = 0;
};

TEST_F(KeepAspectDraw, RoomPictureIsLetterboxedWhereTheGuiAndMouseSeeIt) {
  GR_D3D_Clear(0xFF000000, 1.0f, 0, 7);
  Room_DrawPass();
  EXPECT_TRUE(Error_LastMessage().empty()) << Error_LastMessage();
  int32_t l = 0, t = 0, r = 0, b = 0;
  GetAppSurfaceRect(&l, &t, &r, &b);
  // The 32 x 16 surface is doubled to fill the width of 64, which makes it 32 high; (64 - 32) / 2
  // = 16 puts it between rows 16 and 48.
  EXPECT_EQ(std::vector<int32_t>({l, t, r, b}), std::vector<int32_t>({0, 16, 64, 48}));
  const std::vector<int> band{0, 0, 255, 255}, picture{0, 255, 0, 255};
  EXPECT_EQ(FramePixel(32, 4), band) << "above the picture, the window colour";
  EXPECT_EQ(FramePixel(32, 60), band) << "below the picture";
  // Rows 18 and 46 lie just inside the picture's edges, so a picture drawn too small or off centre
  // would show the band colour here.
  EXPECT_EQ(FramePixel(32, 18), picture);
  EXPECT_EQ(FramePixel(32, 46), picture);
}

}  // namespace

namespace {

// A 4 x 4 green sprite at GUI (8, 8) on a GUI-space UI layer, beside a view-space UI layer, with
// GUI units of two window pixels: the sprite covers window pixels 16 to 23.
TEST_F(GuiDraw, ViewSpaceUiLayerLeavesTheGuiPassInGuiUnits) {
  std::vector<uint32_t> pixels(16, 0xFF00FF00u);
  const int32_t page = GR_Texture_CreateFromPixels(4, 4, pixels.data(), 16 * 4, kSurfaceFormatRGBA8, 0);
  ASSERT_GE(page, 0);
  CSprite sprite;
  sprite.Clear();
  sprite.width = sprite.height = 4;
  sprite.index = 0;
  sprite_test::Entry frame = sprite_test::MakeEntry(0, 0, 4, 4, static_cast<int16_t>(page));
  sprite.frames.push_back(reinterpret_cast<uint8_t*>(frame.data()));
  sprite.frameCount = 1;
  sprite.ComputeCullRadius();
  CSprite* table[1] = {&sprite};
  Sprite_SetTable(table, 1);
  g_RoomDraw.gui.width = g_RoomDraw.gui.height = 32;
  // Drawing this layer switches to the view's transform. The GUI layer must still get GUI units,
  // whatever this layer left set.
  CLayer* view = CLayerManager::AddLayer(&room_, 10, "hud_world", kLayerTypeUIView);
  CLayer* gui = CLayerManager::AddLayer(&room_, 0, "hud", kLayerTypeUIGui);
  auto* e = static_cast<CLayerSpriteElement*>(CLayerManager::NewElement(kLayerElementSprite));
  e->sprite_index = 0;
  e->image_speed = 0;
  e->x = e->y = 8;
  e->id = CLayerManager::NextElementId();
  CLayerManager::InsertElement(&room_, gui, e, true);
  // Runs with views off and with view 0 covering the whole window, since a view-space layer
  // depends on that setting.
  for (bool views : {false, true}) {
    room_.viewsEnabled = views;
    room_.views[0].visible = views;
    room_.views[0].wport = room_.views[0].hport = kSize;
    GR_D3D_Clear(0xFF000000, 1.0f, 0, 7);
    Room_DrawPass();
    EXPECT_TRUE(Error_LastMessage().empty()) << Error_LastMessage();
    EXPECT_EQ(FramePixel(17, 17), (std::vector<int>{0, 255, 0, 255})) << "views " << views;
    EXPECT_EQ(FramePixel(23, 23), (std::vector<int>{0, 255, 0, 255})) << "views " << views;
    // If the view's scale of one pixel a unit had stayed in force, the sprite would cover pixels 8
    // to 11 and light this one.
    EXPECT_FALSE(Lit(9, 9)) << "views " << views;
  }
  CLayerManager::DestroyLayer(&room_, view->id);
  CLayerManager::DestroyLayer(&room_, gui->id);
  // The sprite and the table are locals, so they are taken out of the sprite module before they
  // go.
  Sprite_SetTable(nullptr, 0);
}

}  // namespace
