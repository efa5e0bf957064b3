// Sprite_Draw: the view-frustum test of sprite drawing and its switch (the draw methods themselves
// are members of CSprite, declared in Sprite.h).
// Threads: main thread only.
#pragma once

// Whether a circle around (x, y, z) reaches into the view; with useWorld the point and radius go
// through the world matrix first. Always true while culling is off.
bool Sprite_IsVisible(float x, float y, float z, float radius, bool useWorld);
// The draw state's switch that gpu_set_sprite_cull sets.
void Sprite_SetCullingOff(bool off);
bool Sprite_CullingOff();
