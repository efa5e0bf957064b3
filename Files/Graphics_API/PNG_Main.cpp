// PNG_Main: PNG reading and writing through libpng (see the header).
//
// libpng reports errors by jumping back to the setjmp of the function that drives it. Frames
// between a setjmp and its jump hold nothing with a destructor, and values changed after the
// setjmp and read after the jump are volatile or re-read from the heap.
#include "Files/Graphics_API/PNG_Main.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Graphics_API/Image_Decode.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/IO/Win32/LoadSave.h"

namespace {

constexpr int kPngSignatureBytes = 8;
// Deflate's best: one bit of literal/length code and one of distance code for a 258-byte match.
// Image data holding fewer bytes than its rows / this cannot be whole.
constexpr uint64_t kDeflateMostBytesPerByte = 1032;

struct PngSource {
  const uint8_t* data;
  size_t size;
  size_t at;
};

struct PngReader {
  uint8_t* texels = nullptr;
  int32_t width = -1;
  int32_t height = -1;
};

// The shared reader of DecodePNG; main thread only.
PngReader g_PngShared;

void Png_ReadCallback(png_structp png, png_bytep out, png_size_t length) {
  PngSource* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (length > source->size - source->at) png_error(png, "read past the end of the data");
  memcpy(out, source->data + source->at, length);
  source->at += length;
}

void Png_Silent(png_structp, png_const_charp) {}

// Reading reports its own failures; the library's text is not wanted on standard error.
void Png_ReadError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Sets the transformations that turn any PNG into 8-bit RGBA.
void Png_SetRGBA(png_structp png, png_infop info) {
  const int type = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (transparency) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_strip_16(png);
  if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if (!transparency && (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_RGB || type == PNG_COLOR_TYPE_PALETTE)) {
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
}

// Reads the header (and, with texels wanted, the whole image into a malloc'd block). False on any
// failure, with nothing left allocated.
bool Png_Read(const uint8_t* blob, uint32_t size, bool wantTexels, int32_t* width, int32_t* height, uint8_t** texels) {
  if (blob == nullptr || size < kPngSignatureBytes || png_sig_cmp(blob, 0, kPngSignatureBytes) != 0) {
    g_DebugConsole->Output("Not a PNG\n");
    return false;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, Png_ReadError, Png_Silent);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  png_infop endInfo = png_create_info_struct(png);
  PngSource source = {blob, size, kPngSignatureBytes};
  uint8_t* volatile block = nullptr;
  png_bytep* volatile rows = nullptr;
  if (info == nullptr || endInfo == nullptr || setjmp(png_jmpbuf(png))) {
    free(block);
    free(rows);
    png_destroy_read_struct(&png, info ? &info : nullptr, endInfo ? &endInfo : nullptr);
    return false;
  }
  png_set_read_fn(png, &source, Png_ReadCallback);
  png_set_sig_bytes(png, kPngSignatureBytes);
  png_read_info(png, info);
  const uint32_t w = png_get_image_width(png, info);
  const uint32_t h = png_get_image_height(png, info);
  if (!Image_DecodableSize(w, h)) png_error(png, "image size out of range");
  // The filtered rows (a filter byte each) come out of what is left of the blob; nothing is
  // reserved for an image that the data cannot hold.
  const uint64_t filtered = (static_cast<uint64_t>(png_get_rowbytes(png, info)) + 1) * h;
  if (filtered > (source.size - source.at) * kDeflateMostBytesPerByte) png_error(png, "image data too short");
  if (wantTexels) {
    Png_SetRGBA(png, info);
    block = static_cast<uint8_t*>(malloc(static_cast<size_t>(w) * h * 4));
    rows = static_cast<png_bytep*>(malloc(sizeof(png_bytep) * h));
    if (block == nullptr || rows == nullptr) png_error(png, "out of memory");
    for (uint32_t y = 0; y < h; ++y) rows[y] = block + static_cast<size_t>(y) * w * 4;
    png_read_image(png, rows);
    png_read_end(png, endInfo);
  }
  free(rows);
  png_destroy_read_struct(&png, &info, &endInfo);
  *width = static_cast<int32_t>(w);
  *height = static_cast<int32_t>(h);
  if (texels) *texels = block;
  return true;
}

// ---- writing -------------------------------------------------------------------------------------

struct PngSink {
  std::vector<uint8_t>* memory;
  bool refused;
};

// No exception may cross libpng's C frames: a refused growth is carried past them as a libpng
// error, and Png_WriteTo raises it again once the encoder is freed.
void Png_WriteCallback(png_structp png, png_bytep data, png_size_t length) {
  PngSink* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  try {
    sink->memory->insert(sink->memory->end(), data, data + length);
  } catch (const std::bad_alloc&) {
    sink->refused = true;
  }
  if (sink->refused) png_error(png, "out of memory");
}

void Png_FlushCallback(png_structp) {}

// One libpng step under its own error jump; false (with the message written) when it failed.
template <typename Step>
bool Png_WriteStep(png_structp png, const char* message, Step step) {
  if (setjmp(png_jmpbuf(png))) {
    g_DebugConsole->Output("%s", message);
    return false;
  }
  step();
  return true;
}

bool Png_Encode(png_structp png, png_infop info, PngSink* sink, const uint8_t* pixels, int32_t width, int32_t height,
                png_bytep* rows) {
  if (!Png_WriteStep(png, "[write_png_file] Error during init_io\n",
                     [&] { png_set_write_fn(png, sink, Png_WriteCallback, Png_FlushCallback); })) {
    return false;
  }
  if (!Png_WriteStep(png, "[write_png_file] Error during writing header\n", [&] {
        png_set_IHDR(png, info, static_cast<uint32_t>(width), static_cast<uint32_t>(height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
      })) {
    return false;
  }
  for (int32_t y = 0; y < height; ++y) rows[y] = const_cast<png_bytep>(pixels + static_cast<size_t>(y) * width * 4);
  if (!Png_WriteStep(png, "[write_png_file] Error during writing bytes", [&] { png_write_image(png, rows); })) {
    return false;
  }
  return Png_WriteStep(png, "[write_png_file] Error during end of write", [&] { png_write_end(png, nullptr); });
}

}  // namespace

uint8_t* DecodePNG(const uint8_t* blob, uint32_t size, int32_t* width, int32_t* height, bool scaled) {
  PNG_ReleaseDecoder();
  uint8_t* texels = PNG_DecodeToBlock(blob, size, width, height, scaled);
  if (texels == nullptr) return nullptr;
  g_PngShared.texels = texels;
  g_PngShared.width = *width;
  g_PngShared.height = *height;
  return texels;
}

void PNG_ReleaseDecoder() {
  free(g_PngShared.texels);
  g_PngShared = PngReader();
}

bool PNG_GetSize(const uint8_t* blob, uint32_t size, int32_t* width, int32_t* height) {
  return Png_Read(blob, size, false, width, height, nullptr);
}

uint8_t* PNG_DecodeToBlock(const uint8_t* blob, uint32_t size, int32_t* width, int32_t* height, bool scaled) {
  uint8_t* texels = nullptr;
  int32_t w = -1;
  int32_t h = -1;
  if (!Png_Read(blob, size, true, &w, &h, &texels)) {
    if (blob != nullptr && size >= kPngSignatureBytes && png_sig_cmp(blob, 0, kPngSignatureBytes) == 0) {
      g_DebugConsole->Output("ReadPNG :: a PNG error occured\n");
    }
    *width = *height = -1;
    return nullptr;
  }
  if (scaled) PNG_ApplyGlobalScale(texels, &w, &h);
  *width = w;
  *height = h;
  return texels;
}

void PNG_BoxHalve(int32_t newWidth, int32_t newHeight, uint8_t* destination, int32_t sourceWidth, int32_t sourceHeight,
                  const uint8_t* source) {
  if (newWidth <= 0 || newHeight <= 0) return;
  const uint32_t stepX = (static_cast<uint32_t>(sourceWidth) << 16) / static_cast<uint32_t>(newWidth);
  const uint32_t stepY = (static_cast<uint32_t>(sourceHeight) << 16) / static_cast<uint32_t>(newHeight);
  for (int32_t y = 0; y < newHeight; ++y) {
    const int32_t sy = static_cast<int32_t>((static_cast<uint32_t>(y) * stepY) >> 16);
    const int32_t sy1 = sy + 1 < sourceHeight ? sy + 1 : sy;
    for (int32_t x = 0; x < newWidth; ++x) {
      const int32_t sx = static_cast<int32_t>((static_cast<uint32_t>(x) * stepX) >> 16);
      const int32_t sx1 = sx + 1 < sourceWidth ? sx + 1 : sx;
      const uint8_t* a = source + (static_cast<size_t>(sy) * sourceWidth + sx) * 4;
      const uint8_t* b = source + (static_cast<size_t>(sy) * sourceWidth + sx1) * 4;
      const uint8_t* c = source + (static_cast<size_t>(sy1) * sourceWidth + sx) * 4;
      const uint8_t* d = source + (static_cast<size_t>(sy1) * sourceWidth + sx1) * 4;
      uint8_t* out = destination + (static_cast<size_t>(y) * newWidth + x) * 4;
      for (int ch = 0; ch < 4; ++ch) out[ch] = static_cast<uint8_t>((a[ch] + b[ch] + c[ch] + d[ch]) / 4);
    }
  }
}

void PNG_ApplyGlobalScale(uint8_t* texels, int32_t* width, int32_t* height) {
  int32_t scale = Image_GetGlobalScale();
  while (scale >= 2 && *width >= 2 && *height >= 2) {
    const int32_t w = *width / 2;
    const int32_t h = *height / 2;
    PNG_BoxHalve(w, h, texels, *width, *height, texels);
    *width = w;
    *height = h;
    scale /= 2;
  }
}

namespace {

bool Png_WriteTo(PngSink& sink, const uint8_t* pixels, int32_t width, int32_t height) {
  bool ok = false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = nullptr;
  png_bytep* rows = nullptr;
  if (png == nullptr) {
    g_DebugConsole->Output("[write_png_file] png_create_write_struct failed\n");
  } else if ((info = png_create_info_struct(png)) == nullptr) {
    g_DebugConsole->Output("[write_png_file] png_create_info_struct failed\n");
  } else {
    rows = static_cast<png_bytep*>(malloc(sizeof(png_bytep) * static_cast<size_t>(height)));
    if (rows != nullptr) ok = Png_Encode(png, info, &sink, pixels, width, height, rows);
  }
  free(rows);
  if (png != nullptr) png_destroy_write_struct(&png, info ? &info : nullptr);
  if (sink.refused) throw std::bad_alloc();
  return ok;
}

}  // namespace

bool PNG_EncodeToMemory(const uint8_t* pixels, int32_t width, int32_t height, std::vector<uint8_t>* out) {
  if (pixels == nullptr || width <= 0 || height <= 0 || out == nullptr) return false;
  PngSink sink = {out, false};
  return Png_WriteTo(sink, pixels, width, height);
}

bool write_png_file(const char* path, const uint8_t* pixels, int32_t width, int32_t height, int32_t buffer) {
  if (pixels == nullptr || width <= 0 || height <= 0) return false;
  // An image that went nowhere was not written. The bad index is reported once, before encoding,
  // as the buffer's own writes would report it.
  if (path == nullptr && GetBuffer(buffer) == nullptr) {
    Error_Show("Illegal Buffer Index %d", buffer);
    return false;
  }
  // Encoded whole, then put in place in one step: a save cut short (a full disk, a size limit, a
  // refused growth) keeps the old file, or the buffer as it was, instead of part of the new image.
  std::vector<uint8_t> bytes;
  if (!PNG_EncodeToMemory(pixels, width, height, &bytes) || bytes.size() > static_cast<size_t>(INT32_MAX)) return false;
  if (path != nullptr) return LoadSave_WriteSaveFile(path, bytes.data(), static_cast<int32_t>(bytes.size()));
  return BufferWriteRaw(buffer, bytes.data(), static_cast<int32_t>(bytes.size())) >= 0;
}
