// Skeleton data as it is read: the reader's refusals of damaged text, atlas pages from stored page
// records, and skeleton sprites read from a game file's SPRT entries (stored scrambled), with the
// release console's report for data that cannot be read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ConsoleCapture.h"
#include "Files/Animation/Skeleton.h"
#include "Files/Code/Code_Console.h"
#include "Files/Sprite/Sprite.h"
#include "instances/InstanceTestKit.h"
#include "skeleton/SkeletonTestKit.h"
#include "tools/gamefile/SprtFontWriter.h"

namespace {

// Feeds skeleton texts to the reader along two paths and checks what comes out. The first tests
// build a CSkeletonSprite straight from JSON and atlas text and look at its validity, error text
// and parsed data. The SkeletonGameFile tests instead write a game file image in memory, load it
// and inspect the resulting sprites. Both paths touch global state, so tests begin with
// Skeleton_Reset, and a test that swaps a console pointer for a capture has to put the old one
// back before the capture dies.
struct ReaderCase {
  const char* json;
  const char* error;  // a part of the reader's error text
};

TEST(SkeletonData, ReaderRefusesDamagedTextWithItsReason) {
  Skeleton_Reset();
  // Each text is well formed up to one fault, so the expected error can come from that fault
  // alone. The first mesh has six uv numbers, so three vertices, and its triangle asks for vertex
  // 3 where 2 is the last. The second mesh has 15 vertex numbers instead of six, which makes it
  // weighted: bone count, bone index, x, y, weight. Its second vertex names bone 7 in a skeleton
  // of one bone.
  const ReaderCase cases[] = {
      {"not json", "Invalid skeleton JSON"},
      {R"({"bones":[{"name":"root"},{"name":"a","parent":"zz"}]})", "Parent bone not found: zz"},
      {R"({"bones":[{"name":"root"},{"name":"a"}]})", "has no parent"},
      {R"({"bones":[]})", "has no bones"},
      {R"({"bones":[{"name":"root"}],"slots":[{"name":"s","bone":"zz"}]})", "Slot bone not found: zz"},
      {R"({"bones":[{"name":"root"}],"slots":[{"name":"s","bone":"root"}],
           "skins":[{"name":"default","attachments":{"s":{"m":{"type":"mesh","path":"box","uvs":[0,0,1,0,1,1],
           "vertices":[0,0,1,0,1,1],"triangles":[0,1,3]}}}}]})",
       "triangle index out of range"},
      {R"({"bones":[{"name":"root"}],"slots":[{"name":"s","bone":"root"}],
           "skins":[{"name":"default","attachments":{"s":{"m":{"type":"mesh","path":"box","uvs":[0,0,1,0,1,1],
           "vertices":[1,0,0,0,1, 1,7,1,0,1, 1,0,1,1,1],"triangles":[0,1,2]}}}}]})",
       "name a bone that does not exist"},
      {R"({"bones":[{"name":"root"}],"slots":[{"name":"s","bone":"root"}],
           "skins":[{"name":"default","attachments":{"s":{"b":{"type":"boundingbox","vertexCount":3,"vertices":[3,0]}}}}]})",
       "damaged"},
      {R"({"bones":[{"name":"root"}],"slots":[{"name":"s","bone":"root"}],
           "skins":[{"name":"default","attachments":{"zz":{"box":{}}}}]})",
       "Skin slot not found: zz"},
      {R"({"bones":[{"name":"root"}],"slots":[{"name":"s","bone":"root"}],
           "skins":[{"name":"default","attachments":{"s":{"nothere":{}}}}]})",
       "Region not found in atlas: nothere"},
      {R"({"bones":[{"name":"root"}],"animations":{"a":{"bones":{"zz":{"rotate":[]}}}}})", "Bone not found: zz"},
      {R"({"bones":[{"name":"root"}],"animations":{"a":{"slots":{"zz":{"color":[]}}}}})", "Slot not found: zz"},
      {R"({"bones":[{"name":"root"}],"animations":{"a":{"events":[{"time":0,"name":"zz"}]}}})", "Event not found: zz"},
      {R"({"bones":[{"name":"root"}],"animations":{"a":{"bones":{"root":{"rotate":[{"time":1},{"time":0}]}}}}})",
       "out of order"},
      {R"({"bones":[{"name":"root"}],"slots":[{"name":"s","bone":"root"}],
           "animations":{"a":{"drawOrder":[{"time":0,"offsets":[{"slot":"s","offset":4}]}]}}})",
       "out of range"},
  };
  for (const ReaderCase& c : cases) {
    // Declared before the sprite so that it is destroyed after it: the buffer outlives the sprite
    // made from it.
    std::vector<uint8_t> keep;
    std::unique_ptr<CSkeletonSprite> s(SkeletonTest_Make(c.json, SkeletonTest_Atlas(), &keep));
    EXPECT_FALSE(s->IsValid()) << c.json;
    EXPECT_NE(std::string(s->LastError()).find(c.error), std::string::npos) << c.json << " gave " << s->LastError();
  }
}

