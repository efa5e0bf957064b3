// The start-up splash as the player sees it, read back from the real GL device: the game folder's
// "splash.png" fitted into the window with black margins; a game without one, or with a picture
// that cannot be decoded, draws nothing.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Files/Graphics_API/PNG_Main.h"
#include "Files/IO/Win32/LoadSave.h"
#include "Files/Run/GameFolders.h"
#include "Win32/Splash.h"
#include "gpu/GpuTestSupport.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kSplashTestBlack = 0xFF000000u;
constexpr uint32_t kSplashTestClearFlag = 1;

class SplashTest : public GpuRenderFixture {
 protected:
  void SetUp() override {
    GpuRenderFixture::SetUp();
    char pattern[] = "/tmp/vorlane_splash_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = fs::canonical(pattern).string();
    oldCwd_ = fs::current_path().string();
    fs::current_path(root_);
    GameFolders_Reset();
    LoadSave_Reset();
    GameFolders_SetGamePath((root_ + "/data.win").c_str());
    LoadSave_SetWorkingDirectory((root_ + "/data.win").c_str());
  }
  void TearDown() override {
    Splash_Draw(-1);
    fs::current_path(oldCwd_);
    GameFolders_Reset();
    LoadSave_Reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    GpuRenderFixture::TearDown();
  }
  // A picture of one colour (r, g, b) in the game folder as splash.png.
  void WriteSplash(int32_t width, int32_t height, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> pixels;
    for (int32_t i = 0; i < width * height; ++i) pixels.insert(pixels.end(), {r, g, b, 255});
    std::vector<uint8_t> png;
    ASSERT_TRUE(PNG_EncodeToMemory(pixels.data(), width, height, &png));
    std::ofstream(root_ + "/splash.png", std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                                  static_cast<std::streamsize>(png.size()));
  }
  // One splash frame drawn over black.
  void DrawFrame() {
    GR_D3D_Clear(kSplashTestBlack, 1.0f, 0, kSplashTestClearFlag);
    Splash_Draw(0);
    VertexBuilder_Flush();
  }
  std::string root_;
  std::string oldCwd_;
};

TEST_F(SplashTest, PictureIsFittedWithBlackMarginsOnTheLongSide) {
  struct Case {
    int32_t width, height;
    int x, y;         // a pixel inside the picture
    int marginX, marginY;  // a pixel of a margin
  };
  // 2:1 in a square window: full width, a quarter of the height above and below; 1:2: full
  // height, margins left and right.
  const Case cases[] = {{32, 16, 32, 32, 32, 6}, {16, 32, 32, 32, 6, 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    Splash_Draw(-1);
    WriteSplash(c.width, c.height, 200, 40, 10);
    ASSERT_TRUE(Splash_IsEnabled());
    DrawFrame();
    EXPECT_EQ(FramePixel(c.x, c.y), (std::vector<int>{200, 40, 10, 255}));
    EXPECT_EQ(FramePixel(c.marginX, c.marginY), (std::vector<int>{0, 0, 0, 255}));
    EXPECT_EQ(FramePixel(kSize - 1 - c.marginX, kSize - 1 - c.marginY), (std::vector<int>{0, 0, 0, 255}));
  }
}

TEST_F(SplashTest, NoPictureOrADamagedOneDrawsNothing) {
  EXPECT_FALSE(Splash_IsEnabled());
  DrawFrame();
  EXPECT_EQ(FramePixel(32, 32), (std::vector<int>{0, 0, 0, 255}));
  std::ofstream(root_ + "/splash.png", std::ios::binary) << "\x89PNG not really";
  EXPECT_TRUE(Splash_IsEnabled());
  DrawFrame();
  EXPECT_EQ(FramePixel(32, 32), (std::vector<int>{0, 0, 0, 255}));
}

}  // namespace
