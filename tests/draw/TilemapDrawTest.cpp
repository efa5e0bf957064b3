// Tilemaps and single tiles drawn on the GL device and read back from the frame: positions from
// the layer offset, mirrored and rotated tiles, animation frames, and cells naming tiles the tile
// set does not have.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Files/Background/Background_Main.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Room/Camera.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_DrawTilemap.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Tilemaps.h"
#include "draw/RoomDrawKit.h"
#include "gpu/GpuTestSupport.h"

namespace {

constexpr uint32_t kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u, kBlue = 0xFFFF0000u, kWhite = 0xFFFFFFFFu,
                   kYellow = 0xFF00FFFFu;
constexpr int kTile = 16;

// Three 16 x 16 tiles side by side: tile 0 black, tile 1 in quadrants (red, green / blue, white),
// tile 2 yellow.
std::vector<uint32_t> TileImage() {
  std::vector<uint32_t> px(48 * 16, 0xFF000000u);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      px[y * 48 + 16 + x] = y < 8 ? (x < 8 ? kRed : kGreen) : (x < 8 ? kBlue : kWhite);
      px[y * 48 + 32 + x] = kYellow;
    }
  }
  return px;
}

class TilemapDraw : public GpuRenderFixture {
 protected:
  void SetUp() override {
    GpuRenderFixture::SetUp();
    CLayerManager::Init();
    const std::vector<uint32_t> px = TileImage();
    // The texture borrows the blob: it lives as long as the fixture.
    blob_.assign(16 + px.size() * 4, 0);
    const uint32_t w = 48, h = 16;
    memcpy(blob_.data(), "RAW ", 4);
    memcpy(blob_.data() + 4, &w, 4);
    memcpy(blob_.data() + 8, &h, 4);
    memcpy(blob_.data() + 16, px.data(), px.size() * 4);
    set_.texture = GR_Texture_CreateFromImage(blob_.data(), static_cast<uint32_t>(blob_.size()));
    set_.width = 48;
    set_.height = 16;
    set_.tileWidth = set_.tileHeight = kTile;
    set_.tileColumns = 3;
    set_.tileCount = 3;
    set_.framesPerTile = 1;
    set_.tileFrames = frames_;
    table_[0] = &set_;
    Background_SetTable(table_, 1);
    ClearFrame();
    area_ = {0, 0, 64, 64};
  }
  void TearDown() override {
    Background_SetTable(nullptr, 0);
    GpuRenderFixture::TearDown();
  }
  void ClearFrame() {
    GpuTest_ColourQuad(0, 0, 64, 64, 0.5f, 0xFF000000u);
    VertexBuilder_Flush();
  }
  // A tilemap element of w x 1 cells owned by the test.
  void Map(float x, std::vector<uint32_t> cells) {
    cells_ = std::move(cells);
    map_.tileset = 0;
    map_.x = x;
    map_.width = static_cast<int32_t>(cells_.size());
    map_.height = 1;
    map_.cells = cells_.data();
  }
  uint32_t Pixel(int x, int y) {
    VertexBuilder_Flush();
    const std::vector<int> p = FramePixel(x, y);
    return static_cast<uint32_t>(p[0]) | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
  }
  void TearDownMap() { map_.cells = nullptr; }

  std::vector<uint8_t> blob_;
  CBackground set_;
  CBackground* table_[1] = {};
  uint32_t frames_[3] = {0, 1, 2};
  CLayerTilemapElement map_;
  std::vector<uint32_t> cells_;
  DrawArea area_;
};

TEST_F(TilemapDraw, ColumnZeroStartsAtTheLayerOffsetPlusTheElementPosition) {
  CLayer layer;
  layer.xoffset = 20;
  Map(10, {2});
  Layer_DrawTilemap(area_, &layer, &map_, 0, 0, 0);
  EXPECT_EQ(Pixel(30, 0), kYellow);
  EXPECT_EQ(Pixel(45, 15), kYellow);
  EXPECT_EQ(Pixel(29, 0), 0xFF000000u);
  EXPECT_EQ(Pixel(46, 0), 0xFF000000u);
  map_.cells = nullptr;
}

TEST_F(TilemapDraw, MirrorAndRotateTurnTheTile) {
  struct Case {
    uint32_t word;
    uint32_t topLeft, topRight, bottomLeft;
  } cases[] = {
      {1, kRed, kGreen, kBlue},
      {1 | kTileMirror, kGreen, kRed, kWhite},
      {1 | kTileFlip, kBlue, kWhite, kRed},
      {1 | kTileRotate, kBlue, kRed, kWhite},
  };
  for (const Case& c : cases) {
    ClearFrame();
    Map(0, {c.word});
    Layer_DrawTilemap(area_, nullptr, &map_, 0, 0, 0);
    EXPECT_EQ(Pixel(2, 2), c.topLeft) << std::hex << c.word;
    EXPECT_EQ(Pixel(13, 2), c.topRight) << std::hex << c.word;
    EXPECT_EQ(Pixel(2, 13), c.bottomLeft) << std::hex << c.word;
  }
  map_.cells = nullptr;
}

