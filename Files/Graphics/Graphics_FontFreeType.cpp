// Graphics_FontFreeType: fonts added at run time from font files, rasterised through FreeType
// into a glyph cache (a texture of fixed-size cells reused in allocation order), the switches to
// signed-distance-field rendering and the effect settings of SDF fonts.
//
// Owns: the FreeType library, the current SDF spread, the antialias setting of later font_add
// calls, the system font folder.
// Does not: choose shaders for SDF passes (Graphics_FontSDF) or draw (Graphics_TextDraw).
// Invariants: a cache cell's glyph, and every character sharing that glyph of the face, has the
// cell's x and y; every other run-time glyph has x and y -1. A glyph of the face is loaded once
// for the table and rasterised once while cached, however many characters map to it. A rebuild
// forgets every cell and clears the owner's cell map with it.
// Threads: main thread only.
#include <dirent.h>
#include <ft2build.h>
#include <sys/stat.h>

#include FT_FREETYPE_H
#include FT_MODULE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Font.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/DirectX11/TexturesM.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"
#include "Files/IO/Win32/LoadSave.h"
#include "Files/Variable/Variable_BuiltIn_Table.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr int32_t kFontDefaultSpread = 8;
constexpr int32_t kFontPathBytes = 2048;
constexpr uint32_t kFontClearTexel = 0x00FFFFFFu;
constexpr uint32_t kFontBmpLimit = 0x10000;
constexpr FT_ULong kFontLastCharacter = 0x10FFFF;
constexpr int kFontDpi = 96;

struct FreeTypeState {
  FT_Library library = nullptr;
  int32_t currentSpread = kFontDefaultSpread;
  bool antialias = true;
  std::string systemFolder = "/usr/share/fonts";
};
FreeTypeState g_FreeType;

int32_t FontFT_Ceil(FT_Pos v) { return static_cast<int32_t>((v + 63) >> 6); }

// A bare file name only: the system folder is searched with it, so it must not climb out.
bool FontFT_IsBareName(const char* name) {
  return name != nullptr && name[0] != '\0' && strchr(name, '/') == nullptr && strchr(name, '\\') == nullptr &&
         strstr(name, "..") == nullptr;
}

// A regular file (through links) named exactly `name` in the folder or below it, depth first in
// the folder's own order, each entry before the folders under it; links to folders are not
// followed. Empty when there is none.
std::string FontFT_FindBelow(const std::string& folder, const std::string& name) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), &closedir);
  if (dir == nullptr) return {};
  while (const dirent* entry = readdir(dir.get())) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    const std::string path = folder + "/" + entry->d_name;
    struct stat target;
    if (name == entry->d_name && stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode)) return path;
    struct stat own;
    if (lstat(path.c_str(), &own) == 0 && S_ISDIR(own.st_mode)) {
      std::string found = FontFT_FindBelow(path, name);
      if (!found.empty()) return found;
    }
  }
  return {};
}

// The first file under the system folder (sub-folders included) named exactly `name`; none when
// an allocation of the search is refused. The folder is walked directly: the standard library's
// directory iterators end the process when an allocation inside their construction is refused,
// whichever form is used.
std::string FontFT_FindInSystemFolder(const std::string& name) {
  if (name.size() + g_FreeType.systemFolder.size() + 1 >= kFontPathBytes) return {};
  try {
    std::string folder = g_FreeType.systemFolder;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const std::string direct = folder + "/" + name;
    struct stat target;
    if (stat(direct.c_str(), &target) == 0 && S_ISREG(target.st_mode)) return direct;
    return FontFT_FindBelow(folder, name);
  } catch (const std::bad_alloc&) {
    // The allocator has reported the refusal; the font is not found.
    return {};
  }
}

std::string FontFT_SystemPath(const char* name) {
  if (!FontFT_IsBareName(name)) return {};
  std::string found = FontFT_FindInSystemFolder(name);
  if (found.empty()) found = FontFT_FindInSystemFolder(std::string(name) + ".ttf");
  return found;
}

