// Vector sprites on the GL device: a kind 3 shape drawn where its triangles are, the cache
// entries its draws make with and without anti-aliasing, kind 1 clip layers through the stencil,
// and damaged streams refused at load.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Vector.h"
#include "Files/Sprite/Sprite_VectorCache.h"
#include "gpu/GpuTestSupport.h"
#include "sprites/SpriteTestKit.h"

namespace {

using sprite_test::Call;

constexpr uint32_t kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u, kBlue = 0xFFFF0000u;

// Little-endian words of a stored stream.
struct Words {
  std::vector<uint32_t> w;
  Words& U(uint32_t v) { return w.push_back(v), *this; }
  Words& F(float f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    return U(u);
  }
  const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(w.data()); }
  size_t size() const { return w.size() * 4; }
};

// A shape body of one group, one solid fill: a rectangle of two triangles, optionally with its
// four outline edges as fringe and outward offsets.
void Rectangle(Words& s, float x0, float y0, float x1, float y1, uint32_t colour, bool fringe) {
  s.F(x0).F(x1).F(y0).F(y1).U(1);             // bounds, one group
  s.U(1).U(0).U(1);                           // one fill, no lines, one subshape
  s.U(1).U(colour);                           // solid
  s.U(0).U(0).U(-1u).U(4).U(0).U(0).U(2).U(0).U(0);  // reserved, fill 0, no line, 4 points, 2 triangles
  s.U(fringe ? 4 : 0).U(fringe ? 4 : 0).U(0).U(0);    // fringe counts
  s.F(x0).F(y0).F(x1).F(y0).F(x1).F(y1).F(x0).F(y1);
  s.U(0).U(1).U(2).U(0).U(2).U(3);
  if (fringe) {
    s.U(0).U(1).U(1).U(2).U(2).U(3).U(3).U(0);
    s.F(-1).F(-1).F(1).F(-1).F(1).F(1).F(-1).F(1);
  }
}

Words SvgStream(bool fringe) {
  Words s;
  s.U(1).U(0).U(1);  // one frame showing shape 0, one shape
  s.U(0);
  Rectangle(s, 0, 0, 20, 10, kRed, fringe);
  s.U(0).U(0).U(0);  // no masks
  return s;
}

// A kind 1 timeline over three rectangle objects, placed at depths 1 (a mask up to depth 3), 2 and 4,
// each with the given colour multipliers.
Words SwfStream(uint32_t multiplier = 256) {
  Words s;
  s.U(0x80000000u).U(6);  // no JPEG tables, version 6: subshapes carry all four fringe counts
  s.U(3);
  const float tw = 20.0f;  // shapes are in twips
  s.U(1).U(1);
  Rectangle(s, 0, 0, 10 * tw, 10 * tw, kBlue, false);
  s.U(1).U(2);
  Rectangle(s, 0, 0, 20 * tw, 20 * tw, kGreen, false);
  s.U(1).U(3);
  Rectangle(s, 15 * tw, 15 * tw, 25 * tw, 25 * tw, kRed, false);
  s.U(0).U(1).U(0).U(0).U(500).U(500).U(0).U(0).U(0);  // timeline: one frame, no masks
  s.U(3).U(0).U(500).U(0).U(500);
  const int depths[3][2] = {{1, 3}, {2, 0}, {4, 0}};
  for (int i = 0; i < 3; ++i) {
    s.U(1).U(i).U(depths[i][0]).U(depths[i][1]);
    for (int k = 0; k < 4; ++k) s.U(multiplier);
    for (int k = 0; k < 8; ++k) s.U(0);
    s.F(1).F(0).F(0).F(0).F(1).F(0);
    s.U(0).U(0).U(0);
  }
  return s;
}

class VectorSprite : public GpuRenderFixture {
 protected:
  void SetUp() override {
    GpuRenderFixture::SetUp();
    sprite_test::EnsureBuiltins();
    Sprite_FreeAll();
    SpriteCache_Clear();
    g_SpriteCache = SpriteCacheState();
    g_VectorAA = VectorAASettings();
  }
  void TearDown() override {
    Sprite_FreeAll();
    SpriteCache_Clear();
    g_SpriteCache = SpriteCacheState();
    g_VectorAA = VectorAASettings();
    GpuRenderFixture::TearDown();
  }
  CSprite* Load(const Words& stream, bool swf) {
    const int32_t index = Sprite_AddNew(swf ? "swf" : "svg");
    CSprite* s = Sprite_Get(index);
    std::string why;
    const bool ok = swf ? CSprite_LoadVectorTimeline(s, stream.data(), stream.size(), 0, 0, 0, &why)
                        : CSprite_LoadVectorShapes(s, stream.data(), stream.size(), 0, 0, 4, 0, &why);
    EXPECT_TRUE(ok) << why;
    return s;
  }
  uint32_t Pixel(int x, int y) {
    VertexBuilder_Flush();
    const std::vector<int> p = FramePixel(x, y);
    if (p.size() < 4) return 0;
    return static_cast<uint32_t>(p[0]) | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
  }
};

