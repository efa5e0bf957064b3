// What the real device draws, read back as pixels: clears, the batcher's quads through the
// built-in shaders under render states, and the present onto the back buffer.
#include <gtest/gtest.h>

#include "GpuTestSupport.h"

namespace {

constexpr uint32_t kOpaqueRed = 0xFF0000FF;

uint32_t RenderFloatBits(float f) {
  uint32_t bits;
  memcpy(&bits, &f, sizeof bits);
  return bits;
}

TEST_F(GpuRenderFixture, ClearFillsTheTargetWhateverScissorAndWriteMask) {
  GR_D3D_SetScissor(0, 0, 8, 8);
  g_RenderStateManager.SetRenderState(kRS_ColorWriteEnable, 0);
  VertexBuilder_Flush();
  GR_D3D_Clear(kOpaqueRed, 1.0f, 0, 7);
  uint8_t* block = Graphics_ReadFrameTarget(0, 0, kSize, kSize, nullptr);
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < kSize * kSize; ++i) {
    ASSERT_EQ(block[i * 4 + 0], 0xFF) << i;
    ASSERT_EQ(block[i * 4 + 1], 0x00) << i;
    ASSERT_EQ(block[i * 4 + 2], 0x00) << i;
    ASSERT_EQ(block[i * 4 + 3], 0xFF) << i;
  }
  free(block);
}

TEST_F(GpuRenderFixture, ReadingPastTheTopLeftGivesZerosThere) {
  GR_D3D_Clear(kOpaqueRed, 1.0f, 0, 7);
  uint8_t* block = GR_Texture_ReadPixels(GR_D3D_GetFrameTarget(), -5, -5, 10, 10);
  ASSERT_NE(block, nullptr);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 10; ++x) {
      const uint8_t* p = block + (y * 10 + x) * 4;
      const bool outside = x < 5 || y < 5;
      EXPECT_EQ(p[0], outside ? 0 : 0xFF) << x << "," << y;
      EXPECT_EQ(p[3], outside ? 0 : 0xFF) << x << "," << y;
    }
  }
  free(block);
  EXPECT_EQ(GR_Texture_ReadPixels(GR_D3D_GetFrameTarget(), -20, 0, 10, 10), nullptr);
}

TEST_F(GpuRenderFixture, QuadLandsTopLeftInTheFrameAndOnTheBackBuffer) {
  GR_D3D_Clear(0xFF000000, 1.0f, 0, 7);
  Graphics_SetView(0, 0, kSize, kSize, 0);
  GpuTest_ColourQuad(0, 0, 8, 8, 0, kOpaqueRed);
  VertexBuilder_Flush();
  EXPECT_EQ(FramePixel(0, 0), (std::vector<int>{255, 0, 0, 255}));
  EXPECT_EQ(FramePixel(7, 7), (std::vector<int>{255, 0, 0, 255}));
  EXPECT_EQ(FramePixel(60, 60), (std::vector<int>{0, 0, 0, 255}));
  ASSERT_TRUE(Graphics_EndFrame(true));
  std::vector<uint8_t> back(kSize * kSize * 4);
  ASSERT_TRUE(HostGpu_ReadBackBuffer(GR_D3D_SwapChain(), back.data(), back.size()));
  EXPECT_EQ(back[0], 255);  // top row first
  EXPECT_EQ(back[1], 0);
  EXPECT_EQ(back[(60 * kSize + 60) * 4], 0);
}

