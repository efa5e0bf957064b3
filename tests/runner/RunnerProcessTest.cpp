// The runner as a user starts it: the built executable run as a child process in a temporary
// folder, on game files made with the game-file writer.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "Files/Runner/Runner.h"
#include "Files/Runner/RunnerBlock.h"
#include "host/net/HostNet.h"
#include "host/process/HostProcess.h"
#include "tests/TestDeadline.h"
#include "tests/ToolAnnouncement.h"
#include "tests/runner/ChildProcess.h"
#include "tools/datawin/DataWinBuilder.h"
#include "tools/gamefile/Gen8Writer.h"
#include "tools/gamefile/GameFileWriter.h"
#include "tools/gamefile/RoomWriter.h"
#include "tools/gamefile/ScptWriter.h"
#include "tools/gamefile/SprtFontWriter.h"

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

// A game file's header of a 320 x 240 window.
void WriteSmallHeader(gamefile::GameFileWriter& w) {
  gamefile::Gen8Header h;
  h.windowWidth = 320;
  h.windowHeight = 240;
  h.rooms = {0};
  gamefile::WriteGEN8(w, h);
}

// A game with a header and one empty room, no code: everything start-up reads, nothing to play.
std::vector<uint8_t> MinimalGame() {
  gamefile::GameFileWriter w;
  WriteSmallHeader(w);
  gamefile::RoomEntry room;
  room.name = "room_empty";
  gamefile::WriteROOM(w, {room});
  w.AddStringChunk();
  return w.Build();
}

