// FontFileWriter: small TrueType files made in memory, for the run-time font tests and benchmarks.
//
// A file holds the tables FreeType needs to open a face (head, hhea, maxp, hmtx, loca, glyf), one
// Unicode character map (format 12: one glyph per character of a group, or format 13: every
// character of a group on one glyph) and, when asked for, a format-0 "kern" table. Glyph 0 is an
// empty .notdef; every other glyph is one contour of the given number of points, most of them
// repeats of the last, so a glyph of tens of thousands of points takes a few hundred bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FontFileGroup {
  uint32_t firstCharacter;
  uint32_t lastCharacter;
  uint32_t glyph;  // format 13: the glyph of every character; format 12: the first character's
};

struct FontFileKernPair {
  uint16_t left, right;
  int16_t value;  // font units
};

struct FontFileDescription {
  // Points of glyphs 1, 2, ... (glyph 0 is .notdef and has none); 0 makes an empty glyph.
  std::vector<uint32_t> glyphPoints;
  // Advance of glyphs 1, 2, ... in font units (1000 to the em); missing ones advance 600.
  std::vector<uint16_t> advances;
  uint16_t mapFormat = 13;  // 12 or 13
  std::vector<FontFileGroup> groups;
  std::vector<FontFileKernPair> kerning;  // split over as many subtables as their length allows
};

// The bytes of the font file.
std::string FontFile_Write(const FontFileDescription& description);
