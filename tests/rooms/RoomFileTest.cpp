// Rooms read from whole game files made with the game-file writer: the flags word, the format
// versions, views and their cameras, a damaged chunk, and instance layers from template to live room.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Room/Camera.h"
#include "Files/Room/Room.h"
#include "Files/Run/ChunkDispatch.h"
#include "Files/Run/LoadGame.h"
#include "builtins/BuiltinTestKit.h"
#include "tools/gamefile/GameFileWriter.h"
#include "tools/gamefile/Gen8Writer.h"
#include "tools/gamefile/RoomWriter.h"

namespace {

using gamefile::RoomEntry;
using gamefile::RoomLayerRecord;

class RoomFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetAll(); }
  void TearDown() override { ResetAll(); }

  static void ResetAll() {
    RunnerUnloadGame();
    Room_Init();
    CLayerManager::FreeHeldLayers();
    CCameraManager::Reset();
    Error_ClearLast();
  }

  // Writes a game of these rooms and loads it as start-up does; answers whether it was taken.
  bool LoadRooms(const std::vector<std::optional<RoomEntry>>& rooms, uint32_t corruptAt = 0, uint32_t value = 0) {
    gamefile::GameFileWriter w;
    gamefile::Gen8Header h = header_;
    for (size_t i = 0; i < rooms.size(); ++i) h.rooms.push_back(static_cast<int32_t>(i));
    gamefile::WriteGEN8(w, h);
    w.AddStringChunk();
    const gamefile::Chunk& chunk = gamefile::WriteROOM(w, rooms);
    image_ = w.Build();
    roomPayload_ = w.PayloadOffset(chunk);
    if (corruptAt != 0) GameFile_PutU32(image_.data() + corruptAt, value);
    Code_Load(image_.data(), static_cast<uint32_t>(image_.size()));
    return ProcessChunks(image_.data(), static_cast<uint32_t>(image_.size()));
  }

  // The offset of room 0's entry, after a load.
  uint32_t FirstEntry() const { return GameFile_U32(image_.data() + roomPayload_ + 4); }

  gamefile::Gen8Header header_;  // the header LoadRooms writes (its room order aside)
  std::vector<uint8_t> image_;
  uint32_t roomPayload_ = 0;
};

RoomEntry NamedRoom(int16_t version) {
  RoomEntry r;
  r.name = "room_test";
  r.formatVersion = version;
  return r;
}

std::vector<int32_t> InstanceIdsOf(const CLayer* layer) {
  std::vector<int32_t> ids;
  for (const CLayerElement* e = layer->first; e != nullptr; e = e->next) {
    if (e->type == kLayerElementInstance) ids.push_back(static_cast<const CLayerInstanceElement*>(e)->inst_id);
  }
  return ids;
}

// A room with physics owns a world made from its settings, and its live copy a copy of it; a
// sequence list (format 3 and up) gets its "Sequence" layer at depth 0.
TEST_F(RoomFileTest, PhysicsWorldAndSequenceListAreKeptWithTheRoom) {
  RoomEntry r = NamedRoom(3);
  r.physics = true;
  r.gravityX = 2.75f;
  r.gravityY = -9.5f;
  r.pixelsToMetres = 0.1f;
  r.sequences = {0, 5};
  RoomEntry old = NamedRoom(2);
  old.sequences = {1};
  ASSERT_TRUE(LoadRooms({r, old})) << Error_LastMessage();
  CRoom* room = Room_Get(0);
  ASSERT_NE(room->physicsWorld, nullptr);
  EXPECT_FLOAT_EQ(room->physicsWorld->scale, 0.1f);
  EXPECT_FLOAT_EQ(room->physicsWorld->world->GetGravity().y, -9.0f);  // truncated like the settings
  EXPECT_EQ(room->gravityX, 2);  // the whole-number settings, truncated
  EXPECT_EQ(room->gravityY, -9);
  CLayer* sequences = CLayerManager::GetLayerFromName(room, "Sequence");
  ASSERT_NE(sequences, nullptr);
  EXPECT_EQ(sequences->depth, 0);
  EXPECT_EQ(sequences->count, 0);  // no sequence is loaded for the list to name
  EXPECT_EQ(Room_Get(1)->physicsWorld, nullptr);
  EXPECT_EQ(CLayerManager::GetLayerFromName(Room_Get(1), "Sequence"), nullptr);  // format 2: no list

  CRoom live;
  CRoom::CopyFrom(&live, room, false, false);
  ASSERT_NE(live.physicsWorld, nullptr);
  EXPECT_NE(live.physicsWorld.get(), room->physicsWorld.get());
  EXPECT_FLOAT_EQ(live.physicsWorld->world->GetGravity().x, 2.0f);
  CLayerManager::CleanUpRoomLayers(&live);
}

