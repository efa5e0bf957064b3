// The game played from recorded input by the playthrough driver: after 30 idle frames the game has
// loaded its first room once and saved nothing, the shared values are at their start, and the
// player idles on the start marker; holding D and W walks it up-right at the walking speed; walking
// out of a room's edge saves it and enters the neighbouring room.
// Coin spills, roaming goals and shake are random per run: only what does not depend on them is
// asserted.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "Files/IO/IO_Record.h"
#include "tests/TestDeadline.h"
#include "tests/TestXServer.h"
#include "tests/runner/ChildProcess.h"
#include "tools/datawin/DataWinBuilder.h"
#include "tools/playback/PlaybackWriter.h"

namespace {

namespace fs = std::filesystem;

class Playthrough : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vorlane_playthrough_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    childprocess::WriteBytes(dir_ / "data.win", datawin::DataWin_Build());
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Plays the frames (text form) and answers the driver's output.
  std::string Play(const std::string& frames) {
    std::string text;
    const int code = Drive(frames, &text);
    EXPECT_EQ(code, 0) << text;
    return text;
  }
  // The driver's exit code; its output goes to *text.
  int Drive(const std::string& frames, std::string* text) {
    Record(frames);
    const fs::path out = dir_ / "stdout.txt";
    const int code = childprocess::SpawnAndWait(VORLANE_PLAYTHROUGH_EXE, dir_, {"data.win", "input.rec"},
                                                DriverEnvironment(), out, fs::path());
    *text = childprocess::ReadText(out);
    return code;
  }
  // Writes the frames (text form) as the recording input.rec.
  void Record(const std::string& frames) {
    std::vector<PlaybackFrame> list;
    std::string error;
    EXPECT_TRUE(Playback_Parse(frames, &list, &error)) << error;
    EXPECT_TRUE(Playback_Write((dir_ / "input.rec").string(), list));
  }
  std::vector<std::string> DriverEnvironment() const {
    std::vector<std::string> env = childprocess::ChildEnvironment(
        dir_, {"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=", "HOME=", "XDG_DATA_HOME="});
    env.push_back("SDL_VIDEODRIVER=offscreen");
    return env;
  }
  // The snapshot line of the first instance of the object.
  static std::string InstanceLine(const std::string& text, const std::string& object) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
      if (line.rfind("instance " + object + " ", 0) == 0) return line;
    return "";
  }
  static double Field(const std::string& line, const std::string& name) {
    const size_t at = line.find(" " + name + "=");
    return at == std::string::npos ? NAN : std::stod(line.substr(at + name.size() + 2));
  }
  static size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  fs::path dir_;
};

TEST_F(Playthrough, IdleStartLoadsOnceAndLeavesThePlayerOnTheStartMarker) {
  const std::string text = Play("30*\n");
  EXPECT_EQ(Occurrences(text, "Loaded\n"), 1u) << text;
  EXPECT_EQ(Occurrences(text, "Saved\n"), 0u);
  EXPECT_NE(text.find("SNAPSHOT room=roo_00\n"), std::string::npos) << text;
  EXPECT_NE(text.find("globals playerHp=4 playerBlock=2 coins=0 gamepads=[]\n"), std::string::npos) << text;
  const std::string player = InstanceLine(text, "obj_player");
  ASSERT_FALSE(player.empty()) << text;
  EXPECT_EQ(Field(player, "state"), 0);
  EXPECT_FLOAT_EQ(static_cast<float>(Field(player, "image_speed")), 0.1f);
  EXPECT_EQ(Field(player, "xscale"), 1);
  EXPECT_EQ(Field(player, "x"), 72);  // the marker nearest the left middle
  EXPECT_EQ(Field(player, "y"), 288);
  EXPECT_TRUE(InstanceLine(text, "obj_player_spawn").empty());
}

