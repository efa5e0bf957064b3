// Tilemap targets: tile look-up with the checks on script-set words, the coarse and precise
// tests, and tilemaps inside target arrays.
#include "collision/CollisionTestKit.h"

namespace collision_test {
namespace {

constexpr int32_t kMapId = 7;

class TilemapTest : public CollisionTest {
 protected:
  // A 4×2 map of 16-pixel tiles at (100, 50) whose tileset has 3 tiles and 2 animation frames;
  // its mask sprite is precise and holds the left half of tile 1 only.
  void SetUpMap() {
    maskSprite_ = AddSprite(48, 16, 0, 0, kCollisionKindPrecise);
    for (int x = 0; x < 8; ++x)
      for (int y = 0; y < 16; ++y) SpriteAt(maskSprite_)->SetMaskPixel(0, 16 + x, y, true);
    tileset_.tileWidth = tileset_.tileHeight = 16;
    tileset_.tileCount = 3;
    tileset_.framesPerTile = 2;
    tileset_.spriteIndex = maskSprite_;
    tileset_.frameTable = {0, 0, 1, 1, 2, 2};
    map_.id = kMapId;
    map_.tilesetIndex = 0;
    map_.x = 100.0f, map_.y = 50.0f;
    map_.width = 4, map_.height = 2;
    map_.tiles = {1, 0, 0, 0, 0, 0, 0, 2};
    elements_[0] = &map_;
    tilesets_[0] = &tileset_;
    Tilemap_SetTables(elements_, 1, tilesets_, 1);
  }

  bool Point(float x, float y) { return Tilemap_PointPlace(x, y, kMapId, nullptr); }

  CTileset tileset_;
  CTilemapElement map_;
  CTilemapElement* elements_[1] = {};
  CTileset* tilesets_[1] = {};
  int32_t maskSprite_ = -1;
};

TEST_F(TilemapTest, ScriptSetWordsPastTheTilesetCountAsEmpty) {
  SetUpMap();
  tileset_.frameTable.resize(3 * 2);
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
      {1 | (1u << 28), 0.0f, true},
  };
  for (const auto& c : cases) {
    map_.tiles[0] = c.word;
    map_.animationFrame = c.frame;
    uint32_t word = 0;
    EXPECT_EQ(Tilemap_CellTile(&map_, &tileset_, 0, 0, &word) != 0, c.hit) << std::hex << c.word << " frame " << c.frame;
    BuiltinCall rect;
    rect.Real(100).Real(50).Real(110).Real(60).Ref(kRefTypeTilemap, kMapId).Bool(false).Bool(false);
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
  map_.tiles[0] = 1 | kTileMirror;
  EXPECT_FALSE(Point(102.0f, 55.0f));
  EXPECT_TRUE(Point(112.0f, 55.0f));
  map_.tileMask = ~kTileIndexMask;
  EXPECT_FALSE(Point(112.0f, 55.0f)) << "a tile mask without index bits clears every tile";
}

TEST_F(TilemapTest, ArraysOfTargetsAndInstancesPlacedOnTiles) {
  SetUpMap();
  SpriteAt(maskSprite_)->collisionKind = kCollisionKindBox;  // coarse tiles
  StartGame({ObjS("obj_box", kSquare)});
  CInstance* me = At(0, 0.0f, 0.0f);
  BuiltinCall onTile;
  onTile.Real(150.0).Real(66.0).Ref(kRefTypeTilemap, kMapId);  // over tile 2 at cell (3, 1)
  EXPECT_TRUE(Truth(Call("place_meeting", me, onTile)));
  BuiltinCall touching;
  touching.Real(84.0).Real(50.0).Ref(kRefTypeTilemap, kMapId);  // box right edge = map left edge
  EXPECT_FALSE(Truth(Call("place_meeting", me, touching)));
  EXPECT_EQ(me->x, 0.0f);

  // An array target answers the tilemap when it is listed first and hit.
  CInstance* other = At(0, 100.0f, 50.0f);
  RValue array;
  array.pRefArray = Array_Create();
  array.flags = 0;
  array.kind = VALUE_ARRAY;
  RValue ref;
  ref.flags = 0, ref.kind = VALUE_REF, ref.v64 = RefValue_Make(kRefTypeTilemap, kMapId);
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

TEST_F(TilemapTest, MissingTilesetIsReported) {
  SetUpMap();
  map_.tilesetIndex = 5;
  EXPECT_FALSE(Point(102.0f, 55.0f));
  EXPECT_EQ(LastReport(), "Tilemap_PointPlace() - could not find tileset for this map");
}

}  // namespace
}  // namespace collision_test
