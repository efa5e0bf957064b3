// Starting another game: the shared runner block and its hand-over through the environment, the
// argument vector and working folder of the new process, and the wait for its first picture.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Files/Run/GameProcess.h"
#include "Files/Runner/RunnerBlock.h"
#include "host/process/HostProcess.h"
#include "tests/TestDeadline.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a temporary folder and a process without a runner block. The block, its
// environment variable and the settings are process-wide, so they are reset around every test and
// no result depends on the order of the tests.
class GameProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RunnerBlock_ResetForTests();
    unsetenv(kRunnerBlockEnv);
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/vorlane_process_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    // Tests set their own present time-out here, as short as 50 ms; left in place, it would cut
    // short the waits of later tests.
    g_GameProcessSettings = GameProcessSettings();
    RunnerBlock_ResetForTests();
    unsetenv(kRunnerBlockEnv);
    // With an error code remove_all reports a failure instead of throwing out of the teardown.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // A file that cannot be opened reads as an empty string, so a command that wrote nothing shows
  // up as a text mismatch.
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Spawns a shell command in the folder and waits for it to end.
  static void RunShell(const std::string& command, const std::string& folder, int inherit = -1) {
    int error = 0;
    // The program's path is given twice: once as the file to run and once as the first entry of
    // its argument vector.
    const int64_t child = HostProcess_Spawn("/bin/sh", {"/bin/sh", "-c", command}, folder, &error, inherit);
    ASSERT_GT(child, 0) << error;
    g_GameProcessSettings.presentTimeoutMs = testdeadline::MillisecondsLeft();
    // The counter never leaves the start value passed below, so the wait cannot end as Presented:
    // it ends with the child, or fails the test at the deadline.
    const int32_t counter = 0;
    EXPECT_EQ(GameProcess_WaitForPresent(&counter, 0, child), ChildWait::ChildEnded);
  }

  std::string root_;
};

TEST_F(GameProcessTest, WorkingFolderIsTheCurrentFolderFollowedByTheTextCutAt259) {
  EXPECT_EQ(GameProcess_WorkingFolder("/games/a", "/../b"), "/games/a/../b");
  EXPECT_EQ(GameProcess_WorkingFolder("/games/a", "x"), "/games/ax") << "no separator is added";
  // The uncut text would have 402 characters, 2 of the folder and 400 of the parameter.
  EXPECT_EQ(GameProcess_WorkingFolder("/g", std::string(400, 'x').c_str()).size(), 259u);
}

TEST_F(GameProcessTest, ProgramPathWithSpacesStaysOneArgumentAndParametersAreSplit) {
  // The quotes group "a b.win" into one argument and are dropped from it, while the program path
  // is taken whole, without any quotes.
  const std::vector<std::string> arguments = GameProcess_Arguments("/opt/my game/run", "-game \"a b.win\" -debug");
  EXPECT_EQ(arguments, (std::vector<std::string>{"/opt/my game/run", "-game", "a b.win", "-debug"}));
  const std::string folder = root_ + "/with space";
  fs::create_directories(folder);
  RunShell("pwd > out.txt", folder);
  EXPECT_EQ(ReadFile(folder + "/out.txt"), folder + "\n");
}

TEST_F(GameProcessTest, WaitEndsOnAPresentOnADeadChildAndOnTheTimeOut) {
  int32_t counter = 5;
  std::thread presenter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // The main thread watches the counter while this one raises it, so the change has to be
    // atomic. It goes from 5 to 6, which differs from the start value given to the wait.
    __atomic_add_fetch(&counter, 1, __ATOMIC_SEQ_CST);
  });
  EXPECT_EQ(GameProcess_WaitForPresent(&counter, 5, -1), ChildWait::Presented);
  presenter.join();
  g_GameProcessSettings.presentTimeoutMs = 50;
  // The counter already stands at 6, so with 6 as the start value nothing new is seen, and with -1
  // there is no child whose end could stop the wait before its 50 ms are over.
  EXPECT_EQ(GameProcess_WaitForPresent(&counter, 6, -1), ChildWait::TimedOut);
  int error = 0;
  const int64_t child = HostProcess_Spawn("/bin/true", {"/bin/true"}, "", &error);
  g_GameProcessSettings.presentTimeoutMs = testdeadline::MillisecondsLeft();
  EXPECT_EQ(GameProcess_WaitForPresent(&counter, 6, child), ChildWait::ChildEnded);
}

