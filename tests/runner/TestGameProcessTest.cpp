// The runner with the test game (tests/runner/testgame) as a user starts it: a child process in a
// temporary folder, on game files made with the game-file writer, whose objects and rooms use the
// test game's compiled events by code id (0: Create that ends the game with 3; 1 and 2: a Create
// that sets an alarm and the alarm that places an instance of object 0; 3: room creation code; 4 and
// 5: instance creation and pre-creation code; 6: an alarm that goes to room 1; 7: room creation code
// that fails; 9: an alarm that changes to the game second.win).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/TestDeadline.h"
#include "tests/runner/ChildProcess.h"
#include "tools/gamefile/GameFileWriter.h"
#include "tools/gamefile/Gen8Writer.h"
#include "tools/gamefile/ObjtWriter.h"
#include "tools/gamefile/RoomWriter.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t kEventCreateType = 0;
constexpr int32_t kEventAlarmType = 2;
constexpr int32_t kEndCreateCode = 0;
constexpr int32_t kTimerCreateCode = 1;
constexpr int32_t kTimerAlarmCode = 2;
constexpr int32_t kRoomCreationCode = 3;
constexpr int32_t kInstanceCreationCode = 4;
constexpr int32_t kInstancePreCreationCode = 5;
constexpr int32_t kGotoAlarmCode = 6;
constexpr int32_t kFailingRoomCreationCode = 7;
constexpr int32_t kFaultCreateCode = 8;
constexpr int32_t kChangeAlarmCode = 9;
constexpr int32_t kLeakCreateCode = 10;
constexpr const char* kTrace = "testgame: ";

struct GameRun {
  int exitCode = -1;
  std::string out;
};

using childprocess::ReadText;

// obj_end (index 0) ends the game in its Create; obj_timer (index 1) sets an alarm whose event
// makes an obj_end. The first room holds the given objects' instances.
std::vector<uint8_t> TestGameFile(const std::vector<int32_t>& placed, std::vector<std::string> extraTags = {}) {
  gamefile::GameFileWriter w;
  gamefile::Gen8Header h;
  h.windowWidth = 320;
  h.windowHeight = 240;
  h.rooms = {0};
  gamefile::WriteGEN8(w, h);
  gamefile::ObjtObject end;
  end.name = "obj_end";
  end.events = {{kEventCreateType, 0, kEndCreateCode}};
  gamefile::ObjtObject timer;
  timer.name = "obj_timer";
  timer.events = {{kEventCreateType, 0, kTimerCreateCode}, {kEventAlarmType, 0, kTimerAlarmCode}};
  gamefile::WriteOBJT(w, {end, timer}, h.version);
  gamefile::RoomEntry room;
  room.name = "room_first";
  room.creationCode = kRoomCreationCode;
  for (size_t i = 0; i < placed.size(); ++i) {
    gamefile::RoomInstanceRecord r;
    r.x = 16 * static_cast<int32_t>(i) + 8;
    r.y = 24;
    r.xscale = 2.0f;
    r.yscale = -1.0f;
    r.colour = 0x80332211u;
    r.angle = 90.0f;
    if (i == 0) {
      // Instance code runs only while no room change is pending: the first instance's, before
      // any game_end.
      r.creationCode = kInstanceCreationCode;
      r.preCreateCode = kInstancePreCreationCode;
    }
    r.objectIndex = placed[i];
    r.id = 100001 + static_cast<int32_t>(i);
    room.instances.push_back(r);
  }
  gamefile::WriteROOM(w, {room});
  for (const std::string& tag : extraTags) w.AddChunk(tag).U32(0);
  w.AddStringChunk();
  return w.Build();
}

