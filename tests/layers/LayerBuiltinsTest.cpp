// The layer family of built-ins as scripts call them: layers, what they hold, background, sprite,
// text and tile elements, the target room, the family's registration order, and the room's
// once-a-step layer animation.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "ConsoleCapture.h"
#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/QnObject.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_InitFunctions.h"
#include "Files/Run/Run_PendingChanges.h"
#include "Files/Sprite/Sprite.h"
#include "builtins/BuiltinTestKit.h"

namespace {

// An argument as a script passes it: a number or a text.
struct LayerArg {
  // Tells which of the other two fields counts: s is null for a number and d is 0 for a text.
  bool text;
  double d;
  const char* s;
  LayerArg(double v) : text(false), d(v), s(nullptr) {}  // NOLINT: a script number
  // Needed beside the double overload: a literal 0 converts equally well to double and to a null
  // const char*, so without an exact int match the call would be ambiguous.
  LayerArg(int v) : text(false), d(v), s(nullptr) {}     // NOLINT
  // Only the pointer is kept, so the text must live until Call has passed it on. String literals
  // and the names in the case tables do.
  LayerArg(const char* t) : text(true), d(0), s(t) {}    // NOLINT: a script string
};

// Each test starts with a running room that holds one ordinary layer, "Things" at depth 0, and a
// sprite table whose only entry has four frames. Built-ins are called by name, and their
// complaints arrive on two separate channels: errors in Error_LastMessage, warnings in console_.
// Tests that check for silence or for a report clear the channel first, since both keep what
// earlier calls left there.
class LayerBuiltins : public ::testing::Test {
 protected:
  void SetUp() override {
    InitVLSFunctions();
    CLayerManager::Init();
    LayerFunctions_Reset();
    Error_ClearLast();
    saved_ = g_ReleaseConsole;
    // The global console points into the fixture from here on, so TearDown has to put the saved
    // one back before console_ is gone.
    g_ReleaseConsole = &console_;
    // The four frames are what the wrapping of image indices in the background tests counts on.
    sprite_.frameCount = 4;
    sprites_[0] = &sprite_;
    Sprite_SetTable(sprites_, 1);
    CurrentRoom = &room_;
    // Made last, since it needs both the initialised layer manager and the room.
    layer_ = CLayerManager::AddLayer(&room_, 0, "Things", kLayerTypeRoom);
  }
  // Order matters here. Pending element destroys and the room's layers go first, while the
  // instances their elements may refer to still exist. Each instance then leaves the pending set,
  // the room and the id hash before it is deleted. The sprite and background tables are detached
  // because they point at arrays owned by the fixture or by a test body that has already ended.
  void TearDown() override {
    CLayerManager::FlushDeferredDestroys(&room_);
    CLayerManager::CleanUpRoomLayers(&room_);
    CLayerManager::FreeHeldLayers();
    for (CInstance* i : made_) {
      Instance_PendingRemove(i);
      room_.UnlinkInstance(i);
      Instance_RemoveFromIDHash(i);
      delete i;
    }
    CurrentRoom = nullptr;
    Sprite_SetTable(nullptr, 0);
    Background_SetTable(nullptr, 0);
    LayerFunctions_Reset();
    g_ReleaseConsole = saved_;
    Error_ClearLast();
  }

  // As the call object lives in call_, the returned reference is good only until the next Call or
  // Real. Copy out what is needed, such as an id, before calling again.
  RValue& Call(const char* name, std::initializer_list<LayerArg> args) {
    call_ = std::make_unique<BuiltinCall>();
    for (const LayerArg& a : args) {
      if (a.text) {
        call_->Text(a.s);
      } else {
        call_->Real(a.d);
      }
    }
    return call_->RunByName(name);
  }
  double Real(const char* name, std::initializer_list<LayerArg> args) { return RValue_ToReal(&Call(name, args)); }
  // The instance joins the room but no layer; tests put it on one with layer_add_instance. It
  // belongs to made_, so a test must not delete it.
  CInstance* MakeInstance(int32_t id) {
    auto* i = new CInstance(0, 0, id, -1, false);
    made_.push_back(i);
    room_.AddInstance(i);
    return i;
  }

