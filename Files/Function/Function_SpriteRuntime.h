// Function_SpriteRuntime: the sprite built-ins that create, load, copy, merge and edit sprites at
// run time (sprite_add, sprite_add_ext, sprite_replace, sprite_create_from_surface,
// sprite_add_from_surface, sprite_duplicate, sprite_assign, sprite_merge,
// sprite_set_alpha_from_sprite). The work is done by Sprite_Runtime and Sprite_LoadImage.
// Threads: main thread only.
#pragma once

#include "Files/Code/Code_Function.h"

void F_SpriteAdd(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SpriteAddExt(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SpriteReplace(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SpriteCreateFromSurface(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SpriteAddFromSurface(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SpriteDuplicate(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SpriteAssign(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SpriteMerge(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SpriteSetAlphaFromSprite(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
