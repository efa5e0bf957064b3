// Image decoding as texture pages and loaded images see it: the engine's own "fioq"/"2zoq" format,
// "RAW " and DDS headers, and PNG, JPEG and GIF through their libraries, including blobs that
// promise more than they hold.
#include <bzlib.h>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <zlib.h>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ConsoleCapture.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Graphics_API/Image_Decode.h"
#include "Files/Graphics_API/JPEG_Main.h"
#include "Files/Graphics_API/PNG_Main.h"
#include "Files/Run/CommandLine.h"
#include "Files/Runner/Runner.h"

namespace {

std::vector<uint8_t> DecodeTest_Fioq(uint16_t width, uint16_t height, std::vector<uint8_t> stream) {
  std::vector<uint8_t> blob = {'f', 'i', 'o', 'q', static_cast<uint8_t>(width), static_cast<uint8_t>(width >> 8),
                               static_cast<uint8_t>(height), static_cast<uint8_t>(height >> 8), 0, 0, 0, 0};
  blob.insert(blob.end(), stream.begin(), stream.end());
  return blob;
}

std::vector<uint8_t> DecodeTest_Pack(const std::vector<uint8_t>& fioq) {
  std::vector<uint8_t> packed(fioq.size() * 2 + 600);
  unsigned int length = static_cast<unsigned int>(packed.size());
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(packed.data()), &length,
                                     const_cast<char*>(reinterpret_cast<const char*>(fioq.data())),
                                     static_cast<unsigned int>(fioq.size()), 9, 0, 0),
            BZ_OK);
  std::vector<uint8_t> blob(fioq.begin(), fioq.begin() + 12);
  memcpy(blob.data(), "2zoq", 4);
  const uint32_t unpacked = static_cast<uint32_t>(fioq.size());
  memcpy(blob.data() + 8, &unpacked, 4);
  blob.insert(blob.end(), packed.begin(), packed.begin() + length);
  return blob;
}

std::vector<uint32_t> DecodeTest_Texels(const uint8_t* texels, int32_t count) {
  std::vector<uint32_t> out(static_cast<size_t>(count));
  memcpy(out.data(), texels, out.size() * 4);
  return out;
}

struct FioqCase {
  const char* what;
  uint16_t width, height;
  std::vector<uint8_t> stream;
  std::vector<uint32_t> texels;  // empty: no image
};

TEST(ImageDecode, FioqStreamsDecodeOrGiveNoImage) {
  const FioqCase cases[] = {
      {"run of one previous texel", 1, 1, {0x40}, {0xFF000000u}},
      {"colour then table entry 0", 2, 1, {0xF8, 0x10, 0x00}, {0xFF000010u, 0x00000000u}},
      {"colour stored at its hash, read back", 2, 1, {0xF8, 0x10, 0x2F}, {0xFF000010u, 0xFF000010u}},
      {"small difference", 1, 1, {0x80 | (1 << 4) | (3 << 2) | 2}, {0xFFFEFF01u}},
      {"long run is cut at the last texel", 3, 1, {0x60, 0x00}, {0xFF000000u, 0xFF000000u, 0xFF000000u}},
      {"colour byte missing", 2, 1, {0xF8}, {}},
      {"second texel missing", 2, 1, {0xF8, 0x10}, {}},
      {"medium difference cut short", 1, 1, {0xC1}, {}},
      {"empty stream", 1, 1, {}, {}},
      {"no width", 0, 1, {0x40}, {}},
  };
  for (const FioqCase& c : cases) {
    const std::vector<uint8_t> blob = DecodeTest_Fioq(c.width, c.height, c.stream);
    int32_t w = -1, h = -1;
    uint8_t* texels = DecodeFIOQ(blob.data(), static_cast<uint32_t>(blob.size()), &w, &h);
    if (c.texels.empty()) {
      EXPECT_EQ(texels, nullptr) << c.what;
      free(texels);
      continue;
    }
    ASSERT_NE(texels, nullptr) << c.what;
    EXPECT_EQ(w, c.width) << c.what;
    EXPECT_EQ(h, c.height) << c.what;
    EXPECT_EQ(DecodeTest_Texels(texels, w * h), c.texels) << c.what;
    free(texels);
  }
}

