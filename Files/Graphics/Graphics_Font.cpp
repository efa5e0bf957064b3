// Graphics_Font: font records, the FONT chunk, glyph lookup and widths, sprite fonts, the
// built-in font and the font table (see the header).
#include "Files/Graphics/Graphics_Font.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Files/Code/Code_UTF8.h"
#include "Files/Graphics/Graphics_BuiltinFont.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Run/ChunkDispatch.h"
#include "Files/Run/GameFile.h"
#include "Files/Run/GameHeader.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/TexturePages.h"
#include "Files/Sprite/Sprite.h"
#include "Platform/Assert.h"
#include "Platform/MemoryManager.h"

namespace {

// FONT entry layout.
constexpr uint32_t kFontEntryName = 0;
constexpr uint32_t kFontEntryFontName = 4;
constexpr uint32_t kFontEntrySize = 8;
constexpr uint32_t kFontEntryBold = 12;
constexpr uint32_t kFontEntryItalic = 16;
// Packs three values: the first character in the low 16 bits, the charset in the next byte, and
// antialias plus one in the top byte. 0x04010020 means first 32, charset 1, antialias 3. A zero
// byte leaves the font's field as it was.
constexpr uint32_t kFontEntryRange = 20;
constexpr uint32_t kFontEntryLast = 24;
constexpr uint32_t kFontEntryPage = 28;
constexpr uint32_t kFontEntryScaleX = 32;
constexpr uint32_t kFontEntryScaleY = 36;
constexpr uint32_t kFontEntryAscenderOffset = 40;
constexpr uint32_t kFontEntryAscender = 44;
constexpr uint32_t kFontEntrySpread = 48;
constexpr uint32_t kFontEntryLineHeight = 52;
constexpr uint32_t kFontEntryGlyphCount = 56;
constexpr uint32_t kFontEntryGlyphs = 60;
// Older entries have the glyph count and list where current ones hold the two ascender fields, so
// the file version must be known before anything from offset 40 on is read.
constexpr uint32_t kFontEntryOldGlyphCount = 40;
constexpr uint32_t kFontEntryOldGlyphs = 44;
constexpr uint32_t kFontEntryLayoutVersion = 17;
// A kerning pair is two 16-bit values: the other character, then the amount.
constexpr uint32_t kFontPairBytes = 4;
// No font has more characters than Unicode has code points, whatever a sprite's frame count (a
// skeleton sprite's is the int32 maximum) or a text's length offers.
constexpr int32_t kFontMaxCharacters = 0x110000;

// fonts and names run in parallel, one slot per font index, and can grow past the two file arrays
// as fonts are added. A file font normally sits in both fonts and fileFonts, so it must be deleted
// through only one of them. The names are malloc copies, while fileNames borrows from the game
// image.
struct FontTableState {
  std::vector<CFontVL*> fonts;
  std::vector<char*> names;
  std::vector<CFontVL*> fileFonts;  // the FONT chunk's record per index
  std::vector<const char*> fileNames;  // the FONT chunk's name per index (in the image)
};
FontTableState g_FontTable;

// The caller owns the copy and releases it with free. Null comes back for null text and also when
// the allocation fails.
char* FontTable_CopyText(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t n = strlen(text);
  char* copy = static_cast<char*>(malloc(n + 1));
  if (copy != nullptr) memcpy(copy, text, n + 1);
  return copy;
}

int16_t FontTable_EntryField(const uint8_t* entry, uint32_t offset) {
  int16_t v;
  memcpy(&v, entry + offset, sizeof v);
  return v;
}

// Compares addresses, so it holds even after the slot in fonts has been emptied or given to
// another font.
bool FontTable_IsFileFont(const CFontVL* font) {
  return font != nullptr &&
         std::find(g_FontTable.fileFonts.begin(), g_FontTable.fileFonts.end(), font) != g_FontTable.fileFonts.end();
}

// Destroys a record unless the game-file array keeps it for a later restore.
void FontTable_Release(CFontVL* font) {
  if (font != nullptr && !FontTable_IsFileFont(font)) {
    // Text drawing is told while the record still exists, before its address goes stale.
    GR_Text_ForgetFont(font);
    delete font;
  }
}

// Size of a glyph record with the kerning pairs that follow it: three pairs add 12 bytes, and a
// negative count adds none. The pair count sits at byte 16 of the record.
uint32_t FontTable_GlyphBytes(const uint8_t* glyph) {
  int16_t pairs;
  memcpy(&pairs, glyph + 16, sizeof pairs);
  return kFontGlyphBytes + static_cast<uint32_t>(std::max<int16_t>(pairs, 0)) * kFontPairBytes;
}

// Returns false in every case so that a check can report and leave in one statement. The format
// must take exactly two unsigned values, and longer text is cut to the buffer.
bool FontTable_Refuse(std::string* why, const char* format, uint32_t a, uint32_t b) {
  char text[160];
  snprintf(text, sizeof text, format, a, b);
  if (why != nullptr) *why = text;
  return false;
}

// LoadFromChunk follows these offsets without testing them again, so whatever it reads has to be
// proved here. Each step first shows that a part lies within the file and only then reads from it.
bool FontTable_CheckEntry(const GameFileView& file, uint32_t i, uint32_t at, std::string* why) {
  const bool current = file.version >= kFontEntryLayoutVersion;
  // The fixed part ends where the glyph list begins, at 60 for the current layout and 44 for the
  // older one.
  const uint32_t head = current ? kFontEntryGlyphs : kFontEntryOldGlyphs;
  if (!file.Holds(at, head)) return FontTable_Refuse(why, "font %u at offset %u is out of range", i, at);
  if (!file.IsStringOrNone(GameFile_U32(file.image + at + kFontEntryName)) ||
      !file.IsStringOrNone(GameFile_U32(file.image + at + kFontEntryFontName))) {
    return FontTable_Refuse(why, "font %u at offset %u names a text outside the file", i, at);
  }
  const uint32_t page = GameFile_U32(file.image + at + kFontEntryPage);
  if (page != 0 && !file.Holds(page, kTexturePageEntryBytes)) {
    return FontTable_Refuse(why, "texture page entry of font %u at offset %u is out of range", i, page);
  }
  const int32_t count = GameFile_I32(file.image + at + (current ? kFontEntryGlyphCount : kFontEntryOldGlyphCount));
  // The start is added in 64 bits, so an offset near the top of the 32-bit range can't wrap back
  // into the file.
  if (count < 0 || !file.HoldsList(static_cast<uint64_t>(at) + head, static_cast<uint32_t>(count), 4)) {
    return FontTable_Refuse(why, "glyph list of font %u at offset %u runs past the end of the file", i, at);
  }
  for (int32_t g = 0; g < count; ++g) {
    const uint32_t glyph = GameFile_U32(file.image + at + head + 4 * static_cast<uint32_t>(g));
    // A zero offset is an empty place in the list, which LoadFromChunk skips as well.
    if (glyph == 0) continue;
    if (!file.Holds(glyph, kFontGlyphBytes)) return FontTable_Refuse(why, "glyph of font %u at offset %u is out of range", i, glyph);
    int16_t pairs;
    memcpy(&pairs, file.image + glyph + 16, sizeof pairs);
    // The pair count can be read only once the fixed glyph part is known to fit. A negative count
    // is refused because the loader sorts exactly that many pairs.
    if (pairs < 0 || !file.Holds(static_cast<uint64_t>(glyph) + kFontGlyphBytes, static_cast<uint64_t>(pairs) * kFontPairBytes)) {
      return FontTable_Refuse(why, "kerning of a glyph of font %u at offset %u runs past the end of the file", i, glyph);
    }
  }
  return true;
}

// Pairs sorted by other character (signed), as the binary search of Kerning expects.
void FontTable_SortPairs(CFontGlyph* glyph) {
  struct Pair {
    int16_t other, amount;
  };
  auto* pairs = reinterpret_cast<Pair*>(glyph->InlinePairs());
  // The stable sort keeps pairs for the same character in file order.
  std::stable_sort(pairs, pairs + glyph->kerningCount, [](const Pair& a, const Pair& b) { return a.other < b.other; });
}

// The code after `first` in unsigned 32-bit arithmetic: a first character near the top of the
// int32 range wraps as script integers do instead of overflowing.
uint32_t FontTable_CodeAfter(int32_t first, int32_t steps) {
  return static_cast<uint32_t>(first) + static_cast<uint32_t>(steps);
}

std::string FontTable_ConsecutiveText(int32_t first, int32_t count) {
  std::string text;
  char buffer[kUTF8MaxCharBytes];
  // A skeleton sprite's frame count would otherwise ask for some two billion characters. First 48
  // with count 10 gives "0123456789"; a count of 0 gives an empty text.
  const int32_t n = std::min(count, kFontMaxCharacters);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t bytes = UTF8_EncodeChar(buffer, FontTable_CodeAfter(first, i));
    text.append(buffer, static_cast<size_t>(bytes));
  }
  return text;
}

}  // namespace