// A name shared by several bones, slots or regions means the first of them wherever a part refers
// to it; a skin holds one attachment per slot and name, a second setting replacing the first.
TEST(SkeletonData, NamesReferToTheFirstPartOfThatName) {
  Skeleton_Reset();
  // The second "box" is 8 wide where the first is 16, so the width read back tells which region
  // was picked.
  const std::string atlas = std::string(SkeletonTest_Atlas()) + "box\n  xy: 16, 16\n  size: 8, 8\n";
  std::vector<uint8_t> keep;
  std::unique_ptr<CSkeletonSprite> s(SkeletonTest_Make(R"({
    "bones": [{"name": "root"}, {"name": "a", "parent": "root"}, {"name": "a", "parent": "root"},
              {"name": "b", "parent": "a"}],
    "slots": [{"name": "s", "bone": "b"}, {"name": "s", "bone": "root"}],
    "skins": [{"name": "default", "attachments": {"s": {"box": {}}}}]})",
                                                        atlas, &keep));
  ASSERT_TRUE(s->IsValid()) << s->LastError();
  const SkSkeletonData* data = s->data;
  // Bones 1 and 2 are both called "a"; bone 3 names "a" as its parent and must get bone 1.
  EXPECT_EQ(data->bones[3]->parent, data->bones[1]);
  ASSERT_EQ(data->defaultSkin->entries.size(), 1u);
  EXPECT_EQ(data->defaultSkin->entries[0].slotIndex, 0);
  const auto* box = static_cast<const SkRegionAttachment*>(data->defaultSkin->GetAttachment(0, "box"));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->region->width, 16);  // the first "box" of the atlas

  // Many entries, the same names on different slots: each is its own, and found again.
  SkSkin skin("many");
  std::vector<SkRegionAttachment*> made;
  // Attachment k goes to slot k % 3 under the name "e" + k / 3, giving 100 names on three slots.
  // For example, k = 23 is slot 2, "e7".
  for (int32_t k = 0; k < 300; ++k) {
    made.push_back(SkRegionAttachment_Create("x"));
    skin.SetAttachment(k % 3, ("e" + std::to_string(k / 3)).c_str(), made.back());
  }
  SkRegionAttachment* replacement = SkRegionAttachment_Create("y");
  // Slot 2 and "e7" already hold made[23], so the entry count must stay 300 and the lookup for k =
  // 23 must give the replacement.
  skin.SetAttachment(2, "e7", replacement);
  EXPECT_EQ(skin.entries.size(), 300u);
  for (int32_t k = 0; k < 300; ++k) {
    const SkAttachment* want = k == 7 * 3 + 2 ? replacement : made[static_cast<size_t>(k)];
    EXPECT_EQ(skin.GetAttachment(k % 3, ("e" + std::to_string(k / 3)).c_str()), want) << k;
  }
  // Slots stop at 2 and names at "e99", so these two lookups miss, one by slot and one by name,
  // and must give null.
  EXPECT_EQ(skin.GetAttachment(3, "e0"), nullptr);
  EXPECT_EQ(skin.GetAttachment(0, "e100"), nullptr);
  // The test frees the attachments itself, including made[23], which the skin has let go. A skin
  // that freed its attachments, on replacement or on destruction, would free them twice.
  for (SkRegionAttachment* a : made) SkAttachment_Dispose(a);
  SkAttachment_Dispose(replacement);
}

TEST(SkeletonData, ConstraintsAreReadPastWithAWarning) {
  Skeleton_Reset();
  TestConsoleCapture debug;
  tagIConsole* saved = g_DebugConsole;
  // The warnings are written while the sprite is being made, so the capture has to be in place
  // before that call.
  g_DebugConsole = &debug;
  std::vector<uint8_t> keep;
  std::unique_ptr<CSkeletonSprite> s(
      SkeletonTest_Make(R"({"bones":[{"name":"root"}],"ik":[{"name":"k"}],"animations":{"a":{"ik":{}}}})",
                        SkeletonTest_Atlas(), &keep));
  // The capture is a local object; leaving the global pointing at it would dangle once the test
  // returns.
  g_DebugConsole = saved;
  EXPECT_TRUE(s->IsValid());
  EXPECT_NE(debug.text.find("ik constraints are not supported"), std::string::npos) << debug.text;
  EXPECT_NE(debug.text.find("Animation a: ik timelines"), std::string::npos) << debug.text;
}