uint8_t* FontFT_ReadWhole(const std::string& path, uint32_t* size) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return nullptr;
  fseek(f, 0, SEEK_END);
  const long length = ftell(f);
  fseek(f, 0, SEEK_SET);
  if (length <= 0 || length > 0x7FFFFFFF) {
    fclose(f);
    return nullptr;
  }
  auto* bytes = static_cast<uint8_t*>(malloc(static_cast<size_t>(length)));
  const size_t got = bytes != nullptr ? fread(bytes, 1, static_cast<size_t>(length), f) : 0;
  fclose(f);
  if (got != static_cast<size_t>(length)) {
    free(bytes);
    return nullptr;
  }
  *size = static_cast<uint32_t>(length);
  return bytes;
}

uint8_t* FontFT_CopyBlock(uint8_t* block, uint32_t size) {
  // Blocks of the file layer come from the engine allocator; the font keeps a malloc'd copy.
  auto* copy = static_cast<uint8_t*>(malloc(std::max<uint32_t>(size, 1)));
  if (copy != nullptr) memcpy(copy, block, size);
  MemoryManager_Free(block);
  return MemoryManager_Required(copy);
}

struct FontFTKernPair {
  FT_UInt left;
  int32_t value;
};

// The raw "kern" table's horizontal format-0 pairs, grouped by right glyph index. The table is
// read only within its length, each subtable only within its own.
std::vector<std::vector<FontFTKernPair>> FontFT_ReadKern(FT_Face face) {
  std::vector<std::vector<FontFTKernPair>> byRight(static_cast<size_t>(face->num_glyphs) + 1);
  FT_ULong length = 0;
  if (FT_Load_Sfnt_Table(face, TTAG_kern, 0, nullptr, &length) != 0 || length < 4) return byRight;
  std::vector<uint8_t> table(length);
  if (FT_Load_Sfnt_Table(face, TTAG_kern, 0, table.data(), &length) != 0) return byRight;
  auto u16 = [&](size_t at) { return static_cast<uint32_t>(table[at] << 8 | table[at + 1]); };
  const uint32_t subtables = u16(2);
  size_t at = 4;
  for (uint32_t s = 0; s < subtables && at + 14 <= length; ++s) {
    const size_t subLength = u16(at + 2);
    const uint32_t coverage = u16(at + 4);
    const size_t end = std::min<size_t>(at + std::max<size_t>(subLength, 6), length);
    if (coverage < 0x100 && (coverage & 3) == 1) {
      size_t count = u16(at + 6);
      count = std::min(count, end > at + 14 ? (end - at - 14) / 6 : 0);
      for (size_t p = 0; p < count; ++p) {
        const size_t q = at + 14 + p * 6;
        const FT_UInt left = u16(q), right = u16(q + 2);
        const auto value = static_cast<int16_t>(u16(q + 4));
        if (right < byRight.size()) byRight[right].push_back({left, value});
      }
    }
    if (subLength == 0) break;
    at = end;
  }
  return byRight;
}

void FontFT_ClearRegion(D3DTexture* t, int32_t x, int32_t y, int32_t w, int32_t h) {
  auto* texels = reinterpret_cast<uint32_t*>(t->texels);
  for (int32_t row = y; row < y + h; ++row) {
    std::fill(texels + static_cast<size_t>(row) * t->width + x, texels + static_cast<size_t>(row) * t->width + x + w,
              kFontClearTexel);
  }
}

