// DataWinBuilder: builds the game's data file (data.win): pixel-art sprites drawn by code on
// texture pages, the game's font, the objects, the three rooms with their walls, markers and
// creation codes, the ghouls' paths, and the script list of the compiled game.
//
// Owns: the game's asset tables (which index is which asset). The compiled game names assets by
// these indices; the constants below are the ones its scripts and tests rely on.
// Does not: hold game code; script, event and creation-code ids are rows of game/Game_Rows.h.
// Threads: none. The result is a pure function of the code: the same bytes on every build.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tools/gamefile/GameFileWriter.h"
#include "tools/gamefile/ShdrWriter.h"

namespace datawin {

// Object indices.
enum GameObject : int32_t {
  kObjAiControl = 0,
  kObjAiGhoul = 1,
  kObjAiGuard = 2,
  kObjEnemyParent = 3,
  kObjAiRoam = 4,
  kObjAiRoamFourDir = 5,
  kObjAiSearchDestroy = 6,
  kObjAiSentry = 7,       // the one enemy with the short hurt and no knock-back
  kObjAiSkeleton = 8,
  kObjBlockEffect = 9,
  kObjChest = 10,
  kObjDeathEffect = 11,
  kObjControl = 12,
  kObjEffect = 13,
  kObjEnemyBullet = 14,
  kObjFlag = 15,
  kObjCoin = 16,
  kObjHeart = 17,
  kObjObstacleParent = 18,
  kObjWall = 19,
  kObjInputControl = 20,
  kObjPlayer = 21,
  kObjPlayerSpawn = 22,
  kObjShrapnel = 23,
  kObjSightBlocker = 24,
  kObjSign = 25,
  kGameObjectCount = 26,
};

// Sprite indices the game's code names by number (the rest it names by asset name).
enum GameSprite : int32_t {
  kSprAlert = 0,          // two frames: first and second alert mark
  kSprWall = 9,
  kSprEnemyDeath = 11,
  kSprDeadMask = 12,
  kSprGhoulAttack = 14,
  kSprGhoulWalk = 18,
  kSprGuardMask = 22,
  kSprGuardWalk = 23,
  kSprSkeletonAttack = 41,
  kSprSkeletonWalk = 45,
};

constexpr int32_t kCellSize = 48;
constexpr int32_t kRoomWidth = 960;   // 20 x 12 cells of the enemies' planning grid
constexpr int32_t kRoomHeight = 576;
constexpr int32_t kGameSpeed = 60;
constexpr int32_t kSpriteFramesPerSecond = kGameSpeed;  // image_speed 1 advances one frame a step

// Room indices, in the room order of the header: the game starts in roo_00.
enum GameRoom : int32_t { kRoo00 = 0, kRoo01 = 1, kRoo11 = 2, kGameRoomCount = 3 };

// Fixture rooms for the game's tests and benchmarks, in place of the game's own three: the same
// assets, objects and scripts, rooms built to order. Walls come first in creation order, then
// the instances as listed, so a test puts the enemies last as the game does.
struct DataWinInstance {
  int32_t object = 0;
  int32_t x = 0;
  int32_t y = 0;
  std::string creationCode;  // a row name of the compiled game ("vls_RoomCC_..."); empty: none
};

// A tile layer of a fixture room: the cells row by row, a tile word each (0 the empty tile).
struct DataWinTileLayer {
  std::string name = "Tiles";
  int32_t depth = 200;
  int32_t tileset = 0;
  int32_t tilesWide = 0, tilesHigh = 0;
  std::vector<uint32_t> cells;
};

struct DataWinRoom {
  std::string name = "roo_test";
  int32_t width = kRoomWidth;
  int32_t height = kRoomHeight;
  bool walled = false;                         // a wall on every border cell of the 48-pixel grid
  std::vector<std::pair<int32_t, int32_t>> wallCells;  // further walls, as (column, row)
  std::vector<DataWinInstance> instances;
  std::vector<DataWinTileLayer> tileLayers;  // after the room's own layers
};

// Assets a test's game holds beyond the game's own (DataWinTestAssets.cpp writes them), each after
// the game's in its table: objects from index kGameObjectCount, tilesets and shaders from 0.
struct DataWinObject {
  std::string name;
  int32_t sprite = -1;
  int32_t parent = -1;  // it has no events of its own: it runs its parent's
};
struct DataWinTileset {
  std::string name;
  int32_t sprite = 0;  // its picture is this sprite's first frame
  int32_t tileWidth = 16, tileHeight = 16;
  int32_t columns = 1;
  int32_t tileCount = 1;
};

struct DataWinOptions {
  std::vector<DataWinRoom> rooms;  // empty: the game's rooms
  std::vector<DataWinObject> objects;
  std::vector<DataWinTileset> tilesets;
  std::vector<gamefile::ShdrShader> shaders;
  // Further chunks a fixture's game holds beside the game's own, written after the rooms.
  std::vector<std::function<void(gamefile::GameFileWriter&)>> moreChunks;
};

// The whole data file.
std::vector<uint8_t> DataWin_Build();
std::vector<uint8_t> DataWin_Build(const DataWinOptions& options);

}  // namespace datawin
