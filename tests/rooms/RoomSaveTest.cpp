// Rooms and cameras in saved games: a room record round trip with its views, layers, elements and
// instances; damaged counts, tilemap sizes and camera slots refused before anything changes; a
// whole saved game that replaces the running room with the saved one.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/SaveGame.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Camera.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Save.h"
#include "Files/Run/Run_Room.h"
#include "ConsoleCapture.h"

namespace {

// Releases a room's instances and layers as a test owns them (no collector runs here).
void SaveTest_FreeRoom(CRoom* room) {
  CLayerManager::CleanUpRoomLayers(room);
  for (CInstance** first : {&room->activeFirst, &room->deactivatedFirst}) {
    while (*first != nullptr) {
      CInstance* i = *first;
      room->UnlinkInstance(i);
      Instance_RemoveFromIDHash(i);
      GC_RemoveRoot(i);
      delete i;
    }
  }
  delete room;
}

class RoomSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedConsole_ = g_DebugConsole;
    g_DebugConsole = &console_;
    Reset();
  }
  void TearDown() override {
    Reset();
    g_DebugConsole = savedConsole_;
  }
  void Reset() {
    Room_SetCurrent(nullptr);
    RoomTable_SetLength(0);
    CLayerManager::FreeHeldLayers();
    CLayerManager::FlushDeferredDestroys(nullptr);
    CLayerManager::Init();
    CCameraManager::Reset();
    SaveGame_Reset();
    Error_ClearLast();
    console_.Take();
  }

  // A room with one layer of every saved element kind and an active and a deactivated instance.
  static CRoom* MakeRoom() {
    auto* room = new CRoom;
    room->caption = "Saved";
    room->hasCaption = true;
    room->width = 800;
    room->speed = 60;
    room->persistent = true;
    room->viewsEnabled = true;
    room->views[0].visible = true;
    room->views[0].xview = 100.75f;
    room->views[0].camera = 3;
    CLayer* layer = CLayerManager::AddLayer(room, 10, "Things", kLayerTypeRoom);
    layer->xoffset = 2.5f;
    auto* bg = static_cast<CLayerBackgroundElement*>(CLayerManager::NewElement(kLayerElementBackground));
    bg->data = new LayerBackgroundData;
    bg->data->sprite_index = 4;
    bg->data->htiled = true;
    CLayerManager::AddNewElement(room, layer, bg, false);
    auto* map = static_cast<CLayerTilemapElement*>(CLayerManager::NewElement(kLayerElementTilemap));
    map->tileset = 2;
    map->Resize(3, 2);
    for (uint32_t c = 0; c < 6; ++c) map->cells[c] = c + 1;
    CLayerManager::AddNewElement(room, layer, map, false);
    auto* empty = static_cast<CLayerTilemapElement*>(CLayerManager::NewElement(kLayerElementTilemap));
    empty->width = 4;  // 4 x 0: no cells, no tile words, then its mask
    CLayerManager::AddNewElement(room, layer, empty, false);
    CLayerSpriteElement* sprite = CLayerManager::NewSpriteElement();
    sprite->sprite_index = 7;
    sprite->x = 12.5f;
    CLayerManager::AddNewElement(room, layer, sprite, false);
    auto* tile = static_cast<CLayerTileElement*>(CLayerManager::NewElement(kLayerElementTile));
    tile->sprite_index = 9;
    tile->xo = 16;
    CLayerManager::AddNewElement(room, layer, tile, false);
    auto* active = new CInstance(5, 6, 100100, -1, false);
    active->depth = 10;
    room->AddInstance(active);
    CLayerManager::AddInstanceToLayer(room, layer, active);
    auto* parked = new CInstance(7, 8, 100101, -1, false);
    parked->depth = 10;
    room->AddDeactivatedInstance(parked);
    CLayerManager::AddInstanceToLayer(room, layer, parked);
    return room;
  }

  // A room record written into a new buffer, positioned at its start.
  static std::unique_ptr<IBuffer> Saved(CRoom* room) {
    auto b = std::make_unique<IBuffer>(64, eBuffer_Grow, 1);
    room->Serialise(b.get());
    b->Seek(0, 0);
    return b;
  }

  TestConsoleCapture console_;
  tagIConsole* savedConsole_ = nullptr;
};

template <typename T>
std::vector<T*> SaveTest_Elements(CLayer* layer, int32_t type) {
  std::vector<T*> out;
  for (CLayerElement* e = layer->first; e != nullptr; e = e->next) {
    if (e->type == type) out.push_back(static_cast<T*>(e));
  }
  return out;
}