// One pixel-sized quad, or one point, per pixel, each its own colour, in one long list: the device
// hands long lists to the GL in runs and flushes between large batches, and every primitive of
// every run must land where it was put. The last column's quads reach past the frame's edge.
TEST_F(GpuRenderFixture, LongListsDrawEveryPrimitiveWhereItWasPut) {
  auto colourAt = [](int x, int y) { return 0xFF000000u | 0x800000u | static_cast<uint32_t>(y * 4) << 8 | x * 4; };
  for (const int32_t prim : {kPrimTriangleList, kPrimPointList}) {
    SCOPED_TRACE(prim);
    GR_D3D_Clear(0xFF000000, 1.0f, 0, 7);
    Graphics_SetView(0, 0, kSize, kSize, 0);
    for (int y = 0; y < kSize; ++y) {
      for (int x = 0; x < kSize; ++x) {
        if (prim == kPrimTriangleList) {
          GpuTest_ColourQuad(x, y, x == kSize - 1 ? 3.0f : 1.0f, 1, 0, colourAt(x, y));
        } else {
          auto* v = static_cast<GpuTestColourVertex*>(VertexBuilder_AllocVerts(prim, nullptr, kVertexFormatColour, 1));
          *v = {x + 0.5f, y + 0.5f, 0.0f, colourAt(x, y)};
        }
      }
    }
    VertexBuilder_Flush();
    uint8_t* block = Graphics_ReadFrameTarget(0, 0, kSize, kSize, nullptr);
    ASSERT_NE(block, nullptr);
    int wrong = 0;
    for (int y = 0; y < kSize; ++y) {
      for (int x = 0; x < kSize; ++x) {
        const uint8_t* p = block + (y * kSize + x) * 4;
        if (p[0] != x * 4 || p[1] != y * 4 || p[2] != 0x80 || p[3] != 0xFF) {
          if (++wrong <= 5) ADD_FAILURE() << x << "," << y << ": " << +p[0] << " " << +p[1] << " " << +p[2];
        }
      }
    }
    EXPECT_EQ(wrong, 0);
    free(block);
  }
}

// The depth-stencil target takes part only while a test uses it: what the depth and stencil tests
// wrote stays through draws with both tests off, and tests again when they come back on.
TEST_F(GpuRenderFixture, DepthAndStencilKeepWhatTheyHeldAcrossDrawsWithoutTheirTests) {
  constexpr uint32_t kGreen = 0xFF00FF00, kBlue = 0xFFFF0000, kWhite = 0xFFFFFFFF;
  RenderStateManager& rs = g_RenderStateManager;
  GR_D3D_Clear(0xFF000000, 1.0f, 0, 7);
  Graphics_SetView(0, 0, kSize, kSize, 0);
  rs.SetRenderState(kRS_ZEnable, 1);
  rs.SetRenderState(kRS_ZWriteEnable, 1);
  GpuTest_ColourQuad(0, 0, kSize, kSize, 0, kGreen);  // depth test passes against the clear
  VertexBuilder_Flush();
  rs.SetRenderState(kRS_ZEnable, 0);
  rs.SetRenderState(kRS_StencilEnable, 1);
  rs.SetRenderState(kRS_StencilFunc, 8);  // always
  rs.SetRenderState(kRS_StencilPass, 3);  // replace
  rs.SetRenderState(kRS_StencilRef, 1);
  GpuTest_ColourQuad(0, 0, kSize / 2, kSize, 0, kGreen);  // left half: stencil 1
  VertexBuilder_Flush();
  rs.SetRenderState(kRS_StencilEnable, 0);
  GpuTest_ColourQuad(0, 0, kSize, 8, 0, kWhite);  // neither test: the top rows turn white
  VertexBuilder_Flush();
  rs.SetRenderState(kRS_ZEnable, 1);
  GpuTest_ColourQuad(0, 0, kSize, kSize, 100, kBlue);  // behind what the first quad wrote
  VertexBuilder_Flush();
  rs.SetRenderState(kRS_ZEnable, 0);
  rs.SetRenderState(kRS_StencilEnable, 1);
  rs.SetRenderState(kRS_StencilFunc, 3);  // equal
  rs.SetRenderState(kRS_StencilPass, 1);  // keep
  GpuTest_ColourQuad(0, kSize - 8, kSize, 8, 0, kBlue);  // bottom rows, left half only
  VertexBuilder_Flush();
  rs.SetRenderState(kRS_StencilEnable, 0);
  VertexBuilder_Flush();
  EXPECT_EQ(FramePixel(40, 4), (std::vector<int>{255, 255, 255, 255}));
  EXPECT_EQ(FramePixel(40, 30), (std::vector<int>{0, 255, 0, 255}));
  EXPECT_EQ(FramePixel(10, 30), (std::vector<int>{0, 255, 0, 255}));
  EXPECT_EQ(FramePixel(10, kSize - 2), (std::vector<int>{0, 0, 255, 255}));
  EXPECT_EQ(FramePixel(40, kSize - 2), (std::vector<int>{0, 255, 0, 255}));
}