// Truncates toward zero, so 3.9 gives 3 and -3.9 gives -3, and clamps to the int32 limits. The
// tests are written negated because a NaN fails every ordered comparison: it enters the first
// branch and comes out as 0.
int32_t Font_Trunc(double v) {
  // Scales come from the game file: a NaN or a huge product must not reach an undefined conversion.
  if (!(v > -2147483648.0)) return v != v ? 0 : INT32_MIN;
  if (!(v < 2147483647.0)) return INT32_MAX;
  return static_cast<int32_t>(v);
}

// ---- kerning ---------------------------------------------------------------------------------

const int16_t* CFontVL::KerningPairs(const CFontGlyph* g) const {
  // Fonts loaded from the game file keep each glyph's pairs right behind its record. When the
  // offset list is filled, the pairs are in runtimePairs instead.
  if (runtimePairsAt.empty()) return g->InlinePairs();
  // Only this font's own records have a list: a glyph of another font here is an engine fault.
  const auto* at = reinterpret_cast<const uint8_t*>(g);
  VL_CHECK(at >= glyphBlock && static_cast<size_t>(at - glyphBlock) / kFontGlyphBytes < runtimePairsAt.size());
  // Records of such a font have one fixed size, so the distance into the block gives the slot. The
  // slot follows the block and not the sorted pointer table, so sorting the glyphs doesn't disturb
  // it.
  const auto slot = static_cast<size_t>(at - glyphBlock) / kFontGlyphBytes;
  return runtimePairs.data() + runtimePairsAt[slot];
}

