// The string built-ins as scripts see them: character positions, searching, case and classes,
// repeat and replace, trimming, splitting, joining, per-character callbacks and formatting,
// with their reports and warnings.
#include <clocale>
#include <cmath>
#include <string>
#include <vector>

#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_String.h"
#include "strings/StringTestKit.h"

namespace {

// One call of a built-in and the text its result must read as. Keeping each argument a string lets
// one table mix texts and numbers; AddArgs turns them into call arguments.
struct TextCase {
  BuiltinFunction f;
  std::vector<std::string> args;  // texts; "#n" is the number n
  std::string expected;
};

// Arguments are appended in table order, after any the caller has already added. "#-3" becomes the
// real -3 through std::stod, which throws when no number follows the '#'. A text of two or more
// characters that starts with '#' therefore can't be written in a table, while "a#b" or a lone "#"
// stays a text.
void AddArgs(BuiltinCall& call, const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a.size() > 1 && a[0] == '#') {
      call.Real(std::stod(a.substr(1)));
    } else {
      // Passing c_str() means a zero byte inside an argument would end the text there.
      call.Text(a.c_str());
    }
  }
}

// Like TextCase, but the result is compared as a double with exact equality, so the expected
// values should be exactly representable, as the whole numbers used here are.
struct NumberCase {
  BuiltinFunction f;
  std::vector<std::string> args;
  double expected;
};

// Each case gets its own BuiltinCall, so neither arguments nor result carry over from the case
// before. A failure names the case by its index in the table, counted from 0.
void ExpectTextCases(const std::vector<TextCase>& cases) {
  for (size_t i = 0; i < cases.size(); ++i) {
    BuiltinCall call;
    AddArgs(call, cases[i].args);
    EXPECT_EQ(ResultText(call.Run(cases[i].f)), cases[i].expected) << "case " << i;
  }
}

void ExpectNumberCases(const std::vector<NumberCase>& cases) {
  for (size_t i = 0; i < cases.size(); ++i) {
    BuiltinCall call;
    AddArgs(call, cases[i].args);
    EXPECT_EQ(ResultReal(call.Run(cases[i].f)), cases[i].expected) << "case " << i;
  }
}

// A 3-byte and a 4-byte character.
const char kEuro[] = "\xE2\x82\xAC";
// U+1F600, which is 128512 in decimal, the number the chr test passes.
const char kGrin[] = "\xF0\x9F\x98\x80";

}  // namespace

// ---- Characters and positions ------------------------------------------------------------------

TEST_F(StringBuiltinTest, ChrEncodesCodePointsAndAnsiCharKeepsOneByte) {
  // chr takes a whole code point and answers its UTF-8 bytes; ansi_char answers one raw byte, so
  // 200 gives a lone C8 that is not valid UTF-8. For 321, which is 0x141, the low byte is 0x41,
  // 'A'. Code 0 gives the empty text in both.
  ExpectTextCases({
      {F_chr, {"#65"}, "A"},
      {F_chr, {"#8364"}, kEuro},  // 0x20AC: the three bytes E2 82 AC
      {F_chr, {"#128512"}, kGrin},
      {F_chr, {"#0"}, ""},
      {F_ansi_char, {"#200"}, "\xC8"},
      {F_ansi_char, {"#321"}, "A"},  // low 8 bits
      {F_ansi_char, {"#0"}, ""},
  });
  // The tables only make real arguments, so the int32 form of a code point is tried by hand. The
  // size is in bytes: three for this one character.
  BuiltinCall call;
  EXPECT_EQ(ResultText(call.Int32(0x20AC).Run(F_chr)).size(), 3u);
}

TEST_F(StringBuiltinTest, LengthsCountCharactersOrBytes) {
  // Two characters in 3 + 4 = 7 bytes, so a count of bytes can't pass for a count of characters.
  const std::string two = std::string(kEuro) + kGrin;
  ExpectNumberCases({
      {F_string_length, {two}, 2},
      {F_string_byte_length, {two}, 7},
      {F_string_length, {""}, 0},
      {F_ord, {kEuro}, 0x20AC},
      {F_ord, {""}, 0},
      {F_string_length, {"#12.5"}, 5},  // numbers by their text form, "12.50"
  });
}