TEST_F(GpuRenderFixture, AlphaTestDiscardsAtTheReferenceAndKeepsAbove) {
  GR_D3D_Clear(0xFF000000, 1.0f, 0, 7);
  Graphics_SetView(0, 0, kSize, kSize, 0);
  RenderStateManager& rs = g_RenderStateManager;
  rs.SetRenderState(kRS_AlphaBlendEnable, 0);
  rs.SetRenderState(kRS_AlphaTestEnable, 1);
  rs.SetRenderState(kRS_AlphaRef, 128);
  GpuTest_ColourQuad(0, 0, 8, 8, 0, 0x800000FF);   // alpha 128: discarded
  GpuTest_ColourQuad(16, 0, 8, 8, 0, 0x810000FF);  // alpha 129: kept
  VertexBuilder_Flush();
  EXPECT_EQ(FramePixel(4, 4), (std::vector<int>{0, 0, 0, 255}));
  EXPECT_EQ(FramePixel(20, 4), (std::vector<int>{255, 0, 0, 129}));
}

TEST_F(GpuRenderFixture, FogHalfWayBetweenStartAndEndIsHalfTheFogColour) {
  GR_D3D_Clear(0xFF000000, 1.0f, 0, 7);
  Graphics_SetView(0, 0, kSize, kSize, 0);
  RenderStateManager& rs = g_RenderStateManager;
  rs.SetRenderState(kRS_FogEnable, 1);
  rs.SetRenderState(kRS_FogColor, 0x00FFFFFF);
  rs.SetRenderState(kRS_FogStart, RenderFloatBits(100.0f));
  rs.SetRenderState(kRS_FogEnd, RenderFloatBits(200.0f));
  // The view's eye is 16000 in front of the room plane: view depth 150 is z = -15850.
  GpuTest_ColourQuad(0, 0, 8, 8, -15850.0f, 0xFF000000);
  VertexBuilder_Flush();
  const std::vector<int> p = FramePixel(4, 4);
  ASSERT_EQ(p.size(), 4u);
  EXPECT_GE(p[0], 127);
  EXPECT_LE(p[0], 128);
  EXPECT_EQ(p[0], p[2]);
}

TEST_F(GpuRenderFixture, LightingWithEveryLightBlackGivesTheAmbientColour) {
  GR_D3D_Clear(0xFF000000, 1.0f, 0, 7);
  Graphics_SetView(0, 0, kSize, kSize, 0);
  g_DeviceAmbientColour = 0xFF204080;
  for (DeviceLight& light : g_DeviceLights) light = DeviceLight{true, 1, 4, 4, 0, 1000, 0};
  g_StateManager.dirty |= kStateDirtyLightConstants;
  Graphics_SetLighting(true);
  auto* v = static_cast<GpuTestNormalVertex*>(VertexBuilder_AllocVerts(kPrimTriangleStrip, nullptr, kVertexFormatNormal, 4));
  const float corners[4][2] = {{0, 0}, {8, 0}, {0, 8}, {8, 8}};
  for (int i = 0; i < 4; ++i) v[i] = {corners[i][0], corners[i][1], 0, 0, 0, -1, 0xFFFFFFFF, 0, 0};
  VertexBuilder_Flush();
  EXPECT_EQ(FramePixel(4, 4), (std::vector<int>{0x80, 0x40, 0x20, 255}));
  g_DeviceAmbientColour = 0;
  for (DeviceLight& light : g_DeviceLights) light = DeviceLight{};
}