// A game of one skeleton sprite: its skeleton is built while the sprites are read, before the game
// has started, and freed when the game ends.
std::vector<uint8_t> SkeletonSpriteGame() {
  gamefile::GameFileWriter w;
  WriteSmallHeader(w);
  gamefile::SprtSprite s;
  s.name = "spr_skeleton";
  s.skeleton = true;
  s.skeletonAtlas = "\npage.png\nsize: 32,32\nbox\n  xy: 0, 0\n  size: 16, 16\n";
  s.skeletonJson = R"({"bones":[{"name":"root"}],"slots":[{"name":"s","bone":"root","attachment":"box"}],
    "skins":[{"name":"default","attachments":{"s":{"box":{"width":16,"height":16}}}}]})";
  s.atlasPages = {{32, 32, 0}};
  gamefile::WriteSPRT(w, {s});
  gamefile::RoomEntry room;
  room.name = "room_empty";
  gamefile::WriteROOM(w, {room});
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

  // The child's environment: no display, so that nothing is shown and nothing waits.
  std::vector<std::string> ChildEnvironment() {
    return childprocess::ChildEnvironment(
        dir_, {"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=", "LSAN_OPTIONS=", "ASAN_OPTIONS=", "HOME=",
               "XDG_DATA_HOME="});
  }

  // Starts game.win headless with the debug server on port, held until the tool is there; its
  // output goes to stdout.txt.
  pid_t SpawnWaitingForTheTool(int32_t port) {
    return childprocess::Spawn(exe_, dir_,
                               {"-headless", "-game", "game.win", "-debugserver", std::to_string(port), "-debugwait"},
                               ChildEnvironment(), dir_ / "stdout.txt", "");
  }

  // Runs the copy in its folder and waits for it.
  RunResult Run(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {}) {
    std::vector<std::string> env = ChildEnvironment();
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

TEST_F(RunnerProcessTest, HeadlessWithoutAnyGameExitsOneAfterTheBannerAndSaysWhy) {
  const RunResult r = Run({"-headless"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out.rfind(kBanner, 0), 0u) << r.out;
  EXPECT_NE(r.out.find("No game to run: there is no data.win beside the program and no -game option names one.\n"),
            std::string::npos)
      << r.out << r.err;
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

// A game file that is there but cannot be played is named as found, with what is wrong with it; a
// -game that names nothing says so, even with a data.win beside the program.
TEST_F(RunnerProcessTest, AGameFileThatIsThereButCannotBeReadSaysWhy) {
  fs::create_directory(dir_ / "folder.win");
  WriteFile(dir_ / "empty.win", {});
  struct Case {
    const char* name;
    const char* says;
  };
  for (const Case& c : {Case{"folder.win", ": it is a folder"}, Case{"empty.win", ": it is empty"},
                        Case{"missing.win", "Unable to find game!!: "}}) {
    const RunResult r = Run({"-game", c.name});
    EXPECT_EQ(r.exitCode, 1) << c.name;
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << c.name << "\n" << r.out << r.err;
    if (std::string(c.name) != "missing.win") { EXPECT_EQ((r.out + r.err).find("Unable to find game"), std::string::npos); }
  }
  WriteFile(dir_ / "data.win", MinimalGame());
  const RunResult r = Run({"-headless", "-game", ""});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("No game to run: the -game option names no file.\n"), std::string::npos) << r.out;
}

// A file that reads cleanly but holds no game is refused by name, not started as an empty window,
// and before anything of it is prepared: a script it could not prepare is not what is reported.
TEST_F(RunnerProcessTest, DataFileWithoutAHeaderOrRoomsIsRefusedWithExitOne) {
  gamefile::GameFileWriter noHeader;
  noHeader.AddStringChunk();
  gamefile::GameFileWriter noRooms;
  gamefile::Gen8Header h;
  gamefile::WriteGEN8(noRooms, h);
  noRooms.AddStringChunk();
  // Its script's code id is past every row of the compiled game the runner carries.
  gamefile::GameFileWriter noRoomsBadScript;
  gamefile::WriteGEN8(noRoomsBadScript, h);
  noRoomsBadScript.AddChunk("CODE").U32(0);
  gamefile::WriteSCPT(noRoomsBadScript, {gamefile::ScptScript{"vls_Script_missing", 99999}});
  noRoomsBadScript.AddStringChunk();
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"bare.win", {'F', 'O', 'R', 'M', 0, 0, 0, 0}, "its data file has no header chunk."},
      {"noheader.win", noHeader.Build(), "its data file has no header chunk."},
      {"norooms.win", noRooms.Build(), "its data file has no rooms."},
      {"noroomsbadscript.win", noRoomsBadScript.Build(), "its data file has no rooms."},
  };
  for (const Case& c : cases) {
    WriteFile(dir_ / c.name, c.bytes);
    const RunResult r = Run({"-headless", "-game", c.name});
    EXPECT_EQ(r.exitCode, 1) << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find(std::string("The game could not be started: ") + c.says), std::string::npos)
        << c.name << "\n" << r.out;
    for (const char* step : {"Variable_Global_Init()", "PrepareGame()", "Audio_Init()", "vls_Script_missing"})
      EXPECT_EQ(r.out.find(step), std::string::npos) << c.name << " ran " << step << "\n" << r.out;
    // Nor does the end of the run warn about the audio that was never started.
    EXPECT_EQ((r.out + r.err).find("Prevented call"), std::string::npos) << c.name << "\n" << r.out << r.err;
  }
}

