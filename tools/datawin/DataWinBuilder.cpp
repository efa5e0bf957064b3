// DataWinBuilder: the game's objects, rooms, paths and script list, and the file's assembly
// (see the header).
//
// Rooms form a grid named "roo_" + row + column: roo_00 and roo_01 side by side, roo_11 below
// roo_01. Each is walled on the 48-pixel grid of the enemies' planner, with a gap where it joins a
// neighbour, so the player can walk from room to room. Instances are created walls first, then
// the AI controller, the controllers and player (first room only), markers and world objects, and
// the enemies last, so every enemy finds the grid, the player and its post when it is created.
#include "tools/datawin/DataWinBuilder.h"

#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include "game/Game_Rows.h"
#include "tools/datawin/DataWinArt.h"
#include "tools/datawin/DataWinTestAssets.h"
#include "tools/gamefile/Gen8Writer.h"
#include "tools/gamefile/ObjtWriter.h"
#include "tools/gamefile/OptionChunkWriters.h"
#include "tools/gamefile/PathTmlnWriter.h"
#include "tools/gamefile/RoomWriter.h"
#include "tools/gamefile/ScptWriter.h"
#include "tools/gamefile/SprtFontWriter.h"

namespace datawin {

namespace {

using gamefile::ObjtEvent;
using gamefile::ObjtObject;

constexpr int kDwPageSize = 1024;
constexpr uint32_t kDwBytecodeVersion = 17;
constexpr int32_t kDwFirstInstanceId = 100000;
constexpr int32_t kDwNoSprite = -1;
// The header's usage mask of built-in families: bit 2 says the game reads gamepads.
constexpr uint64_t kDwUsageGamepads = 1ull << 2;
constexpr int kDwViewCount = 8;
constexpr int32_t kDwInstancesDepth = 100;
constexpr int32_t kDwFxDepth = 0;
// The floor: a plain colour under everything else, dark enough for the HUD's yellow coin count
// and white text to read on it, and still set apart from the grey walls.
constexpr int32_t kDwFloorDepth = 1000;
constexpr uint32_t kDwFloorColour = 0xFF2A2E34u;  // opaque; blue 0x2A, green 0x2E, red 0x34
constexpr int kDwGapCells = 3;
constexpr uint32_t kDwConstructorBit = 0x80000000u;  // the opening where two rooms join

struct DwObjectSpec {
  const char* name;
  int32_t sprite;
  int32_t parent;
  bool solid;
  bool persistent;
  int32_t depth;
};

// In object index order (DataWinBuilder.h).
const DwObjectSpec kDwObjects[kGameObjectCount] = {
    {"obj_ai_control", kDwNoSprite, -1, false, false, 0},
    {"obj_ai_ghoul", kSprGhoulWalk, kObjEnemyParent, false, false, 0},
    {"obj_ai_guard", kSprGuardWalk, kObjEnemyParent, false, false, 0},
    {"obj_enemy_parent", kDwNoSprite, -1, false, false, 0},
    {"obj_ai_roam", 33, kObjEnemyParent, false, false, 0},
    {"obj_ai_roam_four_dir", 24, kObjEnemyParent, false, false, 0},
    {"obj_ai_search_destroy", 35, kObjEnemyParent, false, false, 0},
    {"obj_ai_sentry", 39, kObjEnemyParent, false, false, 0},
    {"obj_ai_skeleton", kSprSkeletonWalk, kObjEnemyParent, false, false, 0},
    {"obj_block_effect", 13, -1, false, false, -10},
    {"obj_chest", 50, kObjObstacleParent, false, false, 0},  // coins start inside it: not solid
    {"obj_death_effect", kSprEnemyDeath, kObjEffect, false, false, -10},  // plays once and goes
    {"obj_control", kDwNoSprite, -1, false, true, -100},
    {"obj_effect", 10, -1, false, false, -10},
    {"obj_enemy_bullet", 46, -1, false, false, -5},
    {"obj_flag", 51, -1, false, false, 10},
    {"obj_coin", 48, -1, false, false, 0},
    {"obj_heart", 49, -1, false, false, 0},
    {"obj_obstacle_parent", kDwNoSprite, -1, false, false, 0},
    {"obj_wall", kSprWall, kObjSightBlocker, true, false, 0},
    // The player and the input tracker live for the whole run, like the controller: they are
    // placed in the first room only, and every room start finds them.
    {"obj_input_control", kDwNoSprite, -1, false, true, 0},
    {"obj_player", 1, -1, false, true, 0},
    {"obj_player_spawn", 56, -1, false, false, 0},
    {"obj_shrapnel", 47, -1, false, false, -5},
    {"obj_sight_blocker", kDwNoSprite, kObjObstacleParent, false, false, 0},
    {"obj_sign", 52, -1, false, false, 10},
};

// Event names as the row names spell them, with their event type.
struct DwEventName {
  const char* name;
  int32_t type;
};
const DwEventName kDwEventNames[] = {
    {"Create", 0}, {"Destroy", 1}, {"Alarm", 2}, {"Step", 3}, {"Collision", 4}, {"Keyboard", 5}, {"Mouse", 6},
    {"Other", 7}, {"Draw", 8}, {"KeyPress", 9}, {"KeyRelease", 10}, {"CleanUp", 12}, {"PreCreate", 14},
};
constexpr int32_t kDwEventAlarm = 2;

int32_t Dw_ObjectIndex(const std::string& name) {
  for (int32_t i = 0; i < kGameObjectCount; ++i)
    if (name == kDwObjects[i].name) return i;
  return -1;
}

// Splits "vls_Object_<object>_<Event>_<subtype or object>" into an event of an object. The object
// is the longest object name that the row starts with (obj_ai_roam and obj_ai_roam_four_dir).
void Dw_AddEventRow(std::vector<std::optional<ObjtObject>>& objects, int row) {
  static constexpr char kPrefix[] = "vls_Object_";
  const std::string name = kGameRowNames[row];
  if (name.rfind(kPrefix, 0) != 0) return;
  const std::string rest = name.substr(sizeof kPrefix - 1);
  int32_t object = -1;
  size_t objectLength = 0;
  for (int32_t i = 0; i < kGameObjectCount; ++i) {
    const size_t n = strlen(kDwObjects[i].name);
    if (n > objectLength && rest.size() > n && rest.compare(0, n, kDwObjects[i].name) == 0 && rest[n] == '_') {
      object = i;
      objectLength = n;
    }
  }
  if (object < 0) throw std::runtime_error("event row of no object: " + name);
  const std::string event = rest.substr(objectLength + 1);
  const size_t cut = event.find('_');
  const std::string kind = event.substr(0, cut), arg = event.substr(cut + 1);
  ObjtEvent e;
  e.type = -1;
  for (const DwEventName& en : kDwEventNames)
    if (kind == en.name) e.type = en.type;
  if (e.type < 0 || cut == std::string::npos) throw std::runtime_error("event row of no event: " + name);
  e.subtype = e.type == 4 ? Dw_ObjectIndex(arg) : std::stoi(arg);
  if (e.subtype < 0) throw std::runtime_error("collision row with no object: " + name);
  e.codeId = row;
  objects[static_cast<size_t>(object)]->events.push_back(e);
}

std::vector<std::optional<ObjtObject>> Dw_Objects() {
  std::vector<std::optional<ObjtObject>> objects(kGameObjectCount);
  for (int32_t i = 0; i < kGameObjectCount; ++i) {
    const DwObjectSpec& s = kDwObjects[i];
    ObjtObject o;
    o.name = std::string(s.name);
    o.spriteWord = static_cast<uint32_t>(s.sprite);
    o.solid = s.solid;
    o.persistent = s.persistent;
    o.parent = s.parent;
    o.depth = s.depth;
    objects[static_cast<size_t>(i)] = o;
  }
  for (int row = 0; row < kGameRowCount; ++row) Dw_AddEventRow(objects, row);
  // Alarms that only time something: the engine counts an alarm down only for an object with an
  // event for it, so these events exist without code. The alert marks of the enemies (10, 11) and
  // the player's dash and hurt timers (3, 4).
  auto timerOnly = [&](int32_t object, std::initializer_list<int32_t> alarms) {
    for (int32_t a : alarms) objects[static_cast<size_t>(object)]->events.push_back(ObjtEvent{kDwEventAlarm, a, -1});
  };
  for (int32_t enemy : {kObjAiGhoul, kObjAiGuard, kObjAiRoam, kObjAiRoamFourDir, kObjAiSearchDestroy, kObjAiSkeleton})
    timerOnly(enemy, {10, 11});
  timerOnly(kObjPlayer, {3, 4});
  return objects;
}

// ---- rooms -------------------------------------------------------------------------------------

constexpr int kDwCols = kRoomWidth / kCellSize;
constexpr int kDwRows = kRoomHeight / kCellSize;

struct DwRoomBuild {
  gamefile::RoomEntry room;
  int32_t* nextId;
  int creationCodes = 0;  // instances with a creation code so far (the number in its row name)