// Every pixel position divides by the scale, so a room whose scale is not a positive number gets
// no world (and says so) while its settings are still kept.
TEST_F(RoomFileTest, APhysicsRoomWithAScaleThatIsNotPositiveGetsNoWorld) {
  RoomEntry r = NamedRoom(3);
  r.physics = true;
  r.gravityY = 10.0f;
  r.pixelsToMetres = 0.0f;
  ASSERT_TRUE(LoadRooms({r})) << Error_LastMessage();
  EXPECT_EQ(Room_Get(0)->physicsWorld, nullptr);
  EXPECT_TRUE(Room_Get(0)->physicsEnabled);
  EXPECT_EQ(Error_LastMessage(), "The physics world scale must be a positive number (got 0)");
}

// The header gives the room order; reading the room chunk after it keeps it.
TEST_F(RoomFileTest, RoomChunkKeepsTheOrderTheHeaderGave) {
  ASSERT_TRUE(LoadRooms({NamedRoom(3), NamedRoom(3)})) << Error_LastMessage();
  EXPECT_EQ(RoomOrder_Count(), 2);
  EXPECT_EQ(RoomOrder_First(), 0);
  EXPECT_EQ(RoomOrder_Next(0), 1);
}

TEST_F(RoomFileTest, FlagsWordGivesViewAndClearSettings) {
  RoomEntry r = NamedRoom(3);
  r.viewsEnabled = true;          // bit 0
  r.clearViewBackground = false;  // bit 1 clear
  r.clearDisplayBuffer = false;   // bit 2 set
  ASSERT_TRUE(LoadRooms({r})) << Error_LastMessage();
  const uint32_t flags = GameFile_U32(image_.data() + FirstEntry() + 36);
  ASSERT_EQ(flags, (3u << 16) | 1u | 4u);
  const CRoom* room = Room_Get(0);
  ASSERT_NE(room, nullptr);
  EXPECT_TRUE(room->viewsEnabled);
  EXPECT_FALSE(room->clearViewBackground);
  EXPECT_FALSE(room->clearDisplayBuffer);
}

// Every version gets the same lists written; only the ones its version names are read.
TEST_F(RoomFileTest, FormatVersionDecidesWhichListsAreRead) {
  struct Case {
    int16_t version;
    bool readsOrder;
    bool readsLayers;
  };
  for (const Case& k : {Case{1, false, false}, Case{2, false, true}, Case{3, false, true}, Case{4, true, true}}) {
    SCOPED_TRACE(k.version);
    ResetAll();
    RoomEntry r = NamedRoom(k.version);
    r.creationOrder = std::vector<int32_t>{100007, 100003};
    RoomLayerRecord layer;
    layer.name = "Instances";
    layer.id = 5;
    layer.instanceIds = {100007};
    r.layers = {layer};
    ASSERT_TRUE(LoadRooms({r})) << Error_LastMessage();
    const CRoom* room = Room_Get(0);
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(room->creationOrder, k.readsOrder ? std::vector<int32_t>({100007, 100003}) : std::vector<int32_t>{});
    EXPECT_EQ(room->layerFirst != nullptr, k.readsLayers);
  }
  // Below version 3 the sequence list is not followed: an offset far outside the file is harmless.
  for (int16_t version : {1, 2}) {
    ResetAll();
    ASSERT_TRUE(LoadRooms({NamedRoom(version)}));
    const uint32_t sequencesField = FirstEntry() + 96;
    ResetAll();
    EXPECT_TRUE(LoadRooms({NamedRoom(version)}, sequencesField, 0xFFFFFFF0u)) << Error_LastMessage();
  }
}