// Finds the adjustment for glyph g when it follows the character previous, or 0 if there is no
// such pair. With others 65, 86 and 89 and previous 86, the first middle is 1, and the amount is
// read from pairs[3].
int32_t CFontVL::Kerning(const CFontGlyph* g, int32_t previous) const {
  if (g->kerningCount <= 0) return 0;
  const int16_t* pairs = KerningPairs(g);
  int32_t low = 0, high = g->kerningCount - 1;
  while (low <= high) {
    const int32_t middle = low + (high - low) / 2;
    const int32_t other = pairs[middle * 2];
    if (other == previous) return pairs[middle * 2 + 1];
    if (other < previous) low = middle + 1;
    else high = middle - 1;
  }
  return 0;
}

// ---- CFontVL: construction -------------------------------------------------------------------

CFontVL::CFontVL() {
  // The other constructors delegate to this one. Once it returns the object counts as constructed,
  // so an exception in their bodies still runs the destructor and frees what they had allocated.
  cache.owner = this;
  sdfSpread = Font_CurrentSpread();
}

CFontVL::CFontVL(int32_t sprite, const char* characters, bool proportional, int32_t separation) : CFontVL() {
  Clear();
  BuildSpriteGlyphs(sprite, characters, proportional, separation);
}

CFontVL::CFontVL(const char* fileName, float pointSize, bool isBold, bool isItalic, int32_t firstChar, int32_t lastChar)
    : CFontVL() {
  Clear();
  fontName = FontTable_CopyText(fileName);
  size = pointSize;
  bold = isBold;
  italic = isItalic;
  // The range is kept within 0 to 255. All fields are set before LoadFreeType runs, and Clear must
  // come before them because it resets them to defaults.
  first = std::max(firstChar, 0);
  last = std::min(lastChar, 255);
  charset = 0;
  antialias = Font_GetAntialias() ? 3 : 0;
  LoadFreeType();
}

CFontVL::CFontVL(const BuiltinFontDescription& d) : CFontVL() {
  Clear();
  texture = GR_Texture_CreateFromImage(d.png, d.pngSize);
  GR_Texture* record = GR_Texture_Exists(texture);
  // If the texture could not be made, the page entry gets size 0 and the glyph table is still
  // built.
  const int16_t w = record != nullptr ? record->width : 0;
  const int16_t h = record != nullptr ? record->height : 0;
  // An entry of our own covering the whole texture, so that the glyph cells are drawn as those of
  // a page entry; the texture stays owned through `texture`.
  pageEntry = MemoryManager_Required(static_cast<uint8_t*>(calloc(1, kTexturePageEntryBytes)));
  ownsPageEntry = true;
  const int16_t fields[11] = {0, 0, w, h, 0, 0, w, h, w, h, static_cast<int16_t>(texture)};
  memcpy(pageEntry, fields, sizeof fields);
  // Not entered in the texture table's entry registry: no script reaches the built-in font, and
  // the registry would keep the address after the font is gone.
  pageWidth = w;
  pageHeight = h;
  fontName = FontTable_CopyText(d.fontName);
  size = static_cast<float>(d.size);
  bold = d.bold;
  italic = d.italic;
  first = static_cast<int32_t>(d.rangeWord & 0xFFFF);
  // A zero byte keeps the value already there. The top byte is stored plus one so that antialias 0
  // can be told apart from unset: 0x01000041 gives first 65 and antialias 0.
  if ((d.rangeWord >> 16) & 0xFF) charset = static_cast<int32_t>((d.rangeWord >> 16) & 0xFF);
  if (d.rangeWord >> 24) antialias = static_cast<int32_t>(d.rangeWord >> 24) - 1;
  last = d.last;
  scaleX = d.scaleX;
  scaleY = d.scaleY;
  uint32_t bytes = 0;
  for (uint32_t i = 0; i < d.glyphCount; ++i) bytes += kFontGlyphBytes + std::max<int16_t>(d.glyphs[i].kerningCount, 0) * kFontPairBytes;
  // At least one element is requested, because calloc may return null for zero bytes and the test
  // below would take that for a failure.
  glyphs = static_cast<CFontGlyph**>(calloc(std::max<uint32_t>(d.glyphCount, 1), sizeof(CFontGlyph*)));
  glyphBlock = static_cast<uint8_t*>(calloc(std::max<uint32_t>(bytes, 1), 1));
  if (glyphs == nullptr || glyphBlock == nullptr) throw std::bad_alloc();  // the destructor frees either
  uint8_t* at = glyphBlock;
  int32_t tallest = 0;
  for (uint32_t i = 0; i < d.glyphCount; ++i) {
    auto* g = reinterpret_cast<CFontGlyph*>(at);
    const BuiltinFontGlyph& s = d.glyphs[i];
    *g = CFontGlyph{static_cast<uint16_t>(s.character), s.x, s.y, s.w, s.h, s.shift, s.offset, 0, 0};
    glyphs[i] = g;
    tallest = std::max<int32_t>(tallest, s.h);
    at += kFontGlyphBytes;
  }
  glyphCount = static_cast<int32_t>(d.glyphCount);
  lineHeight = tallest;
  SortGlyphs();
}

