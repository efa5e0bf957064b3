// Skeletons read from a ".json" and ".atlas" pair in the bundle, with page images of the kinds the
// page hook knows: "RAW " pages checked against their size, ASTC pages refused with a line.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ConsoleCapture.h"
#include "Files/Animation/Skeleton.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Sprite/Sprite.h"
#include "files/FilesTestKit.h"

namespace {

class SkeletonFiles : public files_test::FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    Skeleton_Reset();
    saved_ = g_DebugConsole;
    g_DebugConsole = &debug_;
  }
  void TearDown() override {
    g_DebugConsole = saved_;
    Skeleton_Reset();
    GR_Texture_Shutdown();
    FilesTest::TearDown();
  }
  // hero.json and hero.atlas with one 2 x 3 region on the page named `page`, shown 4 x 6.
  void WriteHero(const std::string& page) {
    WriteFile(game_ + "hero.atlas", "\n" + page + "\nsize: 2,3\nbox\n  xy: 0, 0\n  size: 2, 3\n");
    WriteFile(game_ + "hero.json", R"({"bones":[{"name":"root"}],"slots":[{"name":"s","bone":"root","attachment":"box"}],
      "skins":[{"name":"default","attachments":{"s":{"box":{"width":4,"height":6}}}}]})");
  }
  static std::string Word(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

  TestConsoleCapture debug_;
  tagIConsole* saved_ = nullptr;
};

// A page of 2 x 3 from a "RAW " file takes the 24 bytes after the 16-byte header.
TEST_F(SkeletonFiles, RawPagesBecomeTexturesOfTheirSize) {
  WriteHero("page.raw");
  WriteFile(game_ + "page.raw", "RAW " + Word(2) + Word(3) + Word(0) + std::string(24, '\x7f'));
  CSkeletonSprite s("hero.json", -1);
  ASSERT_TRUE(s.IsValid()) << s.LastError();
  EXPECT_EQ(debug_.Take(), "First region name: box, x: 0, y: 0\nFirst page name: page.raw, size: 2, 3\n"
                           "Default skin name: default\n");
  const int32_t id = s.GetPageTexture(0);
  ASSERT_NE(id, -1);
  const GR_Texture* t = GR_Texture_Exists(id);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->width, 2);
  EXPECT_EQ(t->height, 3);
}

TEST_F(SkeletonFiles, PagesThatCannotBeShownGetNoTexture) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* line;  // on the debug console, or ""
  };
  const Case cases[] = {
      {"a short RAW file", "RAW " + Word(2) + Word(3) + Word(0) + std::string(23, '\x7f'), ""},
      {"an ASTC file", Word(0x5CA1AB13) + std::string(12, '\0'), "is ASTC compressed"},
      {"no image", "hello world", ""},
  };
  for (const Case& c : cases) {
    WriteHero("page.bin");
    WriteFile(game_ + "page.bin", c.bytes);
    CSkeletonSprite s("hero.json", -1);
    EXPECT_TRUE(s.IsValid()) << c.what;
    EXPECT_EQ(s.GetPageTexture(0), -1) << c.what;
    EXPECT_NE(debug_.Take().find(c.line), std::string::npos) << c.what;
  }
}

TEST_F(SkeletonFiles, AMissingJsonFileLeavesTheRecordInvalid) {
  WriteFile(game_ + "hero.atlas", "\npage.png\nsize: 2,3\n");
  CSkeletonSprite s("hero.json", -1);
  EXPECT_FALSE(s.LoadFiles("hero", ""));
  EXPECT_FALSE(s.IsValid());
}

// A ".json" path added as a sprite makes a skeleton sprite sized by its skeleton.
TEST_F(SkeletonFiles, JsonPathsLoadAsSkeletonSprites) {
  WriteHero("page.raw");
  WriteFile(game_ + "page.raw", "RAW " + Word(2) + Word(3) + Word(0) + std::string(24, '\x7f'));
  CSprite sprite;
  ASSERT_TRUE(sprite.LoadFromFile("hero.json", 1, false, false, false, 0, 0, true));
  EXPECT_EQ(sprite.kind, kSpriteKindSkeleton);
  EXPECT_EQ(sprite.frameCount, kSpriteSkeletonFrameCount);
  EXPECT_EQ(sprite.width, 4);
  EXPECT_EQ(sprite.height, 6);
  EXPECT_EQ(sprite.bboxMode, kBBoxModeFullImage);
  ASSERT_NE(sprite.skeleton, nullptr);
  EXPECT_TRUE(sprite.skeleton->IsValid());
}

}  // namespace
