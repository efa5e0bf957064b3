// PNG_Main: PNG reading through libpng (the shared main-thread reader, private readers for decode
// jobs, the size query and the halving that applies the global texture scale) and PNG writing
// (write_png_file: 8-bit RGBA, not interlaced, into a save-area file or appended to a buffer).
//
// Owns: the shared reader and the texels it holds until PNG_ReleaseDecoder.
// Threads: DecodePNG and PNG_ReleaseDecoder on the main thread only; the rest on any thread.
#pragma once

#include <cstdint>
#include <vector>

// Decodes the blob with the shared reader, which keeps the texels until PNG_ReleaseDecoder or the
// next DecodePNG; null with -1 by -1 on failure.
uint8_t* DecodePNG(const uint8_t* blob, uint32_t size, int32_t* width, int32_t* height, bool scaled);
void PNG_ReleaseDecoder();
bool PNG_GetSize(const uint8_t* blob, uint32_t size, int32_t* width, int32_t* height);
// A private decode into a malloc'd block (decode jobs); null with -1 by -1 on failure.
uint8_t* PNG_DecodeToBlock(const uint8_t* blob, uint32_t size, int32_t* width, int32_t* height, bool scaled);
// Halves an image: each new texel averages the 2 x 2 block at its 16.16 sampled position. The
// destination may be the source.
void PNG_BoxHalve(int32_t newWidth, int32_t newHeight, uint8_t* destination, int32_t sourceWidth,
                  int32_t sourceHeight, const uint8_t* source);
// Halves in place while the global scale allows and both sides are at least 2.
void PNG_ApplyGlobalScale(uint8_t* texels, int32_t* width, int32_t* height);

// Writes width x height RGBA pixels (rows packed, top first) as a PNG into the save-area file at
// path, or, with a null path, appended to the script buffer. True when the whole image was written.
bool write_png_file(const char* path, const uint8_t* pixels, int32_t width, int32_t height, int32_t buffer);
// The same encoding appended to a block in memory (the engine's own images).
bool PNG_EncodeToMemory(const uint8_t* pixels, int32_t width, int32_t height, std::vector<uint8_t>* out);
