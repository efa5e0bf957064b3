// Tilemap targets: tile look-up with the checks on script-set words, the coarse and precise
// tests, and tilemaps inside target arrays.
#include "collision/CollisionTestKit.h"

#include <cmath>

namespace collision_test {
namespace {

class TilemapTest : public CollisionTest {
 protected:
  // A 4×2 map of 16-pixel tiles on a layer of the current room, the element at (90, 45) on a
  // layer offset by (10, 5), so its tiles start at (100, 50); its tile set has 3 tiles and 2
  // animation frames, and its mask sprite is precise and holds the left half of tile 1 only.
  void SetUpMap() {
    maskSprite_ = AddSprite(48, 16, 0, 0, kCollisionKindPrecise);
    for (int x = 0; x < 8; ++x)
      for (int y = 0; y < 16; ++y) SpriteAt(maskSprite_)->SetMaskPixel(0, 16 + x, y, true);
    tileFrames_ = {0, 0, 1, 1, 2, 2};
    tileset_.tileWidth = tileset_.tileHeight = 16;
    tileset_.tileCount = 3;
    tileset_.framesPerTile = 2;
    tileset_.spriteIndex = maskSprite_;
    tileset_.tileFrames = tileFrames_.data();
    tilesets_[0] = &tileset_;
    Background_SetTable(tilesets_, 1);
    CLayer* layer = CLayerManager::AddLayer(Room(), 0, "tiles", kLayerTypeRoom);
    layer->xoffset = 10.0f, layer->yoffset = 5.0f;
    map_ = static_cast<CLayerTilemapElement*>(CLayerManager::NewElement(kLayerElementTilemap));
    map_->tileset = 0;
    map_->x = 90.0f, map_->y = 45.0f;
    map_->width = 4, map_->height = 2;
    map_->cells = static_cast<uint32_t*>(calloc(8, sizeof(uint32_t)));
    map_->cells[0] = 1;
    map_->cells[7] = 2;
    mapId_ = CLayerManager::AddNewElement(Room(), layer, map_, true);
  }

  bool Point(float x, float y) { return Tilemap_PointPlace(x, y, mapId_, nullptr); }

