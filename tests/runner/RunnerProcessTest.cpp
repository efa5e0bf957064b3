// The runner as a user starts it: the built executable run as a child process in a temporary
// folder, on game files made with the game-file writer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/gamefile/Gen8Writer.h"
#include "tools/gamefile/GameFileWriter.h"
#include "tools/gamefile/ScptWriter.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr const char* kBanner =
    "\n***************************************\n *     Vorlane v0.1.0.0    *\n***************************************\n";

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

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
    static const char* const kReplaced[] = {"DISPLAY=",     "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=", "LSAN_OPTIONS=",
                                            "ASAN_OPTIONS=", "HOME=",            "XDG_DATA_HOME="};
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      bool replaced = false;
      for (const char* name : kReplaced) replaced = replaced || entry.rfind(name, 0) == 0;
      if (!replaced) env.push_back(entry);
    }
    env.push_back("HOME=" + (dir_ / "home").string());
    // Under the sanitizers the OpenGL driver's one-time state, freed by no one, would fail the
    // child's leak check; only the driver's own modules are excused.
    const fs::path suppressions = dir_ / "lsan.supp";
    std::ofstream(suppressions) << "leak:libEGL_mesa.so\nleak:libGLX_mesa.so\nleak:_dri.so\nleak:libgallium\n";
    env.push_back("LSAN_OPTIONS=suppressions=" + suppressions.string());
    env.push_back("ASAN_OPTIONS=fast_unwind_on_malloc=0");  // full stacks, so the driver's frames show
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStore = {exe_.string()};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    const fs::path out = dir_ / "stdout.txt";
    const fs::path err = dir_ / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
    pid_t pid = 0;
    RunResult result;
    const int spawned = posix_spawn(&pid, exe_.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return result;
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = ReadFile(out);
    result.err = ReadFile(err);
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
