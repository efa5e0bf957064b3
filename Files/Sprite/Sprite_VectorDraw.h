// Sprite_VectorDraw: drawing of vector sprites: the placement matrix, anti-aliasing fringes, clip
// layers through the stencil buffer (kind 1), and the shape cache that replays a frozen vertex
// buffer for repeated draws of an unchanged shape.
//
// Owns: nothing beyond the call; cache entries belong to the cache (Sprite_VectorCache).
// Does not: draw textured fills (gradient textures and bitmap fills); such fills are skipped.
// Threads: main thread only.
#pragma once

#include <cstdint>

class CSprite;

// Frame already wrapped into the sprite's frame count.
void CSprite_DrawVectorFrame(const CSprite* sprite, int32_t frame, float x, float y, float xscale, float yscale,
                             float angle, uint32_t colour, float alpha);
void CSprite_DrawVectorTimeline(const CSprite* sprite, int32_t frame, float x, float y, float xscale, float yscale,
                                float angle, uint32_t colour, float alpha);
