// TexturePages: the "TXTR" chunk (one record per texture page: size, mip levels, texture group
// index and image data) and the "TPAG" chunk (texture page entries: which rectangle of which page
// holds one picture, and how it sits inside the full picture). The reader makes one texture per
// page and rewrites each entry's page index into the texture id of its page.
//
// Owns: the page table (texture id per page index) until the next load, the two checkers and the
// TXTR reader. The entries themselves stay in the game image and are used in place.
// Does not: decode images or make device textures (the graphics layer does), or keep the TPAG
// list (the loader records it when it meets the chunk; the file places TPAG before TXTR).
// Threads: main thread, during start-up (pass 2).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Files/Run/ChunkDispatch.h"

// TexturePageEntry layout: eleven little-endian i16 fields, 22 bytes, in the image.
constexpr uint32_t kTexturePageEntryBytes = 22;
constexpr uint32_t kTpeSourceX = 0;
constexpr uint32_t kTpeSourceY = 2;
constexpr uint32_t kTpeSourceWidth = 4;
constexpr uint32_t kTpeSourceHeight = 6;
constexpr uint32_t kTpeTargetX = 8;
constexpr uint32_t kTpeTargetY = 10;
constexpr uint32_t kTpeTargetWidth = 12;
constexpr uint32_t kTpeTargetHeight = 14;
constexpr uint32_t kTpeFullWidth = 16;
constexpr uint32_t kTpeFullHeight = 18;
constexpr uint32_t kTpeTexture = 20;

// TXTR page record layout: seven u32 fields.
constexpr uint32_t kTexturePageRecordBytes = 28;
constexpr uint32_t kTprFlags = 0;
constexpr uint32_t kTprMips = 4;
constexpr uint32_t kTprDataSize = 8;
constexpr uint32_t kTprWidth = 12;
constexpr uint32_t kTprHeight = 16;
constexpr uint32_t kTprGroupPage = 20;   // page number within its texture group
constexpr uint32_t kTprDataOffset = 24;

struct TexturePageEntry {
  int16_t sourceX, sourceY, sourceWidth, sourceHeight;
  int16_t targetX, targetY, targetWidth, targetHeight;
  int16_t fullWidth, fullHeight;
  int16_t texture;   // page index in the file; texture id after loading
};

// Reads the entry at an absolute offset of the image (which its checker has vouched for).
TexturePageEntry TexturePageEntry_Read(const uint8_t* image, uint32_t offset);

bool Texture_CheckTPAG(const GameFileView& file, const GameFileChunk& chunk, std::string* why);
bool Texture_CheckTXTR(const GameFileView& file, const GameFileChunk& chunk, std::string* why);
bool Texture_LoadTXTR(uint8_t* payload, uint32_t size, uint8_t* image);

// The page table: texture ids by page index.
const std::vector<int32_t>& Texture_PageTable();

void TexturePages_RegisterChunkReaders();
void TexturePages_Reset();
