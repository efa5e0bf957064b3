// The overlay drawn through the engine's batcher on the real GL device, read back as pixels.
#include <imgui.h>

#include "OverlayTestKit.h"
#include "gpu/GpuTestSupport.h"

namespace {

// Draws the overlay over a picture cleared to red and reads single pixels back: a pixel that is
// still red was not touched by the overlay. Most tests go through BeginShownScene, may add shapes
// to ImGui's foreground draw list, and must end the frame before they read pixels. The last test
// instead calls the screen-draw bracket directly and compares render states and the view matrix
// from before and after it.
constexpr uint32_t kRed = 0xFF0000FFu;  // 0xAABBGGRR

class OverlayRender : public GpuRenderFixture {
 protected:
  void SetUp() override {
    Overlay_ResetAll();
    GpuRenderFixture::SetUp();
  }
  void TearDown() override {
    Overlay_ResetAll();
    GpuRenderFixture::TearDown();
  }
  // Ends the fixture's scene (the overlay was hidden: nothing drawn) and begins one in which the
  // overlay has a GUI frame, with the game picture cleared to red.
  void BeginShownScene(uint32_t windows) {
    g_Misc.debugOverlayFlags = kOverlayBitShown | windows;
    ASSERT_TRUE(Graphics_EndFrame(false));
    ASSERT_TRUE(Graphics_BeginFrame());
    // Exactly one GUI frame proves that the scene ended above had none and that this one does.
    ASSERT_EQ(g_DebugOverlay.guiFramesStarted, 1);
    GR_D3D_Clear(kRed, 1.0f, 0, 7);
  }
  bool IsRed(int x, int y) {
    const std::vector<int> p = FramePixel(x, y);
    return p.size() == 4 && p[0] == 255 && p[1] == 0 && p[2] == 0;
  }
};

TEST_F(OverlayRender, MenuBarCoversTheTopRowsOnly) {
  BeginShownScene(0);
  ASSERT_TRUE(Graphics_EndFrame(false));
  EXPECT_FALSE(IsRed(20, 4));
  EXPECT_TRUE(IsRed(20, 40));
  EXPECT_TRUE(IsRed(2, 62));
}

TEST_F(OverlayRender, HiddenOverlayLeavesThePicture) {
  g_Misc.debugOverlayFlags = 0;
  ASSERT_TRUE(Graphics_EndFrame(false));
  ASSERT_TRUE(Graphics_BeginFrame());
  GR_D3D_Clear(kRed, 1.0f, 0, 7);
  ASSERT_TRUE(Graphics_EndFrame(false));
  EXPECT_TRUE(IsRed(20, 4));
}

TEST_F(OverlayRender, DrawListPastSixteenBitIndicesDrawsItsLastQuad) {
  BeginShownScene(0);
  ImDrawList* list = ImGui::GetForegroundDrawList();
  // Each filled quad adds four vertices, so 17000 make 68000, past the 65536 a 16-bit index can
  // reach. The alpha is 1 and not 0 because ImGui drops fully transparent rectangles.
  for (int i = 0; i < 17000; ++i) list->AddRectFilled(ImVec2(0, 60), ImVec2(1, 61), 0x01000000u);
  list->AddRectFilled(ImVec2(40, 40), ImVec2(50, 50), 0xFF00FF00u);
  ASSERT_TRUE(Graphics_EndFrame(false));
  ImDrawData* data = ImGui::GetDrawData();
  ASSERT_NE(data, nullptr);
  EXPECT_GT(data->TotalVtxCount, 65536);
  const std::vector<int> p = FramePixel(45, 45);
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[1], 255);
  EXPECT_EQ(p[2], 0);
  EXPECT_TRUE(IsRed(45, 30));
}

TEST_F(OverlayRender, RendererPutsTheGameMatricesBackAfterAResetCallback) {
  BeginShownScene(0);
  float view[16];
  Matrix_Identity(view);
  // The shift makes the view differ from the identity, so a matrix left behind by the renderer
  // shows up in the comparison.
  view[12] = 7.0f;
  Graphics_SetMatrices(nullptr, view, nullptr);
  ImGui::GetForegroundDrawList()->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
  ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(40, 40), ImVec2(50, 50), 0xFF00FF00u);
  ASSERT_TRUE(Graphics_EndFrame(false));
  float after[16];
  Graphics_GetMatrix(kMatrixView, after);
  EXPECT_EQ(memcmp(view, after, sizeof view), 0);
  EXPECT_FALSE(IsRed(45, 45));  // drawn after the reset as before it
}

TEST_F(OverlayRender, ScaleTwoDrawsTheBarTwiceAsTall) {
  BeginShownScene(0);
  ASSERT_TRUE(Graphics_EndFrame(false));
  // Counts rows down column 20 to the first red one, which is the bar's height; kSize ends the
  // scan if no row is red.
  int height1 = 0;
  while (height1 < kSize && !IsRed(20, height1)) ++height1;
  g_Misc.overlayScale = 2.0f;
  ASSERT_TRUE(Graphics_BeginFrame());
  GR_D3D_Clear(kRed, 1.0f, 0, 7);
  ASSERT_TRUE(Graphics_EndFrame(false));
  int height2 = 0;
  while (height2 < kSize && !IsRed(20, height2)) ++height2;
  // Without this, two missing bars would pass the next check as 0 and 0.
  EXPECT_GT(height1, 5);
  EXPECT_NEAR(height2, 2 * height1, 2);
}

TEST_F(OverlayRender, ScreenDrawBracketRestoresTheRenderState) {
  g_RenderStateManager.SetRenderState(kRS_ZEnable, 1);
  g_RenderStateManager.SetRenderState(kRS_CullMode, 3);
  float view[16];
  Graphics_GetMatrix(kMatrixView, view);
  // An equal depth afterwards shows that each state pushed inside the bracket was popped again.
  const int32_t depth = g_RenderStateManager.StackDepth();
  DebugOverlay_BeginScreenDraw();
  EXPECT_EQ(g_RenderStateManager.GetRenderState(kRS_ZEnable), 0u);
  EXPECT_NE(GR_D3D_GetStageTexture(0), nullptr);
  DebugOverlay_EndScreenDraw();
  EXPECT_EQ(g_RenderStateManager.GetRenderState(kRS_ZEnable), 1u);
  EXPECT_EQ(g_RenderStateManager.GetRenderState(kRS_CullMode), 3u);
  EXPECT_EQ(g_RenderStateManager.StackDepth(), depth);
  float after[16];
  Graphics_GetMatrix(kMatrixView, after);
  EXPECT_EQ(memcmp(view, after, sizeof view), 0);
}

}  // namespace