TEST_F(StringBuiltinTest, CharAtAndOrdAtClampOrGiveEmptyAndMinusOne) {
  // Three characters in five bytes: the 'c' is character 3 but byte 5, which shows whether
  // positions step by characters.
  const std::string text = std::string("a") + kEuro + "c";
  // Positions start at 1. Position 0 is raised to 1, but a position past the end is not lowered to
  // the last character; it gives the empty text.
  ExpectTextCases({
      {F_string_char_at, {text, "#0"}, "a"},
      {F_string_char_at, {text, "#1"}, "a"},
      {F_string_char_at, {text, "#2"}, kEuro},
      {F_string_char_at, {text, "#3"}, "c"},
      {F_string_char_at, {text, "#4"}, ""},
      {F_string_char_at, {text, "#9"}, ""},
  });
  // With three characters, position 4 is just past the end and answers 0, while 5 and beyond
  // answer -1. Positions below 1 read the first character.
  ExpectNumberCases({
      {F_string_ord_at, {text, "#2"}, 0x20AC},
      {F_string_ord_at, {text, "#4"}, 0},
      {F_string_ord_at, {text, "#5"}, -1},
      {F_string_ord_at, {text, "#-3"}, 'a'},
  });
}

TEST_F(StringBuiltinTest, ByteAccessClampsReadsAndRefusesWritesOutOfRange) {
  // These positions count bytes: the second byte of E2 82 AC is 82. Unlike string_char_at, a read
  // past the end is pulled back to the last byte, so position 99 of "abc" gives 'c'.
  ExpectNumberCases({
      {F_string_byte_at, {kEuro, "#2"}, 0x82},
      {F_string_byte_at, {"abc", "#-5"}, 'a'},
      {F_string_byte_at, {"abc", "#99"}, 'c'},
      {F_string_byte_at, {"", "#1"}, 0},  // no byte: answers 0, never reads before the text
  });
  ExpectTextCases({
      {F_string_set_byte_at, {"abc", "#2", "#88"}, "aXc"},
      {F_string_set_byte_at, {"abc", "#2", "#0"}, "a"},  // a zero byte ends the text
  });
  // A write is not clamped as a read is. Position 4 of a three-byte text leaves the text as it was
  // and makes a report, where clamping would have overwritten the 'c'.
  BuiltinCall call;
  call.Text("abc").Real(4).Real(88);
  EXPECT_EQ(ResultText(call.Run(F_string_set_byte_at)), "abc");
  EXPECT_EQ(LastReport(), "string_set_byte_at : index beyond end of string");
}

TEST_F(StringBuiltinTest, CopyInsertAndDeleteByCharacterPosition) {
  const std::string text = std::string("h") + kEuro + "llo";
  // Inserting at 2 puts the new text before character 2, and positions outside the text go to its
  // nearer end. For deletion -1 means the last character, and a negative count runs backwards from
  // the start: from 3 with count -2 it removes 'c' and 'b', leaving "ade". string_copy with a
  // negative count gives the empty text instead.
  ExpectTextCases({
      {F_string_copy, {text, "#2", "#2"}, std::string(kEuro) + "l"},
      {F_string_copy, {"abc", "#1", "#-3"}, ""},
      {F_string_copy, {"abc", "#7", "#2"}, ""},
      {F_string_copy, {"abc", "#0", "#99"}, "abc"},
      {F_string_insert, {"XY", "abc", "#2"}, "aXYbc"},
      {F_string_insert, {"XY", "abc", "#0"}, "XYabc"},
      {F_string_insert, {"XY", "abc", "#50"}, "abcXY"},
      {F_string_delete, {"abcde", "#-1", "#1"}, "abcd"},
      {F_string_delete, {"abcde", "#0", "#1"}, "bcde"},
      {F_string_delete, {"abcde", "#3", "#-2"}, "ade"},
      {F_string_delete, {"abcde", "#2", "#99"}, "a"},
      {F_string_delete, {text, "#2", "#1"}, "hllo"},
  });
}