TEST_F(GpuRenderFixture, BlendFactorTwelveActsAsZero) {
  GR_D3D_Clear(0xFF00FF00, 1.0f, 0, 7);
  Graphics_SetView(0, 0, kSize, kSize, 0);
  RenderStateManager& rs = g_RenderStateManager;
  rs.SetRenderState(kRS_SrcBlend, 2);          // one
  rs.SetRenderState(kRS_DestBlend, 12);        // no such factor: zero
  rs.SetRenderState(kRS_SrcBlendAlpha, 2);
  rs.SetRenderState(kRS_DestBlendAlpha, 12);
  GpuTest_ColourQuad(0, 0, 8, 8, 0, kOpaqueRed);
  VertexBuilder_Flush();
  EXPECT_EQ(FramePixel(4, 4), (std::vector<int>{255, 0, 0, 255}));
}

TEST_F(GpuRenderFixture, ClearOfASmallerViewportClearsOnlyItAndKeepsTheState) {
  GR_D3D_Clear(0xFF000000, 1.0f, 0, 7);
  Graphics_SetViewport(8, 8, 16, 16);
  float before[16];
  Graphics_GetMatrix(kMatrixView, before);
  GR_D3D_Clear(kOpaqueRed, 1.0f, 0, 1);
  EXPECT_EQ(FramePixel(10, 10), (std::vector<int>{255, 0, 0, 255}));
  EXPECT_EQ(FramePixel(4, 4), (std::vector<int>{0, 0, 0, 255}));
  EXPECT_EQ(FramePixel(30, 30), (std::vector<int>{0, 0, 0, 255}));
  EXPECT_EQ(memcmp(before, Graphics_GetMatrixPtr(kMatrixView), sizeof before), 0);
  EXPECT_EQ(g_DeviceState.colourWriteMask, 15u);
}