TEST(ImageDecode, PackedFioqUnpacksAndRefusesWhatIsNoFioq) {
  const std::vector<uint8_t> fioq = DecodeTest_Fioq(2, 1, {0xF8, 0x10, 0x00});
  const std::vector<uint8_t> packed = DecodeTest_Pack(fioq);
  int32_t w = 0, h = 0;
  uint8_t* texels = Image_DecodeTexels(packed.data(), static_cast<uint32_t>(packed.size()), &w, &h, false);
  ASSERT_NE(texels, nullptr);
  EXPECT_EQ(DecodeTest_Texels(texels, 2), (std::vector<uint32_t>{0xFF000010u, 0}));
  free(texels);

  std::vector<uint8_t> notFioq = fioq;
  memcpy(notFioq.data(), "RAW ", 4);
  const std::vector<uint8_t> wrong = DecodeTest_Pack(notFioq);
  EXPECT_EQ(DecodeFIOQ(wrong.data(), static_cast<uint32_t>(wrong.size()), &w, &h), nullptr);
  // A packed stream cut in half does not unpack.
  EXPECT_EQ(DecodeFIOQ(packed.data(), static_cast<uint32_t>(packed.size() / 2 + 6), &w, &h), nullptr);
  // An unpacked size far beyond what the texels can need is refused before anything is made.
  std::vector<uint8_t> huge = packed;
  const uint32_t big = 0x7FFFFFFF;
  memcpy(huge.data() + 8, &big, 4);
  EXPECT_EQ(DecodeFIOQ(huge.data(), static_cast<uint32_t>(huge.size()), &w, &h), nullptr);
}

std::vector<uint8_t> DecodeTest_Dds(const char* code, uint32_t size = 128 + 16) {
  std::vector<uint8_t> blob(size, 0);
  memcpy(blob.data(), "DDS ", 4);
  const uint32_t header = 124, pixelFormat = 32, flags = 4, width = 4, height = 8, mips = 1;
  memcpy(blob.data() + 4, &header, 4);
  memcpy(blob.data() + 12, &height, 4);
  memcpy(blob.data() + 16, &width, 4);
  memcpy(blob.data() + 28, &mips, 4);
  memcpy(blob.data() + 76, &pixelFormat, 4);
  memcpy(blob.data() + 80, &flags, 4);
  memcpy(blob.data() + 84, code, 4);
  return blob;
}

TEST(ImageDecode, DdsHeadersChooseTheirFormatOrAreRefused) {
  int32_t w = 0, h = 0, mips = 0, format = 6;
  std::vector<uint8_t> dxt5 = DecodeTest_Dds("DXT5");
  ASSERT_TRUE(DDS_ReadHeader(dxt5.data(), static_cast<uint32_t>(dxt5.size()), &w, &h, &mips, &format));
  EXPECT_EQ(format, 5);
  EXPECT_EQ(w, 4);
  EXPECT_EQ(h, 8);
  std::vector<uint8_t> dxt1 = DecodeTest_Dds("DXT1");
  EXPECT_FALSE(DDS_ReadHeader(dxt1.data(), static_cast<uint32_t>(dxt1.size()), &w, &h, &mips, &format));
  ImageInfo info;
  EXPECT_FALSE(Image_QuerySize(dxt1.data(), static_cast<uint32_t>(dxt1.size()), &info));
  // The DX10 header needs its 20 further bytes; a blob of 128 bytes does not have them.
  std::vector<uint8_t> dx10 = DecodeTest_Dds("DX10", 128);
  EXPECT_FALSE(DDS_ReadHeader(dx10.data(), 128, &w, &h, &mips, &format));
  EXPECT_FALSE(DDS_ReadHeader(dxt5.data(), 100, &w, &h, &mips, &format));
}