TEST_F(RoomFileTest, ViewRecordsMakeCamerasAndOnlyEightViewsAreFilled) {
  RoomEntry r = NamedRoom(4);
  for (int32_t v = 0; v < 9; ++v) {
    gamefile::RoomViewRecord view;
    view.speedX = 4;
    view.borderX = 64;
    view.viewX = 10 * v;
    r.views.push_back(view);
  }
  ASSERT_TRUE(LoadRooms({r})) << Error_LastMessage();
  const CRoom* room = Room_Get(0);
  ASSERT_NE(room, nullptr);
  const CCamera* camera = CCameraManager::GetCamera(room->views[0].camera);
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(camera->speedX, 4.0f);
  EXPECT_EQ(camera->borderX, 64.0f);
  for (int32_t v = 0; v < kRoomViewCount; ++v) {
    SCOPED_TRACE(v);
    EXPECT_EQ(room->views[v].xview, static_cast<float>(10 * v));
    EXPECT_NE(CCameraManager::GetCamera(room->views[v].camera), nullptr);
  }
  // The ninth record made no camera: the eight view cameras are all there is.
  int32_t cameras = 0;
  for (int32_t id = 0; id < 64; ++id) cameras += CCameraManager::GetCamera(id) != nullptr ? 1 : 0;
  EXPECT_EQ(cameras, kRoomViewCount);
}

