// Sprite drawing on the GL device: which frame a real subimage picks, the nine-slice grid of a
// stretched draw, reading frame pixels back for the convex hull, and the default drawing of an
// instance without a Draw event.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Files/Code/QnObject.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Camera.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Draw.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "gpu/GpuTestSupport.h"
#include "sprites/SpriteTestKit.h"

namespace {

using sprite_test::Call;
using sprite_test::Entry;
using sprite_test::MakeEntry;

// Renders sprites built by hand, without a game file, and compares the pixels read back with known
// colours. A test paints a page with Texture, registers a sprite with AddSprite, attaches frames
// cut from the page with AddFrame, then draws through a built-in, a CSprite method or the room
// pass. Draws are batched, so the vertex builder is flushed before a pixel is read or a vertex
// count compared. The sprite table, the current room and the surface target are global, so a test
// that points them at its own locals has to undo that before it returns.
constexpr uint32_t kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u, kBlue = 0xFFFF0000u, kWhite = 0xFFFFFFFFu;
// Red sits in the low byte and alpha in the high one, the order Pixel packs: kYellow, 0xFF00FFFF,
// is red plus green at full alpha.
constexpr uint32_t kYellow = 0xFF00FFFFu, kCyan = 0xFFFFFF00u, kMagenta = 0xFFFF00FFu, kGrey = 0xFF808080u,
                   kBlack = 0xFF000000u;

// Owns what the sprite table and the frames only point at. Records and entries sit behind
// unique_ptr, so their addresses hold when the vectors grow; TearDown empties the table before
// they are destroyed.
class SpriteDraw : public GpuRenderFixture {
 protected:
  void SetUp() override {
    GpuRenderFixture::SetUp();
    GR_Surface_Reset();
    Error_ClearLast();
  }
  void TearDown() override {
    Sprite_SetTable(nullptr, 0);
    GR_Surface_Reset();
    GpuRenderFixture::TearDown();
  }
  // A texture of w x h pixels, each from the function.
  template <typename Fn>
  int32_t Texture(int32_t w, int32_t h, Fn colourAt) {
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) pixels[static_cast<size_t>(y) * w + x] = colourAt(x, y);
    return GR_Texture_CreateFromPixels(w, h, pixels.data(), w * h * 4, kSurfaceFormatRGBA8, 0);
  }
  CSprite* AddSprite(int32_t w, int32_t h) {
    auto s = std::make_unique<CSprite>();
    s->Clear();
    s->width = w;
    s->height = h;
    s->frameCount = 0;
    records_.push_back(std::move(s));
    // The pointer array is rebuilt and handed over again for each sprite, because growing it may
    // move its storage. A sprite's index is its place in this array, so the first one added is the
    // 0 that the built-ins are given.
    pointers_.clear();
    for (auto& r : records_) pointers_.push_back(r.get());
    Sprite_SetTable(pointers_.data(), static_cast<int32_t>(pointers_.size()));
    records_.back()->index = static_cast<int32_t>(records_.size()) - 1;
    return records_.back().get();
  }
  void AddFrame(CSprite* s, const Entry& e) {
    entries_.push_back(std::make_unique<Entry>(e));
    // The sprite gets a raw pointer into entries_, which keeps the frame alive for the rest of the
    // test. frameCount has to follow the vector, and the cull radius is computed anew after it.
    s->frames.push_back(reinterpret_cast<uint8_t*>(entries_.back()->data()));
    s->frameCount = static_cast<int32_t>(s->frames.size());
    s->ComputeCullRadius();
  }
  uint32_t Pixel(int x, int y) {
    VertexBuilder_Flush();
    const std::vector<int> p = FramePixel(x, y);
    return static_cast<uint32_t>(p[0]) | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
  }
  std::vector<std::unique_ptr<CSprite>> records_;
  std::vector<CSprite*> pointers_;
  std::vector<std::unique_ptr<Entry>> entries_;
};

