// Asset tags: the tag built-ins over names, references and numbers, their messages, the tag tests'
// treatment of texts that are no tag, and the "TAGS" chunk (read, refused when its offsets leave
// the file, and an empty manager without one).
#include "AssetTestKit.h"
#include "ConsoleCapture.h"
#include "Files/Code/Code_Console.h"
#include "Files/Function/Function_Asset.h"
#include "Files/Function/Function_ResourceResult.h"

namespace assets_test {
namespace {

// Drives the tag built-ins through two paths that meet in one manager: tags added by script calls
// and tags read from a game file. Edit and TagsOf wrap the common calls, so most tests read as a
// list of edits followed by the expected tags in their stored order. Edits answer 1 when they took
// effect and 0 when nothing changed, which the tests check beside the tags themselves. The second
// fixture writes its own chunk and loads a game with it, so its tests have to load before they
// call any built-in. Numbers need an asset kind with them; names and references carry their own.
class AssetTags : public AssetTest {
 protected:
  void SetUp() override {
    AssetTest::SetUp();
    ASSERT_TRUE(Load({Obj("obj_a"), Obj("obj_b")}));
    Asset_SetNames(kAssetKindSprite, kSprites, 2);
  }
  static constexpr const char* kSprites[] = {"spr_a", "spr_b"};