  CRoom room_;
  CLayer* layer_ = nullptr;
  CSprite sprite_;
  CSprite* sprites_[1] = {};
  std::vector<CInstance*> made_;
  std::unique_ptr<BuiltinCall> call_;
  TestConsoleCapture console_;
  tagIConsole* saved_ = nullptr;
};

// ---- Registration -------------------------------------------------------------------------------

TEST_F(LayerBuiltins, FamilyRegistersItsNamesInOrderWithTheirBodies) {
  // Positions are checked relative to the family's first name. Built-ins registered before the
  // family can grow in number without harm, but a name added, dropped or moved inside it shifts
  // every later offset and fails here.
  const int32_t first = Function_FindBuiltIn("layer_get_id");
  ASSERT_GE(first, 0);
  struct Case {
    const char* name;
    int32_t offset;
  } cases[] = {{"layer_background_get_id", 40}, {"instance_activate_layer", 91}, {"tileset_get_texture", 104},
               {"draw_tilemap", 122}, {"layer_tile_exists", 139}, {"layer_sequence_create", 161},
               {"layer_text_get_id", 207},      {"layer_text_get_wrapmode", 252}};
  for (const Case& c : cases) EXPECT_EQ(Function_FindBuiltIn(c.name), first + c.offset) << c.name;
  // The two names of one body.
  EXPECT_EQ(Function_GetEntry(Function_FindBuiltIn("layer_background_sprite"))->function,
            Function_GetEntry(Function_FindBuiltIn("layer_background_change"))->function);
  // A body that is missing would say so on the debug console, so that console is captured for one
  // call. It is put back before the checks, because the capture is a local object.
  TestConsoleCapture debug;
  tagIConsole* savedDebug = g_DebugConsole;
  g_DebugConsole = &debug;
  // The last names to get their bodies answer rather than report themselves missing.
  RValue& colmask = Call("layer_tilemap_get_colmask", {1});
  g_DebugConsole = savedDebug;
  EXPECT_EQ(debug.Take(), "");
  EXPECT_EQ(RValue_Kind(&colmask), VALUE_REF);
  EXPECT_EQ(RefValue_TypeOf(colmask.v64), kRefTypeSprite);
}

// ---- Layers -------------------------------------------------------------------------------------

TEST_F(LayerBuiltins, UnnamedLayersTakeHexNamesAndListAtTheirDepthInOrder) {
  // layer_create answers a reference, and the layer id is the index part of its v64.
  const int32_t a = RefValue_IndexOf(Call("layer_create", {100}).v64);
  const int32_t b = RefValue_IndexOf(Call("layer_create", {100}).v64);
  ASSERT_LT(a, b);
  char name[32];
  std::snprintf(name, sizeof name, "_layer_%x", static_cast<unsigned>(b));
  EXPECT_EQ(std::string(RValue_StringOrEmpty(&Call("layer_get_name", {double(b)}))), name);
  // Layers of equal depth stand in the order they were made, each new one after those already
  // there.
  EXPECT_EQ(CLayerManager::GetLayerFromID(&room_, a)->next, CLayerManager::GetLayerFromID(&room_, b));

  RValue& list = Call("layer_get_id_at_depth", {100});
  ASSERT_EQ(RValue_Kind(&list), VALUE_ARRAY);
  ASSERT_EQ(list.pRefArray->length, 2);
  EXPECT_EQ(RefValue_IndexOf(list.pRefArray->items[0].v64), a);
  EXPECT_EQ(RefValue_IndexOf(list.pRefArray->items[1].v64), b);
  // Ids are written in lower-case hexadecimal: make layers until one's id needs a letter.
  int32_t lettered = b;
  while (lettered % 16 < 10) lettered = RefValue_IndexOf(Call("layer_create", {200}).v64);
  // The loop above stops at the first id whose last hexadecimal digit is 10 or more; id 26, for
  // example, gives "_layer_1a".
  std::snprintf(name, sizeof name, "_layer_%x", static_cast<unsigned>(lettered));
  // The search starts at position 7, after "_layer_", because the prefix itself contains the
  // letters a and e and would match every time.
  ASSERT_NE(std::string(name).find_first_of("abcdef", 7), std::string::npos);
  EXPECT_EQ(std::string(RValue_StringOrEmpty(&Call("layer_get_name", {double(lettered)}))), name);
  // Dynamic layers are never listed.
  CLayerManager::AddDynamicLayer(&room_, 7);
  RValue& none = Call("layer_get_id_at_depth", {7});
  // When nothing is listed, the answer is one entry holding -1 and not an empty array.
  ASSERT_EQ(none.pRefArray->length, 1);
  EXPECT_EQ(RefValue_IndexOf(none.pRefArray->items[0].v64), -1);
}

TEST_F(LayerBuiltins, NamesAskingForUiLayersAreMatchedCaseSensitively) {
  struct Case {
    const char* name;
    double type;
  } cases[] = {{"hud_gui_layer", 2}, {"x_gui_gui_layer", 4}, {"GUI_LAYER", 1}};
  // A lower-case name decides the type, while the same words in capitals leave an ordinary layer
  // of type 1. The type in turn decides whether the depth may change: UI layers report an error
  // and stay at 50, the ordinary one moves to 60.
  for (const Case& c : cases) {
    const int32_t id = RefValue_IndexOf(Call("layer_create", {50, c.name}).v64);
    EXPECT_EQ(Real("layer_get_type", {double(id)}), c.type) << c.name;
    Error_ClearLast();
    Real("layer_depth", {double(id), 60});
    const bool ui = c.type != 1;
    EXPECT_EQ(Error_LastMessage().find("Can't set depth on a UI layer") != std::string::npos, ui) << c.name;
    EXPECT_EQ(Real("layer_get_depth", {double(id)}), ui ? 50 : 60) << c.name;
  }
}

// Depths are limited to the range -16000 to 16000. The depth is stored even when the first
// argument turns forcing off, so 20000 reads back as 16000 while the forced flag reads 0.
TEST_F(LayerBuiltins, ForcedDepthIsClampedAndKeptWhenNotForced) {
  Call("layer_force_draw_depth", {0, 20000});
  EXPECT_EQ(Real("layer_get_forced_depth", {}), 16000);
  EXPECT_EQ(Real("layer_is_draw_depth_forced", {}), 0);
  Call("layer_force_draw_depth", {1, -20000});
  EXPECT_EQ(Real("layer_get_forced_depth", {}), -16000);
  EXPECT_EQ(Real("layer_is_draw_depth_forced", {}), 1);
  Error_ClearLast();
  Call("layer_force_draw_depth", {1});
  EXPECT_NE(Error_LastMessage().find("layer_force_draw_depth() - takes two parameters"), std::string::npos);
}

TEST_F(LayerBuiltins, MissingLayersWarnOrStaySilentAndKeepDefaults) {
  // Take empties the capture, so what is found next was written by the call under test.
  console_.Take();
  EXPECT_EQ(Real("layer_get_visible", {"nothing"}), 0);
  EXPECT_NE(console_.Take().find("layer_get_visible() - could not find specified layer in current room\n"),
            std::string::npos);
  // These calls on a missing layer answer 0 without a warning, unlike layer_get_visible above. The
  // lookup ignores case, so "THINGS" finds the layer "Things".
  EXPECT_EQ(Real("layer_exists", {"nothing"}), 0);
  EXPECT_EQ(Real("layer_exists", {"THINGS"}), 1);
  EXPECT_EQ(Real("layer_get_x", {"nothing"}), 0);
  EXPECT_EQ(console_.Take(), "");
  // The layer exists but has no shader, which reads as a reference with index -1 and not as a
  // plain number.
  RValue& shader = Call("layer_get_shader", {"things"});
  EXPECT_EQ(RValue_Kind(&shader), VALUE_REF);
  EXPECT_EQ(RefValue_IndexOf(shader.v64), -1);
}

TEST_F(LayerBuiltins, TargetRoomDefinitionTakesChangesAndLosesElementsAtOnce) {
  // The room is handed to the template table and is not deleted here; Room_FreeAll at the end
  // deals with it.
  auto* definition = new CRoom;
  const int32_t index = Room_AddTemplate(definition, "elsewhere");
  Call("layer_set_target_room", {double(index)});
  EXPECT_EQ(Real("layer_get_target_room", {}), index);
  // While a target room is set, layers are created there and not in the current room, so the id is
  // looked up in both.
  const int32_t id = RefValue_IndexOf(Call("layer_create", {5, "there"}).v64);
  EXPECT_NE(CLayerManager::GetLayerFromID(definition, id), nullptr);
  EXPECT_EQ(CLayerManager::GetLayerFromID(&room_, id), nullptr);
  // Elements of a room that is not running go at once, and a dynamic layer they empty with them.
  CLayerSpriteElement* s = CLayerManager::NewSpriteElement();
  // No layer of this room is at depth 9, so the element gets a dynamic layer made for it.
  const int32_t element = CLayerManager::AddNewElementAtDepth(definition, 9, s, false, true);
  // The layer's id is read now, since both the element and its layer are gone after the destroy.
  const int32_t holder = s->layer->id;
  Call("layer_sprite_destroy", {double(element)});
  EXPECT_EQ(CLayerManager::GetElementFromID(definition, element), nullptr);
  EXPECT_EQ(CLayerManager::GetLayerFromID(definition, holder), nullptr);
  // The target is reset before the templates are freed, so that later layer calls don't work on a
  // freed room.
  Call("layer_reset_target_room", {});
  EXPECT_EQ(CLayerManager::GetTargetRoom(), &room_);
  Room_FreeAll();
}

TEST_F(LayerBuiltins, ARunnableLayerScriptMakesTheScriptInstanceUntilTheRoomEnds) {
  // Drops an instance that may be left from earlier, so that the null check below speaks for this
  // test's calls only.
  CLayerManager::ReleaseLayerScriptInstance();
  // -1 names no script, so setting it makes no script instance. The 3 given to layer_script_end
  // does.
  Call("layer_script_begin", {"things", -1});
  EXPECT_EQ(CLayerManager::LayerScriptInstance(), nullptr);
  Call("layer_script_end", {"things", 3});
  EXPECT_NE(CLayerManager::LayerScriptInstance(), nullptr);
  EXPECT_EQ(Real("layer_get_script_end", {"things"}), 3);
  // For a missing layer the getter still answers a script reference, with index -1.
  RValue& none = Call("layer_get_script_begin", {"nothing"});
  EXPECT_EQ(RefValue_TypeOf(none.v64), kRefTypeScript);
  EXPECT_EQ(RefValue_IndexOf(none.v64), -1);
  Error_ClearLast();
  Call("layer_script_begin", {"things", "text"});
  EXPECT_NE(Error_LastMessage().find("layer_script_begin :: invalid script reference"), std::string::npos);
  // This is the step that releases the script instance at the end of a room.
  CLayerManager::DeactivateRoomLayers(&room_);
  EXPECT_EQ(CLayerManager::LayerScriptInstance(), nullptr);
}

TEST_F(LayerBuiltins, EventWalksRunALayersScriptsAroundIt) {
  // A method of a built-in that takes no argument stands in for a script: its effect shows it ran.
  BuiltinCall m;
  // The method is made through a local BuiltinCall and not through Call, so the reference to it
  // stays good for the whole test.
  m.Undefined().Real(Function_FindBuiltIn("layer_reset_target_room"));
  RValue& method = m.RunByName("method");
  ASSERT_EQ(RValue_Kind(&method), VALUE_OBJECT);
  layer_->SetEndScript(&method);
  // As layer_script_end does for a runnable value: without the instance no walk runs layer scripts.
  CLayerManager::MakeLayerScriptInstance();
  // 5 serves as a marker. The method resets the target room, so an index still at 5 means the
  // script did not run, and -1 means it did.
  CLayerManager::SetTargetRoomIndex(5);
  layer_->visible = false;
  Room_PerformPreDrawEvent(DrawArea{}, 8, 76, false);
  EXPECT_EQ(CLayerManager::TargetRoomIndex(), 5);  // hidden layers are passed over
  layer_->visible = true;
  Room_PerformPreDrawEvent(DrawArea{}, 8, 76, false);
  EXPECT_EQ(CLayerManager::TargetRoomIndex(), -1);
}

// ---- What layers hold ---------------------------------------------------------------------------

TEST_F(LayerBuiltins, DeactivatingALayerTwiceInAStepChangesNothingTheSecondTime) {
  for (int32_t id : {100001, 100002, 100003}) {
    MakeInstance(id);
    Call("layer_add_instance", {"things", double(id)});
  }
  ASSERT_EQ(layer_->count, 3);
  // Sizes of the pending set are compared with this starting value, so entries already there don't
  // matter.
  const size_t pendingBefore = Instance_PendingActivation().size();
  Call("instance_deactivate_layer", {"things"});
  for (CInstance* i : made_) EXPECT_NE(i->instFlags & kInstanceDeactivated, 0u);
  const size_t pendingAfter = Instance_PendingActivation().size();
  // Each of the three instances is entered once. The second deactivation finds them already
  // flagged and adds nothing.
  EXPECT_EQ(pendingAfter, pendingBefore + 3);
  Call("instance_deactivate_layer", {"things"});
  EXPECT_EQ(Instance_PendingActivation().size(), pendingAfter);
  // Activation walks from the tail and undoes it.
  Call("instance_activate_layer", {"things"});
  for (CInstance* i : made_) EXPECT_EQ(i->instFlags & kInstanceDeactivated, 0u);
}

TEST_F(LayerBuiltins, DestroyingALayersInstancesKeepsItsOtherElementsAndTheLayer) {
  CLayer* dynamic = CLayerManager::AddDynamicLayer(&room_, 30);
  for (int32_t id : {100031, 100032}) {
    MakeInstance(id);
    Call("layer_add_instance", {double(dynamic->id), double(id)});
  }
  const auto sprite = Real("layer_sprite_create", {double(dynamic->id), 0, 0, 0});
  Call("layer_destroy_instances", {double(dynamic->id)});
  // A dynamic layer goes when its last element goes. Here the sprite element is still on it, so
  // the layer must survive losing both instances.
  EXPECT_EQ(CLayerManager::GetLayerFromID(&room_, dynamic->id), dynamic);
  ASSERT_EQ(dynamic->count, 1);
  EXPECT_EQ(dynamic->first->id, sprite);
  // The instances are only flagged as destroyed. Their memory still belongs to made_, which is why
  // they can be read here.
  for (CInstance* i : made_) EXPECT_NE(i->instFlags & kInstanceDestroyed, 0u);
}

// Destroying a layer destroys the instances on it that take part in the game; a deactivated one
// stays, without a layer, and is there again once activated.
TEST_F(LayerBuiltins, DestroyingALayerLeavesItsDeactivatedInstances) {
  const double made = Real("layer_create", {40, "made"});
  for (int32_t id : {100041, 100042}) {
    // The created flag makes the instances count as taking part in the game, which the destroy
    // below depends on.
    MakeInstance(id)->instFlags |= kInstanceCreated;
    Call("layer_add_instance", {made, double(id)});
  }
  // Only the second instance is switched off, and no flush follows, so the layer is destroyed
  // within the same step.
  Call("instance_deactivate_object", {100042});
  Call("layer_destroy", {made});
  EXPECT_EQ(Real("layer_exists", {made}), 0);
  EXPECT_NE(made_[0]->instFlags & kInstanceDestroyed, 0u);
  EXPECT_EQ(made_[1]->instFlags & kInstanceDestroyed, 0u);
  // The survivor's layer id is cleared, so it doesn't go on naming a layer that is gone.
  EXPECT_EQ(made_[1]->layer, -1);
  Call("instance_activate_object", {100042});
  EXPECT_EQ(Real("instance_exists", {100042}), 1);
  EXPECT_EQ(Real("instance_exists", {100041}), 0);
}

TEST_F(LayerBuiltins, DestroyedElementReadsItsFlaggedTypeUntilTheFlush) {
  const auto id = Real("layer_sprite_create", {"things", 10, 20, 0});
  EXPECT_EQ(Real("layer_get_element_type", {id}), 4);
  // Asking a sprite element for its instance is no error: the answer is an instance reference with
  // index -4, the target that stands for no one.
  RValue& ref = Call("layer_instance_get_instance", {id});
  EXPECT_EQ(RefValue_TypeOf(ref.v64), kRefTypeInstance);
  EXPECT_EQ(RefValue_IndexOf(ref.v64), -4);
  Call("layer_sprite_destroy", {id});
  // Until the flush the element can still be found by its id, and its type 4 carries an extra bit:
  // 4 + 65536 = 65540.
  EXPECT_EQ(Real("layer_get_element_type", {id}), 4 + 65536);
  // The other queries treat it as gone already: x reads the default 0 and not the 10 it was
  // created with.
  EXPECT_EQ(Real("layer_sprite_get_x", {id}), 0);
  EXPECT_EQ(Real("layer_sprite_exists", {"things", id}), 0);
  CLayerManager::FlushDeferredDestroys(&room_);
  console_.Take();
  // After the flush the id finds nothing, so the getter answers -1 and warns.
  EXPECT_EQ(Real("layer_get_element_type", {id}), -1);
  EXPECT_NE(console_.Take().find("layer_get_element_type() - can't find specified element\n"), std::string::npos);
}

TEST_F(LayerBuiltins, ElementsMoveBetweenLayersAndListWithoutDestroyedInstances) {
  CLayer* other = CLayerManager::AddLayer(&room_, 10, "Other", kLayerTypeUIGui);
  const auto a = Real("layer_sprite_create", {"things", 0, 0, 0});
  const auto b = Real("layer_sprite_create", {"things", 0, 0, 0});
  // The flag is set before the instance joins the layer. The layer then holds three elements, but
  // the list leaves the destroyed one out and has two.
  MakeInstance(100010)->instFlags |= kInstanceDestroyed;
  Call("layer_add_instance", {"things", 100010});
  RValue& list = Call("layer_get_all_elements", {"things"});
  ASSERT_EQ(list.pRefArray->length, 2);
  // The sum is compared because the test doesn't depend on the order of the two sprite elements.
  EXPECT_EQ(list.pRefArray->items[0].val + list.pRefArray->items[1].val, a + b);
  Call("layer_element_move", {a, "other"});
  EXPECT_EQ(Real("layer_get_element_layer", {a}), other->id);
  // The second sprite and the destroyed instance's element are left.
  EXPECT_EQ(layer_->count, 2);
  Call("layer_element_move", {a, "other"});  // already there
  // Moving an element to the layer it is on must not link it a second time.
  EXPECT_EQ(other->count, 1);
}

// ---- Backgrounds --------------------------------------------------------------------------------

TEST_F(LayerBuiltins, BackgroundValuesAreStoredAsScriptsReadThemBack) {
  const auto id = Real("layer_background_create", {"things", 0});
  ASSERT_GE(id, 0);
  Call("layer_background_blend", {id, -1});
  // The colour is read back as an unsigned 32-bit value, so -1 becomes 2 to the power 32, minus 1.
  EXPECT_EQ(Real("layer_background_get_blend", {id}), 4294967295.0);
  struct Case {
    double given;
    double stored;
  } cases[] = {{7.5, 3.5}, {-1, 3}, {2, 2}};
  // Sprite 0 has four frames, so an index out of range is brought back by one length: 7.5 - 4 =
  // 3.5 and -1 + 4 = 3. An index in range, such as 2, stays.
  for (const Case& c : cases) {
    Call("layer_background_index", {id, c.given});
    EXPECT_FLOAT_EQ(Real("layer_background_get_index", {id}), c.stored) << c.given;
  }
  // A missing sprite has no frames: the index is kept as given.
  Call("layer_background_sprite", {id, 9});
  Call("layer_background_index", {id, 7.5});
  EXPECT_FLOAT_EQ(Real("layer_background_get_index", {id}), 7.5);
  // Not a background: getters answer their defaults.
  const auto sprite = Real("layer_sprite_create", {"things", 0, 0, 0});
  // The defaults differ from getter to getter, so they can't be swapped for one common value:
  // visible 1, alpha 0, index -1.
  EXPECT_EQ(Real("layer_background_get_visible", {sprite}), 1);
  EXPECT_EQ(Real("layer_background_get_alpha", {sprite}), 0);
  EXPECT_EQ(Real("layer_background_get_index", {sprite}), -1);
}

// ---- Sprite, text and tile elements ---------------------------------------------------------------

TEST_F(LayerBuiltins, CountChecksFollowEachMember) {
  const auto id = Real("layer_sprite_create", {"things", 0, 0, 0});
  struct Case {
    const char* name;
    std::initializer_list<LayerArg> args;
    const char* report;  // null: accepted
  } cases[] = {
      {"layer_sprite_alpha", {id, 0.5, 1}, "layer_sprite_alpha() - wrong number of arguments"},
      {"layer_sprite_x", {id, 33, 1}, nullptr},
      {"layer_tile_alpha", {id}, "\"layer_tile_alpha\"() - wrong number of arguments"},
      {"layer_tile_region", {id, 1, 2, 3}, "layer_tile_region() - wrong number of arguments"},
      {"layer_tile_exists", {"things", id, 3}, "layer_tile_exists() - takes one or two parameters"},
      {"layer_text_create", {"things"}, "layer_textitem_create() - wrong number of arguments"},
      {"layer_text_x", {id}, nullptr},
  };
  // The strictness differs between members, and scripts can notice it. layer_sprite_x takes an
  // extra argument and layer_text_x accepts a missing one, while others report the count. The
  // reported names also matter as they are: layer_text_create speaks of layer_textitem_create, and
  // layer_tile_alpha puts its name in quotes.
  for (const Case& c : cases) {
    Error_ClearLast();
    Call(c.name, c.args);
    if (c.report != nullptr) {
      EXPECT_NE(Error_LastMessage().find(c.report), std::string::npos) << c.name << ": " << Error_LastMessage();
    } else {
      EXPECT_EQ(Error_LastMessage(), "") << c.name;
    }
  }
  // The call with the extra argument was carried out and not just tolerated: 33 was stored.
  EXPECT_EQ(Real("layer_sprite_get_x", {id}), 33);
}

TEST_F(LayerBuiltins, MissingElementsAnswerEachGettersDefault) {
  struct Case {
    const char* name;
    double expected;
  } cases[] = {{"layer_sprite_get_alpha", 0},  {"layer_sprite_get_xscale", 1}, {"layer_sprite_get_index", -1},
               {"layer_text_get_blend", 16777215}, {"layer_text_get_alpha", 1}, {"layer_text_get_framew", -1},
               {"layer_tile_get_xscale", 1},  {"layer_tile_get_region", -1},  {"layer_text_get_text", 0}};
  // No element has this id. Scales answer 1, indices and regions -1, and the text blend 16777215,
  // which is 24 bits all set.
  for (const Case& c : cases) EXPECT_EQ(Real(c.name, {123456}), c.expected) << c.name;
  const auto sprite = Real("layer_sprite_create", {"things", 0, 0, 0});
  // An existing sprite element starts with all 32 bits of its blend set, which differs from the
  // 24-bit default of the text getter.
  EXPECT_EQ(Real("layer_sprite_get_blend", {sprite}), 4294967295.0);
}

// A bad font is no reason to refuse: the element is created, and the font number is stored and
// handed back although the error was raised.
TEST_F(LayerBuiltins, TextFontsPastTheFontSlotsAreReportedAndKept) {
  Error_ClearLast();
  const auto id = Real("layer_text_create", {"things", 0, 0, 4000, "x"});
  EXPECT_NE(Error_LastMessage().find("invalid reference to (font) - requested 4000"), std::string::npos)
      << Error_LastMessage();
  ASSERT_GE(id, 0);
  RValue& font = Call("layer_text_get_font", {id});
  EXPECT_EQ(RefValue_TypeOf(font.v64), kRefTypeFont);
  EXPECT_EQ(RefValue_IndexOf(font.v64), 4000);
}

TEST_F(LayerBuiltins, TextAlignmentKeepsItsBytesApart) {
  const auto id = Real("layer_text_create", {"things", 1, 2, 0, "hello"});
  ASSERT_GE(id, 0);
  EXPECT_EQ(std::string(RValue_StringOrEmpty(&Call("layer_text_get_text", {id}))), "hello");
  // 258 is 0x102. Only the low byte, 2, may reach the horizontal alignment, or it would spill into
  // the vertical one.
  Call("layer_text_halign", {id, 258});
  RValue& h = Call("layer_text_get_halign", {id});
  EXPECT_EQ(RValue_Kind(&h), VALUE_INT32);
  EXPECT_EQ(h.v32, 2);
  auto* text = static_cast<CLayerTextElement*>(CLayerManager::GetElementFromID(&room_, static_cast<int32_t>(id)));
  // Fills the upper half of the field with junk, to show that the next write leaves just the two
  // alignment bytes.
  text->alignment |= 0xABCD0000u;
  Call("layer_text_valign", {id, 1});
  // The vertical alignment 1 is in the second byte and the horizontal 2 in the lowest, which gives
  // 0x0102.
  EXPECT_EQ(text->alignment, 0x0102u);
  EXPECT_EQ(Call("layer_text_get_valign", {id}).v32, 1);
}

TEST_F(LayerBuiltins, TileExistsWithOneArgumentAsksForAnyElement) {
  const auto sprite = Real("layer_sprite_create", {"things", 0, 0, 0});
  // With only an id the kind isn't checked, so a sprite element passes. With a layer in front, the
  // element must be a tile.
  EXPECT_EQ(Real("layer_tile_exists", {sprite}), 1);
  EXPECT_EQ(Real("layer_tile_exists", {"things", sprite}), 0);
  const auto tile = Real("layer_tile_create", {"things", 4, 5, 0, 1, 2, 16, 8});
  EXPECT_EQ(Real("layer_tile_exists", {"things", tile}), 1);
  Call("layer_tile_visible", {tile, 0});
  EXPECT_EQ(Real("layer_tile_get_visible", {tile}), 0);
  // 0.5 counts as true here, whereas view_set_visible rounds it to 0 and hides the view.
  Call("layer_tile_visible", {tile, 0.5});
  EXPECT_EQ(Real("layer_tile_get_visible", {tile}), 1);
  RValue& region = Call("layer_tile_get_region", {tile});
  ASSERT_EQ(RValue_Kind(&region), VALUE_ARRAY);
  ASSERT_EQ(region.pRefArray->length, 4);
  // The region holds the last four arguments of the create call, 1, 2, 16 and 8, so item 2 is the
  // width.
  EXPECT_EQ(region.pRefArray->items[2].val, 16);
  console_.Take();
  EXPECT_EQ(Real("layer_tile_create", {"nowhere", 0, 0, 0, 0, 0, 1, 1}), -1);
  EXPECT_NE(console_.Take().find("layer_tile_create() - could not find specified layer in current room\n"),
            std::string::npos);
}

TEST_F(LayerBuiltins, InstancesOfARoomNotRunningMoveBetweenLayersById) {
  // This room is kept by the room table and is not the current one, so the built-ins reach it only
  // as the target room.
  auto* kept = new CRoom;
  kept->persistent = true;
  const int32_t index = Room_AddTemplate(new CRoom, "kept");
  // The table is lengthened first, so that the slot for this index exists when the room is put
  // into it.
  RoomTable_SetLength(index + 1);
  RoomTable_Set(index, kept);
  CLayer* dynamic = CLayerManager::AddDynamicLayer(kept, 3);
  CLayer* target = CLayerManager::AddLayer(kept, 8, "target", kLayerTypeRoom);
  Call("layer_set_target_room", {double(index)});
  // No instance with id 100050 was made. In a room that isn't running, the layer element records
  // the bare id, and instanceMap finds the element by it.
  Call("layer_add_instance", {double(dynamic->id), 100050});
  // The element's id is saved as a number, because the move below removes the element.
  const int32_t first = static_cast<CLayerElement*>(kept->instanceMap.Find(100050))->id;
  Call("layer_add_instance", {"target", 100050});
  auto* moved = static_cast<CLayerInstanceElement*>(kept->instanceMap.Find(100050));
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->layer, target);
  // The move makes a new element on the target layer and drops the old one, so element ids held
  // from before are no longer good.
  EXPECT_NE(moved->id, first);
  // With no live instance behind the id, the pointer stays null; code that reads these elements
  // must allow for that.
  EXPECT_EQ(moved->instance, nullptr);
  EXPECT_EQ(CLayerManager::GetElementFromID(kept, first), nullptr);
  EXPECT_EQ(CLayerManager::GetLayerFromName(kept, "target"), target);
  EXPECT_EQ(CLayerManager::GetLayerAtDepth(kept, 3, true), nullptr);  // the emptied dynamic layer went
  // The target room is forgotten first, then the layers are cleaned up while the room still
  // exists, and only then are the tables emptied.
  LayerFunctions_Reset();
  CLayerManager::CleanUpRoomLayers(kept);
  RoomTable_SetLength(0);
  Room_FreeAll();
}