  int32_t Add(int32_t object, int x, int y, bool withCode = false) {
    gamefile::RoomInstanceRecord r;
    r.x = x;
    r.y = y;
    r.objectIndex = object;
    r.id = (*nextId)++;
    if (withCode) {
      const std::string row = "vls_RoomCC_" + room.name + "_" + std::to_string(creationCodes++) + "_Create";
      r.creationCode = GameRow_Find(row.c_str());
      if (r.creationCode < 0) throw std::runtime_error("no creation code row " + row);
    }
    room.instances.push_back(r);
    return r.id;
  }
  int CellX(int col) const { return col * kCellSize + kCellSize / 2; }
  int CellY(int row) const { return row * kCellSize + kCellSize / 2; }
};

enum DwEdge { kEdgeLeft = 1, kEdgeRight = 2, kEdgeTop = 4, kEdgeBottom = 8 };

// The border of walls with the openings of `open` edges, plus the inner walls given as cells.
void Dw_Walls(DwRoomBuild& b, int open, std::initializer_list<std::pair<int, int>> inner) {
  const int gapCol = (kDwCols - kDwGapCells) / 2, gapRow = (kDwRows - kDwGapCells) / 2;
  auto inColGap = [&](int c) { return c >= gapCol && c < gapCol + kDwGapCells; };
  auto inRowGap = [&](int r) { return r >= gapRow && r < gapRow + kDwGapCells; };
  for (int r = 0; r < kDwRows; ++r) {
    for (int c = 0; c < kDwCols; ++c) {
      const bool border = r == 0 || c == 0 || r == kDwRows - 1 || c == kDwCols - 1;
      if (!border) continue;
      if ((open & kEdgeLeft) && c == 0 && inRowGap(r)) continue;
      if ((open & kEdgeRight) && c == kDwCols - 1 && inRowGap(r)) continue;
      if ((open & kEdgeTop) && r == 0 && inColGap(c)) continue;
      if ((open & kEdgeBottom) && r == kDwRows - 1 && inColGap(c)) continue;
      b.Add(kObjWall, c * kCellSize, r * kCellSize);
    }
  }
  for (auto [c, r] : inner) b.Add(kObjWall, c * kCellSize, r * kCellSize);
}

// A spawn marker just inside each open edge.
void Dw_SpawnMarkers(DwRoomBuild& b, int open) {
  if (open & kEdgeLeft) b.Add(kObjPlayerSpawn, b.CellX(1), kRoomHeight / 2);
  if (open & kEdgeRight) b.Add(kObjPlayerSpawn, b.CellX(kDwCols - 2), kRoomHeight / 2);
  if (open & kEdgeTop) b.Add(kObjPlayerSpawn, kRoomWidth / 2, b.CellY(1));
  if (open & kEdgeBottom) b.Add(kObjPlayerSpawn, kRoomWidth / 2, b.CellY(kDwRows - 2));
}

gamefile::RoomEntry Dw_Finish(DwRoomBuild& b, int32_t* nextLayerId, int32_t width = kRoomWidth,
                              int32_t height = kRoomHeight) {
  gamefile::RoomEntry& room = b.room;
  room.width = width;
  room.height = height;
  room.speed = kGameSpeed;
  room.viewsEnabled = true;
  // Every view shows the whole room through the same port, so any camera answers the port size.
  for (int v = 0; v < kDwViewCount; ++v) {
    gamefile::RoomViewRecord view;
    view.visible = v == 0;
    view.viewWidth = view.portWidth = width;
    view.viewHeight = view.portHeight = height;
    room.views.push_back(view);
  }
  gamefile::RoomLayerRecord fx;
  fx.name = std::string("FX");
  fx.id = (*nextLayerId)++;
  fx.depth = kDwFxDepth;
  gamefile::RoomLayerRecord instances;
  instances.name = std::string("Instances");
  instances.id = (*nextLayerId)++;
  instances.depth = kDwInstancesDepth;
  for (const gamefile::RoomInstanceRecord& r : room.instances) instances.instanceIds.push_back(r.id);
  gamefile::RoomLayerRecord floor;
  floor.name = std::string("Floor");
  floor.id = (*nextLayerId)++;
  floor.depth = kDwFloorDepth;
  floor.dataType = gamefile::kRoomLayerBackground;
  floor.background.colour = kDwFloorColour;
  room.layers = {fx, instances, floor};
  return room;
}

constexpr int kDwGhoulCol0 = 6, kDwGhoulRow0 = 3;
constexpr int kDwGhoulCol1 = 13, kDwGhoulRow1 = 8;

// roo_00: the start, open to the right.
gamefile::RoomEntry Dw_Room00(int32_t* nextId, int32_t* nextLayer) {
  DwRoomBuild b{{}, nextId, 0};
  b.room.name = "roo_00";
  Dw_Walls(b, kEdgeRight, {{5, 3}, {5, 4}, {5, 7}, {5, 8}, {12, 5}, {12, 6}, {13, 5}, {13, 6}});
  b.Add(kObjAiControl, 0, 0);
  b.Add(kObjControl, 0, 0);
  b.Add(kObjInputControl, 0, 0);
  b.Add(kObjPlayer, b.CellX(2), kRoomHeight / 2);
  b.Add(kObjPlayerSpawn, b.CellX(1), kRoomHeight / 2);  // the start marker, left middle
  Dw_SpawnMarkers(b, kEdgeRight);
  b.Add(kObjSign, b.CellX(3), b.CellY(2), true);
  b.Add(kObjSign, b.CellX(3), b.CellY(9), true);
  b.Add(kObjChest, b.CellX(8), b.CellY(2));
  b.Add(kObjHeart, b.CellX(8), b.CellY(9));
  b.Add(kObjAiSkeleton, b.CellX(16), b.CellY(3));
  b.Add(kObjAiRoamFourDir, b.CellX(16), b.CellY(8));
  return Dw_Finish(b, nextLayer);
}

// roo_01: open to the left (roo_00) and below (roo_11).
gamefile::RoomEntry Dw_Room01(int32_t* nextId, int32_t* nextLayer) {
  DwRoomBuild b{{}, nextId, 0};
  b.room.name = "roo_01";
  Dw_Walls(b, kEdgeLeft | kEdgeBottom, {{9, 4}, {10, 4}, {9, 7}, {10, 7}, {4, 5}, {15, 6}});
  b.Add(kObjAiControl, 0, 0);
  Dw_SpawnMarkers(b, kEdgeLeft | kEdgeBottom);
  b.Add(kObjSign, b.CellX(2), b.CellY(2), true);
  b.Add(kObjChest, b.CellX(17), b.CellY(2));
  b.Add(kObjHeart, b.CellX(2), b.CellY(9));
  // The ghouls follow paths 0 and 1, which start where they stand.
  b.Add(kObjAiGhoul, b.CellX(kDwGhoulCol0), b.CellY(kDwGhoulRow0), true);
  b.Add(kObjAiGhoul, b.CellX(kDwGhoulCol1), b.CellY(kDwGhoulRow1), true);
  b.Add(kObjAiRoam, b.CellX(16), b.CellY(9));
  b.Add(kObjAiSearchDestroy, b.CellX(17), b.CellY(5));
  return Dw_Finish(b, nextLayer);
}

// roo_11: the last room, open at the top; five guards at their posts.
gamefile::RoomEntry Dw_Room11(int32_t* nextId, int32_t* nextLayer) {
  DwRoomBuild b{{}, nextId, 0};
  b.room.name = "roo_11";
  Dw_Walls(b, kEdgeTop, {{6, 6}, {7, 6}, {12, 6}, {13, 6}});
  b.Add(kObjAiControl, 0, 0);
  Dw_SpawnMarkers(b, kEdgeTop);
  b.Add(kObjSign, b.CellX(7), b.CellY(2), true);
  // Creation codes 1 to 10 pair them by eId: flags 1 to 5, then guards 5, 1, 2, 4, 3.
  const std::pair<int, int> flags[] = {{3, 3}, {16, 3}, {3, 9}, {16, 9}, {10, 9}};
  for (auto [c, r] : flags) b.Add(kObjFlag, b.CellX(c), b.CellY(r), true);
  const std::pair<int, int> guards[] = {{11, 8}, {4, 4}, {15, 4}, {15, 8}, {4, 8}};
  for (auto [c, r] : guards) b.Add(kObjAiGuard, b.CellX(c), b.CellY(r), true);
  b.Add(kObjAiSentry, b.CellX(10), b.CellY(4));
  return Dw_Finish(b, nextLayer);
}

std::vector<std::optional<gamefile::RoomEntry>> Dw_Rooms() {
  int32_t nextId = kDwFirstInstanceId;
  int32_t nextLayer = 1;
  // Built in room order: instance and layer ids count up through the rooms.
  gamefile::RoomEntry first = Dw_Room00(&nextId, &nextLayer);
  gamefile::RoomEntry second = Dw_Room01(&nextId, &nextLayer);
  gamefile::RoomEntry last = Dw_Room11(&nextId, &nextLayer);
  return {first, second, last};
}

std::vector<std::optional<gamefile::RoomEntry>> Dw_FixtureRooms(const std::vector<DataWinRoom>& specs) {
  int32_t nextId = kDwFirstInstanceId;
  int32_t nextLayer = 1;
  std::vector<std::optional<gamefile::RoomEntry>> rooms;
  for (const DataWinRoom& spec : specs) {
    DwRoomBuild b{{}, &nextId, 0};
    b.room.name = spec.name;
    if (spec.walled) {
      const int cols = spec.width / kCellSize, rows = spec.height / kCellSize;
      for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
          if (r == 0 || c == 0 || r == rows - 1 || c == cols - 1) b.Add(kObjWall, c * kCellSize, r * kCellSize);
        }
      }
    }
    for (auto [c, r] : spec.wallCells) b.Add(kObjWall, c * kCellSize, r * kCellSize);
    for (const DataWinInstance& i : spec.instances) {
      b.Add(i.object, i.x, i.y);
      if (i.creationCode.empty()) continue;
      b.room.instances.back().creationCode = GameRow_Find(i.creationCode.c_str());
      if (b.room.instances.back().creationCode < 0) throw std::runtime_error("no creation code row " + i.creationCode);
    }
    rooms.push_back(Dw_Finish(b, &nextLayer, spec.width, spec.height));
    DataWinTestAssets_AddTileLayers(spec, *rooms.back(), &nextLayer);
  }
  return rooms;
}

