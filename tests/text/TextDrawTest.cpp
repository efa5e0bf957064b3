// What draw_text and its forms put on the screen with the built-in font, read back from the real
// device: glyph pixels where the pen puts them, alignment moving them, gradient colours along the
// line.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "Files/Function/Function_Text.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Run/HighScore.h"
#include "Files/Sprite/Sprite.h"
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
  // The lit pixels of the frame, or of a rectangle of it (edges included), as a box.
  LitBox Lit(int left = 0, int top = 0, int right = kSize - 1, int bottom = kSize - 1) {
    VertexBuilder_Flush();
    LitBox box;
    uint8_t* block = Graphics_ReadFrameTarget(0, 0, kSize, kSize, nullptr);
    EXPECT_NE(block, nullptr);
    if (block == nullptr) return box;
    for (int y = top; y <= bottom; ++y) {
      for (int x = left; x <= right; ++x) {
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

TEST_F(TextDraw, MiddleAlignmentHalvesLineAndGapsApartInThePlainFormAndTheWholeInTheColourForm) {
  GR_Text_SetVAlign(kTextAlignCentre);
  DrawText(10, 40, "H\nH");
  const int plainTop = Lit().top;  // moved up by 21 / 2 + 21 / 2 = 20
  GR_D3D_Clear(0xFF000000, 1.0f, 0, 7);
  BuiltinCall call;
  call.Real(10).Real(40).Text("H\nH").Real(0xFFFFFF).Real(0xFFFFFF).Real(0xFFFFFF).Real(0xFFFFFF).Real(1);
  call.Run(F_DrawTextColour);
  const int colourTop = Lit().top;  // moved up by 42 / 2 = 21
  EXPECT_EQ(plainTop - colourTop, 1);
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

TEST_F(TextDraw, HighScoreRowsPutNamesAtTheLeftAndScoresEndingAtTheRight) {
  BuiltinCall().Run(F_HighscoreClear);
  BuiltinCall().Text("A").Real(42).Run(F_HighscoreAdd);
  BuiltinCall().Text("B").Real(3).Run(F_HighscoreAdd);
  // A tenth of 300 is 30: rows 1 and 2 fall inside the frame, the rest below it.
  BuiltinCall().Real(2).Real(0).Real(60).Real(300).Run(F_DrawHighscore);
  VertexBuilder_Flush();
  struct RowCase {
    int top;
    int scoreLeft;  // where a score of this many digits starts when it ends at x2
  } rows[] = {{0, 60 - 18}, {30, 60 - 9}};
  for (const RowCase& row : rows) {
    const LitBox name = Lit(0, row.top, 11, row.top + 21);
    EXPECT_GT(name.count, 10) << row.top;
    EXPECT_GE(name.left, 2) << row.top;
    const LitBox gap = Lit(12, row.top, row.scoreLeft - 1, row.top + 21);
    EXPECT_EQ(gap.count, 0) << row.top;
    const LitBox score = Lit(row.scoreLeft, row.top, kSize - 1, row.top + 21);
    EXPECT_GT(score.count, 10) << row.top;
    EXPECT_LE(score.right, 60) << row.top;
    EXPECT_GE(score.left, row.scoreLeft) << row.top;
  }
  HighScore_Init();
}

TEST(TextMerge, ColourMixesEachChannelAndDropsAlpha) {
  EXPECT_EQ(GR_Text_MergeColour(0xFF000000u | 0x0000FF, 0xFF0000, 0.0f), 0x0000FFu);
  EXPECT_EQ(GR_Text_MergeColour(0x0000FF, 0xFF0000, 1.0f), 0xFF0000u);
  EXPECT_EQ(GR_Text_MergeColour(0x000000, 0x0000FF, 0.5f), 0x000080u);
}

// Each channel rounds half away from zero and clamps to a byte, as std::lround then a clamp do:
// across fractions that land on halves, outside 0..1 (a glyph's border texels), and non-finite.
TEST(TextMerge, ChannelsRoundLikeLroundAndClampEverywhere) {
  auto reference = [](uint32_t a, uint32_t b, float t) {
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
      const auto ca = static_cast<float>((a >> shift) & 0xFF), cb = static_cast<float>((b >> shift) & 0xFF);
      out |= static_cast<uint32_t>(std::clamp(std::lround(ca * (1.0f - t) + cb * t), 0L, 255L)) << shift;
    }
    return out;
  };
  std::vector<float> fractions = {-1e30f, -3.0f, -0.002f, 0.0f, 1.0f, 1.002f, 7.5f, 1e30f,
                                  std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                  std::numeric_limits<float>::quiet_NaN(), std::nextafter(0.5f, 0.0f)};
  for (int n = 0; n < 255; ++n) fractions.push_back((static_cast<float>(n) + 0.5f) / 255.0f);
  for (int k = -300; k <= 1300; ++k) fractions.push_back(static_cast<float>(k) / 1000.0f);
  const uint32_t pairs[][2] = {{0x000000, 0xFFFFFF}, {0xFFFFFF, 0x000000}, {0x10FF7F, 0xEF0080},
                               {0x0000FF, 0xFF0000}, {0x000000, 0x010101}};
  for (const auto& pair : pairs) {
    for (float t : fractions) {
      EXPECT_EQ(GR_Text_MergeColour(pair[0], pair[1], t), reference(pair[0], pair[1], t)) << t;
    }
  }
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

namespace {

// Sprite fonts on the real device: one sprite frame per character.
class SpriteFontDraw : public TextDraw {
 protected:
  void TearDown() override {
    Sprite_SetTable(nullptr, 0);
    TextDraw::TearDown();
  }
  // A sprite of 8 x 8 frames, one opaque colour (0xAABBGGRR) each, on one texture.
  int32_t AddSprite(const std::vector<uint32_t>& colours) {
    const auto w = static_cast<int32_t>(8 * colours.size());
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * 8);
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x = 0; x < w; ++x) pixels[static_cast<size_t>(y) * w + x] = colours[static_cast<size_t>(x / 8)];
    const int32_t page = GR_Texture_CreateFromPixels(w, 8, pixels.data(), w * 32, kSurfaceFormatRGBA8, 0);
    sprite_ = std::make_unique<CSprite>();
    sprite_->Clear();
    sprite_->width = sprite_->height = 8;
    for (size_t f = 0; f < colours.size(); ++f) {
      const auto sx = static_cast<int16_t>(8 * f);
      entries_.push_back({sx, 0, 8, 8, 0, 0, 8, 8, 8, 8, static_cast<int16_t>(page)});
    }
    for (auto& e : entries_) sprite_->frames.push_back(reinterpret_cast<uint8_t*>(e.data()));
    sprite_->frameCount = static_cast<int32_t>(colours.size());
    sprite_->ComputeCullRadius();
    table_[0] = sprite_.get();
    Sprite_SetTable(table_, 1);
    return 0;
  }
  uint32_t Pixel(int x, int y) {
    VertexBuilder_Flush();
    const std::vector<int> p = FramePixel(x, y);
    return static_cast<uint32_t>(p[0]) | p[1] << 8 | p[2] << 16;
  }
  std::unique_ptr<CSprite> sprite_;
  std::vector<std::array<int16_t, 11>> entries_;
  CSprite* table_[1] = {};
};

TEST_F(SpriteFontDraw, EachCharacterDrawsItsFrameAtThePen) {
  entries_.reserve(2);
  const int32_t sprite = AddSprite({0xFF0000FFu, 0xFF00FF00u});  // red, green
  const int32_t font = Font_AddSpriteExt(sprite, "AB", false, 1);
  ASSERT_GE(font, 0);
  GR_Text_SetFont(font);
  DrawText(4, 4, "BA A");
  // Shifts of 8 + 1: B at 4, A at 13, the space advances 9, A again at 31.
  EXPECT_EQ(Pixel(8, 8), 0x00FF00u);
  EXPECT_EQ(Pixel(16, 8), 0x0000FFu);
  EXPECT_EQ(Pixel(26, 8), 0u);
  EXPECT_EQ(Pixel(34, 8), 0x0000FFu);
}

}  // namespace

namespace {

TEST_F(SpriteFontDraw, ProportionalGlyphsSpanTheFramesVisiblePart) {
  AddSprite({0xFF0000FFu});
  // The frame's picture is 4 pixels wide, placed 2 pixels into the 8-pixel frame.
  entries_[0] = {0, 0, 4, 8, 2, 0, 4, 8, 8, 8, entries_[0][10]};
  const int32_t font = Font_AddSpriteExt(0, "A", true, 1);
  ASSERT_GE(font, 0);
  EXPECT_EQ(Font_Get(font)->GetShift('A'), 5);
  GR_Text_SetFont(font);
  DrawText(4, 4, "AA");
  // Each A is drawn from its visible part's left edge: 4 to 7, then 9 to 12.
  EXPECT_EQ(Pixel(4, 8), 0x0000FFu);
  EXPECT_EQ(Pixel(7, 8), 0x0000FFu);
  EXPECT_EQ(Pixel(8, 8), 0u);
  EXPECT_EQ(Pixel(9, 8), 0x0000FFu);
  EXPECT_EQ(Pixel(13, 8), 0u);
}

}  // namespace

namespace {

TEST_F(SpriteFontDraw, GradientFormTintsEachFrameAlongTheLine) {
  AddSprite({0xFFFFFFFFu});
  const int32_t font = Font_AddSpriteExt(0, "A", false, 0);
  ASSERT_GE(font, 0);
  GR_Text_SetFont(font);
  BuiltinCall call;
  call.Real(4).Real(4).Text("AAAA").Real(0x0000FF).Real(0xFF0000).Real(0xFF0000).Real(0x0000FF).Real(1);
  call.Run(F_DrawTextColour);
  const uint32_t first = Pixel(5, 8), last = Pixel(34, 8);
  EXPECT_GT(first & 0xFF, (first >> 16) & 0xFF);  // red at the start
  EXPECT_GT((last >> 16) & 0xFF, last & 0xFF);    // blue at the end
}

}  // namespace