TEST_F(LayerBuiltins, TileSetQueriesReadTheTileSetRecord) {
  CBackground set;
  set.width = 64;
  set.tileCount = 12;
  set.framesPerTile = 1;
  // The record counts in microseconds and the script reads milliseconds: 250000 becomes 250.
  set.frameLength = 250000;
  CBackground* table[1] = {&set};
  Background_SetTable(table, 1);
  RValue& info = Call("tileset_get_info", {0});
  ASSERT_EQ(RValue_Kind(&info), VALUE_OBJECT);
  struct Member {
    const char* name;
    double value;
  } members[] = {{"width", 64}, {"tile_count", 12}, {"frame_count", 1}, {"frame_length_ms", 250}};
  for (const Member& m : members) {
    const RValue* v = QnObjectBase_FindMemberByName(info.pObj, m.name);
    ASSERT_NE(v, nullptr) << m.name;
    EXPECT_EQ(RValue_ToReal(v), m.value) << m.name;
  }
  // The two queries treat a missing tile set differently: the info is undefined, while the texture
  // coordinates raise an error.
  EXPECT_EQ(RValue_Kind(&Call("tileset_get_info", {3})), VALUE_UNDEFINED);
  Error_ClearLast();
  Call("tileset_get_uvs", {3});
  EXPECT_NE(Error_LastMessage().find("Trying to get texture from non-existing tileset."), std::string::npos);
  RValue& uvs = Call("tileset_get_uvs", {0});
  ASSERT_EQ(RValue_Kind(&uvs), VALUE_ARRAY);
  EXPECT_EQ(uvs.pRefArray->length, 8);
  EXPECT_EQ(uvs.pRefArray->items[2].val, 1);  // no page resident: the whole texture
  // The texture: an entry address only when the texture registry vouches for it, else the id.
  uint8_t entry[22] = {};
  set.texture = 3;
  set.textureEntry = entry;
  // The entry pointer is set, but it isn't registered yet, so the script gets the texture id 3.
  EXPECT_EQ(Real("tileset_get_texture", {0}), 3);
  GR_Texture_RegisterEntry(entry);
  RValue& texture = Call("tileset_get_texture", {0});
  EXPECT_EQ(RValue_Kind(&texture), VALUE_PTR);
  EXPECT_EQ(texture.ptr, entry);
  // The pointer handed to the script can be turned back into the same entry, even as a plain
  // integer.
  EXPECT_EQ(GR_Texture_EntryFromValue(static_cast<int64_t>(reinterpret_cast<intptr_t>(texture.ptr))), entry);
  // Otherwise the registry would go on accepting the address of a buffer that no longer exists.
  GR_Texture_ForgetEntries();
}