// Paths 0 and 1: closed loops through open cells of roo_01, each starting at its ghoul.
std::vector<std::optional<gamefile::PathEntry>> Dw_Paths() {
  auto cell = [](int c, int r) {
    return gamefile::PathPoint{static_cast<float>(c * kCellSize + kCellSize / 2), static_cast<float>(r * kCellSize + kCellSize / 2),
                               100.0f};
  };
  gamefile::PathEntry first;
  first.name = std::string("pth_ghoul_upper");
  first.closed = 1;
  first.points = {cell(kDwGhoulCol0, kDwGhoulRow0), cell(12, 3), cell(12, 2), cell(6, 2)};
  gamefile::PathEntry second;
  second.name = std::string("pth_ghoul_lower");
  second.closed = 1;
  second.points = {cell(kDwGhoulCol1, kDwGhoulRow1), cell(13, 9), cell(6, 9), cell(6, 8)};
  return {first, second};
}

// ---- pictures ----------------------------------------------------------------------------------

struct DwPictures {
  std::vector<gamefile::TpagEntry> entries;
  std::vector<std::vector<int>> spriteFrames;  // per sprite: its entries
  int fontEntry = -1;
  std::vector<ArtSprite> sprites;
  ArtFont font;
  std::vector<PixelCanvas> pages;
};

