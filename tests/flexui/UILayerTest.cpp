// UI layers from the game file's "UILR" chunk: the checker's refusals, the layers, panels and
// elements read, their room layers, the elements' struct forms, measuring and placement.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "Files/Buffer/Buffer.h"
#include "Files/Code/Code_Main.h"
#include "Files/Debug/Debug_GameData.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Graphics/Graphics_Font.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Code/Code_Args.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/GameFile.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/SequenceManager.h"
#include "Files/Sprite/Sprite.h"
#include "Files/UI/FlexNode.h"
#include "Files/UI/UILayer_List.h"
#include "misc/MiscTestKit.h"

// The flexui binary's compiled game: the event tests' rows, whose bodies each test sets.
void CompiledGame_FillLinkRecord(CompiledLinkRecord* record) { FillEventTestLinkRecord(record); }

namespace {

using vl::uilayer::UILayer;
using vl::uilayer::UILayerContainer;
using vl::uilayer::UIRect;

// A small game-file image holding UILR nodes; offset 0 stays unused (it means "none").
struct UilrImage {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(8, 0);

  uint32_t Words(const std::vector<uint32_t>& words) {
    const uint32_t at = static_cast<uint32_t>(bytes.size());
    for (uint32_t w : words) {
      uint8_t b[4];
      memcpy(b, &w, 4);
      bytes.insert(bytes.end(), b, b + 4);
    }
    return at;
  }
  static uint32_t F(float f) {
    uint32_t w;
    memcpy(&w, &f, 4);
    return w;
  }
  uint32_t Text(const char* text) {
    const uint32_t at = static_cast<uint32_t>(bytes.size());
    bytes.insert(bytes.end(), text, text + strlen(text) + 1);
    while (bytes.size() % 4 != 0) bytes.push_back(0);
    return at;
  }
  // 64 bytes of container properties: align items, flex direction, then zeros.
  static std::vector<uint32_t> ContainerProps(uint32_t alignItems = 0, uint32_t direction = 0) {
    std::vector<uint32_t> w(16, 0);
    w[0] = alignItems;
    w[1] = direction;
    return w;
  }
  uint32_t Sprite(int32_t index, uint32_t anchor = 0, bool stretchWidth = false, bool keepAspect = false,
                  bool tileHorizontal = false) {
    return Words({5, 0, 0, 0, static_cast<uint32_t>(index), 0, 0, F(1), F(1), 0xFFFFFFFFu, F(1), 0, F(0), F(0),
                  1, anchor, stretchWidth ? 1u : 0u, 0, tileHorizontal ? 1u : 0u, 0, keepAspect ? 1u : 0u});
  }
  uint32_t Container(uint32_t kind, uint32_t props, const std::vector<uint32_t>& children) {
    std::vector<uint32_t> w = {kind, props, static_cast<uint32_t>(children.size())};
    w.insert(w.end(), children.begin(), children.end());
    return Words(w);
  }
  uint32_t Layer(const char* name, uint32_t displayKind, const std::vector<uint32_t>& children,
                 uint32_t alignItems = 0) {
    const uint32_t nameAt = Text(name);
    std::vector<uint32_t> props = {nameAt, displayKind, 1};
    const std::vector<uint32_t> c = ContainerProps(alignItems);
    props.insert(props.end(), c.begin(), c.end());
    return Container(0, Words(props), children);
  }
  // A panel with width and height in points (a value below 0 leaves that side unset).
  uint32_t Panel(float width, float height, const std::vector<uint32_t>& children, uint32_t alignItems = 0,
                 bool clip = false) {
    std::vector<uint32_t> props(50, 0);
    if (width >= 0) props[1] = F(width), props[2] = 1;
    if (height >= 0) props[3] = F(height), props[4] = 1;
    props[21] = clip ? 1u : 0u;
    props[22] = 1;  // position type relative
    const std::vector<uint32_t> c = ContainerProps(alignItems);
    std::copy(c.begin(), c.end(), props.begin() + 34);
    return Container(1, Words(props), children);
  }
  // The payload (count and layer offsets); answers the chunk as the loader hands it over.
  GameFileChunk Payload(const std::vector<uint32_t>& layers) {
    std::vector<uint32_t> w = {static_cast<uint32_t>(layers.size())};
    w.insert(w.end(), layers.begin(), layers.end());
    const uint32_t at = Words(w);
    return GameFileChunk{GameFile_Tag("UILR"), at, static_cast<uint32_t>(w.size() * 4)};
  }
  GameFileView View() const { return GameFileView{bytes.data(), static_cast<uint32_t>(bytes.size()), 0}; }
};

class UILayerTest : public misc_test::MiscTest {
 protected:
  static void SetUpTestSuite() {
    MiscTest::SetUpTestSuite();
    if (Function_FindBuiltIn("layer_get_flexpanel_node") < 0) Layer_RegisterBuiltins();
  }
  void SetUp() override {
    MiscTest::SetUp();
    CLayerManager::Init();
    const int32_t sizes[][2] = {{32, 16}, {16, 64}, {50, 25}};
    for (int i = 0; i < 3; ++i) {
      sprite_[i].width = sizes[i][0];
      sprite_[i].height = sizes[i][1];
      table_[i] = &sprite_[i];
    }
    Sprite_SetTable(table_, 3);
    CurrentRoom = &room_;
  }
  void TearDown() override {
    UILayer_Reset();
    CLayerManager::CleanUpRoomLayers(&room_);
    CurrentRoom = nullptr;
    Sprite_SetTable(nullptr, 0);
    MiscTest::TearDown();
  }
  // Checks and reads the chunk as the loader does; the image must outlive the layers.
  void Load(const GameFileChunk& chunk) {
    std::string why;
    ASSERT_TRUE(UILayer_CheckChunk(image_.View(), chunk, &why)) << why;
    UILayer_ReadChunk(image_.bytes.data() + chunk.offset, chunk.size, image_.bytes.data());
  }
  static UILayerContainer* ContainerOf(YGNodeRef node) { return FlexNode_Context(node)->container; }
  static YGNodeRef Child(YGNodeRef node, uint32_t i) { return YGNodeGetChild(node, i); }

