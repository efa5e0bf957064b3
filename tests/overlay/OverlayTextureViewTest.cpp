// The texture window on the real GL device: its draw-list callbacks switch the blend so that the
// alpha view shows a transparent texel black on the white backing, and put the states back.
#include <imgui.h>

#include "Files/Graphics/Graphics_Texture.h"
#include "OverlayTestKit.h"
#include "gpu/GpuTestSupport.h"

namespace {

constexpr int kViewWidth = 640, kViewHeight = 480;

class OverlayTextureView : public GpuFixtureBase {
 protected:
  void SetUp() override {
    Overlay_ResetAll();
    GpuFixtureBase::SetUp();
    window = GpuTest_OpenHiddenWindow("overlay texture view", kViewWidth, kViewHeight);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(GR_D3D_Init(window, kViewWidth, kViewHeight, 0)) << release.text;
  }
  void TearDown() override {
    Overlay_ResetAll();
    GpuTest_ResetGlobals();
    if (window) HostWindow_Destroy(window);
    HostWindow_Shutdown();
    GpuFixtureBase::TearDown();
  }
  std::vector<int> Pixel(int x, int y) {
    uint8_t* block = Graphics_ReadFrameTarget(x, y, 1, 1, nullptr);
    if (block == nullptr) return {};
    std::vector<int> out(block, block + 4);
    free(block);
    return out;
  }
  HostWindow* window = nullptr;
};

// The screen rectangle of the draw command that samples the texture (the last one: the image).
bool ImageRect(const D3DTexture* texture, ImVec2* min, ImVec2* max) {
  const ImDrawData* data = ImGui::GetDrawData();
  bool found = false;
  for (int n = 0; data != nullptr && n < data->CmdListsCount; ++n) {
    const ImDrawList* list = data->CmdLists[n];
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback != nullptr || cmd.TextureId != texture) continue;
      *min = ImVec2(1e9f, 1e9f);
      *max = ImVec2(-1e9f, -1e9f);
      for (unsigned k = 0; k < cmd.ElemCount; ++k) {
        const ImVec2 p = list->VtxBuffer[static_cast<int>(cmd.VtxOffset + list->IdxBuffer[static_cast<int>(cmd.IdxOffset + k)])].pos;
        min->x = std::min(min->x, p.x), min->y = std::min(min->y, p.y);
        max->x = std::max(max->x, p.x), max->y = std::max(max->y, p.y);
      }
      found = true;
    }
  }
  return found;
}

TEST_F(OverlayTextureView, AlphaViewShowsATransparentTexelBlack) {
  // 2 x 2 opaque red with a transparent top-left texel.
  uint32_t texels[4] = {0x00000000u, 0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu};
  const int32_t id = GR_Texture_CreateFromPixels(2, 2, texels, sizeof texels, kSurfaceFormatRGBA8, 0);
  ASSERT_GE(id, 0);
  DebugOverlay_CreateWindows();
  auto* view = static_cast<VLTextureView*>(DebugOverlay_FindWindow(kOverlayBitTexture));
  ASSERT_NE(view, nullptr);
  view->textureIndex = id;
  view->grid = false;
  view->tooltipZoom = false;
  view->drawAlpha = true;
  g_Misc.debugOverlayFlags = kOverlayBitShown | kOverlayBitTexture;
  g_RenderStateManager.SetRenderState(kRS_SrcBlend, 5);
  g_RenderStateManager.SetRenderState(kRS_DestBlend, 6);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(Graphics_BeginFrame());
    GR_D3D_Clear(0xFF000000u, 1.0f, 0, 7);
    ASSERT_TRUE(Graphics_EndFrame(false));
  }
  ImVec2 min, max;
  GR_Texture* texture = GR_Texture_Get(id);
  ASSERT_NE(texture, nullptr);
  ASSERT_TRUE(ImageRect(texture->device_texture, &min, &max));
  ASSERT_GT(max.x - min.x, 8.0f);
  const int qx = static_cast<int>((max.x - min.x) / 4), qy = static_cast<int>((max.y - min.y) / 4);
  const std::vector<int> hole = Pixel(static_cast<int>(min.x) + qx, static_cast<int>(min.y) + qy);
  const std::vector<int> solid = Pixel(static_cast<int>(min.x) + 3 * qx, static_cast<int>(min.y) + 3 * qy);
  ASSERT_EQ(hole.size(), 4u);
  ASSERT_EQ(solid.size(), 4u);
  // The white backing scaled by the texel's alpha: black through the hole, white elsewhere.
  EXPECT_LT(hole[0] + hole[1] + hole[2], 30);
  EXPECT_GT(solid[0] + solid[1] + solid[2], 700);
  // The callbacks gave the blend states back.
  EXPECT_EQ(g_RenderStateManager.GetRenderState(kRS_SrcBlend), 5u);
  EXPECT_EQ(g_RenderStateManager.GetRenderState(kRS_DestBlend), 6u);
}

}  // namespace