uint8_t FontFT_Coverage(const FT_Bitmap& bm, const uint8_t* row, uint32_t col) {
  switch (bm.pixel_mode) {
    case FT_PIXEL_MODE_MONO:
      return (row[col >> 3] & (0x80 >> (col & 7))) ? 255 : 0;
    case FT_PIXEL_MODE_GRAY2:
      // Four levels spread over the byte's range: 0, 85, 170, 255.
      return static_cast<uint8_t>(((row[col >> 2] >> (6 - 2 * (col & 3))) & 3) * 85);
    case FT_PIXEL_MODE_GRAY4:
      return static_cast<uint8_t>(((row[col >> 1] >> (4 - 4 * (col & 1))) & 15) * 17);
    case FT_PIXEL_MODE_GRAY:
    case FT_PIXEL_MODE_LCD:
    case FT_PIXEL_MODE_LCD_V:
      return row[col];
    default:
      return 0;
  }
}

}  // namespace

// ---- library and settings --------------------------------------------------------------------

void Font_Init() {
  if (g_FreeType.library == nullptr) {
    const FT_Error e = FT_Init_FreeType(&g_FreeType.library);
    if (e != 0) {
      g_DebugConsole->Output("Error while initialising FreeType %d\n", e);
      g_FreeType.library = nullptr;
    }
  }
  if (g_FreeType.library != nullptr) {
    FT_Int spread = 0;
    const FT_Error e = FT_Property_Get(g_FreeType.library, "bsdf", "spread", &spread);
    if (e != 0) g_DebugConsole->Output("Couldn't get SDF spread value from FreeType %d\n", e);
    else g_FreeType.currentSpread = spread;
  }
  Font_ClearTable();
}

void Font_ShutdownFreeType() {
  if (g_FreeType.library != nullptr) FT_Done_FreeType(g_FreeType.library);
  g_FreeType = FreeTypeState{};
}

void Font_CloseFace(FT_FaceRec_* face) {
  if (face != nullptr) FT_Done_Face(face);
}

int32_t Font_CurrentSpread() { return g_FreeType.currentSpread; }
void Font_SetAntialias(bool on) { g_FreeType.antialias = on; }
bool Font_GetAntialias() { return g_FreeType.antialias; }
void Font_SetSystemFontFolder(const char* folder) { g_FreeType.systemFolder = folder != nullptr ? folder : ""; }

bool Font_SetSpreadProperty(int32_t spread) {
  if (g_FreeType.library == nullptr) return false;
  FT_Int value = spread;
  if (FT_Property_Set(g_FreeType.library, "bsdf", "spread", &value) != 0) return false;
  g_FreeType.currentSpread = spread;
  return true;
}

bool Font_SystemFontExists(const char* name) { return !FontFT_SystemPath(name).empty(); }

uint8_t* Font_ReadSystemFont(const char* name, uint32_t* size) {
  const std::string path = FontFT_SystemPath(name);
  return path.empty() ? nullptr : FontFT_ReadWhole(path, size);
}

int32_t Font_Add(const char* fileName, float size, bool bold, bool italic, int32_t first, int32_t last) {
  const uint64_t refusals = MemoryManager_ThreadFailureCount();
  return Font_Append(new CFontVL(fileName, size, bold, italic, first, last), refusals);
}

// ---- CFontVL::LoadFreeType -------------------------------------------------------------------

