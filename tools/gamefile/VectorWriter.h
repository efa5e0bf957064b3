// VectorWriter: the stored streams of vector sprites: a kind 3 body (frame table and shapes), a
// kind 1 stream (object table of shapes and a timeline of display lists; also the contents of a
// ".qns" file) and a whole SPRT vector entry.
//
// Owns: nothing beyond the call. Shapes have one style group of solid fills and line colours.
// Threads: none.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/gamefile/GameFileWriter.h"

namespace gamefile {

struct VectorSubshapeRecord {
  int32_t fill = -1;
  int32_t line = -1;
  std::vector<float> points;  // x, y pairs
  std::vector<uint32_t> colours;
  std::vector<uint32_t> triangles;
  std::vector<float> linePoints;
  std::vector<uint32_t> lineTriangles;
  std::vector<uint32_t> aaEdges;  // point index pairs
  std::vector<float> aaOffsets;
  std::vector<uint32_t> lineAaEdges;
  std::vector<float> lineAaOffsets;
};

struct VectorShapeRecord {
  float minX = 0, maxX = 0, minY = 0, maxY = 0;
  std::vector<uint32_t> solidFills;  // colours, one solid fill style each
  std::vector<uint32_t> lineColours;
  std::vector<VectorSubshapeRecord> subshapes;
};

struct VectorItemRecord {
  int32_t object = 0;
  int32_t depth = 1;
  int32_t clipDepth = 0;
  float tx = 0, ty = 0;  // placement in twips
};

// A kind 3 body of format 4, no page entries and no masks.
std::vector<uint32_t> VectorSvgWords(const std::vector<VectorShapeRecord>& shapes, const std::vector<int32_t>& frameShapes);
// A kind 1 stream of format 6 (all fringe counts), no JPEG tables and no masks; bounds in twips.
std::vector<uint32_t> VectorSwfWords(const std::vector<VectorShapeRecord>& objects,
                                     const std::vector<std::vector<VectorItemRecord>>& frames, int32_t maxX, int32_t maxY);

struct VectorSpriteRecord {
  std::string name = "spr_vector";
  int32_t kind = 3;  // 1 or 3
  int32_t width = 0, height = 0;
  int32_t left = 0, right = 0, bottom = 0, top = 0;
  int32_t originX = 0, originY = 0;
  std::vector<uint32_t> data;  // VectorSvgWords or VectorSwfWords
};
// A version 1 SPRT entry of the kind at the chunk's end (no page entries).
void WriteVectorSprite(Chunk& c, const VectorSpriteRecord& sprite);

}  // namespace gamefile
