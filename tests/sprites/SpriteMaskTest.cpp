// Collision masks and boxes of sprites: lookup of stored and built masks, reads that stay inside a
// mask whose box changed later, boxes and masks built by sprite_collision_mask from frame pixels,
// and the scaled box instances use.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ConsoleCapture.h"
#include "Files/Code/Code_Console.h"
#include "Files/Function/Function_Sprite.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Sprite/Sprite.h"
#include "sprites/SpriteTestKit.h"

namespace {

using sprite_test::Call;

class SpriteMask : public ::testing::Test {
 protected:
  void SetUp() override {
    sprite_test::EnsureBuiltins();
    Error_ClearLast();
    saved_ = g_DebugConsole;
    g_DebugConsole = &debug_;
  }
  void TearDown() override {
    Sprite_SetTable(nullptr, 0);
    g_DebugConsole = saved_;
    Error_ClearLast();
  }
  // A run-time sprite of frames held as bitmaps, each pixel from the function (frame, x, y).
  template <typename Fn>
  CSprite* Runtime(int32_t w, int32_t h, int32_t frames, Fn alphaAt) {
    sprite_ = std::make_unique<CSprite>();
    sprite_->Clear();
    sprite_->width = w;
    sprite_->height = h;
    sprite_->frameCount = frames;
    for (int32_t f = 0; f < frames; ++f) {
      auto b = std::make_unique<CBitmap32>(w, h, 0);
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) b->Pixels()[static_cast<size_t>(y) * w + x] = static_cast<uint32_t>(alphaAt(f, x, y)) << 24;
      sprite_->bitmaps.push_back(std::move(b));
    }
    CSprite* one = sprite_.get();
    Sprite_SetTable(&one, 1);
    return one;
  }
  TestConsoleCapture debug_;
  tagIConsole* saved_ = nullptr;
  std::unique_ptr<CSprite> sprite_;
};

TEST_F(SpriteMask, StoredMasksKeepTheirGeometryWhenTheBoxChangesLater) {
  CSprite s;
  s.Clear();
  s.width = s.height = 32;
  s.frameCount = 4;
  s.bbox = {4, 2, 27, 29};
  // 28 rows of 3 bytes, as the file stores them; every pixel solid.
  std::vector<uint8_t> stored(28 * 3 * 4, 0xFF);
  for (int m = 0; m < 4; ++m) s.storedMasks.push_back({stored.data() + m * 84, 4, 2, 24, 28, 3});
  EXPECT_EQ(s.GetMask(-1), &s.storedMasks[3]);
  EXPECT_FALSE(s.PointInMask(s.GetMask(0), 3, 10, true));  // left of the box
  EXPECT_TRUE(s.PointInMask(s.GetMask(0), 4, 10, true));
  EXPECT_TRUE(s.PointInMask(nullptr, 3, 10, true)) << "without mask data every point counts";
  // A manual box larger than the mask: points outside the mask's own rectangle are clear and no
  // read leaves its bytes.
  s.bboxMode = kBBoxModeManual;
  s.bbox = {0, 0, 31, 31};
  EXPECT_FALSE(s.PointInMask(s.GetMask(3), 31, 31, true));
  EXPECT_FALSE(s.PointInMask(s.GetMask(3), 30, 0, true));
  EXPECT_TRUE(s.PointInMask(s.GetMask(3), 27, 29, true));
  s.masksPerFrame = false;
  EXPECT_EQ(s.GetMask(3), &s.storedMasks[0]);
}

