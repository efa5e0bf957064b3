// JPEG_Main: the JPEG and GIF readers (see the header).
//
// libjpeg's fatal errors jump back to the setjmp in Jpeg_Run, the only frame between it and the
// library; Jpeg_Run holds nothing with a destructor, and what it allocates after the setjmp lives
// in the heap-side record so that the jump can free it.
#include "Files/Graphics_API/JPEG_Main.h"

// clang-format off
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
#include <gif_lib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Graphics_API/Image_Decode.h"

namespace {

constexpr int kGifControlFunction = 0xF9;
constexpr int kGifControlBytes = 4;
// A code of the image data is at least 2 bits and stands for at most 4096 pixels (one per table
// entry): image data holding fewer bytes than its pixels / this cannot be whole.
constexpr uint64_t kGifMostPixelsPerByte = 4096 * 4;
// Rows the texel block first has room for; it doubles as rows arrive, so the declared height of a
// stream that ends early is never reserved.
constexpr uint32_t kJpegFirstRows = 64;
// A multi-scan (progressive) image is buffered whole as coefficients, 64 of 2 bytes a block, and
// every block takes at least one bit of the first scan: memory for more blocks than the data can
// hold is refused (libjpeg has no backing store to fall back to). The base covers the buffers
// every decode has.
constexpr long kJpegMemoryBase = 64L << 20;
constexpr long kJpegCoefficientBytesPerByte = 64 * 2 * 8;
// Scan data that ends early leaves libjpeg to make up the rows still to come, as its standard
// handling does for a picture cut short. Even a flat picture costs a bit or two per 8 x 8 block
// and channel, so a few hundred pixels a byte is already extreme: a frame header that claims far
// more pixels than that for the whole blob promises rows no data was ever meant to fill, and
// making them up would cost memory and time out of all proportion to the file.
constexpr uint64_t kJpegMostPixelsPerByte = 4096;

struct JpegError {
  jpeg_error_mgr manager;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

struct JpegRun {
  jpeg_decompress_struct info;
  JpegError error;
  void (*standardMessage)(j_common_ptr, int);
  uint32_t blobSize;
  uint8_t* texels;
  uint32_t rowsHeld;  // rows the texel block has room for
  uint8_t* line;
  bool created;
  bool allRowsRead;
};

void Jpeg_ErrorExit(j_common_ptr info) {
  JpegError* error = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, error->message);
  fprintf(stderr, "%s\n", error->message);
  longjmp(error->jump, 1);
}

// Messages take libjpeg's standard way, the two that say the scan data stopped short included:
// the data ran out (the memory source then feeds libjpeg an end marker), or it reached a marker
// while rows were still to come; libjpeg then makes up the missing rows and the picture is given
// as far as it came. Only a frame that its blob could never fill ends the decode there.
void Jpeg_Message(j_common_ptr info, int level) {
  JpegRun* run = reinterpret_cast<JpegRun*>(reinterpret_cast<jpeg_decompress_struct*>(info));
  const int code = info->err->msg_code;
  if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER) && !run->allRowsRead) {
    const uint64_t pixels = static_cast<uint64_t>(run->info.output_width) * run->info.output_height;
    if (pixels > static_cast<uint64_t>(run->blobSize) * kJpegMostPixelsPerByte) Jpeg_ErrorExit(info);
  }
  run->standardMessage(info, level);
}

// Room for row y in the texel block; false when it cannot grow.
bool Jpeg_RowRoom(JpegRun* run, uint32_t y, uint32_t width, uint32_t height) {
  if (y < run->rowsHeld) return true;
  const uint32_t rows = std::min(height, std::max(kJpegFirstRows, run->rowsHeld * 2));
  uint8_t* grown = static_cast<uint8_t*>(realloc(run->texels, static_cast<size_t>(width) * rows * 4));
  if (grown == nullptr) return false;
  run->texels = grown;
  run->rowsHeld = rows;
  return true;
}

