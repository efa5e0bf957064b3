// The game's data file as the data builder writes it: the same bytes every time, the assets at the
// indices and with the names the game's code relies on, rooms whose instances the code can find
// and pair up, a script list that matches the compiled game's rows, and a headless run of the
// built runner that loads it and enters the main loop.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Files/Code/Code_Link.h"
#include "Files/Graphics/Graphics_Font.h"
#include "Files/Graphics_API/PNG_Main.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Code_VariableAccess.h"
#include "Files/Code/RValue.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Event.h"
#include "Files/Object/Object.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/GameHeader.h"
#include "Files/Run/LoadGame.h"
#include "Files/Run/TexturePages.h"
#include "Files/Script/Script_Table.h"
#include "Files/Sprite/Sprite.h"
#include "game/Game_Rows.h"
#include "tests/TestDeadline.h"
#include "tests/runner/ChildProcess.h"
#include "tools/datawin/DataWinBuilder.h"

namespace {

using namespace datawin;

class GameData : public ::testing::Test {
 protected:
  void SetUp() override {
    RunnerUnloadGame();
    GameHeader_SetInAWindow(false);
    image_ = DataWin_Build();
    // As the runner loads: the compiled game's record first, so events and codes bind to its rows.
    ASSERT_TRUE(CompiledLink_Load());
    Code_Load(image_.data(), static_cast<uint32_t>(image_.size()));
    ASSERT_TRUE(ProcessChunks(image_.data(), static_cast<uint32_t>(image_.size())));
  }
  void TearDown() override {
    RunnerUnloadGame();
    Script_Free();  // the runner frees the script table at shutdown, not with the game
  }

  static std::vector<std::string> LayerNames(const CRoom* room) {
    std::vector<std::string> names;
    for (const CLayer* l = room->layerFirst; l != nullptr; l = l->next) names.emplace_back(l->name != nullptr ? l->name : "");
    return names;
  }
  static std::vector<const RoomInstanceDefinition*> Placed(const CRoom* room, int32_t object) {
    std::vector<const RoomInstanceDefinition*> found;
    for (const RoomInstanceDefinition& r : *room->records)
      if (r.objectIndex == object) found.push_back(&r);
    return found;
  }
  static std::string CodeName(const CCode* code) { return code != nullptr ? kGameRowNames[code->index] : "(none)"; }