TEST_F(VectorSprite, ShapeDrawsWhereItsTrianglesAreAndIsCachedOnce) {
  CSprite* s = Load(SvgStream(true), false);
  EXPECT_EQ(s->width, 20);
  EXPECT_EQ(s->kind, kSpriteKindVectorSvg);
  GR_D3D_Clear(0xFF000000u, 1.0f, 0, 7);
  s->Draw(0, 20, 20, 1, 1, 0, 0xFFFFFF, 1);
  EXPECT_EQ(Pixel(30, 25), kRed);
  EXPECT_NE(Pixel(45, 25), kRed);
  // Two triangles of 16-byte vertices and the entry's own 72 bytes; a redraw reuses the entry.
  EXPECT_EQ(g_SpriteCache.used, 168);
  s->Draw(0, 20, 20, 1, 1, 0, 0xFFFFFF, 1);
  EXPECT_EQ(g_SpriteCache.used, 168);

  // With anti-aliasing the four fringe edges add 24 vertices; a scale within 0.8-1.25 of the
  // cached width reuses that entry, one beyond it builds another.
  Call("draw_enable_svg_aa").Real(1).Run();
  const int32_t steps[][2] = {{100, 168 + 552}, {120, 168 + 552}, {130, 168 + 552 + 552}};
  for (const auto& step : steps) {
    const float scale = step[0] / 100.0f;
    s->Draw(0, 20, 20, scale, scale, 0, 0xFFFFFF, 1);
    EXPECT_EQ(g_SpriteCache.used, step[1]) << scale;
  }

  // Clearing the sprite frees its entries at once.
  s->Clear();
  EXPECT_EQ(g_SpriteCache.used, 0);
  EXPECT_EQ(Call("vector_sprite_cache_get_oldest_entry_age").RunReal(), -1);
}

TEST_F(VectorSprite, StretchedDrawIgnoresTheOriginAndFillsTheSize) {
  const Words stream = SvgStream(false);
  const int32_t index = Sprite_AddNew("svg");
  CSprite* s = Sprite_Get(index);
  std::string why;
  ASSERT_TRUE(CSprite_LoadVectorShapes(s, stream.data(), stream.size(), 10, 5, 4, 0, &why)) << why;
  GR_D3D_Clear(0xFF000000u, 1.0f, 0, 7);
  s->DrawStretched(0, 2, 2, 40, 20, 0xFFFFFF, 1);
  EXPECT_EQ(Pixel(40, 20), kRed);
  EXPECT_EQ(Pixel(44, 10), 0xFF000000u);
  EXPECT_EQ(Pixel(1, 1), 0xFF000000u);

  // Tiled across only: copies every 10 pixels at half scale in one row, which (like a tiled
  // axis) lands within one tile height of 0 rather than at the given y.
  GR_D3D_Clear(0xFF000000u, 1.0f, 0, 7);
  s->DrawTiled(0, 5, 30, 0.5f, 0.5f, true, false, 0, 0, 64, 64, 0xFFFFFF, 1);
  for (int x : {2, 12, 33, 61}) EXPECT_EQ(Pixel(x, 1), kRed) << x;
  EXPECT_EQ(Pixel(12, 10), 0xFF000000u);
}