TEST_F(StringBuiltinTest, DeleteOutsideTheTextWarnsAndAnswersItUnchanged) {
  // The nearest positions outside five characters on either side: 6 is one past the last, and
  // since -1 is the last character, -6 is one before the first.
  for (const char* position : {"#6", "#-6"}) {
    BuiltinCall call;
    call.Text("abcde");
    AddArgs(call, {position, "#1"});
    // This warning is looked for in the printed output, not through LastReport. The result stays
    // in the call, so it can be checked after the capture ends.
    const std::string printed = CapturedOutput([&] { call.Run(F_string_delete); });
    EXPECT_NE(printed.find("string_delete :: index is not within the string bounds."), std::string::npos);
    EXPECT_EQ(ResultText(call.result), "abcde");
  }
  // An empty text has no position inside its bounds, so even position 1 warns.
  BuiltinCall empty;
  empty.Text("").Real(1).Real(1);
  EXPECT_NE(CapturedOutput([&] { empty.Run(F_string_delete); }).find("string_delete"), std::string::npos);
}

// ---- Searching ------------------------------------------------------------------------------------

TEST_F(StringBuiltinTest, SearchesCountCharactersAndCompareBytes) {
  // Five characters in seven bytes, with "bc" at characters 2 and 4. A search that answered byte
  // offsets would be two too high after the first character.
  const std::string text = std::string(kEuro) + "bcbc";
  // An empty search text has its own rule in each built-in: the first position is 1 even in an
  // empty text, the last position is the text's length, and the count is its number of characters.
  // Counting includes overlaps, so "aa" occurs twice in "aaa". A start of -1 for string_pos_ext
  // finds nothing here, though "bc" is present.
  ExpectNumberCases({
      {F_string_pos, {"", ""}, 1},
      {F_string_pos, {"", "abc"}, 1},
      {F_string_pos, {"c", text}, 3},
      {F_string_pos, {"x", "abc"}, 0},
      {F_string_pos, {"abcd", "abc"}, 0},
      {F_string_pos_ext, {"bc", text, "#3"}, 4},
      {F_string_pos_ext, {"bc", text, "#-1"}, 0},
      {F_string_last_pos, {"", "abcd"}, 4},
      {F_string_last_pos, {"bc", text}, 4},
      {F_string_last_pos, {kEuro, text}, 1},
      {F_string_last_pos, {"", ""}, 0},
      {F_string_last_pos_ext, {"bc", text, "#3"}, 2},  // only matches starting at or before 3
      {F_string_last_pos_ext, {"bc", text, "#4"}, 4},
      {F_string_last_pos_ext, {kEuro, text, "#0"}, 0},
      {F_string_last_pos_ext, {"c", text, "#99"}, 5},  // a start past the end reports true positions
      {F_string_count, {"aa", "aaa"}, 2},
      {F_string_count, {"x", "abc"}, 0},
      {F_string_count, {"", text}, 5},
  });
  // Here the searched text comes first and the affix second, the reverse of string_pos. An affix
  // longer than the text never matches, and an empty one does.
  BuiltinCall yes;
  EXPECT_TRUE(RValue_TruthOf(&yes.Text("abc").Text("ab").Run(F_string_starts_with)));
  BuiltinCall no;
  EXPECT_FALSE(RValue_TruthOf(&no.Text("ab").Text("abc").Run(F_string_ends_with)));
  BuiltinCall emptyAffix;
  EXPECT_TRUE(RValue_TruthOf(&emptyAffix.Text("abc").Text("").Run(F_string_ends_with)));
  EXPECT_EQ(RValue_Kind(&emptyAffix.result), VALUE_BOOL);
}

// ---- Case, classes, repeat, replace ----------------------------------------------------------------

TEST_F(StringBuiltinTest, CaseMappingCoversLatin1AndLeavesAstralCharactersUnderTheCLocale) {
  // The locale belongs to the whole process and stays set after the test, so a test whose
  // expectations depend on it sets it itself.
  setlocale(LC_ALL, "C");
  // Some literals are split because a hex escape takes every hex digit that follows: "\x9F"
  // directly followed by 'e' would be read as one longer escape. Numbers are mapped by their text
  // form, so 1.5 gives "1.50".
  ExpectTextCases({
      {F_string_lower, {"\xC3\x80\xC3\x89Z"}, "\xC3\xA0\xC3\xA9z"},  // ÀÉZ -> àéz
      {F_string_upper, {"stra\xC3\x9F" "e"}, "STRA\xC3\x9F" "E"},    // ß has no one-letter upper case
      {F_string_upper, {std::string("a") + kGrin}, std::string("A") + kGrin},
      {F_string_lower, {"\xF0\x90\x90\x80"}, "\xF0\x90\x90\x80"},      // U+10400 is not mapped
      {F_string_upper, {"#1.5"}, "1.50"},
  });
}