CFontVL::~CFontVL() {
  Clear();
  // Clear frees the cells only when a face is open, so this call covers a font without one.
  cache.FreeCells();
  // A font from the game file points into the game image and must not free that entry; only the
  // built-in font allocates its own.
  if (ownsPageEntry) free(pageEntry);
}

// Frees what the record owns and then restores the defaults. Constructors and LoadFromChunk call
// it before setting any field, since a later call would wipe them.
void CFontVL::Clear() {
  free(fontName);
  fontName = nullptr;
  free(fontFile);
  fontFile = nullptr;
  fontFileSize = 0;
  if (cache.face != nullptr) {
    cache.FreeCells();  // before the glyphs it names are freed
    Font_CloseFace(cache.face);
    cache.face = nullptr;
  }
  free(glyphBlock);
  glyphBlock = nullptr;
  // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
  std::vector<int16_t>().swap(runtimePairs);
  std::vector<uint32_t>().swap(runtimePairsAt);
  free(glyphs);
  glyphs = nullptr;
  free(cacheCells);
  cacheCells = nullptr;
  // Texture ids start at 0, and -1 stands for none.
  if (texture >= 0) GR_Texture_Unload(texture);
  size = 12.0f;
  ascenderOffset = ascender = 0;
  scaleX = scaleY = 1.0f;
  bold = italic = false;
  first = 32;
  last = 128;
  spriteIndex = -1;
  texture = -1;
  lineHeight = 0;
  effects.outlineColour = 0xFFFFFFFFu;
  valid = true;
}

bool CFontVL::LoadFromChunk(const uint8_t* entry, const uint8_t* image, uint32_t version) {
  Clear();
  const bool current = version >= kFontEntryLayoutVersion;
  const uint32_t nameAt = GameFile_U32(entry + kFontEntryFontName);
  fontName = FontTable_CopyText(nameAt != 0 ? reinterpret_cast<const char*>(image + nameAt) : nullptr);
  // Current entries store the size as a float whose sign is dropped, so -12.5 loads as 12.5. Older
  // ones store a whole number.
  size = current ? std::fabs(GameFile_F32(entry + kFontEntrySize)) : static_cast<float>(GameFile_I32(entry + kFontEntrySize));
  bold = GameFile_U32(entry + kFontEntryBold) != 0;
  italic = GameFile_U32(entry + kFontEntryItalic) != 0;
  const uint32_t range = GameFile_U32(entry + kFontEntryRange);
  first = static_cast<int32_t>(range & 0xFFFF);
  if ((range >> 16) & 0xFF) charset = static_cast<int32_t>((range >> 16) & 0xFF);
  if (range >> 24) antialias = static_cast<int32_t>(range >> 24) - 1;
  last = GameFile_I32(entry + kFontEntryLast);
  const uint32_t page = GameFile_U32(entry + kFontEntryPage);
  if (page != 0) {
    // Borrowed from the game image, which has to outlive the font.
    pageEntry = const_cast<uint8_t*>(image + page);
    pageWidth = FontTable_EntryField(pageEntry, kTpeSourceWidth);
    pageHeight = FontTable_EntryField(pageEntry, kTpeSourceHeight);
  }
  scaleX = GameFile_F32(entry + kFontEntryScaleX);
  scaleY = GameFile_F32(entry + kFontEntryScaleY);
  int32_t fileLineHeight = 0;
  if (current) {
    ascenderOffset = GameFile_I32(entry + kFontEntryAscenderOffset);
    ascender = GameFile_I32(entry + kFontEntryAscender);
    sdfSpread = GameFile_I32(entry + kFontEntrySpread);
    // A positive spread marks the font as a distance field font. Older entries have no such value
    // and keep the spread taken in the constructor.
    sdf = sdfSpread > 0;
    fileLineHeight = GameFile_I32(entry + kFontEntryLineHeight);
  }
  const uint32_t head = current ? kFontEntryGlyphs : kFontEntryOldGlyphs;
  const int32_t listed = GameFile_I32(entry + (current ? kFontEntryGlyphCount : kFontEntryOldGlyphCount));
  // Glyphs are copied into one block of our own: offsets of 0 are left out (the lookup expects a
  // glyph at every position) and the table is sorted before it is searched.
  uint32_t bytes = 0;
  int32_t present = 0;
  // The first pass only measures. Records vary in length with their pairs, so the block's size
  // must be known before copying, and the pointers into it stay good because it doesn't grow.
  for (int32_t g = 0; g < listed; ++g) {
    const uint32_t at = GameFile_U32(entry + head + 4 * static_cast<uint32_t>(g));
    if (at == 0) continue;
    bytes += FontTable_GlyphBytes(image + at);
    ++present;
  }
  glyphs = static_cast<CFontGlyph**>(calloc(static_cast<size_t>(std::max(present, 1)), sizeof(CFontGlyph*)));
  glyphBlock = static_cast<uint8_t*>(malloc(std::max<uint32_t>(bytes, 1)));
  // Set before the allocation test, so a failed load leaves a table that lookups see as empty.
  glyphCount = 0;
  if (glyphs == nullptr || glyphBlock == nullptr) return false;  // the font is not loaded; Clear frees either
  uint8_t* out = glyphBlock;
  int32_t tallest = 0;
  for (int32_t g = 0; g < listed; ++g) {
    const uint32_t at = GameFile_U32(entry + head + 4 * static_cast<uint32_t>(g));
    if (at == 0) continue;
    const uint32_t n = FontTable_GlyphBytes(image + at);
    memcpy(out, image + at, n);
    auto* glyph = reinterpret_cast<CFontGlyph*>(out);
    FontTable_SortPairs(glyph);
    glyphs[glyphCount++] = glyph;
    tallest = std::max<int32_t>(tallest, glyph->h);
    out += n;
  }
  // The file's own line height wins. If it is 0 or the layout has none, the tallest glyph counts:
  // heights 10, 14 and 12 give 14.
  lineHeight = fileLineHeight != 0 ? fileLineHeight : tallest;
  SortGlyphs();
  return true;
}

