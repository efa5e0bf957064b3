// Graphics_Text: text state, line splitting, layout and measuring (see the header).
#include "Files/Graphics/Graphics_Text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_UTF8.h"
#include "Files/Graphics/Graphics_BuiltinFont.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Font.h"

namespace {

constexpr uint32_t kTextCR = 13;
constexpr uint32_t kTextLF = 10;
constexpr uint32_t kTextSpace = 32;
constexpr int32_t kTextBoxUnbounded = 2147483647;

struct TextState {
  int32_t currentFont = -1;
  CFontVL* builtin = nullptr;
  CFontVL* inUse = nullptr;
  int32_t halign = kTextAlignLeft;
  int32_t valign = kTextAlignLeft;
  std::vector<uint32_t> decoded;  // layout's scratch copy of the text
  TStringList measured;           // the lines string_width and string_height measure, reused
};
TextState g_Text;

bool Text_IsBreak(uint32_t c) { return c == kTextCR || c == kTextLF; }

// Decodes UTF-8 into the buffer (room for `extra` more code points than the text has, and the
// terminating 0); answers the number of code points.
int64_t Text_Decode(const char* text, TStringList* list, int64_t extraRoom) {
  const int64_t bytes = text != nullptr ? static_cast<int64_t>(strlen(text)) : 0;
  uint32_t* out = list->Reserve(bytes + extraRoom + 1);
  int64_t n = 0;
  for (const char* p = text != nullptr ? text : ""; *p != '\0';) out[n++] = UTF8_GetChar(&p);
  out[n] = 0;
  return n;
}

CFontVL* Text_Font() { return g_Text.inUse != nullptr ? g_Text.inUse : GR_Text_UseCurrentFont(); }

}  // namespace

bool Char_IsWhitespace(uint32_t c) {
  if (c == 0 || (c >= 9 && c <= 13) || c == 32 || c == 0x85 || c == 0x1680 || c == 0x180E) return true;
  if ((c >= 0x2000 && c <= 0x2006) || (c >= 0x2008 && c <= 0x200D)) return true;
  return c == 0x2028 || c == 0x2029 || c == 0x205F || c == 0x3000;
}

int64_t UTF32_Length(const uint32_t* text) {
  int64_t n = 0;
  while (text != nullptr && text[n] != 0) ++n;
  return n;
}

// ---- state -----------------------------------------------------------------------------------

CFontVL* GR_Text_BuiltinFont() {
  if (g_Text.builtin == nullptr) g_Text.builtin = new CFontVL(g_BuiltinFontDescription);
  return g_Text.builtin;
}

void GR_Text_SetFont(int32_t index) {
  if (Font_Exists(index)) {
    g_Text.currentFont = index;
  } else {
    GR_Text_BuiltinFont();
    g_Text.currentFont = -1;
  }
}

int32_t GR_Text_GetFont() { return g_Text.currentFont; }

void GR_Text_SetHAlign(int32_t v) { g_Text.halign = v == 1 || v == 2 ? v : 0; }
void GR_Text_SetVAlign(int32_t v) { g_Text.valign = v == 1 || v == 2 ? v : 0; }
int32_t GR_Text_GetHAlign() { return g_Text.halign; }
int32_t GR_Text_GetVAlign() { return g_Text.valign; }

CFontVL* GR_Text_UseCurrentFont() {
  CFontVL* font = Font_Get(g_Text.currentFont);
  g_Text.inUse = font != nullptr ? font : GR_Text_BuiltinFont();
  return g_Text.inUse;
}

CFontVL* GR_Text_FontInUse() { return Text_Font(); }

void GR_Text_ForgetFont(const CFontVL* font) {
  if (font != nullptr && g_Text.inUse == font) g_Text.inUse = nullptr;
}

void GR_Text_ResetState() {
  g_Text.currentFont = -1;
  g_Text.halign = g_Text.valign = kTextAlignLeft;
  g_Text.inUse = nullptr;
  Draw_ResetToStartColour();
}

void GR_Text_Shutdown() {
  GR_Text_ForgetFont(g_Text.builtin);
  delete g_Text.builtin;
  g_Text.builtin = nullptr;
  g_Text.measured.Clear();
  GR_Text_ResetState();
}

// ---- splitting -------------------------------------------------------------------------------

