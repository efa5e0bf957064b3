// Sprite: the sprite records that instances read (frame count, size, kind, skeleton data, the
// start of an embedded frame sequence) and the sprite table.
//
// LEAST FORM that later work extends. Only the fields the instance record and the collision code
// read (box, origin, collision kind, per-frame mask bits) and a table that the sprite reader will
// fill; until it exists the table is handed in whole with Sprite_SetTable. Loading from the game
// file, nine-slice, drawing and the skeleton runtime extend this header.
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <vector>

struct CSkeletonData;

constexpr int32_t kSpriteKindBitmap = 0;
constexpr int32_t kSpriteKindSkeleton = 2;

// Collision kinds: the box is the shape, per-pixel masks, the box turned with the instance, and
// the shapes of a skeleton pose.
constexpr int32_t kCollisionKindBox = 0;
constexpr int32_t kCollisionKindPrecise = 1;
constexpr int32_t kCollisionKindRotatedRect = 2;
constexpr int32_t kCollisionKindSkeleton = 3;

// The sprite's bounding box in sprite pixels, right and bottom inclusive.
struct SpriteBox {
  float left = 0.0f;
  float top = 0.0f;
  float right = 0.0f;
  float bottom = 0.0f;
};

struct CSprite {
  const char* name = nullptr;  // borrowed from the game file or the table's owner
  int32_t frameCount = 1;
  int32_t width = 0;
  int32_t height = 0;
  int32_t originX = 0;
  int32_t originY = 0;
  int32_t kind = kSpriteKindBitmap;
  CSkeletonData* skeleton = nullptr;  // skeleton sprites only
  // The embedded frame sequence: whether its first track is a sprite-frames track with at least
  // one key, and where that first key starts.
  bool hasFrameKeys = false;
  float firstKeyStart = 0.0f;
  SpriteBox bbox;
  int32_t collisionKind = kCollisionKindBox;
  // One mask per frame (or a single one shared by all frames): width × height bits, rows of
  // (width + 7) / 8 bytes, bit 7 of a byte first. An empty mask means "no mask for that frame".
  std::vector<std::vector<uint8_t>> masks;

  int32_t MaskStride() const { return (width + 7) / 8; }
  // The mask of a frame, null when there is none (frames wrap; one shared mask serves all).
  const uint8_t* GetMask(int32_t frame) const;
  bool HasMasks() const { return !masks.empty(); }
  // Whether the sprite-local point is set in the frame's mask; outside the box (inclusive) is
  // clear, and a null mask is solid everywhere. With floor the coordinates are floored, else
  // truncated.
  bool PointInMask(const uint8_t* mask, float lx, float ly, bool floorOn) const;
  // Sets or clears one mask pixel, making the frame's mask when absent (for loaders and tests).
  void SetMaskPixel(int32_t frame, int32_t px, int32_t py, bool on);
};

// The sprite of an index, or null (negative, past the table, or a hole).
CSprite* Sprite_Get(int32_t index);
bool Sprite_Exists(int32_t index);
// The sprite's name, or null when the index holds no sprite.
const char* Sprite_GetName(int32_t index);
// The index of the sprite with that name, or -1.
int32_t Sprite_Find(const char* name);
// The number of slots in the sprite table (holes included).
int32_t Sprite_Count();
// Hands in the sprite table (borrowed; count 0 forgets it).
void Sprite_SetTable(CSprite* const* sprites, int32_t count);