// Moves only the pointers; the records stay put in the block. FindGlyphIndex needs this order, so
// it must run after glyphs are added and before the first lookup.
void CFontVL::SortGlyphs() {
  if (glyphs == nullptr) return;
  std::stable_sort(glyphs, glyphs + glyphCount,
                   [](const CFontGlyph* a, const CFontGlyph* b) { return a->character < b->character; });
}

// Makes one glyph per sprite frame, pairing frame j with the j-th character of the text. A missing
// sprite, or one without frames, marks the font invalid, and the table functions then refuse it.
void CFontVL::BuildSpriteGlyphs(int32_t sprite, const char* characters, bool proportional, int32_t separation) {
  CSprite* s = Sprite_Get(sprite);
  if (s == nullptr || s->frameCount <= 0) {
    valid = false;
    return;
  }
  fontName = FontTable_CopyText(s->name);
  spriteIndex = sprite;
  std::vector<uint16_t> codes;
  bool hasSpace = false;
  for (const char* p = characters != nullptr ? characters : ""; *p != '\0';) {
    const uint32_t c = UTF8_GetChar(&p);
    codes.push_back(static_cast<uint16_t>(c));
  }
  int32_t n = static_cast<int32_t>(
      std::min<int64_t>({s->frameCount, static_cast<int64_t>(codes.size()), int64_t{kFontMaxCharacters}}));
  for (uint16_t c : codes) hasSpace = hasSpace || c == ' ';
  const bool appendSpace = !hasSpace;
  // Characters without a frame are cut first, so the added space lands right after the last real
  // glyph. Ten frames with "0123456789" give n = 11 and a space at index 10.
  if (appendSpace) {
    codes.resize(static_cast<size_t>(n));
    codes.push_back(' ');
    ++n;
  }
  glyphs = static_cast<CFontGlyph**>(calloc(static_cast<size_t>(std::max(n, 1)), sizeof(CFontGlyph*)));
  glyphBlock = static_cast<uint8_t*>(calloc(static_cast<size_t>(std::max(n, 1)), kFontGlyphBytes));
  if (glyphs == nullptr || glyphBlock == nullptr) throw std::bad_alloc();  // the font's owner frees either
  int32_t widest = -999;
  for (int32_t j = 0; j < n; ++j) {
    // A proportional glyph spans its frame's visible (cropped) part; others the whole sprite.
    float left = 0.0f, right = static_cast<float>(s->width);
    // The added space can have an index past the last frame, so j is checked against both the
    // count and the vector before the frame is read.
    if (proportional && j < s->frameCount && static_cast<size_t>(j) < s->frames.size() &&
        s->frames[static_cast<size_t>(j)] != nullptr) {
      const TexturePageEntry e = TexturePageEntry_Read(s->frames[static_cast<size_t>(j)], 0);
      left = e.targetX;
      right = static_cast<float>(e.targetX + e.targetWidth);
    }
    auto* g = reinterpret_cast<CFontGlyph*>(glyphBlock + static_cast<size_t>(j) * kFontGlyphBytes);
    g->character = codes[static_cast<size_t>(j)];
    g->x = g->y = 0;
    // For a sprite font w holds the frame number, not a width, so the advance has to come from
    // shift.
    g->w = static_cast<int16_t>(j);
    g->h = static_cast<int16_t>(s->height);
    // With targetX 3, targetWidth 10 and separation 2, the shift is 13 - 3 + 2 = 12 and the offset
    // is -3, which moves the visible part back to the pen position.
    g->shift = static_cast<int16_t>(Font_Trunc(right - left + static_cast<float>(separation)));
    g->offset = static_cast<int16_t>(Font_Trunc(-left));
    glyphs[j] = g;
    lineHeight = std::max<int32_t>(lineHeight, g->h);
    const bool appended = appendSpace && j == n - 1;
    if (!appended && g->character != ' ') widest = std::max<int32_t>(widest, g->shift);
  }
  // The added space is as wide as the widest other glyph. This must happen before the sort, while
  // the space is still the last entry.
  if (appendSpace) glyphs[n - 1]->shift = static_cast<int16_t>(widest);
  glyphCount = n;
  SortGlyphs();
  first = glyphCount > 0 ? glyphs[0]->character : 0;
  // Counted from the first character, not read from the highest code: ten digits and the added
  // space give first 32 and last 43.
  last = first + n;
}

