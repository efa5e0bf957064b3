// Graphics_EmbeddedImage: two small image catalogues beside the texture table. Embedded images are
// named texture-page entries of the game file's EMBI chunk (the particle shapes, and the fallback
// image drawn for pages still loading); built-in images are image blobs of the engine itself (the
// particle shapes again, a texture of the particle code and the debug overlay's texture), made
// once at start-up. Also the lookup that turns an asset name into a script reference value.
//
// Owns: the embedded table and fallback entry, the built-in table and its blobs.
// Threads: main thread.
#pragma once

#include <cstdint>
#include <string>

#include "Files/Run/ChunkDispatch.h"

struct D3DTexture;
struct RValue;

constexpr int32_t kBuiltinImageCount = 17;
constexpr int32_t kBuiltinShapeSide = 64;
constexpr int32_t kBuiltinOverlayWidth = 256;
constexpr int32_t kBuiltinOverlayHeight = 128;
constexpr int32_t kBuiltinOverlayImage = 15;
constexpr int32_t kBuiltinParticlePng = 16;

struct EmbeddedImage {
  const char* name;
  uint8_t* entry;  // texture-page entry in the game image; null for none
};

bool EmbeddedImage_Check(const GameFileView& file, const GameFileChunk& chunk, std::string* why);
// False for a version other than 1 or a list longer than the payload. Name and entry offsets are
// the checker's to vouch for: only it knows the size of the image they point into.
bool EmbeddedImage_Read(const uint8_t* payload, uint32_t size, uint8_t* image);
void EmbeddedImage_RegisterChunkReaders();
const EmbeddedImage* EmbeddedImage_Find(const char* name, bool substring);
void EmbeddedImage_FindFallback();
const uint8_t* EmbeddedImage_FallbackEntry();
void EmbeddedImage_Reset();

// The built-in table: a 32-bit count, then per image its byte size and offset from the table's
// start, then the images.
void BuiltinImages_Register(const uint8_t* table);
const uint8_t* BuiltinImages_Table();  // this build's table, made on first use
bool BuiltinImages_Contains(const void* address);
// A device texture for image i (scalable; decoded on first use); null for an index out of range.
D3DTexture* GR_Texture_LoadBuiltin(int32_t index);

// True with a reference value (asset type with bit 0x1000000 high, index low) for a named asset;
// false with the real -1.
bool AssetRef_FromName(const char* name, RValue* result);
