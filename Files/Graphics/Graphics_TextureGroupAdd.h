// Graphics_TextureGroupAdd: texturegroup_add: a texture group of pages that were not in the game
// file (image files or buffers) and sprites cut from them, described by a struct or JSON text:
// size, origin, box, frames, collision masks, nine-slice settings, frame timing and messages.
//
// Owns: the last diagnostic text. The group, its texture slots and its sprites belong to their
// tables (texturegroup_delete removes them).
// Does not: load the pages (the texture load manager does, on demand or by texturegroup_load).
// Threads: main thread only.
#pragma once

#include "Files/Code/Code_Function.h"

void F_TextureGroupAdd(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
// The text of the last diagnostic texturegroup_add gave ("" when none).
const char* TextureGroupAdd_LastError();
