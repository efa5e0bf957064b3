// FontFileWriter: see the header. Offsets and layouts are TrueType's; every table is written
// big-endian and padded to four bytes, with its checksum in the table directory.
#include "tools/fontfile/FontFileWriter.h"

#include <algorithm>
#include <map>

namespace {

// Builds a TrueType font as a string of bytes, table by table, then puts the directory in front.
// FontFile_Write collects the finished tables in a map keyed by tag, taking outlines from
// FontFile_Glyph and kerning from FontFile_Kern, which all write through Bytes. The directory
// comes last because it needs the tables' count, checksums and lengths. glyf and loca grow
// together, since each loca entry is the running length of the glyph data.
constexpr uint16_t kUnitsPerEm = 1000;
constexpr int16_t kAscender = 800;
constexpr int16_t kDescender = -200;
constexpr uint16_t kDefaultAdvance = 600;
constexpr int16_t kOutlineSide = 500;
constexpr uint32_t kMaxRepeat = 255;
constexpr size_t kKernHeaderBytes = 14;
constexpr size_t kKernPairBytes = 6;
constexpr size_t kKernSubtableLimit = 0xFFFF;

struct Bytes {
  std::string data;
  void U8(uint32_t v) { data.push_back(static_cast<char>(v & 0xFF)); }
  void U16(uint32_t v) {
    U8(v >> 8);
    U8(v);
  }
  void U32(uint32_t v) {
    U16(v >> 16);
    U16(v);
  }
  void Zeros(size_t n) { data.append(n, '\0'); }
};

// One contour: a triangle whose last corner is repeated until the glyph has `points` points.
std::string FontFile_Glyph(uint32_t points) {
  Bytes g;
  // No bytes at all, so the two loca entries around the glyph are equal, which is how TrueType
  // marks a glyph without an outline.
  if (points == 0) return {};
  g.U16(1);
  g.U16(0);
  g.U16(0);
  g.U16(static_cast<uint16_t>(kOutlineSide));
  g.U16(static_cast<uint16_t>(kOutlineSide));
  // The contour's end is the index of its last point, hence one less than the count.
  g.U16(points - 1);
  g.U16(0);  // no instructions
  constexpr uint8_t kOnCurve = 0x01, kRepeat = 0x08, kSameX = 0x10, kSameY = 0x20;
  const uint32_t corners = std::min<uint32_t>(points, 3);
  for (uint32_t i = 0; i < corners; ++i) g.U8(kOnCurve);
  // The flags say "same x, same y", so repeated points need no coordinate bytes. A repeat byte of
  // n adds n points to the first, so one pair covers up to 256: 603 points leave 600 after the
  // corners, written as runs of 256, 256 and 88 in six bytes.
  for (uint32_t left = points - corners; left > 0;) {
    const uint32_t run = std::min(left, kMaxRepeat + 1);
    if (run == 1) {
      g.U8(kOnCurve | kSameX | kSameY);
    } else {
      g.U8(kOnCurve | kSameX | kSameY | kRepeat);
      g.U8(run - 1);
    }
    left -= run;
  }
  // Coordinates are stored as steps from the previous point: these give the corners (0, 0), (500,
  // 0) and (0, 500).
  const int16_t xs[3] = {0, kOutlineSide, -kOutlineSide}, ys[3] = {0, 0, kOutlineSide};
  for (uint32_t i = 0; i < corners; ++i) g.U16(static_cast<uint16_t>(xs[i]));
  for (uint32_t i = 0; i < corners; ++i) g.U16(static_cast<uint16_t>(ys[i]));
  while (g.data.size() % 4 != 0) g.U8(0);
  return g.data;
}

// Sums big-endian words modulo 2^32, reading missing tail bytes as zero to match the padding in
// the file. The bytes 01 02 03 04 05 give 0x01020304 + 0x05000000 = 0x06020304.
uint32_t FontFile_Checksum(const std::string& table) {
  uint32_t sum = 0;
  for (size_t i = 0; i < table.size(); i += 4) {
    uint32_t word = 0;
    for (size_t b = 0; b < 4; ++b) word = word << 8 | (i + b < table.size() ? static_cast<uint8_t>(table[i + b]) : 0u);
    sum += word;
  }
  return sum;
}

std::string FontFile_Kern(const std::vector<FontFileKernPair>& pairs) {
  Bytes k;
  // A subtable's length field has 16 bits, so it holds at most (65535 - 14) / 6 = 10920 pairs. The
  // count below rounds up: 10921 pairs make two subtables, the second with one pair.
  const size_t perSubtable = (kKernSubtableLimit - kKernHeaderBytes) / kKernPairBytes;
  const size_t subtables = (pairs.size() + perSubtable - 1) / perSubtable;
  k.U16(0);
  k.U16(static_cast<uint32_t>(subtables));
  for (size_t s = 0; s < subtables; ++s) {
    const size_t from = s * perSubtable, count = std::min(perSubtable, pairs.size() - from);
    k.U16(0);
    k.U16(static_cast<uint32_t>(kKernHeaderBytes + count * kKernPairBytes));
    k.U16(1);  // format 0, horizontal
    k.U16(static_cast<uint32_t>(count));
    k.Zeros(6);  // search hints: FreeType does not need them
    for (size_t p = from; p < from + count; ++p) {
      k.U16(pairs[p].left);
      k.U16(pairs[p].right);
      k.U16(static_cast<uint16_t>(pairs[p].value));
    }
  }
  return k.data;
}

}  // namespace

