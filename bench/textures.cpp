// Texture drawing through the batcher: one frame of 10,000 textured quads from one texture page
// (a page entry drawn with GR_Texture_DrawTPE, scaled and turned), batched and submitted, on the
// recording null device and on GL in a hidden window (Mesa's software renderer when there is no
// GPU). The goal is at most 1 ms of CPU per frame. Columns: time and CPU per frame, unit ms;
// "quads" is the quads drawn per second of CPU; "staging_growths" counts the times the staging
// memory grew during the timed frames (0: no allocation in the draw loop).
//
// Also what decoding hostile image headers reserves: a few bytes whose header announces a huge
// image (a 159-byte JPEG of 32768 x 32768, a PNG header of 32768 x 32768, PNG and "fioq" headers
// within the side limit whose data cannot hold them, a "2zoq" announcing 442 MB unpacked ahead of
// 64 random bytes, a GIF whose screen and first image are 16000 x 16000 with 64 bytes of data, a
// progressive JPEG header of 16384 x 16384, whose coefficients libjpeg buffers whole, a whole 8 x 8
// JPEG whose frame header says 16384 x 16384, its scan ending at its own end marker). "largest_block_MB" is the largest single C-heap block asked for while decoding
// (malloc, calloc and realloc); the goal is that no such blob reserves more than its data can hold.
#include <benchmark/benchmark.h>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Files/Graphics/Graphics_Frame.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureDraw.h"
#include "Files/Graphics_API/DirectX11/GR_D3D.h"
#include "Files/Graphics_API/DirectX11/StateManagerM.h"
#include "Files/Graphics_API/DirectX11/TexturesM.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"
#include "Files/Graphics_API/Image_Decode.h"
#include "Platform/Timing.h"
#include "host/gpu/HostGpu.h"
#include "host/window/HostWindow.h"