// The info struct as a script reads it: the page index of the tile set's page entry, its sprite,
// and "frames" listing each animated tile by the tiles it shows up to the first 0 (a tile that
// only shows itself is left out; a tile set without animation has an empty struct). The frame
// table sits at an odd offset, as a game file may place it.
TEST_F(LayerBuiltins, TileSetInfoGivesThePageTheSpriteAndTheAnimatedTilesOnly) {
  // Three frames for each of four tiles. Tile 0 is all zeros, tiles 1 and 3 show only themselves,
  // and tile 2 shows 2 and then 3 before its 0. So "frames" must have the single member "2" with
  // the entries 2 and 3.
  const uint32_t rows[] = {0, 0, 0, 1, 0, 0, 2, 3, 0, 3, 0, 0};
  // Aligning the buffer to 4 and starting the data one byte in makes the table's address odd on
  // every run, so the reader can't rely on aligned 32-bit loads.
  alignas(4) uint8_t table[1 + sizeof rows] = {};
  std::memcpy(table + 1, rows, sizeof rows);
  uint8_t entry[22] = {};  // page 0
  CBackground animated;
  animated.tileCount = 4;
  animated.framesPerTile = 3;
  animated.tileFrames = table + 1;
  animated.textureEntry = entry;
  animated.spriteIndex = 7;
  CBackground still;
  still.tileCount = 2;
  CBackground* sets[2] = {&animated, &still};
  Background_SetTable(sets, 2);

  RValue& info = Call("tileset_get_info", {0});
  ASSERT_EQ(RValue_Kind(&info), VALUE_OBJECT);
  const RValue* texture = QnObjectBase_FindMemberByName(info.pObj, "texture");
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(RValue_ToReal(texture), 0);
  const RValue* sprite = QnObjectBase_FindMemberByName(info.pObj, "sprite_index");
  ASSERT_NE(sprite, nullptr);
  EXPECT_EQ(RValue_ToReal(sprite), 7);
  const RValue* frames = QnObjectBase_FindMemberByName(info.pObj, "frames");
  ASSERT_NE(frames, nullptr);
  ASSERT_EQ(RValue_Kind(frames), VALUE_OBJECT);
  ASSERT_NE(frames->pObj->members, nullptr);
  // The count shows that tiles 0, 1 and 3 were left out, which a lookup of "2" alone would not.
  EXPECT_EQ(frames->pObj->members->count, 1);
  const RValue* two = QnObjectBase_FindMemberByName(frames->pObj, "2");
  ASSERT_NE(two, nullptr);
  ASSERT_EQ(RValue_Kind(two), VALUE_ARRAY);
  ASSERT_EQ(two->pRefArray->length, 2);
  EXPECT_EQ(RValue_ToReal(&two->pRefArray->items[0]), 2);
  EXPECT_EQ(RValue_ToReal(&two->pRefArray->items[1]), 3);

  RValue& plain = Call("tileset_get_info", {1});
  ASSERT_EQ(RValue_Kind(&plain), VALUE_OBJECT);
  const RValue* none = QnObjectBase_FindMemberByName(plain.pObj, "frames");
  ASSERT_NE(none, nullptr);
  ASSERT_EQ(RValue_Kind(none), VALUE_OBJECT);
  // A struct without members may have no member table at all, so both forms count as empty.
  EXPECT_TRUE(none->pObj->members == nullptr || none->pObj->members->count == 0);
  EXPECT_EQ(ResultText(Call("tileset_get_name", {5})), "<undefined>");
}