namespace {

// How far a line starting at p reaches within the width: leading spaces first (they stay part of
// the line), then characters up to a line break; the character that overflowed starts the next
// line. Widths are unscaled shifts with kerning.
int64_t TextSplit_Reach(CFontVL* font, const uint32_t* b, int64_t n, int64_t p, int32_t width) {
  int64_t sum = 0;
  int32_t previous = -1;
  while (p < n && sum < width && b[p] == kTextSpace) {
    sum += font->GetKernedShift(previous, kTextSpace);
    previous = kTextSpace;
    ++p;
  }
  previous = -1;
  while (p < n && sum < width && !Text_IsBreak(b[p])) {
    const auto c = static_cast<int32_t>(b[p]);
    sum += font->GetKernedShift(previous, c);
    previous = c;
    ++p;
  }
  return sum > width ? p - 1 : p;
}

// Where a line [s, p) cut inside a word ends instead: at the nearest white space after s, else
// (a word longer than the width) at the next white space or the end, so the word stays whole.
int64_t TextSplit_WordEnd(const uint32_t* b, int64_t n, int64_t s, int64_t p) {
  if (p >= n || Char_IsWhitespace(b[p])) return p;
  int64_t k = p - 1;
  while (k > s && !Char_IsWhitespace(b[k])) --k;
  if (k > s) return k;
  while (p < n && !Char_IsWhitespace(b[p])) ++p;
  return p;
}

}  // namespace

void GR_Text_SplitLines(const char* text, int32_t width, TStringList* list) {
  list->Reset();
  CFontVL* font = Text_Font();
  const int64_t n = Text_Decode(text, list, 0);
  uint32_t* b = list->buffer;
  if (n == 0) return;
  const bool wrap = width >= 0 && width != kTextNoWrapWidth;
  // The break character that ended the previous line, which a following opposite one pairs with.
  constexpr int64_t kNone = -2;  // never the place before a line's start
  int64_t pairableAt = kNone;
  uint32_t pairableChar = 0;
  for (int64_t s = 0, p = 0; s < n; s = p = p + 1) {
    if (!wrap) {
      while (p < n && !Text_IsBreak(b[p])) ++p;
    } else {
      p = TextSplit_Reach(font, b, n, p, width);
    }
    if (p < n && Text_IsBreak(b[p])) {
      if (p == s && pairableAt == p - 1 && pairableChar != b[p]) {
        pairableAt = kNone;  // the pair's second half begins no other
        continue;
      }
    } else {
      if (p == s) {
        g_ReleaseConsole->Output("string \"%s\" with width %d - unable to fit\ncallstack - %s\n", text, width, "");
        return;
      }
      p = TextSplit_WordEnd(b, n, s, p);
      // Trailing white space of the line is dropped.
      int64_t e = p;
      while (e > s && Char_IsWhitespace(b[e - 1])) --e;
      b[e] = 0;
    }
    pairableAt = p < n && Text_IsBreak(b[p]) ? p : kNone;
    pairableChar = p < n ? b[p] : 0;
    b[p] = 0;
    list->Add(b + s);
  }
}

// ---- layout ----------------------------------------------------------------------------------

