// Asset names across kinds: which kind wins a shared name, what the query built-ins answer for
// names, asset references and other references, and the string-list reader of the tag built-ins.
#include "AssetTestKit.h"
#include "Files/Code/Code_Console.h"
#include "Files/Function/Function_Asset.h"
#include "Files/Path/Path_Main.h"
#include "ConsoleCapture.h"

namespace assets_test {
namespace {

// Checks how asset names, numbers and typed references turn into one another, and two helpers
// beside them: the string-list reader and the marking of collision boxes. Each test starts from
// two objects, two sprites and one room whose names overlap on purpose, so every shared name has
// two candidates. Most tests walk a table of cases and add the case's name or type to a failure.
// Function table entries added here stay for later tests, and the debug console is a global that
// its test swaps and puts back.
class AssetLookup : public AssetTest {
 protected:
  void SetUp() override {
    AssetTest::SetUp();
    ASSERT_TRUE(Load({Obj("thing"), Obj("other")}));
    Asset_SetNames(kAssetKindSprite, kSprites, 2);
    Asset_SetNames(kAssetKindRoom, kRooms, 1);
  }
  // Static storage keeps these pointers valid for as long as the name tables may refer to them.
  static constexpr const char* kSprites[] = {"thing", "shared"};
  static constexpr const char* kRooms[] = {"shared"};
};

TEST_F(AssetLookup, SharedNamesResolveInTheSearchOrder) {
  struct {
    const char* name;
    int32_t index, kind;
  } const cases[] = {
      {"thing", 0, kAssetKindObject},   // object before sprite
      {"other", 1, kAssetKindObject},
      {"shared", 1, kAssetKindSprite},  // sprite before room
      {"nothing", -1, -1},
  };
  for (const auto& c : cases) {
    int32_t kind = -1;
    EXPECT_EQ(Asset_FindByName(c.name, &kind), c.index) << c.name;
    EXPECT_EQ(kind, c.kind) << c.name;
    BuiltinCall call;
    // The type built-in has to agree with the lookup for each name, including -1 for an unknown
    // one.
    EXPECT_EQ(call.Text(c.name).Run(F_AssetGetType).val, c.kind) << c.name;
  }
}

TEST_F(AssetLookup, BuiltInFunctionsAnswerAsScriptsUnlessInternal) {
  // The function table has no removal here, so the entry is added only if an earlier run in the
  // same process has not done so.
  if (Function_FindBuiltIn("test_lookup_builtin") < 0) Function_Add("test_lookup_builtin", Function_NotAvailable, 0);
  const int32_t builtin = Function_FindBuiltIn("test_lookup_builtin");
  int32_t kind = -1;
  EXPECT_EQ(Asset_FindByName("test_lookup_builtin", &kind), builtin);
  EXPECT_EQ(kind, kAssetKindScript);
  EXPECT_STREQ(Asset_GetName(builtin, kAssetKindScript), "test_lookup_builtin");
  if (Function_FindBuiltIn("@@test_internal") < 0) Function_Add("@@test_internal", Function_NotAvailable, 0);
  // The name is in the function table, yet the asset lookup doesn't find it: the "@@" prefix marks
  // it as internal.
  EXPECT_EQ(Asset_FindByName("@@test_internal", &kind), -1);
}

TEST_F(AssetLookup, GetIndexAnswersReferencesForNamesAndIndicesForReferences) {
  BuiltinCall byName;
  RValue& ref = byName.Text("shared").Run(F_AssetGetIndex);
  ASSERT_EQ(RValue_Kind(&ref), VALUE_REF);
  // "shared" is sprite 1 and room 0; the reference names the sprite, following the same search
  // order as the plain lookup.
  EXPECT_EQ(ref.v64, RefValue_Make(kRefTypeSprite, 1));

  // References are answered from their own bits, so sprite 7 gives 7 although only two sprites
  // have names. The index is read as unsigned 32 bits, which turns -1 into 4294967295. Instances
  // and maps are references but not assets, so both questions answer -1.
  struct {
    int32_t type, index;
    double index_answer, type_answer;
  } const cases[] = {
      {kRefTypeSprite, 7, 7, kAssetKindSprite},
      {kRefTypeObject, 0, 0, kAssetKindObject},
      {kRefTypeTilemap, 3, 3, kAssetKindTilemap},
      {kRefTypeTileset, -1, 4294967295.0, kAssetKindTileset},
      {kRefTypeInstance, 100001, -1, -1},
      {kRefTypeDsMap, 2, -1, -1},
  };
  for (const auto& c : cases) {
    BuiltinCall index, type;
    EXPECT_EQ(index.Ref(c.type, c.index).Run(F_AssetGetIndex).val, c.index_answer) << std::hex << c.type;
    EXPECT_EQ(type.Ref(c.type, c.index).Run(F_AssetGetType).val, c.type_answer) << std::hex << c.type;
  }
  BuiltinCall unknown;
  EXPECT_EQ(unknown.Text("nothing").Run(F_AssetGetIndex).val, -1);
  EXPECT_STREQ(AssetKind_GetName(kAssetKindTilemap), "unknown");
  EXPECT_STREQ(AssetKind_GetName(99), "unknown");
  EXPECT_STREQ(AssetKind_GetName(kAssetKindTileset), "tile set");
}

TEST_F(AssetLookup, GetIdsListsLiveAssetsAsReferences) {
  Path_Add();
  Path_Add();
  // Deleting path 0 leaves path 1 with its own index, so the list has to hold reference 1 and not
  // be renumbered from 0.
  Path_Delete(0);
  struct {
    int32_t kind;
    std::vector<int64_t> payloads;
  } const cases[] = {
      {kAssetKindObject, {RefValue_Make(kRefTypeObject, 0), RefValue_Make(kRefTypeObject, 1)}},
      {kAssetKindPath, {RefValue_Make(kRefTypePath, 1)}},
      {kAssetKindTilemap, {}},
      {99, {}},
      {-1, {}},
  };
  for (const auto& c : cases) {
    BuiltinCall call;
    EXPECT_EQ(Payloads(call.Real(c.kind).Run(F_AssetGetIds)), c.payloads) << c.kind;
  }
}

TEST_F(AssetLookup, StringListTakesStringsOfAnArrayAndRefusesOtherKinds) {
  TestConsoleCapture console;
  tagIConsole* saved = g_DebugConsole;
  g_DebugConsole = &console;
  RValue array{};
  RValue_InitUndefined(&array);
  RValue a{}, n{}, b{};
  RValue_InitStringCopy(&a, "a");
  RValue_InitReal(&n, 5);
  RValue_InitStringCopy(&b, "b");
  Array_SetElement(&array, &a, nullptr, 0);
  Array_SetElement(&array, &n, nullptr, 1);
  Array_SetElement(&array, &b, nullptr, 2);
  int32_t count = -1;
  const char** list = Resource_GetStringListArg(&array, 0, "f", &count);
  ASSERT_NE(list, nullptr);
  // The number between the two strings is skipped and leaves no gap, so "b" moves from index 2 to
  // 1.
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(list[0], "a");
  EXPECT_STREQ(list[1], "b");
  Code_Free(list);
  // A single value that is not a string gives null and a count of 0. The message counts parameters
  // from 1, so argument 0 is called parameter 1.
  EXPECT_EQ(Resource_GetStringListArg(&n, 0, "f", &count), nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(console.Take(), "f: parameter 1 should be string or array of strings\n");
  g_DebugConsole = saved;
  RValue_Free(&a);
  RValue_Free(&b);
  RValue_Free(&array);
}

TEST_F(AssetLookup, SpriteChangesDirtyTheBoxesOfInstancesThatCollideWithIt) {
  // A mask of -1 leaves the choice to the sprite. Any other mask replaces it: sprite 2 with mask 5
  // stays untouched, while sprite 7 with mask 2 is marked.
  struct {
    int32_t sprite, mask;
    bool deactivated, dirtied;
  } const cases[] = {
      {2, -1, false, true},
      {2, -1, true, true},   // deactivated instances too
      {2, 5, false, false},  // a mask of its own decides
      {7, 2, false, true},
      {3, -1, false, false},
  };
  std::vector<CInstance*> made;
  for (const auto& c : cases) {
    CInstance* i = Place(0);
    if (c.deactivated) {
      CurrentRoom->RemoveInstance(i);
      CurrentRoom->AddDeactivatedInstance(i);
    }
    i->sprite_index = c.sprite;
    i->mask_index = c.mask;
    // Clears the flag after the setup, so that a flag found set later can only come from the call
    // under test.
    i->instFlags &= ~kInstanceBoxDirty;
    made.push_back(i);
  }
  Sprite_MarkInstanceBBoxesDirty(2);
  for (size_t k = 0; k < made.size(); ++k) {
    EXPECT_EQ((made[k]->instFlags & kInstanceBoxDirty) != 0, cases[k].dirtied) << k;
  }
}

}  // namespace
}  // namespace assets_test