TEST(ImageDecode, RawBlobHoldingFewerTexelsThanItsSizeIsNoImage) {
  std::vector<uint8_t> blob(16 + 2 * 2 * 4, 0);
  const uint32_t side = 2;
  memcpy(blob.data(), "RAW ", 4);
  memcpy(blob.data() + 4, &side, 4);
  memcpy(blob.data() + 8, &side, 4);
  int32_t w = 0, h = 0, format = 0;
  ASSERT_NE(RAW_Texels(blob.data(), static_cast<uint32_t>(blob.size()), &w, &h, &format), nullptr);
  EXPECT_EQ(format, 6);
  EXPECT_EQ(RAW_Texels(blob.data(), static_cast<uint32_t>(blob.size() - 1), &w, &h, &format), nullptr);
  const uint32_t rgba4 = 1;
  memcpy(blob.data() + 12, &rgba4, 4);
  ASSERT_NE(RAW_Texels(blob.data(), 16 + 8, &w, &h, &format), nullptr);
  EXPECT_EQ(format, 11);
}

TEST(ImageDecode, BlocksDecodeOnTheCpuForDevicesWithoutThem) {
  // BC1: red and blue end points; texel 0 red, texel 1 blue, texel 2 two thirds red, the rest red.
  const uint8_t bc1[8] = {0x00, 0xF8, 0x1F, 0x00, 0x04 | (2 << 4), 0, 0, 0};
  uint8_t* texels = Image_DecodeBlocks(1, bc1, sizeof bc1, 4, 4);
  ASSERT_NE(texels, nullptr);
  const std::vector<uint32_t> t = DecodeTest_Texels(texels, 16);
  EXPECT_EQ(t[0], 0xFF0000FFu);
  EXPECT_EQ(t[1], 0xFFFF0000u);
  EXPECT_EQ(t[2], 0xFF5500AAu);
  free(texels);
  // BC3: alpha end points 255 and 0 with texel 0 at index 1 (0) and the rest at index 0 (255).
  uint8_t bc3[16] = {255, 0, 1, 0, 0, 0, 0, 0};
  memcpy(bc3 + 8, bc1, 8);
  texels = Image_DecodeBlocks(5, bc3, sizeof bc3, 2, 2);
  ASSERT_NE(texels, nullptr);
  EXPECT_EQ(DecodeTest_Texels(texels, 4)[0] >> 24, 0u);
  EXPECT_EQ(DecodeTest_Texels(texels, 4)[2] >> 24, 255u);
  free(texels);
  EXPECT_EQ(Image_DecodeBlocks(5, bc3, 15, 4, 4), nullptr);
  EXPECT_EQ(Image_DecodeBlocks(16, bc3, 16, 4, 4), nullptr);
}

// ---- PNG ---------------------------------------------------------------------------------------------

std::vector<uint8_t> DecodeTest_Png(int32_t width, int32_t height, uint32_t texel) {
  std::vector<uint32_t> texels(static_cast<size_t>(width) * height, texel);
  std::vector<uint8_t> png;
  EXPECT_TRUE(PNG_EncodeToMemory(reinterpret_cast<const uint8_t*>(texels.data()), width, height, &png));
  return png;
}

class PngDecode : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = g_DebugConsole;
    g_DebugConsole = &debug;
  }
  void TearDown() override {
    Image_SetGlobalScale(1);
    PNG_ReleaseDecoder();
    g_DebugConsole = saved;
  }
  TestConsoleCapture debug;
  tagIConsole* saved = nullptr;
};

TEST_F(PngDecode, GlobalScaleHalvesBothSidesButNeverBelowTwo) {
  Image_SetGlobalScale(4);
  const std::vector<uint8_t> wide = DecodeTest_Png(64, 32, 0xFF0000FFu);
  int32_t w = 0, h = 0;
  ASSERT_NE(DecodePNG(wide.data(), static_cast<uint32_t>(wide.size()), &w, &h, true), nullptr);
  EXPECT_EQ(w, 16);
  EXPECT_EQ(h, 8);
  const std::vector<uint8_t> thin = DecodeTest_Png(1, 40, 0xFF0000FFu);
  uint8_t* texels = DecodePNG(thin.data(), static_cast<uint32_t>(thin.size()), &w, &h, true);
  ASSERT_NE(texels, nullptr);
  EXPECT_EQ(w, 1);
  EXPECT_EQ(h, 40);
  ASSERT_NE(DecodePNG(wide.data(), static_cast<uint32_t>(wide.size()), &w, &h, false), nullptr);
  EXPECT_EQ(w, 64);
}