TEST_F(SpriteDraw, RealSubimagesPickTheFloorWrappedIntoTheFrameCount) {
  const uint32_t colours[4] = {kRed, kGreen, kBlue, kYellow};
  const int32_t page = Texture(32, 8, [&](int32_t x, int32_t) { return colours[x / 8]; });
  CSprite* s = AddSprite(8, 8);
  for (int16_t f = 0; f < 4; ++f) AddFrame(s, MakeEntry(static_cast<int16_t>(8 * f), 0, 8, 8, static_cast<int16_t>(page)));
  // The number is floored first and wrapped by 4 after that: 4.0 gives 4 and so frame 0, 7.9 gives
  // 7 and so 3, and -0.01 gives -1, which wraps to 3. Truncating toward zero would show frame 0
  // for -0.01.
  const struct {
    double subimg;
    uint32_t colour;
  } cases[] = {{3.99, kYellow}, {4.0, kRed}, {7.9, kYellow}, {-0.01, kYellow}, {1.5, kGreen}};
  float x = 0;
  for (const auto& c : cases) {
    Call("draw_sprite_ext").Real(0).Real(c.subimg).Real(x).Real(0).Real(1).Real(1).Real(0).Real(0xFFFFFF).Real(1).Run();
    EXPECT_EQ(Pixel(static_cast<int>(x) + 4, 4), c.colour) << c.subimg;
    // Sprites 8 wide and 10 apart don't overlap, so no case can colour the pixel another one
    // reads.
    x += 10;
  }
  // A missing sprite is reported and nothing is drawn.
  Call("draw_sprite").Real(7).Real(0).Real(0).Real(20).Run();
  EXPECT_EQ(Error_LastMessage(), "Unable to render sprite 7\n");
}

TEST_F(SpriteDraw, PartGeneralPosStretchedAndTiledBuiltinsTakeTheirArgumentsInOrder) {
  // Left half red, right half green.
  const int32_t page = Texture(8, 8, [](int32_t x, int32_t) { return x < 4 ? kRed : kGreen; });
  CSprite* s = AddSprite(8, 8);
  AddFrame(s, MakeEntry(0, 0, 8, 8, static_cast<int16_t>(page)));
  Call("draw_sprite_part").Real(0).Real(0).Real(4).Real(0).Real(4).Real(8).Real(0).Real(0).Run();
  EXPECT_EQ(Pixel(1, 4), kGreen);
  EXPECT_NE(Pixel(5, 4), kGreen);  // only 4 wide
  Call("draw_sprite_general").Real(0).Real(0).Real(0).Real(0).Real(4).Real(8).Real(10).Real(0).Real(2).Real(1)
      .Real(0).Real(0xFFFFFF).Real(0xFFFFFF).Real(0xFFFFFF).Real(0xFFFFFF).Real(1).Run();
  EXPECT_EQ(Pixel(17, 4), kRed);  // 4 pixels at scale 2
  EXPECT_NE(Pixel(19, 4), kRed);
  // The corners run clockwise from the top left and span 16 pixels: red covers x 20 to 27, green
  // 28 to 35.
  Call("draw_sprite_pos").Real(0).Real(0).Real(20).Real(0).Real(36).Real(0).Real(36).Real(8).Real(20).Real(8).Real(1).Run();
  EXPECT_EQ(Pixel(21, 4), kRed);
  EXPECT_EQ(Pixel(35, 4), kGreen);
  // The blend colour 0x0000FF has its red in the low byte, so the red half keeps its colour and
  // the green half, having no red, goes black at full alpha.
  Call("draw_sprite_stretched_ext").Real(0).Real(0).Real(40).Real(0).Real(16).Real(8).Real(0x0000FF).Real(1).Run();
  EXPECT_EQ(Pixel(42, 4), kRed);
  EXPECT_EQ(Pixel(54, 4), 0xFF000000u);  // green times red is black
  CRoom room;
  room.width = room.height = kSize;
  CurrentRoom = &room;
  Call("draw_sprite_tiled").Real(0).Real(0).Real(4).Real(0).Run();
  // Cleared at once, because room is a local and the global would outlive it.
  CurrentRoom = nullptr;
  // Copies every 8 pixels from x 4: one starts at 60, the one before ends with green at 59.
  EXPECT_EQ(Pixel(60, 60), kRed);
  EXPECT_EQ(Pixel(59, 60), kGreen);
}

