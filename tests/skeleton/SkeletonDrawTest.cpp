// Skeleton drawing on the real device: where a region lands, premultiplied pages under the blend
// override, clipping attachments, and drawing at a time in seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Files/Animation/Skeleton.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Platform/MemoryManager.h"
#include "gpu/GpuTestSupport.h"
#include "skeleton/SkeletonTestKit.h"

namespace {

constexpr uint32_t kSkeletonDrawBlack = 0xFF000000u;
constexpr int32_t kSkeletonDrawWhite = 0xFFFFFF;

struct DrawnVertex {
  float u, v;
  uint32_t colour;
  float x, y, z;
};

class SkeletonDraw : public GpuRenderFixture {
 protected:
  void SetUp() override {
    GpuRenderFixture::SetUp();
    Skeleton_Reset();
    GameSpeed_SetFPS(60.0);
  }
  void TearDown() override {
    sprite_.reset();
    Skeleton_Reset();
    GpuRenderFixture::TearDown();
  }

  // The skeleton with every atlas page showing a 64 x 64 texture of one texel colour.
  CSkeletonSprite* Make(const std::string& json, const std::string& atlas, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    sprite_.reset(SkeletonTest_Make(json, atlas, &texts_));
    EXPECT_TRUE(sprite_->IsValid()) << sprite_->LastError();
    std::vector<uint8_t> pixels(64 * 64 * 4);
    for (size_t k = 0; k < pixels.size(); k += 4) pixels[k] = r, pixels[k + 1] = g, pixels[k + 2] = b, pixels[k + 3] = a;
    for (SkAtlasPage* page = sprite_->atlas->pages; page != nullptr; page = page->next) {
      auto* holder = static_cast<SkeletonPageHolder*>(VL_ALLOC(sizeof(SkeletonPageHolder)));
      *holder = SkeletonPageHolder{nullptr, GR_Texture_CreateFromPixels(64, 64, pixels.data(), 64 * 64 * 4, kSurfaceFormatRGBA8, 0), 0};
      page->rendererObject = holder;
    }
    return sprite_.get();
  }
  static void ClearBlack() {
    GpuTest_ColourQuad(0, 0, 64, 64, 0.0f, kSkeletonDrawBlack);
    VertexBuilder_Flush();
  }
  // The box around the open batch's vertices: min x, min y, max x, max y.
  static void ExpectBatchBox(const std::vector<float>& expected) {
    const std::vector<float> box = BatchBox();
    ASSERT_EQ(box.size(), 4u);
    for (size_t k = 0; k < 4; ++k) EXPECT_NEAR(box[k], expected[k], 1e-3) << k;
  }
  static std::vector<float> BatchBox() {
    int32_t count = 0, prim = 0;
    uint32_t format = 0;
    const auto* v = static_cast<const DrawnVertex*>(VertexBuilder_PeekBatch(&count, &prim, &format));
    if (v == nullptr || format != kVertexFormatTextured) return {};
    std::vector<float> box = {1e9f, 1e9f, -1e9f, -1e9f};
    for (int32_t k = 0; k < count; ++k) {
      box[0] = std::min(box[0], v[k].x), box[1] = std::min(box[1], v[k].y);
      box[2] = std::max(box[2], v[k].x), box[3] = std::max(box[3], v[k].y);
    }
    return box;
  }

  std::vector<uint8_t> texts_;
  std::unique_ptr<CSkeletonSprite> sprite_;
};

// A bone at data (20, 10) under (100, 100): the 16 x 16 region covers pixels 112-127 and 82-97.
TEST_F(SkeletonDraw, RegionsAreDrawnAtTheirBonesWithYDown) {
  CSkeletonSprite* s = Make(SkeletonTest_Json(), SkeletonTest_Atlas(), 255, 255, 255, 255);
  s->DrawAnimated(nullptr, nullptr, 0.0f, 100.0f, 100.0f, 1.0f, 1.0f, 0.0f, kSkeletonDrawWhite, 1.0f, nullptr, nullptr);
  ExpectBatchBox({112, 82, 128, 98});
  VertexBuilder_Flush();
}

// draw_skeleton_time at 0.5 s of a 1 s animation that moves the arm 60 along draws it 30 along.
TEST_F(SkeletonDraw, DrawingAtATimePosesThatTime) {
  CSkeletonSprite* s = Make(SkeletonTest_Json(), SkeletonTest_Atlas(), 255, 255, 255, 255);
  s->DrawAtTime("long", nullptr, 0.5f, 0.0f, 40.0f, 1.0f, 1.0f, 0.0f, kSkeletonDrawWhite, 1.0f);
  ExpectBatchBox({42, 22, 58, 38});
  VertexBuilder_Flush();
  s->DrawAtTime("still", nullptr, 3.0f, 0.0f, 40.0f, 1.0f, 1.0f, 0.0f, kSkeletonDrawWhite, 1.0f);
  ExpectBatchBox({12, 22, 28, 38});
  VertexBuilder_Flush();
}

// Texel (128, 0, 0, 128) over black with the default blend: a premultiplied page reads red 128
// (one times the colour), a plain page 64 (alpha times the colour); the blend states are back after.
TEST_F(SkeletonDraw, PremultipliedPagesBlendAsPremultiplied) {
  struct Case {
    bool pma;
    int red;
  };
  for (const Case c : {Case{true, 128}, Case{false, 64}}) {
    const std::string atlas = c.pma ? std::string(SkeletonTest_Atlas()).insert(std::string(SkeletonTest_Atlas()).find("format"), "pma: true\n")
                                    : std::string(SkeletonTest_Atlas());
    const char* oneBox = R"({"bones":[{"name":"root"},{"name":"arm","parent":"root","x":20,"y":10}],
      "slots":[{"name":"body","bone":"arm","attachment":"box"}],
      "skins":[{"name":"default","attachments":{"body":{"box":{"width":16,"height":16}}}}]})";
    CSkeletonSprite* s = Make(oneBox, atlas, 128, 0, 0, 128);
    ASSERT_EQ(s->atlas->pages->pma, c.pma);
    ClearBlack();
    s->DrawAnimated(nullptr, nullptr, 0.0f, 10.0f, 40.0f, 1.0f, 1.0f, 0.0f, kSkeletonDrawWhite, 1.0f, nullptr, nullptr);
    VertexBuilder_Flush();
    const std::vector<int> p = FramePixel(30, 30);
    ASSERT_EQ(p.size(), 4u);
    EXPECT_NEAR(p[0], c.red, 2) << "pma " << c.pma;
    const RenderStateManager& rs = g_RenderStateManager;
    EXPECT_EQ((std::vector<uint32_t>{rs.GetRenderState(kRS_SrcBlend), rs.GetRenderState(kRS_DestBlend),
                                     rs.GetRenderState(kRS_SrcBlendAlpha), rs.GetRenderState(kRS_DestBlendAlpha)}),
              (std::vector<uint32_t>{5, 6, 5, 6}));
  }
}