std::string FontFile_Write(const FontFileDescription& d) {
  const uint32_t glyphCount = 1 + static_cast<uint32_t>(d.glyphPoints.size());
  uint32_t mostPoints = 0;
  for (uint32_t p : d.glyphPoints) mostPoints = std::max(mostPoints, p);
  std::map<std::string, std::string> tables;  // sorted by tag, as the directory must be

  // Entry i of loca is where glyph i starts, the last entry where the glyph data ends; .notdef is
  // empty, so glyph 1 starts where it does.
  Bytes glyf, loca;
  loca.U32(0);
  loca.U32(0);
  for (uint32_t p : d.glyphPoints) {
    glyf.data += FontFile_Glyph(p);
    loca.U32(static_cast<uint32_t>(glyf.data.size()));
  }
  tables["glyf"] = glyf.data;
  tables["loca"] = loca.data;

  Bytes head;
  head.U32(0x00010000);
  head.U32(0x00010000);
  head.U32(0);  // checksum adjustment: FreeType does not check it
  head.U32(0x5F0F3CF5);
  head.U16(0);
  head.U16(kUnitsPerEm);
  head.Zeros(16);  // created, modified
  head.U16(0);
  head.U16(0);
  head.U16(static_cast<uint16_t>(kOutlineSide));
  head.U16(static_cast<uint16_t>(kOutlineSide));
  head.U16(0);
  head.U16(8);
  head.U16(2);
  head.U16(1);  // long loca offsets
  head.U16(0);
  tables["head"] = head.data;

  Bytes hhea;
  hhea.U32(0x00010000);
  hhea.U16(static_cast<uint16_t>(kAscender));
  hhea.U16(static_cast<uint16_t>(kDescender));
  hhea.U16(0);
  hhea.U16(kDefaultAdvance);
  hhea.Zeros(6);
  hhea.U16(1);
  hhea.Zeros(2 + 2 + 8 + 2);
  // The number of full metrics in hmtx: it equals the glyph count because the loop below writes an
  // advance for every glyph.
  hhea.U16(glyphCount);
  tables["hhea"] = hhea.data;

  Bytes hmtx;
  for (uint32_t g = 0; g < glyphCount; ++g) {
    // advances starts at glyph 1, hence g - 1; the g >= 1 test keeps glyph 0 from wrapping the
    // unsigned index.
    hmtx.U16(g >= 1 && g - 1 < d.advances.size() ? d.advances[g - 1] : kDefaultAdvance);
    hmtx.U16(0);
  }
  tables["hmtx"] = hmtx.data;

  Bytes maxp;
  maxp.U32(0x00010000);
  maxp.U16(glyphCount);
  maxp.U16(std::min<uint32_t>(mostPoints, 0xFFFF));
  maxp.U16(1);
  maxp.Zeros(4);
  maxp.U16(2);
  // Sixteen bytes are written so far, and a version 1.0 maxp table has 32.
  maxp.Zeros(32 - 16);
  tables["maxp"] = maxp.data;

  Bytes cmap;
  cmap.U16(0);
  cmap.U16(1);
  cmap.U16(3);
  cmap.U16(10);
  // The subtable starts after the 4-byte header and one 8-byte encoding record.
  cmap.U32(12);
  cmap.U16(d.mapFormat);
  cmap.U16(0);
  cmap.U32(16 + 12 * static_cast<uint32_t>(d.groups.size()));
  cmap.U32(0);
  cmap.U32(static_cast<uint32_t>(d.groups.size()));
  for (const FontFileGroup& g : d.groups) {
    cmap.U32(g.firstCharacter);
    cmap.U32(g.lastCharacter);
    cmap.U32(g.glyph);
  }
  tables["cmap"] = cmap.data;

  if (!d.kerning.empty()) tables["kern"] = FontFile_Kern(d.kerning);

  Bytes file;
  const auto count = static_cast<uint32_t>(tables.size());
  // power ends as the largest power of two not above count. Seven tables give 4 and 2, so the
  // fields are 64, 2 and 48; with kern there are eight, giving 128, 3 and 0.
  uint32_t power = 1, log2 = 0;
  while (power * 2 <= count) power *= 2, ++log2;
  file.U32(0x00010000);
  file.U16(count);
  file.U16(power * 16);
  file.U16(log2);
  file.U16(count * 16 - power * 16);
  uint32_t at = 12 + 16 * count;
  for (const auto& [tag, table] : tables) {
    file.data += tag;
    file.U32(FontFile_Checksum(table));
    file.U32(at);
    file.U32(static_cast<uint32_t>(table.size()));
    // Advances by the padded size, while the directory records the unpadded one.
    at += static_cast<uint32_t>((table.size() + 3) / 4 * 4);
  }
  // Must walk the map in the same order and pad the same way as the directory loop, or the offsets
  // written there point at the wrong bytes. The directory's own size is a multiple of four, so
  // padding by file size agrees.
  for (const auto& [tag, table] : tables) {
    file.data += table;
    while (file.data.size() % 4 != 0) file.U8(0);
  }
  return file.data;
}
