// texturegroup_add: groups of pages from files and sprites described as JSON text: boxes, frames,
// masks, timing and messages, and the diagnostics for descriptions that do not fit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConsoleCapture.h"
#include "Files/Code/Code_Console.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Run/TexturePages.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sprite/Sprite.h"
#include "files/FilesTestKit.h"
#include "sprites/SpriteTestKit.h"

namespace {

using sprite_test::Call;

class TextureGroupAdd : public files_test::FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    sprite_test::EnsureBuiltins();
    Sprite_FreeAll();
    TextureGroup_Reset();
    saved_ = g_DebugConsole;
    g_DebugConsole = &debug_;
    WriteFile(save() + "page.png", "not decoded until the group loads");
  }
  void TearDown() override {
    g_DebugConsole = saved_;
    Sprite_FreeAll();
    TextureGroup_Reset();
    FilesTest::TearDown();
  }
  void Add(const char* group, const char* page, const std::string& json) {
    Call("texturegroup_add").Str(group).Str(page).Str(json.c_str()).Run();
  }
  static TexturePageEntry Frame(const CSprite* s, int f) { return TexturePageEntry_Read(s->frames[static_cast<size_t>(f)], 0); }
  TestConsoleCapture debug_;
  tagIConsole* saved_ = nullptr;
};

TEST_F(TextureGroupAdd, SpriteWithFramesBoxAndMessagesAndAnUnknownTopLevelKey) {
  Add("tg", "page.png",
      R"({"foo": 1, "sprites": {"a": {"width": 16, "height": 16, "bbox_left": 10, "bbox_right": 2,
          "frames": [{"x": 0}, {"x": 16}], "messages": [{"frame": 0, "message": "m"}]}}})");
  EXPECT_NE(debug_.Take().find("unknown texture group style key foo\n"), std::string::npos);
  EXPECT_EQ(Error_LastMessage(), "unknown texture group style key foo");

  int32_t group = -1;
  const TextureGroupRecord* g = TextureGroup_Find("tg", &group);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->textures.size(), 1u);
  const int32_t a = Sprite_Find("a");
  ASSERT_GE(a, 0);
  EXPECT_EQ(g->sprites, std::vector<int32_t>{a});
  const CSprite* s = Sprite_Get(a);
  EXPECT_EQ(s->bbox.left, 2);
  EXPECT_EQ(s->bbox.right, 10);
  EXPECT_EQ(s->bbox.bottom, 15);  // not given: height - 1
  ASSERT_EQ(s->frameCount, 2);
  EXPECT_EQ(Frame(s, 1).sourceX, 16);
  EXPECT_EQ(Frame(s, 1).sourceWidth, 16);
  EXPECT_EQ(Frame(s, 1).texture, g->textures[0]);

  ASSERT_NE(s->sequence, nullptr);
  const auto& keys = s->sequence->firstTrackKeyframes.keyframes;
  ASSERT_EQ(keys.size(), 2u);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(keys[k]->frame, k);
    EXPECT_EQ(keys[k]->length, 1.0f);
    EXPECT_EQ(dynamic_cast<const CSpriteFramesTrackKey*>(keys[k]->FirstKey())->imageIndex, k);
  }
  ASSERT_EQ(s->sequence->messageKeyframes.keyframes.size(), 1u);

  // Deleting the group takes its sprites with it.
  EXPECT_EQ(Call("texturegroup_delete").Str("tg").RunReal(), 1.0);
  EXPECT_EQ(Sprite_Get(a), nullptr);
}

TEST_F(TextureGroupAdd, OutOfRangePagesAndMalformedMasksAreReportedNotFollowed) {
  Add("tg", "page.png",
      R"({"sprites": {"b": {"width": 8, "height": 8, "frames": [{"tp": 3}, {"tp": -1}, {"tp": 0}],
          "collision_masks": [[255], 7, [1], [2]]}}})");
  const std::string said = debug_.Take();
  EXPECT_NE(said.find("frame tp 3 is outside"), std::string::npos);
  EXPECT_NE(said.find("collision_masks element 1 is not an array"), std::string::npos);
  // The skipped element leaves one mask per frame: no count complaint.
  EXPECT_EQ(said.find("unexpected number of masks"), std::string::npos) << said;
  const CSprite* s = Sprite_Get(Sprite_Find("b"));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Frame(s, 0).texture, -1);
  EXPECT_EQ(Frame(s, 1).texture, -1);
  EXPECT_GE(Frame(s, 2).texture, 0);
  ASSERT_EQ(s->masks.size(), 3u);
  EXPECT_EQ(s->maskBits[0][0], 255);
  EXPECT_EQ(s->maskBits[2][0], 2);
}

TEST_F(TextureGroupAdd, MaskKindsCountsAndAMissingPage) {
  Add("tg2", "missing.png",
      R"({"sprites": {"e": {"width": 4, "height": 4, "bbox_kind": 2, "frames": [{}]},
                      "m": {"width": 8, "height": 2, "frames": [{}, {}], "collision_masks": [[1, 2], [3, 4, 9], [5, 6]]},
                      "big": {"width": 40000, "height": 40000, "bbox_kind": 2},
                      "far": {"width": 4, "height": 4, "bbox_kind": 2, "bbox_right": 1e30}}})");
  EXPECT_EQ(Error_LastMessage(), "unable to find texture missing.png\n");
  const std::string said = debug_.Take();
  EXPECT_NE(said.find("error unexpected number of masks for sprite \"m\" expected 2 got 3"), std::string::npos) << said;
  EXPECT_NE(said.find("error unexpected size of mask 1 for sprite \"m\" expected 2 got 3"), std::string::npos);

  // A filled ellipse over a 4 x 4 box: the corners stay clear.
  const CSprite* e = Sprite_Get(Sprite_Find("e"));
  ASSERT_EQ(e->masks.size(), 1u);
  EXPECT_EQ(e->maskBits[0], (std::vector<uint8_t>{0x60, 0xF0, 0xF0, 0x60}));
  const CSprite* m = Sprite_Get(Sprite_Find("m"));
  ASSERT_EQ(m->masks.size(), 2u);
  EXPECT_EQ(m->maskBits[1][0], 3);
  // A box past the largest mask side gets no mask rather than a huge allocation.
  EXPECT_TRUE(Sprite_Get(Sprite_Find("big"))->masks.empty());
  // So does a box past the int32 range, which is reported as the large one is.
  EXPECT_NE(said.find("sprite \"far\" is larger than 16384 pixels a side"), std::string::npos) << said;
  EXPECT_TRUE(Sprite_Get(Sprite_Find("far"))->masks.empty());

  // The page whose file was not found has no source, so its load fails.
  const TextureGroupRecord* g = TextureGroup_Find("tg2");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(TextureGroup_PageFileName(g->textures[0]), "");
}

}  // namespace