TEST_F(SpriteDraw, StretchedNineSliceKeepsCornersAndStretchesEdgesAndCentre) {
  // 32 x 32 with borders of 8: one colour per cell of the grid.
  const uint32_t cell[3][3] = {{kRed, kGreen, kBlue}, {kYellow, kCyan, kMagenta}, {kGrey, kWhite, kBlack}};
  // Pixels 0 to 7 fall in band 0, 8 to 23 in band 1 and 24 to 31 in band 2, in line with the
  // borders of 8.
  auto band = [](int32_t v) { return v < 8 ? 0 : v < 24 ? 1 : 2; };
  const int32_t page = Texture(32, 32, [&](int32_t x, int32_t y) { return cell[band(y)][band(x)]; });
  CSprite* s = AddSprite(32, 32);
  AddFrame(s, MakeEntry(0, 0, 32, 32, static_cast<int16_t>(page)));
  auto* nine = new CNineSliceData;
  nine->left = nine->top = nine->right = nine->bottom = 8;
  nine->enabled = true;
  s->SetNineSlice(nine);

  const int32_t target = GR_Surface_Create(128, 64, -1, kSurfaceFormatRGBA8);
  ASSERT_TRUE(GR_Surface_SetTarget(0, target, -1));
  // Cleared to zero, so a spot the draw leaves out reads 0 while the black corner reads
  // 0xFF000000.
  GR_D3D_Clear(0, 1.0f, 0, 7);
  Call("draw_sprite_stretched").Real(0).Real(0).Real(0).Real(0).Real(100).Real(40).Run();
  VertexBuilder_Flush();
  D3DTexture* t = GR_Texture_GetD3DTexture(GR_Surface_GetTexture(target));
  auto at = [&](int x, int y) {
    uint8_t* p = GR_Texture_ReadPixels(t, x, y, 1, 1);
    uint32_t v = 0;
    memcpy(&v, p, 4);
    free(p);
    return v;
  };
  // At 100 x 40 the borders stay 8 wide: columns are 0 to 7, 8 to 91 and 92 to 99, rows 0 to 7, 8
  // to 31 and 32 to 39. The last probe, at x 102, lies past the right edge and must still be
  // clear.
  const struct {
    int x, y;
    uint32_t colour;
  } probes[] = {{4, 4, kRed},      {96, 4, kBlue},     {4, 36, kGrey},  {96, 36, kBlack},
                {96, 20, kMagenta}, {50, 20, kCyan},    {50, 4, kGreen}, {4, 20, kYellow},
                {102, 20, 0u}};
  for (const auto& p : probes) EXPECT_EQ(at(p.x, p.y), p.colour) << p.x << "," << p.y;
  GR_Surface_ResetTarget();
}