  std::vector<uint8_t> image_;
};

TEST(GameDataBuild, WritesTheSameBytesOnEveryBuild) { EXPECT_EQ(DataWin_Build(), DataWin_Build()); }

TEST_F(GameData, ObjectsStandAtTheIndicesTheCodeNamesWithTheirFamilies) {
  const struct {
    int32_t index;
    const char* name;
    int32_t parent;
    bool solid;
  } cases[] = {
      {kObjEnemyParent, "obj_enemy_parent", -1, false}, {kObjAiSentry, "obj_ai_sentry", kObjEnemyParent, false},
      {kObjBlockEffect, "obj_block_effect", -1, false}, {kObjDeathEffect, "obj_death_effect", kObjEffect, false},
      {kObjControl, "obj_control", -1, false},          {kObjEffect, "obj_effect", -1, false},
      {kObjEnemyBullet, "obj_enemy_bullet", -1, false}, {kObjFlag, "obj_flag", -1, false},
      {kObjObstacleParent, "obj_obstacle_parent", -1, false}, {kObjWall, "obj_wall", kObjSightBlocker, true},
      {kObjChest, "obj_chest", kObjObstacleParent, false},    {kObjPlayer, "obj_player", -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Object_Exists(c.index));
    EXPECT_STREQ(Object_GetName(c.index), c.name);
    EXPECT_EQ(Object_Find(c.index)->parentIndex, c.parent);
    EXPECT_EQ((Object_Find(c.index)->flags & kObjectFlagSolid) != 0, c.solid);
  }
  // Walls are obstacles through the sight blocker, and every enemy kind is one of the enemy family.
  EXPECT_EQ(Object_Find(kObjSightBlocker)->parentIndex, kObjObstacleParent);
  for (int32_t enemy : {kObjAiGhoul, kObjAiGuard, kObjAiRoam, kObjAiRoamFourDir, kObjAiSearchDestroy, kObjAiSkeleton})
    EXPECT_EQ(Object_Find(enemy)->parentIndex, kObjEnemyParent) << Object_GetName(enemy);
  // Placed in the first room only, these must outlive it.
  for (int32_t kept : {kObjControl, kObjInputControl, kObjPlayer})
    EXPECT_TRUE(Object_Find(kept)->flags & kObjectFlagPersistent) << Object_GetName(kept);
}

TEST_F(GameData, SpritesHaveTheFramesAndSpeedsTheScriptsCountOn) {
  ASSERT_NE(Sprite_Get(kSprAlert), nullptr);
  EXPECT_EQ(Sprite_Get(kSprAlert)->frameCount, 2);
  EXPECT_EQ(Sprite_Find("spr_alert"), kSprAlert);
  // Attack animations reach the action frames the enemies wait for (up to 5).
  for (int32_t attack : {int32_t{kSprGhoulAttack}, int32_t{kSprSkeletonAttack}, Sprite_Find("spr_zomb_right_attack")}) {
    ASSERT_NE(Sprite_Get(attack), nullptr);
    EXPECT_GE(Sprite_Get(attack)->frameCount, 6) << Sprite_Get(attack)->name;
  }
  // No named sprite of the enemy objects is missing.
  for (const char* name : {"spr_slime_right", "spr_slime_up", "spr_slime_left", "spr_slime_down", "spr_zomb_up_attack",
                           "spr_zomb_left_attack", "spr_zomb_down_attack", "spr_enemy_mask", "spr_roam_walk",
                           "spr_ai_roam_shoot", "spr_search_walk", "spr_ai_search_shoot", "spr_enemies_legs",
                           "spr_sentry_base", "spr_sentry", "spr_sentry_attack"})
    EXPECT_GE(Sprite_Find(name), 0) << name;
  // Frames the player's and world's code index: one prompt per input device, the dash icon's
  // ready and cool-down, the light and heavy attacks' active frames.
  const struct {
    const char* name;
    int32_t frames;
  } indexed[] = {{"spr_interact_prompt", 3}, {"spr_dash_icon", 2}, {"spr_player_attack", 3},
                 {"spr_player_heavy_attack", 6}, {"spr_bar_fill", 1}, {"spr_bar_background", 1}, {"spr_coin_icon", 1}};
  for (const auto& c : indexed) {
    const CSprite* s = Sprite_Get(Sprite_Find(c.name));
    ASSERT_NE(s, nullptr) << c.name;
    EXPECT_GE(s->frameCount, c.frames) << c.name;
  }
  const CSprite* bar = Sprite_Get(Sprite_Find("spr_block_bar"));
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->width, 22);
  EXPECT_EQ(bar->height, 22);
  // Frames per second at the game speed: image_speed 1 advances one frame per step.
  for (int32_t i = 0; i < Sprite_Count(); ++i) {
    const CSprite* s = Sprite_Get(i);
    ASSERT_NE(s, nullptr) << i;
    EXPECT_EQ(s->playbackSpeedType, 0) << s->name;
    EXPECT_FLOAT_EQ(s->playbackSpeed, static_cast<float>(kGameSpeed)) << s->name;
  }
}

// The page as the engine decodes it holds each frame where the sprite's page entry says: the two
// alert marks are different pictures, and the border around a frame is clear.
TEST_F(GameData, TexturePageDecodesWithEveryFrameWhereItsEntryPoints) {
  const uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G'};
  const auto at = std::search(image_.begin(), image_.end(), std::begin(kPngSignature), std::end(kPngSignature));
  ASSERT_NE(at, image_.end());
  int32_t width = 0, height = 0;
  const uint8_t* texels =
      DecodePNG(&*at, static_cast<uint32_t>(image_.end() - at), &width, &height, false);
  ASSERT_NE(texels, nullptr);
  auto alpha = [&](int x, int y) { return texels[(static_cast<size_t>(y) * width + x) * 4 + 3]; };
  const CSprite* alert = Sprite_Get(kSprAlert);
  std::vector<std::vector<uint8_t>> pictures;
  for (int f = 0; f < 2; ++f) {
    const TexturePageEntry e = TexturePageEntry_Read(image_.data(), static_cast<uint32_t>(alert->frames[f] - image_.data()));
    ASSERT_EQ(e.sourceWidth, alert->width);
    ASSERT_LE(e.sourceX + e.sourceWidth, width);
    ASSERT_LE(e.sourceY + e.sourceHeight, height);
    std::vector<uint8_t> picture;
    int opaque = 0;
    for (int y = e.sourceY; y < e.sourceY + e.sourceHeight; ++y) {
      for (int x = e.sourceX; x < e.sourceX + e.sourceWidth; ++x) {
        picture.push_back(texels[(static_cast<size_t>(y) * width + x) * 4]);
        opaque += alpha(x, y) != 0 ? 1 : 0;
      }
    }
    EXPECT_GT(opaque, 0) << "frame " << f;
    for (int x = e.sourceX - 1; x <= e.sourceX + e.sourceWidth; ++x) {
      if (e.sourceY > 0) {
        EXPECT_EQ(alpha(x, e.sourceY - 1), 0) << "above frame " << f;
      }
    }
    pictures.push_back(picture);
  }
  EXPECT_NE(pictures[0], pictures[1]);
  PNG_ReleaseDecoder();
}

