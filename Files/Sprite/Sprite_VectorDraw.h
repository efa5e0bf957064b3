// Sprite_VectorDraw: drawing of vector sprites: the placement matrix, anti-aliasing fringes, clip
// layers through the stencil buffer (kind 1), and the shape cache that replays a frozen vertex
// buffer for repeated draws of an unchanged shape.
//
// Owns: nothing beyond the call; cache entries belong to the cache (Sprite_VectorCache).
// Does not: decode stored bitmaps (bitmap fills draw from texture pages only).
// Threads: main thread only.
#pragma once

#include <cstdint>

class CSprite;

// Kind 3 takes the frame already wrapped into the sprite's frame count; kind 1 wraps by its own
// timeline. The origin is in pixels.
void CSprite_DrawVectorFrame(const CSprite* sprite, int32_t frame, float xOrigin, float yOrigin, float x, float y,
                             float xscale, float yscale, float angle, uint32_t colour, float alpha);
void CSprite_DrawVectorTimeline(const CSprite* sprite, int32_t frame, float xOrigin, float yOrigin, float x, float y,
                                float xscale, float yscale, float angle, uint32_t colour, float alpha);