TEST_F(SpriteDraw, TiledNineSliceRepeatsHidesAndRebuildsItsMeshOnlyOnChange) {
  // The centre's left half cyan, right half magenta; borders grey.
  const int32_t page = Texture(32, 32, [](int32_t x, int32_t y) {
    if (x < 8 || x >= 24 || y < 8 || y >= 24) return kGrey;
    return x < 16 ? kCyan : kMagenta;
  });
  CSprite* s = AddSprite(32, 32);
  AddFrame(s, MakeEntry(0, 0, 32, 32, static_cast<int16_t>(page)));
  auto* nine = new CNineSliceData;
  nine->left = nine->top = nine->right = nine->bottom = 8;
  nine->enabled = true;
  nine->tileMode[kNineSliceSlotCentre] = kNineSliceRepeat;
  s->SetNineSlice(nine);
  // Each draw goes to a fresh surface, read back pixel by pixel.
  int32_t target = -1;
  // target is declared outside, so that at reads whatever the latest draw produced. An ASSERT in a
  // lambda returns from the lambda alone: if it fails, the test itself carries on.
  auto draw = [&] {
    target = GR_Surface_Create(64, 64, -1, kSurfaceFormatRGBA8);
    ASSERT_TRUE(GR_Surface_SetTarget(0, target, -1));
    s->DrawStretched(0, 0, 0, 60, 40, 0xFFFFFF, 1);
    VertexBuilder_Flush();
    GR_Surface_ResetTarget();
  };
  auto at = [&](int x, int y) {
    uint8_t* p = GR_Texture_ReadPixels(GR_Texture_GetD3DTexture(GR_Surface_GetTexture(target)), x, y, 1, 1);
    uint32_t v = 0;
    memcpy(&v, p, 4);
    free(p);
    return v;
  };
  draw();
  // In a 60-wide draw the centre runs from x 8 to 51 and its 16-wide tile starts at 8, 24 and 40,
  // each copy cyan for 8 pixels and then magenta.
  EXPECT_EQ(at(12, 20), kCyan);
  EXPECT_EQ(at(20, 20), kMagenta);
  EXPECT_EQ(at(28, 20), kCyan);  // the second copy starts at 24
  EXPECT_EQ(at(44, 20), kCyan);  // the third copy, cut at 52 where the right border starts
  EXPECT_EQ(at(56, 20), kGrey);
  draw();
  // The second draw has the same size and settings as the first, so it reuses the mesh.
  EXPECT_EQ(nine->meshBuilds, 1);
  nine->tileMode[kNineSliceSlotCentre] = kNineSliceHide;
  // The tile mode is written straight into the field, so the test sets the flag itself to have the
  // next draw rebuild the mesh.
  nine->meshDirty = true;
  draw();
  EXPECT_EQ(nine->meshBuilds, 2);
  EXPECT_EQ(at(20, 20), 0u);
  EXPECT_EQ(at(4, 4), kGrey);
  // A huge target makes a bounded mesh.
  nine->tileMode[kNineSliceSlotCentre] = kNineSliceRepeat;
  // Repeating a 16-pixel tile over ten million pixels would take about 625,000 copies along each
  // axis. The bound checked below works out at 3,538,944 position pairs.
  s->DrawStretched(0, 0, 0, 1.0e7f, 1.0e7f, 0xFFFFFF, 1);
  VertexBuilder_Flush();
  EXPECT_LE(nine->positions.size() / 2, 9u * 65536u * 6u);
  EXPECT_GT(nine->positions.size(), 0u);
  // Blank shows one copy only.
  nine->tileMode[kNineSliceSlotCentre] = kNineSliceBlank;
  nine->meshDirty = true;
  draw();
  // The single copy covers x 8 to 23, so 20 is in its magenta half and 28 in the empty rest of the
  // centre.
  EXPECT_EQ(at(20, 20), kMagenta);
  EXPECT_EQ(at(28, 20), 0u);
}

TEST_F(SpriteDraw, UvsTextureAndInfoDescribeFramesOnTheirPages) {
  const int32_t page = Texture(32, 8, [](int32_t, int32_t) { return kRed; });
  const int32_t whole = Texture(8, 8, [](int32_t, int32_t) { return kRed; });
  CSprite* s = AddSprite(8, 8);
  for (int16_t f = 0; f < 4; ++f) AddFrame(s, MakeEntry(static_cast<int16_t>(8 * f), 0, 8, 8, static_cast<int16_t>(page)));
  CSprite* full = AddSprite(8, 8);
  AddFrame(full, MakeEntry(0, 0, 8, 8, static_cast<int16_t>(whole)));
  {
    Call uvs("sprite_get_uvs");
    uvs.Real(1).Real(0).Run();
    EXPECT_EQ(sprite_test::Reals(uvs.result), (std::vector<double>{0, 0, 1, 1, 0, 0, 1, 1}));
  }
  {
    Call uvs("sprite_get_uvs");
    uvs.Real(0).Real(5).Run();  // frame 1 of 4
    // 5 wraps to frame 1, which spans x 8 to 15 of a 32-wide page: 8 / 32 = 0.25 and 16 / 32 =
    // 0.5.
    EXPECT_EQ(sprite_test::Reals(uvs.result), (std::vector<double>{0.25, 0, 0.5, 1, 0, 0, 1, 1}));
  }
  Call tex("sprite_get_texture");
  tex.Real(0).Real(6).Run();
  EXPECT_EQ(RValue_Kind(&tex.result), static_cast<uint32_t>(VALUE_PTR));
  // 6 wraps to frame 2, and the pointer handed out is that frame's entry itself.
  EXPECT_EQ(tex.result.v64, reinterpret_cast<intptr_t>(s->frames[2]));
  // Changed for this one call and set back afterwards, because the same sprite is described by
  // sprite_get_info below.
  s->kind = kSpriteKindSkeleton;
  Call skeleton("sprite_get_texture");
  EXPECT_EQ(skeleton.Real(0).Real(0).RunReal(), -1.0);
  EXPECT_EQ(Error_LastMessage(), "sprite_get_texture: not supported for skeleton based sprites");
  s->kind = kSpriteKindBitmap;

  auto member = [](const RValue& info, const char* name) -> RValue* {
    return RValue_Kind(&info) == VALUE_OBJECT ? QnObjectBase_FindMemberByName(info.pObj, name) : nullptr;
  };
  Call info("sprite_get_info");
  info.Real(0).Run();
  RValue* frames = member(info.result, "frames");
  ASSERT_NE(frames, nullptr);
  ASSERT_EQ(RValue_Kind(frames), static_cast<uint32_t>(VALUE_ARRAY));
  EXPECT_EQ(frames->pRefArray->length, 4);
  EXPECT_EQ(RValue_ToReal(member(info.result, "num_subimages")), 4.0);
  EXPECT_EQ(RValue_Kind(member(info.result, "nineslice")), static_cast<uint32_t>(VALUE_UNDEFINED));
  EXPECT_EQ(RValue_Kind(member(info.result, "messages")), static_cast<uint32_t>(VALUE_UNDEFINED));
  RValue* second = member(frames->pRefArray->items[1], "x");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(RValue_ToReal(second), 8.0);
  Call get("sprite_get_nineslice");
  get.Real(0).Run();
  // The first info gave nineslice as undefined. After sprite_get_nineslice, the second must hand
  // out the very object the sprite holds, not a copy of it.
  Call again("sprite_get_info");
  again.Real(0).Run();
  EXPECT_EQ(member(again.result, "nineslice")->pObj, s->nineSlice);
}