TEST_F(StringBuiltinTest, ClassFiltersKeepOnlyAsciiLettersAndDigits) {
  // Letters are held to ASCII as strictly as digits are: the two-byte é is dropped whole, and so
  // are the space, the hyphen and the underscore.
  ExpectTextCases({
      {F_string_digits, {"a1\xD9\xA3" "2"}, "12"},  // the Arabic-Indic digit is dropped
      {F_string_letters, {"a1\xC3\xA9 b"}, "ab"},
      {F_string_lettersdigits, {"a-1_B"}, "a1B"},
  });
}

TEST_F(StringBuiltinTest, RepeatAndReplace) {
  // Replacement goes from left to right and does not reuse matched bytes: in "aaa" the first "aa"
  // becomes "b" and the single 'a' left over stays, giving "ba", although string_count finds two
  // matches there. An empty search text changes nothing. In string_hash_to_newline a backslash
  // before '#' keeps the '#' and is itself removed, while other backslashes stay.
  ExpectTextCases({
      {F_string_repeat, {"ab", "#3"}, "ababab"},
      {F_string_repeat, {"ab", "#0"}, ""},
      {F_string_repeat, {"ab", "#-4"}, ""},
      {F_string_replace, {"a-b-c", "-", "+"}, "a+b-c"},
      {F_string_replace_all, {"a-b-c", "-", "+"}, "a+b+c"},
      {F_string_replace_all, {"aaa", "aa", "b"}, "ba"},
      {F_string_replace_all, {"abc", "", "x"}, "abc"},
      {F_string_replace_all, {std::string(kEuro) + "1" + kEuro, kEuro, "E"}, "E1E"},
      {F_string_replace, {"abc", "abcd", "x"}, "abc"},
      {F_string_hash_to_newline, {"a#b"}, "a\r\nb"},
      {F_string_hash_to_newline, {"a\\#b\\n"}, "a#b\\n"},
  });
}

TEST_F(StringBuiltinTest, RepeatPastTheLongestStringIsRefusedWithoutAllocating) {
  // 2^30 copies of 2 bytes is one byte past the longest string record; the size is computed in
  // 64 bits, so it neither wraps to a small block nor tries to build 2 GiB.
  BuiltinCall call;
  // 2 * 1073741824 = 2147483648, against a limit of 2147483647.
  call.Text("ab").Real(1073741824.0);
  EXPECT_EQ(RValue_Kind(&call.Run(F_string_repeat)), VALUE_UNDEFINED);
  EXPECT_EQ(LastReport(), "string_repeat :: result would be longer than 2147483647 bytes");
  BuiltinCall wide;
  // 8 * 2147483647 = 17179869176, which cut to 32 bits would be -8. This product passes the 32-bit
  // range several times over, not by a single byte.
  wide.Text("abcdefgh").Real(2147483647.0);
  EXPECT_EQ(RValue_Kind(&wide.Run(F_string_repeat)), VALUE_UNDEFINED);
}

// ---- Trimming ---------------------------------------------------------------------------------------

TEST_F(StringBuiltinTest, TrimRemovesUnicodeWhiteSpace) {
  // In front stand U+00A0, U+3000, a space and a tab; behind stand U+0085 and U+00A0. The space
  // inside "mid dle" has to survive each trim.
  const std::string text = "\xC2\xA0\xE3\x80\x80 \tmid dle\xC2\x85\xC2\xA0";
  ExpectTextCases({
      {F_string_trim, {text}, "mid dle"},
      {F_string_trim_start, {text}, "mid dle\xC2\x85\xC2\xA0"},
      {F_string_trim_end, {text}, "\xC2\xA0\xE3\x80\x80 \tmid dle"},
      {F_string_trim, {"\x1C" "a\x1C"}, "\x1C" "a\x1C"},  // 0x1C is no white space
      {F_string_trim, {" \t "}, ""},
  });
}

