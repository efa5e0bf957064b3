// Sprite_Runtime: sprites made and edited while the game runs: frames brought back from texture
// pages into bitmaps, one texture and one owned entry per bitmap frame, adding frames from
// surfaces, merging, alpha from another sprite, duplicating and assigning table slots, and the
// placeholder image.
//
// Owns: the entries and textures a run-time sprite makes (through its record).
// Does not: read image files (Sprite_LoadImage) or pack frames into pages.
// Threads: main thread only (texture read-back and creation use the graphics device).
#pragma once

#include <cstdint>

// A new slot holding a copy of the sprite; -1 when the index holds none.
int32_t Sprite_Duplicate(int32_t index);
// Copies the source over the destination slot; false when either index is outside the table or
// the source slot is empty. Assigning a sprite to itself leaves it unchanged.
bool Sprite_Assign(int32_t destination, int32_t source);
// Fills the slot with the placeholder picture (a filled circle in the draw colour); the index, or
// -1 when the drawing surface cannot be targeted.
int32_t Sprite_CreatePlaceholder(int32_t index);

// The user record of an image load that an extension library starts into a new sprite: five
// int32 values, read back by the load's completion and freed by its clean-up.
struct SpriteExtensionLoad {
  int32_t index;
  int32_t frames;
  int32_t xOrigin;
  int32_t yOrigin;
  int32_t flags;  // bit 0 precise, bit 1 remove background, bit 2 smooth
};
static_assert(sizeof(SpriteExtensionLoad) == 20, "the extension's sprite-load record is five int32 values");

// Appends a new empty sprite (unnamed), writes its index to outIndex and answers a new record of
// {index, c, a, b, d}: a and b are the origin, c the image count, d the flags. The caller deletes it.
SpriteExtensionLoad* Sprite_CreateForExtension(int32_t* outIndex, int32_t a, int32_t b, int32_t c, int32_t d);
