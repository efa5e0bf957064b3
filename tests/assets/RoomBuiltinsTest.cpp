// The room and tile-set built-ins: editing room assets, viewports of views that do not exist,
// instance records, the shape of room_get_info with its flags (tile words decoded from the file's
// run-length form, never past width x height), and tileset_get_info's animated frames.
#include "AssetTestKit.h"
#include "Files/Background/Background_Main.h"
#include "Files/Code/Struct.h"
#include "Files/Function/Function_Room.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Camera.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/Run_CommandInstance.h"

namespace assets_test {
namespace {

class RoomBuiltins : public AssetTest {
 protected:
  void SetUp() override {
    AssetTest::SetUp();
    CLayerManager::Init();
    index_ = Room_Add();
    room_ = Room_Get(index_);
  }
  void TearDown() override {
    Room_SetFileImage(nullptr, 0);
    Background_SetTable(nullptr, 0);
    AssetTest::TearDown();
    CCameraManager::Reset();
  }
  static RValue* Member(const RValue& s, const char* name) {
    if (RValue_Kind(&s) != VALUE_OBJECT) return nullptr;
    return Struct_TryGetMember(s.pObj, name, nullptr);
  }
  static std::vector<int64_t> Int64s(const RValue* array) {
    std::vector<int64_t> out;
    if (array == nullptr || RValue_Kind(array) != VALUE_ARRAY) return {-999};
    for (int32_t i = 0; i < array->pRefArray->length; ++i) out.push_back(array->pRefArray->items[i].v64);
    return out;
  }
  static std::vector<double> Reals(const RValue* array) {
    std::vector<double> out;
    if (array == nullptr || RValue_Kind(array) != VALUE_ARRAY) return {-999};
    for (int32_t i = 0; i < array->pRefArray->length; ++i) out.push_back(array->pRefArray->items[i].val);
    return out;
  }
  int32_t index_ = -1;
  CRoom* room_ = nullptr;
};

TEST_F(RoomBuiltins, SettersEditTheAssetAndMissingViewsGiveDefaults) {
  BuiltinCall width, persistent, viewport;
  width.Real(index_).Real(320).Run(F_RoomSetWidth);
  persistent.Real(index_).Bool(true).Run(F_RoomSetPersistent);
  EXPECT_EQ(room_->width, 320);
  EXPECT_TRUE(room_->persistent);
  RValue args[7];
  const double values[] = {static_cast<double>(index_), 2, 1, 5, 6, 70, 80};
  for (int i = 0; i < 7; ++i) RValue_InitReal(&args[i], values[i]);
  RValue ignored{};
  RValue_InitUndefined(&ignored);
  F_RoomSetViewport(ignored, nullptr, nullptr, 7, args);
  EXPECT_EQ(Reals(&viewport.Real(index_).Real(2).Run(F_RoomGetViewport)), (std::vector<double>{1, 5, 6, 70, 80}));
  for (int32_t view : {8, -1}) {
    BuiltinCall port, camera;
    EXPECT_EQ(Reals(&port.Real(index_).Real(view).Run(F_RoomGetViewport)), (std::vector<double>{0, 0, 0, 0, 0}));
    EXPECT_EQ(camera.Real(index_).Real(view).Run(F_RoomGetCamera).val, -1);
  }
  EXPECT_EQ(Error_LastMessage(), "");  // views out of range say nothing
  BuiltinCall missing;
  EXPECT_EQ(ResultText(missing.Real(index_ + 7).Run(F_RoomGetName)), "<undefined>");
}

TEST_F(RoomBuiltins, InstanceRecordsTakeIdsAsInstanceCreationDoesAndWholeCoordinates) {
  const int32_t savedCounter = g_InstanceIdCounter;
  // {counter, id the record takes}: never one in the object-index range.
  const int32_t cases[][2] = {{0, kFirstInstanceId}, {100499, 100500}, {100700, 100701}};
  for (const auto& [counter, expected] : cases) {
    g_InstanceIdCounter = counter;
    BuiltinCall add;
    EXPECT_EQ(add.Real(index_).Real(0).Real(0).Real(3).Run(F_RoomInstanceAdd).v64,
              RefValue_Make(kRefTypeInstance, expected));
    // The next instance made at run time does not take the record's id.
    EXPECT_EQ(Command_NextInstanceId(), expected + 1);
  }
  room_->records = std::make_shared<RoomInstanceRecords>();
  const int32_t before = g_InstanceIdCounter;
  BuiltinCall add;
  RValue& ref = add.Real(index_).Real(10.9).Real(20.2).Real(3).Run(F_RoomInstanceAdd);
  EXPECT_EQ(ref.v64, RefValue_Make(kRefTypeInstance, before + 1));
  g_InstanceIdCounter = savedCounter;
  ASSERT_EQ(room_->records->size(), 1u);
  EXPECT_EQ(room_->records->at(0).x, 10);
  EXPECT_EQ(room_->records->at(0).y, 20);
  EXPECT_EQ(room_->records->at(0).objectIndex, 3);
  // A duplicate keeps its own records: clearing the original leaves the copy's.
  BuiltinCall dup, clear;
  const int32_t copy = RefValue_IndexOf(dup.Real(index_).Run(F_RoomDuplicate).v64);
  clear.Real(index_).Run(F_RoomInstanceClear);
  EXPECT_TRUE(room_->records->empty());
  EXPECT_EQ(Room_Get(copy)->records->size(), 1u);
  BuiltinCall assign;
  assign.Real(index_).Real(index_ + 9).Run(F_RoomAssign);
  EXPECT_EQ(Error_LastMessage(), "Error assigning a room.");
}

TEST_F(RoomBuiltins, DuplicatedCamerasStayWithTheCopy) {
  CCamera* camera = CCameraManager::CreateCamera();
  room_->views[3].camera = camera->id;
  BuiltinCall dup;
  const int32_t copy = RefValue_IndexOf(dup.Real(index_).Run(F_RoomDuplicate).v64);
  const int32_t copied = Room_Get(copy)->views[3].camera;
  ASSERT_NE(copied, camera->id);
  ASSERT_NE(CCameraManager::GetCamera(copied), nullptr);
  EXPECT_FALSE(CCameraManager::GetCamera(copied)->madeForView);
}

TEST_F(RoomBuiltins, InfoFlagsLeaveOutTheirParts) {
  room_->width = 123;
  room_->views[0].object = 3;
  room_->views[1].object = 100005;
  BuiltinCall all;
  RValue& info = all.Real(index_).Run(F_RoomGetInfo);
  ASSERT_NE(Member(info, "width"), nullptr);
  EXPECT_EQ(Member(info, "width")->val, 123);
  const RValue* views = Member(info, "views");
  ASSERT_NE(views, nullptr);
  ASSERT_EQ(views->pRefArray->length, kRoomViewCount);
  EXPECT_EQ(Member(views->pRefArray->items[0], "object")->v64, RefValue_Make(kRefTypeObject, 3));
  EXPECT_EQ(Member(views->pRefArray->items[1], "object")->v64, RefValue_Make(kRefTypeInstance, 100005));
  EXPECT_NE(Member(info, "layers"), nullptr);
  EXPECT_NE(Member(info, "instances"), nullptr);

  BuiltinCall bare;
  RValue& plain = bare.Real(index_).Bool(false).Bool(false).Bool(false).Run(F_RoomGetInfo);
  EXPECT_NE(Member(plain, "width"), nullptr);
  EXPECT_EQ(Member(plain, "views"), nullptr);
  EXPECT_EQ(Member(plain, "instances"), nullptr);
  EXPECT_EQ(Member(plain, "layers"), nullptr);

  BuiltinCall undefinedFlags;
  RValue& kept = undefinedFlags.Real(index_).Undefined().Run(F_RoomGetInfo);
  EXPECT_NE(Member(kept, "views"), nullptr);  // undefined counts as the default

  BuiltinCall missing;
  EXPECT_EQ(RValue_Kind(&missing.Real(index_ + 5).Run(F_RoomGetInfo)), VALUE_UNDEFINED);

  // With live set, the running room answers for its own index; without, the asset does.
  CRoom running;
  running.index = index_;
  running.width = 999;
  CurrentRoom = &running;
  RValue args[7];
  const double flags[] = {static_cast<double>(index_), 0, 0, 0, 0, 0, 1};
  for (int i = 0; i < 7; ++i) RValue_InitReal(&args[i], flags[i]);
  RValue live{};
  RValue_InitUndefined(&live);
  F_RoomGetInfo(live, nullptr, nullptr, 7, args);
  EXPECT_EQ(Member(live, "width")->val, 999);
  BuiltinCall asset;
  EXPECT_EQ(Member(asset.Real(index_).Run(F_RoomGetInfo), "width")->val, 123);
  CurrentRoom = nullptr;
}

// Tile words in the file's run-length form: a run longer than the map, and a stream that ends early.
TEST_F(RoomBuiltins, TileWordsStopAtTheMapsSizeAndTheStreamsEnd) {
  std::vector<uint8_t> file = {
      0x85, 7, 0, 0, 0,            // seven, six times: more than the 2 x 2 map holds
      0x02, 9, 0, 0, 0, 8, 0, 0,   // two literal words, the second cut short by the end
  };
  Room_SetFileImage(file.data(), static_cast<uint32_t>(file.size()));
  CLayer* layer = CLayerManager::AddLayer(room_, 0, "tiles", kLayerTypeRoom);
  auto* runs = static_cast<CLayerTilemapElement*>(CLayerManager::NewElement(kLayerElementTilemap));
  runs->width = 2;
  runs->height = 2;
  runs->cells = reinterpret_cast<uint32_t*>(file.data());
  runs->cellsEnd = file.data() + 5;
  CLayerManager::AddNewElement(room_, layer, runs, false);
  auto* cut = static_cast<CLayerTilemapElement*>(CLayerManager::NewElement(kLayerElementTilemap));
  cut->width = 3;
  cut->height = 1;
  cut->cells = reinterpret_cast<uint32_t*>(file.data() + 5);
  cut->cellsEnd = file.data() + file.size();
  CLayerManager::AddNewElement(room_, layer, cut, false);

  BuiltinCall call;
  RValue& info = call.Real(index_).Run(F_RoomGetInfo);
  const RValue* layers = Member(info, "layers");
  ASSERT_NE(layers, nullptr);
  ASSERT_EQ(layers->pRefArray->length, 1);
  const RValue* elements = Member(layers->pRefArray->items[0], "elements");
  ASSERT_NE(elements, nullptr);
  ASSERT_EQ(elements->pRefArray->length, 2);
  // A new element goes to the front of its layer's list.
  EXPECT_EQ(Int64s(Member(elements->pRefArray->items[1], "tiles")), (std::vector<int64_t>{7, 7, 7, 7}));
  EXPECT_EQ(Int64s(Member(elements->pRefArray->items[0], "tiles")), (std::vector<int64_t>{9, 0, 0}));

  BuiltinCall noTiles;
  RValue& lean = noTiles.Real(index_).Bool(true).Bool(true).Bool(true).Bool(true).Bool(false).Run(F_RoomGetInfo);
  const RValue* leanElements = Member(Member(lean, "layers")->pRefArray->items[0], "elements");
  EXPECT_EQ(Member(leanElements->pRefArray->items[1], "tiles"), nullptr);
  EXPECT_EQ(Member(leanElements->pRefArray->items[1], "width")->val, 2);
  // The cells belong to the stand-in file: the rooms go while it is still known as the file.
  Room_FreeAll();
  Room_SetFileImage(nullptr, 0);
}

TEST_F(RoomBuiltins, TilesetFramesListOnlyAnimatedTiles) {
  // Tiles 0..2, three frames each: tile 1 animates 1 -> 2, tile 2 stays itself.
  const uint32_t frames[] = {0, 0, 0, 1, 2, 0, 2, 0, 0};
  CBackground tileset;
  tileset.tileCount = 3;
  tileset.framesPerTile = 3;
  tileset.tileFrames = frames;
  tileset.frameLength = 250000;
  CBackground* table[] = {&tileset};
  Background_SetTable(table, 1);
  BuiltinCall call;
  RValue& info = call.Real(0).Run(F_TilesetGetInfo);
  ASSERT_EQ(RValue_Kind(&info), VALUE_OBJECT);
  EXPECT_EQ(Member(info, "frame_length_ms")->val, 250);
  const RValue* animated = Member(info, "frames");
  ASSERT_NE(animated, nullptr);
  EXPECT_EQ(Reals(Member(*animated, "1")), (std::vector<double>{1, 2}));
  EXPECT_EQ(Member(*animated, "0"), nullptr);
  EXPECT_EQ(Member(*animated, "2"), nullptr);
  BuiltinCall missing;
  EXPECT_EQ(RValue_Kind(&missing.Real(4).Run(F_TilesetGetInfo)), VALUE_UNDEFINED);
}

}  // namespace
}  // namespace assets_test