// ---- The layer step -----------------------------------------------------------------------------

class LayerStep : public LayerBuiltins {
 protected:
  // The advance of an image depends on the game speed, so it is fixed at 60 frames a second. The
  // setting is global, and the old values are saved for TearDown to restore.
  void SetUp() override {
    LayerBuiltins::SetUp();
    savedSpeed_ = g_GameSpeed.speed.load();
    savedMode_ = g_GameSpeed.fpsMode.load();
    g_GameSpeed.speed = 60.0;
    g_GameSpeed.fpsMode = true;
  }
  void TearDown() override {
    g_GameSpeed.speed = savedSpeed_;
    g_GameSpeed.fpsMode = savedMode_;
    LayerBuiltins::TearDown();
  }
  // Puts a background with sprite 0 on the layer and gives its data the wanted speed and starting
  // index. The data belongs to the element, so the pointer is good only while the element lives.
  // Speed type 0 counts frames per second and type 1 counts frames per game step.
  LayerBackgroundData* Background(float speed, int32_t speedType, float index) {
    const auto id = static_cast<int32_t>(Real("layer_background_create", {"things", 0}));
    LayerBackgroundData* d = static_cast<CLayerBackgroundElement*>(CLayerManager::GetElementFromID(&room_, id))->data;
    d->image_speed = speed;
    d->speed_type = speedType;
    d->image_index = index;
    return d;
  }
  double savedSpeed_ = 0;
  bool savedMode_ = true;
};