DwPictures Dw_Pictures() {
  DwPictures p;
  p.sprites = DataWinArt_Sprites();
  p.font = DataWinArt_Font(kGameFontFile);
  TextureAtlas atlas(kDwPageSize);
  auto place = [&](const PixelCanvas& c) {
    const AtlasPlace at = atlas.Add(c);
    gamefile::TpagEntry e;
    e.sourceX = static_cast<int16_t>(at.x);
    e.sourceY = static_cast<int16_t>(at.y);
    e.sourceWidth = e.targetWidth = e.fullWidth = static_cast<int16_t>(c.Width());
    e.sourceHeight = e.targetHeight = e.fullHeight = static_cast<int16_t>(c.Height());
    e.page = static_cast<int16_t>(at.page);
    p.entries.push_back(e);
    return static_cast<int>(p.entries.size()) - 1;
  };
  for (const ArtSprite& s : p.sprites) {
    std::vector<int> frames;
    for (const PixelCanvas& f : s.frames) frames.push_back(place(f));
    p.spriteFrames.push_back(frames);
  }
  p.fontEntry = place(p.font.sheet);
  p.pages = atlas.Pages();
  return p;
}

std::vector<std::optional<gamefile::SprtSprite>> Dw_Sprites(const DwPictures& pictures, const std::vector<gamefile::Label>& places) {
  std::vector<std::optional<gamefile::SprtSprite>> sprites;
  for (size_t i = 0; i < pictures.sprites.size(); ++i) {
    const ArtSprite& a = pictures.sprites[i];
    gamefile::SprtSprite s;
    s.name = a.name;
    s.width = a.width;
    s.height = a.height;
    s.left = a.left;
    s.right = a.right;
    s.top = a.top;
    s.bottom = a.bottom;
    s.originX = a.originX;
    s.originY = a.originY;
    s.speed = static_cast<float>(kSpriteFramesPerSecond);
    s.speedType = 0;
    for (int e : pictures.spriteFrames[i]) s.frames.push_back(places[static_cast<size_t>(e)]);
    sprites.push_back(s);
  }
  return sprites;
}