// ---- CFontVL: lookup and widths --------------------------------------------------------------

int32_t CFontVL::FindGlyphIndex(int32_t c) const {
  int32_t low = 0, high = glyphCount - 1;
  while (low <= high) {
    const int32_t middle = low + (high - low) / 2;
    const int32_t have = glyphs[middle]->character;
    if (have == c) return middle;
    if (have < c) low = middle + 1;
    else high = middle - 1;
  }
  return -1;
}

CFontGlyph* CFontVL::GetGlyph(int32_t c, bool cacheIt) {
  const int32_t i = glyphs != nullptr ? FindGlyphIndex(c) : -1;
  // An absent character falls back to the missing-glyph character. The test for that character
  // stops the recursion after one step, so null means the font has neither.
  if (i < 0) return c == kFontMissingGlyph ? nullptr : GetGlyph(kFontMissingGlyph, cacheIt);
  CFontGlyph* g = glyphs[i];
  // Glyphs without area have nothing to cache, and fonts without cells skip this part altogether.
  if (cacheIt && cacheCells != nullptr && g->w > 0 && g->h > 0) {
    // A position of -1, -1 marks a glyph that has no place in the cache texture yet.
    if (g->x == -1 && g->y == -1) {
      FontCacheCell* cell = cache.CacheGlyph(g, static_cast<int32_t>(Run_FrameCount), antialias != 0);
      cacheCells[i] = cell;
    }
    // A rebuild inside CacheGlyph may have forgotten the cell; only a cell that holds this glyph
    // is stamped.
    FontCacheCell* cell = cacheCells[i];
    if (cell != nullptr && (cell->glyph == g || (g->x == static_cast<int32_t>(cell->x) && g->y == static_cast<int32_t>(cell->y)))) {
      cell->stamp = static_cast<int32_t>(Run_FrameCount);
    }
  }
  return g;
}

int32_t CFontVL::GetShift(int32_t c) {
  // Measuring passes false, so it neither fills the cache nor stamps a cell.
  const CFontGlyph* g = GetGlyph(c, false);
  return g != nullptr ? g->shift : 0;
}

int32_t CFontVL::GetKernedShift(int32_t previous, int32_t c) {
  const CFontGlyph* g = GetGlyph(c, false);
  if (g == nullptr) return 0;
  return g->shift + Kerning(g, previous);
}

// Drops the fraction after every step, so it can differ from GetStringWidth. Two glyphs of shift 5
// at scale 1.5 without spacing give 7, then 7 + 7.5 cut to 14, where the other returns 15.
int32_t CFontVL::GetTextWidth(const uint32_t* text, float spacing) {
  int32_t w = 0;
  int32_t previous = -1;
  for (const uint32_t* p = text; p != nullptr && *p != 0; ++p) {
    const int32_t c = static_cast<int32_t>(*p);
    w = Font_Trunc(static_cast<float>(w) + static_cast<float>(GetKernedShift(previous, c)) * scaleX);
    previous = c;
    // Spacing goes between characters only, so none follows the last one.
    if (p[1] != 0) w = Font_Trunc(static_cast<float>(w) + spacing);
  }
  return w;
}

float CFontVL::GetStringWidth(const uint32_t* text, int32_t count, float spacing) {
  float w = 0.0f;
  int32_t previous = -1;
  for (int32_t i = 0; i < count && text[i] != 0; ++i) {
    const int32_t c = static_cast<int32_t>(text[i]);
    w += static_cast<float>(GetKernedShift(previous, c)) * scaleX;
    previous = c;
    // Looks one element past the character being measured, so text[count] must be readable unless
    // the text ends sooner. A measured prefix therefore includes the gap before the next
    // character.
    if (text[i + 1] != 0) w += spacing;
  }
  return w;
}

int32_t CFontVL::GetLineHeight() const { return Font_Trunc(static_cast<float>(lineHeight) * scaleY); }

// The result is either the page entry's address or a plain texture id, with the entry taking
// precedence. The built-in font has both and returns the address.
int64_t CFontVL::GetTexture() const {
  if (pageEntry != nullptr) return static_cast<int64_t>(reinterpret_cast<intptr_t>(pageEntry));
  return texture;
}

int32_t CFontVL::DrawTextureId() const {
  if (pageEntry != nullptr) return FontTable_EntryField(pageEntry, kTpeTexture);
  return texture;
}

