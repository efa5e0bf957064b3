// Graphics_Texture: least form of the texture table (see the header).
#include "Files/Graphics/Graphics_Texture.h"

#include <cstddef>
#include <vector>

namespace {
std::vector<GR_Texture> g_textures;
}  // namespace

int32_t GR_Texture_CreateFromImageEx(const uint8_t* data, uint32_t size, int32_t, uint32_t flag) {
  GR_Texture texture;
  if (data != nullptr) {
    texture.imageData = data;
    texture.imageSize = size;
    texture.imageFlags = flag;
  }
  g_textures.push_back(texture);
  return static_cast<int32_t>(g_textures.size() - 1);
}

GR_Texture* GR_Texture_Get(int32_t id) {
  if (id < 0 || static_cast<size_t>(id) >= g_textures.size()) return nullptr;
  return &g_textures[static_cast<size_t>(id)];
}

int32_t GR_Texture_Count() { return static_cast<int32_t>(g_textures.size()); }

void GR_Texture_FreeAll() { g_textures.clear(); }