gamefile::FontEntry Dw_Font(const DwPictures& pictures, const std::vector<gamefile::Label>& places) {
  gamefile::FontEntry font;
  font.name = "fnt_game";
  font.face = "DejaVu Sans";
  font.size = static_cast<float>(pictures.font.size);
  font.first = 32;
  font.last = 126;
  font.page = places[static_cast<size_t>(pictures.fontEntry)];
  font.lineHeight = pictures.font.lineHeight;
  font.glyphs = pictures.font.glyphs;
  return font;
}

// The script list is the script rows of the compiled game, in row order: script id = row. The
// global scripts run at game start in the same order.
void Dw_Scripts(gamefile::GameFileWriter& w) {
  std::vector<std::optional<gamefile::ScptScript>> scripts;
  std::vector<int32_t> globalInit;
  for (int row = 0; row < kGameScriptRowCount; ++row) {
    const std::string name = kGameRowNames[row];
    // Struct literals are built by constructors, which the script list marks in bit 31.
    const bool constructor = row == kGameRowBulletConstructor;
    scripts.push_back(gamefile::ScptScript{name, constructor ? static_cast<int32_t>(static_cast<uint32_t>(row) | kDwConstructorBit) : row});
    if (name.rfind("vls_GlobalScript_", 0) == 0) globalInit.push_back(row);
  }
  gamefile::WriteSCPT(w, scripts);
  gamefile::WriteGLOB(w, globalInit);
}

}  // namespace