namespace {

// The font file's bytes, first match wins: the save area, the game's files, the system folder.
uint8_t* FontFT_FindFile(const char* name, uint32_t* bytes) {
  uint8_t* data = nullptr;
  if (LoadSave_SaveFileExists(name)) {
    data = LoadSave_ReadSaveFile(name, bytes);
    if (data != nullptr) return FontFT_CopyBlock(data, *bytes);
  }
  if (LoadSave_FileExists(name)) {
    data = LoadSave_ReadBundleFile(name, bytes);
    if (data != nullptr) return FontFT_CopyBlock(data, *bytes);
  }
  return Font_SystemFontExists(name) ? Font_ReadSystemFont(name, bytes) : nullptr;
}

// Opens the face at the font's size with its Unicode map; null (reported) on failure.
FT_Face FontFT_OpenFace(const uint8_t* data, uint32_t bytes, float size, const char* name) {
  if (g_FreeType.library == nullptr) Font_Init();
  FT_Face face = nullptr;
  FT_Error e = g_FreeType.library != nullptr ? FT_New_Memory_Face(g_FreeType.library, data, bytes, 0, &face) : 1;
  if (e != 0) {
    g_DebugConsole->Output("FreeType :: error = %08x(%d) :: Unable to open font file %s\n", e, e, name);
    return nullptr;
  }
  // A size that is not a number, or whose 26.6 height does not fit the type, is asked for as 0
  // rather than converted (the conversion would be undefined).
  constexpr double kFontHeightLimit = 4.0e18;
  const double height = static_cast<double>(size) * 64.0;
  const auto charHeight = std::fabs(height) < kFontHeightLimit ? static_cast<FT_F26Dot6>(height) : 0;
  if ((e = FT_Set_Char_Size(face, 0, charHeight, kFontDpi, kFontDpi)) != 0) {
    g_DebugConsole->Output("FreeType :: error = %08x(%d) :: Unable to set font pixel size\n", e, e);
  } else if ((e = FT_Select_Charmap(face, FT_ENCODING_UNICODE)) != 0) {
    g_DebugConsole->Output("FreeType :: error = %08x(%d) :: Unable to select unicode font character map\n", e, e);
  }
  if (e != 0) {
    FT_Done_Face(face);
    return nullptr;
  }
  return face;
}

using FontFTCharMap = std::vector<std::pair<FT_ULong, FT_UInt>>;

// What the table takes from one loaded glyph of the face.
struct FontFTMetrics {
  int16_t w = 0, h = 0, shift = 0, offset = 0;
};

// The metrics of each glyph of the face, loaded once however many characters map to it: a font
// can send every character to one glyph of tens of thousands of points.
class FontFTMetricsCache {
 public:
  explicit FontFTMetricsCache(FT_Face face) : face_(face) {}
  const FontFTMetrics& Of(FT_UInt gi) {
    auto [it, added] = byIndex_.try_emplace(gi);
    if (added && FT_Load_Glyph(face_, gi, FT_LOAD_DEFAULT) == 0) {
      const FT_Glyph_Metrics& m = face_->glyph->metrics;
      it->second.w = static_cast<int16_t>(FontFT_Ceil(m.width));
      it->second.h = static_cast<int16_t>(FontFT_Ceil(face_->size->metrics.ascender + m.height - m.horiBearingY));
      it->second.shift = static_cast<int16_t>(FontFT_Ceil(m.horiAdvance));
      it->second.offset = static_cast<int16_t>(FontFT_Ceil(m.horiBearingX));
    }
    return it->second;
  }