TEST_F(StringBuiltinTest, TrimBySetRetriesTheSetFromItsFirstMember) {
  TextArray set({"ab", "c", ""});  // the empty member must not stall the loop
  struct Case {
    BuiltinFunction f;
    const char* text;
    const char* expected;
  };
  // Traced for the first case: "cabcab-c" loses "c", then "ab", then "c", then "ab", and stops at
  // '-', which no member matches. One pass over the set would stop too early, since "ab" has to be
  // tried again after "c" was removed.
  const Case cases[] = {
      {F_string_trim_start, "cabcab-c", "-c"},
      {F_string_trim_end, "c-abcab", "c-"},
      {F_string_trim, "abc-x-cab", "-x-"},
      {F_string_trim, "abcc", ""},
  };
  for (const Case& c : cases) {
    BuiltinCall call;
    call.Text(c.text).Value(set.v);
    EXPECT_EQ(ResultText(call.Run(c.f)), c.expected) << c.text;
  }
}

TEST_F(StringBuiltinTest, TrimReportsWrongCountsAndSetsThatAreNotTexts) {
  BuiltinCall three;
  three.Text("a").Text("b").Text("c");
  EXPECT_EQ(RValue_Kind(&three.Run(F_string_trim_start)), VALUE_UNDEFINED);
  // Reports are compared whole, so spacing counts: this one has no space before its colons, while
  // those of string_trim and string_trim_end do.
  EXPECT_EQ(LastReport(), "string_trim_start:: function expects either 1 or 2 arguments");
  // The count of 0 is handed over in place of the three arguments the call holds, which tests the
  // lower end of the allowed range.
  EXPECT_EQ(RValue_Kind(&three.RunWith(F_string_trim, 0)), VALUE_UNDEFINED);
  EXPECT_EQ(LastReport(), "string_trim :: function expects either 1 or 2 arguments");

  TextArray set({"a"});
  // The first member is a valid text and only the second is a number, so the check has to look
  // past the first. string_split_ext differs: it accepts numbers as separators by their text form.
  set.SetReal(1, 3);
  BuiltinCall mixed;
  mixed.Text("aba").Value(set.v);
  EXPECT_EQ(RValue_Kind(&mixed.Run(F_string_trim_end)), VALUE_UNDEFINED);
  EXPECT_EQ(LastReport(), "string_trim_end :: argument1 should be an array of strings");

  // Without this the report of the previous call would still be there, and the check below for a
  // non-empty report would prove nothing.
  Error_ClearLast();
  BuiltinCall notArray;
  notArray.Text("aba").Real(2);
  EXPECT_EQ(RValue_Kind(&notArray.Run(F_string_trim)), VALUE_UNDEFINED);
  EXPECT_FALSE(LastReport().empty());
}

// ---- Splitting ---------------------------------------------------------------------------------------

TEST_F(StringBuiltinTest, SplitKeepsOrRemovesEmptyPiecesAndHonoursTheMaximum) {
  using Texts = std::vector<std::string>;
  BuiltinCall plain;
  EXPECT_EQ(ArrayTexts(plain.Text("a,b,,c").Text(",").Run(F_string_split)), (Texts{"a", "b", "", "c"}));
  BuiltinCall removing;
  EXPECT_EQ(ArrayTexts(removing.Text("a,b,,c").Text(",").Bool(true).Run(F_string_split)), (Texts{"a", "b", "c"}));
  BuiltinCall once;
  // The maximum counts splits, not pieces: one split gives two pieces, and the second keeps its
  // remaining separators.
  EXPECT_EQ(ArrayTexts(once.Text("a,b,,c").Text(",").Bool(false).Real(1).Run(F_string_split)),
            (Texts{"a", "b,,c"}));
  BuiltinCall empty;
  // An empty text is one empty piece, so removing empty pieces leaves an array with no elements.
  EXPECT_EQ(ArrayTexts(empty.Text("").Text(",").Run(F_string_split)), (Texts{""}));
  BuiltinCall emptyRemoved;
  EXPECT_EQ(ArrayTexts(emptyRemoved.Text("").Text(",").Bool(true).Run(F_string_split)), Texts{});
  BuiltinCall multiByte;
  // A separator at the very end leaves an empty piece after it.
  EXPECT_EQ(ArrayTexts(multiByte.Text("x\xE2\x82\xACy\xE2\x82\xAC").Text(kEuro).Run(F_string_split)),
            (Texts{"x", "y", ""}));
}

