// Function_VectorSprite: vector sprite anti-aliasing and cache built-ins (see the header).
#include "Files/Function/Function_VectorSprite.h"

#include <algorithm>

#include "Files/Code/Code_Args.h"
#include "Files/Code/RValue.h"
#include "Files/Sprite/Sprite_VectorCache.h"

namespace {

// The setters write into two shared globals, g_VectorAA and g_SpriteCache, and the getters read
// the same fields back, so a new value shows at the next read. Levels and the prune fraction pass
// through VectorFn_Unit, which holds them in 0 to 1: 1.5 is stored as 1, -0.2 as 0. The setters
// leave the result as they received it.
float VectorFn_Unit(RValue* args) { return std::clamp(QnGetFloat(args, 0), 0.0f, 1.0f); }

}  // namespace

void F_DrawEnableSwfAA(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) { g_VectorAA.swfEnabled = QnGetBool(args, 0); }
void F_DrawEnableSvgAA(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) { g_VectorAA.svgEnabled = QnGetBool(args, 0); }
void F_DrawSetSwfAALevel(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) { g_VectorAA.swfLevel = VectorFn_Unit(args); }
void F_DrawSetSvgAALevel(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) { g_VectorAA.svgLevel = VectorFn_Unit(args); }
void F_DrawGetSwfAALevel(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) { RValue_SetReal(&result, g_VectorAA.swfLevel); }
void F_DrawGetSvgAALevel(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) { RValue_SetReal(&result, g_VectorAA.svgLevel); }

// The one setting that goes through a cache function instead of a plain field write; keep that
// path when changing it.
void F_VectorSpriteCacheLimit(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  SpriteCache_SetLimit(QnGetInt32(args, 0));
}
void F_VectorSpriteCachePruneFraction(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  g_SpriteCache.pruneFraction = VectorFn_Unit(args);
}
// Stored as given, without a range check, unlike the prune fraction.
void F_VectorSpriteCachePruneAge(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  g_SpriteCache.pruneAge = QnGetInt32(args, 0);
}
void F_VectorSpriteCacheGetLimit(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  RValue_SetRealFromInt(&result, g_SpriteCache.limit);
}
void F_VectorSpriteCacheGetPruneFraction(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  RValue_SetReal(&result, g_SpriteCache.pruneFraction);
}
// Narrowed to 32 bits for the answer; an age set by the script fits, since it was read as a 32-bit
// integer.
void F_VectorSpriteCacheGetPruneAge(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  RValue_SetRealFromInt(&result, static_cast<int32_t>(g_SpriteCache.pruneAge));
}
void F_VectorSpriteCacheGetUsed(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  RValue_SetRealFromInt(&result, g_SpriteCache.used);
}
void F_VectorSpriteCacheGetMaxUsed(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  RValue_SetRealFromInt(&result, g_SpriteCache.maxUsed);
}
// Asked from the cache at each call and answered as a 64-bit integer, where the other getters
// answer a real.
void F_VectorSpriteCacheGetOldestEntryAge(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  RValue_SetInt64(&result, SpriteCache_GetOldestAge());
}
