// Saving sprite frames as PNG files: into the save folder only, nothing for refused names or
// sprites without frame pixels.
#include <gtest/gtest.h>

#include <memory>

#include "ConsoleCapture.h"
#include "Files/Code/Code_Console.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Sprite/Sprite.h"
#include "files/FilesTestKit.h"
#include "sprites/SpriteTestKit.h"

namespace {

using sprite_test::Call;
namespace fs = std::filesystem;

class SpriteSave : public files_test::FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    sprite_test::EnsureBuiltins();
    saved_ = g_DebugConsole;
    g_DebugConsole = &debug_;
    sprite_ = std::make_unique<CSprite>();
    sprite_->Clear();
    sprite_->width = 4;
    sprite_->height = 2;
    sprite_->frameCount = 3;
    for (int f = 0; f < 3; ++f) sprite_->bitmaps.push_back(std::make_unique<CBitmap32>(4, 2, 0x0000FF * (f + 1)));
    CSprite* one = sprite_.get();
    Sprite_SetTable(&one, 1);
  }
  void TearDown() override {
    Sprite_SetTable(nullptr, 0);
    g_DebugConsole = saved_;
    FilesTest::TearDown();
  }
  TestConsoleCapture debug_;
  tagIConsole* saved_ = nullptr;
  std::unique_ptr<CSprite> sprite_;
};

TEST_F(SpriteSave, FramesAndStripsLandInTheSaveFolderOnly) {
  Call("sprite_save").Real(0).Real(1).Str("frame.png").Run();
  Call("sprite_save_strip").Real(0).Str("strip.png").Run();
  EXPECT_TRUE(fs::exists(save() + "frame.png"));
  EXPECT_TRUE(fs::exists(save() + "strip.png"));
  EXPECT_GT(fs::file_size(save() + "strip.png"), 0u);

  // Names that leave the save folder write nothing anywhere.
  Call("sprite_save_strip").Real(0).Str("../../escape.png").Run();
  Call("sprite_save").Real(0).Real(0).Str((root_ + "/outside.png").c_str()).Run();
  EXPECT_FALSE(fs::exists(root_ + "/escape.png"));
  EXPECT_FALSE(fs::exists(data_ + "escape.png"));
  EXPECT_FALSE(fs::exists(root_ + "/outside.png"));

  // A frame outside the sprite, or a sprite without frame pixels, writes nothing and says why.
  Call("sprite_save").Real(0).Real(3).Str("none.png").Run();
  EXPECT_EQ(debug_.Take(), "sprite_save() failed - no bitmap data available\n");
  sprite_->bitmaps.pop_back();
  Call("sprite_save_strip").Real(0).Str("short.png").Run();
  EXPECT_EQ(debug_.Take(), "sprite_save_strip() failed - Missing bitmap data\n");
  EXPECT_FALSE(fs::exists(save() + "none.png"));
  EXPECT_FALSE(fs::exists(save() + "short.png"));
  // A frame of no size writes nothing.
  sprite_->width = 0;
  Call("sprite_save_strip").Real(0).Str("empty.png").Run();
  EXPECT_FALSE(fs::exists(save() + "empty.png"));
}

}  // namespace