  UilrImage image_;
  CSprite sprite_[3];
  CSprite* table_[3] = {};
  CRoom room_;
};

TEST_F(UILayerTest, TwoLayersNumberTheirElementsAloneAndGetRoomLayersInOrder) {
  const uint32_t gui = image_.Layer("Hud", 1, {image_.Sprite(0), image_.Sprite(1)});
  const uint32_t view = image_.Layer("World", 2, {image_.Sprite(1), image_.Sprite(0)});
  Load(image_.Payload({gui, view}));
  ASSERT_EQ(UILayer_Count(), 2);
  for (int i = 0; i < 2; ++i) {
    const UILayer* l = UILayer_At(i);
    ASSERT_EQ(l->elements.size(), 2u);
    EXPECT_EQ(l->elements[0]->elementOrder, 10);
    EXPECT_EQ(l->elements[1]->elementOrder, 20);
  }
  UILayer_StartAll();
  const CLayer* hud = UILayer_At(0)->RoomLayer();
  const CLayer* world = UILayer_At(1)->RoomLayer();
  ASSERT_NE(hud, nullptr);
  ASSERT_NE(world, nullptr);
  EXPECT_EQ(hud->depth, 1);
  EXPECT_EQ(hud->type, kLayerTypeUIGui);
  EXPECT_EQ(world->depth, 2);
  EXPECT_EQ(world->type, kLayerTypeUIView);
  EXPECT_EQ(hud->count, 2);
  EXPECT_EQ(UILayer_FindByRoomLayer(world), UILayer_At(1));
  // Each pass lays out only the layers of its space.
  UILayer_LayoutAll(UIRect{0, 0, 123, 45}, kLayerTypeUIView);
  EXPECT_EQ(UILayer_At(1)->laidOutRect.right, 123);
  EXPECT_NE(UILayer_At(0)->laidOutRect.right, 123);
  UILayer_LayoutAll(UIRect{0, 0, 77, 45}, kLayerTypeUIGui);
  EXPECT_EQ(UILayer_At(0)->laidOutRect.right, 77);
  EXPECT_EQ(UILayer_At(1)->laidOutRect.right, 123);

  for (const char* name : {"Hud", "hud"}) {
    BuiltinCall c;
    c.Text(name);
    RValue& r = Call(c, "layer_get_flexpanel_node");
    if (strcmp(name, "Hud") == 0) {
      ASSERT_EQ(RValue_Kind(&r), VALUE_REF);
      EXPECT_EQ(FlexNode_FromIndex(RefValue_IndexOf(r.v64)), UILayer_At(0)->node);
    } else {
      EXPECT_TRUE(IsUndefined(r));
    }
  }
}

TEST_F(UILayerTest, DamagedChunksAreRefusedBeforeAnythingIsRead) {
  struct Case {
    const char* what;
    std::function<GameFileChunk(UilrImage&)> build;
  };
  const Case cases[] = {
      {"child outside the file", [](UilrImage& m) { return m.Payload({m.Layer("A", 1, {0x7FFFFF00u})}); }},
      {"layer list past the chunk",
       [](UilrImage& m) {
         GameFileChunk c = m.Payload({m.Layer("A", 1, {})});
         m.bytes[c.offset] = 9;
         return c;
       }},
      {"node inside itself",
       [](UilrImage& m) {
         const uint32_t panel = m.Panel(10, 10, {0});
         const uint32_t childSlot = panel + 12;
         memcpy(&m.bytes[childSlot], &panel, 4);
         return m.Payload({m.Layer("A", 1, {panel})});
       }},
      {"nested too deep",
       [](UilrImage& m) {
         uint32_t node = m.Sprite(0);
         for (int i = 0; i < 80; ++i) node = m.Panel(-1, -1, {node});
         return m.Payload({m.Layer("A", 1, {node})});
       }},
      {"text without its end",
       [](UilrImage& m) {
         std::vector<uint32_t> props = {0, 1, 1};
         props.resize(3 + 16, 0);
         const uint32_t propsAt = m.Words(props);
         const GameFileChunk c = m.Payload({m.Container(0, propsAt, {})});
         const uint32_t nameAt = static_cast<uint32_t>(m.bytes.size());
         m.bytes.insert(m.bytes.end(), {'a', 'b', 'c', 'd'});
         memcpy(&m.bytes[propsAt], &nameAt, 4);
         return c;
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    UilrImage m;
    const GameFileChunk chunk = k.build(m);
    std::string why;
    EXPECT_FALSE(UILayer_CheckChunk(m.View(), chunk, &why));
    EXPECT_EQ(why.rfind("UILR: ", 0), 0u) << why;
  }
}

TEST_F(UILayerTest, BadAnchorAndDisplayKindZeroAreReportedAndSkipped) {
  const uint32_t kept = image_.Layer("Kept", 1, {image_.Sprite(0, 12), image_.Sprite(0, 4)});
  const uint32_t skipped = image_.Layer("None", 0, {image_.Sprite(0)});
  Load(image_.Payload({kept, skipped}));
  ASSERT_EQ(UILayer_Count(), 1);
  ASSERT_EQ(UILayer_At(0)->elements.size(), 1u);
  EXPECT_EQ(UILayer_At(0)->elements[0]->flex.anchor, 4);
  const std::string console = debug_.Take();
  EXPECT_NE(console.find("anchor 12"), std::string::npos) << console;
  EXPECT_NE(console.find("'None'"), std::string::npos) << console;
}

TEST_F(UILayerTest, LeafPanelMeasuresItsSpritesAndIsCutByANarrowParent) {
  for (float parentWidth : {100.0f, 20.0f}) {
    SCOPED_TRACE(parentWidth);
    UilrImage m;
    const uint32_t leaf = m.Panel(-1, -1, {m.Sprite(0), m.Sprite(1)});
    const uint32_t parent = m.Panel(parentWidth, 200, {leaf}, /*alignItems flex-start*/ 1);
    const GameFileChunk chunk = m.Payload({m.Layer("L", 1, {parent})});
    std::string why;
    ASSERT_TRUE(UILayer_CheckChunk(m.View(), chunk, &why)) << why;
    UILayer_ReadChunk(m.bytes.data() + chunk.offset, chunk.size, m.bytes.data());
    UILayer* layer = UILayer_At(0);
    layer->Layout(UIRect{0, 0, 300, 300}, kLayerTypeUIGui);
    YGNodeRef leafNode = Child(Child(layer->node, 0), 0);
    EXPECT_EQ(YGNodeLayoutGetWidth(leafNode), parentWidth == 100 ? 32 : 20);
    EXPECT_EQ(YGNodeLayoutGetHeight(leafNode), 64);
    UILayer_Reset();
  }
}

TEST_F(UILayerTest, StretchedSpriteKeepsItsAspectAndIsPlacedAtItsAnchor) {
  const uint32_t panel = image_.Panel(100, 100, {image_.Sprite(2, 0, true, true)});
  Load(image_.Payload({image_.Layer("S", 1, {image_.Panel(-1, -1, {panel})}, 1)}));
  UILayer_StartAll();
  UILayer* layer = UILayer_At(0);
  layer->xOffset = 7;
  layer->Layout(UIRect{0, 0, 640, 480}, kLayerTypeUIGui);
  const auto* element = ContainerOf(Child(Child(layer->node, 0), 0))->elements[0];
  CLayerElement* e = CLayerManager::GetElementFromID(&room_, element->roomElementId);
  ASSERT_NE(e, nullptr);
  const auto* s = static_cast<CLayerSpriteElement*>(e);
  EXPECT_FLOAT_EQ(s->image_xscale, 2);
  EXPECT_FLOAT_EQ(s->image_yscale, 2);
  EXPECT_FLOAT_EQ(s->x, 7);
  EXPECT_EQ(e->order, 10);
}

// Each of the nine anchors of a 50 x 50 panel at (0, 0): the centres count the last pixel's width.
TEST_F(UILayerTest, AnchorsPlaceAnElementAtTheEdgesAndTheWholePixelCentre) {
  constexpr float kAt[3] = {0, 25, 49};  // left or top, centre, right or bottom
  for (uint32_t anchor = 0; anchor < 9; ++anchor) {
    const struct {
      uint32_t anchor;
      float x, y;
    } c = {anchor, kAt[anchor % 3], kAt[anchor / 3]};
    SCOPED_TRACE(c.anchor);
    UILayer_Reset();
    CLayerManager::CleanUpRoomLayers(&room_);
    image_ = UilrImage{};
    const uint32_t panel = image_.Panel(50, 50, {image_.Sprite(0, c.anchor)});
    Load(image_.Payload({image_.Layer("S", 1, {image_.Panel(-1, -1, {panel})}, 1)}));
    UILayer_StartAll();
    UILayer* layer = UILayer_At(0);
    layer->Layout(UIRect{0, 0, 640, 480}, kLayerTypeUIGui);
    const auto* element = ContainerOf(Child(Child(layer->node, 0), 0))->elements[0];
    const auto* s = static_cast<CLayerSpriteElement*>(CLayerManager::GetElementFromID(&room_, element->roomElementId));
    ASSERT_NE(s, nullptr);
    EXPECT_FLOAT_EQ(s->x, c.x);
    EXPECT_FLOAT_EQ(s->y, c.y);
  }
}

TEST_F(UILayerTest, SpriteElementStructTakesDefaultsAndRefusesUnknownKeysAndAnchors) {
  BuiltinCall create;
  create.Text(R"({"layerElements":[{"type":"Sprite","spriteIndex":1}]})");
  RValue& node = Call(create, "flexpanel_create_node");
  YGNodeRef n = FlexNode_FromIndex(RefValue_IndexOf(node.v64));
  ASSERT_NE(n, nullptr);
  ASSERT_EQ(ContainerOf(n)->elements.size(), 1u);
  RValue written;
  RValue_InitUndefined(&written);
  ContainerOf(n)->elements[0]->ToStruct(&written);
  struct Expect {
    const char* key;
    double value;
  };
  for (const Expect& e : {Expect{"spriteScaleX", 1}, Expect{"spriteScaleY", 1}, Expect{"spriteColour", 4294967295.0},
                          Expect{"spriteImageSpeed", 1}, Expect{"spriteImageIndex", 0}, Expect{"flexVisible", 1}}) {
    EXPECT_EQ(StructReal(written, e.key), e.value) << e.key;
  }
  EXPECT_EQ(ResultText(*Member(written.pObj, "flexAnchor")), "TopLeft");
  RValue_Free(&written);

  struct Case {
    const char* json;
    const char* report;
    size_t elements;
  };
  const Case cases[] = {
      {R"({"layerElements":[{"type":"Sprite","spriteIndex":0,"spriteColor":5}]})",
       "Unknown property 'spriteColor' in flexpanel element data", 1},
      {R"({"layerElements":[{"type":"Sprite","spriteIndex":0,"flexAnchor":"middlecentre"}]})",
       "Invalid enum constant 'middlecentre' in flexpanel struct", 0},
      {R"({"layerElements":[{"type":"Sprite"}]})", "Required key 'spriteIndex' missing in flexpanel struct", 0},
      {R"({"layerElements":[{"type":"Sequence","sequenceIndex":2147483647}]})",
       "flexpanel_create_node argument 1 invalid reference to (sequence) - requested 2147483647", 1},
      {R"({"layerElements":[{"type":"Sprite","spriteIndex":2147483647}]})",
       "flexpanel_create_node argument 1 invalid reference to (sprite) - requested 2147483647 max is 3", 1},
      {R"({"layerElements":[{"type":"Button"}]})", "Unknown layer element type 'Button' in flexpanel element data", 0},
      {R"({"layerElements":[{"type":"Sprite","spriteIndex":0,"elementId":4,"flexAnchor":"MiddleCentre"}]})", "", 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.json);
    Error_ClearLast();
    BuiltinCall c;
    c.Text(k.json);
    RValue& r = Call(c, "flexpanel_create_node");
    EXPECT_EQ(LastReport(), k.report);
    EXPECT_EQ(ContainerOf(FlexNode_FromIndex(RefValue_IndexOf(r.v64)))->elements.size(), k.elements);
  }
}

TEST_F(UILayerTest, InsertedPanelJoinsTheLayerWithRoomElementsAndOrdersBelowItsNeighbours) {
  Load(image_.Payload({image_.Layer("Hud", 1, {image_.Panel(50, 50, {image_.Sprite(0), image_.Sprite(0)})})}));
  UILayer_StartAll();
  UILayer* layer = UILayer_At(0);
  YGNodeRef panel = Child(layer->node, 0);
  BuiltinCall create;
  create.Text(R"({"width":10,"height":10,"layerElements":[{"type":"Sprite","spriteIndex":0}]})");
  const int32_t child = RefValue_IndexOf(Call(create, "flexpanel_create_node").v64);
  BuiltinCall insert;
  insert.Ref(kRefTypeFlexPanel, FlexNode_Context(panel)->index).Ref(kRefTypeFlexPanel, child).Real(0);
  Call(insert, "flexpanel_node_insert_child");
  const auto* element = ContainerOf(FlexNode_FromIndex(child))->elements[0];
  EXPECT_EQ(element->elementOrder, 19);  // just below the panel's largest order, 20
  EXPECT_NE(CLayerManager::GetElementFromID(&room_, element->roomElementId), nullptr);
  EXPECT_EQ(layer->RoomLayer()->count, 3);

  BuiltinCall del;
  del.Ref(kRefTypeFlexPanel, FlexNode_Context(layer->node)->index);
  Call(del, "flexpanel_delete_node");
  EXPECT_EQ(LastReport(), "The root node of a UI layer cannot be deleted");

  // Put below a script's node, the root survives that node's recursive deletion.
  BuiltinCall holder;
  const int32_t holderIndex = RefValue_IndexOf(Call(holder, "flexpanel_create_node").v64);
  BuiltinCall adopt;
  adopt.Ref(kRefTypeFlexPanel, holderIndex).Ref(kRefTypeFlexPanel, FlexNode_Context(layer->node)->index).Real(0);
  Call(adopt, "flexpanel_node_insert_child");
  BuiltinCall all;
  all.Ref(kRefTypeFlexPanel, holderIndex).Bool(true);
  Call(all, "flexpanel_delete_node");
  EXPECT_EQ(FlexNode_FromIndex(holderIndex), nullptr);
  EXPECT_EQ(FlexNode_FromIndex(FlexNode_Context(layer->node)->index), layer->node);
  EXPECT_EQ(YGNodeGetParent(layer->node), nullptr);
}

// Tiled sprites and clipping panels give their room elements a clip rectangle, which goes back
// with the element when the layer goes (at room or game end).
TEST_F(UILayerTest, TiledAndClippedElementsFromFileAndScriptReleaseTheirClipWithTheLayer) {
  const uint32_t clipped = image_.Panel(40, 40, {image_.Sprite(0), image_.Sprite(1, 0, false, false, true)}, 0, true);
  Load(image_.Payload({image_.Layer("Hud", 1, {image_.Panel(-1, -1, {image_.Sprite(2, 0, false, false, true)}), clipped})}));
  UILayer_StartAll();
  UILayer* layer = UILayer_At(0);
  const char* scripted[] = {
      R"({"width":40,"height":40,"layerElements":[{"type":"Sprite","spriteIndex":0,"flexTileHorizontal":true}]})",
      R"({"width":40,"height":40,"layerElements":[{"type":"Sprite","spriteIndex":1,"flexTileVertical":true}]})",
      R"({"width":40,"height":40,"clipContent":true,"layerElements":[{"type":"Sprite","spriteIndex":0}]})",
  };
  for (const char* json : scripted) {
    BuiltinCall create;
    create.Text(json);
    const int32_t child = RefValue_IndexOf(Call(create, "flexpanel_create_node").v64);
    ASSERT_EQ(LastReport(), "") << json;
    BuiltinCall insert;
    insert.Ref(kRefTypeFlexPanel, FlexNode_Context(layer->node)->index).Ref(kRefTypeFlexPanel, child).Real(0);
    Call(insert, "flexpanel_node_insert_child");
  }
  layer->Layout(UIRect{0, 0, 640, 480}, kLayerTypeUIGui);
  int32_t withClip = 0;
  for (CLayerElement* e = layer->RoomLayer()->first; e != nullptr; e = e->next) withClip += e->clip_rect != nullptr;
  EXPECT_EQ(withClip, 6);
  UILayer_DestroyAll();
  EXPECT_EQ(room_.layerFirst, nullptr);
}

TEST_F(UILayerTest, SequenceElementsPlayOnTheirRoomLayer) {
  Load(image_.Payload({image_.Layer("Hud", 1, {image_.Panel(50, 50, {})})}));
  UILayer_StartAll();
  UILayer* layer = UILayer_At(0);
  CSequence* made = CSequenceManager::CreateSequence();
  const int32_t sequence = made->index;
  BuiltinCall create;
  const std::string json = R"({"layerElements":[{"type":"Sequence","sequenceIndex":)" + std::to_string(sequence) + "}]}";
  create.Text(json.c_str());
  const int32_t child = RefValue_IndexOf(Call(create, "flexpanel_create_node").v64);
  ASSERT_EQ(LastReport(), "");
  BuiltinCall insert;
  insert.Ref(kRefTypeFlexPanel, FlexNode_Context(Child(layer->node, 0))->index).Ref(kRefTypeFlexPanel, child).Real(0);
  Call(insert, "flexpanel_node_insert_child");
  const auto* element = ContainerOf(FlexNode_FromIndex(child))->elements[0];
  const auto* room = static_cast<const CLayerSequenceElement*>(
      CLayerManager::GetElementFromID(&room_, element->roomElementId));
  ASSERT_NE(room, nullptr);
  EXPECT_GE(room->seq_instance, 0);  // made with its sequence instance, so it plays
  UILayer_Reset();
  CLayerManager::CleanUpRoomLayers(&room_);
  CSequenceManager::DestroySequence(made);
}

TEST_F(UILayerTest, DestroyingLayersClearsTheRootsLinkAndRestartGivesNewNodes) {
  Load(image_.Payload({image_.Layer("Hud", 1, {image_.Sprite(0)})}));
  UILayer_StartAll();
  const int32_t before = FlexNode_Context(UILayer_At(0)->node)->index;
  UILayer_DestroyAll();
  EXPECT_EQ(FlexNode_Context(FlexNode_FromIndex(before))->container, nullptr);
  EXPECT_EQ(room_.layerFirst, nullptr);
  UILayer_Rebuild();
  ASSERT_EQ(UILayer_Count(), 1);
  EXPECT_GT(FlexNode_Context(UILayer_At(0)->node)->index, before);
  // The old root can now be deleted like any node.
  BuiltinCall del;
  del.Ref(kRefTypeFlexPanel, before);
  Call(del, "flexpanel_delete_node");
  EXPECT_EQ(FlexNode_FromIndex(before), nullptr);
}

TEST_F(UILayerTest, LayerOffsetsVisibilityAndElementMovesGoThroughTheLayout) {
  Load(image_.Payload({image_.Layer("Hud", 1, {image_.Panel(50, 50, {image_.Sprite(0)})}, /*flex-start*/ 1)}));
  g_ApplicationSurface.width = 640;
  g_ApplicationSurface.height = 480;
  UILayer_StartAll();
  UILayer* layer = UILayer_At(0);
  const CLayer* roomLayer = layer->RoomLayer();
  const auto* element = ContainerOf(Child(layer->node, 0))->elements[0];
  auto* sprite = static_cast<CLayerSpriteElement*>(CLayerManager::GetElementFromID(&room_, element->roomElementId));
  ASSERT_NE(sprite, nullptr);
  auto run = [&](const char* name, std::vector<double> numbers, bool layerRef = true) {
    BuiltinCall c;
    if (layerRef) c.Ref(kRefTypeLayer, roomLayer->id);
    for (double d : numbers) c.Real(d);
    return Real(Call(c, name));
  };
  run("layer_x", {30});
  EXPECT_EQ(run("layer_get_x", {}), 30);
  UILayer_LayoutAll(UIRect{0, 0, 640, 480}, kLayerTypeUIGui);
  EXPECT_EQ(sprite->x, 30);

  run("layer_sprite_x", {static_cast<double>(element->roomElementId), 40}, false);
  EXPECT_EQ(sprite->x, 40);
  EXPECT_EQ(element->offsetX, 10);
  UILayer_LayoutAll(UIRect{0, 0, 640, 480}, kLayerTypeUIGui);
  EXPECT_EQ(sprite->x, 40);

  run("layer_set_visible", {0});
  run("layer_x", {100});
  UILayer_LayoutAll(UIRect{0, 0, 640, 480}, kLayerTypeUIGui);
  EXPECT_EQ(sprite->x, 40);  // hidden: keeps its last placement
  run("layer_set_visible", {1});
  EXPECT_EQ(sprite->x, 110);
  // display_set_gui_maximise's offsets move every UI layer.
  g_RoomDraw.gui.offsetX = 5;
  UILayer_LayoutAll(UIRect{0, 0, 640, 480}, kLayerTypeUIGui);
  g_RoomDraw.gui.offsetX = kGuiOffsetUnset;
  EXPECT_EQ(sprite->x, 115);
  g_ApplicationSurface.width = 0;
  g_ApplicationSurface.height = 0;
}

TEST_F(UILayerTest, InstanceElementsMakeInstancesShowTheirVariablesAndListTheirCodes) {
  const int32_t preCreate = Code([](CInstance* self, QnObjectBase*) {
    QnObjectBase* target = self;
    target->AddRealByName("hp", 3, 0);
    target->AddRealByName("mp", 7, 0);
  });
  const int32_t creation = Logs("creation");
  StartGame({instances_test::Obj("obj_button", -1, {{kEventCreate, 0, Logs("create event")}})});
  const uint32_t instance = image_.Words({3, 0, 0, 5, 6, 0, 100123, static_cast<uint32_t>(creation),
                                         UilrImage::F(1), UilrImage::F(1), UilrImage::F(1), 2, 0x80FF0000u,
                                         UilrImage::F(0), static_cast<uint32_t>(preCreate), 1, 0, 0, 0, 0, 0, 0});
  Load(image_.Payload({image_.Layer("Hud", 1, {instance}, 1)}));
  UILayer_StartAll();
  auto* element = static_cast<vl::uilayer::UILayerInstance*>(UILayer_At(0)->elements[0]);
  CInstance* made = InstanceIdMap_Find(element->createdInstanceId);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->id, 100123);  // the game file's id
  // Its events and codes wait for the room start's creation pass, with the room's instances.
  ASSERT_FALSE(room_.creationOrder.empty());
  EXPECT_EQ(room_.creationOrder.back(), made->id);
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(made->x, 5);
  EXPECT_EQ(made->y, 6);
  EXPECT_EQ(made->image_index, 2);
  EXPECT_EQ(made->image_blend, 0xFF0000u);
  EXPECT_NEAR(made->image_alpha, 128 / 255.0, 1e-6);

#if !defined(VORLANE_SANITIZE)
  // The test game's code trampoline treats self as an instance; here self is a plain struct,
  // which the sanitizer's type check refuses (compiled games take self as an object).
  RValue written;
  RValue_InitUndefined(&written);
  element->ToStruct(&written);
  RValue* vars = Member(written.pObj, "instanceVariables");
  ASSERT_NE(vars, nullptr);
  EXPECT_EQ(StructReal(*vars, "hp"), 3);
  EXPECT_EQ(StructReal(*vars, "mp"), 7);
  EXPECT_EQ(StructReal(written, "instanceImageIndex"), 2);
  RValue_Free(&written);
#endif

  Buffer_Standard buffer(64, eBuffer_Grow, 1);
  UILayer_WriteCreationCodeTable(&buffer, 0);
  uint32_t words[3];
  memcpy(words, buffer.data, sizeof words);
  EXPECT_EQ(words[0], 1u);  // one entry
  EXPECT_EQ(words[1], static_cast<uint32_t>(Code_Get(element->createCode)->index));
  uint64_t address;  // the identity the debugger's breakpoints and other tables use for this code
  memcpy(&address, buffer.data + 8, 8);
  EXPECT_EQ(address, Debug_CodeWireAddress(Code_Get(element->createCode)));
  uint32_t nameLength;
  memcpy(&nameLength, buffer.data + 16, 4);
  EXPECT_EQ(nameLength, 7u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data) + 20), "<null>");
  uint32_t object;
  memcpy(&object, buffer.data + 27, 4);
  EXPECT_EQ(object, 0u);
  EXPECT_EQ(buffer.position, 31);
}