// Pages take their sizes from the stored records, the last record serving every further page, and
// the page queries count from the first page.
TEST(SkeletonData, StoredPageRecordsSizeThePages) {
  Skeleton_Reset();
  const std::string atlas = std::string(SkeletonTest_Atlas()) + "\nsecond.png\nsize: 8,8\n\nthird.png\nsize: 8,8\n";
  std::vector<uint8_t> keep(SkeletonTest_Json(), SkeletonTest_Json() + strlen(SkeletonTest_Json()));
  // The length of the JSON is also the offset at which the atlas text starts, as the two lie back
  // to back without a terminator.
  const size_t json = keep.size();
  keep.insert(keep.end(), atlas.begin(), atlas.end());
  // Unscrambling plain text is used here to produce the stored form, which relies on the operation
  // undoing itself when applied twice. The two texts are handled separately, each from its own
  // start.
  Skeleton_Unscramble(keep.data(), static_cast<int32_t>(json));
  Skeleton_Unscramble(keep.data() + json, static_cast<int32_t>(atlas.size()));
  // Two records of three words, beginning with width and height, for three pages. The atlas text
  // gives 8,8 for the later pages, so reading 16 there shows that the record wins over the text.
  const int32_t records[6] = {64, 32, 0, 16, 8, 0};
  CSprite owner;
  owner.frames = {nullptr, nullptr};
  CSkeletonSprite s(keep.data(), static_cast<int32_t>(json), static_cast<int32_t>(atlas.size()), 2,
                    reinterpret_cast<const uint8_t*>(records), &owner);
  ASSERT_TRUE(s.IsValid()) << s.LastError();
  ASSERT_EQ(s.GetPageCount(), 3);
  const SkAtlasPage* p = s.atlas->pages;
  EXPECT_EQ(p->width, 64);
  EXPECT_EQ(p->height, 32);
  EXPECT_EQ(p->next->width, 16);
  EXPECT_EQ(p->next->next->width, 16);
  EXPECT_EQ(p->next->next->height, 8);
  // Give the pages texture ids to tell them apart.
  int32_t id = 40;
  for (SkAtlasPage* page = s.atlas->pages; page != nullptr; page = page->next) {
    static_cast<SkeletonPageHolder*>(page->rendererObject)->textureId = id++;
    static_cast<SkeletonPageHolder*>(page->rendererObject)->borrowed = 1;
  }
  // An index outside 0 to 2 gives the first page on either side. It does not wrap round: -1 would
  // then give 42, the last page.
  EXPECT_EQ(s.GetPageTexture(-1), 40);
  EXPECT_EQ(s.GetPageTexture(1), 41);
  EXPECT_EQ(s.GetPageTexture(3), 40);
}

// ---- the game file ------------------------------------------------------------------------------

class SkeletonGameFile : public instances_test::InstancesTest {
 protected:
  void SetUp() override {
    InstancesTest::SetUp();
    Skeleton_Reset();
    saved_ = g_ReleaseConsole;
    g_ReleaseConsole = &release_;
  }
  void TearDown() override {
    // The capture is a member of the fixture, so the global must stop pointing at it before the
    // fixture is destroyed.
    g_ReleaseConsole = saved_;
    InstancesTest::TearDown();
  }
  // Builds a whole game file image around the given sprites and returns whether the loader
  // accepted it, so a test can tell a refused file from a sprite that merely failed to read.
  bool LoadSprites(const std::vector<std::optional<gamefile::SprtSprite>>& sprites) {
    gamefile::GameFileWriter w;
    gamefile::Gen8Header h;
    h.version = 17;
    gamefile::WriteGEN8(w, h);
    gamefile::WriteSPRT(w, sprites);
    w.AddStringChunk();
    return LoadImage(w.Build());
  }
  // A sprite entry with one 64 x 64 page record and the shared test atlas; callers vary the name,
  // JSON and data version to choose what the loader meets.
  static gamefile::SprtSprite Skeleton(const std::string& name, const std::string& json, int32_t version = 3) {
    gamefile::SprtSprite s;
    s.name = name;
    s.skeleton = true;
    s.skeletonVersion = version;
    s.skeletonJson = json;
    s.skeletonAtlas = SkeletonTest_Atlas();
    s.atlasPages = {{64, 64, 0}};
    s.collisionKind = kCollisionKindSkeleton;
    return s;
  }
  TestConsoleCapture release_;
  tagIConsole* saved_ = nullptr;
};