 private:
  FT_Face face_;
  std::unordered_map<FT_UInt, FontFTMetrics> byIndex_;
};

struct FontFTPairList {
  uint32_t at = 0;
  int16_t count = 0;
};

// The kerning list of glyph index gi after the in-range characters, appended to `out` as the
// glyph stores it: {other, amount} sorted by other, at most what kerningCount holds.
FontFTPairList FontFT_AppendPairsOf(FT_UInt gi, const std::vector<std::vector<FontFTKernPair>>& kern,
                                    const std::vector<int32_t>& inRangeCharOf, FT_Fixed xScale,
                                    std::vector<int16_t>* out) {
  constexpr size_t kMaxPairs = 0x7FFF;
  FontFTPairList list{static_cast<uint32_t>(out->size()), 0};
  if (gi >= kern.size()) return list;
  size_t count = 0;
  for (const FontFTKernPair& p : kern[gi]) {
    if (count == kMaxPairs) break;
    if (p.left < inRangeCharOf.size() && inRangeCharOf[p.left] >= 0) {
      out->push_back(static_cast<int16_t>(inRangeCharOf[p.left]));
      out->push_back(static_cast<int16_t>((FT_MulFix(p.value, xScale) + 32) >> 6));
      ++count;
    }
  }
  struct Pair {
    int16_t other, amount;
  };
  static_assert(sizeof(Pair) == 4, "pairs are two int16 side by side");
  auto* pairs = reinterpret_cast<Pair*>(out->data() + list.at);
  std::stable_sort(pairs, pairs + count, [](const Pair& a, const Pair& b) { return a.other < b.other; });
  list.count = static_cast<int16_t>(count);
  return list;
}

// Fills the glyph table: a space first, then every mapped character below U+10000 with its
// kerning pairs when the face kerns and the character is in [first, last]. Records sit in one
// block; characters on one glyph index share its metrics, loaded once, and its kerning list.
void FontFT_BuildGlyphs(CFontVL* font, FT_Face face, const FontFTCharMap& mapped) {
  const size_t count = 1 + mapped.size();
  font->glyphs = static_cast<CFontGlyph**>(calloc(count, sizeof(CFontGlyph*)));
  font->glyphBlock = static_cast<uint8_t*>(calloc(count, kFontGlyphBytes));
  if (font->glyphs == nullptr || font->glyphBlock == nullptr) throw std::bad_alloc();  // the font's Clear frees either
  font->glyphCount = static_cast<int32_t>(count);
  font->runtimePairsAt.assign(count, 0);
  auto record = [&](size_t i) { return reinterpret_cast<CFontGlyph*>(font->glyphBlock + i * kFontGlyphBytes); };
  CFontGlyph* space = record(0);
  space->character = 32;
  if (FT_Load_Glyph(face, FT_Get_Char_Index(face, 32), FT_LOAD_DEFAULT) == 0) {
    space->shift = static_cast<int16_t>(FontFT_Ceil(face->glyph->advance.x));
  }
  font->glyphs[0] = space;
  const bool kerning = FT_HAS_KERNING(face);
  std::vector<std::vector<FontFTKernPair>> kern;
  std::vector<int32_t> inRangeCharOf;  // glyph index -> the in-range character, -1
  std::unordered_map<FT_UInt, FontFTPairList> listOf;
  auto inRange = [&](FT_ULong c) { return static_cast<int32_t>(c) >= font->first && static_cast<int32_t>(c) <= font->last; };
  if (kerning) {
    kern = FontFT_ReadKern(face);
    inRangeCharOf.assign(static_cast<size_t>(face->num_glyphs) + 1, -1);
    for (const auto& [c, gi] : mapped) {
      if (inRange(c) && gi < inRangeCharOf.size() && inRangeCharOf[gi] < 0) inRangeCharOf[gi] = static_cast<int32_t>(c);
    }
  }
  FontFTMetricsCache metrics(face);
  for (size_t i = 0; i < mapped.size(); ++i) {
    const auto [c, gi] = mapped[i];
    CFontGlyph* g = record(i + 1);
    const FontFTMetrics& m = metrics.Of(gi);
    g->character = static_cast<uint16_t>(c);
    g->x = g->y = -1;
    g->w = m.w;
    g->h = m.h;
    g->shift = m.shift;
    g->offset = m.offset;
    if (kerning && inRange(c)) {
      auto [it, added] = listOf.try_emplace(gi);
      if (added) {
        it->second = FontFT_AppendPairsOf(gi, kern, inRangeCharOf, face->size->metrics.x_scale, &font->runtimePairs);
      }
      g->kerningCount = it->second.count;
      font->runtimePairsAt[i + 1] = it->second.at;
    }
    font->glyphs[i + 1] = g;
  }
  font->runtimePairs.shrink_to_fit();
}

// The cache texture, cleared: its side starts from font_texture_page_size (kept within what the
// device makes) and is halved while more than four cells per character would fit.
void FontFT_MakeCache(CFontVL* font, FT_Face face, int64_t allCharacters) {
  int64_t side = std::clamp<int64_t>(Variable_FontTexturePageSize(), 1, GR_D3D_GetLargestTextureSize());
  const int64_t cellW = FontFT_Ceil(face->size->metrics.max_advance) + 4;
  const int64_t cellH = FontFT_Ceil(face->size->metrics.height) + 4;
  const int64_t n = 1 + allCharacters;
  while (side > 1 && cellW > 0 && cellH > 0 && side * side / (cellW * cellH) > 4 * n) side >>= 1;
  CFontGlyphCache& cache = font->cache;
  cache.spread = font->sdfSpread;
  const int32_t id = GR_Texture_CreateFromPixels(static_cast<int32_t>(side), static_cast<int32_t>(side), nullptr, 0,
                                                 kSurfaceFormatRGBA8, kTextureCreateRaw);
  GR_Texture* record = GR_Texture_Get(id, false, true, true, true);
  if (record == nullptr || record->device_texture == nullptr || record->device_texture->texels == nullptr) {
    Error_Show("Couldn't initialise glyph cache due to missing texture");
  } else {
    D3DTexture* t = record->device_texture;
    cache.textureRecord = record;
    cache.textureId = id;
    cache.textureWidth = t->width;
    cache.textureHeight = t->height;
    cache.cellWidth = cache.cellHeight = -1;
    FontFT_ClearRegion(t, 0, 0, t->width, t->height);
    D3DTexture_UpdateRect(t, 0, 0, t->width, t->height);
  }
  // alloc-checked: without cells (refused) the font draws its glyphs uncached.
  font->cacheCells = static_cast<FontCacheCell**>(calloc(static_cast<size_t>(font->glyphCount), sizeof(FontCacheCell*)));
  font->texture = id;
}

}  // namespace