// Without a display the start-up failure's box goes to standard error; the console keeps its
// lines, and the box, which has none above it, names what refused the game.
TEST_F(RunnerProcessTest, StartUpFailureBoxNamesTheReason) {
  WriteFile(dir_ / "damaged.win", {'F', 'O', 'R', 'M', 0x40, 0, 0, 0, 'G', 'E', 'N', '8'});
  const RunResult r = Run({"-game", "damaged.win"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("The game could not be started: its data file could not be read (see the messages above).\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find(": The game could not be started: its data file could not be read.\n\n"
                       "Error attempting to load wad file with unexpected size 12 szFORM 64\n"),
            std::string::npos)
      << r.err;
}

TEST(RunnerStartupFailure, TheBoxTextIsTheHeadlineAndTheReportsFirstLine) {
  struct Case {
    const char* report;
    const char* box;
  };
  const Case cases[] = {
      {"chunk CODE at offset 96: cut short\n", "Refused.\n\nchunk CODE at offset 96: cut short"},
      {"COMPILATION ERROR in Script: a\r\nsecond line", "Refused.\n\nCOMPILATION ERROR in Script: a"},
      {"", "Refused."},
      {"\nonly a later line", "Refused."},
  };
  for (const Case& c : cases) EXPECT_EQ(Runner_StartupFailureBoxText("Refused.", c.report), c.box) << c.report;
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
  // A script the program has no compiled code for cannot be prepared: its code id is past every
  // row of the compiled game the runner carries.
  constexpr int32_t kNoSuchRow = 99999;
  gamefile::GameFileWriter w;
  WriteSmallHeader(w);
  w.AddChunk("CODE").U32(0);
  gamefile::WriteSCPT(w, {gamefile::ScptScript{"vls_Script_missing", kNoSuchRow}});
  gamefile::RoomEntry room;
  room.name = "room_empty";
  gamefile::WriteROOM(w, {room});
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

// The skeleton is freed through the allocator that built it, whichever way the game ends: run
// headless, or with its window closed (a termination request ends it as closing the window does).
TEST_F(RunnerProcessTest, GameWithASkeletonSpriteEndsWithZero) {
  WriteFile(dir_ / "game.win", SkeletonSpriteGame());
  const RunResult headless = Run({"-headless", "-game", "game.win"});
  EXPECT_EQ(headless.exitCode, 0) << headless.out << headless.err;

  // A window draws frames: under the sanitizers the driver's JIT deadlocks the full unwinder, so
  // that run is leak-checked with the quick one.
  std::vector<std::string> env = ChildEnvironment();
  const fs::path out = dir_ / "stdout.txt";
  const pid_t pid = childprocess::Spawn(exe_, dir_, {"-game", "game.win"}, std::move(env), out, fs::path());
  ASSERT_GT(pid, 0);
  const childprocess::SignalledRun run = childprocess::SignalWhenLooping(pid, out, SIGTERM);
  ASSERT_TRUE(run.ended && run.signalled) << testdeadline::WaitedText() << "\n" << ReadText(out);
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status << "\n" << ReadText(out);
}

// -exit from the game's own data file into a game with a skeleton sprite, windowed: both games
// reach their main loop, each ends on a termination request, and the process ends with 0 and no
// script error.
TEST_F(RunnerProcessTest, ExitGameAfterTheGameItselfPlaysAndBothEndOnRequest) {
  WriteFile(dir_ / "data.win", datawin::DataWin_Build());
  WriteFile(dir_ / "next.win", SkeletonSpriteGame());
  std::vector<std::string> env = ChildEnvironment();
  const fs::path out = dir_ / "stdout.txt";
  const pid_t pid = childprocess::Spawn(exe_, dir_, {"-game", "data.win", "-exit", "next.win"}, std::move(env), out,
                                        fs::path());
  ASSERT_GT(pid, 0);
  const childprocess::SignalledRun run = childprocess::SignalEachLoop(pid, out, SIGTERM, 2);
  const std::string text = ReadText(out);
  ASSERT_TRUE(run.ended && run.signalled) << testdeadline::WaitedText() << "\n" << text;
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status << "\n" << text;
  EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
}

// The development tool's side of the link, over the loopback network: every read and the
// connection attempts last at most until the test's deadline.
class RunnerToolPeer {
 public:
  ~RunnerToolPeer() { HostNet_Close(handle_); }
  // The runner's server is up once its start-up has come that far, which a loaded machine slows.
  bool Connect(int32_t port) {
    HostAddress a;
    if (!HostNet_ResolveAddress("127.0.0.1", &a, nullptr)) return false;
    HostNet_SetPort(&a, static_cast<uint16_t>(port));
    return testdeadline::WaitUntil(
        [&] {
          handle_ = HostNet_Socket(true);
          HostNet_SetV6Only(handle_, false);
          if (HostNet_Connect(handle_, a) == 0) return true;
          HostNet_Close(handle_);
          handle_ = kHostInvalidSocket;
          return false;
        },
        std::chrono::milliseconds(20));
  }
  void Send(const std::vector<uint32_t>& words) {
    HostNet_Send(handle_, words.data(), words.size() * sizeof(uint32_t));
  }
  std::vector<uint8_t> Receive(size_t want) {
    std::vector<uint8_t> got;
    while (got.size() < want && testdeadline::Clock::now() < testdeadline::Deadline()) {
      HostPollEntry e{handle_, kHostPollRead, 0};
      if (HostNet_Poll(&e, 1, 20) <= 0) continue;
      uint8_t buffer[256];
      const int64_t r = HostNet_Recv(handle_, buffer, std::min(sizeof buffer, want - got.size()), 0);
      if (r <= 0) break;
      got.insert(got.end(), buffer, buffer + r);
    }
    return got;
  }

 private:
  HostSocketHandle handle_ = kHostInvalidSocket;
};

int32_t RunnerTest_FreePort() { return toolannouncement::FreePort(); }

// Waits for the child until the test's deadline; kills it (by its id) when it is still running
// then, and says so.
int RunnerTest_Wait(pid_t pid) {
  const int code = testdeadline::WaitForChild(pid);
  EXPECT_NE(code, testdeadline::kChildKilledAtDeadline) << "the runner did not end: " << testdeadline::WaitedText();
  return code;
}

// With -debugserver and -debugwait the game holds its start until the tool has connected and
// sent its breakpoints, answers the tool's packets meanwhile, and then runs to its end.
TEST_F(RunnerProcessTest, DebugServerWaitHoldsTheStartUntilTheToolIsThere) {
  WriteFile(dir_ / "game.win", MinimalGame());
  const int32_t port = RunnerTest_FreePort();
  const pid_t pid = SpawnWaitingForTheTool(port);
  ASSERT_GT(pid, 0);
  RunnerToolPeer tool;
  const bool connected = tool.Connect(port);
  std::vector<uint8_t> greeting, confirmation, batch;
  if (connected) {
    greeting = tool.Receive(18);
    tool.Send({0xCAFEBABE, 0xDEADB00B, 16, 0});
    confirmation = tool.Receive(12);
    tool.Send({0xBE11C0DE, 44, 20, 19, 0});
    batch = tool.Receive(16);
    // The game is still held: its start goes on only after the breakpoints.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0);
    tool.Send({0xBE11C0DE, 44, 20, 9, 0});
  }
  const int code = RunnerTest_Wait(pid);
  const std::string out = ReadText(dir_ / "stdout.txt");
  ASSERT_TRUE(connected) << out;
  EXPECT_EQ(std::string(greeting.begin(), greeting.end()), std::string("VL:Kestra-Connect\0", 18));
  const std::vector<uint8_t> expected = {0xDE, 0xC0, 0x11, 0xBE, 0x10, 0, 0, 0, 0x13, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(batch, expected);
  EXPECT_EQ(confirmation.size(), 12u);
  EXPECT_EQ(code, 0) << out;
  const size_t waiting = out.find("Waiting for debugger to connect...");
  const size_t joined = out.find("Debugger connected");
  const size_t started = out.find("Run_Start");
  ASSERT_NE(waiting, std::string::npos) << out;
  EXPECT_LT(waiting, joined);
  EXPECT_LT(joined, started);
}

// A wait for the tool that cannot happen, because another program holds the port, ends the run
// with the failure code and a line naming the port instead of playing without the tool.
TEST_F(RunnerProcessTest, DebugWaitOnATakenPortEndsOneAndNamesThePort) {
  WriteFile(dir_ / "game.win", MinimalGame());
  const HostSocketHandle holder = HostNet_Socket(true);
  HostNet_SetV6Only(holder, false);
  ASSERT_EQ(HostNet_Bind(holder, HostNet_AnyAddress(0)), 0);
  ASSERT_EQ(HostNet_Listen(holder, 1), 0);
  HostAddress local;
  HostNet_LocalName(holder, &local);
  const int32_t port = HostNet_Port(local);
  const pid_t pid = SpawnWaitingForTheTool(port);
  ASSERT_GT(pid, 0);
  const int code = RunnerTest_Wait(pid);
  HostNet_Close(holder);
  const std::string out = ReadText(dir_ / "stdout.txt");
  EXPECT_EQ(code, 1) << out;
  EXPECT_NE(out.find("The debugger's server could not listen on port " + std::to_string(port) +
                     ", so the game cannot wait for the debugger (-debugwait): it does not start.\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Run_Start"), std::string::npos) << out;
}

// An interrupt or termination request ends a runner that waits for the tool at once, as closing
// its window would: the first signal, not only a second one that kills it without its shutdown.
TEST_F(RunnerProcessTest, DebugWaitEndsOnTheFirstQuitSignal) {
  WriteFile(dir_ / "game.win", MinimalGame());
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    const int32_t port = RunnerTest_FreePort();
    const pid_t pid = SpawnWaitingForTheTool(port);
    ASSERT_GT(pid, 0);
    {
      // The port answers once the server is up; the quit handlers were armed before it.
      RunnerToolPeer probe;
      EXPECT_TRUE(probe.Connect(port));
    }
    kill(pid, signal);
    const int code = RunnerTest_Wait(pid);
    const std::string out = ReadText(dir_ / "stdout.txt");
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("Quit requested while waiting for debugger"), std::string::npos) << out;
    EXPECT_EQ(out.find("Run_Start"), std::string::npos) << out;
  }
}

// Without -debugserver no server starts, and -debugwait alone holds nothing.
TEST_F(RunnerProcessTest, WithoutDebugServerNoServerStartsAndNothingWaits) {
  WriteFile(dir_ / "game.win", MinimalGame());
  const RunResult r = Run({"-headless", "-game", "game.win", "-debugwait"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out.find("Waiting for debugger"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Debug server"), std::string::npos) << r.out;
}

// The inherited runner block's handle comes from the environment: a text that names no block
// ends the run at once, before the game is read.
TEST_F(RunnerProcessTest, InheritedRunnerBlockHandleThatNamesNoBlockExitsOne) {
  WriteFile(dir_ / "game.win", MinimalGame());
  for (const char* handle : {"zz", "0"}) {
    const RunResult r = Run({"-headless", "-game", "game.win"}, {std::string("VORLANE_RUNNER_BLOCK_HANDLE=") + handle});
    EXPECT_EQ(r.exitCode, 1) << handle;
    EXPECT_NE(r.out.find("Unable to map inherited SharedRunnerBlock (error 22)!"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Run_Start"), std::string::npos) << r.out;
  }
}

// A headless game never presents: the end of its start-up raises the inherited block's present
// counter instead, so that a parent's game change hears that it is up. A start-up that fails
// raises nothing.
TEST_F(RunnerProcessTest, HeadlessChildCountsItsPresentOnceItsStartUpCompletes) {
  WriteFile(dir_ / "game.win", MinimalGame());
  WriteFile(dir_ / "damaged.win", {'F', 'O', 'R', 'M', 0x40, 0, 0, 0, 'G', 'E', 'N', '8'});
  struct Case {
    const char* game;
    int exitCode;
    int32_t presents;
  };
  for (const Case& c : {Case{"game.win", 0, 1}, Case{"damaged.win", 1, 0}}) {
    int descriptor = -1;
    auto* block = static_cast<SharedRunnerBlock*>(HostProcess_CreateSharedBlock(sizeof(SharedRunnerBlock), &descriptor));
    ASSERT_NE(block, nullptr);
    const int inherited = dup(descriptor);  // the block's own descriptor closes on exec; a copy does not
    char handle[16];
    snprintf(handle, sizeof handle, "%X", inherited);
    const RunResult r = Run({"-headless", "-game", c.game}, {std::string("VORLANE_RUNNER_BLOCK_HANDLE=") + handle});
    EXPECT_EQ(r.exitCode, c.exitCode) << c.game << "\n" << r.out;
    EXPECT_EQ(block->presentCounter, c.presents) << c.game;
    close(inherited);
    close(descriptor);
    munmap(block, sizeof(SharedRunnerBlock));
  }
}

TEST_F(RunnerProcessTest, AtFilesBesideTheExecutableAreUnpackedAtStart) {
  WriteFile(dir_ / "levels@one.txt", {'1'});
  Run({"-headless"});
  EXPECT_TRUE(fs::exists(dir_ / "levels" / "one.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "levels@one.txt"));
}

}  // namespace