TEST_F(Playthrough, HoldingDAndWWalksUpRightAtTheWalkingSpeed) {
  const std::string text = Play("20*\n20* D W\n");
  const std::string player = InstanceLine(text, "obj_player");
  ASSERT_FALSE(player.empty()) << text;
  const double dx = Field(player, "x") - 72, dy = Field(player, "y") - 288;
  EXPECT_NEAR(std::hypot(dx, dy), 20 * 2.5, 0.01) << player;
  EXPECT_GT(dx, 0);
  EXPECT_LT(dy, 0);
  EXPECT_EQ(Field(player, "xscale"), 1);
  EXPECT_EQ(Field(player, "state"), 1);
}

// Round the middle wall of roo_00 and out through its right edge: the room left is saved before the
// next one loads, and the player stands in roo_01 with its markers gone.
TEST_F(Playthrough, WalkingOutOfTheRightEdgeEntersTheNextRoom) {
  const std::string text = Play("10*\n170* D\n40* W\n120* D\n40* S\n100* D\n30*\n");
  const size_t saved = text.find("Saved\n");
  ASSERT_NE(saved, std::string::npos) << text;
  EXPECT_EQ(Occurrences(text, "Loaded\n"), 2u);
  EXPECT_LT(text.find("Loaded\n"), saved);
  EXPECT_GT(text.rfind("Loaded\n"), saved);
  EXPECT_NE(text.find("SNAPSHOT room=roo_01\n"), std::string::npos) << text;
  EXPECT_FALSE(InstanceLine(text, "obj_player").empty());
  EXPECT_TRUE(InstanceLine(text, "obj_player_spawn").empty());
}

// Dashes, light and heavy attacks and blocks, over some ten seconds of play: the game's trail,
// hit and block records churn through the collector across several of its old cycles (the CI's
// heap-check pass runs this with every collection checked) and the run ends with its snapshot.
TEST_F(Playthrough, ARunOfDashesAttacksAndBlocksEndsWithItsSnapshot) {
  std::string frames = "10*\n";
  for (int i = 0; i < 12; ++i) frames += "space\n8* D\n5* mouse1\nmouse2\n10*\n12* shift\nspace\n8* W\n4* A mouse1\n";
  const std::string text = Play(frames);
  EXPECT_NE(text.find("SNAPSHOT room="), std::string::npos) << text;
  EXPECT_FALSE(InstanceLine(text, "obj_player").empty()) << text;
}

// A data file cut short loads no game: the driver fails as the runner does, and prints no snapshot
// of a game that never started.
TEST_F(Playthrough, DataFileCutShortExitsOneWithoutASnapshot) {
  const std::vector<uint8_t> whole = datawin::DataWin_Build();
  childprocess::WriteBytes(dir_ / "data.win", std::vector<uint8_t>(whole.begin(), whole.begin() + whole.size() / 2));
  std::string text;
  EXPECT_EQ(Drive("5*\n", &text), 1) << text;
  EXPECT_NE(text.find("Failed to load the game"), std::string::npos) << text;
  EXPECT_EQ(text.find("SNAPSHOT"), std::string::npos) << text;
}