// obj_goto (index 0) sets an alarm in its Create whose event goes to room 1, whose creation code
// fails.
std::vector<uint8_t> RoomChangeGameFile() {
  gamefile::GameFileWriter w;
  gamefile::Gen8Header h;
  h.windowWidth = 320;
  h.windowHeight = 240;
  h.rooms = {0, 1};
  gamefile::WriteGEN8(w, h);
  gamefile::ObjtObject go;
  go.name = "obj_goto";
  go.events = {{kEventCreateType, 0, kTimerCreateCode}, {kEventAlarmType, 0, kGotoAlarmCode}};
  gamefile::WriteOBJT(w, {go}, h.version);
  gamefile::RoomEntry first;
  first.name = "room_first";
  gamefile::RoomInstanceRecord r;
  r.objectIndex = 0;
  r.id = 100001;
  first.instances.push_back(r);
  gamefile::RoomEntry second;
  second.name = "room_second";
  second.creationCode = kFailingRoomCreationCode;
  gamefile::WriteROOM(w, {first, second});
  w.AddStringChunk();
  return w.Build();
}

// A game of one object (index 0) with the events given and `count` of its instances in its one room
// (ids from 100001), on an instance layer of the room's own when `layered`.
std::vector<uint8_t> OneObjectGameFile(const char* object, std::vector<gamefile::ObjtEvent> events, int32_t count,
                                       bool layered) {
  gamefile::GameFileWriter w;
  gamefile::Gen8Header h;
  h.windowWidth = 320;
  h.windowHeight = 240;
  h.rooms = {0};
  gamefile::WriteGEN8(w, h);
  gamefile::ObjtObject o;
  o.name = object;
  o.events = std::move(events);
  gamefile::WriteOBJT(w, {o}, h.version);
  gamefile::RoomEntry room;
  room.name = "room_first";
  gamefile::RoomLayerRecord layer;
  layer.name = "Instances";
  layer.id = 1;
  for (int32_t i = 0; i < count; ++i) {
    gamefile::RoomInstanceRecord r;
    r.x = 16 * i;
    r.objectIndex = 0;
    r.id = 100001 + i;
    room.instances.push_back(r);
    layer.instanceIds.push_back(r.id);
  }
  if (layered) room.layers.push_back(layer);
  gamefile::WriteROOM(w, {room});
  w.AddStringChunk();
  return w.Build();
}

// obj_fault, placed in the first room, faults in its Create inside a built-in.
std::vector<uint8_t> FaultGameFile() {
  return OneObjectGameFile("obj_fault", {{kEventCreateType, 0, kFaultCreateCode}}, 1, false);
}

// obj_leak, placed in the first room, leaks a block in its Create and ends the game with 1.
std::vector<uint8_t> LeakGameFile() {
  return OneObjectGameFile("obj_leak", {{kEventCreateType, 0, kLeakCreateCode}}, 1, false);
}

// obj_change, placed on the first room's instance layer beside two more of its kind, sets an alarm
// in its Create whose event changes to the game second.win.
std::vector<uint8_t> ChangeGameFile() {
  return OneObjectGameFile("obj_change",
                           {{kEventCreateType, 0, kTimerCreateCode}, {kEventAlarmType, 0, kChangeAlarmCode}}, 3, true);
}

class TestGameProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vorlane_testgame_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    exe_ = dir_ / "vorlane_testgame";
    fs::copy_file(VORLANE_TESTGAME_EXE, exe_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Write(const char* name, const std::vector<uint8_t>& bytes) { childprocess::WriteBytes(dir_ / name, bytes); }

  // The test game's environment, with no display named so that windows are offscreen, and its
  // temporary files below the test's folder.
  std::vector<std::string> Environment(const std::vector<std::string>& args) {
    std::vector<std::string> env = childprocess::ChildEnvironment(
        dir_, {"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=", "LSAN_OPTIONS=", "ASAN_OPTIONS=", "HOME=", "TMPDIR=",
               "XDG_DATA_HOME="});
    // Under the sanitizers every run is leak-checked. A headless run unwinds each allocation in
    // full. Once frames are drawn the driver compiles shaders with a JIT, inside which the full
    // unwinder deadlocks, so such a run keeps the quick one; the graphics stack stays mapped
    // (host/leakcheck), so what it keeps stays reachable and needs no stack to be told apart.
    const bool drawsFrames = std::find(args.begin(), args.end(), "-headless") == args.end();
    if (!drawsFrames) env.push_back("ASAN_OPTIONS=fast_unwind_on_malloc=0");
    fs::create_directories(TempDir());
    env.push_back("TMPDIR=" + TempDir().string());
    return env;
  }
  fs::path TempDir() const { return dir_ / "tmp"; }

  // Runs the test game in its folder.
  GameRun Run(const std::vector<std::string>& args) {
    const fs::path out = dir_ / "stdout.txt";
    GameRun result;
    result.exitCode = childprocess::SpawnAndWait(exe_, dir_, args, Environment(args), out, fs::path());
    if (result.exitCode == -1) return result;
    result.out = ReadText(out);
    return result;
  }

  // Runs the test game until its main loop is entered, then sends it the signal. A child that
  // has not ended by the test's deadline is killed and answers -1.
  GameRun RunAndSignal(const std::vector<std::string>& args, int signal) {
    const fs::path out = dir_ / "stdout.txt";
    GameRun result;
    const pid_t pid = childprocess::Spawn(exe_, dir_, args, Environment(args), out, fs::path());
    if (pid < 0) return result;
    const childprocess::SignalledRun run = childprocess::SignalWhenLooping(pid, out, signal);
    if (!run.ended) {
      ADD_FAILURE() << "the test game did not end" << (run.signalled ? " after the signal: " : ": ")
                    << testdeadline::WaitedText();
      result.out = ReadText(out);
      return result;
    }
    result.exitCode = WIFEXITED(run.status) ? WEXITSTATUS(run.status) : 128 + WTERMSIG(run.status);
    result.out = ReadText(out);
    return result;
  }

  fs::path dir_;
  fs::path exe_;
};

TEST_F(TestGameProcessTest, CreateOfAPlacedInstanceEndsAHeadlessRunWithItsExitCode) {
  Write("game.win", TestGameFile({1, 0}));
  const GameRun r = Run({"-game", "game.win", "-headless", "-output", "out.txt"});
  EXPECT_EQ(r.exitCode, 3) << r.out;
  // The release console writes standard output and the -output file.
  EXPECT_NE(r.out.find("###game_end###3\n"), std::string::npos) << r.out;
  EXPECT_NE(ReadText(dir_ / "out.txt").find("###game_end###3\n"), std::string::npos);
  // The room's creation code id was read and runs after the instances' Create.
  // The instance record's fields reach the instance before its Create runs.
  const size_t create = r.out.find("testgame: obj_end Create at 24,24 xscale 2 yscale -1 alpha 0.502 blend 332211 angle 90\n");
  const size_t roomCode = r.out.find("testgame: room creation code");
  ASSERT_NE(create, std::string::npos) << r.out;
  ASSERT_NE(roomCode, std::string::npos) << r.out;
  EXPECT_LT(create, roomCode);
  const size_t preCreation = r.out.find("testgame: instance pre-creation code\n");
  const size_t creation = r.out.find("testgame: instance creation code\n");
  ASSERT_NE(preCreation, std::string::npos) << r.out;
  ASSERT_NE(creation, std::string::npos) << r.out;
  EXPECT_LT(preCreation, creation);
  EXPECT_LT(creation, create);
}

TEST_F(TestGameProcessTest, AlarmSetInCreateEndsTheGameFromTheMainLoop) {
  Write("game.win", TestGameFile({1}));
  const GameRun r = Run({"-game", "game.win"});
  EXPECT_EQ(r.exitCode, 3) << r.out;
  const size_t alarm = r.out.find("testgame: obj_timer Alarm 0");
  ASSERT_NE(alarm, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("testgame: obj_end Create", alarm), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("###game_end###3\n"), std::string::npos) << r.out;
}