TEST_F(LayerStep, BackgroundsAdvanceByTheirSpeedAndWrapOnce) {
  ASSERT_EQ(GameSpeed_GetFPS(), 60.0);
  struct Case {
    float speed;
    int32_t speedType;
    float from;
    float to;
  } cases[] = {{0.5f, 0, 0, 1.0f / 120}, {0.2f, 1, 3.9f, 0.1f}, {9, 1, 0, 5}, {-1, 1, 0.5f, 3.5f}};
  // All backgrounds are made before the single update, so entry i here belongs to case i.
  std::vector<LayerBackgroundData*> made;
  for (const Case& c : cases) made.push_back(Background(c.speed, c.speedType, c.from));
  layer_->hspeed = 2;
  room_.UpdateLayers();
  // 0.5 a second at 60 steps a second adds 1/120. 3.9 + 0.2 = 4.1 wraps to 0.1, and 0.5 - 1 = -0.5
  // wraps to 3.5. A speed of 9 gives 9 - 4 = 5, still past the last frame, because one step takes
  // off the length once and not until it fits.
  for (size_t i = 0; i < made.size(); ++i) EXPECT_NEAR(made[i]->image_index, cases[i].to, 1e-5) << i;
  EXPECT_EQ(layer_->xoffset, 2);
}