void CFontVL::ReleaseTexture() {
  if (texture >= 0) GR_Texture_Unload(texture);
  // Forgetting the id keeps a later Clear from unloading the same texture again.
  texture = -1;
}

// ---- the FONT chunk --------------------------------------------------------------------------

bool Font_CheckChunk(const GameFileView& file, const GameFileChunk& chunk, std::string* why) {
  // An empty chunk is accepted as a file without fonts; one to three bytes can't even hold the
  // count.
  if (chunk.size < 4) return chunk.size == 0 || FontTable_Refuse(why, "font list of %u bytes at offset %u is cut", chunk.size, chunk.offset);
  const uint32_t count = GameFile_U32(file.image + chunk.offset);
  // The product is taken in 64 bits, because a count of 0x40000000 times 4 would wrap to 0 in 32
  // bits and pass.
  if (static_cast<uint64_t>(count) * 4 > chunk.size - 4) {
    return FontTable_Refuse(why, "font list of %u entries at offset %u runs past its chunk", count, chunk.offset);
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = GameFile_U32(file.image + chunk.offset + 4 + 4 * i);
    if (at != 0 && !FontTable_CheckEntry(file, i, at, why)) return false;
  }
  return true;
}

bool Font_LoadChunk(uint8_t* payload, uint32_t size, uint8_t* image) {
  const uint32_t n = size >= 4 ? GameFile_U32(payload) : 0;
  // The old records go first, since the assignments below would overwrite the only pointers to
  // them.
  Font_ClearTable();
  g_FontTable.fonts.assign(n, nullptr);
  g_FontTable.names.assign(n, nullptr);
  g_FontTable.fileFonts.assign(n, nullptr);
  g_FontTable.fileNames.assign(n, nullptr);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t at = GameFile_U32(payload + 4 + 4 * static_cast<size_t>(i));
    // An empty entry keeps its null slot, so the fonts after it keep their indices.
    if (at == 0) continue;
    auto* font = new CFontVL();
    font->LoadFromChunk(image + at, image, g_GameHeader.bytecodeVersion);
    g_FontTable.fonts[i] = font;
    g_FontTable.fileFonts[i] = font;
    const uint32_t name = GameFile_U32(image + at + kFontEntryName);
    g_FontTable.fileNames[i] = name != 0 ? reinterpret_cast<const char*>(image + name) : nullptr;
    // The table needs a copy of its own because Font_Delete frees names; the pointer in fileNames
    // stays for a restore.
    g_FontTable.names[i] = FontTable_CopyText(g_FontTable.fileNames[i]);
  }
  return true;
}

void Font_RegisterChunkReaders() {
  ChunkDispatch_AddChecker(GameFile_Tag("FONT"), Font_CheckChunk);
  ChunkDispatch_AddReader(GameFile_Tag("FONT"), kChunkPass2,
                          [](uint8_t* payload, uint32_t size, uint8_t* image) { Font_LoadChunk(payload, size, image); });
}

// ---- the font table --------------------------------------------------------------------------

CFontVL* Font_Get(int32_t index) {
  // Null means either an index outside the table or an empty slot, so callers needn't tell the two
  // apart.
  if (index < 0 || static_cast<size_t>(index) >= g_FontTable.fonts.size()) return nullptr;
  return g_FontTable.fonts[static_cast<size_t>(index)];
}

bool Font_Exists(int32_t index) { return Font_Get(index) != nullptr; }

int32_t Font_Count() { return static_cast<int32_t>(g_FontTable.fonts.size()); }

int32_t Font_CountLoaded() {
  return static_cast<int32_t>(std::count_if(g_FontTable.fonts.begin(), g_FontTable.fonts.end(),
                                            [](const CFontVL* f) { return f != nullptr; }));
}

const char* Font_GetName(int32_t index) {
  if (!Font_Exists(index)) return "<undefined>";
  const char* name = g_FontTable.names[static_cast<size_t>(index)];
  return name != nullptr ? name : "<undefined>";
}

