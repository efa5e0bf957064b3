// Function_VectorSprite: the anti-aliasing settings of vector sprites (draw_enable_swf_aa and
// kin) and the vector sprite cache's settings and counters (vector_sprite_cache_*).
// Threads: main thread only.
#pragma once

#include "Files/Code/Code_Function.h"

// Declares script entry points that share one built-in signature: arguments arrive in args, and an
// answer leaves through result. Setters and getters come in pairs over the same stored setting,
// while the used, max-used and oldest-age calls only report. The setters read their first argument
// without looking at argc, so the caller must always supply one.
void F_DrawEnableSwfAA(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_DrawSetSwfAALevel(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_DrawGetSwfAALevel(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_DrawEnableSvgAA(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_DrawSetSvgAALevel(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_DrawGetSvgAALevel(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_VectorSpriteCacheLimit(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
// The fraction is clamped to 0 to 1 before it is stored, so the getter may answer a different
// number than the script passed.
void F_VectorSpriteCachePruneFraction(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_VectorSpriteCachePruneAge(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_VectorSpriteCacheGetLimit(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_VectorSpriteCacheGetPruneFraction(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_VectorSpriteCacheGetPruneAge(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_VectorSpriteCacheGetUsed(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_VectorSpriteCacheGetMaxUsed(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
// Answers an int64 value, not a real like the other getters here.
void F_VectorSpriteCacheGetOldestEntryAge(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