namespace {
std::atomic<size_t> g_BenchLargestBlock{0};

void BenchTex_NoteBlock(size_t size) {
  size_t seen = g_BenchLargestBlock.load(std::memory_order_relaxed);
  while (size > seen && !g_BenchLargestBlock.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
}
}  // namespace

// Measuring replaces the C allocator's entry points, which a sanitizer's runtime owns itself:
// under one the figure stays 0.
#if !defined(VORLANE_SANITIZE) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* block, size_t size);

extern "C" void* malloc(size_t size) {
  BenchTex_NoteBlock(size);
  return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
  BenchTex_NoteBlock(count * size);
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* block, size_t size) {
  BenchTex_NoteBlock(size);
  return __libc_realloc(block, size);
}
#endif

namespace {

constexpr int32_t kBenchQuads = 10000;
constexpr uint32_t kBenchPageSide = 256;

HostWindow* g_benchTexWindow = nullptr;

intptr_t BenchTex_WindowProc(HostWindow* window, uint32_t message, uintptr_t wParam, intptr_t lParam, void*) {
  return HostWindow_DefaultProc(window, message, wParam, lParam);
}

bool BenchTex_Start(bool gl) {
  Timing_Init();
  GR_Texture_Shutdown();
  GR_D3D_Shutdown();
  GR_D3D_UseNullDevice(!gl);
  if (gl && g_benchTexWindow == nullptr) {
    if (!HostWindow_Init()) return false;
    HostWindowDesc desc;
    desc.title = "bench";
    desc.clientWidth = 256;
    desc.clientHeight = 256;
    desc.style = kHostWindowHidden;
    desc.proc = BenchTex_WindowProc;
    g_benchTexWindow = HostWindow_Create(desc);
    if (g_benchTexWindow == nullptr) return false;
  }
  if (!GR_D3D_Init(gl ? g_benchTexWindow : nullptr, 256, 256, 0)) return false;
  Graphics_SetView(0, 0, 256, 256, 0);
  return true;
}

void BM_TexturedQuadsPerFrame(benchmark::State& state) {
  if (!BenchTex_Start(state.range(0) == 1)) {
    state.SkipWithError("no GL device here");
    return;
  }
  std::vector<uint8_t> page(16 + kBenchPageSide * kBenchPageSide * 4, 0xFF);
  memcpy(page.data(), "RAW ", 4);
  memcpy(page.data() + 4, &kBenchPageSide, 4);
  memcpy(page.data() + 8, &kBenchPageSide, 4);
  memset(page.data() + 12, 0, 4);
  const int32_t id = GR_Texture_CreateFromImage(page.data(), static_cast<uint32_t>(page.size()));
  const int16_t fields[11] = {32, 32, 16, 16, 0, 0, 16, 16, 16, 16, static_cast<int16_t>(id)};
  uint8_t entry[sizeof fields];
  memcpy(entry, fields, sizeof fields);
  auto frame = [&] {
    for (int32_t i = 0; i < kBenchQuads; ++i) {
      const float x = static_cast<float>(i % 100) * 2.5f;
      const float y = static_cast<float>(i / 100) * 2.5f;
      GR_Texture_DrawTPE(entry, 8, 8, x, y, 1.0f, 1.0f, (i & 1) ? 0.5f : 0.0f, 0xFFFFFF, 1.0f);
    }
    VertexBuilder_Flush();
    VertexBuilder_EndFrame();
  };
  frame();  // the staging memory and the ring reach their size
  frame();
  const int32_t ringBefore = g_VertexBuilderStats.ringCount;
  const int64_t stagingBefore = g_VertexBuilderStats.stagingGrowths;
  int64_t frames = 0;
  for (auto _ : state) {
    frame();
    if ((++frames & 0x3F) == 0 && HostGpu_IsNullDevice(GR_D3D_Device())) {
      state.PauseTiming();
      HostGpu_ClearNullDeviceLog(GR_D3D_Device());
      state.ResumeTiming();
    }
  }
  state.counters["quads"] = benchmark::Counter(static_cast<double>(state.iterations() * kBenchQuads), benchmark::Counter::kIsRate);
  state.counters["staging_growths"] = static_cast<double>(g_VertexBuilderStats.stagingGrowths - stagingBefore);
  state.counters["ring_growths"] = static_cast<double>(g_VertexBuilderStats.ringCount - ringBefore);
  GR_Texture_Shutdown();
}
BENCHMARK(BM_TexturedQuadsPerFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BenchTex_PutBE32(std::vector<uint8_t>* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// A whole baseline JPEG of 8 x 8 grey texels whose frame header is then made to say side x side.
std::vector<uint8_t> BenchTex_JpegClaiming(uint16_t side) {
  jpeg_compress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = 8;
  info.image_height = 8;
  info.input_components = 1;
  info.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&info);
  jpeg_start_compress(&info, TRUE);
  unsigned char row[8];
  memset(row, 0x80, sizeof row);
  for (int y = 0; y < 8; ++y) {
    JSAMPROW r = row;
    jpeg_write_scanlines(&info, &r, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::vector<uint8_t> b(out, out + size);
  free(out);
  for (size_t i = 2; i + 9 < b.size(); ++i) {
    if (b[i] == 0xFF && b[i + 1] == 0xC0) {
      b[i + 5] = b[i + 7] = static_cast<uint8_t>(side >> 8);
      b[i + 6] = b[i + 8] = static_cast<uint8_t>(side);
      break;
    }
  }
  return b;
}

// The hostile blobs, by the benchmark's argument.
std::vector<uint8_t> BenchTex_HostileBlob(int64_t which) {
  std::vector<uint8_t> b;
  uint32_t random = 12345;
  auto next = [&random] { return static_cast<uint8_t>((random = random * 1103515245u + 12345u) >> 16); };
  if (which == 7) return BenchTex_JpegClaiming(16384);
  if (which == 0) {
    // JPEG: start of image, a baseline frame header of 32768 x 32768 with three components, a
    // start of scan, then scan bytes up to 159 in all; no tables.
    b = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x80, 0x00, 0x80, 0x00, 0x03, 0x01, 0x22, 0x00, 0x02, 0x11,
         0x01, 0x03, 0x11, 0x01, 0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00};
    while (b.size() < 159) b.push_back(next() & 0x7F);
  } else if (which <= 2) {
    // PNG: signature and an RGBA IHDR (its checksum left wrong on purpose does not matter for the
    // reservation: the header is read first), then 64 bytes.
    const uint32_t side = which == 1 ? 32768 : 16000;
    b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    b.resize(16 + 13 + 4, 0);
    BenchTex_PutBE32(&b, 16, side);
    BenchTex_PutBE32(&b, 20, side);
    b[24] = 8;
    b[25] = 6;
    for (int i = 0; i < 64; ++i) b.push_back(next());
  } else if (which == 6) {
    // Progressive JPEG: start of image, a progressive frame header of 16384 x 16384 with three
    // components, a first DC scan, then bytes up to 159 in all.
    b = {0xFF, 0xD8, 0xFF, 0xC2, 0x00, 0x11, 0x08, 0x40, 0x00, 0x40, 0x00, 0x03, 0x01, 0x22, 0x00, 0x02, 0x11,
         0x01, 0x03, 0x11, 0x01, 0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00};
    while (b.size() < 159) b.push_back(next() & 0x7F);
  } else if (which == 5) {
    // GIF89a, 16000 x 16000 screen without a colour map, an image descriptor of the same size,
    // LZW minimum code size 8, then 64 bytes of sub-blocks.
    b = {'G', 'I', 'F', '8', '9', 'a', 0x80, 0x3E, 0x80, 0x3E, 0x00, 0x00, 0x00,
         0x2C, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3E, 0x80, 0x3E, 0x00, 0x08, 0x3F};
    for (int i = 0; i < 63; ++i) b.push_back(next());
  } else {
    // "fioq" of 16384 x 16384 with 64 stream bytes, or "2zoq" announcing 442 MB unpacked.
    b = {static_cast<uint8_t>(which == 3 ? 'f' : '2'), static_cast<uint8_t>(which == 3 ? 'i' : 'z'), 'o', 'q',
         0x00, 0x40, 0x00, 0x40};
    const uint32_t announced = 442u << 20;
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(announced >> (8 * i)));
    if (which == 4) b[4] = 0xFF, b[5] = 0x3F, b[6] = 0xFF, b[7] = 0x3F;  // 16383 x 16383
    for (int i = 0; i < 64; ++i) b.push_back(next());
  }
  return b;
}

void BM_HostileImageHeaders(benchmark::State& state) {
  static const char* const kNames[] = {"JPEG 32768^2, 159 bytes", "PNG 32768^2 header", "PNG 16000^2 header",
                                       "fioq 16384^2, 64 bytes", "2zoq 442 MB announced", "GIF 16000^2, 64 bytes",
                                       "progressive JPEG 16384^2, 159 bytes", "JPEG 16384^2 around an 8^2 scan"};
  const std::vector<uint8_t> blob = BenchTex_HostileBlob(state.range(0));
  g_BenchLargestBlock.store(0);
  for (auto _ : state) {
    int32_t w = 0, h = 0;
    ImageInfo info;
    Image_QuerySize(blob.data(), static_cast<uint32_t>(blob.size()), &info);
    uint8_t* texels = Image_DecodeTexels(blob.data(), static_cast<uint32_t>(blob.size()), &w, &h, false);
    benchmark::DoNotOptimize(texels);
    free(texels);
  }
  state.SetLabel(kNames[state.range(0)]);
  state.counters["largest_block_MB"] = static_cast<double>(g_BenchLargestBlock.load()) / (1 << 20);
}
BENCHMARK(BM_HostileImageHeaders)->DenseRange(0, 7)->Unit(benchmark::kMicrosecond);

// A 46-byte GIF whose 16384 x 16384 screen holds one 3 x 3 image (interlaced, one transparent
// texel): the screen keeps its declared size, so what counts is that the transparent bleed costs
// no more than the image. The goal is under 100 ms per decode.
void BM_GifLargeScreenAroundSmallImage(benchmark::State& state) {
  const std::vector<uint8_t> blob = {
      0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x00, 0x40, 0x00, 0x40, 0x80, 0x00, 0x00, 0xff, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, 0x01, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00,
      0x03, 0x00, 0x03, 0x00, 0x40, 0x02, 0x05, 0xc4, 0x1d, 0x81, 0x7a, 0x50, 0x00, 0x3b};
  for (auto _ : state) {
    int32_t w = 0, h = 0;
    uint8_t* texels = Image_DecodeTexels(blob.data(), static_cast<uint32_t>(blob.size()), &w, &h, false);
    if (texels == nullptr || w != 16384 || h != 16384) state.SkipWithError("the GIF did not decode");
    benchmark::DoNotOptimize(texels);
    free(texels);
  }
}
BENCHMARK(BM_GifLargeScreenAroundSmallImage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
