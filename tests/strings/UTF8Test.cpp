// The UTF-8 routines and the placeholder formatter: widths, decoding and encoding, counting,
// comparing, searching back, case mapping and "{n}" replacement.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_UTF8.h"
#include "Platform/MemoryManager.h"

namespace {

std::string Format(const char* format, std::vector<const char*> texts, bool escapes) {
  size_t length = 0;
  char* block = String_FormatPlaceholders(format, texts.data(), static_cast<int32_t>(texts.size()), escapes, &length);
  std::string out(block, length);
  VL_FREE(block);
  return out;
}

}  // namespace

TEST(UTF8, WidthByLeadByteTakesStrayContinuationBytesAsLeads) {
  EXPECT_EQ(UTF8_CharWidth(0xF0), 4);
  EXPECT_EQ(UTF8_CharWidth(0xE2), 3);
  EXPECT_EQ(UTF8_CharWidth(0xC3), 2);
  EXPECT_EQ(UTF8_CharWidth(0x41), 1);
  EXPECT_EQ(UTF8_CharWidth(0xA9), 3);  // bit 5 set
  EXPECT_EQ(UTF8_CharWidth(0x85), 2);
  // ...but the count skips continuation bytes wherever they stand.
  EXPECT_EQ(UTF8_Length("\xA9\x85"), 0);
  EXPECT_EQ(UTF8_Length("a\xE2\x82\xAC\xF0\x9F\x98\x80z"), 4);
  // Long texts are counted a word at a time: characters straddle the words at every offset.
  for (size_t lead = 0; lead < 9; ++lead) {
    std::string text(lead, 'x');
    for (int i = 0; i < 7; ++i) text += "\xE2\x82\xAC\xC3\xA9\xF0\x9F\x98\x80";
    EXPECT_EQ(UTF8_Length(text.c_str()), static_cast<int32_t>(lead) + 21) << lead;
  }
}

TEST(UTF8, EncodeAndDecodeRoundTrip) {
  struct Case {
    uint32_t code;
    std::string bytes;
  };
  const Case cases[] = {
      {0x41, "A"}, {0xE9, "\xC3\xA9"}, {0x20AC, "\xE2\x82\xAC"}, {0x1F600, "\xF0\x9F\x98\x80"}, {0x7FF, "\xDF\xBF"},
  };
  for (const Case& c : cases) {
    char buffer[kUTF8MaxCharBytes] = {};
    const int32_t n = UTF8_EncodeChar(buffer, c.code);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), c.bytes) << std::hex << c.code;
    const char* p = c.bytes.c_str();
    EXPECT_EQ(UTF8_GetChar(&p), c.code);
    EXPECT_EQ(p, c.bytes.c_str() + c.bytes.size());
  }
  char buffer[8] = {};
  char* write = buffer;
  UTF8_AddChar(&write, 0x20AC);
  UTF8_AddChar(&write, 'x');
  EXPECT_EQ(std::string(buffer), "\xE2\x82\xAC" "x");
}

TEST(UTF8, SteppingNeverPassesTheTerminatorOfATruncatedCharacter) {
  // A 4-byte lead followed by one continuation byte, then the end of the text.
  const char text[] = "\xF0\x9F";
  const char* p = text;
  UTF8_GetChar(&p);
  EXPECT_EQ(p, text + 2);
  EXPECT_EQ(UTF8_GetChar(&p), 0u);
  EXPECT_EQ(p, text + 2);
  EXPECT_EQ(UTF8_Next(text), text + 2);
  const char lone[] = "\xE2";
  int64_t stepped = 0;
  EXPECT_EQ(UTF8_Skip(lone, 5, &stepped), lone + 1);
  EXPECT_EQ(stepped, 1);
}

TEST(UTF8, CompareNStopsAfterNCharactersOrWhereAEnds) {
  EXPECT_EQ(UTF8_CompareN("abcX", "abcY", 3), 0);
  EXPECT_LT(UTF8_CompareN("abcX", "abcY", 4), 0);
  EXPECT_EQ(UTF8_CompareN("aX", "aY", 0), 0);  // only the first character
  EXPECT_EQ(UTF8_CompareN("aX", "aY", 1), 0);
  EXPECT_EQ(UTF8_CompareN("b", "a", 1), 1);
  EXPECT_EQ(UTF8_CompareN("ab", "ab", 10), 0);
  EXPECT_EQ(UTF8_CompareN("\xE2\x82\xAC", "A", 1), 0x20AC - 0x41);  // code points, not bytes
}

