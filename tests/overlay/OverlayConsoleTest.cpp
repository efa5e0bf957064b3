// The Log window's captured text and its console: tokens, arguments, execution, completion and
// history.
#include <cstdarg>

#include "Files/Code/Code_Function.h"
#include "OverlayTestKit.h"

namespace {

// A console whose lines reach the log as the engine's writing consoles hand them over.
struct LogHookConsole : tagIConsole {
  bool Available() override { return true; }
  char* Output(const char* format, ...) override __attribute__((format(printf, 2, 3))) {
    char buffer[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    DebugOverlay_CaptureLogText(buffer);
    return nullptr;
  }
};

class OverlayConsole : public OverlayTest {
 protected:
  void SetUp() override {
    OverlayTest::SetUp();
    g_DebugConsole = &hook;
    g_ReleaseConsole = &hook;
  }
  std::string Run(const char* line) {
    VLLogWindow* w = DebugOverlay_LogWindow();
    snprintf(w->inputLine, sizeof w->inputLine, "%s", line);
    w->SubmitLine();
    return DebugOverlay_LogText();
  }
  LogHookConsole hook;
};

TEST_F(OverlayConsole, CommandEchoesThenRuns) {
  // The echo, the message, then the call's result.
  EXPECT_EQ(Run("show_debug_message \"hello\""), ">show_debug_message \"hello\"\nhello\nundefined\n");
  EXPECT_STREQ(DebugOverlay_LogWindow()->inputLine, "");
  ASSERT_NE(DebugOverlay_LogWindow()->historyLast, nullptr);
  EXPECT_STREQ(DebugOverlay_LogWindow()->historyLast->command, "show_debug_message \"hello\"");
}

TEST_F(OverlayConsole, UnknownNameIsReported) {
  EXPECT_EQ(Run("foo 1 2"), ">foo 1 2\nERROR : unknown command \"foo\"\n");
}

TEST_F(OverlayConsole, BlankLineRunsNothingAndKeepsNoHistory) {
  EXPECT_EQ(Run("   \t "), "");
  EXPECT_EQ(DebugOverlay_LogWindow()->historyFirst, nullptr);
}

TEST_F(OverlayConsole, TokensSplitAtWhiteSpaceWhateverTheQuotes) {
  char line[] = "show_debug_message \"hello world\"  x";
  std::vector<char*> tokens;
  DebugConsole_Tokenize(line, &tokens);
  ASSERT_EQ(tokens.size(), 4u);
  EXPECT_STREQ(tokens[1], "\"hello");
  EXPECT_STREQ(tokens[2], "world\"");
  EXPECT_STREQ(tokens[3], "x");
}

TEST_F(OverlayConsole, ArgumentTokensBecomeValues) {
  struct Case {
    const char* token;
    uint32_t kind;
    const char* text;
    double real;
  } cases[] = {
      {"\"hello", VALUE_STRING, "hell", 0},    // first and last characters dropped
      {"world\"", VALUE_STRING, "world\"", 0},  // no leading quote: the token as it is
      {"\"", VALUE_STRING, "", 0},              // a lone quote is the empty text
      {"\"\"", VALUE_STRING, "", 0},
      {"true", VALUE_BOOL, nullptr, 1},
      {"false", VALUE_BOOL, nullptr, 0},
      {"0x10", VALUE_REAL, nullptr, 16},
      {"2.5", VALUE_REAL, nullptr, 2.5},
      {"global", VALUE_OBJECT, nullptr, 0},
      {"words", VALUE_STRING, "words", 0},
  };
  for (const Case& c : cases) {
    RValue v;
    DebugConsole_ArgumentValue(&v, c.token);
    EXPECT_EQ(RValue_Kind(&v), c.kind) << c.token;
    if (c.text != nullptr) {
      EXPECT_STREQ(RValue_StringOrEmpty(&v), c.text) << c.token;
    } else if (c.kind != VALUE_OBJECT) {
      EXPECT_EQ(RValue_RealOf(&v), c.real) << c.token;
    }
    RValue_Free(&v);
  }
}

TEST_F(OverlayConsole, QuotedTwoWordArgumentArrivesAsTwoTexts) {
  // show_debug_message puts its further arguments into "{0}" of the first.
  EXPECT_EQ(Run("show_debug_message \"a{0}\" world\""), ">show_debug_message \"a{0}\" world\"\naworld\"\nundefined\n");
}

TEST_F(OverlayConsole, CompletionListsPrefixMatchesFirstShorterFirst) {
  std::vector<const char*> found;
  DebugConsole_FindCandidates(&found, "draw_sp");
  ASSERT_GE(found.size(), 3u);
  EXPECT_STREQ(found[0], "draw_sprite");
  bool prefixDone = false;
  for (size_t i = 0; i < found.size(); ++i) {
    const bool prefix = strncmp(found[i], "draw_sp", 7) == 0;
    EXPECT_FALSE(prefix && prefixDone) << found[i];
    if (!prefix) prefixDone = true;
    EXPECT_NE(strstr(found[i], "draw_sp"), nullptr);
    if (i > 0 && prefix == (strncmp(found[i - 1], "draw_sp", 7) == 0)) {
      EXPECT_LE(strlen(found[i - 1]), strlen(found[i]));
    }
  }
  VLLogWindow* w = DebugOverlay_LogWindow();
  DebugConsole_Complete(w, "draw_sp", 7);
  EXPECT_TRUE(w->candidatesOpen);
  EXPECT_EQ(w->selectedCandidate, 0);
  EXPECT_EQ(w->candidates.size(), found.size());
  w->candidatesOpen = false;
  DebugConsole_Complete(w, "draw_sp", 7);  // the same word again keeps the list as it was
  EXPECT_FALSE(w->candidatesOpen);
  DebugConsole_Complete(w, "d", 1);  // one character is too short
  EXPECT_EQ(w->completedLength, 7);
}

TEST_F(OverlayConsole, HistoryWrapsBothWays) {
  Run("foo");
  Run("bar");
  VLLogWindow* w = DebugOverlay_LogWindow();
  EXPECT_STREQ(DebugConsole_HistoryStep(w, true)->command, "bar");
  EXPECT_STREQ(DebugConsole_HistoryStep(w, true)->command, "foo");
  EXPECT_STREQ(DebugConsole_HistoryStep(w, true)->command, "bar");
  EXPECT_STREQ(DebugConsole_HistoryStep(w, false)->command, "foo");
}

TEST_F(OverlayConsole, LogKeepsItsNewestWholeLines) {
  std::string line(99, 'a');
  line += "\n";
  for (int i = 0; i < 110; ++i) {
    line[0] = static_cast<char>('A' + i % 26);
    DebugOverlay_CaptureLogText(line.c_str());
  }
  const std::string log = DebugOverlay_LogText();
  EXPECT_LE(log.size(), static_cast<size_t>(kLogTextLimit));
  EXPECT_EQ(log.size() % 100, 0u);  // only whole lines went
  EXPECT_EQ(log.back(), '\n');
  EXPECT_EQ(log[log.size() - 100], 'A' + 109 % 26);
  // One line longer than the limit has no break to cut at: it stays whole.
  DebugOverlay_LogClear();
  const std::string big(kLogTextLimit + 500, 'x');
  DebugOverlay_CaptureLogText(big.c_str());
  EXPECT_EQ(DebugOverlay_LogText().size(), big.size());
}

TEST_F(OverlayConsole, CrLfPairsCountAsOneBreak) {
  const std::string first = std::string(6000, 'a') + "\r\n";
  const std::string second = std::string(6000, 'b') + "\n\r";
  DebugOverlay_CaptureLogText(first.c_str());
  DebugOverlay_CaptureLogText(second.c_str());
  EXPECT_EQ(DebugOverlay_LogText(), second);
}

TEST_F(OverlayConsole, TypedLineRunsOnEnterAndTabOpensTheCandidates) {
  ShowOverlay(kOverlayBitLog);
  for (int i = 0; i < 3; ++i) Frame();  // the input line takes the focus
  TypeLine("foo", kKeyEnter);
  EXPECT_EQ(DebugOverlay_LogText(), ">foo\nERROR : unknown command \"foo\"\n");
  VLLogWindow* w = DebugOverlay_LogWindow();
  EXPECT_STREQ(w->inputLine, "");
  TypeLine("draw_sp", kKeyTab);
  EXPECT_TRUE(w->candidatesOpen);
  ASSERT_FALSE(w->candidates.empty());
  EXPECT_STREQ(w->candidates[0], "draw_sprite");
}

// Typed characters reach the input line as the window's character messages carry them, UTF-16
// units: a character above U+FFFF comes as two, and the line must stay UTF-8 (this build of the
// library keeps the basic plane only, so the pair reads as the replacement character; a lone
// second half is dropped).
TEST_F(OverlayConsole, SurrogatePairTypedIntoTheInputLineKeepsItUtf8) {
  DebugOverlay_InstallHooks();
  ShowOverlay(kOverlayBitLog);
  for (int i = 0; i < 3; ++i) Frame();  // the input line takes the focus
  for (int32_t unit : {int32_t{'a'}, 0xD83D, 0xDE00, 0xDE00, int32_t{'b'}}) g_IOHooks.overlayChar(unit);
  Frame();
  EXPECT_STREQ(DebugOverlay_LogWindow()->inputLine, "a\xEF\xBF\xBD" "b");
  g_IOHooks.overlayChar = nullptr;
}

TEST_F(OverlayConsole, LogWindowDrawsTheConsoleEveryFrame) {
  DebugOverlay_CaptureLogText(std::string(kLogTextLimit, 'z').c_str());
  ShowOverlay(kOverlayBitLog);
  for (int i = 0; i < 3; ++i) Frame();
  EXPECT_TRUE(DebugOverlay_LogWindow()->open);
}

}  // namespace
