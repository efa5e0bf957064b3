// Surfaces made while the display antialiases, on the real device: they draw multisampled (edges
// blend), clear, and resolve before they are read back or drawn with.
#include <gtest/gtest.h>

#include <vector>

#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "gpu/GpuTestSupport.h"

namespace {

constexpr int32_t kMsaaSamples = 4;
constexpr int32_t kMsaaSide = 32;

class MultisampleSurface : public GpuRenderFixture {
 protected:
  void SetUp() override {
    GpuRenderFixture::SetUp();
    GR_Surface_Reset();
    ASSERT_NE(g_Display.supportedAA & kMsaaSamples, 0u) << "the software renderer renders 4 samples";
    g_Display.antialias = kMsaaSamples;
  }
  void TearDown() override {
    g_Display.antialias = 0;
    GR_Surface_Reset();
    GpuRenderFixture::TearDown();
  }
  static D3DTexture* Texture(int32_t surface) { return GR_Texture_GetD3DTexture(GR_Surface_GetTexture(surface)); }
  // A white right triangle over the top-left half of a black surface.
  static void DrawTriangle(int32_t surface) {
    ASSERT_TRUE(GR_Surface_SetTarget(0, surface, -1));
    GR_D3D_Clear(0xFF000000, 1.0f, 0, 7);
    auto* v = static_cast<GpuTestColourVertex*>(VertexBuilder_AllocVerts(kPrimTriangleList, nullptr, kVertexFormatColour, 3));
    v[0] = {0, 0, 0, 0xFFFFFFFF};
    v[1] = {kMsaaSide, 0, 0, 0xFFFFFFFF};
    v[2] = {0, kMsaaSide, 0, 0xFFFFFFFF};
    VertexBuilder_Flush();
    ASSERT_TRUE(GR_Surface_ResetTarget());
  }
  // Pixels of the surface's red channel strictly between black and white.
  static int BlendedPixels(int32_t surface) {
    uint8_t* p = GR_Texture_ReadPixels(Texture(surface), 0, 0, kMsaaSide, kMsaaSide);
    EXPECT_NE(p, nullptr);
    if (p == nullptr) return -1;
    int n = 0;
    for (int i = 0; i < kMsaaSide * kMsaaSide; ++i) n += p[i * 4] > 0 && p[i * 4] < 255 ? 1 : 0;
    free(p);
    return n;
  }
  static std::vector<int> Pixel(int32_t surface, int x, int y) {
    uint8_t* p = GR_Texture_ReadPixels(Texture(surface), x, y, 1, 1);
    if (p == nullptr) return {};
    std::vector<int> out(p, p + 4);
    free(p);
    return out;
  }
};

TEST_F(MultisampleSurface, EdgesBlendAndTheSurfaceReadsBackResolved) {
  const int32_t smooth = GR_Surface_Create(kMsaaSide, kMsaaSide, -1, kSurfaceFormatRGBA8);
  DrawTriangle(smooth);
  EXPECT_EQ(Texture(smooth)->samples, kMsaaSamples);
  EXPECT_GT(BlendedPixels(smooth), kMsaaSide / 2);
  EXPECT_EQ(Pixel(smooth, 4, 4), (std::vector<int>{255, 255, 255, 255}));
  EXPECT_EQ(Pixel(smooth, 28, 28), (std::vector<int>{0, 0, 0, 255}));
  // Made without antialiasing, the same drawing has hard edges.
  g_Display.antialias = 0;
  const int32_t hard = GR_Surface_Create(kMsaaSide, kMsaaSide, -1, kSurfaceFormatRGBA8);
  DrawTriangle(hard);
  EXPECT_EQ(Texture(hard)->samples, 1);
  EXPECT_EQ(BlendedPixels(hard), 0);
}

TEST_F(MultisampleSurface, DrawingWithTheSurfaceShowsWhatWasLastDrawnIntoIt) {
  const int32_t s = GR_Surface_Create(kMsaaSide, kMsaaSide, -1, kSurfaceFormatRGBA8);
  DrawTriangle(s);
  EXPECT_EQ(Pixel(s, 4, 4), (std::vector<int>{255, 255, 255, 255}));  // resolved once here
  ASSERT_TRUE(GR_Surface_SetTarget(0, s, -1));
  GR_D3D_Clear(0xFF0000FF, 1.0f, 0, 7);
  ASSERT_TRUE(GR_Surface_ResetTarget());
  Graphics_SetView(0, 0, kSize, kSize, 0);
  GR_Surface_Draw(s, 0, 0);
  VertexBuilder_Flush();
  EXPECT_EQ(FramePixel(4, 4), (std::vector<int>{255, 0, 0, 255}));
  EXPECT_EQ(FramePixel(28, 28), (std::vector<int>{255, 0, 0, 255}));
}

}  // namespace