TEST_F(SpriteDraw, FramePixelsComeBackAtTheirUntrimmedSizeAndPlace) {
  // A 10 x 12 trimmed frame at crop offset (3, 4) of a 16 x 16 picture.
  const int32_t page = Texture(32, 32, [](int32_t x, int32_t y) { return x < 10 && y < 12 ? kRed : kBlue; });
  CSprite* trimmed = AddSprite(16, 16);
  // In order: source rectangle, crop offset, crop size, full size, page. Placed at (3, 4), the 10
  // x 12 pixels cover x 3 to 12 and y 4 to 15; the probes take the first and last of them and
  // their neighbours just outside.
  AddFrame(trimmed, {0, 0, 10, 12, 3, 4, 10, 12, 16, 16, static_cast<int16_t>(page)});
  std::unique_ptr<CBitmap32> b(GenerateBitmapDataForFrame(trimmed, 0));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetWidth(), 16);
  EXPECT_EQ(b->GetHeight(), 16);
  auto px = [&](const CBitmap32& m, int x, int y) { return m.GetData()[static_cast<size_t>(y) * m.GetWidth() + x]; };
  EXPECT_EQ(px(*b, 3, 4), kRed);
  EXPECT_EQ(px(*b, 12, 15), kRed);
  EXPECT_EQ(px(*b, 2, 4), 0u);
  EXPECT_EQ(px(*b, 13, 4), 0u);
  EXPECT_EQ(px(*b, 3, 3), 0u);
  // Stored at half size on the page (source 8 x 8, crop 16 x 16): every page pixel doubled.
  const int32_t half = Texture(8, 8, [](int32_t x, int32_t) { return x < 4 ? kGreen : kYellow; });
  CSprite* small = AddSprite(16, 16);
  AddFrame(small, {0, 0, 8, 8, 0, 0, 16, 16, 8, 8, static_cast<int16_t>(half)});
  std::unique_ptr<CBitmap32> d(GenerateBitmapDataForFrame(small, 0));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->GetWidth(), 16);
  // Column 7 comes from page column 3, the last green one, and column 8 from page column 4, the
  // first yellow one.
  EXPECT_EQ(px(*d, 7, 9), kGreen);
  EXPECT_EQ(px(*d, 8, 9), kYellow);
  // The frame number isn't wrapped here: frame 1 of a one-frame sprite gives null.
  EXPECT_EQ(GenerateBitmapDataForFrame(small, 1), nullptr);
}

