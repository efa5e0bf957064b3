// rollback_avatar: the default picture a rollback player gets as its avatar sprite until a
// service gives it one of its own.
//
// Owns: the sprites it makes, each named after its player so that only those are given up again.
// Threads: main thread only (sprites make textures on the graphics device).
#pragma once

#include <cstdint>

// A new 64 by 64 sprite holding the default avatar for the player; -1 when no sprite could be made.
int32_t Rollback_MakeAvatarSprite(int32_t player);
// Frees an avatar sprite made for the player, unless its slot has since been given to another sprite.
void Rollback_FreeAvatarSprite(int32_t sprite, int32_t player);
// True while the sprite exists and is larger than the 1 by 1 stand-in of a picture still loading.
bool Rollback_AvatarReady(int32_t sprite);