TEST_F(TestGameProcessTest, FailingRoomCreationCodeAfterARoomChangeIsReportedAndEndsWithOne) {
  Write("game.win", RoomChangeGameFile());
  const GameRun r = Run({"-game", "game.win"});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  const size_t code = r.out.find("testgame: failing room creation code\n");
  ASSERT_NE(code, std::string::npos) << r.out;
  EXPECT_LT(r.out.find("testgame: obj_goto Alarm 0\n"), code) << r.out;
  const size_t report = r.out.find("ERROR!!! :: ", code);
  ASSERT_NE(report, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("FATAL ERROR in Room Creation Code", report), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Unexisting room number: 99", report), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("testgame: after the failure"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("terminate called"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_empty(TempDir())) << "the shutdown removes the temporary folder";
}

// An interrupt or termination request ends the game as closing its window does.
TEST_F(TestGameProcessTest, InterruptAndTerminationEndTheGameThroughItsShutdown) {
  Write("game.win", TestGameFile({}));
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
    const GameRun r = RunAndSignal({"-game", "game.win"}, signal);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("###game_end###254\n"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::is_empty(TempDir())) << "the shutdown removes the temporary folder";
  }
}

// game_change starts the new game and ends the old one once the new one has shown its first frame:
// the old process ends with 0, whatever its rooms and layers held, and the new game plays on to
// its own end.
TEST_F(TestGameProcessTest, GameChangeEndsTheOldGameWithZeroAndTheNewOnePlaysOn) {
  Write("game.win", ChangeGameFile());
  Write("second.win", TestGameFile({1}));
  // The new game outlives its parent: as the parent's nearest reaper, this process learns its end.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const GameRun r = Run({"-game", "game.win"});
  int status = 0;
  pid_t ended = 0;
  const bool newGameEnded = testdeadline::WaitUntil(
      [&] { return (ended = waitpid(-1, &status, WNOHANG)) != 0; }, std::chrono::milliseconds(20));
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  const std::string out = ReadText(dir_ / "stdout.txt");
  EXPECT_EQ(r.exitCode, 0) << out;
  EXPECT_EQ(out.find("terminate called"), std::string::npos) << out;
  EXPECT_EQ(out.find("game_change returned"), std::string::npos) << out;
  ASSERT_TRUE(newGameEnded && ended > 0) << testdeadline::WaitedText() << "\n" << out;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status << "\n" << out;
  const size_t change = out.find("testgame: obj_change Alarm 0\n");
  ASSERT_NE(change, std::string::npos) << out;
  const size_t alarm = out.find("testgame: obj_timer Alarm 0\n", change);
  ASSERT_NE(alarm, std::string::npos) << out;
  EXPECT_NE(out.find("###game_end###3\n", alarm), std::string::npos) << out;
}

TEST_F(TestGameProcessTest, DamagedFilesAreRefusedBeforeAnyEventRuns) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* message;
  };
  std::vector<uint8_t> tooLong = TestGameFile({0});
  const uint32_t formSize = static_cast<uint32_t>(tooLong.size()) - 8 + 1;
  for (int b = 0; b < 4; ++b) tooLong[4 + b] = static_cast<uint8_t>(formSize >> (8 * b));
  char sizeMessage[160];
  snprintf(sizeMessage, sizeof sizeMessage, "Error attempting to load wad file with unexpected size %d szFORM %d\n",
           static_cast<int>(tooLong.size()), static_cast<int>(formSize));
  // The first room's entry offset points past the end of the file.
  std::vector<uint8_t> badRoom = TestGameFile({0});
  const std::string text(badRoom.begin(), badRoom.end());
  const size_t roomPayload = text.find("ROOM") + 8;
  for (int b = 0; b < 4; ++b) badRoom[roomPayload + 4 + b] = static_cast<uint8_t>(badRoom.size() >> (8 * b));
  const std::vector<Case> cases = {
      {"size.win", tooLong, sizeMessage},
      {"room.win", badRoom, "room 0: entry at offset"},
      {"unknown.win", TestGameFile({0}, {"QXZW"}), "unknown Chunk QXZW:"},
  };
  for (const Case& c : cases) {
    Write(c.name, c.bytes);
    const GameRun r = Run({"-game", c.name, "-headless"});
    EXPECT_EQ(r.exitCode, 1) << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.name << "\n" << r.out;
    EXPECT_EQ(r.out.find(kTrace), std::string::npos) << c.name << "\n" << r.out;
  }
}

