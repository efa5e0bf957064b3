// Function_Texture: the texture and texture-group built-ins: sizes and texture coordinates of
// texture pages and page entries, the global decode scale, flushing, prefetching and readiness of
// textures and groups, the lists, status, loading and mode of texture groups, and the texture of
// a tile set.
//
// Does not: own textures, groups or the load manager (Graphics_Texture, Graphics_TextureGroup,
// TextureLoadManager). A number given as a texture is an entry address only when the texture
// table registered that address; any other number is a texture id.
// Threads: main thread only.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Function.h"

#define VL_TEXTURE_BUILTIN(name)                                                              \
  void name([[maybe_unused]] RValue& result, [[maybe_unused]] QnObjectBase* self,              \
            [[maybe_unused]] QnObjectBase* other, [[maybe_unused]] int argc, [[maybe_unused]] RValue* args)

VL_TEXTURE_BUILTIN(F_TextureGetWidth);
VL_TEXTURE_BUILTIN(F_TextureGetHeight);
VL_TEXTURE_BUILTIN(F_TextureGetUVs);
VL_TEXTURE_BUILTIN(F_TextureGlobalScale);
VL_TEXTURE_BUILTIN(F_TexturePreload);
VL_TEXTURE_BUILTIN(F_TextureSetPriority);
VL_TEXTURE_BUILTIN(F_TextureDebugMessages);
VL_TEXTURE_BUILTIN(F_TextureFlush);
VL_TEXTURE_BUILTIN(F_TextureIsReady);
VL_TEXTURE_BUILTIN(F_TexturePrefetch);
VL_TEXTURE_BUILTIN(F_TextureGroupExists);
VL_TEXTURE_BUILTIN(F_TextureGroupGetNames);
VL_TEXTURE_BUILTIN(F_TextureGroupGetSprites);
VL_TEXTURE_BUILTIN(F_TextureGroupGetFonts);
VL_TEXTURE_BUILTIN(F_TextureGroupGetTilesets);
VL_TEXTURE_BUILTIN(F_TextureGroupGetTextures);
VL_TEXTURE_BUILTIN(F_TextureGroupGetStatus);
VL_TEXTURE_BUILTIN(F_TextureGroupLoad);
VL_TEXTURE_BUILTIN(F_TextureGroupUnload);
VL_TEXTURE_BUILTIN(F_TextureGroupSetMode);
VL_TEXTURE_BUILTIN(F_TextureGroupDelete);
VL_TEXTURE_BUILTIN(F_TilesetGetTexture);
VL_TEXTURE_BUILTIN(F_TilesetGetUVs);