// Only a whole recording is played: a text file, a recording cut inside a frame or a folder is
// refused by name before any game starts.
TEST_F(Playthrough, AnythingButAWholeRecordingIsRefusedWithoutASnapshot) {
  Record("3* w\n");
  std::vector<uint8_t> recording;
  {
    std::ifstream in(dir_ / "input.rec", std::ios::binary);
    recording.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_EQ(recording.size(), 3u * kInputFrameRecordBytes);
  const std::string text(2u * kInputFrameRecordBytes, 'w');
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"text.rec", std::vector<uint8_t>(text.begin(), text.end()), "this is not an input recording"},
      {"cut.rec", std::vector<uint8_t>(recording.begin(), recording.end() - 100), "the recording is cut short"},
  };
  for (const Case& c : cases) {
    childprocess::WriteBytes(dir_ / c.name, c.bytes);
    const fs::path out = dir_ / "stdout.txt";
    const fs::path err = dir_ / "stderr.txt";
    const int code = childprocess::SpawnAndWait(VORLANE_PLAYTHROUGH_EXE, dir_, {"data.win", c.name},
                                                DriverEnvironment(), out, err);
    EXPECT_EQ(code, 1) << c.name;
    EXPECT_NE(childprocess::ReadText(err).find(c.says), std::string::npos) << c.name << childprocess::ReadText(err);
    EXPECT_EQ(childprocess::ReadText(out).find("SNAPSHOT"), std::string::npos) << c.name;
  }
  fs::create_directory(dir_ / "folder.rec");
  const int code = childprocess::SpawnAndWait(VORLANE_PLAYTHROUGH_EXE, dir_, {"data.win", "folder.rec"},
                                              DriverEnvironment(), dir_ / "stdout.txt", dir_ / "stderr.txt");
  EXPECT_EQ(code, 1);
  EXPECT_NE(childprocess::ReadText(dir_ / "stderr.txt").find("it is a folder"), std::string::npos);
}

// In a window on an X display the system's bus library, which the window layer brings in, keeps a
// block of its own at exit. Started with no suppressions of a test's, the driver holds the runner's
// own for such libraries: the sanitizer build's leak check excuses that block, and the driver ends
// as the game does. Only that build checks for leaks.
TEST_F(Playthrough, InAWindowTheLeakCheckExcusesTheSystemLibrariesAsTheRunnersDoes) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "only the sanitizer build checks for leaks";
#endif
  if (!testxserver::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  testxserver::XServer server;
  ASSERT_TRUE(server.Start()) << server.failure();
  Record("10*\n");
  std::vector<std::string> env = childprocess::ChildEnvironment(
      dir_, {"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=", "HOME=", "XDG_DATA_HOME="});
  std::erase_if(env, [](const std::string& e) { return e.rfind("LSAN_OPTIONS=", 0) == 0; });
  env.push_back("LSAN_OPTIONS=" + childprocess::LeakCheckOptions());
  env.push_back("DISPLAY=" + server.display());
  env.push_back("SDL_VIDEODRIVER=x11");
  const fs::path out = dir_ / "stdout.txt";
  const int code = childprocess::SpawnAndWait(VORLANE_PLAYTHROUGH_EXE, dir_, {"data.win", "input.rec"},
                                              std::move(env), out, fs::path());
  const std::string text = childprocess::ReadText(out);
  EXPECT_EQ(code, 0) << text;
  EXPECT_NE(text.find("SNAPSHOT room=roo_00\n"), std::string::npos) << text;
}

// An interrupt or termination request ends a playthrough as it ends the runner, long before the
// recording does: the snapshot of where it stopped, then the game's end and shutdown, and the
// runner's exit code.
TEST_F(Playthrough, InterruptAndTerminationEndItThroughTheGamesEnd) {
  Record("20000*\n");
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
    const fs::path out = dir_ / "stdout.txt";
    const pid_t pid = childprocess::Spawn(VORLANE_PLAYTHROUGH_EXE, dir_, {"data.win", "input.rec"},
                                          DriverEnvironment(), out, fs::path());
    ASSERT_GT(pid, 0);
    const childprocess::SignalledRun run = childprocess::SignalWhenLooping(pid, out, signal);
    const std::string text = childprocess::ReadText(out);
    ASSERT_TRUE(run.ended) << "the driver ran on after the signal: " << testdeadline::WaitedText() << "\n" << text;
    ASSERT_TRUE(run.signalled) << text;
    EXPECT_TRUE(WIFEXITED(run.status)) << "ended by the signal itself: " << WTERMSIG(run.status);
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << text;
    const size_t snapshot = text.find("SNAPSHOT room=roo_00\n");
    ASSERT_NE(snapshot, std::string::npos) << text;
    EXPECT_NE(text.find("###game_end###254\n"), std::string::npos) << text;
  }
}

}  // namespace