TEST_F(GameProcessTest, FreshBlockHasDefaultsAndIsHandedToAChildThroughTheEnvironment) {
  // SetUp removed the environment variable, so this makes a new block instead of mapping an
  // inherited one.
  RunnerBlock_Open();
  ASSERT_TRUE(RunnerBlock_Shareable());
  EXPECT_TRUE(RunnerBlock_FreshProcess());
  EXPECT_EQ(RunnerBlock_Get()->clientWidth, 640);
  EXPECT_EQ(RunnerBlock_Get()->clientHeight, 480);
  EXPECT_EQ(RunnerBlock_Get()->hasFocus, 1);
  RunnerBlock_ExportHandle();
  const char* handle = getenv(kRunnerBlockEnv);
  ASSERT_NE(handle, nullptr);
  const long descriptor = strtol(handle, nullptr, 16);
  EXPECT_EQ(descriptor, RunnerBlock_Descriptor());
  // Only the child of a game change keeps the descriptor; other programs the game starts do not.
  const std::string probe = "test -e /proc/self/fd/" + std::to_string(descriptor);
  RunShell(probe + " && echo inherited > fd.txt || echo closed > fd.txt", root_);
  EXPECT_EQ(ReadFile(root_ + "/fd.txt"), "closed\n");
  // This command writes only on success. If the descriptor were missing, the file would still say
  // "closed" from the run before and the next check would fail.
  RunShell(probe + " && echo inherited > fd.txt", root_, RunnerBlock_Descriptor());
  EXPECT_EQ(ReadFile(root_ + "/fd.txt"), "inherited\n");
  RunnerBlock_NotePresent();
  RunnerBlock_NotePresent();
  EXPECT_EQ(RunnerBlock_Get()->presentCounter, 1) << "only the first present counts";
}

TEST_F(GameProcessTest, ABlockMadeHereMapsAgainThroughItsDescriptor) {
  int descriptor = -1;
  auto* made = static_cast<SharedRunnerBlock*>(HostProcess_CreateSharedBlock(sizeof(SharedRunnerBlock), &descriptor));
  ASSERT_NE(made, nullptr);
  // Two mappings in one process play the parent and the child: what is written through one pointer
  // must be read through the other.
  auto* again = static_cast<SharedRunnerBlock*>(HostProcess_MapInheritedBlock(descriptor, sizeof(SharedRunnerBlock)));
  ASSERT_NE(again, nullptr);
  made->presentCounter = 41;
  EXPECT_EQ(again->presentCounter, 41);
  // Sealed at its size: nobody can shrink it under the mappings.
  EXPECT_NE(ftruncate(descriptor, 0), 0);
}

// A handle that is not a runner block, or not strictly a hexadecimal descriptor number, ends the
// process before anything is mapped: standard input (descriptor 0) may be the user's file.
TEST_F(GameProcessTest, InheritedHandleThatIsNoRunnerBlockEndsTheProcess) {
  // In this style the child starts the test program afresh and runs this test up to the death
  // statement, so it makes its own folder and file and works out its own descriptor text.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string file = root_ + "/big.txt";
  std::ofstream(file) << std::string(4096, 'x');
  const int plain = open(file.c_str(), O_RDWR);
  ASSERT_GE(plain, 0);
  char plainText[16];
  snprintf(plainText, sizeof plainText, "%X", plain);
  // "100000000" in base 16 is 2 to the power of 32, whose low 32 bits are 0: cut to an int it
  // would name standard input. The last text is a well-formed number of an open descriptor, but of
  // an ordinary file.
  for (const char* text : {"zz", "0", "-1", " 5", "0x5", "5 ", "", "100000000", static_cast<const char*>(plainText)}) {
    EXPECT_EXIT(
        {
          setenv(kRunnerBlockEnv, text, 1);
          RunnerBlock_Open();
        },
        ::testing::ExitedWithCode(1), "Unable to map inherited SharedRunnerBlock \\(error [0-9]+\\)!")
        << "'" << text << "'";
  }
  close(plain);
  EXPECT_EQ(ReadFile(file), std::string(4096, 'x'));
}

// Unlike the malformed texts above, 7FFF is a proper hexadecimal number, 32767; what fails is the
// descriptor it names, which is not expected to be open.
TEST_F(GameProcessTest, InheritedHandleThatMapsNothingEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv(kRunnerBlockEnv, "7FFF", 1);
        RunnerBlock_Open();
      },
      ::testing::ExitedWithCode(1), "Unable to map inherited SharedRunnerBlock");
}

}  // namespace