TEST_F(RoomFileTest, DamagedRoomChunkIsRefusedBeforeAnyRoomIsMade) {
  struct Case {
    const char* name;
    uint32_t field;  // in room 0's entry
    uint32_t value;
    const char* message;
  };
  RoomEntry r = NamedRoom(4);
  r.instances.push_back(gamefile::RoomInstanceRecord{});
  RoomLayerRecord tiles;
  tiles.dataType = gamefile::kRoomLayerTiles;
  tiles.tilesWide = 2;
  tiles.tilesHigh = 2;
  tiles.cellRuns = gamefile::EncodeTileRuns({1, 2, 3, 4});
  r.layers = {tiles};
  ASSERT_TRUE(LoadRooms({r}));
  const uint32_t entry = FirstEntry();
  const uint32_t layerList = GameFile_U32(image_.data() + entry + 92);
  const uint32_t layer = GameFile_U32(image_.data() + layerList + 4);
  const Case cases[] = {
      {"views list outside the file", entry + 44, 0xFFFFFF00u, "view list"},
      {"instance list outside the file", entry + 48, 0x7FFFFFF0u, "instance list"},
      {"creation order outside the file", entry + 56, 0xFFFFFFF0u, "creation order"},
      {"layer list outside the file", entry + 92, 0xFFFFFFF0u, "layer list"},
      {"sequence list outside the file", entry + 96, 0xFFFFFFF0u, "sequence list"},
      {"tiles claim more cells than the file holds", layer + 48 + 8, 0x10000u, "layer record 0"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ResetAll();
    EXPECT_FALSE(LoadRooms({r}, k.field, k.value));
    EXPECT_TRUE(g_ErrorOccurred);
    EXPECT_NE(Error_LastMessage().find(k.message), std::string::npos) << Error_LastMessage();
    EXPECT_EQ(Room_Count(), 0);  // no reader ran, so no game can start on it
  }
}

TEST_F(RoomFileTest, InstanceLayerIsReversedInTemplateAndRestoredInLiveRoomWithTheSameIds) {
  RoomEntry r = NamedRoom(4);
  RoomLayerRecord layer;
  layer.name = "Instances";
  layer.id = 3;
  layer.depth = 100;
  layer.instanceIds = {100001, 100002, 100003};
  r.layers = {layer};
  ASSERT_TRUE(LoadRooms({r})) << Error_LastMessage();
  CRoom* definition = Room_Get(0);
  ASSERT_NE(definition, nullptr);
  CLayer* stored = CLayerManager::GetLayerFromID(definition, 3);
  ASSERT_NE(stored, nullptr);
  EXPECT_STREQ(stored->name, "Instances");
  EXPECT_EQ(InstanceIdsOf(stored), std::vector<int32_t>({100003, 100002, 100001}));

  CRoom live;
  CRoom::CopyFrom(&live, definition, true, false);
  CLayer* copied = CLayerManager::GetLayerFromID(&live, 3);
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(InstanceIdsOf(copied), std::vector<int32_t>({100001, 100002, 100003}));
  for (const CLayerElement* e = stored->first; e != nullptr; e = e->next) {
    const CLayerElement* twin = CLayerManager::GetElementFromID(&live, e->id);
    ASSERT_NE(twin, nullptr);
    EXPECT_EQ(static_cast<const CLayerInstanceElement*>(twin)->inst_id,
              static_cast<const CLayerInstanceElement*>(e)->inst_id);
  }
  CLayerManager::CleanUpRoomLayers(&live);
}

// What handle_parse makes of the text form of an instance reference: the id, or -4 for one that
// was never given out.
int32_t ParsedInstanceId(int32_t id) {
  BuiltinCall parse;
  const RValue& r = parse.Text(("ref instance " + std::to_string(id)).c_str()).RunByName("handle_parse");
  return RValue_Kind(&r) == VALUE_REF ? RefValue_IndexOf(r.v64) : 0;
}

// Ids made at run time follow the header's first free id, and never an id that a room of the file
// gives its instance, also when the header counts fewer: up to the last id given, the text form of
// an id parses back to it, past it to no-one.
TEST_F(RoomFileTest, RunTimeIdsStartPastTheHeadersCountAndEveryRoomInstance) {
  const struct {
    int32_t firstFree;
    std::vector<int32_t> roomIds;
    int32_t lastGiven;
  } cases[] = {{100500, {100000, 100001}, 100499}, {100000, {100000, 100007, 100003}, 100007}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.firstFree);
    ResetAll();
    header_.firstInstanceId = c.firstFree;
    RoomEntry r = NamedRoom(4);
    for (int32_t id : c.roomIds) {
      gamefile::RoomInstanceRecord record;
      record.id = id;
      r.instances.push_back(record);
    }
    ASSERT_TRUE(LoadRooms({r})) << Error_LastMessage();
    EXPECT_EQ(ParsedInstanceId(c.lastGiven), c.lastGiven);
    EXPECT_EQ(ParsedInstanceId(c.lastGiven + 1), -4);
  }
}