TEST_F(UILayerTest, DisplayNoneHidesAPanelsElementsAndThoseBelowIt) {
  const uint32_t inner = image_.Panel(10, 10, {image_.Sprite(0)});
  const uint32_t outer = image_.Panel(40, 40, {image_.Sprite(0), inner});
  Load(image_.Payload({image_.Layer("Hud", 1, {outer}, 1)}));
  UILayer_StartAll();
  YGNodeRef outerNode = Child(UILayer_At(0)->node, 0);
  YGNodeRef innerNode = Child(outerNode, 0);
  auto visible = [&](YGNodeRef n) {
    return CLayerManager::GetElementFromID(&room_, ContainerOf(n)->elements[0]->roomElementId)->visible;
  };
  auto display = [&](YGNodeRef n, int value) {
    BuiltinCall c;
    c.Ref(kRefTypeFlexPanel, FlexNode_Context(n)->index).Real(value);
    Call(c, "flexpanel_node_style_set_display");
  };
  EXPECT_TRUE(visible(outerNode));
  display(outerNode, 1);
  EXPECT_FALSE(visible(outerNode));
  EXPECT_FALSE(visible(innerNode));
  display(innerNode, 1);
  display(outerNode, 0);
  EXPECT_TRUE(visible(outerNode));
  EXPECT_FALSE(visible(innerNode));
}