std::vector<uint8_t> DataWin_Build() { return DataWin_Build(DataWinOptions{}); }

std::vector<uint8_t> DataWin_Build(const DataWinOptions& options) {
  const bool fixture = !options.rooms.empty();
  gamefile::GameFileWriter w;
  gamefile::Gen8Header header;
  header.version = static_cast<uint8_t>(kDwBytecodeVersion);
  header.fileName = std::string("vorlane");
  header.projectName = std::string("Vorlane");
  header.displayName = std::string("Vorlane");
  header.windowWidth = fixture ? options.rooms.front().width : kRoomWidth;
  header.windowHeight = fixture ? options.rooms.front().height : kRoomHeight;
  header.functionMask = kDwUsageGamepads;
  header.frameRate = static_cast<float>(kGameSpeed);
  header.rooms = {kRoo00, kRoo01, kRoo11};
  if (fixture) {
    header.rooms.clear();
    for (size_t r = 0; r < options.rooms.size(); ++r) header.rooms.push_back(static_cast<int32_t>(r));
  }
  gamefile::WriteGEN8(w, header);

  const DwPictures pictures = Dw_Pictures();
  std::vector<gamefile::Label> places;
  gamefile::WriteTPAG(w, pictures.entries, &places);

  gamefile::WriteSPRT(w, Dw_Sprites(pictures, places));

  gamefile::WriteFONT(w, {Dw_Font(pictures, places)});

  gamefile::WritePATH(w, Dw_Paths());

  Dw_Scripts(w);

  std::vector<std::optional<ObjtObject>> objects = Dw_Objects();
  DataWinTestAssets_AddObjects(options, objects);
  gamefile::WriteOBJT(w, objects, kDwBytecodeVersion);
  gamefile::WriteROOM(w, fixture ? Dw_FixtureRooms(options.rooms) : Dw_Rooms());
  std::vector<gamefile::Label> spriteFirstFrames;
  for (const std::vector<int>& frames : pictures.spriteFrames)
    spriteFirstFrames.push_back(frames.empty() ? gamefile::Label{} : places[static_cast<size_t>(frames.front())]);
  DataWinTestAssets_WriteChunks(w, options, spriteFirstFrames);
  for (const auto& more : options.moreChunks) more(w);

  std::vector<gamefile::TxtrPage> pages;
  for (const PixelCanvas& page : pictures.pages) {
    gamefile::TxtrPage t;
    t.width = static_cast<uint32_t>(page.Width());
    t.height = static_cast<uint32_t>(page.Height());
    t.data = page.EncodePng();
    pages.push_back(t);
  }
  w.AddStringChunk();
  gamefile::WriteTXTR(w, pages);
  return w.Build();
}

}  // namespace datawin