TEST_F(LayerStep, SpriteElementsAdvanceByTheSpritesPlaybackSpeed) {
  struct Case {
    float playback;
    int32_t speedType;
    float imageSpeed;
    float to;
  } cases[] = {{30, 0, 1, 0.5f}, {0.25f, 1, 2, 0.5f}, {30, 0, 0, 0}};
  // The sprite's playback speed is multiplied by the element's image speed: 30 a second is 30 / 60
  // = 0.5 a step, and 0.25 a step times 2 is also 0.5. An image speed of 0 holds the element
  // still.
  for (const Case& c : cases) {
    sprite_.playbackSpeed = c.playback;
    sprite_.playbackSpeedType = c.speedType;
    CLayerSpriteElement* e = CLayerManager::NewSpriteElement();
    e->sprite_index = 0;
    e->image_speed = c.imageSpeed;
    CLayerManager::AddNewElement(&room_, layer_, e, false);
    room_.UpdateLayers();
    EXPECT_NEAR(e->image_index, c.to, 1e-5) << c.playback;
    // Each pass takes its element off again, so the next one steps a layer without leftovers.
    CLayerManager::RemoveElement(&room_, layer_, e, false, false);
  }
}

TEST_F(LayerStep, TilemapFramesFollowTheirTileSetAndStayWithoutAFrameLength) {
  CBackground animated;
  animated.framesPerTile = 4;
  animated.frameLength = 100000;
  CBackground still = animated;
  still.frameLength = 0;
  CBackground* table[2] = {&animated, &still};
  Background_SetTable(table, 2);
  auto* a = static_cast<CLayerTilemapElement*>(CLayerManager::NewElement(kLayerElementTilemap));
  a->tileset = 0;
  auto* b = static_cast<CLayerTilemapElement*>(CLayerManager::NewElement(kLayerElementTilemap));
  b->tileset = 1;
  b->frame = 2;
  CLayerManager::AddNewElement(&room_, layer_, a, false);
  CLayerManager::AddNewElement(&room_, layer_, b, false);
  room_.UpdateLayers();
  // One step lasts 1/60 of a second and a frame lasts 100000 microseconds, a tenth of a second, so
  // each step adds 10 / 60 = 1/6 of a frame.
  EXPECT_NEAR(a->frame, 1.0 / 6, 1e-5);
  // Starts at 1 because one step is already done. 24 steps of 1/6 make four frames, the whole
  // length.
  for (int i = 1; i < 24; ++i) room_.UpdateLayers();
  EXPECT_LT(a->frame, 4.0f);
  // Rounding may leave the frame just under 4 or just over 0. Shifting by half a frame around the
  // remainder brings both close to 0: 3.9999 becomes -0.0001.
  EXPECT_NEAR(std::fmod(a->frame + 0.5, 4.0) - 0.5, 0.0, 1e-3);  // four frames later, back at 0
  // A frame length of 0 means no animation, so the starting frame is kept and nothing is divided
  // by it.
  EXPECT_EQ(b->frame, 2);
}

