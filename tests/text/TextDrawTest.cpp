// What draw_text and its forms put on the screen with the built-in font, read back from the real
// device: glyph pixels where the pen puts them, alignment moving them, gradient colours along the
// line.
#include <gtest/gtest.h>

#include <vector>

#include "Files/Function/Function_Text.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "builtins/BuiltinTestKit.h"
#include "gpu/GpuTestSupport.h"
#include "text/TextTestKit.h"

namespace {

// The bounding box of the pixels brighter than half in any channel.
struct LitBox {
  int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1, count = 0;
};

class TextDraw : public GpuRenderFixture {
 protected:
  void SetUp() override {
    GpuRenderFixture::SetUp();
    TextTest_ResetAll();
    g_DrawState = DrawState{};
    GR_D3D_Clear(0xFF000000, 1.0f, 0, 7);
    Graphics_SetView(0, 0, kSize, kSize, 0);
  }
  void TearDown() override {
    TextTest_ResetAll();
    g_DrawState = DrawState{};
    GpuRenderFixture::TearDown();
  }
  LitBox Lit() {
    VertexBuilder_Flush();
    LitBox box;
    uint8_t* block = Graphics_ReadFrameTarget(0, 0, kSize, kSize, nullptr);
    EXPECT_NE(block, nullptr);
    if (block == nullptr) return box;
    for (int y = 0; y < kSize; ++y) {
      for (int x = 0; x < kSize; ++x) {
        const uint8_t* p = block + (y * kSize + x) * 4;
        if (std::max({p[0], p[1], p[2]}) < 128) continue;
        box.left = std::min(box.left, x);
        box.right = std::max(box.right, x);
        box.top = std::min(box.top, y);
        box.bottom = std::max(box.bottom, y);
        ++box.count;
      }
    }
    free(block);
    return box;
  }
  void DrawText(double x, double y, const char* text) {
    BuiltinCall call;
    call.Real(x).Real(y).Text(text);
    call.Run(F_DrawText);
  }
};

TEST_F(TextDraw, GlyphPixelsLandInTheCellAfterThePen) {
  DrawText(10, 20, "H");
  const LitBox box = Lit();
  ASSERT_GT(box.count, 15);  // two stems and a bar, not the whole cell
  EXPECT_LT(box.count, 60);
  EXPECT_GE(box.left, 10);
  EXPECT_LE(box.right, 18);  // within the 9-pixel advance
  EXPECT_GE(box.top, 20);
  EXPECT_LE(box.bottom, 20 + 21);
}

TEST_F(TextDraw, AlignmentMovesTheLineByItsWidth) {
  GR_Text_SetHAlign(kTextAlignRight);
  GR_Text_SetVAlign(kTextAlignRight);
  DrawText(40, 50, "HH");
  const LitBox box = Lit();
  ASSERT_GT(box.count, 30);
  EXPECT_GE(box.left, 40 - 18);
  EXPECT_LE(box.right, 40);
  EXPECT_GE(box.top, 50 - 21);
  EXPECT_LE(box.bottom, 50);
}

TEST_F(TextDraw, GradientRunsFromTheFirstToTheSecondColourAlongTheLine) {
  BuiltinCall call;
  call.Real(4).Real(4).Text("HHHHHH").Real(0x0000FF).Real(0xFF0000).Real(0xFF0000).Real(0x0000FF).Real(1);
  call.Run(F_DrawTextColour);
  VertexBuilder_Flush();
  const LitBox box = Lit();
  ASSERT_GT(box.count, 60);
  // The brightest red column is left of the brightest blue one.
  int reddest = -1, bluest = -1, redValue = -1, blueValue = -1;
  for (int x = box.left; x <= box.right; ++x) {
    for (int y = box.top; y <= box.bottom; ++y) {
      const std::vector<int> p = FramePixel(x, y);
      if (p[0] > redValue) redValue = p[0], reddest = x;
      if (p[2] > blueValue) blueValue = p[2], bluest = x;
    }
  }
  EXPECT_LT(reddest, bluest);
  EXPECT_LT(reddest - box.left, 10);
  EXPECT_LT(box.right - bluest, 10);
}

TEST_F(TextDraw, TurnedTextRunsAlongItsAngle) {
  BuiltinCall call;
  call.Real(20).Real(4).Text("HHHH").Real(1).Real(1).Real(-90);  // clockwise a quarter: downwards
  call.Run(F_DrawTextTransformed);
  const LitBox box = Lit();
  ASSERT_GT(box.count, 40);
  EXPECT_GT(box.bottom - box.top, 30);
  EXPECT_LT(box.right - box.left, 22);
}

TEST_F(TextDraw, LaidOutLinesDrawAtTheirOffsetsWithJustifiedGaps) {
  GR_Text_UseCurrentFont();
  TStringList list;
  // 54 pixels: "H H" (27) fits, "H H H" (45) fits, "H H H H" (63) does not.
  GR_Text_Layout("H H H H", &list, 54, 60, kTextAlignJustify, true, 0, 0, 0, 0, nullptr, nullptr);
  ASSERT_EQ(list.count, 2);
  ASSERT_FLOAT_EQ(list.head->gap, (54.0f - 45.0f) / 2.0f);
  GR_Text_DrawLines(4, 4, &list, 0.0f, nullptr, false);
  const LitBox box = Lit();
  ASSERT_GT(box.count, 60);
  EXPECT_GE(box.right, 4 + 45 + 9 - 3);  // the justified first line reaches the box's right edge
  EXPECT_LE(box.right, 4 + 54);
  EXPECT_GE(box.bottom, 4 + 21);  // the second line below the first
}

TEST(TextMerge, ColourMixesEachChannelAndDropsAlpha) {
  EXPECT_EQ(GR_Text_MergeColour(0xFF000000u | 0x0000FF, 0xFF0000, 0.0f), 0x0000FFu);
  EXPECT_EQ(GR_Text_MergeColour(0x0000FF, 0xFF0000, 1.0f), 0xFF0000u);
  EXPECT_EQ(GR_Text_MergeColour(0x000000, 0x0000FF, 0.5f), 0x000080u);
}

}  // namespace