TEST_F(SpriteDraw, ConvexHullOfAnOpaqueFrameAndItsReduction) {
  const int32_t page = Texture(3, 2, [](int32_t, int32_t) { return kWhite; });
  CSprite* s = AddSprite(3, 2);
  AddFrame(s, MakeEntry(0, 0, 3, 2, static_cast<int16_t>(page)));
  {
    Call hull("sprite_get_convex_hull");
    hull.Real(0).Run();
    // Hull points are pixel positions, not outer edges, so a frame 3 wide and 2 high reaches (2,
    // 1) rather than (3, 2).
    EXPECT_EQ(sprite_test::Reals(hull.result), (std::vector<double>{2, 1, 2, 0, 0, 0, 0, 1}));
  }
  {
    Call hull("sprite_get_convex_hull");
    hull.Real(0).Real(3).Run();
    // Held to three points, the right-hand pair (2, 1) and (2, 0) gives way to its middle, (2,
    // 0.5).
    EXPECT_EQ(sprite_test::Reals(hull.result), (std::vector<double>{2, 0.5, 0, 0, 0, 1}));
  }
  // Points are relative to the origin, so with (1, 1) the corner (2, 1) becomes (1, 0) and (0, 0)
  // becomes (-1, -1).
  s->originX = s->originY = 1;
  {
    Call hull("sprite_get_convex_hull");
    hull.Real(0).Run();
    EXPECT_EQ(sprite_test::Reals(hull.result), (std::vector<double>{1, 0, 1, -1, -1, -1, -1, 0}));
  }
  // A bad index gives an empty array without a report.
  Error_ClearLast();
  Call bad("sprite_get_convex_hull");
  bad.Real(40).Run();
  EXPECT_TRUE(sprite_test::Reals(bad.result).empty());
  EXPECT_EQ(RValue_Kind(&bad.result), static_cast<uint32_t>(VALUE_ARRAY));
  EXPECT_TRUE(Error_LastMessage().empty());
}

TEST_F(SpriteDraw, CullingKeepsFarSpritesOutOfTheBatchUnlessSwitchedOff) {
  const int32_t page = Texture(8, 8, [](int32_t, int32_t) { return kRed; });
  CSprite* s = AddSprite(8, 8);
  AddFrame(s, MakeEntry(0, 0, 8, 8, static_cast<int16_t>(page)));
  // Work still pending is flushed first, so that the count taken next can't grow by anything but
  // the draws under test.
  VertexBuilder_Flush();
  const int64_t before = g_VertexBuilderStats.frameVertices;
  s->Draw(0, 5000, 5000, 1, 1, 0, 0xFFFFFF, 1);
  VertexBuilder_Flush();
  EXPECT_EQ(g_VertexBuilderStats.frameVertices, before);
  // The switch is global, so it is set back right after the one draw that needs it. With culling
  // off the same far sprite adds 6 vertices, two triangles.
  Sprite_SetCullingOff(true);
  s->Draw(0, 5000, 5000, 1, 1, 0, 0xFFFFFF, 1);
  Sprite_SetCullingOff(false);
  VertexBuilder_Flush();
  EXPECT_EQ(g_VertexBuilderStats.frameVertices, before + 6);
}