TEST_F(StringBuiltinTest, SplitThatCannotSplitAnswersTheArgumentItself) {
  BuiltinCall noSeparator;
  // An empty separator can't split anything. The number 42 must come back as a real inside the
  // array, not as the text "42".
  noSeparator.Real(42).Text("");
  const RValue& r = noSeparator.Run(F_string_split);
  ASSERT_EQ(RValue_Kind(&r), VALUE_ARRAY);
  ASSERT_EQ(r.pRefArray->length, 1);
  EXPECT_EQ(RValue_Kind(&r.pRefArray->items[0]), VALUE_REAL);
  EXPECT_EQ(r.pRefArray->items[0].val, 42);
  BuiltinCall noSplits;
  // A maximum of 0 allows no split, so the separator stays in the single piece.
  EXPECT_EQ(ArrayTexts(noSplits.Text("a,b").Text(",").Bool(false).Real(0).Run(F_string_split)),
            std::vector<std::string>{"a,b"});
}

TEST_F(StringBuiltinTest, SplitExtTakesTheFirstSeparatorInArrayOrder) {
  using Texts = std::vector<std::string>;
  TextArray separators({"a", "ab", ""});
  BuiltinCall call;
  // At the 'a' of "xaby" both "a" and "ab" match. The earlier array member wins over the longer
  // one, leaving "by"; with "ab" first the rest would be "y". The empty member takes no part.
  EXPECT_EQ(ArrayTexts(call.Text("xaby").Value(separators.v).Run(F_string_split_ext)), (Texts{"x", "by"}));
  TextArray none({});
  BuiltinCall whole;
  EXPECT_EQ(ArrayTexts(whole.Text("xaby").Value(none.v).Run(F_string_split_ext)), (Texts{"xaby"}));
  TextArray numbers({"-"});
  numbers.SetReal(1, 7);  // separators by their text form
  BuiltinCall byNumber;
  // The '-' splits after the 1, and the text form of 7 splits between 2 and 3.
  EXPECT_EQ(ArrayTexts(byNumber.Text("1-273").Value(numbers.v).Run(F_string_split_ext)), (Texts{"1", "2", "3"}));
  BuiltinCall notArray;
  EXPECT_EQ(ArrayTexts(notArray.Text("a").Text(",").Run(F_string_split_ext)), Texts{});
  EXPECT_EQ(LastReport(), "string_split_ext :: argument 1 is not an array");
}

// ---- Joining and concatenating ------------------------------------------------------------------------

TEST_F(StringBuiltinTest, JoinAndConcatUseTheTextFormOfEveryValue) {
  BuiltinCall alone;
  EXPECT_EQ(ResultText(alone.Text("-").Run(F_string_join)), "");
  BuiltinCall numbers;
  EXPECT_EQ(ResultText(numbers.Text("-").Real(1).Real(2).Real(3).Run(F_string_join)), "1-2-3");
  BuiltinCall mixed;
  // The text form of true is "1", the same as that of the number 1.
  EXPECT_EQ(ResultText(mixed.Text("a").Real(1).Bool(true).Run(F_string_concat)), "a11");
}

TEST_F(StringBuiltinTest, ConcatOfOneStringSharesItsRecordAndOfNothingReports) {
  BuiltinCall one;
  one.Text("same");
  RefString* record = one.Args()[0].pRefString;
  // The count has to be read before the call: the result then holds the same record as the
  // argument, which adds exactly one holder and copies no text.
  const int32_t before = record->count;
  const RValue& r = one.Run(F_string_concat);
  EXPECT_EQ(r.pRefString, record);
  EXPECT_EQ(record->count, before + 1);
  BuiltinCall none;
  EXPECT_EQ(RValue_Kind(&none.RunWith(F_string_concat, 0)), VALUE_UNDEFINED);
  EXPECT_EQ(LastReport(), "string_concat :: needs at least 1 argument to operate on");
}