bool CFontVL::LoadFreeType() {
  const char* name = fontName != nullptr ? fontName : "";
  uint32_t bytes = 0;
  uint8_t* data = FontFT_FindFile(name, &bytes);
  if (data == nullptr) {
    g_DebugConsole->Output("FreeType :: unable to find font file %s\n", name);
    valid = false;
    return false;
  }
  fontFile = data;
  fontFileSize = bytes;
  FT_Face face = FontFT_OpenFace(data, bytes, size, name);
  if (face == nullptr) {
    valid = false;
    return false;
  }
  cache.face = face;
  // The character map: characters below U+10000 get glyphs; all of them size the cache. No
  // character lies past U+10FFFF, and a map group that claims to run on to 0xFFFFFFFF would
  // otherwise be walked one character at a time.
  FontFTCharMap mapped;
  int64_t allCharacters = 0;
  FT_UInt index = 0;
  for (FT_ULong c = FT_Get_First_Char(face, &index); index != 0 && c <= kFontLastCharacter;
       c = FT_Get_Next_Char(face, c, &index)) {
    ++allCharacters;
    if (c < kFontBmpLimit) mapped.emplace_back(c, index);
  }
  last = 0;
  for (const auto& m : mapped) last = std::max<int32_t>(last, static_cast<int32_t>(m.first));
  FontFT_BuildGlyphs(this, face, mapped);
  SortGlyphs();
  lineHeight = FontFT_Ceil(face->size->metrics.height);
  FontFT_MakeCache(this, face, allCharacters);
  return true;
}

// ---- the glyph cache -------------------------------------------------------------------------

