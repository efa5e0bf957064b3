// The runner as a user starts it: the built executable run as a child process in a temporary
// folder, on game files made with the game-file writer.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/runner/ChildProcess.h"
#include "tools/gamefile/Gen8Writer.h"
#include "tools/gamefile/GameFileWriter.h"
#include "tools/gamefile/ScptWriter.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kBanner =
    "\n***************************************\n *     Vorlane v0.1.0.0    *\n***************************************\n";

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

using childprocess::ReadText;

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) { childprocess::WriteBytes(path, bytes); }

// A game with a header, no code and no rooms: everything start-up reads, nothing to play.
std::vector<uint8_t> MinimalGame() {
  gamefile::GameFileWriter w;
  gamefile::Gen8Header h;
  h.windowWidth = 320;
  h.windowHeight = 240;
  gamefile::WriteGEN8(w, h);
  w.AddStringChunk();
  return w.Build();
}

class RunnerProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vorlane_runner_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // A copy of its own, so that what lies beside the executable is the test's choice.
    exe_ = dir_ / "vorlane";
    fs::copy_file(VORLANE_RUNNER_EXE, exe_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the copy in its folder without a display, so that nothing is shown and nothing waits.
  RunResult Run(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {}) {
    std::vector<std::string> env = childprocess::ChildEnvironment(
        dir_, {"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=", "LSAN_OPTIONS=", "ASAN_OPTIONS=", "HOME=",
               "XDG_DATA_HOME="});
    env.push_back("ASAN_OPTIONS=fast_unwind_on_malloc=0");  // full stacks, so the driver's frames show
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    const fs::path out = dir_ / "stdout.txt";
    const fs::path err = dir_ / "stderr.txt";
    RunResult result;
    result.exitCode = childprocess::SpawnAndWait(exe_, dir_, args, std::move(env), out, err);
    if (result.exitCode == -1) return result;
    result.out = ReadText(out);
    result.err = ReadText(err);
    return result;
  }

  fs::path dir_;
  fs::path exe_;
};

TEST_F(RunnerProcessTest, HeadlessWithoutAnyGameExitsOneAfterTheBanner) {
  const RunResult r = Run({"-headless"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out.rfind(kBanner, 0), 0u) << r.out;
}

TEST_F(RunnerProcessTest, WithoutAnyGameAndNoChooserItSaysSoAndExitsOne) {
  const RunResult r = Run({});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out.rfind(kBanner, 0), 0u);
  EXPECT_NE((r.out + r.err).find("no file chooser can be shown"), std::string::npos) << r.out << r.err;
}

TEST_F(RunnerProcessTest, GameThatCannotBeLoadedExitsOne) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool write;
  };
  const std::vector<Case> cases = {
      {"missing.win", {}, false},
      {"damaged.win", {'F', 'O', 'R', 'M', 0x40, 0, 0, 0, 'G', 'E', 'N', '8'}, true},
  };
  for (const Case& c : cases) {
    if (c.write) WriteFile(dir_ / c.name, c.bytes);
    const RunResult r = Run({"-headless", "-game", c.name});
    EXPECT_EQ(r.exitCode, 1) << c.name << "\n" << r.out;
  }
}

TEST_F(RunnerProcessTest, DisplayThatCannotStartExitsOneWithAMessage) {
  WriteFile(dir_ / "game.win", MinimalGame());
  // The dummy video driver makes no windows, so no display can start on one.
  const RunResult r = Run({"-headless", "-game", "game.win"}, {"SDL_VIDEODRIVER=dummy"});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find("Unable to start the graphics"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Run_Start"), std::string::npos);
}

TEST_F(RunnerProcessTest, GameWhosePreparationFailsExitsOne) {
  // A script the program has no compiled code for cannot be prepared.
  gamefile::GameFileWriter w;
  gamefile::WriteGEN8(w, gamefile::Gen8Header{});
  w.AddChunk("CODE").U32(0);
  gamefile::WriteSCPT(w, {gamefile::ScptScript{"vls_Script_missing", 0}});
  w.AddStringChunk();
  WriteFile(dir_ / "game.win", w.Build());
  const RunResult r = Run({"-headless", "-game", "game.win"});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find("vls_Script_missing"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Run_Start"), std::string::npos);
}

TEST_F(RunnerProcessTest, HeadlessRunOfAGameGoesThroughStartupAndExitsZero) {
  WriteFile(dir_ / "my game.win", MinimalGame());
  const RunResult r = Run({"-headless", "-game", "my game.win"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("PrepareGame()"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Run_Start"), std::string::npos) << r.out;
}

TEST_F(RunnerProcessTest, DataWinBesideTheExecutableIsTheGame) {
  WriteFile(dir_ / "data.win", MinimalGame());
  const RunResult r = Run({"-headless"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Run_Start"), std::string::npos);
}

TEST_F(RunnerProcessTest, ExitGameRunsOnceMoreInTheSameProcess) {
  WriteFile(dir_ / "first.win", MinimalGame());
  WriteFile(dir_ / "second.win", MinimalGame());
  const RunResult r = Run({"-headless", "-game", "first.win", "-exit", "second.win"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  // Two runs, two banners, and no third: the exit game is used once.
  size_t banners = 0;
  for (size_t at = r.out.find(kBanner); at != std::string::npos; at = r.out.find(kBanner, at + 1)) ++banners;
  EXPECT_EQ(banners, 2u) << r.out;
}

TEST_F(RunnerProcessTest, AtFilesBesideTheExecutableAreUnpackedAtStart) {
  WriteFile(dir_ / "levels@one.txt", {'1'});
  Run({"-headless"});
  EXPECT_TRUE(fs::exists(dir_ / "levels" / "one.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "levels@one.txt"));
}

}  // namespace
