// Consoles: standard output with single line ends, the -output and -debugoutput files, the
// start-up console, the log hook, the debugger's log and the report builder.
#include "tests/errors/ErrorsTestKit.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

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