namespace {

// The cell forgets its glyph and every character that shared it: they are rasterised again when
// next drawn.
void FontFT_EmptyCell(CFontGlyphCache* cache, FontCacheCell* cell) {
  if (cell->glyph == nullptr) return;
  cell->glyph->x = cell->glyph->y = -1;
  for (CFontGlyph* g : cell->sharers) g->x = g->y = -1;
  cell->sharers.clear();
  auto it = cache->cellOfGlyphIndex.find(cell->glyphIndex);
  if (it != cache->cellOfGlyphIndex.end() && it->second == cell) cache->cellOfGlyphIndex.erase(it);
  cell->glyph = nullptr;
}

// Another character on a glyph already cached: it shows the cell's pixels and takes the metrics
// that rasterising gave the cell's glyph, without loading the outline again.
FontCacheCell* FontFT_ShareCell(FontCacheCell* cell, CFontGlyph* glyph) {
  const CFontGlyph* shown = cell->glyph;
  glyph->x = static_cast<int16_t>(cell->x);
  glyph->y = static_cast<int16_t>(cell->y);
  glyph->w = shown->w;
  glyph->h = shown->h;
  glyph->shift = shown->shift;
  glyph->offset = shown->offset;
  glyph->yoffset = shown->yoffset;
  cell->sharers.push_back(glyph);
  return cell;
}

}  // namespace

void CFontGlyphCache::FreeCells() {
  for (FontCacheCell* c = head; c != nullptr;) {
    FontCacheCell* next = c->next;
    FontFT_EmptyCell(this, c);
    delete c;
    c = next;
  }
  head = tail = nullptr;
  cellCount = 0;
  cellOfGlyphIndex.clear();
  if (owner != nullptr && owner->cacheCells != nullptr) {
    std::fill(owner->cacheCells, owner->cacheCells + owner->glyphCount, nullptr);
  }
}

void CFontGlyphCache::Rebuild() {
  VertexBuilder_Flush();
  FreeCells();
  if (cellWidth <= 0 || cellHeight <= 0) return;
  const int32_t stepX = cellWidth + 2 * padX, stepY = cellHeight + 2 * padY;
  cellCount = std::max(1, (textureHeight / stepY) * (textureWidth / stepX));
  int32_t x = padX, y = padY;
  for (int32_t i = 0; i < cellCount; ++i) {
    auto* cell = new FontCacheCell();
    cell->x = static_cast<uint32_t>(x);
    cell->y = static_cast<uint32_t>(y);
    cell->previous = tail;
    if (tail != nullptr) tail->next = cell;
    else head = cell;
    tail = cell;
    x += stepX;
    if (x > textureWidth - padX - cellWidth) {
      x = padX;
      y += stepY;
    }
  }
}