// Reads the header, and with texels wanted the whole image. False after a fatal error (message in
// the record) or a header that libjpeg cannot give.
bool Jpeg_Run(JpegRun* run, const uint8_t* blob, uint32_t size, bool wantTexels, int32_t* width, int32_t* height) {
  run->info.err = jpeg_std_error(&run->error.manager);
  run->error.manager.error_exit = Jpeg_ErrorExit;
  run->standardMessage = run->error.manager.emit_message;
  run->blobSize = size;
  run->error.manager.emit_message = Jpeg_Message;
  if (setjmp(run->error.jump)) return false;
  jpeg_create_decompress(&run->info);
  run->created = true;
  run->info.mem->max_memory_to_use = kJpegMemoryBase + static_cast<long>(size) * kJpegCoefficientBytesPerByte;
  // The memory source ends the data with an end-of-image marker when the blob runs out, so that
  // libjpeg never reads past it.
  jpeg_mem_src(&run->info, blob, size);
  int rc = JPEG_HEADER_TABLES_ONLY;
  while (rc == JPEG_HEADER_TABLES_ONLY) rc = jpeg_read_header(&run->info, FALSE);
  if (rc != JPEG_HEADER_OK) return false;
  jpeg_calc_output_dimensions(&run->info);
  const uint32_t w = run->info.output_width;
  const uint32_t h = run->info.output_height;
  if (!Image_DecodableSize(w, h)) return false;
  *width = static_cast<int32_t>(w);
  *height = static_cast<int32_t>(h);
  if (!wantTexels) return true;
  jpeg_start_decompress(&run->info);
  const int components = run->info.output_components;
  if (components != 1 && components != 3 && components != 4) return false;
  run->line = static_cast<uint8_t*>(malloc(static_cast<size_t>(w) * components));
  if (run->line == nullptr) return false;
  while (run->info.output_scanline < h) {
    const uint32_t y = run->info.output_scanline;
    if (!Jpeg_RowRoom(run, y, w, h)) return false;
    JSAMPROW row = run->line;
    if (jpeg_read_scanlines(&run->info, &row, 1) != 1) return false;
    uint8_t* out = run->texels + static_cast<size_t>(y) * w * 4;
    for (uint32_t x = 0; x < w; ++x, out += 4) {
      const uint8_t* in = run->line + static_cast<size_t>(x) * components;
      if (components == 1) {
        out[0] = out[1] = out[2] = in[0];
        out[3] = 0xFF;
      } else if (components == 3) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        out[3] = 0xFF;
      } else {
        memcpy(out, in, 4);
      }
    }
  }
  run->allRowsRead = true;
  jpeg_finish_decompress(&run->info);
  return true;
}

uint8_t* Jpeg_Decode(const uint8_t* blob, uint32_t size, bool wantTexels, int32_t* width, int32_t* height, bool* ok) {
  JpegRun* run = static_cast<JpegRun*>(calloc(1, sizeof(JpegRun)));
  if (run == nullptr || blob == nullptr || size == 0) {
    free(run);
    *ok = false;
    return nullptr;
  }
  *ok = Jpeg_Run(run, blob, size, wantTexels, width, height);
  if (run->created) jpeg_destroy_decompress(&run->info);
  free(run->line);
  uint8_t* texels = run->texels;
  if (!*ok) {
    free(texels);
    texels = nullptr;
  }
  if (run->error.message[0] != '\0') Error_Show("%s", run->error.message);
  free(run);
  return texels;
}

// ---- GIF -------------------------------------------------------------------------------------------

struct GifSource {
  const uint8_t* data;
  size_t size;
  size_t at;
};

int Gif_Read(GifFileType* gif, GifByteType* out, int length) {
  GifSource* source = static_cast<GifSource*>(gif->UserData);
  if (length < 0 || static_cast<size_t>(length) > source->size - source->at) return 0;
  memcpy(out, source->data + source->at, static_cast<size_t>(length));
  source->at += static_cast<size_t>(length);
  return length;
}

// Reads an image's pixels in row order (interlaced images come in four passes).
bool Gif_ReadRows(GifFileType* gif, GifPixelType* raster, int32_t width, int32_t height) {
  if (!gif->Image.Interlace) {
    for (int32_t y = 0; y < height; ++y) {
      if (DGifGetLine(gif, raster + static_cast<size_t>(y) * width, width) == GIF_ERROR) return false;
    }
    return true;
  }
  static const int32_t kOffsets[4] = {0, 4, 2, 1};
  static const int32_t kJumps[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (int32_t y = kOffsets[pass]; y < height; y += kJumps[pass]) {
      if (DGifGetLine(gif, raster + static_cast<size_t>(y) * width, width) == GIF_ERROR) return false;
    }
  }
  return true;
}