TEST_F(StringBuiltinTest, SliceRuleOfConcatExtAndJoinExt) {
  TextArray abc({"a", "b", "c"});
  TextArray empty({});
  BuiltinCall backwards;
  // Offsets into the array start at 0, unlike string positions, and -1 is the last element. The
  // negative length walks backwards from there: "c", then "b".
  EXPECT_EQ(ResultText(backwards.Value(abc.v).Real(-1).Real(-2).Run(F_string_concat_ext)), "cb");
  BuiltinCall all;
  EXPECT_EQ(ResultText(all.Value(abc.v).Run(F_string_concat_ext)), "abc");
  BuiltinCall fromEmpty;
  EXPECT_EQ(ResultText(fromEmpty.Value(empty.v).Real(0).Run(F_string_concat_ext)), "");
  BuiltinCall joined;
  // Without a length the slice runs to the end of the array, and the separator goes only between
  // elements.
  EXPECT_EQ(ResultText(joined.Text(", ").Value(abc.v).Real(1).Run(F_string_join_ext)), "b, c");
  BuiltinCall nanLength;
  // A length that is not a number selects no elements.
  EXPECT_EQ(ResultText(nanLength.Value(abc.v).Real(0).Real(std::nan("")).Run(F_string_concat_ext)), "");
  BuiltinCall tooFew;
  EXPECT_EQ(ResultText(tooFew.Text(",").Run(F_string_join_ext)), "");

  BuiltinCall outside;
  // Offset 3 is the first one past the elements 0 to 2. It warns and leaves the result undefined,
  // whereas offset 0 of an empty array quietly gives the empty text.
  outside.Value(abc.v).Real(3);
  const std::string printed = CapturedOutput([&] { outside.Run(F_string_concat_ext); });
  EXPECT_NE(printed.find("string_concat_ext :: index is not within the array bounds."), std::string::npos);
  EXPECT_EQ(RValue_Kind(&outside.result), VALUE_UNDEFINED);

  BuiltinCall notArray;
  EXPECT_EQ(RValue_Kind(&notArray.Text(",").Text("x").Run(F_string_join_ext)), VALUE_UNDEFINED);
  EXPECT_EQ(LastReport(), "string_join_ext :: argument 1 is not an array");
}

// ---- Callbacks and formatting -------------------------------------------------------------------------

TEST_F(StringBuiltinTest, ForeachWalksForwardOrBackwardOverCharactersOfAnyWidth) {
  using Calls = std::vector<std::pair<std::string, double>>;
  // Each call of this callback is recorded as a character and its position, in the order made, so
  // the lists below check the direction of the walk as well as its contents.
  CScriptRef* callback = NewNativeFunctionForTest(RecordForeachCall);
  RValue function;
  RValue_InitObject(&function, callback);
  function.flags = 0;

  BuiltinCall backward;
  // Starts at the last character and takes three steps backwards. The recorded positions are still
  // counted from the front: 3, 2, 1.
  backward.Text("abc").Value(function).Real(-1).Real(-3).Run(F_string_foreach);
  EXPECT_EQ(ForeachCalls(), (Calls{{"c", 3}, {"b", 2}, {"a", 1}}));

  // The record is shared between calls, so it is emptied before each further walk.
  ForeachCalls().clear();
  BuiltinCall forward;
  // The positions handed to the callback are 2 and 3, although the two characters begin at bytes 2
  // and 5.
  forward.Text(std::string("x").append(kEuro).append(kGrin).c_str()).Value(function).Real(2).Run(F_string_foreach);
  EXPECT_EQ(ForeachCalls(), (Calls{{kEuro, 2}, {kGrin, 3}}));

  ForeachCalls().clear();
  BuiltinCall onEmpty;
  // No start is given, yet an empty text still warns, and the callback must not run at all.
  onEmpty.Text("").Value(function);
  const std::string printed = CapturedOutput([&] { onEmpty.Run(F_string_foreach); });
  EXPECT_NE(printed.find("string_foreach :: index is not within the string bounds."), std::string::npos);
  EXPECT_TRUE(ForeachCalls().empty());
}

TEST_F(StringBuiltinTest, ExtReplacesPlaceholdersByElementTexts) {
  TextArray xy({"x", "y"});
  TextArray none({});
  BuiltinCall twice;
  // Placeholders index the array from 0, and the same element may be used more than once.
  EXPECT_EQ(ResultText(twice.Text("{1}{1}").Value(xy.v).Run(F_string_ext)), "yy");
  BuiltinCall unchanged;
  // With no element 0 the placeholder is left in the text, and the doubled braces are not reduced
  // to single ones.
  EXPECT_EQ(ResultText(unchanged.Text("{{0}}").Value(none.v).Run(F_string_ext)), "{{0}}");
  BuiltinCall notFormat;
  // A number as the format is refused, not converted to its text form as other built-ins do.
  EXPECT_EQ(RValue_Kind(&notFormat.Real(1).Value(xy.v).Run(F_string_ext)), VALUE_UNDEFINED);
  EXPECT_EQ(LastReport(), "string_ext :: argument 0 is not a string");
  BuiltinCall notArray;
  EXPECT_EQ(RValue_Kind(&notArray.Text("{0}").Text("x").Run(F_string_ext)), VALUE_UNDEFINED);
  EXPECT_EQ(LastReport(), "string_ext :: argument 1 is not an array");
}