// Returns the lowest matching index. A font put in by Font_ReplaceSpriteExt is found under the
// slot's old name, since replacing leaves names alone.
int32_t Font_Find(const char* name) {
  if (name == nullptr) return -1;
  for (size_t i = 0; i < g_FontTable.fonts.size(); ++i) {
    if (g_FontTable.fonts[i] != nullptr && g_FontTable.names[i] != nullptr && strcmp(g_FontTable.names[i], name) == 0) {
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

void Font_GetIndices(std::vector<int32_t>* out) {
  for (size_t i = 0; i < g_FontTable.fonts.size(); ++i) {
    // Adds to the vector without clearing it first.
    if (g_FontTable.fonts[i] != nullptr) out->push_back(static_cast<int32_t>(i));
  }
}

bool Font_Delete(int32_t index) {
  CFontVL* font = Font_Get(index);
  if (font == nullptr) return false;
  FontTable_Release(font);
  // The slot is emptied rather than removed, so other fonts keep their indices. A file font's
  // record survives in fileFonts for Font_RestoreFileFont.
  g_FontTable.fonts[static_cast<size_t>(index)] = nullptr;
  free(g_FontTable.names[static_cast<size_t>(index)]);
  g_FontTable.names[static_cast<size_t>(index)] = nullptr;
  return true;
}

// The font is listed only once it and its table entries are whole; anything refused on the way
// deletes it and lists nothing.
int32_t Font_Append(CFontVL* font, uint64_t refusalsBefore) {
  // Takes ownership at once, so each early return below deletes the font.
  std::unique_ptr<CFontVL> owned(font);
  if (font == nullptr || !font->valid) return -1;
  // A refusal while it was made left it short of something, however its making coped.
  if (MemoryManager_ThreadFailureCount() != refusalsBefore) return -1;
  // New fonts go at the end, even when earlier slots are empty. With five slots the new font gets
  // index 5 and the name "__newfont5".
  const int32_t index = Font_Count();
  char name[32];
  snprintf(name, sizeof name, "__newfont%d", index);
  std::unique_ptr<char, void (*)(void*)> copy(FontTable_CopyText(name), &free);
  if (copy == nullptr) return -1;
  // Both vectors get their room before either pointer is released. The pushes then can't throw,
  // which would leak a pointer or leave the two arrays with different lengths.
  g_FontTable.fonts.reserve(g_FontTable.fonts.size() + 1);
  g_FontTable.names.reserve(g_FontTable.names.size() + 1);
  g_FontTable.fonts.push_back(owned.release());
  g_FontTable.names.push_back(copy.release());
  return index;
}

int32_t Font_AddSprite(int32_t sprite, int32_t first, bool proportional, int32_t separation) {
  const CSprite* s = Sprite_Get(sprite);
  // A missing sprite gives an empty text, and the constructor then marks the font invalid, so the
  // result is -1.
  const std::string text = FontTable_ConsecutiveText(first, s != nullptr ? s->frameCount : 0);
  return Font_AddSpriteExt(sprite, text.c_str(), proportional, separation);
}

int32_t Font_AddSpriteExt(int32_t sprite, const char* characters, bool proportional, int32_t separation) {
  // The count must be taken before the font is made, so that Font_Append can notice an allocation
  // refused in between.
  const uint64_t refusals = MemoryManager_ThreadFailureCount();
  return Font_Append(new CFontVL(sprite, characters, proportional, separation), refusals);
}

bool Font_ReplaceSpriteExt(int32_t index, int32_t sprite, const char* characters, bool proportional,
                           int32_t separation) {
  if (index < 0 || index >= Font_Count()) return false;
  // The new font is made and tested before the old one is released, so a bad sprite leaves the
  // slot as it was. An empty slot may be filled this way too.
  auto* font = new CFontVL(sprite, characters, proportional, separation);
  if (!font->valid) {
    delete font;
    return false;
  }
  FontTable_Release(g_FontTable.fonts[static_cast<size_t>(index)]);
  g_FontTable.fonts[static_cast<size_t>(index)] = font;
  return true;
}

bool Font_ReplaceSprite(int32_t index, int32_t sprite, int32_t first, bool proportional, int32_t separation) {
  const CSprite* s = Sprite_Get(sprite);
  const std::string text = FontTable_ConsecutiveText(first, s != nullptr ? s->frameCount : 0);
  return Font_ReplaceSpriteExt(index, sprite, text.c_str(), proportional, separation);
}

int32_t Font_FileFontCount() { return static_cast<int32_t>(g_FontTable.fileFonts.size()); }

void Font_RestoreFileFont(int32_t index) {
  if (index < 0 || index >= Font_FileFontCount() || static_cast<size_t>(index) >= g_FontTable.fonts.size()) return;
  CFontVL* original = g_FontTable.fileFonts[static_cast<size_t>(index)];
  CFontVL*& slot = g_FontTable.fonts[static_cast<size_t>(index)];
  // Only a replacement is released here; the file's own record may already be in the slot.
  if (slot != original) FontTable_Release(slot);
  slot = original;
  char*& name = g_FontTable.names[static_cast<size_t>(index)];
  // The name is missing only after a deletion. A font that was merely replaced still has its own.
  if (name == nullptr) name = FontTable_CopyText(g_FontTable.fileNames[static_cast<size_t>(index)]);
}

void Font_ClearTable() {
  // Runs while fileFonts is still filled, because FontTable_Release uses that list to skip the
  // file's records. The next loop then deletes each of those once; with the list emptied first
  // they would be freed here as well.
  for (CFontVL* font : g_FontTable.fonts) FontTable_Release(font);
  for (CFontVL* font : g_FontTable.fileFonts) {
    GR_Text_ForgetFont(font);
    delete font;
  }
  for (char* name : g_FontTable.names) free(name);
  g_FontTable = FontTableState{};
}

void Font_Shutdown() {
  for (CFontVL* font : g_FontTable.fonts) {
    // Unloads the textures of the listed fonts ahead of the records. The ids become -1, so the
    // destructors that follow don't unload them a second time.
    if (font != nullptr) font->ReleaseTexture();
  }
  Font_ClearTable();
}