namespace {

// SDF text through the engine's own shaders on the real device.
class SdfTextDraw : public TextDraw {
 protected:
  CFontVL* AddSdfFont() {
    const int32_t index = Font_Add("DejaVuSans", 14, false, false, 32, 127);
    CFontVL* font = Font_Get(index);
    if (font == nullptr) return nullptr;
    font->SetSDF(true);
    GR_Text_SetFont(index);
    Font_InitSDFShaders();
    return font;
  }
};

TEST_F(SdfTextDraw, PlainPassDrawsGlyphsThroughTheEngineShader) {
  CFontVL* font = AddSdfFont();
  ASSERT_NE(font, nullptr) << debug.text;
  DrawText(6, 10, "HH");
  const LitBox box = Lit();
  EXPECT_EQ(release.text.find("Private shader"), std::string::npos) << release.text;
  ASSERT_GT(box.count, 20);
  EXPECT_GE(box.left, 6);
  EXPECT_LE(box.right, 6 + font->GetShift('H') * 2 + 1);
  EXPECT_EQ(Font_ActiveSDFPass(), -1);
}

TEST_F(SdfTextDraw, OutlineEffectColoursTheEdgeAroundTheCore) {
  CFontVL* font = AddSdfFont();
  ASSERT_NE(font, nullptr);
  font->effects.enabled = true;
  font->effects.outlineEnable = true;
  font->effects.outlineDistance = 3;
  font->effects.outlineColour = 0x0000FF;  // red
  DrawText(6, 10, "HH");
  VertexBuilder_Flush();
  int red = 0, white = 0;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const std::vector<int> p = FramePixel(x, y);
      if (p[0] > 160 && p[1] < 80) ++red;
      if (p[0] > 200 && p[1] > 200 && p[2] > 200) ++white;
    }
  }
  EXPECT_GT(red, 10);
  EXPECT_GT(white, 10);
}

}  // namespace