TEST_F(SpriteDraw, RoomPassDrawsInstancesWithoutADrawEventAndSpriteElements) {
  const int32_t page = Texture(8, 8, [](int32_t, int32_t) { return kGreen; });
  const int32_t bluePage = Texture(8, 8, [](int32_t, int32_t) { return kBlue; });
  CSprite* green = AddSprite(8, 8);
  AddFrame(green, MakeEntry(0, 0, 8, 8, static_cast<int16_t>(page)));
  green->originX = green->originY = 4;
  CSprite* blue = AddSprite(8, 8);
  AddFrame(blue, MakeEntry(0, 0, 8, 8, static_cast<int16_t>(bluePage)));

  GR_Surface_Reset();
  // Room drawing, cameras and layers have state of their own that the fixture's SetUp doesn't
  // reset.
  Room_DrawReset();
  CCameraManager::Reset();
  CLayerManager::Init();
  CRoom room;
  room.width = room.height = kSize;
  room.clearViewBackground = false;
  CurrentRoom = &room;
  CLayer* layer = CLayerManager::AddLayer(&room, 0, nullptr, kLayerTypeRoom);
  CInstance instance(20.0f, 20.0f, 100001, -1, false);
  instance.sprite_index = 0;
  instance.image_xscale = 2.0f;
  instance.instFlags |= kInstanceVisible;
  auto* e = static_cast<CLayerInstanceElement*>(CLayerManager::NewElement(kLayerElementInstance));
  e->instance = &instance;
  e->id = CLayerManager::NextElementId();
  CLayerManager::InsertElement(&room, layer, e, true);
  auto* sprite = static_cast<CLayerSpriteElement*>(CLayerManager::NewElement(kLayerElementSprite));
  sprite->sprite_index = 1;
  sprite->x = 40;
  sprite->y = 40;
  sprite->id = CLayerManager::NextElementId();
  CLayerManager::InsertElement(&room, layer, sprite, true);

  // A tiled sprite background on a deeper layer fills what the others leave.
  const int32_t redPage = Texture(8, 8, [](int32_t, int32_t) { return kRed; });
  CSprite* red = AddSprite(8, 8);
  AddFrame(red, MakeEntry(0, 0, 8, 8, static_cast<int16_t>(redPage)));
  // Depth 100 against 0 puts this layer behind: drawn later, its tiles would cover the instance
  // and the sprite element.
  CLayer* back = CLayerManager::AddLayer(&room, 100, nullptr, kLayerTypeRoom);
  auto* bg = static_cast<CLayerBackgroundElement*>(CLayerManager::NewElement(kLayerElementBackground));
  bg->data = new LayerBackgroundData;
  bg->data->visible = true;
  bg->data->sprite_index = 2;
  bg->data->htiled = bg->data->vtiled = true;
  bg->data->blendColour = 0xFFFFFF;
  bg->data->blendAlpha = 1.0f;
  bg->id = CLayerManager::NextElementId();
  CLayerManager::InsertElement(&room, back, bg, true);

  Room_DrawPass();
  EXPECT_EQ(Pixel(60, 60), kRed);
  EXPECT_EQ(Pixel(2, 2), kRed);
  EXPECT_EQ(Pixel(13, 20), kGreen);  // scaled by 2 about the origin: x from 12 to 28
  EXPECT_EQ(Pixel(27, 20), kGreen);
  EXPECT_NE(Pixel(29, 20), kGreen);
  // This sprite's origin is its top left corner, so the element at (40, 40) covers 40 to 47 both
  // ways.
  EXPECT_EQ(Pixel(44, 44), kBlue);

  // The instance is a local the element merely points at, so it is detached before the clean-up
  // walks the layers. The layers in turn go while room still exists, and CurrentRoom is cleared
  // before room ends.
  e->instance = nullptr;
  CLayerManager::CleanUpRoomLayers(&room);
  CurrentRoom = nullptr;
  CCameraManager::Reset();
  Room_DrawReset();
}

// A sprite whose frames its own sequence gives: the instance's simple draw shows a negative image
// index wrapped (-1 of four frames is the last), where the plain draws refuse it.
TEST_F(SpriteDraw, SimpleInstanceDrawOfASequenceSpriteWrapsANegativeIndex) {
  const uint32_t colours[4] = {kRed, kGreen, kBlue, kYellow};
  const int32_t page = Texture(32, 8, [&](int32_t x, int32_t) { return colours[x / 8]; });
  CSprite* s = AddSprite(8, 8);
  for (int16_t f = 0; f < 4; ++f) AddFrame(s, MakeEntry(static_cast<int16_t>(8 * f), 0, 8, 8, static_cast<int16_t>(page)));
  CSequence frames(false);
  // Set straight on the field and taken off again at the end: the sequence is a local, while the
  // sprite lives in records_ until the fixture is destroyed and would be left with a dangling
  // pointer.
  s->sequence = &frames;
  CInstance instance(20.0f, 20.0f, 100001, -1, false);
  instance.sprite_index = 0;
  instance.image_index = -1.0f;
  s->DrawInstanceSimple(&instance);
  // -1 + 4 = 3, the yellow frame, drawn from (20, 20) to (27, 27).
  EXPECT_EQ(Pixel(24, 24), kYellow);
  Call("draw_sprite").Real(0).Real(-1).Real(40).Real(40).Run();
  EXPECT_NE(Pixel(44, 44), kYellow) << "draw_sprite refuses it";
  s->sequence = nullptr;
}

}  // namespace
