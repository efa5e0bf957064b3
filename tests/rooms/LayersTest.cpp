// Layers, layer elements and their life in rooms: depth order, instance placement, deferred
// destruction, UI layers held over, copies of templates, run-length cells, colour utilities.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Files/Object/Instance.h"
#include "Files/Room/Room.h"

namespace {

// Drives the layer manager through one fixture room and checks the room's linked layer list, the
// id lookups and the element lists after each step. CLayerManager is called through static
// functions and keeps state outside any room, such as held UI layers, so the fixture initialises
// it before a test and empties it afterwards. Instances belong to the fixture, while layers and
// elements are made and released through the manager. Further tests cover tilemap run-length
// decoding and cell limits, colour and rotation helpers, and the global room table.
class LayersTest : public ::testing::Test {
 protected:
  void SetUp() override { CLayerManager::Init(); }
  // The layers go first: their instance elements still point at the instances.
  void TearDown() override {
    CLayerManager::CleanUpRoomLayers(&room_);
    // Has to follow the room clean-up, because cleaning a room moves its UI layers to the held
    // list instead of destroying them.
    CLayerManager::FreeHeldLayers();
    CLayerManager::FlushDeferredDestroys(nullptr);
    for (CInstance* i : made_) {
      // The room's list and the id hash both refer to the instance, so it leaves both before the
      // delete; otherwise they would keep a dangling pointer.
      room_.UnlinkInstance(i);
      Instance_RemoveFromIDHash(i);
      delete i;
    }
  }
  // Puts the instance in the room but on no layer; a test that wants it on one calls
  // ActivateRoomLayers afterwards. made_ keeps the pointer so that TearDown can delete it.
  CInstance* MakeInstance(int32_t id, float depth) {
    auto* i = new CInstance(0, 0, id, -1, false);
    i->depth = depth;
    made_.push_back(i);
    room_.AddInstance(i);
    return i;
  }
  std::vector<int32_t> Depths() const {
    std::vector<int32_t> out;
    for (CLayer* l = room_.layerFirst; l != nullptr; l = l->next) out.push_back(l->depth);
    return out;
  }
  CRoom room_;
  std::vector<CInstance*> made_;
};

// Depths 0, 100, 50 and 100 end up as UI 50, A 0, B 100, C 100: the UI layer leads whatever its
// depth, and the rest ascend.
TEST_F(LayersTest, NewLayersKeepDepthOrderWithUiBlockAtHead) {
  CLayer* a = CLayerManager::AddLayer(&room_, 0, "A", kLayerTypeRoom);
  CLayer* b = CLayerManager::AddLayer(&room_, 100, "B", kLayerTypeRoom);
  CLayer* ui = CLayerManager::AddLayer(&room_, 50, "UI", kLayerTypeUIView);
  CLayer* c = CLayerManager::AddLayer(&room_, 100, "C", kLayerTypeRoom);
  EXPECT_EQ(room_.layerFirst, ui);
  EXPECT_EQ(ui->next, a);
  EXPECT_EQ(a->next, b);
  EXPECT_EQ(b->next, c);  // after the existing layer of equal depth
  // The layer was added as "UI", so finding it by "ui" shows that the name lookup ignores case.
  EXPECT_EQ(CLayerManager::GetLayerFromName(&room_, "ui"), ui);
  EXPECT_EQ(CLayerManager::GetLayerFromID(&room_, c->id), c);
}

TEST_F(LayersTest, DepthChangeToSmallerGoesBeforeEqualLayers) {
  CLayer* a = CLayerManager::AddLayer(&room_, 50, "A", kLayerTypeRoom);
  CLayer* b = CLayerManager::AddLayer(&room_, 50, "B", kLayerTypeRoom);
  CLayer* c = CLayerManager::AddLayer(&room_, 80, "C", kLayerTypeRoom);
  // C moves from 80 to 50 and lands ahead of A and B, giving C, A, B. A newly added layer of equal
  // depth goes behind its equals instead, so the two paths must not share one tie rule.
  CLayerManager::ChangeLayerDepth(&room_, c, 50, false);
  EXPECT_EQ(room_.layerFirst, c);
  EXPECT_EQ(c->next, a);
  EXPECT_EQ(a->next, b);
}

TEST_F(LayersTest, InstancesWithoutLayerGoOnDynamicLayerOfTruncatedDepth) {
  struct Case { float depth; int32_t layerDepth; };
  int32_t id = 100001;
  // The negative case tells truncation from rounding down: -10.5 becomes -10, where a floor would
  // give -11.
  for (const Case& k : {Case{99.7f, 99}, Case{-10.5f, -10}}) {
    CInstance* i = MakeInstance(id++, k.depth);
    CLayerManager::ActivateRoomLayers(&room_);
    CLayer* l = CLayerManager::GetLayerFromID(&room_, i->layer);
    ASSERT_NE(l, nullptr);
    EXPECT_TRUE(l->dynamic);
    EXPECT_EQ(l->depth, k.layerDepth);
    EXPECT_NE(i->instFlags & kInstanceOnLayer, 0u);
  }
  // Leaving the layer drops the dynamic layer it empties.
  CInstance* first = made_[0];
  // Read before the removal, which resets the instance's layer to -1 and drops the layer itself.
  const int32_t layerId = first->layer;
  CLayerManager::RemoveInstance(&room_, first);
  EXPECT_EQ(CLayerManager::GetLayerFromID(&room_, layerId), nullptr);
  EXPECT_EQ(first->layer, -1);
}

TEST_F(LayersTest, DeferredElementStaysUntilFlushThenDynamicLayerGoes) {
  CLayerSpriteElement* s = CLayerManager::NewSpriteElement();
  const int32_t id = CLayerManager::AddNewElementAtDepth(&room_, 7, s, true, true);
  ASSERT_GE(id, 0);
  const int32_t layerId = s->layer->id;
  CLayerManager::DeferDestroy(s);
  // Deferral is a flag merged into the type, so a plain comparison with kLayerElementSprite no
  // longer matches a deferred sprite.
  EXPECT_EQ(s->type, kLayerElementSprite | kLayerElementDeferred);
  CLayer* found = nullptr;
  EXPECT_EQ(CLayerManager::GetElementFromID(&room_, id, &found), s);
  EXPECT_EQ(found->id, layerId);
  CLayerManager::FlushDeferredDestroys(&room_);
  EXPECT_EQ(CLayerManager::GetElementFromID(&room_, id), nullptr);
  EXPECT_EQ(CLayerManager::GetLayerFromID(&room_, layerId), nullptr);
}

TEST_F(LayersTest, UiLayerIsHeldOverAndLeavesTheMapsOfTheRoomItLeft) {
  CLayer* ui = CLayerManager::AddLayer(&room_, 0, "ui", kLayerTypeUIView);
  CLayer* plain = CLayerManager::AddLayer(&room_, 0, "plain", kLayerTypeRoom);
  const int32_t uiElement = CLayerManager::AddNewElement(&room_, ui, CLayerManager::NewTextElement(), true);
  // Copied while the layer exists, since a plain layer is not carried over and its pointer cannot
  // be relied on later. The ui pointer stays usable because the same layer object turns up in the
  // next room.
  const int32_t plainId = plain->id;
  CLayerManager::HoldUILayers(&room_);
  EXPECT_EQ(CLayerManager::GetElementFromID(&room_, uiElement), nullptr);
  EXPECT_EQ(CLayerManager::GetLayerFromID(&room_, ui->id), nullptr);

  CRoom next;
  CLayerManager::RestoreHeldLayers(&next);
  EXPECT_EQ(CLayerManager::GetLayerFromID(&next, ui->id), ui);
  EXPECT_NE(CLayerManager::GetElementFromID(&next, uiElement), nullptr);
  EXPECT_EQ(CLayerManager::GetLayerFromID(&next, plainId), nullptr);
  CLayerManager::CleanUpRoomLayers(&next);  // holds it again
  EXPECT_EQ(CLayerManager::HeldLayerCount(), 1);
}

TEST_F(LayersTest, CopyKeepsIdsAndInstanceOrderAndDecodesCells) {
  // Template: instance elements inserted as the reader does (each at the head).
  CLayer* l = CLayerManager::AddLayer(&room_, 0, "inst", kLayerTypeRoom);
  for (int32_t id : {100001, 100002, 100003}) {
    auto* e = static_cast<CLayerInstanceElement*>(CLayerManager::NewElement(kLayerElementInstance));
    e->inst_id = id;
    CLayerManager::AddNewElement(&room_, l, e, false);
  }
  std::vector<int32_t> stored;
  for (CLayerElement* e = l->first; e != nullptr; e = e->next) stored.push_back(static_cast<CLayerInstanceElement*>(e)->inst_id);
  // Head insertion reverses the order of adding; the copy reverses it once more, so the live room
  // gets 100001, 100002, 100003 again.
  EXPECT_EQ(stored, (std::vector<int32_t>{100003, 100002, 100001}));

  auto* t = static_cast<CLayerTilemapElement*>(CLayerManager::NewElement(kLayerElementTilemap));
  t->width = 3;
  t->height = 2;
  t->cells = static_cast<uint32_t*>(calloc(6, 4));
  t->cells[0] = 9;
  CLayerManager::AddNewElement(&room_, l, t, false);

  CRoom live;
  CLayerManager::CopyRoomLayers(&live, &room_);
  CLayer* copy = CLayerManager::GetLayerFromID(&live, l->id);
  ASSERT_NE(copy, nullptr);
  std::vector<int32_t> copied;
  std::vector<int32_t> ids;
  for (CLayerElement* e = copy->first; e != nullptr; e = e->next) {
    if (e->type == kLayerElementInstance) copied.push_back(static_cast<CLayerInstanceElement*>(e)->inst_id);
    ids.push_back(e->id);
  }
  EXPECT_EQ(copied, (std::vector<int32_t>{100001, 100002, 100003}));
  for (int32_t id : ids) EXPECT_NE(CLayerManager::GetElementFromID(&room_, id), nullptr);
  auto* liveMap = static_cast<CLayerTilemapElement*>(CLayerManager::GetElementFromID(&live, t->id));
  ASSERT_NE(liveMap, nullptr);
  // Writing to the live map must leave the template's 9 alone, which proves that the cells are
  // duplicated and not shared.
  liveMap->cells[0] = 77;
  EXPECT_EQ(t->cells[0], 9u);
  CLayerManager::CleanUpRoomLayers(&live);
}

TEST(RoomsRle, DecodesRunsAndNeverWritesPastTheCells) {
  struct Case {
    std::vector<uint8_t> stream;
    std::vector<uint32_t> cells;
  };
  // Appends a cell value least significant byte first, so 0x11 becomes the bytes 11 00 00 00.
  auto word = [](std::vector<uint8_t>& v, uint32_t w) {
    for (int b = 0; b < 4; ++b) v.push_back(static_cast<uint8_t>(w >> (8 * b)));
  };
  std::vector<Case> cases(3);
  // A set top bit marks a run whose length is the low seven bits plus one: 0x85 repeats the next
  // word 5 + 1 = 6 times.
  cases[0].stream = {0x85};
  word(cases[0].stream, 0x11);
  cases[0].cells = std::vector<uint32_t>(6, 0x11);
  // With the top bit clear, the header is the plain count of words that follow, here three. The
  // 0x82 after them adds a run of 2 + 1 = 3, filling all six cells.
  cases[1].stream = {0x03};
  word(cases[1].stream, 1);
  word(cases[1].stream, 2);
  word(cases[1].stream, 3);
  cases[1].stream.push_back(0x82);
  word(cases[1].stream, 0x22);
  cases[1].cells = {1, 2, 3, 0x22, 0x22, 0x22};
  cases[2].stream = {0xFF};  // a run of 128 over six cells
  word(cases[2].stream, 0x33);
  cases[2].cells = std::vector<uint32_t>(6, 0x33);
  for (const Case& c : cases) {
    // The seventh entry is a guard beyond the six cells the decoder is told about; it must still
    // hold 0xDEAD after the oversized run.
    std::vector<uint32_t> out(7, 0xDEAD);
    Tilemap_DecodeRLE(c.stream.data(), c.stream.data() + c.stream.size(), out.data(), 6);
    EXPECT_EQ(std::vector<uint32_t>(out.begin(), out.begin() + 6), c.cells);
    EXPECT_EQ(out[6], 0xDEADu);
  }
}

TEST(RoomsColour, UtilitiesAnswer) {
  // 0.5 x 255 is 127.5 and is cut to 127, while Colour_Merge below turns the same midpoint into
  // 0x80, or 128. Inputs outside 0 to 1 are clamped.
  EXPECT_EQ(Colour_UnitToByte(0.5f), 127);
  EXPECT_EQ(Colour_UnitToByte(1.5f), 255);
  EXPECT_EQ(Colour_UnitToByte(-0.2f), 0);
  EXPECT_EQ(Colour_SetAlpha(0x12345678u, 0xAB), 0xAB345678u);
  EXPECT_EQ(Colour_Merge(0x000000u, 0xFFFFFFu, 0.5f), 0x808080u);
  const float in[4] = {0, 0, 10, 20};
  float out[4];
  RotatePoint(out, in, 0, 0, 90.0f);
  // A quarter turn takes (10, 20) to (20, -10) or (-20, 10), yet both differences are expected
  // positive: the result is the upright box around the turned rectangle, 20 wide and 10 high.
  EXPECT_NEAR(out[2] - out[0], 20.0f, 1e-3);
  EXPECT_NEAR(out[3] - out[1], 10.0f, 1e-3);
  RotatePoint(out, in, 0, 0, 0.000001f);
  EXPECT_EQ(out[2], 10.0f);
}

TEST(RoomsTable, AddNamesAndDefaults) {
  // The room table is global, so it is emptied first; the indices below count from zero. Five
  // templates take 0 to 4, and the next room gets 5, which also forms its name.
  Room_FreeAll();
  for (int k = 0; k < 5; ++k) Room_AddTemplate(new CRoom, "r");
  EXPECT_EQ(Room_Add(), 5);
  EXPECT_STREQ(Room_Name(5), "__newroom5");
  EXPECT_EQ(Room_Add(), 6);
  const CRoom* r = Room_Get(5);
  EXPECT_EQ(r->width, 640);
  EXPECT_EQ(r->height, 480);
  EXPECT_EQ(r->speed, 30);
  EXPECT_TRUE(r->clearDisplayBuffer);
  EXPECT_TRUE(r->clearViewBackground);
  for (const CView& v : r->views) {
    EXPECT_FALSE(v.visible);
    EXPECT_EQ(v.wview, 640.0f);
    EXPECT_EQ(v.hport, 480);
    EXPECT_EQ(v.hborder, 32);
    EXPECT_EQ(v.hspeed, -1);
    EXPECT_EQ(v.object, -1);
    EXPECT_EQ(v.camera, -1);
  }
  EXPECT_STREQ(Room_Name(-1), "<undefined>");
  EXPECT_EQ(Room_Duplicate(-1), -1);
  // Five templates plus two added rooms make seven, so the refused duplicate left no entry behind.
  EXPECT_EQ(Room_Count(), 7);
  Room_FreeAll();
}

}  // namespace