  // asset, tags (array of texts), [kind]
  static double Edit(BuiltinFunction f, const char* asset, std::vector<const char*> tags) {
    BuiltinCall call;
    RValue array{};
    RValue_InitUndefined(&array);
    // Makes the value an array even when no tags follow, so the built-in gets an array and not
    // undefined.
    ResourceResult_NewArray(array);
    for (size_t i = 0; i < tags.size(); ++i) {
      RValue t{};
      if (tags[i] != nullptr)
        RValue_InitStringCopy(&t, tags[i]);
      else
        RValue_InitReal(&t, 3);  // not a string: skipped
      Array_SetElement(&array, &t, nullptr, static_cast<int32_t>(i));
      RValue_Free(&t);
    }
    // The number is copied out before the array is freed, so nothing of the call's arguments is
    // needed afterwards.
    const double answer = call.Text(asset).Value(array).Run(f).val;
    RValue_Free(&array);
    return answer;
  }
  static std::vector<std::string> TagsOf(const char* asset) {
    BuiltinCall call;
    return Strings(call.Text(asset).Run(F_AssetGetTags));
  }
};

// Each allocation of asset_add_tags refused in turn, each round on an asset that has no list yet
// (so that the table of lists grows as a game's does): the call fails alone with the report, the
// asset still reads as untagged, and the same call unrefused tags it. What a refusal would leak
// (a list, its texts) the sanitizer build's leak checker finds.
TEST_F(AssetTags, EachRefusedAllocationOfAnAddFailsAloneAndTheAddThenWorks) {
  ReportsThrownAsInAGame reports;
  RValue tags{};
  RValue_InitUndefined(&tags);
  ResourceResult_NewArray(tags);
  for (int32_t i = 0; i < 2; ++i) ResourceResult_SetString(tags, i, i == 0 ? "red" : "big");
  auto tagsOf = [](int32_t index) {
    BuiltinCall call;
    return Strings(call.Real(index).Real(kAssetKindSprite).Run(F_AssetGetTags));
  };
  // Each round lets one more allocation through than the last, so every allocation of the call
  // gets its turn to fail. The loop ends with the first round in which no refusal came.
  for (int32_t allowed = 0;; ++allowed) {
    // Stops the test if the call keeps meeting refusals, since the loop has no other upper limit.
    ASSERT_LT(allowed, 100);
    // A new index each round gives an asset without a list, so the code that creates the list is
    // reached every time.
    const int32_t index = allowed;
    BuiltinCall call;
    call.Real(index).Value(tags).Real(kAssetKindSprite);
    // Clears the message of the round before, so the text checked below belongs to this call.
    Error_ClearLast();
    const RefusedCall refused = BuiltinKit_CallRefusing(F_AssetAddTags, call.result, 3, call.Args(), allowed);
    if (!refused.came) {
      EXPECT_EQ(call.result.val, 1);
      break;
    }
    EXPECT_TRUE(refused.thrown) << allowed;
    // Searching backwards from position 0 can only match at the start, so this tests the prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(Error_LastMessage().rfind("Memory allocation failed", 0), 0u) << allowed << ": " << Error_LastMessage();
    EXPECT_EQ(tagsOf(index), std::vector<std::string>{}) << allowed;
    BuiltinCall again;
    // Repeats the call on the same asset without refusals; it would fail or answer 0 if the failed
    // attempt had left half a list behind.
    EXPECT_EQ(again.Real(index).Value(tags).Real(kAssetKindSprite).Run(F_AssetAddTags).val, 1) << allowed;
    EXPECT_EQ(tagsOf(index), (std::vector<std::string>{"red", "big"})) << allowed;
  }
  RValue_Free(&tags);
}

TEST_F(AssetTags, RemovalMovesTheLastTagIntoTheHole) {
  EXPECT_EQ(Edit(F_AssetAddTags, "spr_a", {"a", "b", "c"}), 1);
  EXPECT_EQ(Edit(F_AssetRemoveTags, "spr_a", {"a"}), 1);
  // Removing "a" from a, b, c puts the last tag, c, into slot 0. The order of tags is therefore
  // not kept across removals.
  EXPECT_EQ(TagsOf("spr_a"), (std::vector<std::string>{"c", "b"}));
  // The tag is already gone, so nothing changes and the answer is 0.
  EXPECT_EQ(Edit(F_AssetRemoveTags, "spr_a", {"a"}), 0);
}

TEST_F(AssetTags, AddingKeepsOneCopyAndIgnoresEmptyTexts) {
  // Answers 1 for "something was added", not the number of tags; the second "x" and the empty text
  // are dropped without failing the call.
  EXPECT_EQ(Edit(F_AssetAddTags, "obj_a", {"x", "x", ""}), 1);
  EXPECT_EQ(Edit(F_AssetAddTags, "obj_a", {"x"}), 0);
  EXPECT_EQ(Edit(F_AssetAddTags, "obj_a", {""}), 0);
  EXPECT_EQ(Edit(F_AssetAddTags, "obj_a", {"X"}), 1);  // case counts
  EXPECT_EQ(TagsOf("obj_a"), (std::vector<std::string>{"x", "X"}));
}

TEST_F(AssetTags, HasTagsTreatsTextsThatAreNoTag) {
  Edit(F_AssetAddTags, "obj_a", {"red", "big"});
  Edit(F_AssetAddTags, "obj_b", {"blue"});
  struct {
    std::vector<const char*> tags;
    double all, any;
  } const cases[] = {
      {{"red", "big"}, 1, 1},
      {{"red", "blue"}, 0, 1},      // blue is a tag, not obj_a's
      {{"red", "never_seen"}, 0, 1}, // no asset ever had it
      {{nullptr}, 1, 0},            // no texts: "all" holds for a tagged asset
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Edit(F_AssetHasTags, "obj_a", c.tags), c.all) << c.tags.size();
    // With no usable text "any" has nothing to match and answers 0, while "all" has nothing that
    // is missing and answers 1.
    EXPECT_EQ(Edit(F_AssetHasAnyTag, "obj_a", c.tags), c.any) << c.tags.size();
  }
  // The same empty question answers 0 here, because an asset without a list fails before any text
  // is compared.
  EXPECT_EQ(Edit(F_AssetHasTags, "spr_b", {nullptr}), 0);  // never had a list
}

TEST_F(AssetTags, ClearKeepsAnEmptyList) {
  Edit(F_AssetAddTags, "spr_b", {"t"});
  BuiltinCall clear, again, never;
  EXPECT_EQ(clear.Text("spr_b").Run(F_AssetClearTags).val, 1);
  EXPECT_EQ(TagsOf("spr_b"), std::vector<std::string>{});
  // Clearing empties the list but keeps it, so a second clear still finds one and answers 1. spr_a
  // never had a list, which is why it answers 0.
  EXPECT_EQ(again.Text("spr_b").Run(F_AssetClearTags).val, 1);
  EXPECT_EQ(never.Text("spr_a").Run(F_AssetClearTags).val, 0);
}

TEST_F(AssetTags, ArgumentMistakesAreReported) {
  // Each case fills in its own arguments through a function, since the mistakes differ in number
  // and kind of arguments as well as in the built-in called.
  struct {
    std::function<void(BuiltinCall&)> args;
    BuiltinFunction f;
    const char* report;
  } const cases[] = {
      {[](BuiltinCall& c) { c.Real(0).Text("t"); }, F_AssetAddTags,
       "asset_add_tags() - asset type argument is required for numeric asset indexes"},
      {[](BuiltinCall& c) { c.Text("spr_a").Text("t").Real(kAssetKindObject); }, F_AssetAddTags,
       "asset_add_tags() - asset 'spr_a' is a sprite, but optional asset type argument specified a object"},
      {[](BuiltinCall& c) { c.Text("spr_a"); }, F_AssetRemoveTags, "asset_remove_tags() - wrong number of arguments"},
      {[](BuiltinCall& c) { c.Real(1).Text("t"); }, F_AssetHasAnyTag,
       "asset_has_any_tag() - asset type argument is required for numeric asset indexes"},
      {[](BuiltinCall& c) { c.Text("a").Text("b"); }, F_TagGetAssets, "tag_get_assets() - wrong number of arguments"},
  };
  for (const auto& c : cases) {
    Error_ClearLast();
    BuiltinCall call;
    c.args(call);
    RValue& r = call.Run(c.f);
    EXPECT_EQ(Error_LastMessage(), c.report);
    // Not every refused call has to answer with a number, so the value is compared with 0 only
    // where the result is a real.
    if (RValue_Kind(&r) == VALUE_REAL) {
      EXPECT_EQ(r.val, 0);
    }
  }
}

TEST_F(AssetTags, NumbersWithAKindAndReferencesReachTheSameList) {
  BuiltinCall add;
  // Sprite 1 is spr_b, so the tag added by number has to show up when the same sprite is asked for
  // by name and by reference.
  EXPECT_EQ(add.Real(1).Text("t").Real(kAssetKindSprite).Run(F_AssetAddTags).val, 1);
  EXPECT_EQ(TagsOf("spr_b"), std::vector<std::string>{"t"});
  BuiltinCall byRef;
  EXPECT_EQ(Strings(byRef.Ref(kRefTypeSprite, 1).Run(F_AssetGetTags)), std::vector<std::string>{"t"});
  BuiltinCall other;  // a reference that is no asset reference has no tags
  EXPECT_EQ(Strings(other.Ref(kRefTypeInstance, 1).Run(F_AssetGetTags)), std::vector<std::string>{});
}

TEST_F(AssetTags, TaggedAssetsAreFoundByNameAndAsReferences) {
  Edit(F_AssetAddTags, "obj_b", {"enemy"});
  Edit(F_AssetAddTags, "spr_a", {"enemy", "flying"});
  Edit(F_AssetAddTags, "obj_a", {"friend"});
  BuiltinCall names;
  std::vector<std::string> found = Strings(names.Text("enemy").Run(F_TagGetAssets));
  // Sorted so that the test does not depend on the order in which the manager lists its assets.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"obj_b", "spr_a"}));
  BuiltinCall ids;
  // Both obj_b and spr_a carry "enemy"; the kind argument leaves only the sprite, as reference 0.
  EXPECT_EQ(Payloads(ids.Text("enemy").Real(kAssetKindSprite).Run(F_TagGetAssetIds)),
            std::vector<int64_t>{RefValue_Make(kRefTypeSprite, 0)});
  BuiltinCall none;
  EXPECT_EQ(Payloads(none.Text("never_seen").Real(kAssetKindObject).Run(F_TagGetAssetIds)), std::vector<int64_t>{});
}

// ---- The chunk ---------------------------------------------------------------------------------

class TagsChunk : public AssetTest {
 protected:
  // TAGS: version, the tag texts, and one entry giving object `object` the texts (by offset).
  static void Tags(gamefile::GameFileWriter& w, uint32_t version, std::vector<std::string> tags, int32_t object,
                   uint32_t badOffset = 0) {
    gamefile::Chunk& c = w.AddChunk("TAGS");
    c.U32(version).I32(static_cast<int32_t>(tags.size()));
    for (const std::string& t : tags) c.String(t);
    c.I32(1);
    // The place of the entry is not known yet, so a slot is kept for its offset and filled in by
    // SetRef at the end.
    const uint32_t slot = c.Reserve32();
    const gamefile::Label entry = c.Here();
    // The count includes the bad offset when there is one: with {"red"} and a bad offset it is 2,
    // so the reader meets a good text first and then the bad one.
    c.I32(object).I32(static_cast<int32_t>(tags.size() + (badOffset != 0 ? 1 : 0)));
    for (const std::string& t : tags) c.String(t);
    if (badOffset != 0) c.U32(badOffset);
    c.SetRef(slot, entry);
  }
};

TEST_F(TagsChunk, FileTagsAreSharedWithScriptTags) {
  ASSERT_TRUE(LoadWith({Obj("obj_a"), Obj("obj_b")}, [](gamefile::GameFileWriter& w) { Tags(w, 1, {"red", "round"}, 1); }));
  BuiltinCall get;
  EXPECT_EQ(Strings(get.Text("obj_b").Run(F_AssetGetTags)), (std::vector<std::string>{"red", "round"}));
  BuiltinCall add;
  EXPECT_EQ(add.Text("obj_a").Text("red").Run(F_AssetAddTags).val, 1);
  BuiltinCall found;
  // obj_b has "red" from the file and obj_a from the script. Finding both shows that the two texts
  // count as the same tag.
  EXPECT_EQ(Payloads(found.Text("red").Real(kAssetKindObject).Run(F_TagGetAssetIds)).size(), 2u);
}

TEST_F(TagsChunk, OffsetsOutsideTheFileRefuseTheLoad) {
  EXPECT_FALSE(LoadWith({Obj("obj_a")}, [](gamefile::GameFileWriter& w) { Tags(w, 1, {"red"}, 0, 0x7FFFFFF0u); }));
  // Clears what the refused load left, so that the second load starts afresh.
  Reset();
  EXPECT_FALSE(LoadWith({Obj("obj_a")}, [](gamefile::GameFileWriter& w) {
    // Announces 1000 texts but writes none, so the count itself has to be checked against the size
    // of the chunk.
    w.AddChunk("TAGS").U32(1).I32(1000);  // a tag list longer than the chunk
  }));
}

TEST_F(TagsChunk, OtherVersionsLeaveAnEmptyManager) {
  TestConsoleCapture release;
  tagIConsole* saved = g_ReleaseConsole;
  g_ReleaseConsole = &release;
  // The chunk is well formed apart from its version, so the load succeeds and only the tags are
  // dropped.
  const bool loaded = LoadWith({Obj("obj_a")}, [](gamefile::GameFileWriter& w) { Tags(w, 2, {"red"}, 0); });
  // Put back before the first assertion, so a test that stops early doesn't leave the global
  // pointing at a local object.
  g_ReleaseConsole = saved;
  ASSERT_TRUE(loaded);
  EXPECT_NE(release.Take().find("unknown TAGS_VERSION:2 expected:1\n"), std::string::npos);
  BuiltinCall get;
  EXPECT_EQ(Strings(get.Text("obj_a").Run(F_AssetGetTags)), std::vector<std::string>{});
}

TEST_F(TagsChunk, WithoutTheChunkTagsStillWork) {
  ASSERT_TRUE(Load({Obj("obj_a")}));
  BuiltinCall has, add, get;
  // Asks before anything was added: the manager has to exist even though the file brought no tags.
  EXPECT_EQ(has.Text("obj_a").Text("t").Run(F_AssetHasAnyTag).val, 0);
  EXPECT_EQ(add.Text("obj_a").Text("t").Run(F_AssetAddTags).val, 1);
  EXPECT_EQ(Strings(get.Text("obj_a").Run(F_AssetGetTags)), std::vector<std::string>{"t"});
}

}  // namespace
}  // namespace assets_test