// Walks the whole file as one read of it would, keeping only the first image's pixels (malloc'd)
// and the transparent index of the graphics-control blocks before it (the last one counts; -1 for
// none). Later images are read through one row and dropped. Every image's sides, and whether the
// rest of the data could hold its pixels, are checked before anything is reserved for it. Null on
// any failure.
GifPixelType* Gif_ReadFirstImage(GifFileType* gif, int32_t* transparent) {
  GifPixelType* raster = nullptr;
  GifPixelType* row = nullptr;
  int32_t images = 0;
  bool ok = true;
  GifRecordType type = UNDEFINED_RECORD_TYPE;
  *transparent = -1;
  while (ok && type != TERMINATE_RECORD_TYPE) {
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
      ok = false;
    } else if (type == IMAGE_DESC_RECORD_TYPE) {
      ok = DGifGetImageDesc(gif) != GIF_ERROR;
      const int32_t w = gif->Image.Width, h = gif->Image.Height;
      const GifSource* source = static_cast<const GifSource*>(gif->UserData);
      ok = ok && w > 0 && h > 0 && Image_DecodableSize(static_cast<uint32_t>(w), static_cast<uint32_t>(h)) &&
           static_cast<uint64_t>(w) * static_cast<uint64_t>(h) <= (source->size - source->at) * kGifMostPixelsPerByte;
      if (ok && images == 0) {
        raster = static_cast<GifPixelType*>(malloc(static_cast<size_t>(w) * static_cast<size_t>(h)));
        ok = raster != nullptr && Gif_ReadRows(gif, raster, w, h);
      } else if (ok) {
        GifPixelType* wider = static_cast<GifPixelType*>(realloc(row, static_cast<size_t>(w)));
        if (wider != nullptr) row = wider;
        for (int32_t y = 0; ok && y < h; ++y) ok = wider != nullptr && DGifGetLine(gif, row, w) != GIF_ERROR;
      }
      ++images;
    } else if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* data = nullptr;
      ok = DGifGetExtension(gif, &code, &data) != GIF_ERROR;
      if (ok && images == 0 && data != nullptr && code == kGifControlFunction && data[0] == kGifControlBytes &&
          (data[1] & 1)) {
        *transparent = data[4];
      }
      while (ok && data != nullptr) ok = DGifGetExtensionNext(gif, &data) != GIF_ERROR;
    }
  }
  free(row);
  if (!ok || images == 0) {
    free(raster);
    return nullptr;
  }
  return raster;
}

// Transparent texels take the mean colour of the opaque texels around them. Only the first
// `written` texels (row order) can be opaque, so only they and the texels next to them can change:
// a screen far larger than its first image costs no more than the image itself.
void Gif_Bleed(uint8_t* texels, int32_t width, int32_t height, size_t written) {
  if (written == 0) return;
  const size_t lastRow = (written - 1) / static_cast<size_t>(width);
  const size_t lastColumn = lastRow == 0 ? written - 1 : static_cast<size_t>(width) - 1;
  const auto rows = static_cast<int32_t>(std::min(static_cast<size_t>(height), lastRow + 2));
  const auto columns = static_cast<int32_t>(std::min(static_cast<size_t>(width), lastColumn + 2));
  for (int32_t y = 0; y < rows; ++y) {
    for (int32_t x = 0; x < columns; ++x) {
      uint8_t* p = texels + (static_cast<size_t>(y) * width + x) * 4;
      if (p[3] != 0) continue;
      uint32_t sum[3] = {0, 0, 0};
      uint32_t count = 0;
      for (int32_t dy = -1; dy <= 1; ++dy) {
        for (int32_t dx = -1; dx <= 1; ++dx) {
          const int32_t nx = x + dx;
          const int32_t ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
          const uint8_t* q = texels + (static_cast<size_t>(ny) * width + nx) * 4;
          if (q[3] == 0) continue;
          sum[0] += q[0];
          sum[1] += q[1];
          sum[2] += q[2];
          ++count;
        }
      }
      if (count == 0) continue;
      for (int ch = 0; ch < 3; ++ch) p[ch] = static_cast<uint8_t>(sum[ch] / count);
    }
  }
}

}  // namespace