TEST_F(StringBuiltinTest, FormatPrintsFixedDecimalsRightAlignedWithAPoint) {
  setlocale(LC_ALL, "C");
  // The width asked for covers the part before the point; the point and the decimals come on top.
  // 5 and 2 give 5 + 1 + 2 = 8 characters, so "3.14" gets four spaces. A minus sign takes one of
  // those places, as in " -1.2" with 3 + 1 + 1 = 5. Negative widths and decimals act as 0, and a
  // text argument passes through unformatted.
  ExpectTextCases({
      {F_string_format, {"#3.14159", "#5", "#2"}, "    3.14"},
      {F_string_format, {"#3.7", "#0", "#0"}, "4"},
      {F_string_format, {"#-1.25", "#3", "#1"}, " -1.2"},  // round half to even on the exact value
      {F_string_format, {"#12345.5", "#1", "#1"}, "12345.5"},  // longer than the width: kept whole
      {F_string_format, {"#2", "#-3", "#-1"}, "2"},
      {F_string_format, {"already text", "#9", "#9"}, "already text"},
  });
  // The result is held to 255 characters, cut at the right. 1e300 has 301 digits and keeps its
  // first 255; 1 with 1000 decimals keeps "1." and 253 zeros; a width of 100000 keeps only
  // padding, as the digit itself would stand at the far right.
  BuiltinCall huge;
  const std::string digits = ResultText(huge.Real(1e300).Real(0).Real(0).Run(F_string_format));
  EXPECT_EQ(digits.size(), 255u);
  EXPECT_EQ(digits.substr(0, 5), "10000");
  BuiltinCall manyDecimals;
  const std::string decimals = ResultText(manyDecimals.Real(1).Real(0).Real(1000).Run(F_string_format));
  EXPECT_EQ(decimals, "1." + std::string(253, '0'));
  BuiltinCall wide;
  EXPECT_EQ(ResultText(wide.Real(1).Real(100000).Real(0).Run(F_string_format)), std::string(255, ' '));
}

// ---- Reports thrown into the script ---------------------------------------------------------------------

TEST_F(StringBuiltinTest, ReportThrownIntoTheScriptLeavesNothingBehind) {
  // With throwing on, a report leaves the built-in by exception; texts built so far must be freed
  // (the sanitizer build checks for leaks) and the result stays what it was.
  Error_SetThrowEnabled(true);
  TextArray set({"a"});
  set.SetReal(1, 3);
  struct Case {
    BuiltinFunction f;
    const char* message;
  };
  const Case cases[] = {
      {F_string_trim, "string_trim :: argument1 should be an array of strings"},
      {F_string_repeat, "string_repeat :: result would be longer than 2147483647 bytes"},
  };
  for (const Case& c : cases) {
    BuiltinCall call;
    if (c.f == F_string_trim) {
      call.Text("a long enough text to need a block of its own").Value(set.v);
    } else {
      // 4 * 1000000000 bytes is past the limit of 2147483647, so the size is refused.
      call.Text("abcd").Real(1e9);
    }
    // The checks inside the handler run only when something was thrown; the flag makes a call that
    // returns normally fail the test too.
    bool caught = false;
    try {
      call.Run(c.f);
    } catch (const QnVLSException& e) {
      caught = true;
      // The report's text travels in the exception's "message" member, so it is read from there
      // and not through LastReport.
      EXPECT_EQ(RValue_StringOrEmpty(e.Member("message")), std::string(c.message));
    }
    EXPECT_TRUE(caught) << c.message;
    EXPECT_EQ(RValue_Kind(&call.result), VALUE_UNDEFINED);
  }
  // Throwing stays on until it is switched off, and the other tests here expect a refused built-in
  // to return normally and leave its report behind.
  Error_SetThrowEnabled(false);
}