namespace {

struct TextLayoutRun {
  TStringList* list;
  CFontVL* font;
  uint32_t* out;  // next free place of the list's buffer
  float u, lineSpacing, letterSpacing;
  float sum = 0.0f;
  float widest = 0.0f;
};

// Adds a line of the given code points (written into the list's buffer with a 0) at the current
// vertical position, then moves down by a line.
TStringNode* TextLayout_Emit(TextLayoutRun& r, const uint32_t* from, int64_t count, float width, int32_t words) {
  uint32_t* text = r.out;
  std::copy(from, from + count, text);
  text[count] = 0;
  r.out += count + 1;
  TStringNode* node = r.list->Add(text);
  node->y = r.sum;
  node->width = width;
  node->words = words;
  r.widest = std::max(r.widest, width);
  r.sum += r.u + r.lineSpacing;
  return node;
}

// One paragraph with wrapping: words are runs of code points other than spaces; the laid-out text
// keeps exactly one space between words. Answers the paragraph's last line, null when none.
TStringNode* TextLayout_WrapParagraph(TextLayoutRun& r, const uint32_t* para, int64_t length, float boxWidth,
                                      int32_t wrapMode, float spaceWidth, float wordGap) {
  TStringNode* last = nullptr;
  std::vector<uint32_t> line;  // the current line's text
  float g = 0.0f;
  int32_t count = 0;
  int64_t i = 0;
  while (i < length && para[i] == kTextSpace) ++i;
  bool trailingSpace = false;
  while (i < length) {
    const int64_t start = i;
    while (i < length && para[i] != kTextSpace) ++i;
    const int64_t wordLength = i - start;
    trailingSpace = i < length;
    while (i < length && para[i] == kTextSpace) ++i;
    const uint32_t* word = para + start;
    const float l = r.font->GetStringWidth(word, static_cast<int32_t>(wordLength), r.letterSpacing);
    if (g + (count > 0 ? spaceWidth : 0.0f) + l <= boxWidth) {
      if (count > 0) line.push_back(kTextSpace);
      line.insert(line.end(), word, word + wordLength);
      g += (count > 0 ? wordGap : 0.0f) + l;
      ++count;
    } else if (l > boxWidth && wrapMode == 1) {
      if (count > 0) last = TextLayout_Emit(r, line.data(), static_cast<int64_t>(line.size()), g, count);
      int64_t k = 0;
      for (;;) {
        const int64_t pieceStart = k;
        int64_t running = 0;
        int32_t previous = -1;
        while (k < wordLength) {
          const auto c = static_cast<int32_t>(word[k]);
          const int64_t add = Font_Trunc(static_cast<float>(r.font->GetKernedShift(previous, c)) * r.font->scaleX +
                                         r.letterSpacing);
          if (k > pieceStart && running + add > boxWidth) break;
          running += add;
          previous = c;
          ++k;
        }
        if (k >= wordLength) {
          line.assign(word + pieceStart, word + k);
          count = 1;
          g = static_cast<float>(running);
          break;
        }
        last = TextLayout_Emit(r, word + pieceStart, k - pieceStart, static_cast<float>(running), 1);
      }
    } else if (count > 0) {
      last = TextLayout_Emit(r, line.data(), static_cast<int64_t>(line.size()), g, count);
      line.assign(word, word + wordLength);
      count = 1;
      g = l;
    } else {
      last = TextLayout_Emit(r, word, wordLength, l, 1);
      line.clear();
      g = 0.0f;
    }
  }
  if (count > 0) {
    if (trailingSpace) line.push_back(kTextSpace);
    line.push_back(0);
    const float width = r.font->GetStringWidth(line.data(), static_cast<int32_t>(line.size()), r.letterSpacing);
    last = TextLayout_Emit(r, line.data(), static_cast<int64_t>(line.size()) - 1, width, count);
  }
  return last;
}

}  // namespace

namespace {

// Decodes the text into the scratch copy and cuts it into paragraphs at CR and LF (each turned
// into a 0; a CR LF or LF CR pair is one break). A break at the very end begins no paragraph.
std::vector<std::pair<int64_t, int64_t>> TextLayout_Paragraphs(const char* text, std::vector<uint32_t>& d) {
  d.clear();
  for (const char* p = text != nullptr ? text : ""; *p != '\0';) d.push_back(UTF8_GetChar(&p));
  const auto n = static_cast<int64_t>(d.size());
  d.push_back(0);
  std::vector<std::pair<int64_t, int64_t>> paragraphs;
  int64_t start = 0;
  for (int64_t i = 0; i < n;) {
    const uint32_t c = d[static_cast<size_t>(i)];
    if (!Text_IsBreak(c)) {
      ++i;
      continue;
    }
    paragraphs.emplace_back(start, i - start);
    d[static_cast<size_t>(i)] = 0;
    if (i + 1 < n && Text_IsBreak(d[static_cast<size_t>(i + 1)]) && d[static_cast<size_t>(i + 1)] != c) {
      d[static_cast<size_t>(++i)] = 0;
    }
    start = ++i;
  }
  if (start < n) paragraphs.emplace_back(start, n - start);
  return paragraphs;
}

// Vertical alignment of wrapped text in the box (bits 8 and up), then horizontal alignment or
// justification (the low byte).
void TextLayout_Align(TStringList* list, int32_t alignment, bool wrap, float boxWidth, float boxHeight, float widest,
                      float total) {
  const int32_t vertical = alignment >> 8;
  if (wrap && (vertical == 1 || vertical == 2)) {
    const float v = vertical == 1 ? (boxHeight - total) * 0.5f : boxHeight - total;
    if (v != 0.0f) {
      for (TStringNode* node = list->head; node != nullptr; node = node->next) node->y += v;
    }
  }
  const int32_t horizontal = alignment & 0xFF;
  const float base = wrap ? boxWidth : widest;
  for (TStringNode* node = list->head; node != nullptr; node = node->next) {
    const float diff = base - node->width;
    if (horizontal == kTextAlignCentre) node->x = diff * 0.5f;
    else if (horizontal == kTextAlignRight) node->x = diff;
    else if (horizontal == kTextAlignJustify && !node->lastLine && node->words > 1) node->gap = diff / static_cast<float>(node->words - 1);
  }
}

}  // namespace