TEST_F(LayerStep, ADeactivatedInstanceAtTheHeadStopsTheLayersAnimation) {
  CInstance* i = MakeInstance(100020);
  Call("layer_add_instance", {"things", 100020});
  // The flag is set directly and no changes are flushed, so the element stays at the head of the
  // layer, in front of the background made next.
  i->instFlags |= kInstanceDeactivated;
  LayerBackgroundData* d = Background(1, 1, 0);
  room_.UpdateLayers();
  // Without the deactivated instance the index would be 1 after this step.
  EXPECT_EQ(d->image_index, 0);
}

// Once the step's changes are applied, a deactivated instance's element sits at the tail of its
// layer, so the elements before it go on animating; activation brings it back to the head.
TEST_F(LayerStep, DeactivatedInstancesElementMovesToTheTailAndTheRestAnimates) {
  // One frame per step, so a single update moves the index from 0 to exactly 1.
  sprite_.playbackSpeed = 1;
  sprite_.playbackSpeedType = 1;
  MakeInstance(100040);
  Call("layer_add_instance", {"things", 100040});
  const auto sprite = Real("layer_sprite_create", {"things", 0, 0, 0});
  LayerBackgroundData* background = Background(1, 1, 0);
  // Gives the element type at the head or the tail of the layer as scripts see it. The id is
  // copied out first, because the second call replaces the result that list refers to.
  auto typeAt = [&](bool last) {
    RValue& list = Call("layer_get_all_elements", {"things"});
    EXPECT_EQ(list.pRefArray->length, 3);
    const double id = list.pRefArray->items[last ? list.pRefArray->length - 1 : 0].val;
    return Real("layer_get_element_type", {id});
  };
  ASSERT_EQ(typeAt(false), kLayerElementInstance);

  Call("instance_deactivate_object", {100040});
  // Deactivation only notes the change; the element moves when the pending changes are applied.
  FlushPendingChanges();
  EXPECT_EQ(typeAt(true), kLayerElementInstance);
  room_.UpdateLayers();
  // Both the sprite and the background advanced, so the walk passed through the whole layer before
  // it met the deactivated instance at the tail.
  EXPECT_EQ(Real("layer_sprite_get_index", {sprite}), 1);
  EXPECT_EQ(background->image_index, 1);

  Call("instance_activate_object", {100040});
  FlushPendingChanges();
  EXPECT_EQ(typeAt(false), kLayerElementInstance);
}

}  // namespace
