// Sprite: the sprite records that instances read (frame count, size, kind, skeleton data, the
// start of an embedded frame sequence) and the sprite table.
//
// LEAST FORM that later work extends. Only the fields the instance record reads and a table that
// the sprite reader will fill; until it exists the table is handed in whole with Sprite_SetTable.
// Loading from the game file, masks, bounding boxes, nine-slice, drawing and the skeleton runtime
// extend this header.
// Threads: main thread only.
#pragma once

#include <cstdint>

struct CSkeletonData;

constexpr int32_t kSpriteKindBitmap = 0;
constexpr int32_t kSpriteKindSkeleton = 2;

struct CSprite {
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
};

// The sprite of an index, or null (negative, past the table, or a hole).
CSprite* Sprite_Get(int32_t index);
bool Sprite_Exists(int32_t index);
// Hands in the sprite table (borrowed; count 0 forgets it).
void Sprite_SetTable(CSprite* const* sprites, int32_t count);