TEST_F(RoomSaveTest, RoomRecordRoundTripsViewsLayersElementsAndInstances) {
  CRoom* room = MakeRoom();
  auto buffer = Saved(room);
  SaveTest_FreeRoom(room);

  auto* back = new CRoom;
  ASSERT_TRUE(CRoom::Deserialise(back, buffer.get(), true));
  EXPECT_EQ(buffer->position, buffer->used);
  EXPECT_EQ(back->caption, "Saved");
  EXPECT_EQ(back->width, 800);
  EXPECT_EQ(back->speed, 60);
  EXPECT_TRUE(back->persistent);
  EXPECT_TRUE(back->viewsEnabled);
  EXPECT_FLOAT_EQ(back->views[0].xview, 100.0f);  // saved as a whole number
  EXPECT_EQ(back->views[0].camera, 3);

  ASSERT_EQ(back->layerCount, 1);
  CLayer* layer = back->layerFirst;
  EXPECT_STREQ(layer->name, "Things");
  EXPECT_EQ(layer->depth, 10);
  EXPECT_FLOAT_EQ(layer->xoffset, 2.5f);
  EXPECT_EQ(CLayerManager::GetLayerFromID(back, layer->id), layer);

  auto backgrounds = SaveTest_Elements<CLayerBackgroundElement>(layer, kLayerElementBackground);
  ASSERT_EQ(backgrounds.size(), 1u);
  EXPECT_EQ(backgrounds[0]->data->sprite_index, 4);
  EXPECT_TRUE(backgrounds[0]->data->htiled);
  auto maps = SaveTest_Elements<CLayerTilemapElement>(layer, kLayerElementTilemap);
  ASSERT_EQ(maps.size(), 2u);
  if (maps[0]->tileset != 2) std::swap(maps[0], maps[1]);
  EXPECT_EQ(maps[0]->tileset, 2);
  ASSERT_EQ(maps[0]->width * maps[0]->height, 6);
  for (uint32_t c = 0; c < 6; ++c) EXPECT_EQ(maps[0]->cells[c], c + 1);
  EXPECT_EQ(maps[1]->width, 4);
  EXPECT_EQ(maps[1]->height, 0);
  EXPECT_EQ(maps[1]->cells, nullptr);  // still a map the cell built-ins call corrupted
  auto sprites = SaveTest_Elements<CLayerSpriteElement>(layer, kLayerElementSprite);
  ASSERT_EQ(sprites.size(), 1u);
  EXPECT_EQ(sprites[0]->sprite_index, 7);
  EXPECT_FLOAT_EQ(sprites[0]->x, 12.5f);
  auto tiles = SaveTest_Elements<CLayerTileElement>(layer, kLayerElementTile);
  ASSERT_EQ(tiles.size(), 1u);
  EXPECT_EQ(tiles[0]->sprite_index, 9);
  EXPECT_EQ(tiles[0]->xo, 16);

  // The current room's elements get new ids and are found by them; restored tiles keep id -1 and
  // an id of -1 finds nothing.
  for (CLayerElement* e : {static_cast<CLayerElement*>(backgrounds[0]), static_cast<CLayerElement*>(maps[0]),
                           static_cast<CLayerElement*>(sprites[0])}) {
    EXPECT_GE(e->id, 0);
    EXPECT_TRUE(e->activated);
    EXPECT_EQ(CLayerManager::GetElementFromID(back, e->id), e);
  }
  EXPECT_EQ(tiles[0]->id, -1);
  EXPECT_EQ(CLayerManager::GetElementFromID(back, -1), nullptr);

  ASSERT_EQ(back->activeCount, 1);
  EXPECT_EQ(back->activeFirst->id, 100100);
  EXPECT_FLOAT_EQ(back->activeFirst->x, 5.0f);
  EXPECT_EQ(back->activeFirst->layer, layer->id);  // back on its saved layer
  EXPECT_EQ(InstanceIdMap_Find(100100), back->activeFirst);
  ASSERT_EQ(back->deactivatedCount, 1);
  EXPECT_EQ(back->deactivatedFirst->id, 100101);
  EXPECT_NE(back->deactivatedFirst->instFlags & kInstanceParked, 0u);
  SaveTest_FreeRoom(back);
}

TEST_F(RoomSaveTest, RoomOutsideTheCurrentSlotKeepsItsInstancesOutOfTheIdMap) {
  CRoom* room = MakeRoom();
  auto buffer = Saved(room);
  SaveTest_FreeRoom(room);
  auto* back = new CRoom;
  ASSERT_TRUE(CRoom::Deserialise(back, buffer.get(), false));
  EXPECT_EQ(back->activeCount, 1);
  EXPECT_EQ(InstanceIdMap_Find(100100), nullptr);
  EXPECT_FALSE(back->layerFirst->first->activated);
  SaveTest_FreeRoom(back);
}

