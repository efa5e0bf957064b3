// game_change's window hand-over: what the old game writes into the shared runner block, the new
// game's window made from an inherited block, and an old game in exclusive fullscreen turned into
// a borderless window over its monitor first.
#include <cstring>

#include "ShellTestKit.h"

#include "Files/Run/GameProcess.h"
#include "Files/Runner/RunnerBlock.h"
#include "host/window/HostDisplay.h"
#include "host/window/HostWindow.h"

namespace shell_test {
namespace {

class GameChangeWindow : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    RunnerBlock_ResetForTests();
    unsetenv(kRunnerBlockEnv);
    savedFlags_ = g_GameHeader.infoFlags;
  }
  void TearDown() override {
    g_GameHeader.infoFlags = savedFlags_;
    RunnerBlock_ResetForTests();
    unsetenv(kRunnerBlockEnv);
    ShellTest::TearDown();
  }
  static RunnerBlockPlacement PlacementOf(const SharedRunnerBlock& block) {
    RunnerBlockPlacement p;
    memcpy(&p, block.placement, sizeof p);
    return p;
  }
  uint32_t savedFlags_ = 0;
};

TEST_F(GameChangeWindow, TheNewGamesWindowTakesTheOldOnesPlaceSizeAndStyle) {
  g_GameHeader.infoFlags |= kInfoFlagSizeable;
  RunnerBlock_Open();
  ASSERT_TRUE(RunnerBlock_Shareable());
  MakeWindow(320, 240);
  CallReal("window_set_position", {40, 30});
  CallReal("window_set_showborder", {0});
  Window_ApplyDisplayReset();
  SharedRunnerBlock* block = RunnerBlock_Get();
  GameProcess_FillBlock(block);
  EXPECT_EQ(block->windowWidth, 320);
  EXPECT_EQ(block->windowHeight, 240);
  EXPECT_EQ(block->windowX, 40);
  EXPECT_EQ(block->windowY, 30);
  EXPECT_EQ(block->style, kHostWindowBorderless);
  EXPECT_EQ(block->framedStyle, kHostWindowResizable);
  EXPECT_EQ(block->windowedStyle, kHostWindowResizable);
  EXPECT_EQ(block->fullscreenWanted, 0);
  const RunnerBlockPlacement placement = PlacementOf(*block);
  EXPECT_EQ(placement.length, 44u);
  EXPECT_EQ(placement.showCommand, kPlacementShowNormal);
  EXPECT_EQ(std::vector<int32_t>({placement.left, placement.top, placement.right, placement.bottom}),
            (std::vector<int32_t>{40, 30, 360, 270}));

  // The new game: it inherits the block and asks for a window of its own header's size.
  RunnerBlock_ExportHandle();
  RunnerBlock_ResetForTests();
  RunnerBlock_Open();
  ASSERT_FALSE(RunnerBlock_FreshProcess());
  GR_D3D_Shutdown();
  DestroyMainWindow();
  g_GameHeader.infoFlags &= ~kInfoFlagSizeable;
  CreateMainWindow(100, 80);
  ASSERT_NE(Window_GetHandle(), nullptr);
  EXPECT_EQ(CallReal("window_get_width"), 320);
  EXPECT_EQ(CallReal("window_get_height"), 240);
  EXPECT_EQ(CallReal("window_get_x"), 40);
  EXPECT_EQ(CallReal("window_get_y"), 30);
  EXPECT_EQ(CallReal("window_get_showborder"), 0);
  EXPECT_EQ(CallReal("window_get_fullscreen"), 0);
  // The border switch returns to the old game's framed style, not the new header's.
  EXPECT_EQ(g_Window.framedStyle, kHostWindowResizable);
  ASSERT_TRUE(GR_D3D_Init(Window_GetHandle(), 320, 240, 0));
}

TEST_F(GameChangeWindow, ExclusiveFullscreenBecomesABorderlessWindowOverTheMonitorFirst) {
  MakeWindow(320, 240);
  CallReal("window_set_fullscreen", {1});
  Window_ApplyDisplayReset();
  SharedRunnerBlock block{};
  GameProcess_FillBlock(&block);
  EXPECT_EQ(block.fullscreenWanted, 1);
  EXPECT_EQ(block.style & kHostWindowFullscreen, kHostWindowFullscreen);
  debug_.Take();
  GameProcess_LeaveExclusiveFullscreen(&block);
  EXPECT_NE(debug_.Take().find("WARNING: game_change() called while in full-screen mode!"), std::string::npos);
  EXPECT_EQ(block.fullscreenWanted, 1);  // the new game starts fullscreen
  EXPECT_EQ(CallReal("window_get_fullscreen"), 0);
  EXPECT_EQ(CallReal("window_get_showborder"), 0);
  int32_t screenW = 0;
  int32_t screenH = 0;
  ASSERT_TRUE(HostWindow_GetScreenSize(Window_GetHandle(), &screenW, &screenH));
  EXPECT_EQ(CallReal("window_get_x"), 0);
  EXPECT_EQ(CallReal("window_get_y"), 0);
  EXPECT_EQ(CallReal("window_get_width"), screenW);
  EXPECT_EQ(CallReal("window_get_height"), screenH);

  // Borderless fullscreen needs no mode change: nothing is done.
  SharedRunnerBlock borderless{};
  borderless.fullscreenWanted = 1;
  borderless.fullscreenBorderless = 1;
  GameProcess_LeaveExclusiveFullscreen(&borderless);
  EXPECT_EQ(debug_.Take().find("WARNING"), std::string::npos);
}

}  // namespace
}  // namespace shell_test
