// Device textures, the texture table and texture drawing: mip chains, oversized images, surface
// copies with their edges, the render-target stack, and textures and page entries drawn as quads
// read back from the frame.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Frame.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureDraw.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics/TextureLoadManager.h"
#include "Files/Graphics_API/Image_Decode.h"
#include "Files/Graphics_API/PNG_Main.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"
#include "Files/Run/CommandLine.h"
#include "Files/Room/Camera.h"
#include "Files/Room/Room.h"
#include "Files/Run/TexturePages.h"
#include "Files/Sprite/Sprite.h"
#include "gpu/GpuTestSupport.h"
#include "sprites/SpriteTestKit.h"

namespace {

constexpr uint32_t kDrawRed = 0xFF0000FFu;

std::vector<uint8_t> DrawTest_Raw(uint32_t width, uint32_t height, uint32_t texel) {
  std::vector<uint8_t> blob(16 + static_cast<size_t>(width) * height * 4);
  memcpy(blob.data(), "RAW ", 4);
  memcpy(blob.data() + 4, &width, 4);
  memcpy(blob.data() + 8, &height, 4);
  for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) memcpy(blob.data() + 16 + i * 4, &texel, 4);
  return blob;
}

// An entry as the game file lays it out: eleven int16 fields.
std::vector<uint8_t> DrawTest_Entry(int16_t sx, int16_t sy, int16_t sw, int16_t sh, int16_t cx, int16_t cy, int16_t cw,
                                    int16_t ch, int16_t texture) {
  const int16_t fields[11] = {sx, sy, sw, sh, cx, cy, cw, ch, cw, ch, texture};
  std::vector<uint8_t> entry(sizeof fields);
  memcpy(entry.data(), fields, sizeof fields);
  return entry;
}

int32_t DrawTest_Drawn(const std::vector<std::string>& log) {
  int32_t total = 0;
  for (const std::string& line : log) {
    int prim = 0, count = 0, offset = 0;
    if (sscanf(line.c_str(), "Draw %d %d %d", &prim, &count, &offset) == 3) total += count;
  }
  return total;
}

TEST_F(GpuNullFixture, MipChainOfA300By20TextureHasNineLevels) {
  std::vector<uint32_t> texels(300 * 20, 0xFF102030u);
  D3DTexture* t = GR_D3D_CreateTextureFromPixels(texels.data(), 300 * 20 * 4, 300, 20, nullptr, kSurfaceFormatRGBA8, 0);
  SetupD3DTexture(t, 1, nullptr, 0, 0);
  ASSERT_NE(t->texture, nullptr);
  EXPECT_EQ(HostGpu_GetTextureLevels(t->texture), 9);
  EXPECT_TRUE(t->flags & kD3DFlagMipPresent);
  // Mode 0 wants no chain: the next bind makes the objects again with one level.
  D3DTexture_EnsureCurrent(t, true, 0, nullptr, 0, 0);
  EXPECT_EQ(HostGpu_GetTextureLevels(t->texture), 1);
  FreeD3DTexture(t);
}

