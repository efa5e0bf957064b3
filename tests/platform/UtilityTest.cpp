/*
 * Pins down the small helpers for paths, hashing, number rounding, text, environment and the debug
 * console, mostly through tables of inputs and results. Texts that the helpers allocate pass
 * through TakeText, which copies them and then frees them with the engine's allocator. The printf
 * test swaps the global console for one that captures output, and has to put the old one back.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Files/Code/Code_Utility.h"
#include "Platform/MemoryManager.h"
#include "ConsoleCapture.h"

namespace {

// Takes an engine-allocated text, answers it as a string and frees it.
std::string TakeText(char* text) {
  // A null result becomes "<null>", so a helper that returned null where empty text is expected
  // would fail the comparison.
  std::string copy = text ? text : "<null>";
  MemoryManager_Free(text);
  return copy;
}

// Both kinds of slash separate, and the cut is at the last one: "a/b\c.txt" gives "a/b", or "a/b\"
// with keep. No separator or a null path gives empty text, not null.
TEST(Utility, PathGetDirectory) {
  struct Case {
    const char* path;
    bool keep;
    const char* expected;
  } cases[] = {
      {"a/b\\c.txt", false, "a/b"}, {"a/b\\c.txt", true, "a/b\\"}, {"file.txt", false, ""},
      {"file.txt", true, ""},       {"/x", false, ""},             {"/x", true, "/"},
      {"", true, ""},               {nullptr, true, ""},           {"d\xc3\xa9j\xc3\xa0/v\xc3\xa9", false, "d\xc3\xa9j\xc3\xa0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TakeText(Path_GetDirectory(c.path, c.keep)), c.expected)
        << (c.path ? c.path : "null") << (c.keep ? " keep" : "");
  }
}

// The hash eats four bytes at a time, so lengths 1, 2, 3, 13 and 43 also cover the leftover bytes.
// The length is passed because the zero bytes would end a C string early.
TEST(Utility, MurmurHashMatchesThePublishedVectors) {
  struct Case {
    const char* bytes;
    size_t length;
    uint32_t seed;
    uint32_t expected;
  } cases[] = {
      {"", 0, 0, 0},
      {"", 0, 1, 0x514E28B7},
      {"", 0, 0xFFFFFFFF, 0x81F16F39},
      {"\0\0\0\0", 4, 0, 0x2362F9DE},
      {"\xff\xff\xff\xff", 4, 0, 0x76293B50},
      {"\x21\x43\x65\x87", 4, 0, 0xF55B516B},
      {"\x21\x43\x65", 3, 0, 0x7E4A8634},
      {"\x21\x43", 2, 0, 0xA0F7B07A},
      {"\x21", 1, 0, 0x72661CF4},
      {"aaaa", 4, 0x9747B28C, 0x5A97808A},
      {"abcd", 4, 0x9747B28C, 0xF0478627},
      {"Hello, world!", 13, 0x9747B28C, 0x24884CBA},
      {"The quick brown fox jumps over the lazy dog", 43, 0x9747B28C, 0x2FA826CD},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hash_Murmur3(c.bytes, c.length, c.seed), c.expected) << '"' << c.bytes << '"';
  }
  EXPECT_EQ(Hash_String(""), 0u);
  EXPECT_EQ(Hash_String("abcd"), Hash_Murmur3("abcd", 4, 0));
}

TEST(Utility, NextPowerOfTwoAndFloatWrap) {
  // Rounds up and leaves exact powers alone; 0 stays 0, and 0x80000000 is the highest power that
  // fits 32 bits.
  const uint32_t powers[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 4}, {5, 8}, {64, 64}, {65, 128}, {0x80000000u, 0x80000000u}};
  for (const auto& p : powers) EXPECT_EQ(NextPowerOfTwo(p[0]), p[1]) << p[0];

  // The result lies from 0 up to but not including the limit: -1 in 4 gives 3, 4 in 4 gives 0. A
  // zero or negative limit returns the value unchanged.
  const float wraps[][3] = {{-1, 4, 3}, {9, 4, 1}, {2, 0, 2}, {2, -3, 2}, {0, 4, 0}, {4, 4, 0}, {3.5f, 4, 3.5f}, {-8, 4, 0}};
  for (const auto& w : wraps) EXPECT_FLOAT_EQ(FloatWrap(w[0], w[1]), w[2]) << w[0] << " in " << w[1];
}

TEST(Utility, TextHelpers) {
  EXPECT_TRUE(StrEqual("abc", "abc"));
  EXPECT_FALSE(StrEqual("abc", "abd"));
  EXPECT_FALSE(StrEqual("abc", "ab"));
  EXPECT_FALSE(StrEqual("abc", nullptr));
  EXPECT_TRUE(StrEqual(nullptr, nullptr));

  EXPECT_STREQ(String_Empty(), "");
  // Compares addresses, not characters: both calls must return the same pointer.
  EXPECT_EQ(String_Empty(), String_Empty());
  EXPECT_FALSE(PlatformStub_False());

  const char16_t wide[] = {u'H', u'i', 0x00E9, 0x263A, 0};
  // Each unit keeps its low byte, so 0x263A becomes 0x3A, a colon.
  EXPECT_EQ(TakeText(String_Narrow(wide)), std::string("Hi\xe9\x3a"));
  EXPECT_EQ(TakeText(String_Narrow(u"")), "");
}

TEST(Utility, GetEnvUTF8) {
  setenv("VORLANE_TEST_ENV", "caf\xc3\xa9", 1);
  EXPECT_EQ(TakeText(GetEnvUTF8("VORLANE_TEST_ENV")), "caf\xc3\xa9");
  unsetenv("VORLANE_TEST_ENV");
  EXPECT_EQ(GetEnvUTF8("VORLANE_TEST_ENV"), nullptr);
  EXPECT_EQ(GetEnvUTF8(nullptr), nullptr);
}

using CapturingConsole = TestConsoleCapture;

TEST(Utility, DebugConsolePrintfFormatsAndTruncatesToItsBuffer) {
  CapturingConsole capture;
  tagIConsole* saved = g_DebugConsole;
  g_DebugConsole = &capture;
  DebugConsole_Printf("worker %d: %s\n", 3, "100%");
  EXPECT_EQ(capture.text, "worker 3: 100%\n");
  capture.text.clear();
  // 1023 characters and the terminator fill a buffer of 1024.
  DebugConsole_Printf("%s", std::string(5000, 'x').c_str());
  EXPECT_EQ(capture.text, std::string(1023, 'x'));
  // The capture lives on this stack frame, so the global must stop pointing at it before the test
  // returns.
  g_DebugConsole = saved;
}

TEST(Utility, DummyConsoleIsAvailableAndSilent) {
  tagIConsole* console = new DummyConsole;
  EXPECT_TRUE(console->Available());
  EXPECT_EQ(console->Output("dropped %d", 1), nullptr);
  delete console;
}

}  // namespace
