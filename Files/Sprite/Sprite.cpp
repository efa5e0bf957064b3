// Sprite: least form of the sprite table (see the header).
#include "Files/Sprite/Sprite.h"

#include <cmath>
#include <cstring>

namespace {
CSprite* const* g_spriteTable = nullptr;
int32_t g_spriteCount = 0;
}  // namespace

CSprite* Sprite_Get(int32_t index) {
  if (index < 0 || index >= g_spriteCount || g_spriteTable == nullptr) return nullptr;
  return g_spriteTable[index];
}

bool Sprite_Exists(int32_t index) { return Sprite_Get(index) != nullptr; }

const char* Sprite_GetName(int32_t index) {
  const CSprite* sprite = Sprite_Get(index);
  return sprite != nullptr ? sprite->name : nullptr;
}

int32_t Sprite_Find(const char* name) {
  if (name == nullptr) return -1;
  for (int32_t i = 0; i < g_spriteCount; ++i) {
    const CSprite* sprite = g_spriteTable[i];
    if (sprite != nullptr && sprite->name != nullptr && std::strcmp(sprite->name, name) == 0) return i;
  }
  return -1;
}

int32_t Sprite_Count() { return g_spriteCount; }

void Sprite_SetTable(CSprite* const* sprites, int32_t count) {
  g_spriteTable = count > 0 ? sprites : nullptr;
  g_spriteCount = count > 0 ? count : 0;
}

const uint8_t* CSprite::GetMask(int32_t frame) const {
  if (masks.empty()) return nullptr;
  const int32_t n = static_cast<int32_t>(masks.size());
  int32_t f = n == 1 ? 0 : frame % n;
  if (f < 0) f += n;
  const std::vector<uint8_t>& m = masks[static_cast<size_t>(f)];
  return m.size() >= static_cast<size_t>(MaskStride()) * static_cast<size_t>(height) && !m.empty() ? m.data() : nullptr;
}

bool CSprite::PointInMask(const uint8_t* mask, float lx, float ly, bool floorOn) const {
  const float fx = floorOn ? std::floor(lx) : std::trunc(lx);
  const float fy = floorOn ? std::floor(ly) : std::trunc(ly);
  if (!(fx >= bbox.left && fy >= bbox.top && fx <= bbox.right && fy <= bbox.bottom)) return false;
  if (mask == nullptr) return true;
  // The box may claim more than the mask holds; outside the bitmap nothing is set.
  if (!(fx >= 0.0f && fy >= 0.0f && fx < static_cast<float>(width) && fy < static_cast<float>(height))) return false;
  const int32_t px = static_cast<int32_t>(fx);
  const int32_t py = static_cast<int32_t>(fy);
  return (mask[py * MaskStride() + px / 8] & (0x80 >> (px & 7))) != 0;
}

void CSprite::SetMaskPixel(int32_t frame, int32_t px, int32_t py, bool on) {
  if (frame < 0 || px < 0 || py < 0 || px >= width || py >= height) return;
  if (masks.size() <= static_cast<size_t>(frame)) masks.resize(static_cast<size_t>(frame) + 1);
  std::vector<uint8_t>& m = masks[static_cast<size_t>(frame)];
  m.resize(static_cast<size_t>(MaskStride()) * static_cast<size_t>(height), 0);
  uint8_t& b = m[static_cast<size_t>(py * MaskStride() + px / 8)];
  if (on) b = static_cast<uint8_t>(b | (0x80 >> (px & 7))); else b = static_cast<uint8_t>(b & ~(0x80 >> (px & 7)));
}
