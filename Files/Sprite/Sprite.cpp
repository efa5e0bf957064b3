// Sprite: least form of the sprite table (see the header).
#include "Files/Sprite/Sprite.h"

namespace {
CSprite* const* g_spriteTable = nullptr;
int32_t g_spriteCount = 0;
}  // namespace

CSprite* Sprite_Get(int32_t index) {
  if (index < 0 || index >= g_spriteCount || g_spriteTable == nullptr) return nullptr;
  return g_spriteTable[index];
}

bool Sprite_Exists(int32_t index) { return Sprite_Get(index) != nullptr; }

void Sprite_SetTable(CSprite* const* sprites, int32_t count) {
  g_spriteTable = count > 0 ? sprites : nullptr;
  g_spriteCount = count > 0 ? count : 0;
}