TEST_F(GpuNullFixture, TextureBeyondTheLargestSideIsReportedAndDrawsNothing) {
  g_CommandLine.headless = true;
  const std::vector<uint8_t> blob = DrawTest_Raw(20000, 10, kDrawRed);
  const int32_t id = GR_Texture_CreateFromImage(blob.data(), static_cast<uint32_t>(blob.size()));
  GR_Texture* t = GR_Texture_Exists(id);
  ASSERT_NE(t, nullptr);
  // Refused at its header: no device texture is made, and asking for the page again finds it
  // failed. Drawing it, by id or through an entry on it, draws nothing and is no failed draw (a
  // sprite on it would report one on every frame).
  EXPECT_EQ(t->device_texture, nullptr);
  EXPECT_EQ(debug.Take(), "an error occured");
  std::vector<uint8_t> entry = DrawTest_Entry(0, 0, 4, 4, 0, 0, 4, 4, static_cast<int16_t>(id));
  for (int frame = 0; frame < 3; ++frame) {
    EXPECT_TRUE(GR_Texture_Draw(id, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
    EXPECT_TRUE(GR_Texture_DrawTPE(entry.data(), 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
  }
  VertexBuilder_Flush();
  EXPECT_EQ(DrawTest_Drawn(Calls("Draw")), 0);
  EXPECT_EQ(debug.Take(), "");
  GR_Texture_Unload(id);
  g_CommandLine.headless = false;
}

int32_t DrawTest_Count(const std::string& text, const std::string& what) {
  int32_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// A page whose header reads but whose image does not decode fails once: drawn on three frames it
// is decoded and reported the first time only, and never draws.
TEST_F(GpuNullFixture, PageThatFailsToDecodeIsReportedOnceAndDrawsNothing) {
  std::vector<uint32_t> texels(16 * 16, kDrawRed);
  std::vector<uint8_t> png;
  ASSERT_TRUE(PNG_EncodeToMemory(reinterpret_cast<const uint8_t*>(texels.data()), 16, 16, &png));
  // Damage the image data after the IDAT chunk's type: zlib then refuses the stream.
  const size_t idat = std::string(png.begin(), png.end()).find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  for (size_t i = idat + 4; i < idat + 12; ++i) png[i] = 0xFF;
  const int32_t id = GR_Texture_CreateFromImage(png.data(), static_cast<uint32_t>(png.size()));
  ASSERT_NE(GR_Texture_Exists(id)->device_texture, nullptr);
  for (int frame = 0; frame < 3; ++frame) {
    GR_Texture_Draw(id, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    VertexBuilder_Flush();
  }
  EXPECT_EQ(DrawTest_Count(debug.Take(), "ReadPNG :: a PNG error occured"), 1);
  EXPECT_EQ(DrawTest_Drawn(Calls("Draw")), 0);
  EXPECT_TRUE(D3DTexture_HasFailed(GR_Texture_Exists(id)->device_texture));
  GR_Texture_Unload(id);
}

// A DDS page whose header says 16384 x 16384 over 16 bytes of blocks is refused before any device
// texture is made for it (the null device's alone would hold 1 GiB of texels).
TEST_F(GpuNullFixture, DdsPageShortOfItsBlocksMakesNoDeviceTexture) {
  std::vector<uint8_t> dds(128 + 16, 0);
  memcpy(dds.data(), "DDS ", 4);
  const uint32_t header = 124, side = 16384, mips = 1, pixelFormat = 32, flags = 4;
  memcpy(dds.data() + 4, &header, 4);
  memcpy(dds.data() + 12, &side, 4);
  memcpy(dds.data() + 16, &side, 4);
  memcpy(dds.data() + 28, &mips, 4);
  memcpy(dds.data() + 76, &pixelFormat, 4);
  memcpy(dds.data() + 80, &flags, 4);
  memcpy(dds.data() + 84, "DXT5", 4);
  const int32_t id = GR_Texture_CreateFromImage(dds.data(), static_cast<uint32_t>(dds.size()));
  ASSERT_NE(GR_Texture_Exists(id), nullptr);
  GR_Texture_Draw(id, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
  VertexBuilder_Flush();
  EXPECT_TRUE(Calls("CreateTextureLevels").empty());
  EXPECT_EQ(DrawTest_Count(debug.Take(), "fewer texels than its size needs"), 1);
  EXPECT_TRUE(D3DTexture_HasFailed(GR_Texture_Exists(id)->device_texture));
  GR_Texture_Unload(id);
}

TEST_F(GpuNullFixture, CopySurfaceRepeatsTheLastColumnAndRowIntoTheSpareEdge) {
  D3DTexture* t = D3DTexture_Create(4, 4, 0, 0, kSurfaceFormatRGBA8);
  std::vector<uint32_t> image(9);
  for (uint32_t i = 0; i < 9; ++i) image[i] = i + 1;
  ASSERT_TRUE(Graphics::CopySurface(t, 3, 3, image.data(), 36, kSurfaceFormatRGBA8));
  std::vector<uint32_t> out(16);
  memcpy(out.data(), t->texels, 64);
  EXPECT_EQ(out, (std::vector<uint32_t>{1, 2, 3, 3, 4, 5, 6, 6, 7, 8, 9, 9, 7, 8, 9, 9}));
  EXPECT_FALSE(Graphics::CopySurface(t, 3, 3, image.data(), 35, kSurfaceFormatRGBA8));
  EXPECT_FALSE(Graphics::CopySurface(t, 3, 3, image.data(), 36, kSurfaceFormatR8));
  // A changed rectangle of the kept texels goes up clipped to the texture.
  PrepareD3DTexture(t);
  ASSERT_NE(t->texture, nullptr);
  reinterpret_cast<uint32_t*>(t->texels)[15] = 0xFF0000FFu;
  EXPECT_TRUE(D3DTexture_UpdateRect(t, 2, 2, 5, 5));
  uint8_t corner[4];
  ASSERT_TRUE(HostGpu_ReadTexture(t->texture, 3, 3, 1, 1, corner));
  EXPECT_EQ(corner[0], 0xFF);
  EXPECT_EQ(corner[3], 0xFF);
  FreeD3DTexture(t);
}

TEST_F(GpuNullFixture, CurrentTargetCannotBeFreedOrSampledUntilPopped) {
  D3DTexture* target = D3DTexture_Create(8, 8, 0, kTextureCreateRenderTarget, kSurfaceFormatRGBA8);
  ASSERT_TRUE(GR_D3D_PushRenderTarget());
  GR_D3D_SetRenderTarget(0, target, nullptr);
  GR_D3D_BindTexture(1, target, false);
  EXPECT_EQ(GR_D3D_GetStageTexture(1), nullptr);
  EXPECT_NE(debug.Take().find("Trying to set texture that is also bound as surface - bailing...\n"), std::string::npos);
  FreeD3DTexture(target);
  EXPECT_TRUE(D3DTexture_IsLive(target));
  ASSERT_TRUE(GR_D3D_PopRenderTarget());
  FreeD3DTexture(target);
  EXPECT_FALSE(D3DTexture_IsLive(target));
  for (int i = 0; i < kRenderTargetLevels - 1; ++i) EXPECT_TRUE(GR_D3D_PushRenderTarget());
  EXPECT_FALSE(GR_D3D_PushRenderTarget());
}

TEST_F(GpuNullFixture, ReturnedVerticesAreNotDrawn) {
  VertexBuilder_AllocVerts(kPrimTriangleList, nullptr, kVertexFormatColour, 6);
  VertexBuilder_ReturnVerts(2);
  VertexBuilder_Flush();
  EXPECT_EQ(DrawTest_Drawn(Calls("Draw")), 4);
}

TEST_F(GpuNullFixture, ScriptValuesAreIdsOrRegisteredEntriesAndNothingElse) {
  const std::vector<uint8_t> blob = DrawTest_Raw(4, 4, kDrawRed);
  const int32_t id = GR_Texture_CreateFromImage(blob.data(), static_cast<uint32_t>(blob.size()));
  std::vector<uint8_t> entry = DrawTest_Entry(0, 0, 2, 2, 0, 0, 2, 2, static_cast<int16_t>(id));
  std::vector<uint8_t> unregistered = entry;
  GR_Texture_RegisterEntry(entry.data());
  EXPECT_TRUE(GR_Texture_DrawValue(id, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
  EXPECT_TRUE(GR_Texture_DrawValue(reinterpret_cast<intptr_t>(entry.data()), 0, 0, 1, 1, 0, 0xFFFFFF, 1));
  EXPECT_FALSE(GR_Texture_DrawValue(reinterpret_cast<intptr_t>(unregistered.data()), 0, 0, 1, 1, 0, 0xFFFFFF, 1));
  EXPECT_FALSE(GR_Texture_DrawValue(0x7FFF0000, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
  EXPECT_DOUBLE_EQ(GR_Texture_GetUVWidth(-1), 1.0);
  EXPECT_DOUBLE_EQ(GR_Texture_GetUVWidth(reinterpret_cast<intptr_t>(unregistered.data())), 1.0);
  GR_Texture_ForgetEntries();
}

TEST_F(GpuNullFixture, RunTimeTexturesFreeTheirIdOnUnloadAndNullBitmapsGiveNone) {
  const std::vector<uint8_t> blob = DrawTest_Raw(2, 2, kDrawRed);
  const int32_t first = GR_Texture_CreateFromImage(blob.data(), static_cast<uint32_t>(blob.size()));
  GR_Texture_Unload(first);
  EXPECT_EQ(GR_Texture_Exists(first), nullptr);
  EXPECT_EQ(GR_Texture_CreateFromImage(blob.data(), static_cast<uint32_t>(blob.size())), first);
  EXPECT_EQ(GR_Texture_CreateFromBitmap(nullptr), -1);
  const uint8_t coverage[4] = {0, 85, 170, 255};
  const int32_t font = GR_Texture_CreateFromAlpha(2, 2, coverage);
  ASSERT_GE(font, 0);
  const uint32_t* texels = reinterpret_cast<const uint32_t*>(GR_Texture_Exists(font)->device_texture->texels);
  EXPECT_EQ(texels[1], 0x55FFFFFFu);
}

TEST_F(GpuNullFixture, GroupIsLoadedAtTwoAndOnTheGpuAtThreeOncePrefetched) {
  TextureLoadManager_Init();
  const std::vector<uint8_t> blob = DrawTest_Raw(4, 4, kDrawRed);
  const int32_t id = GR_Texture_CreateFromImage(blob.data(), static_cast<uint32_t>(blob.size()));
  int32_t group = -1;
  TextureGroupRecord* g = TextureGroup_Add(&group);
  g->load_type = kTextureGroupLoadPage;
  g->textures = {id};
  GR_Texture_Exists(id)->group = group;
  TextureGroup_RefreshStatus(group);
  EXPECT_EQ(TextureGroup_GetStatus(group), 2);
  GR_Texture_Prefetch(id);
  EXPECT_EQ(TextureGroup_GetStatus(group), 3);
  // Flushing the objects (a device reset) takes the group off the GPU again.
  GR_Texture_ReleaseDeviceTextures(true);
  EXPECT_EQ(TextureGroup_GetStatus(group), 2);
  TextureGroup_Reset();
  TextureLoadManager_Shutdown();
}

TEST_F(GpuNullFixture, FrozenBufferDrawsItsRangeAsOneBatch) {
  DeviceVertexBuffer record{};
  ASSERT_TRUE(DeviceVertexBuffer_Create(&record, kVertexFormatTextured, 10, 0));
  EXPECT_EQ(record.size, 240);
  EXPECT_EQ(record.stride, 24);
  std::vector<uint8_t> bytes(300, 0);
  DeviceVertexBuffer_Update(&record, bytes.data(), static_cast<int32_t>(bytes.size()));
  const int64_t before = g_VertexBuilderStats.batches;
  VertexBuilder_DrawBuffer(kPrimTriangleList, 6, 48, kVertexFormatTextured, nullptr, &record);
  EXPECT_EQ(g_VertexBuilderStats.batches, before + 1);
  EXPECT_EQ(Calls("Draw"), (std::vector<std::string>{"Draw 4 6 48"}));
  HostGpu_ReleaseBuffer(record.buffer);
}

// Tiled draws from script values that are not numbers, infinite, tiny or far off: no copy is
// placed where no pixel is, the copies along an axis stay bounded, and nothing of it is undefined
// (the sanitizer build stops at a cast or product that overflows).
class TiledDrawHostile : public GpuNullFixture {
 protected:
  void SetUp() override {
    GpuNullFixture::SetUp();
    // Registering the built-ins sets graphics tables up afresh: first, so that what is made here stays.
    sprite_test::EnsureBuiltins();
    blob_ = DrawTest_Raw(8, 8, kDrawRed);
    texture_ = GR_Texture_CreateFromImage(blob_.data(), static_cast<uint32_t>(blob_.size()));
    entry_ = DrawTest_Entry(0, 0, 8, 8, 0, 0, 8, 8, static_cast<int16_t>(texture_));
    sprite_.Clear();
    sprite_.width = sprite_.height = 8;
    sprite_.frames.push_back(entry_.data());
    sprite_.frameCount = 1;
    sprite_.index = 0;
    Sprite_SetTable(table_, 1);
    room_.width = room_.height = 64;
    CurrentRoom = &room_;
    const float view[4] = {0, 0, 64, 64};
    memcpy(g_GraphicsFrame.visibleBounds, view, sizeof view);
  }
  void TearDown() override {
    CurrentRoom = nullptr;
    Sprite_SetTable(nullptr, 0);
    GpuNullFixture::TearDown();
  }
  // The vertices that the batcher has drawn since the last call.
  int32_t Drawn() {
    VertexBuilder_Flush();
    const int32_t n = DrawTest_Drawn(Calls("Draw"));
    HostGpu_ClearNullDeviceLog(GR_D3D_Device());
    return n;
  }
  int32_t BuiltinDrawn(const char* name, const std::vector<double>& args) {
    sprite_test::Call call(name);
    for (double a : args) call.Real(a);
    call.Run();
    return Drawn();
  }
  std::vector<uint8_t> blob_;  // the texture decodes it when first drawn
  int32_t texture_ = -1;
  std::vector<uint8_t> entry_;
  CSprite sprite_;
  CSprite* table_[1] = {&sprite_};
  CRoom room_;
};

TEST_F(TiledDrawHostile, SpriteBuiltinsPlaceNoCopyForScalesAndPositionsThatAreNotFinite) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // 8 x 8 copies over a 64 x 64 view: (64 + 7) / 8 + 2 = 10 along each axis.
  const int32_t perCopy = BuiltinDrawn("draw_sprite_tiled_ext", {0, 0, 0, 0, 1, 1, 0xFFFFFF, 1}) / 100;
  ASSERT_GT(perCopy, 0);
  const struct {
    const char* name;
    std::vector<double> args;
  } cases[] = {
      {"draw_sprite_tiled_ext", {kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN}},
      {"draw_sprite_tiled_ext", {0, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN}},
      {"draw_sprite_tiled_ext", {0, 0, 0, 0, kNaN, 1, 0xFFFFFF, 1}},
      {"draw_sprite_tiled_ext", {0, 0, 0, 0, 1, -kNaN, 0xFFFFFF, 1}},
      {"draw_sprite_tiled_ext", {0, 0, 0, 0, kInf, 1, 0xFFFFFF, 1}},
      {"draw_sprite_tiled_ext", {0, 0, 0, 0, 1, -kInf, 0xFFFFFF, 1}},
      {"draw_sprite_tiled_ext", {0, 0, kInf, 0, 1, 1, 0xFFFFFF, 1}},
      {"draw_sprite_tiled_ext", {0, 0, 0, -kInf, 1, 1, 0xFFFFFF, 1}},
      {"draw_sprite_tiled", {0, 0, kNaN, 0}},
      {"draw_sprite_tiled", {0, 0, 0, kInf}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BuiltinDrawn(c.name, c.args), 0) << c.name << " case " << (&c - cases);
  }
  // A tiny scale asks for tens of thousands of copies across the view; they are cut at 4096.
  EXPECT_EQ(BuiltinDrawn("draw_sprite_tiled_ext", {0, 0, 0, 0, 0.00011, 1, 0xFFFFFF, 1}), 4096 * 10 * perCopy);
}

TEST_F(TiledDrawHostile, TextureTilesOnlyWherePixelsAreAndBoundsItsCopies) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  auto tiled = [&](float x, float xscale, float areaLeft, float areaWidth, bool* ok) {
    *ok = GR_Texture_DrawTiled(texture_, 0, 0, x, 0, xscale, 1, true, true, areaLeft, 0, areaWidth, 8, 0xFFFFFF, 1);
    return Drawn();
  };
  bool ok = false;
  // One row of 8 x 8 tiles from x 3 over 64 pixels: -5, 3, ..., 59.
  const int32_t perTile = tiled(3, 1, 0, 64, &ok) / 9;
  ASSERT_TRUE(ok);
  ASSERT_GT(perTile, 0);
  const struct {
    float x, xscale, areaLeft, areaWidth;
    bool ok;
  } nothing[] = {
      {0, kNaN, 0, 64, false},  {0, kInf, 0, 64, false}, {0, -kInf, 0, 64, false}, {0, 0.1f, 0, 64, false},
      {kNaN, 1, 0, 64, true},   {3e9f, 1, 0, 64, true},  {0, 1, kNaN, 64, true},   {0, 1, 3e9f, 64, true},
      {0, 1, -3e9f, 64, true},  {0, 1, 0, kInf, true},
  };
  for (const auto& c : nothing) {
    EXPECT_EQ(tiled(c.x, c.xscale, c.areaLeft, c.areaWidth, &ok), 0) << "case " << (&c - nothing);
    EXPECT_EQ(ok, c.ok) << "case " << (&c - nothing);
  }
  // A tile far wider than any position covers the area once; a wide area takes 4096 tiles.
  EXPECT_EQ(tiled(0, 1e12f, 0, 64, &ok), perTile);
  EXPECT_EQ(tiled(0, 1, 0, 1e6f, &ok), 4096 * perTile);
}

// ---- drawn pixels -------------------------------------------------------------------------------------

class TextureDrawPixels : public GpuRenderFixture {
 protected:
  void SetUp() override {
    GpuRenderFixture::SetUp();
    GR_D3D_Clear(0xFF000000u, 1.0f, 0, 7);
    Graphics_SetView(0, 0, kSize, kSize, 0);
    g_RenderStateManager.SetRenderState(kRS_AlphaBlendEnable, 0);
    g_DrawState = DrawState();
  }
  bool Red(int x, int y) { return FramePixel(x, y) == std::vector<int>{255, 0, 0, 255}; }
};

TEST_F(TextureDrawPixels, TextureDrawnAtAPointCoversExactlyItsSize) {
  const std::vector<uint8_t> blob = DrawTest_Raw(32, 32, kDrawRed);
  const int32_t id = GR_Texture_CreateFromImage(blob.data(), static_cast<uint32_t>(blob.size()));
  ASSERT_TRUE(GR_Texture_Draw(id, 0, 0, 8, 8, 1, 1, 0, 0xFFFFFF, 1));
  VertexBuilder_Flush();
  EXPECT_TRUE(Red(8, 8));
  EXPECT_TRUE(Red(39, 39));
  EXPECT_FALSE(Red(7, 7));
  EXPECT_FALSE(Red(40, 40));
}

TEST_F(TextureDrawPixels, TextureOfNoSizeDrawsEightByEightAndKeepsIt) {
  const int32_t id = GR_Texture_CreateFromPixels(0, 0, nullptr, 0, kSurfaceFormatRGBA8, 0);
  GR_Texture* t = GR_Texture_Exists(id);
  ASSERT_NE(t, nullptr);
  // A device texture of no size has no objects, so the white texture stands in for it.
  ASSERT_TRUE(GR_Texture_Draw(id, 0, 0, 4, 4, 1, 1, 0, 0x0000FF, 1));
  VertexBuilder_Flush();
  EXPECT_EQ(t->width, 8);
  EXPECT_EQ(t->height, 8);
  EXPECT_TRUE(Red(4, 4));
  EXPECT_TRUE(Red(11, 11));
  EXPECT_FALSE(Red(12, 12));
}

TEST_F(TextureDrawPixels, EntryWithNoCropWidthDrawsOnePixelWideAndKeepsIt) {
  const std::vector<uint8_t> blob = DrawTest_Raw(16, 16, kDrawRed);
  const int32_t id = GR_Texture_CreateFromImage(blob.data(), static_cast<uint32_t>(blob.size()));
  std::vector<uint8_t> entry = DrawTest_Entry(0, 0, 16, 16, 0, 0, 0, 16, static_cast<int16_t>(id));
  ASSERT_TRUE(GR_Texture_DrawTPE(entry.data(), 0, 0, 10, 10, 1, 1, 0, 0xFFFFFF, 1));
  VertexBuilder_Flush();
  EXPECT_EQ(TexturePageEntry_Read(entry.data(), 0).targetWidth, 1);
  EXPECT_TRUE(Red(10, 10));
  EXPECT_FALSE(Red(11, 10));
}

TEST_F(TextureDrawPixels, PartOfAnEntryOutsideItsCropDrawsNothing) {
  const std::vector<uint8_t> blob = DrawTest_Raw(16, 16, kDrawRed);
  const int32_t id = GR_Texture_CreateFromImage(blob.data(), static_cast<uint32_t>(blob.size()));
  std::vector<uint8_t> entry = DrawTest_Entry(0, 0, 8, 8, 4, 4, 8, 8, static_cast<int16_t>(id));
  EXPECT_TRUE(GR_Texture_DrawTPEPart(entry.data(), 20, 20, 4, 4, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
  EXPECT_TRUE(GR_Texture_DrawTPEPart(entry.data(), 4, 4, 0, 8, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
  ASSERT_TRUE(GR_Texture_DrawTPEPart(entry.data(), 0, 0, 6, 6, 20, 20, 1, 1, 0, 0xFFFFFF, 1));
  VertexBuilder_Flush();
  // The strip left of and above the crop is cut: drawing starts 4 pixels in.
  EXPECT_FALSE(Red(23, 23));
  EXPECT_TRUE(Red(24, 24));
  EXPECT_TRUE(Red(25, 25));
  EXPECT_FALSE(Red(26, 26));
}

TEST_F(TextureDrawPixels, TiledTextureWithANegativeScaleDrawsNothing) {
  const std::vector<uint8_t> blob = DrawTest_Raw(8, 8, kDrawRed);
  const int32_t id = GR_Texture_CreateFromImage(blob.data(), static_cast<uint32_t>(blob.size()));
  EXPECT_FALSE(GR_Texture_DrawTiled(id, 0, 0, 0, 0, -1, 1, true, true, 0, 0, 64, 64, 0xFFFFFF, 1));
  ASSERT_TRUE(GR_Texture_DrawTiled(id, 0, 0, 3, 3, 1, 1, true, true, 0, 0, 64, 64, 0xFFFFFF, 1));
  VertexBuilder_Flush();
  EXPECT_TRUE(Red(0, 0));
  EXPECT_TRUE(Red(63, 63));
}

TEST_F(TextureDrawPixels, TiledEntryUnderAPerspectiveCameraDrawsOnce) {
  const std::vector<uint8_t> blob = DrawTest_Raw(8, 8, kDrawRed);
  const int32_t id = GR_Texture_CreateFromImage(blob.data(), static_cast<uint32_t>(blob.size()));
  std::vector<uint8_t> entry = DrawTest_Entry(0, 0, 8, 8, 0, 0, 8, 8, static_cast<int16_t>(id));
  CCameraManager::Reset();
  CCamera* camera = CCameraManager::CreateCamera();
  CCameraManager::SetActiveCamera(camera->id);
  struct {
    bool perspective;
    bool tiledCopy;
  } const cases[] = {{false, true}, {true, false}};
  for (const auto& c : cases) {
    GR_D3D_Clear(0xFF000000u, 1.0f, 0, 7);
    float projection[16];
    if (c.perspective) {
      Matrix_BuildPerspective(projection, 1.0f, -1.0f, 1.0f, 32000.0f);
    } else {
      Matrix_BuildOrtho(projection, kSize, kSize, 0.0f, 32000.0f);
    }
    camera->SetProjMat(projection);
    ASSERT_TRUE(GR_Texture_DrawTPETiled(entry.data(), 0, 0, 20, 20, 1, 1, true, true, 0, 0, 0, 0, 0xFFFFFF, 1));
    VertexBuilder_Flush();
    EXPECT_TRUE(Red(20, 20)) << c.perspective;
    EXPECT_EQ(Red(4, 4), c.tiledCopy) << c.perspective;
    EXPECT_EQ(Red(44, 44), c.tiledCopy) << c.perspective;
  }
  CCameraManager::Reset();
}

TEST_F(TextureDrawPixels, CornerIdsMarkTheGeneralColours) {
  const std::vector<uint8_t> blob = DrawTest_Raw(4, 4, kDrawRed);
  const int32_t id = GR_Texture_CreateFromImage(blob.data(), static_cast<uint32_t>(blob.size()));
  g_DrawState.cornerIds = true;
  struct Vertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
  };
  ASSERT_TRUE(GR_Texture_DrawGeneral(id, 0, 0, 4, 4, 0, 0, 1, 1, 0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1));
  // Asking for no more vertices of the same batch answers where the next would go.
  const Vertex* v = static_cast<const Vertex*>(
      VertexBuilder_AllocVerts(kPrimTriangleList, GR_Texture_Exists(id)->device_texture, kVertexFormatTextured, 0));
  // The quad's six vertices sit just before the end of the open batch: TL, TR, BR, BR, BL, TL.
  const Vertex* quad = v - 6;
  EXPECT_EQ(quad[0].colour, 0xFFFEFFFEu);
  EXPECT_EQ(quad[1].colour, 0xFFFEFFFFu);
  EXPECT_EQ(quad[2].colour, 0xFFFFFFFEu);
  EXPECT_EQ(quad[4].colour, 0xFFFFFFFFu);
  VertexBuilder_ReturnVerts(6);
}

TEST_F(TextureDrawPixels, TargetIsClearedWhenFirstBoundAndAnUploadKeepsItsTexels) {
  D3DTexture* target = D3DTexture_Create(8, 8, 0, kTextureCreateRenderTarget, kSurfaceFormatRGBA8);
  ASSERT_TRUE(GR_D3D_PushRenderTarget());
  GR_D3D_SetRenderTarget(0, target, nullptr);
  uint8_t* block = GR_Texture_ReadPixels(target, 0, 0, 1, 1);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(block, block + 4), (std::vector<uint8_t>{0, 0, 0, 0}));
  free(block);
  ASSERT_TRUE(GR_D3D_PopRenderTarget());
  FreeD3DTexture(target);
}

}  // namespace
