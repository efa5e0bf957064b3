// The command line as the program and a restart hand it over: tokens, quotes, options and the
// parameter list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Run/CommandLine.h"
#include "Files/Runner/Runner.h"
#include "Platform/Timing.h"

namespace {

// These tests feed whole lines to ParseCommandLine and check its two results: the flags in the
// global g_CommandLine and the token list behind CommandLine_Parameter. Both outlive a parse, so
// the fixture starts each test with default flags, while a test that parses twice sees what
// carries over. Standard output is captured throughout because each parse prints a banner.
class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_CommandLine = CommandLineFlags{};
    // The -sleepmargin option writes the global SleepMargin as well as the flag, so resetting
    // g_CommandLine alone would let the value reach later tests.
    savedMargin_ = SleepMargin;
    testing::internal::CaptureStdout();
  }
  void TearDown() override {
    testing::internal::GetCapturedStdout();
    g_CommandLine = CommandLineFlags{};
    SleepMargin = savedMargin_;
  }
  static std::vector<std::string> Parameters() {
    std::vector<std::string> out;
    for (int32_t i = 0; i < CommandLine_ParameterCount(); ++i) out.push_back(CommandLine_Parameter(i));
    return out;
  }
  int32_t savedMargin_ = 0;
};

TEST_F(CommandLineTest, TokensSplitAtControlCharactersAndQuotesJoin) {
  struct Case {
    const char* line;
    std::vector<std::string> tokens;
  };
  // A quote may open in the middle of a token and is dropped: -ga"me" becomes -game. An empty pair
  // still makes a token. The bytes C3 and A4 are negative where char is signed, so comparing them
  // with a space as signed values would split the name there.
  const std::vector<Case> cases = {
      {"vorlane -game \"my games/a b.win\"", {"vorlane", "-game", "my games/a b.win"}},
      {"vorlane\t-headless\r\n-noaudio", {"vorlane", "-headless", "-noaudio"}},
      {"vorlane -ga\"me\" x", {"vorlane", "-game", "x"}},
      {"  vorlane   spiel/\xC3\xA4rger.win  ", {"vorlane", "spiel/\xC3\xA4rger.win"}},
      {"vorlane \"\"", {"vorlane", ""}},
  };
  for (const Case& c : cases) {
    ParseCommandLine(c.line);
    EXPECT_EQ(Parameters(), c.tokens) << c.line;
  }
}

TEST_F(CommandLineTest, OptionsMatchExactlyAndUnknownTokensAreStillParameters) {
  ParseCommandLine("vorlane -Headless -headlessx -noerrors");
  EXPECT_FALSE(g_CommandLine.headless);
  EXPECT_TRUE(g_CommandLine.noErrors);
  EXPECT_EQ(CommandLine_ParameterCount(), 4);  // the program path is counted and is no option
}

TEST_F(CommandLineTest, ValuedOptionsTakeTheNextTokenWhateverItIs) {
  // -game takes "-headless" as its file name, so that token no longer acts as an option.
  // -profiledump takes two tokens, the file and the seconds.
  ParseCommandLine("vorlane -game -headless -sleepmargin 3 -profiledump prof.txt 120 -output");
  EXPECT_EQ(g_CommandLine.gameFile, "-headless");
  EXPECT_FALSE(g_CommandLine.headless);
  EXPECT_EQ(g_CommandLine.sleepMargin, 3);
  EXPECT_EQ(SleepMargin, 3);
  EXPECT_EQ(g_CommandLine.profileFile, "prof.txt");
  EXPECT_EQ(g_CommandLine.profileSeconds, 120);
  EXPECT_TRUE(g_CommandLine.outputGiven);
  EXPECT_EQ(g_CommandLine.outputFile, "");  // a value missing at the end is empty
}

TEST_F(CommandLineTest, DebugOnlyWhileNoGameIsKnown) {
  ParseCommandLine("vorlane -debug");
  EXPECT_TRUE(g_CommandLine.debug);
  ParseCommandLine("vorlane -debug", /*gameKnown=*/true);
  EXPECT_FALSE(g_CommandLine.debug);
  g_CommandLine = CommandLineFlags{};
  // A game named earlier on the same line counts as known, just as the gameKnown argument does.
  ParseCommandLine("vorlane -game a.win -debug");
  EXPECT_FALSE(g_CommandLine.debug);
}

