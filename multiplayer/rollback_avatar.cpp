// rollback_avatar: the default avatar, drawn here rather than shipped as an image: a head and
// shoulders in grey on a clear background.
#include "multiplayer/rollback_avatar.h"

#include <cstring>
#include <string>
#include <vector>

#include "Files/Sprite/Sprite.h"

namespace {

constexpr int32_t kAvatarSide = 64;

std::string RollbackAvatar_Name(int32_t player) { return "__rollback_avatar_" + std::to_string(player); }

bool RollbackAvatar_Inside(int32_t x, int32_t y) {
  const int32_t hx = x - 32, hy = y - 22;
  if (hx * hx + hy * hy <= 13 * 13) return true;  // head
  // Shoulders: the upper half of an ellipse resting on the bottom edge.
  const int32_t sx = x - 32, sy = y - 64;
  return sy <= 0 && sx * sx * 22 * 22 + sy * sy * 26 * 26 <= 26 * 26 * 22 * 22;
}

}  // namespace

int32_t Rollback_MakeAvatarSprite(int32_t player) {
  std::vector<uint8_t> pixels(static_cast<size_t>(kAvatarSide) * kAvatarSide * 4, 0);
  for (int32_t y = 0; y < kAvatarSide; ++y) {
    for (int32_t x = 0; x < kAvatarSide; ++x) {
      if (!RollbackAvatar_Inside(x, y)) continue;
      uint8_t* p = &pixels[(static_cast<size_t>(y) * kAvatarSide + x) * 4];
      p[0] = p[1] = p[2] = 0xA0;
      p[3] = 0xFF;
    }
  }
  const std::string name = RollbackAvatar_Name(player);
  const int32_t index = Sprite_AddNew(name.c_str());
  CSprite* sprite = Sprite_Get(index);
  if (sprite == nullptr) return -1;
  // A sprite whose image was refused goes again: the sprite list keeps no half-made avatar.
  bool loaded = false;
  try {
    loaded = sprite->LoadFromPixels(pixels.data(), kAvatarSide, kAvatarSide, 1, false, false, false, 0, 0, true);
  } catch (...) {
    Sprite_Delete(index);
    throw;
  }
  if (!loaded) {
    Sprite_Delete(index);
    return -1;
  }
  return index;
}

void Rollback_FreeAvatarSprite(int32_t sprite, int32_t player) {
  const CSprite* s = Sprite_Get(sprite);
  if (s == nullptr || s->name == nullptr || RollbackAvatar_Name(player) != s->name) return;
  Sprite_Delete(sprite);
}

bool Rollback_AvatarReady(int32_t sprite) {
  const CSprite* s = Sprite_Get(sprite);
  return s != nullptr && !(s->width == 1 && s->height == 1);
}
