// Function_Font: the font built-ins: adding, replacing and deleting fonts, the queries, the glyph
// cache, texture and information built-ins, and the SDF and effect switches. Most are registered
// with the resource family, the texture, cache, info and SDF ones with the graphics family.
//
// Does not: own fonts (Graphics_Font) or rasterise (Graphics_FontFreeType).
// Threads: main thread only.
#pragma once

#include "Files/Code/Code_Function.h"

#define VL_FONT_BUILTIN(name) void name(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args)

// Graphics family.
VL_FONT_BUILTIN(F_FontGetUVs);
VL_FONT_BUILTIN(F_FontGetInfo);
VL_FONT_BUILTIN(F_FontCacheGlyph);
VL_FONT_BUILTIN(F_FontGetTexture);
VL_FONT_BUILTIN(F_FontEnableSDF);
VL_FONT_BUILTIN(F_FontGetSDFEnabled);
VL_FONT_BUILTIN(F_FontSDFSpread);
VL_FONT_BUILTIN(F_FontGetSDFSpread);
VL_FONT_BUILTIN(F_FontEnableEffects);

// Resource family.
VL_FONT_BUILTIN(F_FontSetCacheSize);
VL_FONT_BUILTIN(F_FontExists);
VL_FONT_BUILTIN(F_FontGetName);
VL_FONT_BUILTIN(F_FontGetFontName);
VL_FONT_BUILTIN(F_FontGetSize);
VL_FONT_BUILTIN(F_FontGetBold);
VL_FONT_BUILTIN(F_FontGetItalic);
VL_FONT_BUILTIN(F_FontGetFirst);
VL_FONT_BUILTIN(F_FontGetLast);
VL_FONT_BUILTIN(F_FontAddEnableAA);
VL_FONT_BUILTIN(F_FontAddGetEnableAA);
VL_FONT_BUILTIN(F_FontAdd);
VL_FONT_BUILTIN(F_FontAddSprite);
VL_FONT_BUILTIN(F_FontAddSpriteExt);
VL_FONT_BUILTIN(F_FontReplaceSprite);
VL_FONT_BUILTIN(F_FontReplaceSpriteExt);
VL_FONT_BUILTIN(F_FontDelete);

#undef VL_FONT_BUILTIN