// Under the sanitizers a child's leak check ends it with a code of its own, never with the runner's
// failure code: a game that fails and leaks fails every test that expects the failure's 1. Builds
// without the leak check end it with the game's 1.
TEST_F(TestGameProcessTest, LeakOfAGameThatEndsWithOneIsToldApartFromTheFailure) {
  Write("game.win", LeakGameFile());
  const GameRun r = Run({"-game", "game.win", "-headless"});
  ASSERT_NE(r.out.find("testgame: obj_leak Create\n"), std::string::npos) << r.out;
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(r.exitCode, childprocess::kLeakCheckExitCode) << r.out;
  EXPECT_NE(r.out.find("ERROR: LeakSanitizer: detected memory leaks"), std::string::npos) << r.out;
#else
  EXPECT_EQ(r.exitCode, 1) << r.out;
#endif
}

// A fault inside a built-in ends the run with 1 after the report: the script frames, the failing
// built-in, and a dump in the -minidumpdir folder (without a doubled separator); a full dump also
// holds the faulting stack's bytes.
TEST_F(TestGameProcessTest, FaultInABuiltInIsReportedWithItsScriptFramesAndDumped) {
  Write("game.win", FaultGameFile());
  struct Case {
    std::vector<std::string> options;
    const char* folder;
    bool full;
  };
  // Without -minidumpdir the dump goes to the game's save folder under the data home.
  const std::string saveArea = (dir_ / "home/.local/share").string() + "/";
  const std::vector<Case> cases = {
      {{"-minidumpdir", "dumps/"}, "dumps/", false},
      {{"-fullminidump", "-minidumpdir", "full"}, "full/", true},
      {{}, saveArea.c_str(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    std::vector<std::string> args = {"-game", "game.win", "-headless"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const GameRun r = Run(args);
    EXPECT_EQ(r.exitCode, 1) << r.out;
    const size_t detected = r.out.find("\nException detected during headless!\nVLS stack frame is!\n");
    const size_t frame = r.out.find("vls_Object_obj_fault_Create_0:7\n");
    const size_t failing = r.out.find("Failing function is\ntestgame_fault");
    const size_t created = r.out.find("Minidump created.\n");
    ASSERT_NE(detected, std::string::npos) << r.out;
    EXPECT_LT(detected, frame) << r.out;
    EXPECT_LT(frame, failing) << r.out;
    EXPECT_LT(failing, created) << r.out;
    EXPECT_EQ(r.out.find("testgame: after the fault"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Exception happened code=0000000b address=0x0000000000000000\n"), std::string::npos) << r.out;
    const std::string lead = std::string("Minidump filepath is ") + c.folder;
    const size_t at = r.out.find(lead);
    ASSERT_NE(at, std::string::npos) << r.out;
    const size_t end = r.out.find(".dmp.\n", at);
    ASSERT_NE(end, std::string::npos) << r.out;
    const std::string file = r.out.substr(at + lead.size(), end + 4 - at - lead.size());
    const std::string uuid = file.substr(file.size() - 40, 36);
    const std::string dump = ReadText(fs::path(c.folder).is_absolute() ? fs::path(c.folder) / file : dir_ / c.folder / file);
    EXPECT_EQ(dump.rfind("Vorlane crash dump " + uuid + "\nsignal 11 SIGSEGV", 0), 0u) << dump.substr(0, 200);
    EXPECT_NE(dump.find("address 0x0000000000000000\n"), std::string::npos);
    EXPECT_NE(dump.find("return addresses\n"), std::string::npos);
    EXPECT_NE(dump.find("code addresses on the stack\n0x"), std::string::npos);
    EXPECT_NE(dump.find("memory map\n"), std::string::npos);
    EXPECT_NE(dump.find("[stack]"), std::string::npos);
    EXPECT_EQ(dump.find("stack from 0x") != std::string::npos, c.full);
  }
}

}  // namespace