TEST_F(UILayerTest, ElementStructsWrittenAndReadBackBuildTheSameDescriptions) {
  StartGame({instances_test::Obj("obj_a")});
  Error_ClearLast();  // loading the test game may re-register built-ins, which it reports
  BuiltinCall create;
  create.Text(R"({"layerElements":[
      {"type":"Sprite","spriteIndex":2,"spriteOffsetX":3,"spriteOffsetY":-4,"spriteScaleX":2,"spriteScaleY":0.5,
       "spriteColour":16711935,"spriteImageSpeed":0.25,"spriteSpeedType":1,"spriteImageIndex":3,"spriteAngle":45,
       "flexAnchor":"MiddleRight","flexStretchWidth":true,"flexTileVertical":true,"flexVisible":false,"elementOrder":7},
      {"type":"Instance","instanceObjectIndex":0,"instanceOffsetX":9,"instanceScaleY":3,"instanceImageSpeed":2,
       "instanceImageIndex":4,"instanceColour":255,"instanceAngle":90,"flexStretchKeepAspect":true,
       "instanceVariables":{"hp":5}}]})");
  const int32_t first = RefValue_IndexOf(Call(create, "flexpanel_create_node").v64);
  ASSERT_EQ(LastReport(), "");
  BuiltinCall get;
  get.Ref(kRefTypeFlexPanel, first);
  RValue written;
  RValue_InitUndefined(&written);
  RValue_CopyConstruct(&written, &Call(get, "flexpanel_node_get_struct"));
  BuiltinCall again;
  again.Value(written);
  const int32_t second = RefValue_IndexOf(Call(again, "flexpanel_create_node").v64);
  EXPECT_EQ(LastReport(), "");
  const auto& a = ContainerOf(FlexNode_FromIndex(first))->elements;
  const auto& b = ContainerOf(FlexNode_FromIndex(second))->elements;
  ASSERT_EQ(a.size(), 2u);
  ASSERT_EQ(b.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(a[i]->elementOrder, b[i]->elementOrder);
    EXPECT_EQ(a[i]->offsetX, b[i]->offsetX);
    EXPECT_EQ(a[i]->offsetY, b[i]->offsetY);
    EXPECT_EQ(a[i]->scaleX, b[i]->scaleX);
    EXPECT_EQ(a[i]->scaleY, b[i]->scaleY);
    EXPECT_EQ(a[i]->angle, b[i]->angle);
    EXPECT_EQ(a[i]->colour, b[i]->colour);
    const auto& fa = a[i]->flex;
    const auto& fb = b[i]->flex;
    EXPECT_EQ(std::make_tuple(fa.visible, fa.anchor, fa.stretchWidth, fa.stretchHeight, fa.tileHorizontal,
                              fa.tileVertical, fa.keepAspect),
              std::make_tuple(fb.visible, fb.anchor, fb.stretchWidth, fb.stretchHeight, fb.tileHorizontal,
                              fb.tileVertical, fb.keepAspect));
  }
  const auto* sa = static_cast<vl::uilayer::UILayerGraphic*>(a[0]);
  const auto* sb = static_cast<vl::uilayer::UILayerGraphic*>(b[0]);
  EXPECT_EQ(sb->assetIndex, 2);
  EXPECT_EQ(sa->imageSpeed, sb->imageSpeed);
  EXPECT_EQ(sa->speedType, sb->speedType);
  EXPECT_EQ(sa->position, sb->position);
  EXPECT_EQ(sb->flex.anchor, vl::uilayer::kOriginMiddleRight);
  const auto* ia = static_cast<vl::uilayer::UILayerInstance*>(a[1]);
  const auto* ib = static_cast<vl::uilayer::UILayerInstance*>(b[1]);
  EXPECT_EQ(ib->objectIndex, 0);
  EXPECT_EQ(ia->imageSpeed, ib->imageSpeed);
  EXPECT_EQ(ia->imageIndex, ib->imageIndex);
  ASSERT_NE(ib->variables, nullptr);
  RValue vars;
  RValue_InitObject(&vars, ib->variables);
  EXPECT_EQ(StructReal(vars, "hp"), 5);
  RValue_Free(&written);
}