TEST_F(SpriteMask, CollisionMaskBuiltinSetsBoxesAndMasksFromFramePixels) {
  // Frame 0 solid in a 4 x 3 block at (2, 1); frame 1 a single pixel at (9, 6); alpha 100.
  CSprite* s = Runtime(12, 8, 2, [](int32_t f, int32_t x, int32_t y) {
    if (f == 0) return x >= 2 && x < 6 && y >= 1 && y < 4 ? 100 : 0;
    return x == 9 && y == 6 ? 100 : 0;
  });
  struct Case {
    const char* what;
    double separate, mode, left, top, right, bottom, kind, tolerance;
    SpriteBox box;
    bool masks;
    CSpriteMask mask;  // the first mask's rectangle, when there are masks
  } cases[] = {
      {"automatic precise", 1, 0, 0, 0, 0, 0, 0, 0, {2, 1, 9, 6}, true, {nullptr, 2, 1, 8, 6, 1}},
      {"automatic above the tolerance", 1, 0, 0, 0, 0, 0, 0, 100, {0, 0, 0, 0}, true, {nullptr, 0, 0, 1, 1, 1}},
      {"full image rectangle", 1, 1, 0, 0, 0, 0, 1, 0, {0, 0, 11, 7}, false, {}},
      {"manual clamped", 1, 2, -5, 10, 100, 2, 1, 0, {0, 2, 11, 7}, false, {}},
      {"manual ellipse kept as given", 1, 2, -5, -5, 100, 100, 2, 0, {-5, -5, 100, 100}, true,
       {nullptr, -5, -5, 106, 106, 14}},
      // Past the int32 range the mask's edges are held at the range's ends.
      {"manual ellipse past the int32 range", 1, 2, 3e9, 3e9, 3e9, 3e9, 2, 0, {3e9, 3e9, 3e9, 3e9}, true,
       {nullptr, INT32_MAX, INT32_MAX, 1, 1, 1}},
      {"manual diamond from below the int32 range", 1, 2, -3e9, 0, -2147483520.0, 0, 3, 0,
       {-3e9, 0, -2147483520.0, 0}, true, {nullptr, INT32_MIN, 0, 129, 1, 17}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Call("sprite_collision_mask").Real(0).Real(c.separate).Real(c.mode).Real(c.left).Real(c.top).Real(c.right)
        .Real(c.bottom).Real(c.kind).Real(c.tolerance).Run();
    EXPECT_EQ(s->bbox.left, c.box.left);
    EXPECT_EQ(s->bbox.top, c.box.top);
    EXPECT_EQ(s->bbox.right, c.box.right);
    EXPECT_EQ(s->bbox.bottom, c.box.bottom);
    ASSERT_EQ(!s->masks.empty(), c.masks);
    if (c.masks) {
      const CSpriteMask& m = s->masks[0];
      EXPECT_EQ(m.left, c.mask.left);
      EXPECT_EQ(m.top, c.mask.top);
      EXPECT_EQ(m.columns, c.mask.columns);
      EXPECT_EQ(m.rows, c.mask.rows);
      EXPECT_EQ(m.rowBytes, c.mask.rowBytes);
    }
  }
  // A manual box set later rebuilds precise masks under the same rule.
  Call("sprite_collision_mask").Real(0).Real(1).Real(2).Real(0).Real(0).Real(3).Real(3).Real(0).Real(0).Run();
  Call("sprite_set_bbox").Real(0).Real(3e9).Real(-3e9).Real(3e9).Real(-3e9).Run();
  ASSERT_FALSE(s->masks.empty());
  EXPECT_EQ(s->masks[0].left, INT32_MAX);
  EXPECT_EQ(s->masks[0].top, INT32_MIN);
  EXPECT_EQ(s->masks[0].columns, 1);
  // Separate precise masks: frame 1's mask holds only its own pixel; combined, frame 0's too.
  Call("sprite_collision_mask").Real(0).Real(1).Real(0).Real(0).Real(0).Real(0).Real(0).Real(0).Real(0).Run();
  EXPECT_TRUE(s->PointInMask(s->GetMask(1), 9, 6, true));
  EXPECT_FALSE(s->PointInMask(s->GetMask(1), 3, 2, true));
  EXPECT_EQ(s->collisionKind, kCollisionKindPrecise);
  Call("sprite_collision_mask").Real(0).Real(0).Real(0).Real(0).Real(0).Real(0).Real(0).Real(0).Real(0).Run();
  EXPECT_TRUE(s->PointInMask(s->GetMask(1), 3, 2, true));
  // Box kind: no masks, collision kind 0.
  Call("sprite_collision_mask").Real(0).Real(1).Real(1).Real(0).Real(0).Real(0).Real(0).Real(1).Real(0).Run();
  EXPECT_EQ(s->collisionKind, kCollisionKindBox);
  EXPECT_EQ(s->GetMask(0), nullptr);
}

TEST_F(SpriteMask, ScaledBoxMirrorsAndOrdersItsEdges) {
  CSprite s;
  s.Clear();
  s.width = s.height = 16;
  s.bbox = {0, 0, 15, 15};
  s.originX = s.originY = 8;
  float out[4];
  s.GetScaledBBox(out, -2, 1);
  EXPECT_EQ(out[0], -16.0f);
  EXPECT_EQ(out[2], 16.0f);
  EXPECT_EQ(out[1], -8.0f);
  EXPECT_EQ(out[3], 8.0f);
}

TEST_F(SpriteMask, ResidencyBuiltinsReportKindsAndMissingSprites) {
  Runtime(4, 4, 1, [](int32_t, int32_t, int32_t) { return 255; });
  sprite_->kind = kSpriteKindVectorSvg;
  EXPECT_EQ(Call("sprite_flush").Real(0).RunReal(), -1.0);
  EXPECT_EQ(debug_.text, "sprite_flush: not supported for vector sprites (sprite id 0)\n");
  debug_.Take();
  sprite_->kind = kSpriteKindBitmap;
  EXPECT_EQ(Call("sprite_prefetch").Real(0).RunReal(), 0.0);
  Call notArray("sprite_flush_multi");
  EXPECT_EQ(notArray.Real(0).RunReal(), -1.0);
  EXPECT_EQ(debug_.text, "sprite_flush_multi: parameter should be array of sprite indices\n");
  // Direct calls refuse a negative frame outside an instance.
  Draw_Sprite(nullptr, 0, -1, 0, 0);
  EXPECT_EQ(Error_LastMessage(), "draw_sprite() can only be called with a negative index from an instance\n");
  EXPECT_EQ(Colour_Make(300, 0, 0), 300);
  EXPECT_EQ(Colour_Make(1, 2, 3), 0x030201);
}

}  // namespace