uint8_t* ReadJPEG(const uint8_t* blob, uint32_t size, int32_t* width, int32_t* height) {
  bool ok = false;
  int32_t w = -1;
  int32_t h = -1;
  uint8_t* texels = Jpeg_Decode(blob, size, true, &w, &h, &ok);
  if (texels == nullptr) return nullptr;
  *width = w;
  *height = h;
  return texels;
}

bool JPEG_GetSize(const uint8_t* blob, uint32_t size, int32_t* width, int32_t* height) {
  bool ok = false;
  int32_t w = -1;
  int32_t h = -1;
  Jpeg_Decode(blob, size, false, &w, &h, &ok);
  if (!ok) return false;
  *width = w;
  *height = h;
  return true;
}

uint8_t* ReadGIF(const uint8_t* blob, uint32_t size, int32_t* width, int32_t* height, int32_t, bool bleed) {
  if (blob == nullptr || size == 0) return nullptr;
  GifSource source = {blob, size, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&source, Gif_Read, &error);
  if (gif == nullptr) {
    g_DebugConsole->Output("ReadGIF :: a GIF error occured\n");
    return nullptr;
  }
  int32_t transparent = -1;
  GifPixelType* rasterBits = nullptr;
  const bool screenFits = gif->SWidth > 0 && gif->SHeight > 0 &&
                          Image_DecodableSize(static_cast<uint32_t>(gif->SWidth), static_cast<uint32_t>(gif->SHeight));
  if (screenFits) rasterBits = Gif_ReadFirstImage(gif, &transparent);
  if (rasterBits == nullptr) {
    DGifCloseFile(gif, &error);
    g_DebugConsole->Output("ReadGIF :: a GIF error occured\n");
    return nullptr;
  }
  const int32_t w = gif->SWidth;
  const int32_t h = gif->SHeight;
  const size_t count = static_cast<size_t>(w) * h;
  uint8_t* texels = static_cast<uint8_t*>(calloc(count, 4));
  if (texels == nullptr) {
    free(rasterBits);
    DGifCloseFile(gif, &error);
    return nullptr;
  }
  const SavedImage& image = gif->SavedImages[0];
  const ColorMapObject* map = gif->SColorMap != nullptr ? gif->SColorMap : image.ImageDesc.ColorMap;
  if (map != nullptr) {
    // The raster holds the first image's own size, which may be smaller than the screen.
    const size_t raster = static_cast<size_t>(image.ImageDesc.Width) * static_cast<size_t>(image.ImageDesc.Height);
    const size_t limit = raster < count ? raster : count;
    for (size_t i = 0; i < limit; ++i) {
      const int index = rasterBits[i];
      uint8_t* out = texels + i * 4;
      if (index < map->ColorCount) {
        out[0] = map->Colors[index].Red;
        out[1] = map->Colors[index].Green;
        out[2] = map->Colors[index].Blue;
      }
      out[3] = index == transparent ? 0 : 0xFF;
    }
    if (bleed) Gif_Bleed(texels, w, h, limit);
  }
  free(rasterBits);
  DGifCloseFile(gif, &error);
  *width = w;
  *height = h;
  return texels;
}

bool GIF_GetSize(const uint8_t* blob, uint32_t size, int32_t* width, int32_t* height) {
  if (blob == nullptr || size == 0) return false;
  GifSource source = {blob, size, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&source, Gif_Read, &error);
  if (gif == nullptr) return false;
  const bool fits = gif->SWidth > 0 && gif->SHeight > 0 &&
                    Image_DecodableSize(static_cast<uint32_t>(gif->SWidth), static_cast<uint32_t>(gif->SHeight));
  if (fits) {
    *width = gif->SWidth;
    *height = gif->SHeight;
  }
  DGifCloseFile(gif, &error);
  return fits;
}