TEST(UTF8, CompareNoCaseMapsBothSidesButAnswersTheCodePointsAsRead) {
  EXPECT_EQ(UTF8_CompareNoCase("Hello", "hELLO"), 0);
  EXPECT_EQ(UTF8_CompareNoCase("\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89"), 0);  // Été / éTÉ
  EXPECT_EQ(UTF8_CompareNoCase("Ab", "aC"), 'b' - 'C');
  EXPECT_EQ(UTF8_CompareNoCase("ab", "abc"), -'c');
}

TEST(UTF8, FindLastOf2FindsEitherSeparatorOrTheEnd) {
  const char path[] = "dir\\sub/file\\name.txt";
  EXPECT_EQ(UTF8_FindLastOf2(path, '/', '\\'), strrchr(path, '\\'));
  const char mixed[] = "a\\b/c";
  EXPECT_EQ(UTF8_FindLastOf2(mixed, '/', '\\'), mixed + 3);
  EXPECT_EQ(UTF8_FindLastOf2("plain\xE2\x82\xAC", '/', '\\'), nullptr);
  const char text[] = "abc";
  EXPECT_EQ(UTF8_FindLastOf2(text, 0, 'z'), text + 3);  // a zero character finds the end
  EXPECT_EQ(UTF8_FindLastOf2(text, 'a', 'z'), text);
  // Only ASCII characters can match: 0xE9 taken as a signed byte is negative.
  EXPECT_EQ(UTF8_FindLastOf2("\xC3\xA9", 0xE9, 0xE9), nullptr);
}

TEST(UTF8, CaseMappingIsTheEnginesOwnWhateverTheLocale) {
  // The C locale maps nothing above ASCII; the engine's mapping must not change with it.
  setlocale(LC_ALL, "C");
  EXPECT_EQ(UTF8_ToLower(0xC9), 0xE9u);   // É
  EXPECT_EQ(UTF8_ToUpper(0xE9), 0xC9u);
  EXPECT_EQ(UTF8_ToLower(0x0410), 0x0430u);  // Cyrillic A
  EXPECT_EQ(UTF8_ToUpper(0x03C9), 0x03A9u);  // omega
  EXPECT_EQ(UTF8_ToLower(0x0130), 0x69u);    // dotted capital I: simple mapping
  EXPECT_EQ(UTF8_ToUpper(0xDF), 0xDFu);      // sharp s has no one-character upper case
  EXPECT_EQ(UTF8_ToLower(0x100), 0x101u);    // alternating pairs
  EXPECT_EQ(UTF8_ToLower(0x101), 0x101u);
  EXPECT_EQ(UTF8_ToLower(0x10400), 0x10400u);  // above 0xFFFF: never mapped
  EXPECT_EQ(UTF8_ToLower('1'), static_cast<uint32_t>('1'));
  EXPECT_TRUE(UTF8_IsUpper('Q'));
  EXPECT_FALSE(UTF8_IsUpper('q'));
  EXPECT_TRUE(UTF8_IsLower(0xE9));
}

TEST(UTF8, PlaceholdersAreReplacedInIndexOrder) {
  struct Case {
    const char* format;
    std::vector<const char*> texts;
    bool escapes;
    const char* expected;
  };
  const Case cases[] = {
      {"{0}+{1}", {"1", "2"}, true, "1+2"},
      {"{0} and {0}", {"x"}, true, "x and x"},
      {"{2} stays", {"a", "b"}, true, "{2} stays"},
      {"{{0}}", {"1"}, true, "{0}"},        // escaped braces, the inner text is no placeholder
      {"{{0}}", {"1"}, false, "{1}"},       // unescaped: the second brace starts the placeholder
      {"{{x}} {0}", {}, true, "{{x}} {0}"},  // no texts: the format as it is
      {"lone { and } {00} {1", {"a", "b"}, true, "lone { and } {00} {1"},
      {"\xE2\x82\xAC{0}\xE2\x82\xAC", {"\xC3\xA9"}, true, "\xE2\x82\xAC\xC3\xA9\xE2\x82\xAC"},
      {"{1}{0}", {"a", "b"}, false, "ba"},
  };
  for (const Case& c : cases) EXPECT_EQ(Format(c.format, c.texts, c.escapes), c.expected) << c.format;
}

TEST(UTF8, PlaceholdersFromIndex1000OnKeepTheirClosingBrace) {
  std::vector<const char*> texts(1001, "v");
  EXPECT_EQ(Format("{999}|{1000}", texts, true), "v|v}");
  EXPECT_EQ(Format("{1001}", texts, true), "{1001}");
}
