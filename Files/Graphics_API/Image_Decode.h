// Image_Decode: the image formats texture pages and loaded pictures arrive in, told apart by their
// first bytes ("RAW ", PNG, GIF, JPEG, DDS, and the engine's own "fioq" with its bzip2-packed form
// "2zoq"), the size query that device textures make before anything is decoded, the "fioq", "RAW "
// and DDS readers, and the decode jobs that run the full decoders on the job manager's workers.
//
// Every decoder gives 32-bit texels, red in the lowest byte and alpha in the highest, rows top to
// bottom with no gap, in a malloc'd block the caller frees (DecodePNG's texels excepted: they stay
// with the shared PNG reader). DDS payloads are block-compressed data handed on unchanged.
// Invariant: every offset and count read from a blob is checked against the blob's size before
// anything is read through it; a blob that promises more than it holds gives no image. What a
// decoder reserves is bounded by what its data can hold (or grows as the data decodes), never by
// a size the header merely announces.
// Threads: the decoders run on any thread and share nothing, except DecodePNG (main thread only).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t kImageMagicRaw = 0x20574152;   // "RAW "
constexpr uint32_t kImageMagicPNG = 0x474E5089;   // 0x89 "PNG"
constexpr uint32_t kImageMagicGIF = 0x38464947;   // "GIF8"
constexpr uint32_t kImageMagicFIOQ = 0x716F6966;  // "fioq"
constexpr uint32_t kImageMagic2ZOQ = 0x716F7A32;  // "2zoq"
constexpr uint32_t kImageMagicDDS = 0x20534444;   // "DDS "
// Sent straight to device-texture creation by the texture-load manager; no format accepts it.
constexpr uint32_t kImageMagicSentinel = 0x5CA1AB13;

// The largest texture side a device makes. Every reader refuses a larger declared side before it
// allocates anything: no texture could hold the image, and a few header bytes must not be able to
// ask for gigabytes.
constexpr uint32_t kImageLargestSide = 16384;

inline bool Image_SidesAllowed(uint64_t width, uint64_t height) {
  return width > 0 && height > 0 && width <= kImageLargestSide && height <= kImageLargestSide;
}

// The PNG, GIF and JPEG readers decode pictures into texels, not into a texture: a long strip with
// a side beyond any texture's (a sprite's frames, side by side) decodes, and a texture made of it
// reports its size itself. What they refuse before allocating is more texels than the largest
// texture holds, or a side no picture has.
constexpr uint64_t kImageLargestTexels = uint64_t{kImageLargestSide} * kImageLargestSide;
constexpr uint64_t kImageLongestSide = uint64_t{1} << 20;

inline bool Image_DecodableSize(uint64_t width, uint64_t height) {
  return width > 0 && height > 0 && width <= kImageLongestSide && height <= kImageLongestSide &&
         width * height <= kImageLargestTexels;
}

constexpr uint32_t kRawHeaderBytes = 16;
constexpr uint32_t kFioqHeaderBytes = 12;
constexpr uint32_t kDdsHeaderBytes = 128;
constexpr uint32_t kDdsDx10HeaderBytes = 148;

// Surface formats an image can come in (the device-texture table has the rest).
constexpr int32_t kImageFormatBC3 = 5;
constexpr int32_t kImageFormatRGBA8 = 6;
constexpr int32_t kImageFormatRGBA4 = 11;
constexpr int32_t kImageFormatBC7 = 16;
constexpr int32_t kImageFormatDdsSpecial = 17;

enum ImageKind : int32_t {
  kImageNone = 0,
  kImageRaw,
  kImagePNG,
  kImageGIF,
  kImageFIOQ,  // "fioq" and "2zoq"
  kImageJPEG,
  kImageDDS,
};

struct ImageInfo {
  int32_t width = 1;
  int32_t height = 1;
  int32_t bitsPerTexel = 32;
  int32_t mipCount = 0;  // DDS only
  int32_t format = kImageFormatRGBA8;
};

ImageKind Image_Kind(const uint8_t* blob, uint32_t size);
// What a device texture made for the blob will be; false (info unchanged) for a blob that is no
// image or whose header cannot be read.
bool Image_QuerySize(const uint8_t* blob, uint32_t size, ImageInfo* info);
// Decodes a PNG, GIF, JPEG or "fioq"/"2zoq" blob into malloc'd texels (the caller frees them);
// null for other kinds and failures. PNG applies the global texture scale when scaled is set.
uint8_t* Image_DecodeTexels(const uint8_t* blob, uint32_t size, int32_t* width, int32_t* height, bool scaled);

// The texture scale set by texture_global_scale: a power of 2, 1 by default.
void Image_SetGlobalScale(int32_t scale);
int32_t Image_GetGlobalScale();

// ---- "fioq" and "2zoq" ---------------------------------------------------------------------------
uint8_t* DecodeFIOQ(const uint8_t* blob, uint32_t size, int32_t* width, int32_t* height);
// False for sides a texture cannot have, and for a "fioq" whose stream cannot hold its texels.
bool FIOQ_GetSize(const uint8_t* blob, uint32_t size, int32_t* width, int32_t* height);

// ---- "RAW " ----------------------------------------------------------------------------------------
// The texels of a "RAW " blob in place, with their size and surface format; null when the header
// is missing or the blob holds fewer texel bytes than it announces.
const uint8_t* RAW_Texels(const uint8_t* blob, uint32_t size, int32_t* width, int32_t* height, int32_t* format);

// ---- DDS -------------------------------------------------------------------------------------------
// format keeps the caller's default when the DX10 code names something other than BC7.
bool DDS_ReadHeader(const uint8_t* blob, uint32_t size, int32_t* width, int32_t* height, int32_t* mipCount,
                    int32_t* format, uint32_t* reserved1 = nullptr, uint32_t* reserved2 = nullptr);
// A malloc'd copy of what follows the header; null when nothing does. size out may be null.
uint8_t* DDS_CopyPayload(const uint8_t* blob, uint32_t size, uint32_t* payloadSize);

// ---- block-compressed texels ---------------------------------------------------------------------
// RGBA texels (malloc'd) of a BC1, BC2 or BC3 image (surface formats 1-2, 3-4, 5), for devices
// that cannot sample those blocks; null for another format or data short of the image.
uint8_t* Image_DecodeBlocks(int32_t format, const uint8_t* data, size_t size, int32_t width, int32_t height);

// ---- decode jobs -----------------------------------------------------------------------------------
// Called on the worker with the texels (the completion owns them) or null with -1 by -1.
using ImageDecodeCompletion = void (*)(uint8_t* texels, int32_t width, int32_t height, void* user);

// Queue a job that decodes the blob (which must stay alive until the completion runs) on any
// worker, or on the workers of a task token (-1 for none). False when nothing was queued.
bool PNG_StartDecodeJob(const uint8_t* blob, uint32_t size, ImageDecodeCompletion completion, void* user,
                        int32_t token, bool scaled);
bool FIOQ_StartDecodeJob(const uint8_t* blob, uint32_t size, ImageDecodeCompletion completion, void* user,
                         int32_t token, bool flag);
bool GIF_StartDecodeJob(const uint8_t* blob, uint32_t size, ImageDecodeCompletion completion, void* user,
                        int32_t token, bool flag);
bool JPEG_StartDecodeJob(const uint8_t* blob, uint32_t size, ImageDecodeCompletion completion, void* user,
                         int32_t token, bool flag);
// The start function that fits the blob's kind; false for kinds no job decodes.
bool Image_StartDecodeJob(const uint8_t* blob, uint32_t size, ImageDecodeCompletion completion, void* user,
                          int32_t token, bool scaled);