// The game font answers every printable ASCII character, and the box for any other.
TEST_F(GameData, FontHoldsPrintableAsciiAndTheBoxForMissingCharacters) {
  CFontVL* font = Font_Get(Font_Find("fnt_game"));
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->glyphCount, 126 - 32 + 2);
  for (int32_t c = 33; c <= 126; ++c) {
    const CFontGlyph* g = font->GetGlyph(c, false);
    ASSERT_NE(g, nullptr) << c;
    EXPECT_EQ(g->character, c);
    EXPECT_GT(g->shift, 0) << c;
  }
  const CFontGlyph* box = font->GetGlyph(0x25AF, false);
  ASSERT_NE(box, nullptr);
  // A character the font lacks shows the box.
  EXPECT_EQ(font->GetGlyph(0x4E2D, false), box);
}

TEST_F(GameData, ScriptListAndEventsNameTheCompiledRows) {
  EXPECT_EQ(Script_Find("vls_Script_scr_qorin_attacks_gml_Struct"), 16);
  EXPECT_EQ(Script_Find("vls_Script_shoot_target"), 17);
  EXPECT_EQ(Script_Find("vls_Script_melee_target"), 18);
  EXPECT_EQ(Script_GetCount(), kGameScriptRowCount);
  // Every event row is attached to the object its name gives, with the row as its code.
  int attached = 0;
  for (int row = kGameScriptRowCount; row < kGameRowCount; ++row) {
    const std::string name = kGameRowNames[row];
    if (name.rfind("vls_Object_", 0) != 0) continue;
    bool found = false;
    for (int32_t o = 0; o < kGameObjectCount && !found; ++o) {
      const std::string prefix = std::string("vls_Object_") + Object_GetName(o) + "_";
      if (name.rfind(prefix, 0) != 0) continue;
      const std::string event = name.substr(prefix.size());
      // A longer object name with the same start (obj_ai_roam, obj_ai_roam_four_dir) is not this one.
      if (event.find("four_dir") == 0) continue;
      constexpr int32_t kTypes = 15, kSubtypes = 128;
      for (int32_t type = 0; type < kTypes && !found; ++type) {
        for (int32_t subtype = 0; subtype < kSubtypes && !found; ++subtype) {
          const CEvent* e = Object_Find(o)->GetEvent(type, subtype);
          found = e != nullptr && e->code != nullptr && e->code->index == row && e->owner == o;
        }
      }
    }
    EXPECT_TRUE(found) << name;
    attached += found ? 1 : 0;
  }
  EXPECT_GT(attached, 0);
}