TEST_F(GpuRenderFixture, DeviceReportsItsLimitsAndAntialiasLevels) {
  EXPECT_GT(GR_D3D_GetMaxTextureSize(), 0);
  EXPECT_LE(GR_D3D_GetMaxTextureSize(), 16384);
  EXPECT_EQ(g_Display.supportedAA & ~30u, 0u);
  EXPECT_NE(debug.text.find("DirectX11: Using"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(GpuRenderFixture, BorderlessFullscreenAndBackKeepsAWorkingFrame) {
  Display_SetFullscreen(true, true);
  ASSERT_TRUE(GR_D3D_Reset());
  Display_SetFullscreen(false, false);
  ASSERT_TRUE(GR_D3D_Reset());
  EXPECT_FALSE(g_Display.borderlessActive);
  EXPECT_EQ(g_Display.currentWidth, kSize);
  ASSERT_TRUE(Graphics_EndFrame(false));
  ASSERT_TRUE(Graphics_BeginFrame());
  GR_D3D_Clear(kOpaqueRed, 1.0f, 0, 7);
  EXPECT_EQ(FramePixel(kSize - 1, kSize - 1), (std::vector<int>{255, 0, 0, 255}));
}

}  // namespace

namespace {

TEST_F(GpuRenderFixture, CopiedRegionLandsWhereAskedAndLeavesTheViewAlone) {
  std::vector<uint32_t> texels(16 * 16, 0xFF00FF00u);  // green
  for (int y = 4; y < 8; ++y) {
    for (int x = 4; x < 8; ++x) texels[y * 16 + x] = 0xFFFF0000u;  // a blue square at (4, 4)
  }
  D3DTexture* source = GR_D3D_CreateTextureFromPixels(texels.data(), 16 * 16 * 4, 16, 16, nullptr, kSurfaceFormatRGBA8, 0);
  ASSERT_NE(source, nullptr);
  g_RenderStateManager.SetRenderState(kRS_AlphaBlendEnable, 0);
  GR_D3D_Clear(0xFF000000, 1.0f, 0, 7);
  float view[16];
  Graphics_GetMatrix(kMatrixView, view);
  GR_Texture_CopyRegion(GR_D3D_GetFrameTarget(), 20, 30, source, 4, 4, 4, 4);
  EXPECT_EQ(FramePixel(21, 31), (std::vector<int>{0, 0, 255, 255}));
  EXPECT_EQ(FramePixel(19, 31), (std::vector<int>{0, 0, 0, 255}));
  EXPECT_EQ(FramePixel(25, 31), (std::vector<int>{0, 0, 0, 255}));
  EXPECT_EQ(memcmp(view, Graphics_GetMatrixPtr(kMatrixView), sizeof view), 0);
  FreeD3DTexture(source);
}

}  // namespace

namespace {

// A lost device is made again mid-frame: the viewport and scissor in force go to the new device,
// so quads keep landing where they did (clears alone ignore the scissor and hid the loss).
TEST_F(GpuRenderFixture, QuadsStillDrawAfterTheDeviceIsMadeAgain) {
  Graphics_SetView(0, 0, kSize, kSize, 0);
  RecreateDevice();
  GR_D3D_Clear(0xFF000000, 1.0f, 0, 7);
  GpuTest_ColourQuad(8, 8, 8, 8, 0, 0xFF0000FF);
  VertexBuilder_Flush();
  EXPECT_EQ(FramePixel(12, 12), (std::vector<int>{255, 0, 0, 255}));
}

}  // namespace

namespace {

// The present carries the frame onto the back buffer texel for texel, alpha included, under
// either filter: its quad draws through the built-in program's plain form, which must give what
// the full form gives with the alpha test and fog off.
TEST_F(GpuRenderFixture, PresentCarriesTheFrameOntoTheBackBufferTexelForTexel) {
  std::vector<uint8_t> frame(kSize * kSize * 4);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      uint8_t* p = &frame[(y * kSize + x) * 4];
      p[0] = static_cast<uint8_t>(x * 7 + y * 13);
      p[1] = static_cast<uint8_t>(x * y);
      p[2] = static_cast<uint8_t>(255 - x);
      p[3] = static_cast<uint8_t>((x + y) * 4);
    }
  }
  for (const uint32_t filter : {1u, 2u}) {  // point, linear
    SCOPED_TRACE(filter);
    GR_Texture_WritePixels(frame.data(), GR_D3D_GetFrameTarget(), 0, 0, kSize, kSize);
    GR_D3D_SetSamplerState(0, kSS_MagFilter, filter);
    GR_D3D_SetSamplerState(0, kSS_MinFilter, filter);
    ASSERT_TRUE(Graphics_EndFrame(true));
    std::vector<uint8_t> back(frame.size());
    ASSERT_TRUE(HostGpu_ReadBackBuffer(GR_D3D_SwapChain(), back.data(), back.size()));
    EXPECT_EQ(back, frame);
    ASSERT_TRUE(Graphics_BeginFrame());
  }
}

// A frame target smaller than the back buffer is drawn over the whole of it, each texel as a 2 x 2
// block, and the read-back of the back buffer is what that draw made (the pixels next to the
// colours' edges are left out: the filter may mix them).
TEST_F(GpuRenderFixture, PresentScalesAFrameTargetOfAnotherSizeOntoTheBackBuffer) {
  constexpr int kHalf = kSize / 2;
  g_Display.currentWidth = g_Display.currentHeight = kHalf;
  GR_D3D_RecreateFrameTarget();
  ASSERT_EQ(GR_D3D_GetFrameTarget()->width, kHalf);
  const uint8_t corners[4][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
  std::vector<uint8_t> frame(kHalf * kHalf * 4);
  for (int y = 0; y < kHalf; ++y) {
    for (int x = 0; x < kHalf; ++x) memcpy(&frame[(y * kHalf + x) * 4], corners[(y >= kHalf / 2) * 2 + (x >= kHalf / 2)], 4);
  }
  GR_Texture_WritePixels(frame.data(), GR_D3D_GetFrameTarget(), 0, 0, kHalf, kHalf);
  ASSERT_TRUE(Graphics_EndFrame(true));
  std::vector<uint8_t> back(kSize * kSize * 4);
  ASSERT_TRUE(HostGpu_ReadBackBuffer(GR_D3D_SwapChain(), back.data(), back.size()));
  auto nearEdge = [](int v) { return v == kSize / 2 - 1 || v == kSize / 2; };
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      if (nearEdge(x) || nearEdge(y)) continue;
      const uint8_t* want = corners[(y >= kSize / 2) * 2 + (x >= kSize / 2)];
      ASSERT_EQ(std::vector<uint8_t>(&back[(y * kSize + x) * 4], &back[(y * kSize + x) * 4] + 4),
                std::vector<uint8_t>(want, want + 4))
          << x << "," << y;
    }
  }
}

}  // namespace

