// Text items of room layers drawn with the built-in font on the real device: the origin, scale,
// rotation and position transform (checked against equivalent plain items), the layer offsets
// that do not apply, and the frame clip through the stencil buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Room/Room_DrawText.h"
#include "Files/Room/Room_Layers.h"
#include "gpu/GpuTestSupport.h"
#include "text/TextTestKit.h"

namespace {

struct TextItemBox {
  int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1, count = 0;
  bool operator==(const TextItemBox& o) const {
    return left == o.left && top == o.top && right == o.right && bottom == o.bottom && count == o.count;
  }
};

std::ostream& operator<<(std::ostream& os, const TextItemBox& b) {
  return os << "[" << b.left << "," << b.top << " - " << b.right << "," << b.bottom << " n=" << b.count << "]";
}

class TextItemDraw : public GpuRenderFixture {
 protected:
  void SetUp() override {
    GpuRenderFixture::SetUp();
    TextTest_ResetAll();
    g_DrawState = DrawState{};
    Graphics_SetView(0, 0, kSize, kSize, 0);
  }
  void TearDown() override {
    TextTest_ResetAll();
    g_DrawState = DrawState{};
    GpuRenderFixture::TearDown();
  }
  static CLayerTextElement Item(const char* text, float x, float y) {
    CLayerTextElement e;
    e.type = kLayerElementText;
    e.text = text;
    e.x = x;
    e.y = y;
    return e;
  }
  // The bounding box of the pixels whose channel (0 red, 1 green) is above half, after drawing the
  // items onto a black frame.
  TextItemBox Draw(const std::vector<const CLayerTextElement*>& items, const CLayer* layer = nullptr, int channel = 1) {
    GR_D3D_Clear(0xFF000000, 1.0f, 0, 7);
    for (const CLayerTextElement* e : items) Layer_DrawTextElement(DrawArea{0, 0, kSize, kSize}, layer, e);
    VertexBuilder_Flush();
    return Box(channel);
  }
  TextItemBox Box(int channel, int fromY = 0) {
    TextItemBox box;
    uint8_t* block = Graphics_ReadFrameTarget(0, 0, kSize, kSize, nullptr);
    EXPECT_NE(block, nullptr);
    if (block == nullptr) return box;
    for (int y = fromY; y < kSize; ++y) {
      for (int x = 0; x < kSize; ++x) {
        if (block[(y * kSize + x) * 4 + channel] < 128) continue;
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
};

constexpr uint32_t kTextGreen = 0x00FF00, kTextRed = 0x0000FF;

// Each item draws exactly the pixels of a plain item placed where its transform puts it.
TEST_F(TextItemDraw, TransformMatchesTheEquivalentPlainItem) {
  float w = 0, h = 0;
  GR_Text_MeasureWithFont("HH", -1, 0, 0, 0, &w, &h);
  ASSERT_GT(w, 0);
  struct Case {
    const char* what;
    CLayerTextElement item, plain;
  };
  std::vector<Case> cases;
  {
    Case c{"origin 4 centres the text on its position", Item("HH", 32, 32), Item("HH", 32 - w / 2, 32 - h / 2)};
    c.item.origin = 4;
    cases.push_back(c);
  }
  {
    Case c{"the origin offset is scaled with the text", Item("HH", 20, 10), Item("HH", 12, 10)};
    c.item.xorigin = 4;
    c.item.xscale = c.plain.xscale = 2;
    cases.push_back(c);
  }
  {
    Case c{"rotation turns about the position after scaling", Item("HH", 50, 50), Item("HH", 50, 50)};
    c.item.angle = 180;
    c.plain.xscale = c.plain.yscale = -1;
    cases.push_back(c);
  }
  for (Case& c : cases) {
    c.item.blend = c.plain.blend = kTextGreen;
    const TextItemBox expected = Draw({&c.plain});
    EXPECT_GT(expected.count, 10) << c.what;
    EXPECT_EQ(Draw({&c.item}), expected) << c.what;
  }
}

TEST_F(TextItemDraw, LayerOffsetsDoNotMoveTextItems) {
  CLayerTextElement e = Item("H", 10, 10);
  e.blend = kTextGreen;
  CLayer layer;
  layer.xoffset = 50;
  layer.yoffset = 20;
  const TextItemBox alone = Draw({&e});
  EXPECT_GE(alone.left, 10);
  EXPECT_EQ(Draw({&e}, &layer), alone);
}

TEST_F(TextItemDraw, WrappedTextOverflowingItsFrameIsClippedAndTheStatesComeBack) {
  CLayerTextElement e = Item("HHHHHHHH HHHHHHHH", 10, 10);
  e.blend = kTextGreen;
  e.wrap = true;
  e.framew = 20;
  e.frameh = 12;
  const uint32_t before = g_RenderStateManager.GetRenderState(kRS_StencilEnable);
  const uint32_t colourWrite = g_RenderStateManager.GetRenderState(kRS_ColorWriteEnable);
  const TextItemBox box = Draw({&e});
  EXPECT_GT(box.count, 10);
  EXPECT_GE(box.left, 10);
  EXPECT_LE(box.right, 10 + 20);
  EXPECT_LE(box.bottom, 10 + 12);
  EXPECT_EQ(Text_ClipDepth(), 0);
  EXPECT_EQ(g_RenderStateManager.GetRenderState(kRS_StencilEnable), before);
  EXPECT_EQ(g_RenderStateManager.GetRenderState(kRS_ColorWriteEnable), colourWrite);
  // Without wrap the same frame clips nothing.
  e.wrap = false;
  EXPECT_GT(Draw({&e}).right, 10 + 20);
}

// The glyphs of a clipped item raise the stencil above the frame's mark; unless they are erased
// too, a later clipped item shows through them outside its own frame.
TEST_F(TextItemDraw, ClippedItemLeavesNoStencilMarksForTheNextOne) {
  CLayerTextElement first = Item("HHHHHH HHHHHH HHHHHH", 0, 30);
  first.blend = kTextGreen;
  CLayerTextElement second = Item("HHHHHH HHHHHH HHHHHH", 0, 0);
  second.blend = kTextRed;
  for (CLayerTextElement* e : {&first, &second}) {
    e->wrap = true;
    e->framew = 60;
    e->frameh = 12;
  }
  Draw({&first, &second}, nullptr, 0);
  const TextItemBox redBelowFrame = Box(0, 14);
  EXPECT_EQ(redBelowFrame.count, 0) << redBelowFrame;
  EXPECT_GT(Box(0).count, 10);
}

}  // namespace
