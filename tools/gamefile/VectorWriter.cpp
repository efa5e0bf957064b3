// VectorWriter: vector sprite streams (see the header).
#include "tools/gamefile/VectorWriter.h"

#include <cstring>

namespace gamefile {

namespace {

// Flattens vector shapes and timelines into lists of 32-bit words, and writes a sprite entry that
// ends with such a list. Floats go in as their bit patterns, copied with memcpy, so one word
// vector holds floats, colours and counts alike. Both stream builders lay out a shape through
// VecW_Shape and differ in what they put around it. The caller moves the words into a sprite
// record, whose kind has to match the builder: 3 for VectorSvgWords, 1 for VectorSwfWords.
uint32_t VecW_Bits(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}

void VecW_Floats(std::vector<uint32_t>& w, const std::vector<float>& v) {
  for (float f : v) w.push_back(VecW_Bits(f));
}

void VecW_Shape(std::vector<uint32_t>& w, const VectorShapeRecord& s) {
  for (float f : {s.minX, s.maxX, s.minY, s.maxY}) w.push_back(VecW_Bits(f));
  w.push_back(1);  // one style group
  w.push_back(static_cast<uint32_t>(s.solidFills.size()));
  w.push_back(static_cast<uint32_t>(s.lineColours.size()));
  w.push_back(static_cast<uint32_t>(s.subshapes.size()));
  // A fill takes two words, a 1 and its colour, while a line colour takes one: two fills and one
  // line colour make five words.
  for (uint32_t c : s.solidFills) w.push_back(1), w.push_back(c);
  for (uint32_t c : s.lineColours) w.push_back(c);
  for (const VectorSubshapeRecord& b : s.subshapes) {
    w.push_back(0);
    // The default of -1, for no fill or no line, is stored as 0xFFFFFFFF.
    w.push_back(static_cast<uint32_t>(b.fill));
    w.push_back(static_cast<uint32_t>(b.line));
    // Ten counts come before the data, in the order of the data below; the third is 0 and has no
    // data. Coordinates and edges count in pairs, triangles in threes: 8 point floats give 4, 6
    // triangle indices give 2. The lists are then written whole, so their lengths must be exact
    // multiples or the counts no longer match the words.
    for (size_t n : {b.points.size() / 2, b.colours.size(), size_t{0}, b.triangles.size() / 3, b.linePoints.size() / 2,
                     b.lineTriangles.size() / 3, b.aaEdges.size() / 2, b.aaOffsets.size() / 2, b.lineAaEdges.size() / 2,
                     b.lineAaOffsets.size() / 2}) {
      w.push_back(static_cast<uint32_t>(n));
    }
    VecW_Floats(w, b.points);
    w.insert(w.end(), b.colours.begin(), b.colours.end());
    w.insert(w.end(), b.triangles.begin(), b.triangles.end());
    VecW_Floats(w, b.linePoints);
    w.insert(w.end(), b.lineTriangles.begin(), b.lineTriangles.end());
    w.insert(w.end(), b.aaEdges.begin(), b.aaEdges.end());
    VecW_Floats(w, b.aaOffsets);
    w.insert(w.end(), b.lineAaEdges.begin(), b.lineAaEdges.end());
    VecW_Floats(w, b.lineAaOffsets);
  }
}

}  // namespace

std::vector<uint32_t> VectorSvgWords(const std::vector<VectorShapeRecord>& shapes, const std::vector<int32_t>& frameShapes) {
  std::vector<uint32_t> w;
  w.push_back(static_cast<uint32_t>(frameShapes.size()));
  for (int32_t f : frameShapes) w.push_back(static_cast<uint32_t>(f));
  w.push_back(static_cast<uint32_t>(shapes.size()));
  for (const VectorShapeRecord& s : shapes) {
    w.push_back(0);
    VecW_Shape(w, s);
  }
  w.insert(w.end(), {0, 0, 0});  // no masks
  return w;
}

std::vector<uint32_t> VectorSwfWords(const std::vector<VectorShapeRecord>& objects,
                                     const std::vector<std::vector<VectorItemRecord>>& frames, int32_t maxX, int32_t maxY) {
  std::vector<uint32_t> w = {0x80000000u, 6};  // no JPEG tables, format 6
  w.push_back(static_cast<uint32_t>(objects.size()));
  for (size_t i = 0; i < objects.size(); ++i) {
    w.push_back(1);
    // objects[0] gets id 1. The object numbers of items are written below as given, without this
    // shift.
    w.push_back(static_cast<uint32_t>(i + 1));  // ids
    VecW_Shape(w, objects[i]);
  }
  w.push_back(0);
  w.push_back(static_cast<uint32_t>(frames.size()));
  w.insert(w.end(), {0, static_cast<uint32_t>(maxX), 0, static_cast<uint32_t>(maxY), 0, 0, 0});
  for (const auto& items : frames) {
    w.push_back(static_cast<uint32_t>(items.size()));
    w.insert(w.end(), {0, static_cast<uint32_t>(maxX), 0, static_cast<uint32_t>(maxY)});
    for (const VectorItemRecord& it : items) {
      w.insert(w.end(), {1, static_cast<uint32_t>(it.object), static_cast<uint32_t>(it.depth), static_cast<uint32_t>(it.clipDepth)});
      w.insert(w.end(), {256, 256, 256, 256, 0, 0, 0, 0, 0, 0, 0, 0});
      // Two rows of three: the identity with tx and ty in the last column, so an item is moved but
      // not scaled or turned.
      for (float f : {1.0f, 0.0f, it.tx, 0.0f, 1.0f, it.ty}) w.push_back(VecW_Bits(f));
      w.insert(w.end(), {0, 0, 0});
    }
  }
  return w;
}

void WriteVectorSprite(Chunk& c, const VectorSpriteRecord& s) {
  c.String(s.name).I32(s.width).I32(s.height).I32(s.left).I32(s.right).I32(s.bottom).I32(s.top);
  c.I32(1).I32(0).I32(1).I32(0).I32(0).I32(s.originX).I32(s.originY);
  c.I32(-1).I32(1).I32(s.kind).F32(30.0f).I32(0);
  if (s.kind == 3) c.I32(4).U32(0);  // format word, no page entries
  else c.I32(0);                     // format word below 8: no page list
  // No word count goes before the data, so its end has to follow from the counts inside the
  // stream.
  for (uint32_t v : s.data) c.U32(v);
}

}  // namespace gamefile