TEST_F(RoomSaveTest, PhysicsRoomReportsTheErrorAndIsWrittenAllTheSame) {
  CRoom plain;
  auto without = Saved(&plain);
  EXPECT_EQ(Error_LastMessage(), "");
  CRoom physics;
  physics.physicsEnabled = true;
  auto with = Saved(&physics);
  EXPECT_NE(Error_LastMessage().find("ERROR: game_save unavailable for rooms using physics"), std::string::npos);
  EXPECT_EQ(with->used, without->used);
}

// Patches one int32 item of a saved section, counted back from its end.
void SaveTest_PutFromEnd(IBuffer* b, int32_t fromEnd, int32_t value) { memcpy(b->data + b->used - fromEnd, &value, 4); }

TEST_F(RoomSaveTest, DamagedCountsAndTilemapSizesRefuseTheRoomsSection) {
  // One live room holding one layer with one 0 x 0 tilemap and no instances. The section ends:
  // ... width, height, frame, mask, sprite count, tile count, active count, deactivated count.
  auto* room = new CRoom;
  CLayer* layer = CLayerManager::AddLayer(room, 0, "L", kLayerTypeRoom);
  CLayerManager::AddNewElement(room, layer, CLayerManager::NewElement(kLayerElementTilemap), false);
  RoomTable_Set(0, room);
  struct Case {
    const char* what;
    int32_t fromEnd;
    int32_t value;
  };
  const Case cases[] = {
      {"negative deactivated count", 4, -1},
      {"active count beyond the bytes", 8, 0x7FFFFFFF},
      {"negative tile count", 12, -5},
      {"sprite count beyond the bytes", 16, 1000000},
      {"tilemap of 2^32 cells", 32, 0x10000},
      {"negative tilemap width", 32, -1},
      {"tilemap larger than the bytes left", 32, 1000},
  };
  for (const Case& c : cases) {
    IBuffer b(64, eBuffer_Grow, 1);
    Room_SaveLiveRooms(&b);
    b.Seek(0, 0);
    ASSERT_TRUE(Room_CheckLiveRooms(&b)) << c.what;
    SaveTest_PutFromEnd(&b, c.fromEnd, c.value);
    if (c.fromEnd == 32) SaveTest_PutFromEnd(&b, 28, c.value);  // the height too
    b.Seek(0, 0);
    EXPECT_FALSE(Room_CheckLiveRooms(&b)) << c.what;
    EXPECT_NE(console_.Take().find("saved rooms are damaged"), std::string::npos) << c.what;
  }
  // A record cut short.
  IBuffer b(64, eBuffer_Grow, 1);
  Room_SaveLiveRooms(&b);
  std::unique_ptr<IBuffer> cut(IBuffer::FromBytes(b.data, b.used - 2, 1));
  EXPECT_FALSE(Room_CheckLiveRooms(cut.get()));
}

TEST_F(RoomSaveTest, CameraTableRoundTripsAndRefusesBadSlots) {
  auto* camera = new CCamera;
  camera->viewX = 40.0f;
  camera->speedX = 4.0f;
  RValue_SetReal(&camera->beginScript, 12);
  camera->ortho2D = false;
  camera->projection[5] = 3.0f;
  CCameraManager::AddCamera(new CCamera);
  const int32_t id = CCameraManager::AddCamera(camera);
  IBuffer b(64, eBuffer_Grow, 1);
  CCameraManager::Serialise(&b);
  CCameraManager::Reset();
  CCameraManager::AddCamera(new CCamera);  // destroyed by the load
  b.Seek(0, 0);
  ASSERT_TRUE(CCameraManager::CheckSaved(&b));
  b.Seek(0, 0);
  ASSERT_TRUE(CCameraManager::Deserialise(&b));
  CCamera* back = CCameraManager::GetCamera(id);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->id, id);
  EXPECT_FLOAT_EQ(back->viewX, 40.0f);
  EXPECT_FLOAT_EQ(back->speedX, 4.0f);
  EXPECT_EQ(RValue_ToReal(&back->beginScript), 12);
  EXPECT_FALSE(back->ortho2D);
  EXPECT_FLOAT_EQ(back->projection[5], 3.0f);
  EXPECT_NE(CCameraManager::GetCamera(0), nullptr);

  // Slot count beyond the bytes; a camera (slot 0's, after the count and its flag) whose id is
  // no slot of the table.
  for (auto [offset, value] : {std::pair{0, 0x7FFFFFFF}, std::pair{8, 5000}}) {
    IBuffer damaged(64, eBuffer_Grow, 1);
    CCameraManager::Serialise(&damaged);
    memcpy(damaged.data + offset, &value, 4);
    damaged.Seek(0, 0);
    EXPECT_FALSE(CCameraManager::CheckSaved(&damaged)) << offset;
    EXPECT_NE(console_.Take().find("saved cameras are damaged"), std::string::npos) << offset;
  }
}

