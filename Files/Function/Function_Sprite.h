// Function_Sprite: the sprite built-ins: drawing (draw_self, draw_sprite*), the sprite_* resource
// built-ins (getters, setters, nine-slice, deletion, residency, saving) and the info, UV, texture
// and convex-hull queries.
//
// Does not: make sprites from images at run time (sprite_add and kin answer "not available yet"),
// or draw vector and skeleton sprites (their runtimes are not part of this build).
// Threads: main thread only.
#pragma once

#include "Files/Code/Code_Function.h"

#define SPRITE_BUILTIN(name) void name(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args)

// Drawing.
SPRITE_BUILTIN(F_DrawSelf);
SPRITE_BUILTIN(F_DrawSprite);
SPRITE_BUILTIN(F_DrawSpriteExt);
SPRITE_BUILTIN(F_DrawSpritePos);
SPRITE_BUILTIN(F_DrawSpriteStretched);
SPRITE_BUILTIN(F_DrawSpriteStretchedExt);
SPRITE_BUILTIN(F_DrawSpritePart);
SPRITE_BUILTIN(F_DrawSpritePartExt);
SPRITE_BUILTIN(F_DrawSpriteGeneral);
SPRITE_BUILTIN(F_DrawSpriteTiled);
SPRITE_BUILTIN(F_DrawSpriteTiledExt);

// Info, UVs, texture and hull.
SPRITE_BUILTIN(F_SpriteGetUVs);
SPRITE_BUILTIN(F_SpriteGetTexture);
SPRITE_BUILTIN(F_SpriteGetInfo);
SPRITE_BUILTIN(F_SpriteGetConvexHull);

// Resource family.
SPRITE_BUILTIN(F_SpriteExists);
SPRITE_BUILTIN(F_SpriteGetName);
SPRITE_BUILTIN(F_SpriteGetNumber);
SPRITE_BUILTIN(F_SpriteGetWidth);
SPRITE_BUILTIN(F_SpriteGetHeight);
SPRITE_BUILTIN(F_SpriteGetXOffset);
SPRITE_BUILTIN(F_SpriteGetYOffset);
SPRITE_BUILTIN(F_SpriteGetBBoxMode);
SPRITE_BUILTIN(F_SpriteGetBBoxLeft);
SPRITE_BUILTIN(F_SpriteGetBBoxRight);
SPRITE_BUILTIN(F_SpriteGetBBoxTop);
SPRITE_BUILTIN(F_SpriteGetBBoxBottom);
SPRITE_BUILTIN(F_SpriteCollisionMask);
SPRITE_BUILTIN(F_SpriteSetCacheSize);
SPRITE_BUILTIN(F_SpriteGetTPE);
SPRITE_BUILTIN(F_SpriteSetOffset);
SPRITE_BUILTIN(F_SpriteSetBBoxMode);
SPRITE_BUILTIN(F_SpriteSetBBox);
SPRITE_BUILTIN(F_SpriteSaveStrip);
SPRITE_BUILTIN(F_SpriteDelete);
SPRITE_BUILTIN(F_SpriteSave);
SPRITE_BUILTIN(F_SpritePrefetch);
SPRITE_BUILTIN(F_SpritePrefetchMulti);
SPRITE_BUILTIN(F_SpriteFlush);
SPRITE_BUILTIN(F_SpriteFlushMulti);
SPRITE_BUILTIN(F_SpriteSetSpeed);
SPRITE_BUILTIN(F_SpriteGetSpeedType);
SPRITE_BUILTIN(F_SpriteGetSpeed);
SPRITE_BUILTIN(F_SpriteGetNineSlice);
SPRITE_BUILTIN(F_SpriteSetNineSlice);
SPRITE_BUILTIN(F_SpriteNineSliceCreate);

#undef SPRITE_BUILTIN

// Direct-call forms of compiled scripts (self first); a negative frame needs an instance.
void Draw_Self(QnObjectBase* self);
void Draw_Sprite(QnObjectBase* self, int32_t sprite, double subimg, double x, double y);
void Draw_SpriteExt(QnObjectBase* self, int32_t sprite, double subimg, double x, double y, double xscale, double yscale,
                    double angle, int32_t colour, double alpha);
void Draw_SpritePart(QnObjectBase* self, int32_t sprite, double subimg, double left, double top, double width,
                     double height, double x, double y);
// Packs a colour word without masking: a component above 255 spills into the next.
int32_t Colour_Make(int32_t red, int32_t green, int32_t blue);