TEST_F(PngDecode, BackToBackDecodesGiveEachBlobItsOwnTexels) {
  const std::vector<uint8_t> red = DecodeTest_Png(2, 2, 0xFF0000FFu);
  const std::vector<uint8_t> green = DecodeTest_Png(3, 1, 0xFF00FF00u);
  int32_t w = 0, h = 0;
  ASSERT_NE(DecodePNG(red.data(), static_cast<uint32_t>(red.size()), &w, &h, false), nullptr);
  uint8_t* texels = DecodePNG(green.data(), static_cast<uint32_t>(green.size()), &w, &h, false);
  ASSERT_NE(texels, nullptr);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(DecodeTest_Texels(texels, 3), std::vector<uint32_t>(3, 0xFF00FF00u));
}

TEST_F(PngDecode, DamagedPngGivesNoImageAndSaysSo) {
  std::vector<uint8_t> png = DecodeTest_Png(8, 8, 0xFF0000FFu);
  png.resize(png.size() / 2);
  int32_t w = 0, h = 0;
  EXPECT_EQ(DecodePNG(png.data(), static_cast<uint32_t>(png.size()), &w, &h, false), nullptr);
  EXPECT_EQ(w, -1);
  EXPECT_NE(debug.Take().find("ReadPNG :: a PNG error occured\n"), std::string::npos);
  const uint8_t notPng[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_EQ(DecodePNG(notPng, sizeof notPng, &w, &h, false), nullptr);
  EXPECT_NE(debug.Take().find("Not a PNG\n"), std::string::npos);
}

TEST_F(PngDecode, OnePixelWrittenAsRgbaReadsBackTheSameBytes) {
  const uint8_t pixel[4] = {255, 0, 0, 128};
  std::vector<uint8_t> png;
  ASSERT_TRUE(PNG_EncodeToMemory(pixel, 1, 1, &png));
  ASSERT_GT(png.size(), 33u);
  // IHDR right after the signature: length, "IHDR", width, height, depth, colour type, interlace.
  EXPECT_EQ(memcmp(png.data() + 12, "IHDR", 4), 0);
  EXPECT_EQ(png[16 + 3], 1);
  EXPECT_EQ(png[20 + 3], 1);
  EXPECT_EQ(png[24], 8);
  EXPECT_EQ(png[25], 6);
  EXPECT_EQ(png[28], 0);
  int32_t w = 0, h = 0;
  uint8_t* texels = DecodePNG(png.data(), static_cast<uint32_t>(png.size()), &w, &h, false);
  ASSERT_NE(texels, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(texels, texels + 4), std::vector<uint8_t>(pixel, pixel + 4));
}

TEST_F(PngDecode, WritingIntoNoBufferOrAnUnopenablePathAnswersFalse) {
  const uint8_t pixel[4] = {1, 2, 3, 4};
  EXPECT_FALSE(write_png_file(nullptr, pixel, 1, 1, 12345));
  EXPECT_FALSE(write_png_file("", pixel, 1, 1, -1));
  EXPECT_EQ(debug.Take(), "");
}

// ---- JPEG and GIF -----------------------------------------------------------------------------------

std::vector<uint8_t> DecodeTest_Jpeg(int width, int height, bool progressive = false) {
  jpeg_compress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  if (progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3, 200);
  while (info.next_scanline < info.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&info, &r, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::vector<uint8_t> blob(out, out + size);
  free(out);
  return blob;
}

TEST(JpegDecode, JpegDecodesOpaqueAndADamagedOneIsAScriptErrorThatLetsTheGameGoOn) {
  const uint32_t savedMarker = g_MainThreadMarker;
  const bool savedHeadless = g_CommandLine.headless;
  g_MainThreadMarker = kMainThreadMarker;
  g_CommandLine.headless = true;
  Error_ClearLast();
  const std::vector<uint8_t> jpeg = DecodeTest_Jpeg(8, 4);
  int32_t w = 0, h = 0;
  ASSERT_TRUE(JPEG_GetSize(jpeg.data(), static_cast<uint32_t>(jpeg.size()), &w, &h));
  EXPECT_EQ(w, 8);
  EXPECT_EQ(h, 4);
  uint8_t* texels = ReadJPEG(jpeg.data(), static_cast<uint32_t>(jpeg.size()), &w, &h);
  ASSERT_NE(texels, nullptr);
  EXPECT_EQ(texels[3], 255);
  EXPECT_NEAR(texels[0], 200, 3);
  free(texels);

  // Start of image, then a marker libjpeg does not know where the frame header should be.
  std::vector<uint8_t> damaged = {0xFF, 0xD8, 0xFF, 0x01, 0x00, 0x04, 0x00, 0x00, 0xFF, 0xD9};
  EXPECT_EQ(ReadJPEG(damaged.data(), static_cast<uint32_t>(damaged.size()), &w, &h), nullptr);
  EXPECT_FALSE(Error_LastMessage().empty());
  EXPECT_FALSE(g_ErrorAborting);
  Error_ClearLast();

  // On a worker the report waits for the main thread.
  std::thread worker([&] { EXPECT_EQ(ReadJPEG(damaged.data(), static_cast<uint32_t>(damaged.size()), &w, &h), nullptr); });
  worker.join();
  EXPECT_TRUE(Error_LastMessage().empty());
  Error_ShowQueued();
  EXPECT_FALSE(Error_LastMessage().empty());
  Error_ClearLast();
  g_MainThreadMarker = savedMarker;
  g_CommandLine.headless = savedHeadless;
}

struct GifBytes {
  std::vector<uint8_t> data;
};

int DecodeTest_GifWrite(GifFileType* gif, const GifByteType* bytes, int length) {
  static_cast<GifBytes*>(gif->UserData)->data.insert(static_cast<GifBytes*>(gif->UserData)->data.end(), bytes, bytes + length);
  return length;
}

// A 3 x 3 GIF: red all round a transparent centre (palette 0 red, 1 the transparent black), on a
// screen of the given sides.
std::vector<uint8_t> DecodeTest_Gif(int screenWidth = 3, int screenHeight = 3) {
  GifBytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, DecodeTest_GifWrite, &error);
  GifColorType colours[2] = {{255, 0, 0}, {0, 0, 0}};
  ColorMapObject* map = GifMakeMapObject(2, colours);
  EGifPutScreenDesc(gif, screenWidth, screenHeight, 1, 0, map);
  const GifByteType control[4] = {1, 0, 0, 1};
  EGifPutExtension(gif, 0xF9, 4, control);
  EGifPutImageDesc(gif, 0, 0, 3, 3, false, nullptr);
  GifPixelType rows[3][3] = {{0, 0, 0}, {0, 1, 0}, {0, 0, 0}};
  for (auto& row : rows) EGifPutLine(gif, row, 3);
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out.data;
}

TEST(GifDecode, TransparentTexelsTakeTheirNeighboursColourAndStayTransparent) {
  const std::vector<uint8_t> gif = DecodeTest_Gif();
  int32_t w = 0, h = 0;
  uint8_t* texels = ReadGIF(gif.data(), static_cast<uint32_t>(gif.size()), &w, &h, 0, true);
  ASSERT_NE(texels, nullptr);
  EXPECT_EQ(w, 3);
  const std::vector<uint32_t> t = DecodeTest_Texels(texels, 9);
  EXPECT_EQ(t[4], 0x000000FFu);
  EXPECT_EQ(t[0], 0xFF0000FFu);
  free(texels);
  EXPECT_EQ(ReadGIF(gif.data(), static_cast<uint32_t>(gif.size() / 3), &w, &h, 0, true), nullptr);
}

// The first image's pixels fill the screen's first texels in row order; the bleed reaches the
// texels next to them and no further, however large the screen.
TEST(GifDecode, AScreenLargerThanItsImageBleedsOnlyNextToTheImage) {
  const std::vector<uint8_t> gif = DecodeTest_Gif(5, 4);
  int32_t w = 0, h = 0;
  uint8_t* texels = ReadGIF(gif.data(), static_cast<uint32_t>(gif.size()), &w, &h, 0, true);
  ASSERT_NE(texels, nullptr);
  ASSERT_EQ(w, 5);
  ASSERT_EQ(h, 4);
  constexpr uint32_t R = 0xFF0000FFu, r = 0x000000FFu;  // red, and red left transparent
  const std::vector<uint32_t> expected = {R, R, R, R, r,  //
                                          R, R, R, R, r,  //
                                          r, r, r, r, r,  //
                                          0, 0, 0, 0, 0};
  EXPECT_EQ(DecodeTest_Texels(texels, 20), expected);
  free(texels);
}

// ---- declared sizes ----------------------------------------------------------------------------------

void DecodeTest_PutBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24), p[1] = static_cast<uint8_t>(v >> 16), p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// A PNG whose header says width x height, with its IHDR checksum made right again.
std::vector<uint8_t> DecodeTest_PngDeclaring(uint32_t width, uint32_t height) {
  std::vector<uint8_t> png = DecodeTest_Png(1, 1, 0xFF0000FFu);
  DecodeTest_PutBE32(png.data() + 16, width);
  DecodeTest_PutBE32(png.data() + 20, height);
  DecodeTest_PutBE32(png.data() + 29, static_cast<uint32_t>(crc32(0, png.data() + 12, 17)));
  return png;
}