namespace {

// A textured, tinted, blended quad gives the same pixels through the built-in program's plain form
// (alpha test and fog off) as through its full form (here an alpha test that passes every texel).
TEST_F(GpuRenderFixture, PlainAndFullTexturedProgramsDrawTheSamePixels) {
  constexpr int kSide = 16;
  std::vector<uint32_t> texels(kSide * kSide);
  for (int i = 0; i < kSide * kSide; ++i) texels[i] = 0x01000000u * static_cast<uint32_t>(1 + i % 255) + 0x00030507u * static_cast<uint32_t>(i);
  D3DTexture* texture =
      GR_D3D_CreateTextureFromPixels(texels.data(), kSide * kSide * 4, kSide, kSide, nullptr, kSurfaceFormatRGBA8, 0);
  ASSERT_NE(texture, nullptr);
  Graphics_SetView(0, 0, kSize, kSize, 0);
  struct TexturedVertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
  };
  auto draw = [&](bool alphaTest) {
    GR_D3D_Clear(0xFF204060u, 1.0f, 0, 7);
    RenderStateManager& rs = g_RenderStateManager;
    rs.SetRenderState(kRS_AlphaTestEnable, alphaTest ? 1 : 0);
    rs.SetRenderState(kRS_AlphaRef, 0);
    auto* v = static_cast<TexturedVertex*>(VertexBuilder_AllocVerts(kPrimTriangleList, texture, kVertexFormatTextured, 6));
    const uint32_t tint = 0xB0C08040u;
    const TexturedVertex a = {0, 0, tint, 0, 0, 0}, b = {1, 0, tint, kSide, 0, 0}, c = {0, 1, tint, 0, kSide, 0},
                         d = {1, 1, tint, kSide, kSide, 0};
    v[0] = a;
    v[1] = b;
    v[2] = c;
    v[3] = b;
    v[4] = d;
    v[5] = c;
    VertexBuilder_Flush();
    uint8_t* block = Graphics_ReadFrameTarget(0, 0, kSide, kSide, nullptr);
    std::vector<uint8_t> out(block, block + kSide * kSide * 4);
    free(block);
    return out;
  };
  const std::vector<uint8_t> plain = draw(false);
  const std::vector<uint8_t> full = draw(true);
  EXPECT_EQ(plain, full);
  int changed = 0;  // pixels the quad moved away from the clear's red
  for (size_t i = 0; i < plain.size(); i += 4) changed += plain[i] != 0x60 ? 1 : 0;
  EXPECT_GT(changed, kSide * kSide / 2);
  g_RenderStateManager.SetRenderState(kRS_AlphaTestEnable, 0);
  FreeD3DTexture(texture);
}

}  // namespace