TEST_F(RoomSaveTest, SavedGameReplacesTheRunningRoomWithTheSavedOne) {
  CRoom* room = MakeRoom();
  RoomTable_SetLength(2);
  RoomTable_Set(1, room);
  Room_SetCurrent(room);
  const int32_t savedIndex = Run_CurrentRoomIndex;
  Run_CurrentRoomIndex = 1;
  const int32_t b = CreateBuffer(1024, eBuffer_Grow, 1);
  ASSERT_TRUE(SaveGameToBuffer(b));

  // The game moves on: the caption changes, the instance moves, the layer goes.
  room->caption = "Later";
  room->activeFirst->x = 300.0f;
  CLayerManager::DestroyLayer(room, room->layerFirst->id);
  ASSERT_TRUE(QueueLoadGameBuffer(b));
  ASSERT_TRUE(ApplyPendingLoad());

  CRoom* now = CurrentRoom;
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(now->caption, "Saved");  // the running room was replaced
  EXPECT_EQ(RoomTable_Get(1), now);
  EXPECT_EQ(RoomTable_Get(0), nullptr);
  ASSERT_EQ(now->layerCount, 1);
  EXPECT_STREQ(now->layerFirst->name, "Things");
  CInstance* i = InstanceIdMap_Find(100100);
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(i, now->activeFirst);
  EXPECT_FLOAT_EQ(i->x, 5.0f);
  EXPECT_EQ(Run_CurrentRoomIndex, 1);

  // Damage in the room section: the load is refused and the room stays as it is.
  IBuffer* saved = GetBuffer(b);
  const int32_t cut = CreateBuffer(1024, eBuffer_Grow, 1);
  GetBuffer(cut)->WriteData(saved->data, saved->used - 40, 1);
  ASSERT_TRUE(QueueLoadGameBuffer(cut));
  EXPECT_FALSE(ApplyPendingLoad());
  EXPECT_EQ(CurrentRoom, now);
  FreeBuffer(b);
  FreeBuffer(cut);
  Room_SetCurrent(nullptr);
  RoomTable_SetLength(0);
  Run_CurrentRoomIndex = savedIndex;
}

}  // namespace

namespace {

// Whatever the bytes of a saved rooms section say, the check refuses them or the load that trusts
// it runs through: every cut is refused, and every word set to -1 or to a huge count is either
// refused or loaded.
TEST_F(RoomSaveTest, CutOrDamagedRoomsSectionsAreRefusedOrLoadSafely) {
  RoomTable_SetLength(1);
  RoomTable_Set(0, MakeRoom());
  IBuffer saved(64, eBuffer_Grow, 1);
  Room_SaveLiveRooms(&saved);
  const std::vector<uint8_t> bytes(saved.data, saved.data + saved.used);
  CRoom* original = RoomTable_Get(0);
  RoomTable_Set(0, nullptr);
  SaveTest_FreeRoom(original);

  for (int32_t n = 0; n < static_cast<int32_t>(bytes.size()); ++n) {
    std::unique_ptr<IBuffer> cut(IBuffer::FromBytes(bytes.data(), n, 1));
    ASSERT_FALSE(Room_CheckLiveRooms(cut.get())) << "cut at " << n;
  }
  int32_t loaded = 0;
  for (uint32_t value : {0xFFFFFFFFu, 0x7FFFFFFFu}) {
    for (size_t at = 0; at + 4 <= bytes.size(); at += 4) {
      std::vector<uint8_t> damaged = bytes;
      memcpy(damaged.data() + at, &value, 4);
      std::unique_ptr<IBuffer> b(IBuffer::FromBytes(damaged.data(), static_cast<int32_t>(damaged.size()), 1));
      if (!Room_CheckLiveRooms(b.get())) continue;
      b->Seek(0, 0);
      EXPECT_TRUE(Room_LoadLiveRooms(b.get(), 0)) << "word at " << at;
      ++loaded;
      Room_SetCurrent(nullptr);
      RoomTable_SetLength(0);
    }
  }
  EXPECT_GT(loaded, 0);  // values that are no count load as they are
  console_.Take();
}

}  // namespace