// A JPEG whose frame header says width x height, cut after `keep` bytes (0: whole).
std::vector<uint8_t> DecodeTest_JpegDeclaring(uint16_t width, uint16_t height, size_t keep = 0) {
  std::vector<uint8_t> jpeg = DecodeTest_Jpeg(16, 16);
  for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = static_cast<uint8_t>(height >> 8), jpeg[i + 6] = static_cast<uint8_t>(height);
      jpeg[i + 7] = static_cast<uint8_t>(width >> 8), jpeg[i + 8] = static_cast<uint8_t>(width);
      break;
    }
  }
  if (keep != 0) jpeg.resize(keep);
  return jpeg;
}

std::vector<uint8_t> DecodeTest_GifDeclaring(uint16_t width, uint16_t height) {
  std::vector<uint8_t> gif = DecodeTest_Gif();
  gif[6] = static_cast<uint8_t>(width), gif[7] = static_cast<uint8_t>(width >> 8);
  gif[8] = static_cast<uint8_t>(height), gif[9] = static_cast<uint8_t>(height >> 8);
  return gif;
}

std::vector<uint8_t> DecodeTest_RawDeclaring(uint32_t width, uint32_t height) {
  std::vector<uint8_t> blob(16 + static_cast<size_t>(width) * height * 4, 0);
  memcpy(blob.data(), "RAW ", 4);
  memcpy(blob.data() + 4, &width, 4);
  memcpy(blob.data() + 8, &height, 4);
  return blob;
}