// With skeleton blend modes on, an additive slot on a plain page keeps what is under it (source
// alpha, destination one); the blend states are put back after the skeleton.
TEST_F(SkeletonDraw, SlotBlendModesWhenSwitchedOn) {
  const char* additive = R"({"bones":[{"name":"root"}],
    "slots":[{"name":"glow","bone":"root","attachment":"box","blend":"additive"}],
    "skins":[{"name":"default","attachments":{"glow":{"box":{"width":16,"height":16}}}}]})";
  for (const bool on : {true, false}) {
    g_Skeleton.blendModes = on;
    CSkeletonSprite* s = Make(additive, SkeletonTest_Atlas(), 128, 0, 0, 128);
    GpuTest_ColourQuad(0, 0, 64, 64, 0.0f, 0xFF640000u);  // blue 100
    VertexBuilder_Flush();
    s->DrawAnimated(nullptr, nullptr, 0.0f, 30.0f, 30.0f, 1.0f, 1.0f, 0.0f, kSkeletonDrawWhite, 1.0f, nullptr, nullptr);
    VertexBuilder_Flush();
    const std::vector<int> p = FramePixel(30, 30);
    ASSERT_EQ(p.size(), 4u);
    EXPECT_NEAR(p[0], 64, 2) << on;
    EXPECT_NEAR(p[2], on ? 100 : 50, 2) << on;
    EXPECT_EQ(g_RenderStateManager.GetRenderState(kRS_DestBlend), 6u) << on;
  }
}

// draw_skeleton_collision outlines the bounding box and its polygons in the draw colour.
TEST_F(SkeletonDraw, CollisionOutlinesFollowTheBoundingBoxes) {
  CSkeletonSprite* s = Make(SkeletonTest_Json(), SkeletonTest_Atlas(), 255, 255, 255, 255);
  ClearBlack();
  s->DrawCollision(nullptr, 0.0f, 30.0f, 20.0f, 1.0f, 1.0f, 0.0f, 0, nullptr);  // polygon over (30-40, 20-40)
  VertexBuilder_Flush();
  int lit = 0;
  for (int x = 29; x <= 31; ++x) lit += FramePixel(x, 30)[0] > 0 ? 1 : 0;
  EXPECT_GE(lit, 1);
  EXPECT_EQ(FramePixel(35, 30)[0], 0);  // inside is not filled
}

// A clipping polygon over the left half of a region hides its right half, until its end slot.
TEST_F(SkeletonDraw, ClippingAttachmentsCutTheFollowingSlots) {
  const char* json = R"({"bones":[{"name":"root"}],
    "slots":[{"name":"clip","bone":"root","attachment":"c"},{"name":"body","bone":"root","attachment":"box"},
             {"name":"after","bone":"root","attachment":"box"}],
    "skins":[{"name":"default","attachments":{
      "clip":{"c":{"type":"clipping","end":"body","vertexCount":4,"vertices":[-20,-20, 0,-20, 0,20, -20,20]}},
      "body":{"box":{"width":16,"height":16}},
      "after":{"box":{"width":4,"height":4}}}}]})";
  CSkeletonSprite* s = Make(json, SkeletonTest_Atlas(), 255, 255, 255, 255);
  ClearBlack();
  s->DrawAnimated(nullptr, nullptr, 0.0f, 30.0f, 30.0f, 1.0f, 1.0f, 0.0f, kSkeletonDrawWhite, 1.0f, nullptr, nullptr);
  VertexBuilder_Flush();
  EXPECT_EQ(FramePixel(25, 26)[0], 255);  // left half
  EXPECT_EQ(FramePixel(35, 26)[0], 0);    // right half, clipped
  EXPECT_EQ(FramePixel(31, 30)[0], 255);  // the slot after the end slot is not clipped
  ASSERT_NE(s->clipper, nullptr);
  EXPECT_FALSE(s->clipper->IsClipping());
}

}  // namespace