TEST_F(SkeletonGameFile, StoredSkeletonsAreReadFromTheirScrambledTexts) {
  // Data versions 3 and 1 must both load, with the same result.
  ASSERT_TRUE(LoadSprites({Skeleton("sprHero", SkeletonTest_Json()), Skeleton("sprOld", SkeletonTest_Json(), 1)}));
  for (int32_t k = 0; k < 2; ++k) {
    const CSprite* s = Sprite_Get(k);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->kind, kSpriteKindSkeleton);
    EXPECT_EQ(s->frameCount, kSpriteSkeletonFrameCount);
    ASSERT_NE(s->skeleton, nullptr);
    EXPECT_TRUE(s->skeleton->IsValid()) << s->skeleton->LastError();
    EXPECT_EQ(s->skeleton->data->animations.size(), 3u);
  }
  // Nothing on the release console means neither sprite was reported as unreadable.
  EXPECT_EQ(release_.text, "");
}

// The game runs on; the sprite stays a skeleton sprite whose data reports invalid.
TEST_F(SkeletonGameFile, UnreadableSkeletonDataIsReportedAndLoadingGoesOn) {
  // Two different failures: the first text does not parse, while the second is good JSON under
  // data version 4.
  ASSERT_TRUE(LoadSprites({Skeleton("sprBroken", "{ not json"), Skeleton("sprFuture", SkeletonTest_Json(), 4)}));
  const std::string bar(77, '!');
  const CSprite* broken = Sprite_Get(0);
  ASSERT_NE(broken, nullptr);
  ASSERT_NE(broken->skeleton, nullptr);
  EXPECT_FALSE(broken->skeleton->IsValid());
  // An unsupported version leaves no skeleton object at all, unlike broken text, which leaves one
  // that is invalid and holds the error. Code using a skeleton sprite has to allow for both.
  EXPECT_EQ(Sprite_Get(1)->skeleton, nullptr);
  const std::string frame = bar + "\n" + bar + "\n";
  const std::string first = frame + "Spine Error Detected: sprBroken - " + broken->skeleton->LastError() + "\n" + frame;
  // Compares just the start of the output, because the report for the second sprite follows it.
  EXPECT_EQ(release_.text.substr(0, first.size()), first);
  EXPECT_NE(release_.text.find("Spine Error Detected: sprFuture - unsupported skeleton data version\n"), std::string::npos);
}

TEST_F(SkeletonGameFile, TextLengthsPastTheChunkRefuseTheFile) {
  gamefile::SprtSprite s = Skeleton("sprLong", SkeletonTest_Json());
  gamefile::GameFileWriter w;
  gamefile::Gen8Header h;
  h.version = 17;
  gamefile::WriteGEN8(w, h);
  gamefile::WriteSPRT(w, {s});
  w.AddStringChunk();
  std::vector<uint8_t> image = w.Build();
  // The entry's body starts 76 bytes in (versioned header, version 1): no page entries, then the
  // data version, a skipped word and the JSON length.
  const char tag[] = "SPRT";
  // The search covers four characters, leaving out the terminating zero of the tag array.
  const auto chunk = std::search(image.begin(), image.end(), tag, tag + 4);
  ASSERT_NE(chunk, image.end());
  uint32_t entry = 0;
  memcpy(&entry, &*chunk + 12, 4);  // tag, size, count, then the first entry's offset
  // Still positive as a signed 32-bit number, so a test for negative lengths would not catch it,
  // and adding an offset of 16 or more in signed 32 bits would overflow.
  const uint32_t huge = 0x7FFFFFF0u;
  // The entry offset counts from the start of the image. The length lies at 76 + 12 = 88 bytes
  // into the entry, past three 4-byte words.
  memcpy(image.data() + entry + 76 + 12, &huge, 4);
  // A length that leaves the file refuses the whole load, whereas unreadable text inside its
  // bounds costs just that sprite's skeleton.
  EXPECT_FALSE(LoadImage(image));
  EXPECT_NE(Error_LastMessage().find("skeleton texts of sprite 0 run past the end of the file"), std::string::npos)
      << Error_LastMessage();
}

}  // namespace
