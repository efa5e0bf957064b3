// Consoles: standard output with single line ends, the -output and -debugoutput files, the
// start-up console, the log hook, the debugger's log and the report builder.
#include "tests/errors/ErrorsTestKit.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using Consoles = ErrorsFixture;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string TempPath(const char* name) {
  return ::testing::TempDir() + "vorlane_console_" + std::to_string(getpid()) + "_" + name;
}

TEST_F(Consoles, LineEndPairsBecomeOneLineFeedOnStandardOutput) {
  struct Case {
    const char* text;
    const char* written;
  };
  const Case cases[] = {
      {"done\r\n", "done\n"},
      {"a\n\rb", "a\nb"},
      {"a\r\n\r\nb", "a\n\nb"},
      {"lone\rcr\n", "lone\rcr\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Stdout([&] { g_ReleaseConsole->Output("%s", c.text); }), c.written) << c.text;
  }
  EXPECT_EQ(Stdout([] { g_DebugConsole->Output(nullptr); }), "");
  EXPECT_EQ(Stdout([] { g_ReleaseConsole->Output("%s", std::string(5000, 'y').c_str()); }), std::string(4095, 'y'));
}

TEST_F(Consoles, OutputFilesCollectTheirConsolesLinesAndStartUpIsSilentWithoutDebugOutput) {
  const std::string output = TempPath("output.log");
  const std::string debugOutput = TempPath("debug.log");
  remove(output.c_str());
  remove(debugOutput.c_str());

  EXPECT_EQ(Stdout([] { g_StartupConsole->Output("Code_Load()\n"); }), "");

  ConsoleOutputConfig config;
  config.outputFile = output.c_str();
  Console_Configure(config);
  Stdout([] {
    g_ReleaseConsole->Output("release %d\r\n", 1);
    g_DebugConsole->Output("debug %d\n", 1);
    g_StartupConsole->Output("start-up %d\n", 1);
  });
  EXPECT_EQ(ReadFile(output), "release 1\r\n") << "the file gets the line as formatted";

  config.debugOutputFile = debugOutput.c_str();
  Console_Configure(config);
  const std::string printed = Stdout([] {
    g_ReleaseConsole->Output("release %d\n", 2);
    g_DebugConsole->Output("debug %d\n", 2);
    g_StartupConsole->Output("start-up %d\n", 2);
  });
  EXPECT_EQ(printed, "release 2\ndebug 2\nstart-up 2\n");
  EXPECT_EQ(ReadFile(output), "release 1\r\nrelease 2\n");
  EXPECT_EQ(ReadFile(debugOutput), "debug 2\nstart-up 2\n");

  // A file that cannot be opened is not written, and the line still reaches standard output.
  config.outputFile = "/nonexistent-folder/for/sure/output.log";
  Console_Configure(config);
  EXPECT_EQ(Stdout([] { g_ReleaseConsole->Output("still shown\n"); }), "still shown\n");
  remove(output.c_str());
  remove(debugOutput.c_str());
}

std::string g_hooked;

TEST_F(Consoles, LogHookSystemDebugChannelAndDebuggerLogReceiveEachLine) {
  g_hooked.clear();
  Console_SetLogHook([](const char* text) { g_hooked += text; });
  ConsoleOutputConfig config;
  config.outputDebugString = true;
  Console_Configure(config);
  Debug_SetConnected(true);
  testing::internal::CaptureStderr();
  Stdout([] { g_DebugConsole->Output("step %d\n", 7); });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "step 7\n");
  EXPECT_EQ(g_hooked, "step 7\n");
  EXPECT_EQ(Debug_TakeLog(), "step 7\n");

  // The debugger's log drops a line that would take it past its limit, and keeps later ones.
  const std::string big(kDebugLogLimit - 10, 'b');
  Debug_Log(big.c_str());
  Debug_Log("0123456789X");
  Debug_Log("short");
  EXPECT_EQ(Debug_TakeLog(), big + "short");
}

std::atomic<bool> g_hookInside{false};
std::atomic<bool> g_hookRelease{false};