TEST_F(CommandLineTest, MonitorChoices) {
  ParseCommandLine("vorlane -monitor 2");
  EXPECT_EQ(g_CommandLine.monitorMode, kMonitorNumbered);
  EXPECT_EQ(g_CommandLine.monitorNumber, 2);
  ParseCommandLine("vorlane -monitor main");
  EXPECT_EQ(g_CommandLine.monitorMode, kMonitorMain);
  ParseCommandLine("vorlane -monitor span");
  EXPECT_EQ(g_CommandLine.monitorMode, kMonitorSpan);
}

TEST_F(CommandLineTest, ARestartKeepsLastingOptionsAndResetsThePerRunOnes) {
  ParseCommandLine("vorlane -minidump -noaudio -oldexec");
  EXPECT_TRUE(g_CommandLine.crashDumps);
  EXPECT_TRUE(g_CommandLine.noAudio);
  EXPECT_FALSE(g_CommandLine.runCode);
  // A restart line has no program path in front, so its first token must already be read as an
  // option. Of the earlier flags crashDumps stays, while noAudio and runCode return to their
  // defaults.
  ParseCommandLine("-game \"next.win\"");
  EXPECT_TRUE(g_CommandLine.crashDumps);
  EXPECT_FALSE(g_CommandLine.noAudio);
  EXPECT_TRUE(g_CommandLine.runCode);
  EXPECT_EQ(g_CommandLine.gameFile, "next.win");
}

TEST_F(CommandLineTest, BannerIsPrintedOnEveryParseEvenWithoutALine) {
  // Ends the fixture's capture and opens a new one, so that the text compared below comes from
  // this parse alone.
  testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  ParseCommandLine(nullptr);
  const std::string out = testing::internal::GetCapturedStdout();
  // TearDown ends a capture, so one has to be running again when the test finishes.
  testing::internal::CaptureStdout();
  EXPECT_EQ(out, "\n***************************************\n *     Vorlane v0.1.0.0    *\n***************************************\n");
}

TEST_F(CommandLineTest, JoinedArgumentsSplitBackIntoTheSameTokens) {
  // The argument with a space and a tab and the empty one survive only if joining quotes them.
  const char* argv[] = {"/opt/vorlane", "-game", "a b\tc.win", "", "-headless"};
  ParseCommandLine(CommandLine_Join(5, argv).c_str());
  EXPECT_EQ(Parameters(), (std::vector<std::string>{"/opt/vorlane", "-game", "a b\tc.win", "", "-headless"}));
  EXPECT_EQ(g_CommandLine.gameFile, "a b\tc.win");
  EXPECT_TRUE(g_CommandLine.headless);
}

TEST_F(CommandLineTest, OnlyTheFirstHundredTokensAreListed) {
  std::string line = "vorlane";
  for (int i = 0; i < 150; ++i) line += " t" + std::to_string(i);
  // The line holds 152 tokens: the program path, t0 to t149, and this option, which lies well
  // beyond the listed ones.
  line += " -headless";
  ParseCommandLine(line.c_str());
  EXPECT_EQ(CommandLine_ParameterCount(), kCommandLineMaxParameters);
  EXPECT_TRUE(g_CommandLine.headless);  // later tokens are still read as options
}

// The game an -exit names starts whole, however long its path: a cut path names another file.
TEST_F(CommandLineTest, TheExitGameRestartsWithItsWholePath) {
  const std::string saved = g_RunnerCommandLine;
  // The path is 7 + 5000 + 9 = 5016 characters long, more than the 4096 of Linux's PATH_MAX, so a
  // buffer of that size would cut it.
  g_CommandLine.exitGame = "/games/" + std::string(5000, 'g') + "/data.win";
  const std::string expected = "-game \"" + g_CommandLine.exitGame + "\"";
  Runner_PrepareRestart();
  EXPECT_EQ(g_RunnerCommandLine, expected);
  EXPECT_TRUE(g_RestartRequested);
  // The fixture does not reset these two globals, so the test restores them itself.
  g_RestartRequested = false;
  g_RunnerCommandLine = saved;
}

}  // namespace
