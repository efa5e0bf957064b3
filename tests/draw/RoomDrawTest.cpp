// The room draw pass on the GL device: colour backgrounds through the application surface,
// element clips, depth order of layers, and the view port scale of several views.
#include <gtest/gtest.h>

#include <vector>

#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Room/Camera.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Run/Run_InitFunctions.h"
#include "builtins/BuiltinTestKit.h"
#include "draw/RoomDrawKit.h"
#include "gpu/GpuTestSupport.h"

namespace {

class RoomDraw : public GpuRenderFixture {
 protected:
  void SetUp() override {
    GpuRenderFixture::SetUp();
    RoomDrawKit_Begin(&room_, kSize);
    Error_ClearLast();
  }
  void TearDown() override {
    RoomDrawKit_End(&room_);
    GpuRenderFixture::TearDown();
  }
  // A colour background (no sprite) on a new layer at the depth.
  CLayerBackgroundElement* Background(int32_t depth, uint32_t colour) {
    return RoomDrawKit_ColourBackground(&room_, CLayerManager::AddLayer(&room_, depth, nullptr, kLayerTypeRoom), colour);
  }
  uint32_t Pixel(int x, int y) {
    const std::vector<int> p = FramePixel(x, y);
    return static_cast<uint32_t>(p[0]) | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
  }
  CRoom room_;
};

TEST_F(RoomDraw, ColourBackgroundFillsTheFrameThroughTheApplicationSurface) {
  Background(0, 0x00FF00);
  Room_DrawPass();
  EXPECT_TRUE(Error_LastMessage().empty()) << Error_LastMessage();
  EXPECT_TRUE(GR_Surface_Exists(g_ApplicationSurface.id));
  EXPECT_EQ(GR_Surface_StackDepth(), 0);
  EXPECT_EQ(Pixel(0, 0), 0xFF00FF00u);
  EXPECT_EQ(Pixel(kSize - 1, kSize - 1), 0xFF00FF00u);
}

TEST_F(RoomDraw, LowerDepthDrawsOverHigherDepth) {
  Background(100, 0x0000FF);
  Background(-100, 0xFF0000);
  Room_DrawPass();
  EXPECT_EQ(Pixel(5, 5), 0xFFFF0000u);
}

TEST_F(RoomDraw, ElementClipIncludesItsRightAndBottomEdges) {
  CLayerBackgroundElement* e = Background(0, 0xFFFFFF);
  e->clip_rect = static_cast<float*>(malloc(4 * sizeof(float)));
  const float clip[4] = {0, 0, 19, 9};
  memcpy(e->clip_rect, clip, sizeof clip);
  Room_DrawPass();
  // Outside the clip the new application surface keeps the zero of its first binding.
  EXPECT_EQ(Pixel(19, 9), 0xFFFFFFFFu);
  EXPECT_EQ(Pixel(20, 0), 0u);
  EXPECT_EQ(Pixel(0, 10), 0u);
}

TEST_F(RoomDraw, DisabledApplicationSurfaceIsFreedAndTheRoomDrawsStraightIntoTheFrame) {
  Background(0, 0x00FFFF);
  Room_DrawPass();
  const int32_t first = g_ApplicationSurface.id;
  g_RoomDraw.appSurfaceEnabled = false;
  Room_DrawPass();
  EXPECT_FALSE(GR_Surface_Exists(first));
  EXPECT_EQ(g_ApplicationSurface.id, kApplicationSurfaceFreed);
  EXPECT_EQ(Pixel(3, 3), 0xFF00FFFFu);
}

TEST_F(RoomDraw, TwoPortsOnAWideApplicationSurfaceScaleByTwo) {
  room_.viewsEnabled = true;
  room_.views[0].visible = true;
  room_.views[0].xport = 0, room_.views[0].yport = 0, room_.views[0].wport = 320, room_.views[0].hport = 240;
  room_.views[1].visible = true;
  room_.views[1].xport = 320, room_.views[1].yport = 0, room_.views[1].wport = 320, room_.views[1].hport = 240;
  g_ApplicationSurface.width = 1280;
  g_ApplicationSurface.height = 480;
  Room_UpdateViews();
  EXPECT_FLOAT_EQ(g_RoomDraw.portScaleX, 2.0f);
  EXPECT_FLOAT_EQ(g_RoomDraw.portScaleY, 2.0f);
  const CView& v = room_.views[1];
  EXPECT_EQ(static_cast<int32_t>(v.xport * g_RoomDraw.portScaleX + 0.5f), 640);
  EXPECT_EQ(static_cast<int32_t>(v.wport * g_RoomDraw.portScaleX + 0.5f), 640);
}

// A method of a built-in that takes no argument stands in for a script: its effect shows it ran.
class RoomDrawScripts : public RoomDraw {
 protected:
  void SetUp() override {
    RoomDraw::SetUp();
    InitVLSFunctions();
    LayerFunctions_Reset();
  }
  void TearDown() override {
    LayerFunctions_Reset();
    RoomDraw::TearDown();
  }
  RValue& MethodOf(BuiltinCall& call, const char* builtin) {
    call.Undefined().Real(Function_FindBuiltIn(builtin));
    return call.RunByName("method");
  }
};

TEST_F(RoomDrawScripts, CameraScriptsBracketTheViewAndLayerScriptsTheLayer) {
  CCamera* camera = RoomDrawKit_ViewThroughCamera(&room_, kSize);
  BuiltinCall reset, create;
  camera->SetBeginScript(&MethodOf(reset, "layer_reset_target_room"));
  camera->SetEndScript(&MethodOf(create, "camera_create"));
  CLayerManager::SetTargetRoomIndex(7);
  const int32_t slotsBefore = CCameraManager::SlotCount();
  Room_DrawPass();
  EXPECT_EQ(CLayerManager::TargetRoomIndex(), -1);                // begin script ran
  EXPECT_GT(CCameraManager::SlotCount(), slotsBefore);             // end script made a camera
  EXPECT_EQ(CCameraManager::GetActiveCamera(), nullptr);          // no camera left active
  // A layer's begin script runs when the layer is drawn.
  Background(0, 0x00FF00);
  CLayerManager::SetTargetRoomIndex(7);
  camera->SetBeginScript(&MethodOf(create, "camera_create"));
  BuiltinCall again;
  room_.layerFirst->SetBeginScript(&MethodOf(again, "layer_reset_target_room"));
  Room_DrawPass();
  EXPECT_EQ(CLayerManager::TargetRoomIndex(), -1);
  EXPECT_EQ(Pixel(2, 2), 0xFF00FF00u);
}

TEST_F(RoomDraw, ViewSpaceLayerDrawsOverTheViewPortAndPutsViewportAndCameraBack) {
  room_.viewsEnabled = true;
  CView& v = room_.views[0];
  v.visible = true;
  v.xport = 10, v.yport = 20, v.wport = 30, v.hport = 40;
  g_RoomDraw.currentView = 0;
  g_RoomDraw.portScaleX = 2.0f;
  g_RoomDraw.portScaleY = 1.0f;
  CCamera* camera = CCameraManager::CreateCamera();
  Camera_SetupView(5, 6, 100, 50, 0, camera);
  CCameraManager::SetActiveCamera(camera->id);
  Graphics_SetViewport(1, 2, 3, 4);
  CLayer* ui = CLayerManager::AddLayer(&room_, 0, "ui", kLayerTypeUIView);
  CLayer* plain = CLayerManager::AddLayer(&room_, 0, "plain", kLayerTypeRoom);
  int32_t vp[4];
  plain->EnterViewSpace();
  Graphics_GetViewport(vp);
  EXPECT_EQ(std::vector<int32_t>(vp, vp + 4), (std::vector<int32_t>{1, 2, 3, 4}));
  ui->EnterViewSpace();
  Graphics_GetViewport(vp);
  EXPECT_EQ(std::vector<int32_t>(vp, vp + 4), (std::vector<int32_t>{20, 20, 60, 40}));
  EXPECT_EQ(camera->viewX, 0);
  EXPECT_EQ(camera->viewWidth, 100);
  ui->LeaveViewSpace();
  Graphics_GetViewport(vp);
  EXPECT_EQ(std::vector<int32_t>(vp, vp + 4), (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(camera->viewX, 5);
  EXPECT_EQ(camera->viewY, 6);
  CCameraManager::SetActiveCamera(-1);
  // A UI layer outlives the room's clean-up (the room holds it for the UI layers); end it here.
  CLayerManager::DestroyLayer(&room_, ui->id);
}

TEST_F(RoomDrawScripts, ColourBackgroundCoversTheTargetWhateverCullModeAndFogAreSet) {
  Background(0, 0x0000FF);
  struct {
    const char* builtin;
    std::vector<double> args;
    double cullAfter, fogAfter;
  } const cases[] = {{"gpu_set_cullmode", {1}, 1, 0},
                     {"gpu_set_cullmode", {2}, 2, 0},
                     {"gpu_set_fog", {1, 0x00FF00, 0, 1}, 0, 1}};
  for (const auto& c : cases) {
    BuiltinCall set;
    for (const double a : c.args) set.Real(a);
    set.RunByName(c.builtin);
    Room_DrawPass();
    EXPECT_EQ(Pixel(5, 5), 0xFF0000FFu) << c.builtin << " " << c.args[0];
    // The game's own states are back once the background is drawn.
    BuiltinCall cull, fog;
    EXPECT_EQ(cull.RunByName("gpu_get_cullmode").val, c.cullAfter) << c.builtin;
    RValue& fogState = fog.RunByName("gpu_get_fog");
    ASSERT_EQ(RValue_Kind(&fogState), VALUE_ARRAY);
    EXPECT_EQ(fogState.pRefArray->items[0].val, c.fogAfter) << c.builtin;
    BuiltinCall off, noFog;
    off.Real(0).RunByName("gpu_set_cullmode");
    noFog.Real(0).Real(0).Real(0).Real(1).RunByName("gpu_set_fog");
  }
}

TEST_F(RoomDrawScripts, GuiLayerClipIsInGuiUnitsMappedOntoTheWindow) {
  BuiltinCall gui;
  gui.Real(kSize / 2).Real(kSize / 2).RunByName("display_set_gui_size");
  CLayer* layer = CLayerManager::AddLayer(&room_, 0, "gui", kLayerTypeUIGui);
  CLayerBackgroundElement* e = RoomDrawKit_ColourBackground(&room_, layer, 0x00FF00);
  e->clip_rect = static_cast<float*>(malloc(4 * sizeof(float)));
  const float clip[4] = {2, 4, 9, 9};
  memcpy(e->clip_rect, clip, sizeof clip);
  Room_DrawPass();
  // Each GUI unit is two window pixels: the clip covers window pixels 4..19 across, 8..19 down.
  EXPECT_EQ(Pixel(4, 8), 0xFF00FF00u);
  EXPECT_EQ(Pixel(19, 19), 0xFF00FF00u);
  EXPECT_NE(Pixel(3, 8), 0xFF00FF00u);
  EXPECT_NE(Pixel(4, 7), 0xFF00FF00u);
  EXPECT_NE(Pixel(20, 12), 0xFF00FF00u);
  EXPECT_NE(Pixel(12, 20), 0xFF00FF00u);
  CLayerManager::DestroyLayer(&room_, layer->id);
}

// No instance has a draw event: the event walks open no layer, so a view-space layer runs the
// view camera's begin script only where the layers draw, once besides the view's own.
TEST_F(RoomDrawScripts, EventWalksWithNoInstanceToRunOpenNoViewSpaceLayer) {
  CCamera* camera = RoomDrawKit_ViewThroughCamera(&room_, kSize);
  BuiltinCall create;
  camera->SetBeginScript(&MethodOf(create, "camera_create"));
  CLayer* ui = CLayerManager::AddLayer(&room_, 0, "ui", kLayerTypeUIView);
  auto cameras = [] {
    int32_t n = 0;
    for (int32_t id = 0; id < CCameraManager::SlotCount(); ++id) n += CCameraManager::GetCamera(id) != nullptr ? 1 : 0;
    return n;
  };
  Room_DrawPass();
  const int32_t before = cameras();
  Room_DrawPass();
  EXPECT_EQ(cameras() - before, 2);
  CLayerManager::DestroyLayer(&room_, ui->id);
}

}  // namespace
