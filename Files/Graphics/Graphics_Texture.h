// Graphics_Texture: the texture table: one record per texture page, addressed by texture id.
//
// LEAST FORM that the graphics layer extends: records are made and their sizes kept, but image
// data is not decoded and no device texture is made yet (a texture made from image data keeps a
// pointer to its bytes, in the game image, for the decoder to come). Texture groups, freeing
// single textures and the device side extend this file.
// Threads: main thread only.
#pragma once

#include <cstdint>

struct GR_Texture {
  void* deviceTexture = nullptr;   // null: no device data yet
  const uint8_t* imageData = nullptr;   // encoded image bytes waiting for the decoder
  uint32_t imageSize = 0;
  uint32_t imageFlags = 0;         // bit 0 is handed to the image decoding
  int16_t width = 1;
  int16_t height = 1;
  int16_t texWidth = 1;            // second copies of the size
  int16_t texHeight = 1;
  float recipWidth = 1.0f;
  float recipHeight = 1.0f;
  int32_t mipCount = 0;
  int32_t pageIndex = -1;
  int32_t groupIndex = -1;
};

// Allocates a texture slot and returns its id. With data the image is to be decoded (the decoder
// comes with the graphics layer); with null it is a 1 by 1 placeholder without device data.
int32_t GR_Texture_CreateFromImageEx(const uint8_t* data, uint32_t size, int32_t reserved, uint32_t flag);
// The record of a texture id, null when none.
GR_Texture* GR_Texture_Get(int32_t id);
int32_t GR_Texture_Count();
// Frees every texture record (game unload, tests).
void GR_Texture_FreeAll();
