// The tile word and the tilemap built-ins, called through the registry as scripts call them.
#include <gtest/gtest.h>

#include <string>

#include "ConsoleCapture.h"
#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Room/Room_Tilemaps.h"
#include "Files/Run/Run_InitFunctions.h"
#include "Files/Sprite/Sprite.h"
#include "builtins/BuiltinTestKit.h"

namespace {

class TilemapBuiltins : public ::testing::Test {
 protected:
  void SetUp() override {
    InitVLSFunctions();
    CLayerManager::Init();
    Error_ClearLast();
    saved_ = g_ReleaseConsole;
    g_ReleaseConsole = &debug_;
    tileset_.tileWidth = 16;
    tileset_.tileHeight = 16;
    tileset_.tileCount = 4;
    tileset_.framesPerTile = 1;
    table_[0] = &tileset_;
    Background_SetTable(table_, 1);
    CurrentRoom = &room_;
    layer_ = CLayerManager::AddLayer(&room_, 0, "Tiles", kLayerTypeRoom);
  }
  void TearDown() override {
    CLayerManager::CleanUpRoomLayers(&room_);
    CurrentRoom = nullptr;
    Background_SetTable(nullptr, 0);
    g_ReleaseConsole = saved_;
    Error_ClearLast();
  }
  // A w x h tilemap at (x, 0) on the layer; its element id.
  int32_t Create(float x, int32_t w, int32_t h) {
    BuiltinCall c;
    c.Text("Tiles").Real(x).Real(0).Real(0).Real(w).Real(h);
    const RValue& r = c.RunByName("layer_tilemap_create");
    EXPECT_EQ(RValue_Kind(&r), VALUE_REF);
    return RefValue_IndexOf(r.v64);
  }
  static double Real(const char* name, std::initializer_list<double> args) {
    BuiltinCall c;
    for (double a : args) c.Real(a);
    return RValue_ToReal(&c.RunByName(name));
  }