std::vector<uint8_t> DecodeTest_DdsDeclaring(uint32_t width) {
  std::vector<uint8_t> dds = DecodeTest_Dds("DXT5");
  memcpy(dds.data() + 16, &width, 4);
  return dds;
}

// A "fioq" header with a stream of `streamBytes` runs of 32 texels.
std::vector<uint8_t> DecodeTest_FioqDeclaring(uint16_t width, uint16_t height, size_t streamBytes) {
  return DecodeTest_Fioq(width, height, std::vector<uint8_t>(streamBytes, 0x5F));
}

struct DeclaredCase {
  const char* what;
  std::vector<uint8_t> blob;
  bool image;  // a texture can be made and the texels decoded
};

// No reader makes anything of more texels than the largest texture holds, whatever the data holds;
// the device formats (fioq, RAW, DDS) not of a side the device cannot have (16384) either.
TEST(ImageDecode, DeclaredSizesBeyondTheLargestTextureAreRefusedByEveryReader) {
  const uint32_t savedMarker = g_MainThreadMarker;
  const bool savedHeadless = g_CommandLine.headless;
  g_MainThreadMarker = kMainThreadMarker;
  g_CommandLine.headless = true;
  TestConsoleCapture debug;
  tagIConsole* saved = g_DebugConsole;
  g_DebugConsole = &debug;
  const DeclaredCase cases[] = {
      {"JPEG 32768 x 32768", DecodeTest_JpegDeclaring(32768, 32768), false},
      {"JPEG 16385 x 16385", DecodeTest_JpegDeclaring(16385, 16385), false},
      {"PNG 32768 x 32768", DecodeTest_PngDeclaring(32768, 32768), false},
      {"PNG 16385 x 16384", DecodeTest_PngDeclaring(16385, 16384), false},
      {"PNG 2^21 x 1", DecodeTest_PngDeclaring(1u << 21, 1), false},
      {"GIF 65535 x 65535", DecodeTest_GifDeclaring(65535, 65535), false},
      {"fioq 16385 x 1", DecodeTest_FioqDeclaring(16385, 1, 16), false},
      {"fioq 16384 x 1", DecodeTest_FioqDeclaring(16384, 1, 512), true},
      {"RAW 16385 x 1", DecodeTest_RawDeclaring(16385, 1), false},
      {"RAW 16384 x 1", DecodeTest_RawDeclaring(16384, 1), true},
      {"DDS 16385 wide", DecodeTest_DdsDeclaring(16385), false},
  };
  for (const DeclaredCase& c : cases) {
    const uint32_t size = static_cast<uint32_t>(c.blob.size());
    ImageInfo info;
    EXPECT_EQ(Image_QuerySize(c.blob.data(), size, &info), c.image) << c.what;
    const ImageKind kind = Image_Kind(c.blob.data(), size);
    if (kind == kImageRaw || kind == kImageDDS) continue;  // not decoded: handed to the device as they are
    int32_t w = 0, h = 0;
    uint8_t* texels = Image_DecodeTexels(c.blob.data(), size, &w, &h, false);
    EXPECT_EQ(texels != nullptr, c.image) << c.what;
    free(texels);
  }
  g_DebugConsole = saved;
  Error_ClearLast();
  g_MainThreadMarker = savedMarker;
  g_CommandLine.headless = savedHeadless;
}

