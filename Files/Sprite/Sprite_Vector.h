// Sprite_Vector: the shapes of vector sprites (kind 1, a timeline of display lists over an object
// table; kind 3, one shape per frame), read from their stored streams with every count and index
// checked against the stream and the tables, and the sizes, boxes and culling radius they give.
//
// Owns: the tables, shapes, styles and arrays of a sprite's vector data (through CSprite), and the
// cache owners of each shape (whose entries are freed with the shape).
// Does not: draw (Sprite_VectorDraw) or decode stored bitmaps into textures (bitmap fills draw
// only from texture pages).
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "Files/Sprite/Sprite_VectorCache.h"

class CSprite;

constexpr int32_t kVectorFillSolid = 1;
constexpr int32_t kVectorFillGradient = 2;
constexpr int32_t kVectorFillBitmap = 3;
// A subshape addresses at most this many points (indices are held in 16 bits).
constexpr uint32_t kVectorMaxPoints = 65536;
constexpr int64_t kVectorMaxMaskSide = 16384;

struct VectorFillStyle {
  int32_t type = 0;
  uint32_t colour = 0;
  int32_t gradientKind = 0;
  int32_t page = -1;
  float matrix[16] = {};
  std::vector<GradientStop> stops;
  int32_t bitmapMode = 0;
  int32_t bitmapId = 0;
  int32_t bitmapObject = -1;
  int32_t textureId = -1;  // kind 1 gradients: made on first draw, freed with the shape
};

struct VectorSubshape {
  int32_t reserved = 0;
  int32_t fillStyle = -1;
  int32_t lineStyle = -1;
  std::vector<float> points;  // x, y pairs
  std::vector<uint32_t> pointColours;
  std::vector<uint16_t> edges, triangles;
  std::vector<float> linePoints;
  std::vector<uint16_t> lineTriangles;
  std::vector<uint16_t> aaEdges;
  std::vector<float> aaOffsets;
  std::vector<uint16_t> lineAaEdges;
  std::vector<float> lineAaOffsets;
};

struct VectorStyleGroup {
  std::vector<std::unique_ptr<VectorFillStyle>> fills;  // null for unrecognised types
  std::vector<uint32_t> lineColours;
  std::vector<VectorSubshape> subshapes;
};

// The cache owners of one shape, one per colour transform (textured flag, multipliers, additions).
using VectorCacheKey = std::tuple<uint32_t, int16_t, int16_t, int16_t, int16_t, int16_t, int16_t, int16_t, int16_t>;

struct VectorShape {
  VectorShape() = default;
  bool gradientTextures = false;  // kind 1: gradients without pages draw from textures of their own
  VectorShape(const VectorShape&) = delete;
  VectorShape& operator=(const VectorShape&) = delete;
  // Frees the shape's cache entries and gradient textures at once: nothing may find them after
  // the shape is gone.
  ~VectorShape();

  std::vector<VectorStyleGroup> groups;
  float minX = 0, maxX = 0, minY = 0, maxY = 0;
  int32_t triVertexTotal = 0;
  int32_t aaVertexTotal = 0;
  bool hasTextureFill = false;
  std::map<VectorCacheKey, std::unique_ptr<SpriteCacheOwner>> cacheKeys;
};

struct VectorDisplayItem {
  int32_t visible = 0;
  int32_t objectIndex = -1;
  int32_t depth = 0;
  int32_t clipDepth = 0;
  int32_t colourMul[4] = {256, 256, 256, 256};  // red, green, blue, alpha
  int32_t colourAdd[4] = {0, 0, 0, 0};
  float extra[4] = {};
  float matrix[16] = {};
};

struct VectorFrame {
  std::vector<VectorDisplayItem> items;
  float minX = 0, maxX = 0, minY = 0, maxY = 0;
};

struct VectorObject {
  VectorObject() = default;
  VectorObject(const VectorObject&) = delete;
  VectorObject& operator=(const VectorObject&) = delete;
  ~VectorObject();  // frees the bitmap's texture

  int32_t type = 0;  // 1 shape, 2 bitmap, 0 empty
  int32_t id = 0;
  std::unique_ptr<VectorShape> shape;
  int32_t texture = -1;  // bitmap objects: made from the stored bytes on first use
  int32_t page = -1;
  int32_t width = 0, height = 0;
  // A stored bitmap (format below 8), checked at load: encoding, image bytes, compressed alpha
  // and colour table, copied out of the stream.
  int32_t encoding = -1;
  std::vector<uint8_t> data, alpha, colours;
  bool decodeFailed = false;
};

// The texture of a stored bitmap, decoded on first use (the JPEG tables block is put before
// encoding 0 data); -1 when it cannot be had.
int32_t VectorBitmap_Texture(VectorObject* bitmap, const std::vector<uint8_t>& jpegTables);

// What a vector sprite holds: kind 1 objects and timeline, or kind 3 shapes and frame table.
struct CVectorData {
  int32_t version = 0;
  std::vector<uint8_t> jpegTables;
  std::vector<std::unique_ptr<VectorObject>> objects;
  std::vector<VectorFrame> timeline;
  float minX = 0, maxX = 0, minY = 0, maxY = 0;
  std::vector<std::unique_ptr<VectorShape>> shapes;
  std::vector<int32_t> frameShapes;
};

// Fills triVertexTotal, aaVertexTotal and hasTextureFill; false for a null shape.
bool VectorShape_CountVertices(VectorShape* shape);

// Reads a kind 1 stream (a ".qns" file, or the vector body of a game-file entry) into the sprite.
// `pages` is the number of texture page entries the stream may name. False, with the reason,
// when the stream is damaged; the sprite is then left unchanged.
bool CSprite_LoadVectorTimeline(CSprite* sprite, const uint8_t* data, size_t size, int32_t xOrigin, int32_t yOrigin,
                                int32_t pages, std::string* why);
// Reads a kind 3 stream of the given vector format version into the sprite.
bool CSprite_LoadVectorShapes(CSprite* sprite, const uint8_t* data, size_t size, int32_t xOrigin, int32_t yOrigin,
                              int32_t version, int32_t pages, std::string* why);