namespace {

// Cell counts are width x height in 64 bits; a size whose count cannot be held is refused.
TEST_F(LayersTest, TilemapSizesBeyondTheCellLimitAreRefused) {
  struct Case {
    int32_t width, height;
    int64_t cells;
  };
  // 65536 x 32767 is 2147418112 and still fits a signed 32-bit count; one more row makes
  // 2147483648 and is refused with -1. An empty 0 x 0 map is valid and yields 0.
  for (const Case& c : {Case{3, 2, 6}, Case{0, 0, 0}, Case{65536, 32767, 65536LL * 32767}, Case{65536, 32768, -1},
                        Case{0x7FFFFFFF, 0x7FFFFFFF, -1}, Case{-1, 5, -1}}) {
    EXPECT_EQ(Tilemap_CellCount(c.width, c.height), c.cells) << c.width << " x " << c.height;
  }
  auto* map = static_cast<CLayerTilemapElement*>(CLayerManager::NewElement(kLayerElementTilemap));
  ASSERT_TRUE(map->Resize(4, 3));
  map->cells[11] = 9;
  // 0x10000 squared is 2 to the 32nd, which would wrap to 0 in 32 bits. A refused resize leaves
  // the size and the cells as they were, down to the last one, index 11 of 4 x 3.
  EXPECT_FALSE(map->Resize(0x10000, 0x10000));
  EXPECT_EQ(map->width, 4);
  EXPECT_EQ(map->height, 3);
  EXPECT_EQ(map->cells[11], 9u);
  // Attaching the map to a layer hands it to the room clean-up in TearDown.
  CLayer* layer = CLayerManager::AddLayer(&room_, 0, "T", kLayerTypeRoom);
  CLayerManager::AddNewElement(&room_, layer, map, false);
}

}  // namespace