// A strip with a side beyond any texture's is still a picture: its texels decode.
TEST(ImageDecode, AStripWiderThanAnyTextureDecodes) {
  constexpr int32_t kWide = 20000, kHigh = 10;
  const std::vector<uint8_t> png = DecodeTest_Png(kWide, kHigh, 0xFF0000FFu);
  ImageInfo info;
  ASSERT_TRUE(Image_QuerySize(png.data(), static_cast<uint32_t>(png.size()), &info));
  EXPECT_EQ(info.width, kWide);
  int32_t w = 0, h = 0;
  uint8_t* texels = Image_DecodeTexels(png.data(), static_cast<uint32_t>(png.size()), &w, &h, false);
  ASSERT_NE(texels, nullptr);
  EXPECT_EQ(w, kWide);
  EXPECT_EQ(h, kHigh);
  free(texels);
}

// A JPEG short of its data (a picture half written or half downloaded) is given as far as it came,
// libjpeg making up the missing rows; only a frame that its few bytes could never fill is refused,
// as a script error that lets the game go on.
TEST(JpegDecode, JpegThatEndsEarlyGivesThePictureUnlessItsDataCouldNeverFillIt) {
  const uint32_t savedMarker = g_MainThreadMarker;
  const bool savedHeadless = g_CommandLine.headless;
  g_MainThreadMarker = kMainThreadMarker;
  g_CommandLine.headless = true;
  Error_ClearLast();
  const std::vector<uint8_t> whole = DecodeTest_Jpeg(64, 64);
  int32_t w = 0, h = 0;
  uint8_t* texels = ReadJPEG(whole.data(), static_cast<uint32_t>(whole.size()), &w, &h);
  ASSERT_NE(texels, nullptr);
  free(texels);
  // A whole progressive image, buffered as coefficients within what its data can hold, decodes.
  const std::vector<uint8_t> progressive = DecodeTest_Jpeg(256, 128, true);
  texels = ReadJPEG(progressive.data(), static_cast<uint32_t>(progressive.size()), &w, &h);
  ASSERT_NE(texels, nullptr);
  EXPECT_EQ(w, 256);
  EXPECT_NEAR(texels[(128 * 256 - 1) * 4], 200, 3);
  free(texels);
  EXPECT_TRUE(Error_LastMessage().empty());
  // Cut two bytes into the scan data, after the start-of-scan header.
  size_t sos = 2;
  while (sos + 4 < whole.size() && !(whole[sos] == 0xFF && whole[sos + 1] == 0xDA)) ++sos;
  const size_t scanData = sos + 2 + (static_cast<size_t>(whole[sos + 2]) << 8 | whole[sos + 3]);
  ASSERT_LT(scanData + 2, whole.size());
  const std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(scanData + 2));
  ASSERT_TRUE(JPEG_GetSize(cut.data(), static_cast<uint32_t>(cut.size()), &w, &h));  // the header is whole
  texels = ReadJPEG(cut.data(), static_cast<uint32_t>(cut.size()), &w, &h);
  ASSERT_NE(texels, nullptr);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 64);
  EXPECT_EQ(texels[(64 * 64 - 1) * 4 + 3], 0xFF);  // a made-up row is opaque
  free(texels);
  EXPECT_TRUE(Error_LastMessage().empty());
  // Whole files whose frame header claims more than their 16 x 16 scan: the scan data stops at the
  // file's own end marker, the same shortfall as running out of bytes. A claim the data could hold
  // is given; one of 16384 x 16384 from a few hundred bytes is refused.
  const struct {
    uint16_t width, height;
    bool picture;
  } claims[] = {{16, 256, true}, {8192, 16, true}, {16384, 16384, false}};
  for (const auto& claim : claims) {
    const std::vector<uint8_t> claiming = DecodeTest_JpegDeclaring(claim.width, claim.height);
    ASSERT_TRUE(JPEG_GetSize(claiming.data(), static_cast<uint32_t>(claiming.size()), &w, &h));
    texels = ReadJPEG(claiming.data(), static_cast<uint32_t>(claiming.size()), &w, &h);
    EXPECT_EQ(texels != nullptr, claim.picture) << claim.width << " x " << claim.height;
    if (texels != nullptr) { EXPECT_EQ(w * 10000 + h, claim.width * 10000 + claim.height); }
    free(texels);
    EXPECT_EQ(Error_LastMessage().empty(), claim.picture) << claim.width << " x " << claim.height;
    EXPECT_FALSE(g_ErrorAborting);
    Error_ClearLast();
  }
  g_MainThreadMarker = savedMarker;
  g_CommandLine.headless = savedHeadless;
}