// The coin count is yellow text drawn over the floor: every room lays a plain, opaque floor under
// everything else, on which that text reads (a contrast of at least 4.5 to 1).
TEST_F(GameData, EveryRoomHasAFloorTheCoinCountReadsOn) {
  auto luminance = [](uint32_t bgr) {
    double sum = 0;
    const double weights[3] = {0.2126, 0.7152, 0.0722};  // red, green, blue
    for (int c = 0; c < 3; ++c) {
      const double v = ((bgr >> (8 * c)) & 0xFF) / 255.0;
      sum += weights[c] * (v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
    }
    return sum;
  };
  constexpr uint32_t kCountYellow = 0x00FFFF;  // the HUD's c_yellow
  for (const char* name : {"roo_00", "roo_01", "roo_11"}) {
    SCOPED_TRACE(name);
    const CRoom* room = Room_Get(Room_Find(name));
    ASSERT_NE(room, nullptr);
    const CLayer* deepest = room->layerFirst;
    for (const CLayer* l = room->layerFirst; l != nullptr; l = l->next)
      if (l->depth > deepest->depth) deepest = l;
    ASSERT_NE(deepest->first, nullptr) << "the deepest layer holds the floor";
    ASSERT_EQ(deepest->first->type, kLayerElementBackground);
    const LayerBackgroundData* floor = static_cast<const CLayerBackgroundElement*>(deepest->first)->data;
    ASSERT_NE(floor, nullptr);
    EXPECT_TRUE(deepest->visible && floor->visible);
    EXPECT_LT(floor->sprite_index, 0) << "a plain colour";
    EXPECT_EQ(floor->blendAlpha, 1.0f);
    const double contrast = (luminance(kCountYellow) + 0.05) / (luminance(floor->blendColour) + 0.05);
    EXPECT_GE(contrast, 4.5) << std::hex << floor->blendColour;
  }
}

TEST_F(GameData, RoomsHoldTheLayersMarkersAndPairsTheGameLooksFor) {
  for (const char* name : {"roo_00", "roo_01", "roo_11"}) {
    SCOPED_TRACE(name);
    const int32_t index = Room_Find(name);
    ASSERT_GE(index, 0);
    const CRoom* room = Room_Get(index);
    const std::vector<std::string> layers = LayerNames(room);
    EXPECT_NE(std::find(layers.begin(), layers.end(), "Instances"), layers.end());
    EXPECT_NE(std::find(layers.begin(), layers.end(), "FX"), layers.end());
    EXPECT_FALSE(Placed(room, kObjPlayerSpawn).empty());
    EXPECT_EQ(Placed(room, kObjAiControl).size(), 1u);
    // Walls first, enemies last: the controller's grid and the enemies' targets exist in time.
    EXPECT_EQ(room->records->front().objectIndex, kObjWall);
    EXPECT_EQ(Object_Find(room->records->back().objectIndex)->parentIndex, kObjEnemyParent);
  }
  const CRoom* first = Room_Get(Room_Find("roo_00"));
  EXPECT_EQ(Placed(first, kObjPlayer).size(), 1u);
  EXPECT_EQ(Placed(first, kObjControl).size(), 1u);
  // The start marker is the one nearest the left middle, where the player starts.
  const RoomInstanceDefinition* start = Placed(first, kObjPlayerSpawn).front();
  EXPECT_LT(start->x, kCellSize * 2);
  EXPECT_FLOAT_EQ(start->y, kRoomHeight / 2.0f);

  // roo_01: the ghouls carry creation codes 1 and 2 (their paths).
  const std::vector<const RoomInstanceDefinition*> ghouls = Placed(Room_Get(Room_Find("roo_01")), kObjAiGhoul);
  ASSERT_EQ(ghouls.size(), 2u);
  EXPECT_EQ(CodeName(ghouls[0]->creationCode), "vls_RoomCC_roo_01_1_Create");
  EXPECT_EQ(CodeName(ghouls[1]->creationCode), "vls_RoomCC_roo_01_2_Create");

  // roo_11: five flags then five guards, creation codes 1 to 10 in that order.
  const CRoom* last = Room_Get(Room_Find("roo_11"));
  std::vector<const RoomInstanceDefinition*> paired = Placed(last, kObjFlag);
  const std::vector<const RoomInstanceDefinition*> guards = Placed(last, kObjAiGuard);
  ASSERT_EQ(paired.size(), 5u);
  ASSERT_EQ(guards.size(), 5u);
  paired.insert(paired.end(), guards.begin(), guards.end());
  for (size_t i = 0; i < paired.size(); ++i)
    EXPECT_EQ(CodeName(paired[i]->creationCode), "vls_RoomCC_roo_11_" + std::to_string(i + 1) + "_Create");
}

// The creation codes, run through the compiled game's table as a room runs them for its instances.
TEST_F(GameData, CreationCodesGiveSignsTheirLinesGhoulsTheirPathsAndPairEveryPost) {
  struct Run {
    std::vector<std::unique_ptr<CInstance>> made;
    CInstance* Code(const char* row, int32_t object) {
      made.push_back(std::make_unique<CInstance>(0.0f, 0.0f, 200000 + static_cast<int32_t>(made.size()), object, true));
      const LinkScriptRow* r = CompiledLink_ScriptRow(GameRow_Find(row));
      EXPECT_NE(r, nullptr) << row;
      if (r != nullptr) reinterpret_cast<EventFunction>(r->function)(made.back().get(), made.back().get());
      return made.back().get();
    }
  } run;
  // What a script reading self.name[index] would see: its kind, number and text.
  struct Seen {
    uint32_t kind;
    int32_t number;
    std::string text;
  };
  auto get = [](CInstance* i, const char* name, int32_t index = kWholeValueIndex) {
    RValue v;
    RValue_InitUndefined(&v);
    Variable_GetValue(i, Variable_LookupId(name), index, &v, false, false);
    const uint32_t kind = RValue_Kind(&v);
    Seen seen{kind, kind == VALUE_STRING ? 0 : RValue_Int32Of(&v), kind == VALUE_STRING ? RValue_StringOrEmpty(&v) : ""};
    RValue_Free(&v);
    return seen;
  };

  CInstance* sign = run.Code("vls_RoomCC_roo_00_1_Create", kObjSign);
  EXPECT_EQ(get(sign, "lines", 1).text, "Use heavyInput to heavy attack");

  for (int path : {0, 1}) {
    CInstance* ghoul = run.Code(("vls_RoomCC_roo_01_" + std::to_string(path + 1) + "_Create").c_str(), kObjAiGhoul);
    EXPECT_EQ(get(ghoul, "followPath").number, path);
  }

  // Codes 1 to 5 (the flags) and 6 to 10 (the guards) each carry every number 1 to 5 once.
  std::vector<int> flagNumbers, guardNumbers;
  for (int n = 1; n <= 10; ++n) {
    CInstance* i = run.Code(("vls_RoomCC_roo_11_" + std::to_string(n) + "_Create").c_str(), n <= 5 ? kObjFlag : kObjAiGuard);
    (n <= 5 ? flagNumbers : guardNumbers).push_back(get(i, "eId").number);
  }
  std::sort(guardNumbers.begin(), guardNumbers.end());
  EXPECT_EQ(flagNumbers, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(guardNumbers, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST_F(GameData, HeaderAsksForGamepadsAndStartsInTheFirstRoom) {
  EXPECT_NE(g_GameHeader.functionMask & 4u, 0u);
  EXPECT_EQ(Room_Find("roo_00"), kRoo00);
}

// Fixture rooms for the enemies' tests: built to order, on the game's own assets and objects.
TEST(GameDataFixture, RoomsBuiltToOrderKeepWallsFirstAndTheListedOrder) {
  RunnerUnloadGame();
  DataWinOptions options;
  DataWinRoom room;
  room.name = "roo_small";
  room.width = 640;
  room.height = 480;
  room.walled = true;
  room.wallCells = {{5, 5}};
  room.instances = {{kObjAiControl, 0, 0, ""}, {kObjPlayer, 320, 240, ""}, {kObjAiRoam, 16, 16, ""},
                    {kObjAiGhoul, 96, 96, "vls_RoomCC_roo_01_2_Create"}};
  options.rooms = {room};
  std::vector<uint8_t> image = DataWin_Build(options);
  ASSERT_TRUE(CompiledLink_Load());
  Code_Load(image.data(), static_cast<uint32_t>(image.size()));
  ASSERT_TRUE(ProcessChunks(image.data(), static_cast<uint32_t>(image.size())));
  ASSERT_EQ(Room_Find("roo_small"), 0);
  const CRoom* r = Room_Get(0);
  EXPECT_EQ(r->width, 640);
  EXPECT_EQ(r->height, 480);
  const RoomInstanceRecords& records = *r->records;
  // 13 x 10 cells: 42 border walls and the inner one, then the four listed instances.
  ASSERT_EQ(records.size(), 43u + 4u);
  for (size_t i = 0; i < 43; ++i) EXPECT_EQ(records[i].objectIndex, kObjWall) << i;
  EXPECT_EQ(records[43].objectIndex, kObjAiControl);
  EXPECT_EQ(records[45].objectIndex, kObjAiRoam);
  EXPECT_FLOAT_EQ(records[45].x, 16.0f);
  ASSERT_NE(records[46].creationCode, nullptr);
  EXPECT_STREQ(kGameRowNames[records[46].creationCode->index], "vls_RoomCC_roo_01_2_Create");
  RunnerUnloadGame();
  Script_Free();
}

// The built runner on the built data: loads it without a load error and enters its main loop.
TEST(GameDataRun, HeadlessRunnerLoadsTheDataAndEntersItsMainLoop) {
  namespace fs = std::filesystem;
  char pattern[] = "/tmp/vorlane_gamedata_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  childprocess::WriteBytes(dir / "data.win", DataWin_Build());
  const fs::path out = dir / "stdout.txt";
  const std::vector<std::string> env = childprocess::ChildEnvironment(
      dir, {"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=", "HOME=", "XDG_DATA_HOME="});
  const pid_t pid = childprocess::Spawn(VORLANE_RUNNER_EXE, dir, {"-headless", "-game", "data.win"}, env, out, fs::path());
  ASSERT_GT(pid, 0);
  // Stopped by a signal once the loop has run a few frames (a headless game runs until it ends or
  // is stopped).
  const childprocess::SignalledRun run =
      childprocess::SignalWhenLooping(pid, out, SIGTERM, std::chrono::milliseconds(200));
  const std::string text = childprocess::ReadText(out);
  fs::remove_all(dir);
  EXPECT_TRUE(run.ended) << "the runner did not end: " << testdeadline::WaitedText() << "\n" << text;
  EXPECT_TRUE(run.signalled) << text;
  EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
  EXPECT_EQ(text.find("FATAL"), std::string::npos) << text;
}

}  // namespace