// The hook is called with no console lock held, so a hook may write a line itself; and a change of
// hook returns only once the calls of the hook it replaced have left, whatever thread made them.
TEST_F(Consoles, LogHookMayWriteLinesAndItsChangeWaitsForItsCalls) {
  g_hooked.clear();
  Console_SetLogHook([](const char* text) {
    g_hooked += text;
    if (strcmp(text, "outer\n") == 0) g_DebugConsole->Output("inner\n");
  });
  Stdout([] { g_DebugConsole->Output("outer\n"); });
  EXPECT_EQ(g_hooked, "outer\ninner\n");

  g_hookInside = false;
  g_hookRelease = false;
  Console_SetLogHook([](const char*) {
    g_hookInside = true;
    while (!g_hookRelease.load()) std::this_thread::yield();
    g_hookInside = false;
  });
  testing::internal::CaptureStdout();
  std::thread writer([] { g_DebugConsole->Output("held in the hook\n"); });
  while (!g_hookInside.load()) std::this_thread::yield();
  std::atomic<bool> changed{false};
  std::thread changer([&changed] {
    Console_SetLogHook(nullptr);
    changed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(changed.load()) << "the change returned while a call of the old hook ran";
  g_hookRelease = true;
  changer.join();
  EXPECT_FALSE(g_hookInside.load());
  writer.join();
  testing::internal::GetCapturedStdout();
}

// A hook that unwinds (a refused allocation of its copy of the line) has left its epoch: the next
// change of hook returns, as the game's end makes one.
TEST_F(Consoles, LogHookThatUnwindsLeavesItsChangeFree) {
  Console_SetLogHook([](const char*) { throw std::bad_alloc(); });
  testing::internal::CaptureStdout();
  bool unwound = false;
  try {
    g_DebugConsole->Output("a line the hook cannot copy\n");
  } catch (const std::bad_alloc&) {
    unwound = true;
  }
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(unwound);
  auto changed = std::make_shared<std::atomic<bool>>(false);
  std::thread changer([changed] {
    Console_SetLogHook(nullptr);
    *changed = true;
  });
  for (int i = 0; i < 200 && !changed->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool returned = changed->load();
  if (returned) {
    changer.join();
  } else {
    changer.detach();  // it waits for ever: the test fails and the process ends around it
  }
  ASSERT_TRUE(returned) << "the change of hook waits for a call that unwound";
}

// Lines that several threads write at once reach standard output and the debugger's log whole (one
// letter repeated, as each thread writes it), and each gets every line, while the main thread takes
// the debugger's log as its packets would. These two sinks are the ones that a line reaches in
// pieces (characters, appends to one text) and that need their own guard; the files and the system
// debug channel take each line in one write. One more thread writes standard output around the
// consoles, with the stream's own calls (as the stack-overflow notice and the window layer do):
// its lines and the consoles' stay whole too.
TEST_F(Consoles, LinesOfSeveralThreadsReachStandardOutputAndTheDebuggersLogWhole) {
  constexpr int kThreads = 4;
  constexpr int kLinesEach = 24;  // all of them fit the debugger's log at once
  constexpr size_t kLineBytes = 300;
  constexpr char kPlainLetter = 'a' + kThreads;
  Debug_SetConnected(true);

  std::string debuggerLog;
  const std::string printed = Stdout([&] {
    std::atomic<int> running{kThreads + 1};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t, &running] {
        const std::string line(kLineBytes, static_cast<char>('a' + t));
        for (int i = 0; i < kLinesEach; ++i) (i % 2 == 0 ? g_ReleaseConsole : g_DebugConsole)->Output("%s\n", line.c_str());
        running.fetch_sub(1);
      });
    }
    threads.emplace_back([&running] {
      const std::string line(kLineBytes, kPlainLetter);
      for (int i = 0; i < kLinesEach; ++i) {
        if (i % 2 == 0) {
          printf("%s\n", line.c_str());
        } else {
          fputs((line + "\n").c_str(), stdout);
        }
      }
      fflush(stdout);
      running.fetch_sub(1);
    });
    while (running.load() > 0) debuggerLog += Debug_TakeLog();
    for (std::thread& thread : threads) thread.join();
  });
  debuggerLog += Debug_TakeLog();
  Debug_SetConnected(false);

  // Each sink's lines by letter; a line that is not one letter repeated counts as broken.
  auto count = [&](const std::string& text) {
    std::map<char, int> letters;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      const bool whole = line.size() == kLineBytes && line.find_first_not_of(line[0]) == std::string::npos;
      ++letters[whole ? line[0] : '?'];
    }
    return letters;
  };
  std::map<char, int> consoles;
  for (int t = 0; t < kThreads; ++t) consoles[static_cast<char>('a' + t)] = kLinesEach;
  std::map<char, int> all = consoles;
  all[kPlainLetter] = kLinesEach;
  EXPECT_EQ(count(printed), all) << "standard output";
  EXPECT_EQ(count(debuggerLog), consoles) << "debugger's log";
}

TEST_F(Consoles, ReportBuilderAppendsGrowsAndTruncatesEachAppend) {
  TErrStreamConsole builder;
  EXPECT_EQ(builder.m_capacity, kErrStreamInitialBytes);
  EXPECT_STREQ(builder.Text(), "");
  char* appended = builder.Output("%s=%d\n", "hp", 3);
  EXPECT_STREQ(appended, "hp=3\n");
  EXPECT_EQ(builder.Output(nullptr), nullptr);

  const std::string chunk(kErrStreamScratchBytes + 100, 'z');
  std::string expected = "hp=3\n";
  for (int i = 0; i < 8; ++i) {
    appended = builder.Output("%s", chunk.c_str());
    ASSERT_NE(appended, nullptr);
    EXPECT_EQ(strlen(appended), static_cast<size_t>(kErrStreamScratchBytes - 1));
    expected += std::string(kErrStreamScratchBytes - 1, 'z');
  }
  EXPECT_EQ(builder.Text(), expected);
  EXPECT_GT(builder.m_capacity, kErrStreamInitialBytes);
  EXPECT_LT(static_cast<int32_t>(expected.size()) + 2, builder.m_capacity);
}

// A long report of short lines moves its text only now and then: the capacity doubles.
TEST_F(Consoles, ReportBuilderGrowsGeometrically) {
  TErrStreamConsole builder;
  constexpr int kLines = 100000;  // 2.5 MB of text, 24 times the first capacity
  int resizes = 0;
  int32_t capacity = builder.m_capacity;
  for (int i = 0; i < kLines; ++i) {
    ASSERT_NE(builder.Output("line %07d of a report\n", i), nullptr);
    if (builder.m_capacity != capacity) ++resizes;
    capacity = builder.m_capacity;
  }
  EXPECT_LE(resizes, 6);  // one per 1 KB of text before
  const std::string text = builder.Text();
  EXPECT_EQ(text.size(), static_cast<size_t>(kLines) * 25);
  EXPECT_EQ(text.substr(text.size() - 25), "line 0099999 of a report\n");
}

}  // namespace
