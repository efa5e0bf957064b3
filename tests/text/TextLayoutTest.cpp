// Line splitting, layout and measuring with the built-in font (every glyph advances 9 pixels, lines
// are 21 pixels apart): what string_width and string_height answer, how line breaks group, where
// wrapping cuts, and how layout spaces, justifies and breaks words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Function/Function_Text.h"
#include "builtins/BuiltinTestKit.h"
#include "text/TextTestKit.h"

namespace {

using Lines = std::vector<std::string>;

// Measure and MeasureExt go through the script builtins, while Split and Layout call the text
// engine directly. The direct route has to select the current font itself before any widths are
// taken.
class TextLayout : public TextTest {
 protected:
  // Run hands back a reference, so the number is read out while the call object is still alive.
  double Measure(BuiltinFunction f, const char* text) {
    BuiltinCall call;
    call.Text(text);
    return RValue_RealOf(&call.Run(f));
  }
  double MeasureExt(BuiltinFunction f, const char* text, double sep, double width) {
    BuiltinCall call;
    call.Text(text).Real(sep).Real(width);
    return RValue_RealOf(&call.Run(f));
  }
  Lines Split(const std::string& text, int32_t width) {
    GR_Text_UseCurrentFont();
    TStringList list;
    GR_Text_SplitLines(text.c_str(), width, &list);
    return TextTest_Lines(list);
  }
  // Fills the caller's list so a test can inspect gaps, offsets and flags on the nodes afterwards.
  // Tests pass the same list again and expect just the new lines, so a layout must replace what
  // the list held.
  Lines Layout(const std::string& text, TStringList* list, int32_t box, bool wrap, int32_t align = 0,
               int32_t mode = 0) {
    GR_Text_UseCurrentFont();
    GR_Text_Layout(text.c_str(), list, box, 1000, align, wrap, mode, 0.0f, 0.0f, 0.0f, nullptr, nullptr);
    return TextTest_Lines(*list);
  }
};

TEST_F(TextLayout, BuiltinFontMeasuresWithoutAFontSet) {
  EXPECT_EQ(Measure(F_StringWidth, "abc"), 27);
  // Two equal break characters do not pair up, so this is three lines, the middle one empty: 3 *
  // 21 = 63.
  EXPECT_EQ(Measure(F_StringHeight, "a\r\rb"), 63);
  // All five characters need 45 pixels, so a width of 20 cuts at the space. Each half is 2 * 9 =
  // 18 wide, and the two lines stand 2 * 21 = 42 high.
  EXPECT_EQ(MeasureExt(F_StringWidthExt, "aa bb", -1, 20), 18);
  EXPECT_EQ(MeasureExt(F_StringHeightExt, "aa bb", -1, 20), 42);
  EXPECT_EQ(Measure(F_StringHeight, ""), 0);
  // A separation replaces the line height between lines; -1 width does not wrap.
  EXPECT_EQ(MeasureExt(F_StringHeightExt, "a\nb\nc", 5, -1), 21 + 5 + 5);
  EXPECT_EQ(MeasureExt(F_StringWidthExt, "aa bb", -1, -1), 45);
}

TEST_F(TextLayout, RegisteredNamesReachTheTextAndFontBodies) {
  // Registers the names only when the lookup misses, so the test passes whether or not something
  // earlier in the process filled the table.
  if (Function_FindBuiltIn("draw_text") < 0) Function_Graphics_Init();
  if (Function_FindBuiltIn("font_add") < 0) Function_Resource_Init();
  BuiltinCall width;
  width.Text("abcd");
  EXPECT_EQ(RValue_RealOf(&width.RunByName("string_width")), 36);
  BuiltinCall aa;
  EXPECT_EQ(RValue_RealOf(&aa.RunByName("font_add_get_enable_aa")), 1);
  BuiltinCall colour;
  colour.Real(0).Real(0).Text("a").Real(0).Real(0).Real(0).Real(0).Real(1);
  colour.RunByName("draw_text_color");  // the American spelling shares the body
  EXPECT_EQ(debug.Take().find("is not available yet"), std::string::npos);
}

TEST_F(TextLayout, LineBreaksGroupInPairsInSplittingAndLayout) {
  struct Case {
    const char* text;
    Lines lines;
  };
  // A carriage return and a line feed in either order make one break, and pairing runs from the
  // left: in "\n\r\n" the first two join and the last stands alone, leaving one empty line. A
  // break at the very end adds no line, and empty text gives none at all.
  const Case cases[] = {
      {"a\r\nb", {"a", "b"}},       {"a\n\rb", {"a", "b"}},         {"a\r\rb", {"a", "", "b"}},
      {"a\n\nb", {"a", "", "b"}},   {"a\r\n\nb", {"a", "", "b"}},   {"a\n\r\nb", {"a", "", "b"}},
      {"ab\n", {"ab"}},             {"ab\r\n", {"ab"}},             {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Split(c.text, -1), c.lines) << "split " << testing::PrintToString(c.text);
    TStringList list;
    EXPECT_EQ(Layout(c.text, &list, 1000, false), c.lines) << "layout " << testing::PrintToString(c.text);
  }
}

TEST_F(TextLayout, WrappingCutsAtWhiteSpaceAndKeepsLongWordsWhole) {
  struct Case {
    const char* text;
    int32_t width;
    Lines lines;
  };
  // A line may fill the width exactly: four glyphs take 36 pixels and stay together at 36.
  const Case cases[] = {
      {"aa bb", 20, {"aa", "bb"}},
      {"aa   bb", 30, {"aa", " bb"}},          // trailing spaces dropped, leading ones kept
      {"abcdefgh xy", 20, {"abcdefgh", "xy"}},  // an overlong word stays whole
      {"aa bb", 10000000, {"aa bb"}},           // this width means no wrapping
      {"aaaa", 36, {"aaaa"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Split(c.text, c.width), c.lines) << c.text << " @" << c.width;
}

// Both widths are smaller than one 9-pixel advance, so not even a first character fits. That
// differs from an overlong word at width 20, which is kept whole. The empty line before the break
// in the second text survives the failure.
TEST_F(TextLayout, NothingFitsPrintsTheUnableToFitLineAndKeepsEarlierLines) {
  EXPECT_EQ(Split("ab", 0), Lines{});
  EXPECT_NE(release.Take().find("string \"ab\" with width 0 - unable to fit\ncallstack - \n"), std::string::npos);
  EXPECT_EQ(Split("\nab", 5), Lines{""});
  EXPECT_NE(release.Take().find("unable to fit"), std::string::npos);
}

TEST_F(TextLayout, WrappedLayoutKeepsOneSpaceAndJustifiesAllButLastLines) {
  TStringList list;
  // Layout with wrapping squeezes the run of three spaces to one, giving 5 * 9 = 45 pixels,
  // whereas splitting keeps leading spaces.
  EXPECT_EQ(Layout("aa   bb", &list, 1000, true), Lines{"aa bb"});
  EXPECT_EQ(list.head->words, 2);
  EXPECT_FLOAT_EQ(list.head->width, 45.0f);

  // 60 pixels hold "aa bb" (45) but not "aa bb cc" (72).
  EXPECT_EQ(Layout("aa bb cc dd\nee", &list, 60, true, kTextAlignJustify), (Lines{"aa bb", "cc dd", "ee"}));
  const TStringNode* first = list.head;
  const TStringNode* second = first->next;
  // The spare 60 - 45 = 15 pixels all go into the single gap between two words.
  EXPECT_FLOAT_EQ(first->gap, 15.0f);
  EXPECT_FALSE(first->lastLine);
  // The flag marks the end of a paragraph, not of the list: "ee" still follows, but the line break
  // after "dd" leaves this line unjustified.
  EXPECT_TRUE(second->lastLine);
  EXPECT_FLOAT_EQ(second->gap, 0.0f);
  EXPECT_FLOAT_EQ(second->y, 21.0f);
  EXPECT_FLOAT_EQ(second->next->y, 42.0f);
}

TEST_F(TextLayout, CharacterWrapBreaksAnOverlongWordIntoPieces) {
  TStringList list;
  // Mode 1 cuts the word every three glyphs, since 27 pixels fit in 30 and 36 do not. Mode 0 lets
  // the 72-pixel word overflow the box.
  EXPECT_EQ(Layout("xy abcdefgh", &list, 30, true, 0, 1), (Lines{"xy", "abc", "def", "gh"}));
  EXPECT_EQ(Layout("xy abcdefgh", &list, 30, true, 0, 0), (Lines{"xy", "abcdefgh"}));
}

TEST_F(TextLayout, AlignmentMovesLinesWithinTheBox) {
  TStringList list;
  GR_Text_UseCurrentFont();
  float widest = 0, height = 0;
  // Centre horizontally and bottom vertically in a 100 x 100 box: two lines, 42 high.
  GR_Text_Layout("ab\nabcd", &list, 100, 100, kTextAlignCentre | (2 << 8), true, 0, 0, 0, 0, &widest, &height);
  EXPECT_FLOAT_EQ(height, 42.0f);
  ASSERT_EQ(list.count, 2);
  // The alignment value carries the horizontal choice in its low byte and the vertical one above
  // it. Here x is 41 and y is 58, while the reported widest line stays at its own 4 * 9 = 36
  // pixels.
  EXPECT_FLOAT_EQ(list.head->x, (100 - 18) * 0.5f);
  EXPECT_FLOAT_EQ(list.head->y, 100 - 42.0f);
  EXPECT_FLOAT_EQ(widest, 36.0f);
}

TEST_F(TextLayout, Utf32LengthCountsCodePointsBeforeTheZero) {
  const uint32_t abc[] = {97, 98, 99, 0};
  // Counting stops at the first zero, even with more code points behind it.
  const uint32_t empty[] = {0, 97, 0};
  EXPECT_EQ(UTF32_Length(abc), 3);
  EXPECT_EQ(UTF32_Length(empty), 0);
}

TEST_F(TextLayout, WhiteSpaceIsTheFixedSet) {
  for (uint32_t c : {0u, 9u, 13u, 32u, 0x85u, 0x1680u, 0x2006u, 0x200Du, 0x3000u}) EXPECT_TRUE(Char_IsWhitespace(c)) << c;
  // The no-break spaces are refused although Unicode classes them as spaces, while the zero
  // terminator above is accepted.
  for (uint32_t c : {0xA0u, 0x2007u, 0x202Fu, 65u}) EXPECT_FALSE(Char_IsWhitespace(c)) << c;
}

TEST_F(TextLayout, StateKeepsOnlyValidAlignmentsAndFallsBackToTheBuiltinFont) {
  GR_Text_SetHAlign(2);
  GR_Text_SetVAlign(7);
  EXPECT_EQ(GR_Text_GetHAlign(), 2);
  EXPECT_EQ(GR_Text_GetVAlign(), 0);
  // No font is registered under this index, so the getter reports -1 and text falls back to the
  // built-in font.
  GR_Text_SetFont(12);
  EXPECT_EQ(GR_Text_GetFont(), -1);
  EXPECT_EQ(GR_Text_UseCurrentFont(), GR_Text_BuiltinFont());
  BuiltinCall call;
  const RValue& font = call.Run(F_DrawGetFont);
  EXPECT_EQ(font.kind, static_cast<uint32_t>(VALUE_REF));
  EXPECT_EQ(RefValue_IndexOf(font.v64), -1);
}

}  // namespace