void GR_Text_Layout(const char* text, TStringList* list, int32_t boxWidth, int32_t boxHeight, int32_t alignment,
                    bool wrap, int32_t wrapMode, float letterSpacing, float lineSpacing, float paragraphSpacing,
                    float* outWidest, float* outHeight) {
  list->Reset();
  CFontVL* font = Text_Font();
  // Lines are written into the list's buffer, which holds at most every code point, a 0 after
  // each line and the pieces a character wrap adds.
  std::vector<uint32_t>& d = g_Text.decoded;
  const std::vector<std::pair<int64_t, int64_t>> paragraphs = TextLayout_Paragraphs(text, d);
  list->Reserve(2 * static_cast<int64_t>(d.size()) + 2);
  TextLayoutRun r{list, font, list->buffer, static_cast<float>(font->lineHeight), lineSpacing, letterSpacing};
  const float spaceWidth = static_cast<float>(font->GetShift(kTextSpace)) * font->scaleX;
  const float wordGap = spaceWidth + letterSpacing;
  for (size_t p = 0; p < paragraphs.size(); ++p) {
    const uint32_t* para = d.data() + paragraphs[p].first;
    const int64_t length = paragraphs[p].second;
    if (!wrap) {
      TStringNode* last = TextLayout_Emit(r, para, length, static_cast<float>(font->GetTextWidth(para, letterSpacing)), 0);
      if (p + 1 == paragraphs.size()) {
        last->lastLine = true;
        r.sum += paragraphSpacing;
      }
      continue;
    }
    TStringNode* last = TextLayout_WrapParagraph(r, para, length, static_cast<float>(boxWidth), wrapMode, spaceWidth, wordGap);
    if (last == nullptr) {
      r.sum += r.u + lineSpacing + paragraphSpacing;
      continue;
    }
    last->lastLine = true;
    r.sum += paragraphSpacing;
  }
  const float total = r.sum - lineSpacing - paragraphSpacing;
  TextLayout_Align(list, alignment, wrap, static_cast<float>(boxWidth), static_cast<float>(boxHeight), r.widest, total);
  if (outWidest != nullptr) *outWidest = r.widest;
  if (outHeight != nullptr) *outHeight = total;
}

// ---- measuring -------------------------------------------------------------------------------

int32_t GR_Text_Height(const char* text, int32_t separation, int32_t width) {
  CFontVL* font = GR_Text_UseCurrentFont();
  TStringList& list = g_Text.measured;
  GR_Text_SplitLines(text, width, &list);
  if (list.count == 0) return 0;
  const int32_t h = font->GetLineHeight();
  return h + (separation < 0 ? h : separation) * (list.count - 1);
}

int32_t GR_Text_Width(const char* text, int32_t width, float letterSpacing) {
  CFontVL* font = GR_Text_UseCurrentFont();
  TStringList& list = g_Text.measured;
  GR_Text_SplitLines(text, width, &list);
  int32_t widest = 0;
  for (TStringNode* node = list.head; node != nullptr; node = node->next) {
    widest = std::max(widest, font->GetTextWidth(node->text, letterSpacing));
  }
  return widest;
}

void GR_Text_MeasureWrapped(const char* text, int32_t font, int32_t width, bool wrap, int32_t wrapMode,
                            float letterSpacing, float lineSpacing, float paragraphSpacing, float* outWidest,
                            float* outHeight) {
  const int32_t previous = GR_Text_GetFont();
  GR_Text_SetFont(font);
  GR_Text_UseCurrentFont();
  TStringList list;
  GR_Text_Layout(text, &list, width, kTextBoxUnbounded, 0, wrap, wrapMode, letterSpacing, lineSpacing,
                 paragraphSpacing, outWidest, outHeight);
  GR_Text_SetFont(previous);
}

void GR_Text_MeasureWithFont(const char* text, int32_t font, float letterSpacing, float lineSpacing,
                             float paragraphSpacing, float* outWidest, float* outHeight) {
  GR_Text_MeasureWrapped(text, font, kTextBoxUnbounded, false, 0, letterSpacing, lineSpacing, paragraphSpacing,
                         outWidest, outHeight);
}
