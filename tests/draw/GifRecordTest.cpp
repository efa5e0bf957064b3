// GIF recording: the screen description and fixed palette, each frame's looping and delay blocks,
// fixed-palette and quantised frames read back from surfaces, the slot table, and the refusals.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Gif.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Runner/Runner.h"
#include "Platform/MemoryManager.h"
#include "Platform/Report.h"
#include "gpu/GpuTestSupport.h"

namespace {

// Records GIFs through the gif built-ins and checks the result by decoding it again with giflib. A
// test draws a red surface, opens a GIF, adds the surface as a frame, and hands the id to Decode,
// which saves the GIF to a buffer and parses a copy of its bytes. Saving ends the GIF and frees
// its slot, so a test decodes last. Two tests at the end call the palette and quantiser code
// directly, without a device.
constexpr uint32_t kRedABGR = 0xFF0000FFu;
constexpr double kScriptRed = 255.0;  // c_red: red in the lowest byte

// Makes an int32_t variable a double before it enters a braced vector of doubles, where the
// implicit conversion would be narrowing and would not compile.
double Num(double v) { return v; }

// Calls a built-in with number arguments and answers its number result.
double Call(void (*fn)(RValue&, QnObjectBase*, QnObjectBase*, int, RValue*), const std::vector<double>& numbers) {
  std::vector<RValue> args(numbers.size());
  for (size_t i = 0; i < numbers.size(); ++i) RValue_SetReal(&args[i], numbers[i]);
  RValue result;
  fn(result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
  return result.val;
}

// Read position over bytes it does not own; the bytes must stay in place until the GIF is closed.
struct MemoryReader {
  const uint8_t* bytes;
  int32_t size;
  int32_t at = 0;
};

// The read callback given to giflib. At the end of the data it returns fewer bytes than asked for,
// down to 0, which giflib takes as a failed read, so a truncated GIF cannot run past the vector.
int ReadMemory(GifFileType* gif, GifByteType* out, int count) {
  auto* reader = static_cast<MemoryReader*>(gif->UserData);
  const int n = std::min(count, reader->size - reader->at);
  memcpy(out, reader->bytes + reader->at, static_cast<size_t>(n));
  reader->at += n;
  return n;
}

class GifRecord : public GpuRenderFixture {
 protected:
  void SetUp() override {
    GpuRenderFixture::SetUp();
    GR_Surface_Reset();
    Error_ClearLast();
  }
  void TearDown() override {
    // Tests may leave GIFs open, and others expect the first id to be 0, so the slot table is
    // emptied here.
    Gif_FreeAll();
    GR_Surface_Reset();
    GpuRenderFixture::TearDown();
  }
  int32_t RedSurface(int32_t size) {
    const int32_t s = GR_Surface_Create(size, size, -1, kSurfaceFormatRGBA8);
    EXPECT_TRUE(GR_Surface_SetTarget(0, s, -1));
    GpuTest_ColourQuad(0, 0, static_cast<float>(size), static_cast<float>(size), 0.5f, kRedABGR);
    // The quad must be flushed while the surface is still the target, or it would not land on it.
    VertexBuilder_Flush();
    EXPECT_TRUE(GR_Surface_ResetTarget());
    return s;
  }
  // The finished GIF's bytes, decoded by giflib; the caller closes it.
  GifFileType* Decode(int32_t gifId, std::vector<uint8_t>* bytes) {
    const double buffer = Call(F_GifSaveBuffer, {Num(gifId)});
    IBuffer* b = GetBuffer(static_cast<int32_t>(buffer));
    if (b == nullptr) return nullptr;
    // Copied into the caller's vector because the buffer is freed on the next line, while the
    // reader goes on pointing at the bytes.
    bytes->assign(b->data, b->data + b->used);
    FreeBuffer(static_cast<int32_t>(buffer));
    // A member and not a local, since giflib keeps the pointer for as long as the GIF is open.
    // Another Decode overwrites it.
    m_reader = MemoryReader{bytes->data(), static_cast<int32_t>(bytes->size())};
    int error = 0;
    GifFileType* gif = DGifOpen(&m_reader, ReadMemory, &error);
    // A GIF that opens but does not parse is closed here, so the caller has something to close
    // only when the result is not null.
    if (gif != nullptr && DGifSlurp(gif) != GIF_OK) {
      DGifCloseFile(gif, &error);
      return nullptr;
    }
    return gif;
  }
  MemoryReader m_reader{nullptr, 0};
};

TEST_F(GifRecord, FixedPaletteFrameCarriesLoopingAndDelayBlocks) {
  const int32_t s = RedSurface(64);
  const double id = Call(F_GifOpen, {Num(64), Num(64), Num(kScriptRed)});
  ASSERT_EQ(id, 0);
  // The arguments are the GIF, the surface, the delay, the x and y offset into the surface, and
  // whether to quantise; 0 at the end picks the fixed palette.
  EXPECT_EQ(Call(F_GifAddSurface, {Num(id), Num(s), Num(5), Num(0), Num(0), Num(0)}), 0);
  std::vector<uint8_t> bytes;
  GifFileType* gif = Decode(static_cast<int32_t>(id), &bytes);
  ASSERT_NE(gif, nullptr);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF89a");
  EXPECT_EQ(gif->SBackGroundColor, 224);
  // Index 224 is binary 111 000 00: red 7, green 0, blue 0. The palette fills the low bits, so red
  // is 0xE0 + 0x0F = 0xEF, and the zero channels are 0x0F and 0x1F.
  const GifColorType c = gif->SColorMap->Colors[224];
  EXPECT_EQ((std::vector<int>{c.Red, c.Green, c.Blue}), (std::vector<int>{0xEF, 0x0F, 0x1F}));
  ASSERT_EQ(gif->ImageCount, 1);
  const SavedImage& frame = gif->SavedImages[0];
  for (int i = 0; i < 64 * 64; ++i) ASSERT_EQ(frame.RasterBits[i], 224) << i;
  bool looping = false;
  // giflib keeps the application block and its data as two neighbouring entries, hence the look at
  // pairs. The data 1, 0, 0 is sub-block 1 with a loop count of 0, which means loop for ever.
  for (int i = 0; i + 1 < frame.ExtensionBlockCount; ++i) {
    const ExtensionBlock& app = frame.ExtensionBlocks[i];
    const ExtensionBlock& sub = frame.ExtensionBlocks[i + 1];
    if (app.Function == APPLICATION_EXT_FUNC_CODE && app.ByteCount == 11 && memcmp(app.Bytes, "NETSCAPE2.0", 11) == 0)
      looping = sub.ByteCount == 3 && sub.Bytes[0] == 1 && sub.Bytes[1] == 0 && sub.Bytes[2] == 0;
  }
  EXPECT_TRUE(looping);
  GraphicsControlBlock control{};
  ASSERT_EQ(DGifSavedExtensionToGCB(gif, 0, &control), GIF_OK);
  // GIF delays are in hundredths of a second, and the number passed to the built-in arrives
  // unchanged.
  EXPECT_EQ(control.DelayTime, 5);
  EXPECT_EQ(control.TransparentColor, NO_TRANSPARENT_COLOR);
  int error = 0;
  DGifCloseFile(gif, &error);
}

TEST_F(GifRecord, SurfaceSmallerThanTheGifLeavesTheRestAtTheBackground) {
  const int32_t s = RedSurface(8);
  const double id = Call(F_GifOpen, {Num(16), Num(16), Num(16711680.0)});  // pure blue: index 3
  // Starting at (4, 4) in an 8 x 8 surface leaves 4 x 4 pixels to copy; they land at the GIF's top
  // left, and the rest of the 16 x 16 raster keeps index 3.
  EXPECT_EQ(Call(F_GifAddSurface, {Num(id), Num(s), Num(1), Num(4), Num(4), Num(0)}), 0);
  std::vector<uint8_t> bytes;
  GifFileType* gif = Decode(static_cast<int32_t>(id), &bytes);
  ASSERT_NE(gif, nullptr);
  const GifByteType* raster = gif->SavedImages[0].RasterBits;
  EXPECT_EQ(raster[0], 224);           // surface pixel (4, 4)
  EXPECT_EQ(raster[3 * 16 + 3], 224);  // surface pixel (7, 7)
  EXPECT_EQ(raster[4], 3);             // surface pixel (8, 4): off the surface
  EXPECT_EQ(raster[15 * 16 + 15], 3);
  int error = 0;
  DGifCloseFile(gif, &error);
}

TEST_F(GifRecord, QuantisedFramesKeepExactColours) {
  for (const int32_t size : {32, 20}) {
    SCOPED_TRACE(size);
    Error_ClearLast();
    const int32_t s = RedSurface(size);
    // With no background colour given and the last three arguments left out below, the frame is
    // quantised and carries its own colour map.
    const double id = Call(F_GifOpen, {Num(size), Num(size)});
    EXPECT_EQ(Call(F_GifAddSurface, {Num(id), Num(s), Num(2)}), 0);
    // 32 x 32 is 1024 pixels and passes; 20 x 20 is 400, below 503, so the message is set. The
    // frame is still added and its colours must still be exact.
    EXPECT_EQ(Error_LastMessage(), size * size < 503 ? "Gif too small" : "");
    std::vector<uint8_t> bytes;
    GifFileType* gif = Decode(static_cast<int32_t>(id), &bytes);
    ASSERT_NE(gif, nullptr);
    const SavedImage& frame = gif->SavedImages[0];
    ASSERT_NE(frame.ImageDesc.ColorMap, nullptr);
    for (int i = 0; i < size * size; ++i) {
      const GifColorType c = frame.ImageDesc.ColorMap->Colors[frame.RasterBits[i]];
      ASSERT_EQ((std::vector<int>{c.Red, c.Green, c.Blue}), (std::vector<int>{255, 0, 0})) << i;
    }
    int error = 0;
    DGifCloseFile(gif, &error);
  }
}

// Each allocation of gif_add_surface refused in turn, quantised and with the fixed palette: the
// call fails with the report and adds no frame, and what it read from the surface goes with it
// (what a refusal kept, the sanitizer build's leak checker finds); the saved file holds the one
// frame added by the call that met no refusal.
TEST_F(GifRecord, ARefusedFrameAddsNothingAndKeepsNothing) {
  // The sink carries the allocation report to Error_LastMessage, which the loop checks; it is
  // removed at the end of the test.
  Runner_InstallReportSink();
  const int32_t s = RedSurface(32);
  for (const double quantised : {1.0, 0.0}) {
    SCOPED_TRACE(quantised);
    // One GIF serves all the attempts of a round, so a frame left by a refused call would show up
    // in the final image count.
    const double id = Call(F_GifOpen, {Num(32), Num(32)});
    // Lets one more allocation through each time, so the refusal moves along the whole call until
    // the call finishes without meeting it. The bound of 200 stops a loop that would never end.
    for (int64_t allowed = 0;; ++allowed) {
      ASSERT_LT(allowed, 200);
      std::vector<RValue> args(6);
      const double numbers[] = {id, static_cast<double>(s), 2, 0, 0, quantised};
      for (size_t i = 0; i < args.size(); ++i) RValue_SetReal(&args[i], numbers[i]);
      RValue result;
      RValue_SetReal(&result, 0);
      Error_ClearLast();
      MemoryManager_RefuseOnThisThreadAfter(allowed);
      EXPECT_NO_THROW(Function_CallBody(F_GifAddSurface, result, nullptr, nullptr, 6, args.data())) << allowed;
      // A refusal still pending after the call was never met, so the call ran to its end. This
      // must be read before the next line disarms it.
      const bool came = !MemoryManager_RefusalPending();
      MemoryManager_RefuseOnThisThreadAfter(-1);
      if (!came) {
        EXPECT_EQ(result.val, 0);
        break;
      }
      EXPECT_NE(Error_LastMessage().find("Memory allocation failed"), std::string::npos) << allowed;
    }
    std::vector<uint8_t> bytes;
    GifFileType* gif = Decode(static_cast<int32_t>(id), &bytes);
    ASSERT_NE(gif, nullptr);
    EXPECT_EQ(gif->ImageCount, 1);
    int error = 0;
    DGifCloseFile(gif, &error);
  }
  PlatformReport_SetSink(nullptr);
}

TEST_F(GifRecord, RefusalsAndSlotReuse) {
  EXPECT_EQ(Call(F_GifOpen, {Num(5)}), -1);
  EXPECT_EQ(Error_LastMessage(), "gif_open: must specify dimensions for gif");
  // GIF dimensions are 16-bit fields, so 65536 is the first size too large; zero and negative
  // sizes are refused as well.
  for (const double side : {0.0, -3.0, 65536.0}) EXPECT_EQ(Call(F_GifOpen, {Num(side), Num(8)}), -1) << side;
  EXPECT_EQ(Call(F_GifAddSurface, {Num(7), Num(0), Num(1)}), -1);
  EXPECT_EQ(Call(F_GifSave, {Num(7), Num(0)}), -1);

  const double first = Call(F_GifOpen, {Num(8), Num(8)});
  const double second = Call(F_GifOpen, {Num(8), Num(8)});
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(Call(F_GifAddSurface, {Num(first), Num(99), Num(1)}), -1);  // no such surface
  // The failed frame leaves the GIF open, and a GIF without frames can still be saved. Saving
  // frees slot 0 while slot 1 stays taken, so the next open answers 0 again.
  const double buffer = Call(F_GifSaveBuffer, {Num(first)});
  EXPECT_GE(buffer, 0);
  FreeBuffer(static_cast<int32_t>(buffer));
  EXPECT_EQ(Call(F_GifOpen, {Num(8), Num(8)}), 0);
}

// Three bits of red, three of green, two of blue: 255 red gives 7 * 32 = 224, 255 green adds 7 * 4
// = 28, and 255 blue adds 3, together 255.
TEST(GifPalette, ColoursMapToThreeThreeTwoIndices) {
  EXPECT_EQ(Gif_FixedPaletteIndex(255, 0, 0), 224);
  EXPECT_EQ(Gif_FixedPaletteIndex(0, 0, 255), 3);
  EXPECT_EQ(Gif_FixedPaletteIndex(255, 255, 255), 255);
}

TEST(GifQuantiserSteps, StepSkipsPrimesThatDivideThePixelCount) {
  std::vector<uint32_t> pixels(499 * 10);
  // The multiplier is odd, so the low 24 bits differ for each of the 4990 pixels.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFFu;
  auto* q = new GifQuantiser();
  q->Learn(pixels.data(), static_cast<int32_t>(pixels.size()));
  // 4990 is 10 * 499, so a step of 499 would come back to the same 10 pixels. 491 does not divide
  // 4990 and can reach all of them.
  EXPECT_EQ(q->LastStep(), 491);
  // Every learned palette entry maps back to itself.
  for (int32_t i = 0; i < GifQuantiser::kNetSize; ++i) {
    const uint32_t c = q->Colour(i);
    // Compares colours and not indices, since two entries may hold the same colour and Map may
    // answer either.
    EXPECT_EQ(q->Colour(q->Map(c)), c);
  }
  delete q;
}

}  // namespace