TEST_F(VectorSprite, ClipLayerMasksOnlyTheItemsWithinItsDepth) {
  CSprite* s = Load(SwfStream(), true);
  EXPECT_EQ(s->frameCount, 1);
  // Cached and direct drawing alike.
  for (const int32_t limit : {kSpriteCacheDefaultLimit, 0}) {
    g_SpriteCache.limit = limit;
    GR_D3D_Clear(0xFF000000u, 1.0f, 0, 7);
    s->Draw(0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    // Item 2 (green, 20 x 20) shows only inside the 10 x 10 mask; the mask itself is never seen;
    // item 4 (red, 15..25) shows everywhere.
    EXPECT_EQ(Pixel(5, 5), kGreen) << limit;
    EXPECT_EQ(Pixel(12, 12), 0xFF000000u) << limit;
    EXPECT_EQ(Pixel(20, 20), kRed) << limit;
    EXPECT_EQ(Pixel(12, 5), 0xFF000000u) << limit;
    // The frame leaves the stencil as it found it: a second draw masks the same way.
    s->Draw(0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_EQ(Pixel(12, 5), 0xFF000000u) << limit;
  }
}

// Multipliers far beyond 16 bits are damage: kept to the largest 8.8 value, a full channel stays
// full instead of the product wrapping round to nothing.
TEST_F(VectorSprite, HugeColourMultipliersFromTheFileAreClamped) {
  CSprite* s = Load(SwfStream(0x7FFFFFFFu), true);
  GR_D3D_Clear(0xFF000000u, 1.0f, 0, 7);
  s->Draw(0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
  EXPECT_EQ(Pixel(5, 5), kGreen);
  EXPECT_EQ(Pixel(20, 20), kRed);
}

TEST_F(VectorSprite, DamagedStreamsAreRefused) {
  const Words good = SvgStream(true);
  struct Case {
    const char* what;
    size_t word;  // index of the word to change
    uint32_t value;
  };
  // Word positions in SvgStream(true): 0 frames, 1 frame->shape, 2 shapes, 3 unread, 4-7 bounds,
  // 8 groups, 9-11 counts, 12-13 fill, 14-16 subshape head, 17-22 counts, 23-26 fringe counts,
  // 27-34 points, 35-40 triangles, 41-48 fringe edges.
  const Case cases[] = {{"frame names no shape", 1, 1},    {"fill style outside group", 15, 3},
                        {"triangle index past points", 37, 4}, {"colour count differs", 18, 2},
                        {"offset count differs", 24, 3},       {"fringe index past points", 44, 9},
                        {"point count past the stream", 17, 0x10000}, {"too many points", 17, 70000},
                        {"shape count past the stream", 2, 0x40000000}};
  for (const Case& c : cases) {
    Words bad = good;
    bad.w[c.word] = c.value;
    CSprite s;
    s.Clear();
    std::string why;
    EXPECT_FALSE(CSprite_LoadVectorShapes(&s, bad.data(), bad.size(), 0, 0, 4, 0, &why)) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
    EXPECT_EQ(s.vectorData, nullptr) << c.what;
  }
  // Cut short anywhere: refused, never read past the end.
  for (size_t n = 0; n < good.w.size(); n += 3) {
    CSprite s;
    s.Clear();
    std::string why;
    EXPECT_FALSE(CSprite_LoadVectorShapes(&s, good.data(), n * 4, 0, 0, 4, 0, &why)) << n;
  }
}

// Origins and bounds come from outside as 32-bit words and floats: the sizes and cull radius made
// from them saturate, and a mask box off the plane is refused rather than converted.
TEST_F(VectorSprite, FarBoundsAndOriginsSaturateSizesAndCullRadius) {
  const Words swf = SwfStream();
  CSprite timeline;
  timeline.Clear();
  std::string why;
  ASSERT_TRUE(CSprite_LoadVectorTimeline(&timeline, swf.data(), swf.size(), INT32_MIN, INT32_MIN, 0, &why)) << why;
  EXPECT_EQ(timeline.cullRadius, INT32_MAX);

  for (const float far : {1e30f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
    Words svg = SvgStream(false);
    svg.w[5] = Words().F(far).w[0];  // the shape's right edge
    CSprite shapes;
    shapes.Clear();
    ASSERT_TRUE(CSprite_LoadVectorShapes(&shapes, svg.data(), svg.size(), 0, 0, 4, 0, &why)) << far << why;
    EXPECT_EQ(shapes.width, std::isnan(far) ? 0 : INT32_MAX) << far;
    EXPECT_EQ(shapes.cullRadius, std::isnan(far) ? 10 : INT32_MAX) << far;  // a NaN corner is passed over

    Words masked = svg;  // the same shape with one mask over its box
    masked.w.resize(masked.w.size() - 3);
    masked.U(1).U(21).U(11).U(1).U(0x80u);
    CSprite refused;
    refused.Clear();
    why.clear();
    EXPECT_FALSE(CSprite_LoadVectorShapes(&refused, masked.data(), masked.size(), 0, 0, 4, 0, &why)) << far;
    EXPECT_EQ(why, "vector data: the mask box is too large") << far;
  }
}

TEST_F(VectorSprite, LinearGradientFillsFromItsOwnTexture) {
  // Kind 1, format 6: one shape object of 400 x 200 twips filled by a red-to-blue linear gradient
  // whose matrix maps the shape's width onto the gradient square.
  Words w;
  w.U(0x80000000u).U(6).U(1).U(1).U(1);
  w.F(0).F(400).F(0).F(200).U(1).U(1).U(0).U(1);
  w.U(2).U(0).F(81.92f).F(0).F(-16384).F(0).F(1).F(0).U(0).U(0).U(0).U(2).U(0).U(kRed).U(255).U(kBlue);
  w.U(0).U(0).U(-1u).U(4).U(0).U(0).U(2).U(0).U(0).U(0).U(0).U(0).U(0);
  w.F(0).F(0).F(400).F(0).F(400).F(200).F(0).F(200);
  w.U(0).U(1).U(2).U(0).U(2).U(3);
  w.U(0).U(1).U(0).U(400).U(0).U(200).U(0).U(0).U(0);  // timeline: one frame, no masks
  w.U(1).U(0).U(400).U(0).U(200);
  w.U(1).U(0).U(1).U(0);
  for (int k = 0; k < 4; ++k) w.U(256);
  for (int k = 0; k < 8; ++k) w.U(0);
  w.F(1).F(0).F(0).F(0).F(1).F(0).U(0).U(0).U(0);
  CSprite* s = Load(w, true);
  ASSERT_NE(s->vectorData, nullptr);
  EXPECT_TRUE(s->vectorData->objects[0]->shape->hasTextureFill);
  GR_D3D_Clear(0xFF000000u, 1.0f, 0, 7);
  s->Draw(0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
  const uint32_t left = Pixel(1, 5), right = Pixel(18, 5);
  EXPECT_GT(left & 0xFF, 200u) << std::hex << left;           // mostly red
  EXPECT_LT((left >> 16) & 0xFF, 60u) << std::hex << left;
  EXPECT_GT((right >> 16) & 0xFF, 200u) << std::hex << right;  // mostly blue
  EXPECT_LT(right & 0xFF, 60u) << std::hex << right;
  EXPECT_EQ(Pixel(30, 5), 0xFF000000u);
  // Textured shapes are drawn directly, never cached.
  EXPECT_EQ(g_SpriteCache.entryCount, 0);
}

// Kind 1, format 6: a 2 x 2 palette bitmap (left column red, right blue; `index` is its last
// pixel's palette index) and a 400 x 200 twip shape filled with it, placed once.
Words PaletteBitmapStream(uint32_t index, uint32_t dataBytes) {
  Words w;
  w.U(0x80000000u).U(6).U(2);
  w.U(2).U(1).U(5).U(2).U(2).U(dataBytes).U(0).U(8);  // bitmap object, id 1: palette, 2 x 2, sizes
  const uint8_t rows[8] = {0, 1, 0, 0, 0, static_cast<uint8_t>(index), 0, 0};
  const uint8_t palette[8] = {0, 0, 255, 255, 255, 0, 0, 255};  // blue, green, red, alpha each
  std::vector<uint8_t> bytes(rows, rows + dataBytes);
  bytes.insert(bytes.end(), palette, palette + 8);
  while (bytes.size() % 4 != 0) bytes.push_back(0);
  for (size_t i = 0; i < bytes.size(); i += 4) {
    uint32_t v;
    memcpy(&v, &bytes[i], 4);
    w.U(v);
  }
  w.U(1).U(2);                                            // shape object, id 2
  w.F(0).F(400).F(0).F(200).U(1).U(1).U(0).U(1);
  w.U(3).U(1).U(1).F(0.005f).F(0).F(0).F(0).F(0.01f).F(0).U(0).U(0).U(0);  // bitmap fill of id 1, clamped
  w.U(0).U(0).U(-1u).U(4).U(0).U(0).U(2).U(0).U(0).U(0).U(0).U(0).U(0);
  w.F(0).F(0).F(400).F(0).F(400).F(200).F(0).F(200);
  w.U(0).U(1).U(2).U(0).U(2).U(3);
  w.U(0).U(1).U(0).U(400).U(0).U(200).U(0).U(0).U(0);
  w.U(1).U(0).U(400).U(0).U(200);
  w.U(1).U(1).U(1).U(0);
  for (int k = 0; k < 4; ++k) w.U(256);
  for (int k = 0; k < 8; ++k) w.U(0);
  w.F(1).F(0).F(0).F(0).F(1).F(0).U(0).U(0).U(0);
  return w;
}

TEST_F(VectorSprite, StoredPaletteBitmapsFillAndAreCheckedAtLoad) {
  CSprite* s = Load(PaletteBitmapStream(1, 8), true);
  ASSERT_NE(s->vectorData, nullptr);
  GR_D3D_Clear(0xFF000000u, 1.0f, 0, 7);
  s->Draw(0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
  EXPECT_EQ(Pixel(1, 5), kRed);
  EXPECT_EQ(Pixel(18, 5), kBlue);

  struct Case {
    const char* what;
    uint32_t index, dataBytes;
  };
  for (const Case& c : {Case{"palette index past the table", 2, 8}, Case{"rows shorter than the image", 1, 6}}) {
    const Words bad = PaletteBitmapStream(c.index, c.dataBytes);
    CSprite probe;
    probe.Clear();
    std::string why;
    EXPECT_FALSE(CSprite_LoadVectorTimeline(&probe, bad.data(), bad.size(), 0, 0, 0, &why)) << c.what;
  }
}

TEST_F(VectorSprite, MaskRunsFillTheBoxAndMustNotEndEarly) {
  // The rectangle's box is 21 x 11 pixels: 24 bits a row, 264 in all. One solid pixel, then 263
  // clear ones in three runs.
  for (const bool shortBlob : {false, true}) {
    Words w = SvgStream(false);
    w.w.resize(w.w.size() - 3);  // drop the empty mask list
    w.U(1).U(21).U(11);
    w.U(shortBlob ? 3 : 4);
    w.U(shortBlob ? 0x007F7F80u : 0x067F7F80u);
    CSprite s;
    s.Clear();
    std::string why;
    const bool ok = CSprite_LoadVectorShapes(&s, w.data(), w.size(), 0, 0, 4, 0, &why);
    EXPECT_EQ(ok, !shortBlob) << why;
    if (!ok) {
      EXPECT_TRUE(s.masks.empty());
      continue;
    }
    ASSERT_EQ(s.masks.size(), 1u);
    EXPECT_EQ(s.collisionKind, kCollisionKindPrecise);
    EXPECT_TRUE(s.masks[0].Bit(0, 0));
    EXPECT_FALSE(s.masks[0].Bit(1, 0));
    EXPECT_FALSE(s.masks[0].Bit(20, 10));
  }
}

}  // namespace

namespace {

// Back in automatic mode a vector sprite's box is what its shapes were stored with: the timeline's
// bounds for kind 1, the union of its shapes for kind 3; the full image box does not stay.
TEST_F(VectorSprite, AutomaticBoxIsTheStoredShapeBounds) {
  // The timeline of SwfStream is stored with x bounds 0..0 and y bounds 25..25.
  struct Case {
    bool swf;
    double fullRight, fullBottom, top, right, bottom;
  } cases[] = {{false, 19, 9, 0, 20, 10}, {true, -1, 24, 25, 0, 25}};
  for (const Case& c : cases) {
    const CSprite* s = Load(c.swf ? SwfStream() : SvgStream(false), c.swf);
    const double index = s->index;
    Call("sprite_set_bbox_mode").Real(index).Real(1).Run();
    EXPECT_EQ(Call("sprite_get_bbox_right").Real(index).RunReal(), c.fullRight) << c.swf;
    EXPECT_EQ(Call("sprite_get_bbox_bottom").Real(index).RunReal(), c.fullBottom) << c.swf;
    Call("sprite_set_bbox_mode").Real(index).Real(0).Run();
    EXPECT_EQ(Call("sprite_get_bbox_left").Real(index).RunReal(), 0) << c.swf;
    EXPECT_EQ(Call("sprite_get_bbox_top").Real(index).RunReal(), c.top) << c.swf;
    EXPECT_EQ(Call("sprite_get_bbox_right").Real(index).RunReal(), c.right) << c.swf;
    EXPECT_EQ(Call("sprite_get_bbox_bottom").Real(index).RunReal(), c.bottom) << c.swf;
  }
}

// A tiled draw of a vector sprite that carries a sequence refuses a negative frame, as every
// other draw of such a sprite does; frame 0 tiles.
TEST_F(VectorSprite, TiledDrawOfASequenceCarryingVectorSpriteRefusesANegativeFrame) {
  CSprite* s = Load(SvgStream(false), false);
  CSequence frames(false);
  s->sequence = &frames;
  GR_D3D_Clear(0xFF000000u, 1.0f, 0, 7);
  s->DrawTiled(-1, 0, 0, 1, 1, true, true, 0, 0, kSize, kSize, 0xFFFFFF, 1);
  EXPECT_NE(Pixel(5, 5), kRed);
  s->DrawTiled(0, 0, 0, 1, 1, true, true, 0, 0, kSize, kSize, 0xFFFFFF, 1);
  EXPECT_EQ(Pixel(5, 5), kRed);
  s->sequence = nullptr;
}

}  // namespace