FontCacheCell* CFontGlyphCache::CacheGlyph(CFontGlyph* glyph, int32_t frame, bool antialiased) {
  FT_Face f = face;
  bool rendered = false;
  const FT_UInt index = f != nullptr ? FT_Get_Char_Index(f, glyph->character) : 0;
  if (auto shared = cellOfGlyphIndex.find(index); shared != cellOfGlyphIndex.end()) {
    return FontFT_ShareCell(shared->second, glyph);
  }
  if (f != nullptr) {
    rendered = FT_Load_Glyph(f, index, FT_LOAD_DEFAULT) == 0 &&
               FT_Render_Glyph(f->glyph, antialiased ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) == 0 &&
               (!sdf || FT_Render_Glyph(f->glyph, FT_RENDER_MODE_SDF) == 0);
  }
  const FT_Pos sizeAscender = f != nullptr ? f->size->metrics.ascender : 0;
  if (rendered) {
    const FT_Bitmap& bm = f->glyph->bitmap;
    const int32_t w = static_cast<int32_t>(bm.width);
    const int32_t top = std::max(0, FontFT_Ceil(sizeAscender - f->glyph->metrics.horiBearingY));
    const int32_t h = top + static_cast<int32_t>(bm.rows);
    if (cellWidth < w || cellHeight < h) {
      cellWidth = std::max(cellWidth, w);
      cellHeight = std::max(cellHeight, h);
      Rebuild();
    }
  }
  FontCacheCell* cell = tail;
  if (cell == nullptr || textureRecord == nullptr || textureRecord->device_texture == nullptr) return nullptr;
  if (cell != head) {
    tail = cell->previous;
    tail->next = nullptr;
    cell->previous = nullptr;
    cell->next = head;
    head->previous = cell;
    head = cell;
  }
  if (cell->glyph != nullptr) {
    // Queued quads of this frame still sample the old pixels.
    if (cell->stamp == frame) VertexBuilder_Flush();
    FontFT_EmptyCell(this, cell);
  }
  cell->glyph = glyph;
  cell->glyphIndex = index;
  glyph->x = static_cast<int16_t>(cell->x);
  glyph->y = static_cast<int16_t>(cell->y);
  D3DTexture* t = textureRecord->device_texture;
  const int64_t left = static_cast<int64_t>(cell->x) - padX, topEdge = static_cast<int64_t>(cell->y) - padY;
  const int64_t right = left + cellWidth + 2 * padX, bottom = topEdge + cellHeight + 2 * padY;
  if (left < 0 || topEdge < 0 || right > textureWidth || bottom > textureHeight) {
    g_DebugConsole->Output(
        "ERROR: Font cache too small for font glyph - cache size is %dx%d, glyph bounds are %d,%d to %d,%d\n",
        textureWidth, textureHeight, static_cast<int>(left), static_cast<int>(topEdge), static_cast<int>(right),
        static_cast<int>(bottom));
    glyph->x = glyph->y = -1;
    return cell;
  }
  cellOfGlyphIndex[index] = cell;
  FontFT_ClearRegion(t, static_cast<int32_t>(left), static_cast<int32_t>(topEdge), static_cast<int32_t>(right - left),
                     static_cast<int32_t>(bottom - topEdge));
  if (rendered) {
    const FT_Bitmap& bm = f->glyph->bitmap;
    const FT_Glyph_Metrics& m = f->glyph->metrics;
    glyph->w = static_cast<int16_t>(bm.width);
    glyph->shift = static_cast<int16_t>(FontFT_Ceil(m.horiAdvance));
    glyph->offset = static_cast<int16_t>(FontFT_Ceil(m.horiBearingX));
    int32_t top = FontFT_Ceil(sizeAscender - m.horiBearingY);
    if (top < 0) {
      glyph->yoffset = static_cast<int16_t>(top);
      top = 0;
    }
    glyph->h = static_cast<int16_t>(top + static_cast<int32_t>(bm.rows));
    const int32_t rows = std::min<int32_t>(static_cast<int32_t>(bm.rows), cellHeight - top);
    const int32_t cols = std::min<int32_t>(static_cast<int32_t>(bm.width), cellWidth);
    auto* texels = reinterpret_cast<uint32_t*>(t->texels);
    for (int32_t r = 0; r < rows; ++r) {
      const uint8_t* src = bm.buffer + static_cast<ptrdiff_t>(r) * bm.pitch;
      uint32_t* dst = texels + static_cast<size_t>(cell->y + static_cast<uint32_t>(top + r)) * t->width + cell->x;
      for (int32_t col = 0; col < cols; ++col) {
        dst[col] = kFontClearTexel | (static_cast<uint32_t>(FontFT_Coverage(bm, src, static_cast<uint32_t>(col))) << 24);
      }
    }
  }
  D3DTexture_UpdateRect(t, static_cast<int32_t>(left), static_cast<int32_t>(topEdge), static_cast<int32_t>(right - left),
                        static_cast<int32_t>(bottom - topEdge));
  return cell;
}

// ---- SDF switches and effects ----------------------------------------------------------------

void CFontVL::SetSDF(bool on) {
  if (cacheCells == nullptr) return;
  sdf = on;
  if (cache.sdf != on) {
    cache.sdf = on;
    cache.Rebuild();
  }
}

void CFontVL::SetSDFSpread(int32_t spread) {
  if (cacheCells == nullptr) return;
  sdfSpread = spread;
  if (cache.spread != spread) {
    cache.spread = spread;
    if (cache.sdf) cache.Rebuild();
  }
}