// Every kind of layer data the writer lays out reaches the template's elements field for field,
// and run-length cells come out decoded in the live room.
TEST_F(RoomFileTest, LayerRecordsOfEveryKindReachTheirElements) {
  RoomEntry r = NamedRoom(4);
  RoomLayerRecord background;
  background.name = "Back";
  background.id = 1;
  background.depth = 300;
  background.dataType = gamefile::kRoomLayerBackground;
  background.background.sprite = 6;
  background.background.htiled = true;
  background.background.colour = 0x80FF0000u;
  background.effectType = "_filter_tint";
  background.properties = {{1, "g_Colour", "#FF8000FF"}, {2, "g_Texture", "noise.png"}, {0, "g_Amount", "0.25"}};
  RoomLayerRecord assets;
  assets.name = "Assets";
  assets.id = 2;
  assets.depth = 200;
  assets.dataType = gamefile::kRoomLayerAssets;
  gamefile::RoomSpriteRecord sprite;
  sprite.name = "spr_a";
  sprite.sprite = 4;
  sprite.x = -12;
  sprite.imageIndex = 2.0f;
  sprite.angle = 90.0f;
  gamefile::RoomTextRecord text;
  text.name = "txt";
  text.text = "Hello";
  text.font = 3;
  text.wrap = true;
  text.origin = 5;
  gamefile::RoomParticleRecord particle;
  particle.instanceId = 77;
  particle.system = 2;
  particle.angle = 30.0f;
  gamefile::RoomSequenceRecord sequence;
  sequence.sequence = 9;
  sequence.headPosition = 1.5f;
  gamefile::RoomLegacyTileRecord tile;
  tile.sprite = 8;
  tile.xo = 16;
  assets.assets.sprites = std::vector<gamefile::RoomSpriteRecord>{sprite};
  assets.assets.texts = std::vector<gamefile::RoomTextRecord>{text};
  assets.assets.particles = std::vector<gamefile::RoomParticleRecord>{particle};
  assets.assets.sequences = std::vector<gamefile::RoomSequenceRecord>{sequence};
  assets.assets.legacyTiles = std::vector<gamefile::RoomLegacyTileRecord>{tile};
  RoomLayerRecord tiles;
  tiles.name = "Tiles";
  tiles.id = 3;
  tiles.depth = 100;
  tiles.dataType = gamefile::kRoomLayerTiles;
  tiles.tileset = 1;
  tiles.tilesWide = 3;
  tiles.tilesHigh = 2;
  const std::vector<uint32_t> cells = {5, 6, 7, 9, 9, 9};
  tiles.cellRuns = gamefile::EncodeTileRuns(cells);
  r.layers = {background, assets, tiles};
  ASSERT_TRUE(LoadRooms({r})) << Error_LastMessage();
  CRoom* definition = Room_Get(0);
  ASSERT_NE(definition, nullptr);

  CLayer* back = CLayerManager::GetLayerFromID(definition, 1);
  ASSERT_NE(back, nullptr);
  ASSERT_NE(back->first, nullptr);
  const LayerBackgroundData* data = static_cast<const CLayerBackgroundElement*>(back->first)->data;
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->sprite_index, 6);
  EXPECT_TRUE(data->htiled);
  EXPECT_EQ(data->blendColour, 0xFF0000u);
  EXPECT_NEAR(data->blendAlpha, 128.0f / 255.0f, 1e-6f);
  ASSERT_NE(back->effectInfo, nullptr);
  EXPECT_TRUE(back->effectInfo->singleLayerOnly);
  ASSERT_EQ(back->effectInfo->params.size(), 2u);  // the .png property is left out
  EXPECT_EQ(back->effectInfo->params[0].name, "g_Colour");
  ASSERT_EQ(back->effectInfo->params[0].floats.size(), 4u);
  EXPECT_NEAR(back->effectInfo->params[0].floats[2], 128.0f / 255.0f, 1e-6f);
  EXPECT_EQ(back->effectInfo->params[1].floats, std::vector<float>({0.25f}));

  std::vector<int32_t> types;
  for (const CLayerElement* e = CLayerManager::GetLayerFromID(definition, 2)->first; e != nullptr; e = e->next) {
    types.push_back(e->type);
    switch (e->type) {
      case kLayerElementSprite: {
        const auto* s = static_cast<const CLayerSpriteElement*>(e);
        EXPECT_STREQ(s->name, "spr_a");
        EXPECT_EQ(s->sprite_index, 4);
        EXPECT_EQ(s->x, -12.0f);
        EXPECT_EQ(s->sequence_position, 2.0f);
        EXPECT_EQ(s->image_angle, 90.0f);
        break;
      }
      case kLayerElementText: {
        const auto* t = static_cast<const CLayerTextElement*>(e);
        EXPECT_STREQ(t->text, "Hello");
        EXPECT_EQ(t->font_index, 3);
        EXPECT_TRUE(t->wrap);
        EXPECT_EQ(t->origin, 5);
        break;
      }
      case kLayerElementParticle: {
        const auto* p = static_cast<const CLayerParticleElement*>(e);
        EXPECT_EQ(p->ps_instance, 77);
        EXPECT_EQ(p->ps, 2);
        EXPECT_EQ(p->angle, 30.0f);
        break;
      }
      case kLayerElementSequence: {
        const auto* q = static_cast<const CLayerSequenceElement*>(e);
        EXPECT_EQ(q->seq_id, 9);
        EXPECT_EQ(q->head_position, 1.5f);
        break;
      }
      case kLayerElementTile: {
        const auto* t = static_cast<const CLayerTileElement*>(e);
        EXPECT_TRUE(t->tile_visible);
        EXPECT_EQ(t->sprite_index, 8);
        EXPECT_EQ(t->xo, 16);
        break;
      }
      default:
        ADD_FAILURE() << "unexpected element type " << e->type;
    }
  }
  // Stored order is legacy tiles, sprites, sequences, particle systems, text items. Each element
  // goes in ahead of the other non-instance elements, so the template holds them reversed and the
  // live copy, inserted the same way again, holds them in stored order.
  const std::vector<int32_t> stored = {kLayerElementTile, kLayerElementSprite, kLayerElementSequence,
                                       kLayerElementParticle, kLayerElementText};
  EXPECT_EQ(types, std::vector<int32_t>(stored.rbegin(), stored.rend()));

  CRoom live;
  CRoom::CopyFrom(&live, definition, true, false);
  std::vector<int32_t> liveTypes;
  for (const CLayerElement* e = CLayerManager::GetLayerFromID(&live, 2)->first; e != nullptr; e = e->next)
    liveTypes.push_back(e->type);
  EXPECT_EQ(liveTypes, stored);
  CLayer* liveTiles = CLayerManager::GetLayerFromID(&live, 3);
  ASSERT_NE(liveTiles, nullptr);
  ASSERT_NE(liveTiles->first, nullptr);
  const auto* map = static_cast<const CLayerTilemapElement*>(liveTiles->first);
  ASSERT_FALSE(map->CellsInFile());
  EXPECT_EQ(std::vector<uint32_t>(map->cells, map->cells + 6), cells);
  CLayerManager::CleanUpRoomLayers(&live);
}

}  // namespace