  CRoom room_;
  CLayer* layer_ = nullptr;
  CBackground tileset_;
  CBackground* table_[1] = {};
  TestConsoleCapture debug_;
  tagIConsole* saved_ = nullptr;
};

TEST_F(TilemapBuiltins, TileWordBuildersKeepOtherBits) {
  struct Case {
    const char* name;
    std::initializer_list<double> args;
    double expected;
  } cases[] = {
      {"tile_set_mirror", {0, 1}, 268435456},
      {"tile_set_index", {268435456, 5}, 268435461},
      {"tile_get_index", {268435461}, 5},
      {"tile_get_mirror", {268435461}, 1},
      {"tile_set_index", {0, 0x80000}, 524288},
      {"tile_get_index", {524288}, 0},
      {"tile_set_flip", {0, 0.5}, 0},
      {"tile_set_flip", {0, 0.51}, 536870912},
      {"tile_set_rotate", {0, 1}, 1073741824},
      {"tile_set_empty", {4294967295.0}, -524288},
      {"tile_get_index", {2147483648.0}, 0},
      {"tile_get_index", {-2147483648.0}, 0},
      {"tile_get_empty", {524288}, 1},
      {"tile_get_empty", {3}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Real(c.name, c.args), c.expected) << c.name;
}

TEST_F(TilemapBuiltins, WrongCountsNameTheGetterAsTheTilemapFamily) {
  BuiltinCall c;
  c.Real(1).Real(2);
  EXPECT_EQ(RValue_ToReal(&c.RunByName("tile_get_index")), -1);
  EXPECT_EQ(Error_LastMessage().find("tilemap_tile_get_index() - wrong number of arguments") != std::string::npos, true)
      << Error_LastMessage();
}

TEST_F(TilemapBuiltins, CellsAreReadAndWrittenWithinTheMapAndTheTileSet) {
  const int32_t id = Create(0, 3, 2);
  EXPECT_EQ(Real("tilemap_get", {double(id), 0, 0}), 0);
  EXPECT_EQ(Real("tilemap_get", {double(id), 3, 0}), -1);
  EXPECT_EQ(Real("tilemap_get", {double(id), -1, 0}), -1);
  EXPECT_EQ(Real("tilemap_set", {double(id), 3, 1, 1}), 1);
  EXPECT_EQ(Real("tilemap_get", {double(id), 1, 1}), 3);
  // Index 4 is the tile count: refused with a warning, the cell kept.
  debug_.Take();
  EXPECT_EQ(Real("tilemap_set", {double(id), 4, 1, 1}), 0);
  EXPECT_NE(debug_.Take().find("tilemap_set() - tile index outside tile set size\n"), std::string::npos);
  EXPECT_EQ(Real("tilemap_get", {double(id), 1, 1}), 3);
  // Bit 31 is stored as it is and read back unsigned.
  EXPECT_EQ(Real("tilemap_set", {double(id), -2147483647.0, 0, 0}), 1);
  EXPECT_EQ(Real("tilemap_get", {double(id), 0, 0}), 2147483649.0);
  // A mask of 0 lets every index through.
  Real("tilemap_set_mask", {double(id), 0});
  EXPECT_EQ(Real("tilemap_set", {double(id), 7, 2, 0}), 1);
  EXPECT_EQ(Real("tilemap_get", {double(id), 2, 0}), 7);
}

TEST_F(TilemapBuiltins, PixelsMapToCellsFromTheLayerOffsetPosition) {
  const int32_t id = Create(10, 4, 2);
  Real("tilemap_set", {double(id), 1, 0, 0});
  Real("tilemap_set", {double(id), 2, 1, 0});
  Real("tilemap_set", {double(id), 3, 3, 1});
  EXPECT_EQ(Real("tilemap_get_cell_x_at_pixel", {double(id), 25.9, 0}), 0);
  EXPECT_EQ(Real("tilemap_get_cell_x_at_pixel", {double(id), 26, 0}), 1);
  EXPECT_EQ(Real("tilemap_get_at_pixel", {double(id), 25.9, 0}), 1);
  EXPECT_EQ(Real("tilemap_get_at_pixel", {double(id), 26, 0}), 2);
  EXPECT_EQ(Real("tilemap_get_at_pixel", {double(id), 10 + 16 * 4, 16}), -1);
  EXPECT_EQ(Real("tilemap_get_at_pixel", {double(id), 10 + 16 * 4 - 0.001, 16}), 3);
  EXPECT_EQ(Real("tilemap_get_at_pixel", {double(id), 9.9, 0}), -1);
  layer_->xoffset = 20;
  EXPECT_EQ(Real("tilemap_get_at_pixel", {double(id), 30, 0}), 1);
  EXPECT_EQ(Real("tilemap_set_at_pixel", {double(id), 2, 30, 0}), 1);
  EXPECT_EQ(Real("tilemap_get", {double(id), 0, 0}), 2);
}

// A map 200 000 000 cells wide is 3.2e9 pixels of 16: wider than int32, and still every pixel on
// it names its cell (the cells are never touched but the one set, so no memory is spent on them).
TEST_F(TilemapBuiltins, PixelsOfAMapWiderThanTheIntRangeStillNameTheirCells) {
  constexpr double kCells = 200000000.0;
  const int32_t id = Create(0, static_cast<int32_t>(kCells), 1);
  ASSERT_EQ(Real("tilemap_get_width", {double(id)}), kCells);
  Real("tilemap_set", {double(id), 2, 187500000, 0});
  struct Case {
    double x;
    double tile;
  };
  for (const Case& c : {Case{3e9, 2}, Case{3e9 - 256, 0}, Case{16 * kCells - 256, 0}, Case{16 * kCells, -1}}) {
    EXPECT_EQ(Real("tilemap_get_at_pixel", {double(id), c.x, 0}), c.tile) << c.x;
  }
}

TEST_F(TilemapBuiltins, ResizingKeepsTheTopLeftBlockAndNeverGoesBelowOne) {
  const int32_t id = Create(0, 2, 2);
  Real("tilemap_set", {double(id), 1, 0, 0});
  Real("tilemap_set", {double(id), 2, 1, 0});
  Real("tilemap_set", {double(id), 3, 0, 1});
  Real("tilemap_set_width", {double(id), 3});
  Real("tilemap_set_height", {double(id), 3});
  EXPECT_EQ(Real("tilemap_get_width", {double(id)}), 3);
  EXPECT_EQ(Real("tilemap_get", {double(id), 1, 0}), 2);
  EXPECT_EQ(Real("tilemap_get", {double(id), 0, 1}), 3);
  EXPECT_EQ(Real("tilemap_get", {double(id), 2, 2}), 0);
  Real("tilemap_set_width", {double(id), 0});
  EXPECT_EQ(Real("tilemap_get_width", {double(id)}), 1);
  EXPECT_EQ(Real("tilemap_get", {double(id), 0, 0}), 1);
  EXPECT_EQ(Real("tilemap_get", {double(id), 0, 1}), 3);
}

// A map made with an empty side keeps its size and has no cells: every built-in that needs cells
// says so, and a resize gives it cells.
TEST_F(TilemapBuiltins, CreateWithAnEmptySideMakesAMapWithoutCells) {
  struct Size {
    int32_t w, h;
    double readW, readH;
  };
  struct Call {
    const char* name;
    std::initializer_list<double> after;  // arguments after the id
    double answer;
    const char* error;    // through the error path, or null
    const char* warning;  // on the console, or null
  };
  const Call calls[] = {
      {"tilemap_set", {1, 0, 0}, 0, nullptr, "tilemap_set() - tilemap is 0 by 0, not setting anything\n"},
      {"tilemap_get", {0, 0}, -1, "tilemap_get() - tilemap element corrupted", nullptr},
      {"tilemap_clear", {1}, -1, "tilemap_clear() - tilemap element corrupted", nullptr},
      {"draw_tilemap", {0, 0}, -1, "draw_tilemap() - tilemap element corrupted", nullptr},
      {"tilemap_get_at_pixel", {0, 0}, -1, "tilemap_get_at_pixel() - tilemap element corrupted", nullptr},
  };
  for (const Size& size : {Size{0, 0, 0, 0}, Size{4, 0, 4, 0}, Size{0, 3, 0, 3}, Size{-2, 3, 0, 3}}) {
    const int32_t id = Create(0, size.w, size.h);
    EXPECT_EQ(Real("tilemap_get_width", {double(id)}), size.readW) << size.w << " x " << size.h;
    EXPECT_EQ(Real("tilemap_get_height", {double(id)}), size.readH) << size.w << " x " << size.h;
    for (const Call& c : calls) {
      Error_ClearLast();
      debug_.Take();
      BuiltinCall call;
      call.Real(id);
      for (double a : c.after) call.Real(a);
      EXPECT_EQ(RValue_ToReal(&call.RunByName(c.name)), c.answer) << c.name << " " << size.w << " x " << size.h;
      EXPECT_EQ(Error_LastMessage(), c.error != nullptr ? c.error : "") << c.name;
      const std::string console = debug_.Take();
      if (c.warning != nullptr) EXPECT_NE(console.find(c.warning), std::string::npos) << c.name << ": " << console;
    }
  }
  // Resizing keeps its own rule: an empty side becomes 1, and the map has cells from then on.
  const int32_t id = Create(0, 4, 0);
  Real("tilemap_set_height", {double(id), 2});
  EXPECT_EQ(Real("tilemap_get_height", {double(id)}), 2);
  EXPECT_EQ(Real("tilemap_set", {double(id), 1, 3, 1}), 1);
  EXPECT_EQ(Real("tilemap_get", {double(id), 3, 1}), 1);
}

TEST_F(TilemapBuiltins, DestroyedTilemapIsNotFoundAtOnce) {
  const int32_t id = Create(0, 2, 2);
  EXPECT_EQ(Real("layer_tilemap_exists", {double(layer_->id), double(id)}), 1);  // a number is a layer id
  BuiltinCall exists;
  exists.Text("tiles").Real(id);
  EXPECT_EQ(RValue_ToReal(&exists.RunByName("layer_tilemap_exists")), 1);
  Real("layer_tilemap_destroy", {double(id)});
  debug_.Take();
  EXPECT_EQ(Real("tilemap_get", {double(id), 0, 0}), -1);
  EXPECT_NE(debug_.Take().find("tilemap_get() - couldn't find specified tilemap\n"), std::string::npos);
  BuiltinCall again;
  again.Text("Tiles").Real(id);
  EXPECT_EQ(RValue_ToReal(&again.RunByName("layer_tilemap_exists")), 0);
}

TEST_F(TilemapBuiltins, GetIdPrefersTheTilemapNamedAsTheLayerElseTheLast) {
  Create(0, 1, 1);
  Create(0, 1, 1);
  BuiltinCall c;
  c.Text("Tiles");
  EXPECT_EQ(RefValue_IndexOf(c.RunByName("layer_tilemap_get_id").v64), layer_->last->id);
  const int32_t a = layer_->first->id;
  CLayerElement* named = layer_->first;
  named->name = "TILES";
  EXPECT_EQ(RefValue_IndexOf(c.RunByName("layer_tilemap_get_id").v64), a);
  named->name = nullptr;
}

TEST_F(TilemapBuiltins, GlobalMaskIsKeptUntilLayersAreReadAgain) {
  Real("tilemap_set_global_mask", {255});
  EXPECT_EQ(Real("tilemap_get_global_mask", {}), 255);
  CLayerManager::Init();
  EXPECT_EQ(Real("tilemap_get_global_mask", {}), 2147483647.0);
}

// The collision mask: the tile set's own sprite until another is set; a mask of another size is
// reported and taken all the same; a missing sprite or element changes nothing.
TEST_F(TilemapBuiltins, CollisionMaskDefaultsToTheTileSetSpriteAndTakesAnother) {
  CSprite own, same, smaller;
  own.width = same.width = 64;
  own.height = same.height = 16;
  smaller.width = 32;
  smaller.height = 16;
  CSprite* sprites[3] = {&own, &same, &smaller};
  Sprite_SetTable(sprites, 3);
  tileset_.spriteIndex = 0;
  const int32_t id = Create(0, 2, 2);
  auto colmask = [&](double element) {
    BuiltinCall c;
    const RValue& r = c.Real(element).RunByName("layer_tilemap_get_colmask");
    EXPECT_EQ(RValue_Kind(&r), VALUE_REF);
    EXPECT_EQ(RefValue_TypeOf(r.v64), kRefTypeSprite);
    return RefValue_IndexOf(r.v64);
  };
  auto setColmask = [&](double element, int32_t sprite) {
    BuiltinCall c;
    return RValue_ToReal(&c.Real(element).Ref(kRefTypeSprite, sprite).RunByName("layer_tilemap_set_colmask"));
  };
  EXPECT_EQ(colmask(id), 0);
  EXPECT_EQ(colmask(id + 100), -1);  // no such tilemap: the default, silently

  EXPECT_EQ(setColmask(id, 1), 0);
  EXPECT_EQ(Error_LastMessage(), "");
  EXPECT_EQ(colmask(id), 1);

  EXPECT_EQ(setColmask(id, 2), 0);
  EXPECT_NE(Error_LastMessage().find("layer_tilemap_set_colmask size mismatch, expecting 64 by 16 and received 32 by 16"),
            std::string::npos)
      << Error_LastMessage();
  EXPECT_EQ(colmask(id), 2);

  Error_ClearLast();
  EXPECT_EQ(setColmask(id, 7), -1);  // outside the sprite table: reported by the getter, nothing set
  EXPECT_NE(Error_LastMessage(), "");
  EXPECT_EQ(colmask(id), 2);
  EXPECT_EQ(setColmask(id + 100, 1), -1);

  // Without a tile set the map keeps its own mask, but none can be set or derived.
  BuiltinCall tileset;
  tileset.Real(id).Real(5).RunByName("tilemap_tileset");
  EXPECT_EQ(colmask(id), 2);
  EXPECT_EQ(setColmask(id, 1), -1);
  Sprite_SetTable(nullptr, 0);
}

}  // namespace
