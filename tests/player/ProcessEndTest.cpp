// An exit() while a game is loaded and running (the old game of a game change, a load that fails
// after its rooms were read) ends the process with the code it was given: static destruction at
// the end must not reach state that is already gone. The game itself, some play with dashes and
// attacks, then exit() with no shutdown first: the hardest such end, with the collector's thread
// still running.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Files/Run/CommandLine.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Runner/Runner.h"
#include "Win32/VorlaneM.h"
#include "tests/runner/ChildProcess.h"
#include "tools/datawin/DataWinBuilder.h"
#include "tools/playback/PlaybackWriter.h"

namespace {

namespace fs = std::filesystem;

constexpr int kExitCode = 7;

[[noreturn]] void ProcessEnd_PlayThenExit(const fs::path& dir, size_t frames) {
  if (chdir(dir.c_str()) != 0) std::_Exit(90);
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  g_MainThreadMarker = kMainThreadMarker;
  const std::string game = (dir / "data.win").string();
  g_RunnerCommandLine = "-game \"" + game + "\" -playback input.rec";
  ParseCommandLine(g_RunnerCommandLine.c_str(), true);
  g_RunnerGamePath = game;
  if (!Runner_EarlyInit()) std::_Exit(91);
  Runner_Startup();
  if (g_ExitCode != 0) std::_Exit(92);
  for (size_t f = 0; f < frames && Run_MainLoopRunning; ++f) {
    ProcessMessages();
    Run_Frame();
  }
  std::exit(kExitCode);
}

TEST(ProcessEnd, ExitWhileTheGameRunsEndsWithItsCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  char pattern[] = "/tmp/vorlane_process_end_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  childprocess::WriteBytes(dir / "data.win", datawin::DataWin_Build());
  std::vector<PlaybackFrame> frames;
  std::string error;
  ASSERT_TRUE(Playback_Parse("10*\nspace\n8* D\n5* mouse1\nmouse2\n10*\n12* shift\nspace\n8* W\n", &frames, &error))
      << error;
  ASSERT_TRUE(Playback_Write((dir / "input.rec").string(), frames));
  // The game ends without its shutdown, so what it still holds is no leak of its own; the end is
  // what is tested here, and a sanitizer's report of a fault there still ends the process with 1.
  const char* asan = getenv("ASAN_OPTIONS");
  const std::string savedAsan = asan != nullptr ? asan : "";
  setenv("ASAN_OPTIONS", (savedAsan.empty() ? std::string() : savedAsan + ":").append("detect_leaks=0").c_str(), 1);
  EXPECT_EXIT(ProcessEnd_PlayThenExit(dir, frames.size()), ::testing::ExitedWithCode(kExitCode), "");
  if (asan != nullptr) setenv("ASAN_OPTIONS", savedAsan.c_str(), 1);
  else unsetenv("ASAN_OPTIONS");
  fs::remove_all(dir);
}

}  // namespace
