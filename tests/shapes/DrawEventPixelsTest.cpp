// Drawing read back from the GL device inside an object's Draw event: the event's code clears,
// draws and reads pixels of the surface it draws into, as a game's Draw event does.
#include "Files/Graphics/Graphics_Surface.h"
#include "events/EventTestKit.h"
#include "gpu/GpuTestSupport.h"
#include "shapes/ShapesTestKit.h"

void CompiledGame_FillLinkRecord(CompiledLinkRecord* record) { FillEventTestLinkRecord(record); }

namespace shapes_test {
namespace {

using gamefile::ObjtEvent;

constexpr int kTargetSize = 32;

// The events fixture with the display on GL in a hidden window, the frame open and a surface
// bound as the Draw event's target.
class DrawEventPixels : public events_test::EventsTest {
 protected:
  void SetUp() override {
    EventsTest::SetUp();
    Timing_Init();
    GpuTest_ResetGlobals();
    window_ = GpuTest_OpenHiddenWindow("draw event test", 64, 64);
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(GR_D3D_Init(window_, 64, 64, 0));
    ASSERT_TRUE(Graphics_BeginFrame());
    InitVLSFunctions();
    Draw_ResetState();
    Draw_SetPixelOffsets(0, 0);
    GR_Surface_Reset();
    surface_ = GR_Surface_Create(kTargetSize, kTargetSize, -1, kSurfaceFormatRGBA8);
    ASSERT_GE(surface_, 0);
    ASSERT_TRUE(GR_Surface_SetTarget(0, surface_, -1));
    Error_ClearLast();
  }
  void TearDown() override {
    GR_Surface_ResetTarget();
    GR_Surface_Reset();
    Draw_ResetState();
    GpuTest_ResetGlobals();
    if (window_) HostWindow_Destroy(window_);
    HostWindow_Shutdown();
    EventsTest::TearDown();
  }
  // Runs the body as the Draw event of one instance.
  void RunDrawEvent(std::function<void()> body) {
    const int32_t code = Code([body](CInstance*, QnObjectBase*) { body(); });
    StartGame({instances_test::Obj("oDrawer", -1, {ObjtEvent{kEventDraw, kDrawNormal, code}})});
    CInstance* i = Create(0);
    ASSERT_NE(i, nullptr);
    PerformEventCatching(i, i, kEventDraw, kDrawNormal);
  }
  static double Call(const char* name, ScriptArgs&& args = {}) {
    ScriptResult r;
    CallInto(r, name, args);
    return r.Real();
  }
  HostWindow* window_ = nullptr;
  int32_t surface_ = -1;
};

TEST_F(DrawEventPixels, ClearAndShapesReadBackThroughGetPixel) {
  double red = 0, redExt = 0, lime = 0, outside = 0;
  std::string clearExtError;
  double afterRefusedClear = 0;
  RunDrawEvent([&] {
    Call("draw_clear", {255});
    red = Call("draw_getpixel", {5, 5});
    redExt = Call("draw_getpixel_ext", {5, 5});
    Call("draw_set_colour", {65280});
    Call("draw_rectangle", {2, 2, 12, 12, 0});
    lime = Call("draw_getpixel", {7, 7});
    outside = Call("draw_getpixel", {20, 20});
    Call("draw_clear_ext", {0xFF0000});
    clearExtError = Error_LastMessage();
    afterRefusedClear = Call("draw_getpixel", {7, 7});
  });
  EXPECT_EQ(red, 255.0);
  EXPECT_EQ(redExt, 4278190335.0);
  EXPECT_EQ(lime, 65280.0);
  EXPECT_EQ(outside, 255.0);
  EXPECT_EQ(clearExtError, "draw_clear_ext() - argument alpha must be specified if argument col is not undefined");
  EXPECT_EQ(afterRefusedClear, 65280.0);  // the refused clear cleared nothing
}

TEST_F(DrawEventPixels, OutlinesCirclesAndPrimitivesLandOnTheirPixels) {
  double corner = 0, edge = 0, inside = 0, centre = 0, rim = 0, fan = 0, offTarget = -1;
  RunDrawEvent([&] {
    Call("draw_clear_alpha", {0, 1});
    Call("draw_set_colour", {0xFFFFFF});
    // Edges through pixel centres: the outline covers row 1 and column 10 exactly.
    Call("draw_rectangle", {1.5, 1.5, 10.5, 10.5, 1});
    corner = Call("draw_getpixel", {5, 1});
    edge = Call("draw_getpixel", {10, 6});
    inside = Call("draw_getpixel", {5, 5});
    Call("draw_circle_colour", {20, 20, 6, 0x0000FF, 0x00FF00, 0});
    centre = Call("draw_getpixel", {20, 20});
    rim = Call("draw_getpixel", {25, 20});
    Call("draw_primitive_begin", {kPrimTriangleFan});
    Call("draw_vertex_colour", {0, 24, 0xFF0000, 1});
    Call("draw_vertex_colour", {8, 24, 0xFF0000, 1});
    Call("draw_vertex_colour", {8, 32, 0xFF0000, 1});
    Call("draw_vertex_colour", {0, 32, 0xFF0000, 1});
    Call("draw_primitive_end");
    fan = Call("draw_getpixel", {4, 28});
    offTarget = Call("draw_getpixel", {500, 500});
  });
  EXPECT_EQ(corner, 0xFFFFFF);
  EXPECT_EQ(edge, 0xFFFFFF);
  EXPECT_EQ(inside, 0.0);
  // The colour runs from the centre's red to the edge's green.
  EXPECT_GT(static_cast<uint32_t>(centre) & 0xFF, 0xC0u);
  EXPECT_LT((static_cast<uint32_t>(centre) >> 8) & 0xFF, 0x40u);
  EXPECT_GT((static_cast<uint32_t>(rim) >> 8) & 0xFF, 0x80u);
  EXPECT_EQ(fan, 0xFF0000);
  EXPECT_EQ(offTarget, 0.0);
}

TEST_F(DrawEventPixels, BlendModeAndColourMaskReachTheDevice) {
  double added = 0, masked = 0, restored = 0;
  RunDrawEvent([&] {
    Call("draw_clear_alpha", {0x0000FF, 1});
    Call("gpu_set_blendmode", {1});  // additive: red + green = yellow
    Call("draw_set_colour", {0x00FF00});
    Call("draw_rectangle", {0, 0, 8, 8, 0});
    added = Call("draw_getpixel", {4, 4});
    Call("gpu_set_blendmode", {0});
    Call("gpu_push_state");
    Call("gpu_set_colourwriteenable", {0, 0, 1, 1});  // blue and alpha only
    Call("draw_set_colour", {0xFFFFFF});
    Call("draw_rectangle", {16, 0, 24, 8, 0});
    masked = Call("draw_getpixel", {20, 4});
    Call("gpu_pop_state");
    Call("draw_rectangle", {16, 16, 24, 24, 0});
    restored = Call("draw_getpixel", {20, 20});
  });
  EXPECT_EQ(added, 0x00FFFF);
  EXPECT_EQ(masked, 0xFF00FF);  // the red of the clear kept, blue written
  EXPECT_EQ(restored, 0xFFFFFF);
}

}  // namespace
}  // namespace shapes_test