TEST_F(UILayerTest, TextElementStructsRoundTripAndNeedTheirText) {
  const int32_t font = Font_AddSprite(0, 32, false, 0);
  ASSERT_TRUE(Font_Exists(font));
  const std::string json = R"({"layerElements":[{"type":"Text","textFontIndex":)" + std::to_string(font) +
                           R"(,"textText":"Go","textOffsetX":4,"textScaleX":2,"textColour":255,"textAlignment":2,
      "textCharacterSpacing":1,"textFrameWidth":80,"textWrap":true,"textWrapMode":1,"flexAnchor":"BottomCentre"}]})";
  BuiltinCall create;
  create.Text(json.c_str());
  const int32_t first = RefValue_IndexOf(Call(create, "flexpanel_create_node").v64);
  EXPECT_EQ(LastReport(), "");
  BuiltinCall get;
  get.Ref(kRefTypeFlexPanel, first);
  RValue written;
  RValue_InitUndefined(&written);
  RValue_CopyConstruct(&written, &Call(get, "flexpanel_node_get_struct"));
  BuiltinCall again;
  again.Value(written);
  const int32_t second = RefValue_IndexOf(Call(again, "flexpanel_create_node").v64);
  EXPECT_EQ(LastReport(), "");
  const auto* a = static_cast<vl::uilayer::UILayerTextItem*>(ContainerOf(FlexNode_FromIndex(first))->elements.at(0));
  const auto* b = static_cast<vl::uilayer::UILayerTextItem*>(ContainerOf(FlexNode_FromIndex(second))->elements.at(0));
  EXPECT_EQ(b->text, "Go");
  EXPECT_EQ(std::make_tuple(a->fontIndex, a->offsetX, a->scaleX, a->colour, a->alignment, a->charSpacing,
                            a->frameWidth, a->wrap, a->wrapMode, a->flex.anchor),
            std::make_tuple(b->fontIndex, b->offsetX, b->scaleX, b->colour, b->alignment, b->charSpacing,
                            b->frameWidth, b->wrap, b->wrapMode, b->flex.anchor));
  RValue_Free(&written);

  BuiltinCall missing;
  missing.Text((R"({"layerElements":[{"type":"Text","textFontIndex":)" + std::to_string(font) + "}]}").c_str());
  Call(missing, "flexpanel_create_node");
  EXPECT_EQ(LastReport(), "Required key 'textText' missing in flexpanel struct");
  Font_Delete(font);
}

TEST_F(UILayerTest, CreationCodeTableWithoutAChunkIsOneZeroWord) {
  UILayer_Reset();
  Buffer_Standard buffer(64, eBuffer_Grow, 1);
  UILayer_WriteCreationCodeTable(&buffer, 0);
  EXPECT_EQ(buffer.position, 4);
  uint32_t count = 1;
  memcpy(&count, buffer.data, 4);
  EXPECT_EQ(count, 0u);
}

}  // namespace