  CBackground tileset_;
  std::vector<uint32_t> tileFrames_;
  CBackground* tilesets_[1] = {};
  CLayerTilemapElement* map_ = nullptr;  // owned by the room's layer
  int32_t mapId_ = -1;
  int32_t maskSprite_ = -1;
};

TEST_F(TilemapTest, ScriptSetWordsPastTheTilesetCountAsEmpty) {
  SetUpMap();
  const struct {
    uint32_t word;
    float frame;
    bool hit;
  } cases[] = {
      {1, 0.0f, true},         {2, 1.0f, true},
      {3, 0.0f, false},        // index past the tileset's tiles
      {0x7FFFF, 0.0f, false},  // the largest index a word holds
      {1, 2.0f, false},        // frame past the frames per tile
      {1, -1.0f, false},       // negative frame
      {1, std::nanf(""), false},
      {1 | (1u << 28), 0.0f, true},
  };
  for (const auto& c : cases) {
    map_->cells[0] = c.word;
    map_->frame = c.frame;
    uint32_t word = 0;
    EXPECT_EQ(Tilemap_CellTile(map_, &tileset_, 0, 0, &word) != 0, c.hit) << std::hex << c.word << " frame " << c.frame;
    BuiltinCall rect;
    rect.Real(100).Real(50).Real(110).Real(60).Ref(kRefTypeTilemap, mapId_).Bool(false).Bool(false);
    EXPECT_EQ(RValue_Kind(&Call("collision_rectangle", nullptr, rect)) == VALUE_REF &&
                  RefValue_TypeOf(rect.result.v64) == kRefTypeTilemap,
              c.hit)
        << std::hex << c.word;
  }
}

TEST_F(TilemapTest, PreciseMasksAndMirroring) {
  SetUpMap();
  EXPECT_TRUE(Point(102.0f, 55.0f));   // left half of tile 1 is set
  EXPECT_FALSE(Point(112.0f, 55.0f));  // right half is clear
  EXPECT_FALSE(Point(100.0f + 64.0f, 55.0f));  // the map's right edge is outside
  map_->cells[0] = 1 | kTileMirror;
  EXPECT_FALSE(Point(102.0f, 55.0f));
  EXPECT_TRUE(Point(112.0f, 55.0f));
  map_->mask = ~kTileIndexMask;
  EXPECT_FALSE(Point(112.0f, 55.0f)) << "a tile mask without index bits clears every tile";
}

TEST_F(TilemapTest, ArraysOfTargetsAndInstancesPlacedOnTiles) {
  SetUpMap();
  SpriteAt(maskSprite_)->collisionKind = kCollisionKindBox;  // coarse tiles
  StartGame({ObjS("obj_box", kSquare)});
  CInstance* me = At(0, 0.0f, 0.0f);
  BuiltinCall onTile;
  onTile.Real(150.0).Real(66.0).Ref(kRefTypeTilemap, mapId_);  // over tile 2 at cell (3, 1)
  EXPECT_TRUE(Truth(Call("place_meeting", me, onTile)));
  BuiltinCall touching;
  touching.Real(84.0).Real(50.0).Ref(kRefTypeTilemap, mapId_);  // box right edge = map left edge
  EXPECT_FALSE(Truth(Call("place_meeting", me, touching)));
  EXPECT_EQ(me->x, 0.0f);

  // An array target answers the tilemap when it is listed first and hit.
  CInstance* other = At(0, 100.0f, 50.0f);
  RValue array;
  array.pRefArray = Array_Create();
  array.flags = 0;
  array.kind = VALUE_ARRAY;
  RValue ref;
  ref.flags = 0, ref.kind = VALUE_REF, ref.v64 = RefValue_Make(kRefTypeTilemap, mapId_);
  Array_SetElement(&array, &ref, nullptr, 0);
  RValue obj;
  RValue_InitReal(&obj, 0.0);
  Array_SetElement(&array, &obj, nullptr, 1);
  BuiltinCall place;
  place.Real(100.0).Real(50.0).Value(array);
  const RValue& hit = Call("instance_place", me, place);
  EXPECT_EQ(RValue_Kind(&hit), VALUE_REF);
  EXPECT_EQ(RefValue_TypeOf(hit.v64), kRefTypeTilemap);
  (void)other;
  RValue_Free(&array);
}

// Tilemaps are the room's own layer elements: only a tilemap element on a layer is one, and
// none is found once it waits to be destroyed.
TEST_F(TilemapTest, OnlyLiveTilemapElementsOfTheRoomAreHit) {
  SetUpMap();
  EXPECT_TRUE(Point(102.0f, 55.0f));
  CLayer* layer = CLayerManager::GetLayerFromName(Room(), "tiles");
  const int32_t spriteId = CLayerManager::AddNewElement(Room(), layer, CLayerManager::NewSpriteElement(), true);
  EXPECT_FALSE(Tilemap_PointPlace(102.0f, 55.0f, spriteId, nullptr));
  EXPECT_FALSE(Tilemap_CollisionRect(0.0f, 0.0f, 500.0f, 500.0f, spriteId, nullptr, false));
  layer->xoffset = std::nanf("");
  EXPECT_FALSE(Tilemap_CollisionRect(0.0f, 0.0f, 500.0f, 500.0f, mapId_, nullptr, false)) << "a map at no place";
  layer->xoffset = 0.0f;  // the tiles now start at x = 90
  EXPECT_TRUE(Point(90.0f, 55.0f));
  EXPECT_FALSE(Point(90.0f + 64.0f, 55.0f));
  CLayerManager::DeferDestroy(map_);
  EXPECT_FALSE(Point(90.0f, 55.0f));
  CLayerManager::FlushDeferredDestroys(Room());
  EXPECT_FALSE(Point(90.0f, 55.0f));
}

// Tile 1 at (100, 50)-(116, 66) is set in its left half only (x below 108).
TEST_F(TilemapTest, LinesAreSteppedThroughTheTileMask) {
  SetUpMap();
  const struct {
    float x1, y1, x2, y2;
    bool mirrored;
    bool coarse, precise;
  } cases[] = {
      {109.0f, 55.0f, 115.0f, 55.0f, false, true, false},  // only the clear half
      {95.0f, 55.0f, 104.0f, 55.0f, false, true, true},    // from outside into the set half
      {104.0f, 55.0f, 95.0f, 55.0f, false, true, true},    // the same, right to left
      {109.0f, 55.0f, 115.0f, 55.0f, true, true, true},    // mirrored: the set half is on the right
      {112.0f, 40.0f, 112.0f, 60.0f, false, true, false},  // vertical, through the clear half
      {104.0f, 40.0f, 104.0f, 60.0f, false, true, true},
      {108.5f, 45.0f, 120.0f, 56.5f, false, true, false},  // diagonal through the clear corner
      {116.0f, 55.0f, 130.0f, 55.0f, false, false, false}, // starts at the tile's right edge
      {60.0f, 40.0f, 90.0f, 48.0f, false, false, false},   // wholly before the map
      {104.0f, 55.0f, 104.0f, 55.0f, false, true, true},   // one point
  };
  for (const auto& c : cases) {
    map_->cells[0] = c.mirrored ? (1 | kTileMirror) : 1;
    EXPECT_EQ(Tilemap_CollisionLine(c.x1, c.y1, c.x2, c.y2, mapId_, nullptr, false), c.coarse)
        << "coarse " << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
    EXPECT_EQ(Tilemap_CollisionLine(c.x1, c.y1, c.x2, c.y2, mapId_, nullptr, true), c.precise)
        << "precise " << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
  }
  BuiltinCall call;
  call.Real(109).Real(55).Real(115).Real(55).Ref(kRefTypeTilemap, mapId_).Bool(true).Bool(false);
  EXPECT_EQ(HitId(Call("collision_line", nullptr, call)), -4);
}

// Ellipses count the pixels inside the ellipse, not its box.
TEST_F(TilemapTest, EllipsesSamplePixelsInsideTheEllipse) {
  SetUpMap();
  const struct {
    float cx, cy, r;
    bool coarse, precise;
  } cases[] = {
      {112.0f, 70.0f, 5.0f, true, false},   // the box reaches set pixels below-left; the circle does not
      {104.0f, 70.0f, 5.0f, true, true},    // reaches up into the set half
      {120.0f, 70.0f, 5.0f, false, false},  // box over the tile's corner, circle outside it
      {96.0f, 58.0f, 3.0f, false, false},   // left of the map
      {96.0f, 58.0f, 4.6f, true, true},     // just into the tile's first column
      {150.0f, 74.0f, 3.0f, true, false},   // tile 2 at cell (3, 1): its mask cell is clear
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Tilemap_CollisionEllipse(c.cx - c.r, c.cy - c.r, c.cx + c.r, c.cy + c.r, mapId_, nullptr, false), c.coarse)
        << "coarse " << c.cx << "," << c.cy << " r " << c.r;
    EXPECT_EQ(Tilemap_CollisionEllipse(c.cx - c.r, c.cy - c.r, c.cx + c.r, c.cy + c.r, mapId_, nullptr, true), c.precise)
        << "precise " << c.cx << "," << c.cy << " r " << c.r;
  }
}

TEST_F(TilemapTest, MissingTilesetIsReported) {
  SetUpMap();
  map_->tileset = 5;
  EXPECT_FALSE(Point(102.0f, 55.0f));
  EXPECT_EQ(LastReport(), "Tilemap_PointPlace() - could not find tileset for this map");
}

}  // namespace
}  // namespace collision_test