TEST_F(TilemapDraw, CellsPastTheTileSetAndBrokenTileSetsDrawNothing) {
  Map(0, {3, 0x7FFFF, 2});
  Layer_DrawTilemap(area_, nullptr, &map_, 0, 0, 0);
  EXPECT_EQ(Pixel(2, 2), 0xFF000000u);
  EXPECT_EQ(Pixel(18, 2), 0xFF000000u);
  EXPECT_EQ(Pixel(34, 2), kYellow);
  for (int field = 0; field < 3; ++field) {
    ClearFrame();
    CBackground broken = set_;
    (field == 0 ? broken.tileColumns : field == 1 ? broken.tileWidth : broken.framesPerTile) = 0;
    table_[0] = &broken;
    Layer_DrawTilemap(area_, nullptr, &map_, 0, 0, 0);
    EXPECT_EQ(Pixel(34, 2), 0xFF000000u) << field;
    table_[0] = &set_;
  }
  map_.cells = nullptr;
}

TEST_F(TilemapDraw, MaskHidesCellsAndCullingSkipsCellsOffTheView) {
  Map(-8, std::vector<uint32_t>(40, 2));
  Layer_DrawTilemap(DrawArea{0, 0, 20, 64}, nullptr, &map_, -8, 0, 0);
  EXPECT_EQ(Pixel(0, 0), kYellow);
  // The end column is (20 + 8 + 16) / 16 = 2: columns 0 and 1 reach x = 24, no further.
  EXPECT_EQ(Pixel(23, 0), kYellow);
  EXPECT_EQ(Pixel(30, 0), 0xFF000000u);
  ClearFrame();
  map_.mask = 0;
  Layer_DrawTilemap(area_, nullptr, &map_, -8, 0, 0);
  EXPECT_EQ(Pixel(0, 0), 0xFF000000u);
  map_.cells = nullptr;
}

TEST_F(TilemapDraw, DrawTileTakesTheFrameModuloTheFrameCount) {
  // Tile 1 animates over four frames: frame 1 shows image tile 2.
  uint32_t frames[3 * 4] = {0, 0, 0, 0, 1, 2, 1, 1, 2, 2, 2, 2};
  set_.framesPerTile = 4;
  set_.tileFrames = frames;
  g_DrawState.colour = 0xFFFFFF;
  g_DrawState.alpha = 1.0f;
  Tilemap_DrawTile(&set_, 0, 1, 5, 10, 10, 0);
  EXPECT_EQ(Pixel(12, 12), kYellow);
  Tilemap_DrawTile(&set_, 0, 1, 4, 30, 10, 0);
  EXPECT_EQ(Pixel(32, 12), kRed);
}

// The room draw of a tilemap layer in a room of 64 x 64, through a view whose camera may be made
// perspective.
class TilemapRoomDraw : public TilemapDraw {
 protected:
  void SetUp() override {
    TilemapDraw::SetUp();
    RoomDrawKit_Begin(&room_, kSize);
  }
  void TearDown() override {
    RoomDrawKit_End(&room_);
    TilemapDraw::TearDown();
  }
  // A 4 x 4 map of yellow tiles but for the quartered tile in its bottom-right cell.
  void FillRoomWithTiles() {
    CLayer* layer = CLayerManager::AddLayer(&room_, 0, nullptr, kLayerTypeRoom);
    auto* e = static_cast<CLayerTilemapElement*>(CLayerManager::NewElement(kLayerElementTilemap));
    e->tileset = 0;
    ASSERT_TRUE(e->Resize(4, 4));
    for (int i = 0; i < 16; ++i) e->cells[i] = 2;
    e->cells[15] = 1;
    e->id = CLayerManager::NextElementId();
    CLayerManager::InsertElement(&room_, layer, e, true);
  }
  CRoom room_;
};

TEST_F(TilemapRoomDraw, PerspectiveCameraDrawsTheWholeRoomsTiles) {
  FillRoomWithTiles();
  CCamera* camera = RoomDrawKit_ViewThroughCamera(&room_, kSize);
  float perspective[16];
  Matrix_BuildPerspective(perspective, 1.0f, -1.0f, 1.0f, 32000.0f);
  camera->SetProjMat(perspective);
  camera->RebuildView();
  ASSERT_FALSE(camera->ortho2D);
  Room_DrawPass();
  // The view area the draw culled to is the room, so every cell is drawn, the far corner's tile in
  // the last column (which way up is the camera's business, not the culling's).
  for (const int at : {4, 20, 36}) {
    EXPECT_EQ(Pixel(at, 4), kYellow) << at;
    EXPECT_EQ(Pixel(at, 36), kYellow) << at;
    EXPECT_EQ(Pixel(at, 60), kYellow) << at;
  }
  const int cornerRow = Pixel(51, 4) == kYellow ? 48 : 0;
  std::vector<uint32_t> corner;
  for (const int dy : {3, 12}) {
    for (const int dx : {3, 12}) corner.push_back(Pixel(48 + dx, cornerRow + dy));
  }
  std::sort(corner.begin(), corner.end());
  EXPECT_EQ(corner, (std::vector<uint32_t>{kRed, kGreen, kBlue, kWhite}));
  EXPECT_EQ(Pixel(52, 60 - cornerRow), kYellow);
}

}  // namespace