// A header within the side limit still promises nothing its data cannot hold: 16000 x 16000 PNG
// rows need at least 1 MB of image data, 16384 x 16384 "fioq" texels 64 KB of stream.
TEST_F(PngDecode, ImagesWhoseDataCannotHoldTheirDeclaredSizeAreRefusedAtTheHeader) {
  const DeclaredCase cases[] = {
      {"PNG 16000 x 16000 with one row of data", DecodeTest_PngDeclaring(16000, 16000), false},
      {"fioq 16384 x 16384 with 64 bytes", DecodeTest_FioqDeclaring(16384, 16384, 64), false},
      {"fioq 16384 x 16 in 33 long runs", DecodeTest_Fioq(16384, 16, std::vector<uint8_t>(66, 0x7F)), true},
  };
  for (const DeclaredCase& c : cases) {
    const uint32_t size = static_cast<uint32_t>(c.blob.size());
    ImageInfo info;
    EXPECT_EQ(Image_QuerySize(c.blob.data(), size, &info), c.image) << c.what;
    int32_t w = 0, h = 0;
    uint8_t* texels = Image_DecodeTexels(c.blob.data(), size, &w, &h, false);
    EXPECT_EQ(texels != nullptr, c.image) << c.what;
    free(texels);
  }
}

}  // namespace