namespace {

// The room order stands at a place in the header that the bytecode version decides.
TEST(RoomOrderLoad, ReadsTheOrderAtTheOffsetOfEachBytecodeVersion) {
  struct Case {
    uint32_t version;
    uint32_t countAt;
  };
  for (const Case& c : {Case{7, 44}, Case{8, 100}, Case{9, 100}, Case{10, 104}, Case{11, 112}, Case{12, 120},
                        Case{13, 124}, Case{14, 128}, Case{17, 128}}) {
    std::vector<uint8_t> header(c.countAt + 16, 0xEE);
    const int32_t words[] = {3, 2, 0, 1};
    memcpy(header.data() + c.countAt, words, sizeof words);
    EXPECT_TRUE(RoomOrder_Load(header.data(), c.version));
    ASSERT_EQ(RoomOrder_Count(), 3) << c.version;
    EXPECT_EQ(RoomOrder_First(), 2) << c.version;
    EXPECT_EQ(RoomOrder_Next(2), 0) << c.version;
    EXPECT_EQ(RoomOrder_Last(), 1) << c.version;
  }
  std::vector<uint8_t> empty(200, 0);
  RoomOrder_Load(empty.data(), 14);
  EXPECT_EQ(RoomOrder_Count(), 0);
  EXPECT_EQ(RoomOrder_First(), -1);
  Room_FreeAll();
}

}  // namespace
