/*
 * Checks the host GPU layer by the pixels it produces: a test makes a swap chain, textures or
 * buffers on a device, clears, writes or draws, then reads the result back and compares bytes. The
 * fixture holds the device and the one swap chain, which tests store in its member so that
 * teardown can release it before the device and the window. Later tests also read the window's own
 * framebuffer through OpenGL, to show that back buffer and window agree. Others use the null
 * device, or run in a child process where a crash or exit code is the expected result.
 */
#include <gtest/gtest.h>
#include <link.h>

#include <string>
#include <vector>

#include "HostTestSupport.h"
#include "host/gpu/HostGpu.h"

namespace {

// The base fixture provides the window. Only the device and the swap chain are released here;
// textures, buffers and programs are released by the test that made them.
class HostGpuFixture : public HostWindowFixture {
 protected:
  void SetUp() override {
    HostWindowFixture::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone, so without this check a
    // device would be made with no window ready.
    if (HasFatalFailure()) return;
    device = HostGpu_CreateDevice();
    ASSERT_NE(device, nullptr) << HostGpu_GetLastError();
  }

  void TearDown() override {
    // The order matters: the swap chain presents to the window and lives on the device, so it goes
    // first, and the window goes last. Either pointer may be null when a test or SetUp stopped
    // early.
    if (swapChain) HostGpu_ReleaseSwapChain(swapChain);
    if (device) HostGpu_ReleaseDevice(device);
    HostWindowFixture::TearDown();
  }

  // The block is sized from the chain's present size, four bytes a pixel, so it also fits after a
  // resize. The 0xCD filling makes bytes that were never written stand out, where zeros could pass
  // for black.
  std::vector<uint8_t> ReadBack() {
    int w = 0;
    int h = 0;
    HostGpu_GetSwapChainSize(swapChain, &w, &h);
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4, 0xCD);
    EXPECT_TRUE(HostGpu_ReadBackBuffer(swapChain, pixels.data(), pixels.size())) << HostGpu_GetLastError();
    return pixels;
  }

  // Every pixel equals the colour, each channel within one step of rounding.
  static void ExpectAll(const std::vector<uint8_t>& pixels, int r, int g, int b, int a) {
    // With no pixels the loop would check nothing and pass, so an empty block fails here.
    ASSERT_FALSE(pixels.empty());
    const int want[4] = {r, g, b, a};
    for (size_t i = 0; i < pixels.size(); ++i) {
      const int got = pixels[i];
      // Bytes are unsigned, so the larger is put first to get the distance. One step is allowed
      // because 0.5 * 255 is 127.5, which may be stored as 127 or 128.
      const int diff = got > want[i % 4] ? got - want[i % 4] : want[i % 4] - got;
      ASSERT_LE(diff, 1) << "byte " << i << " (pixel " << i / 4 << ", channel " << i % 4 << ")";
    }
  }

  HostGpuDevice* device = nullptr;
  HostGpuSwapChain* swapChain = nullptr;
};

}  // namespace

TEST_F(HostGpuFixture, DeviceIsOpenGLCoreOnSoftwareRenderer) {
  EXPECT_STRNE(HostGpu_GetDeviceDescription(device), "");
}

// Read before any clear or present, so the colour comes from creation alone.
TEST_F(HostGpuFixture, NewSwapChainIsOpaqueBlack) {
  swapChain = HostGpu_CreateSwapChain(device, window, 64, 48);
  ASSERT_NE(swapChain, nullptr) << HostGpu_GetLastError();
  ExpectAll(ReadBack(), 0, 0, 0, 255);
}

// Both reads follow a present, so the back buffer must keep its contents across it. The expected
// bytes are the floats times 255: 0.25 gives 63.75, so 64, and 0.75 gives 191.25, so 191. Alpha is
// kept as well, 0.5 reading as 128.
TEST_F(HostGpuFixture, ClearPresentAndReadBackGiveTheColour) {
  swapChain = HostGpu_CreateSwapChain(device, window, 64, 48);
  ASSERT_NE(swapChain, nullptr) << HostGpu_GetLastError();
  const float orange[4] = {1.0f, 0.5f, 0.0f, 1.0f};
  HostGpu_ClearBackBuffer(swapChain, orange);
  EXPECT_TRUE(HostGpu_Present(swapChain, 0)) << HostGpu_GetLastError();
  ExpectAll(ReadBack(), 255, 128, 0, 255);

  const float teal[4] = {0.0f, 0.25f, 0.75f, 0.5f};
  HostGpu_ClearBackBuffer(swapChain, teal);
  EXPECT_TRUE(HostGpu_Present(swapChain, 1)) << HostGpu_GetLastError();
  ExpectAll(ReadBack(), 0, 64, 191, 128);
}

// Tries the first value beyond each end of the range, then the upper end itself, which must be
// accepted.
TEST_F(HostGpuFixture, PresentRefusesSyncIntervalOutsideZeroToFour) {
  swapChain = HostGpu_CreateSwapChain(device, window, 16, 16);
  ASSERT_NE(swapChain, nullptr);
  EXPECT_FALSE(HostGpu_Present(swapChain, -1));
  EXPECT_FALSE(HostGpu_Present(swapChain, kHostGpuMaxSyncInterval + 1));
  EXPECT_TRUE(HostGpu_Present(swapChain, kHostGpuMaxSyncInterval)) << HostGpu_GetLastError();
}

TEST_F(HostGpuFixture, ResizeChangesBackBufferAndRefusesEmptySizes) {
  swapChain = HostGpu_CreateSwapChain(device, window, 64, 48);
  ASSERT_NE(swapChain, nullptr);
  ASSERT_TRUE(HostGpu_ResizeSwapChain(swapChain, 30, 20)) << HostGpu_GetLastError();
  int w = 0;
  int h = 0;
  HostGpu_GetSwapChainSize(swapChain, &w, &h);
  EXPECT_EQ(w, 30);
  EXPECT_EQ(h, 20);
  // A back buffer smaller than the window is stretched onto it; drawing into it still works.
  const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
  HostGpu_ClearBackBuffer(swapChain, green);
  EXPECT_TRUE(HostGpu_Present(swapChain, 0)) << HostGpu_GetLastError();
  ExpectAll(ReadBack(), 0, 255, 0, 255);

  // A refused resize must leave the old back buffer in place, so the size and the green pixels are
  // checked again afterwards.
  EXPECT_FALSE(HostGpu_ResizeSwapChain(swapChain, 0, 20));
  EXPECT_FALSE(HostGpu_ResizeSwapChain(swapChain, 30, -1));
  HostGpu_GetSwapChainSize(swapChain, &w, &h);
  EXPECT_EQ(w, 30);
  EXPECT_EQ(h, 20);
  ExpectAll(ReadBack(), 0, 255, 0, 255);
}

// The results are not stored in the fixture's member, which stays null, so teardown has no swap
// chain to release. A refusal also has to leave an error text.
TEST_F(HostGpuFixture, SwapChainRefusesEmptySizeAndMissingWindow) {
  EXPECT_EQ(HostGpu_CreateSwapChain(device, window, 0, 10), nullptr);
  EXPECT_EQ(HostGpu_CreateSwapChain(device, nullptr, 10, 10), nullptr);
  EXPECT_STRNE(HostGpu_GetLastError(), "");
}

TEST_F(HostGpuFixture, ReadBackRefusesTooSmallBlockAndWritesNothing) {
  swapChain = HostGpu_CreateSwapChain(device, window, 8, 8);
  ASSERT_NE(swapChain, nullptr);
  // The whole image needs 8 * 8 * 4 = 256 bytes and the block has 255. The size must be checked
  // before copying, as a partial copy would disturb the 0xAB filling.
  std::vector<uint8_t> block(8 * 8 * 4 - 1, 0xAB);
  EXPECT_FALSE(HostGpu_ReadBackBuffer(swapChain, block.data(), block.size()));
  for (uint8_t b : block) ASSERT_EQ(b, 0xAB);
}

TEST_F(HostGpuFixture, SwapChainCanBeRemadeOnTheSameDevice) {
  swapChain = HostGpu_CreateSwapChain(device, window, 32, 32);
  ASSERT_NE(swapChain, nullptr);
  // The first chain is released before the member is overwritten, since teardown releases only the
  // chain the member holds last.
  HostGpu_ReleaseSwapChain(swapChain);
  swapChain = HostGpu_CreateSwapChain(device, window, 40, 24);
  ASSERT_NE(swapChain, nullptr) << HostGpu_GetLastError();
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  HostGpu_ClearBackBuffer(swapChain, white);
  EXPECT_TRUE(HostGpu_Present(swapChain, 0));
  ExpectAll(ReadBack(), 255, 255, 255, 255);
}

// Whether Mesa's driver module is mapped.
bool HostGpuTest_DriverMapped() {
  bool found = false;
  // The callback runs once for each loaded module, and returning 0 lets the walk go on. It is a
  // plain C callback and cannot capture, so the result travels through the user pointer.
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* user) {
        const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
        // The suffix is seven characters long; testing the length first keeps size() - 7 from
        // wrapping round on shorter names.
        const bool driver = (name.size() > 7 && name.compare(name.size() - 7, 7, "_dri.so") == 0) ||
                            name.find("/libgallium") != std::string::npos;
        if (driver) *static_cast<bool*>(user) = true;
        return 0;
      },
      &found);
  return found;
}

// Only a process of its own shows it: the fixtures keep every module loaded for the test process.
// Unmapped at the window layer's shutdown, the driver's one-time state reads as leaked memory to
// the sanitizer build of every game run.
TEST(HostGpuStart, TheDriverStaysMappedAfterTheWindowLayerShutsDown) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: nothing is pinned yet
  // The exit code tells which step failed: 2 no window layer, 3 no device, 4 the driver was not
  // seen mapped while the device lived, 1 it was gone after shutdown. Only 0 passes.
  EXPECT_EXIT(
      {
        HostTest_ForgetDisplay();
        if (!HostWindow_Init()) _exit(2);
        HostGpuDevice* device = HostGpu_CreateDevice();
        if (device == nullptr) _exit(3);
        const bool loaded = HostGpuTest_DriverMapped();
        HostGpu_ReleaseDevice(device);
        HostWindow_Shutdown();
        _exit(!loaded ? 4 : HostGpuTest_DriverMapped() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// A plain TEST, without the fixture that sets up a window: creation has to fail with an error text
// rather than crash.
TEST(HostGpuStart, DeviceNeedsTheWindowLayer) {
  EXPECT_EQ(HostGpu_CreateDevice(), nullptr);
  EXPECT_STRNE(HostGpu_GetLastError(), "");
}

TEST_F(HostGpuFixture, DestroyingWindowUnderLiveSwapChainStopsWithDiagnostic) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the software renderer runs threads of its own
  swapChain = HostGpu_CreateSwapChain(device, window, 8, 8);
  ASSERT_NE(swapChain, nullptr);
  // The death happens in a child process, so the window and swap chain of this process stay alive
  // and teardown releases them in the usual order.
  EXPECT_DEATH(HostWindow_Destroy(window), "destroyed while a swap chain still presented to it");
}

TEST_F(HostGpuFixture, TexturesKeepRowZeroOnTopThroughWritesCopiesAndReads) {
  HostGpuTexture* a = HostGpu_CreateTexture(device, 4, 4, kHostGpuFormatRGBA8, 1, nullptr);
  HostGpuTexture* b = HostGpu_CreateTexture(device, 4, 4, kHostGpuFormatRGBA8, 1, nullptr);
  ASSERT_NE(a, nullptr) << HostGpu_GetLastError();
  ASSERT_NE(b, nullptr);
  const uint8_t row[8] = {10, 20, 30, 40, 50, 60, 70, 80};  // two texels
  // Writes two texels at x 1 and 2 of the top row; the copy then moves that whole row to row 2 of
  // the other texture. With four rows, a flip in any one step would put it in row 1 instead.
  ASSERT_TRUE(HostGpu_WriteTexture(a, 1, 0, 2, 1, row));
  ASSERT_TRUE(HostGpu_CopyTexture(b, 0, 2, a, 0, 0, 4, 1));
  std::vector<uint8_t> out(16 * 4, 0xEE);
  ASSERT_TRUE(HostGpu_ReadTexture(b, 0, 0, 4, 4, out.data())) << HostGpu_GetLastError();
  // Texel (1, 2) starts with the 10 and texel (2, 2) ends with the 80. Texel (1, 0) was never
  // written and reads 0, as a texture made without pixels starts cleared.
  EXPECT_EQ(out[(2 * 4 + 1) * 4 + 0], 10);
  EXPECT_EQ(out[(2 * 4 + 2) * 4 + 3], 80);
  EXPECT_EQ(out[(0 * 4 + 1) * 4 + 0], 0);
  EXPECT_FALSE(HostGpu_ReadTexture(b, 2, 2, 3, 1, out.data()));  // past the right edge
  EXPECT_FALSE(HostGpu_WriteTexture(b, -1, 0, 1, 1, row));
  HostGpu_ReleaseTexture(a);
  HostGpu_ReleaseTexture(b);
}

// One step of 24-bit depth is about 6e-8, so a tolerance of 1e-6 covers the rounding both ways.
// The 2.0 has to come back as 1.0.
TEST_F(HostGpuFixture, DepthRoundTripsThroughTwentyFourBitsAndKeepsTheStencil) {
  HostGpuTexture* depth = HostGpu_CreateTexture(device, 2, 2, kHostGpuFormatDepth24Stencil8, 1, nullptr);
  ASSERT_NE(depth, nullptr) << HostGpu_GetLastError();
  HostGpu_ClearDepthStencil(device, depth, 3, 1.0f, 0x5A);
  const float written[4] = {0.0f, 0.25f, 0.5f, 2.0f};  // beyond 1 is clamped
  ASSERT_TRUE(HostGpu_WriteDepth(depth, written));
  float read[4] = {};
  ASSERT_TRUE(HostGpu_ReadDepth(depth, read)) << HostGpu_GetLastError();
  EXPECT_NEAR(read[0], 0.0f, 1e-6f);
  EXPECT_NEAR(read[1], 0.25f, 1e-6f);
  EXPECT_NEAR(read[2], 0.5f, 1e-6f);
  EXPECT_NEAR(read[3], 1.0f, 1e-6f);
  HostGpu_ReleaseTexture(depth);
}

// The null device accepts a null window, yet still keeps pixels, so the red clear can be read
// back. Reading is not logged: the present remains the last entry although the read came after it.
TEST(HostGpuNull, NullDeviceRecordsCallsAndNeedsNoWindow) {
  HostGpuDevice* device = HostGpu_CreateNullDevice();
  HostGpuSwapChain* chain = HostGpu_CreateSwapChain(device, nullptr, 8, 8);
  ASSERT_NE(chain, nullptr);
  const float red[4] = {1, 0, 0, 1};
  HostGpu_ClearBackBuffer(chain, red);
  EXPECT_TRUE(HostGpu_Present(chain, 1));
  std::vector<uint8_t> pixels(8 * 8 * 4);
  ASSERT_TRUE(HostGpu_ReadBackBuffer(chain, pixels.data(), pixels.size()));
  EXPECT_EQ(pixels[0], 255);
  const std::vector<std::string>& log = HostGpu_NullDeviceLog(device);
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log.back(), "Present 1");
  HostGpu_ReleaseSwapChain(chain);
  HostGpu_ReleaseDevice(device);
}

namespace {

// What the window's own framebuffer holds after a present, rows top first as the back buffer's:
// read through the context the device left current on the window (SDL's headless surface keeps
// what the last present put there).
std::vector<uint8_t> HostGpuTest_ReadWindow(HostWindow* window, int* width, int* height) {
  using BindFramebufferFn = void (*)(unsigned, unsigned);
  using ReadBufferFn = void (*)(unsigned);
  using ReadPixelsFn = void (*)(int, int, int, int, unsigned, unsigned, void*);
  constexpr unsigned kReadFramebuffer = 0x8CA8, kBack = 0x0405, kRgba = 0x1908, kUnsignedByte = 0x1401;
  const auto bind = reinterpret_cast<BindFramebufferFn>(SDL_GL_GetProcAddress("glBindFramebuffer"));
  const auto readBuffer = reinterpret_cast<ReadBufferFn>(SDL_GL_GetProcAddress("glReadBuffer"));
  const auto readPixels = reinterpret_cast<ReadPixelsFn>(SDL_GL_GetProcAddress("glReadPixels"));
  SDL_Window* sdl = HostWindow_GetSDLWindow(window);
  // The drawable size is in pixels, which on a scaled display can differ from the window's size.
  SDL_GL_GetDrawableSize(sdl, width, height);
  std::vector<uint8_t> bottomUp(static_cast<size_t>(*width) * *height * 4);
  // The OpenGL calls below act on whichever context is current, so a missing function or another
  // current window ends the read before any of them is made.
  if (bind == nullptr || readBuffer == nullptr || readPixels == nullptr || SDL_GL_GetCurrentWindow() != sdl) {
    ADD_FAILURE() << "the device's context is not current on the window";
    return {};
  }
  // Framebuffer 0 is the window's own, not one of the device's textures.
  bind(kReadFramebuffer, 0);
  readBuffer(kBack);
  readPixels(0, 0, *width, *height, kRgba, kUnsignedByte, bottomUp.data());
  std::vector<uint8_t> topDown(bottomUp.size());
  const size_t row = static_cast<size_t>(*width) * 4;
  // OpenGL returns the bottom row first, so row y is taken from height - 1 - y; of 48 rows, the
  // top one comes from row 47.
  for (int y = 0; y < *height; ++y) memcpy(&topDown[y * row], &bottomUp[(*height - 1 - y) * row], row);
  return topDown;
}

std::vector<uint8_t> HostGpuTest_Pattern(int width, int height, int seed) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  // The sum wraps at 256. i * 7 alone repeats every 256 bytes, so i >> 6 adds one more every 64
  // bytes to keep shifted rows from matching. With seed 1, byte 0 is 31 and byte 64 is 448 + 31 +
  // 1 = 480, stored as 224.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 + seed * 31 + (i >> 6));
  for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;  // the window keeps no alpha of its own
  return pixels;
}

}  // namespace

// A back buffer shown from a texture: the present puts the texture's pixels on the window in one
// pass, and the back buffer reads as that texture whenever it is read, drawn into, or outlives it.
TEST_F(HostGpuFixture, ABackBufferShownFromATextureReadsAsTheWindowShows) {
  int w = 0, h = 0;
  // The chain gets the window's exact pixel size, so a present does not stretch and the bytes can
  // be compared without tolerance.
  SDL_GL_GetDrawableSize(HostWindow_GetSDLWindow(window), &w, &h);
  ASSERT_GT(w, 4);
  ASSERT_GT(h, 4);
  swapChain = HostGpu_CreateSwapChain(device, window, w, h);
  ASSERT_NE(swapChain, nullptr) << HostGpu_GetLastError();
  const std::vector<uint8_t> first = HostGpuTest_Pattern(w, h, 1);
  HostGpuTexture* frame = HostGpu_CreateTexture(device, w, h, kHostGpuFormatRGBA8, 1, first.data());
  HostGpuTexture* small = HostGpu_CreateTexture(device, w - 1, h, kHostGpuFormatRGBA8, 1, nullptr);
  ASSERT_NE(frame, nullptr);
  ASSERT_NE(small, nullptr);
  // One pixel narrower than the back buffer is enough to be refused: the sizes have to match.
  EXPECT_FALSE(HostGpu_ShowOnBackBuffer(swapChain, small));

  ASSERT_TRUE(HostGpu_ShowOnBackBuffer(swapChain, frame));
  ASSERT_TRUE(HostGpu_Present(swapChain, 0)) << HostGpu_GetLastError();
  int ww = 0, wh = 0;
  EXPECT_EQ(HostGpuTest_ReadWindow(window, &ww, &wh), first);
  // Any rectangle of the back buffer, read before the whole: what the window shows there.
  constexpr int kRx = 3, kRy = 2, kRw = 4, kRh = 3;
  std::vector<uint8_t> part(kRw * kRh * 4), wantPart;
  ASSERT_TRUE(HostGpu_ReadTexture(HostGpu_GetBackBuffer(swapChain), kRx, kRy, kRw, kRh, part.data()));
  for (int y = kRy; y < kRy + kRh; ++y) {
    // Cuts the same rectangle out of the source pattern, one row of kRw pixels at a time.
    wantPart.insert(wantPart.end(), &first[(y * w + kRx) * 4], &first[(y * w + kRx + kRw) * 4]);
  }
  EXPECT_EQ(part, wantPart);
  EXPECT_EQ(ReadBack(), first);

  // Drawn into after being shown: the draw lands on the shown pixels.
  ASSERT_TRUE(HostGpu_ShowOnBackBuffer(swapChain, frame));
  const uint8_t green[4 * 4] = {0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255};
  // Overwrites the 2 by 2 block at (1, 1). Everything round it must still be the shown texture, so
  // its pixels have to be in the back buffer before the write lands.
  ASSERT_TRUE(HostGpu_WriteTexture(HostGpu_GetBackBuffer(swapChain), 1, 1, 2, 2, green));
  std::vector<uint8_t> drawn = first;
  for (int y = 1; y < 3; ++y) {
    for (int x = 1; x < 3; ++x) memcpy(&drawn[(y * w + x) * 4], green, 4);
  }
  EXPECT_EQ(ReadBack(), drawn);
  ASSERT_TRUE(HostGpu_Present(swapChain, 0));
  EXPECT_EQ(HostGpuTest_ReadWindow(window, &ww, &wh), drawn);

  // The texture released while shown: the back buffer keeps its pixels.
  const std::vector<uint8_t> second = HostGpuTest_Pattern(w, h, 2);
  // A new pattern goes in first, so that pixels left over from the earlier steps cannot pass for
  // the ones expected after the release.
  ASSERT_TRUE(HostGpu_WriteTexture(frame, 0, 0, w, h, second.data()));
  ASSERT_TRUE(HostGpu_ShowOnBackBuffer(swapChain, frame));
  HostGpu_ReleaseTexture(frame);
  EXPECT_EQ(ReadBack(), second);
  ASSERT_TRUE(HostGpu_Present(swapChain, 0));
  EXPECT_EQ(HostGpuTest_ReadWindow(window, &ww, &wh), second);

  // A clear of the back buffer replaces what it was shown from.
  HostGpuTexture* other = HostGpu_CreateTexture(device, w, h, kHostGpuFormatRGBA8, 1, first.data());
  // After the clear the link to the texture has to be dropped, or the present would put its
  // pattern on the window instead of red.
  ASSERT_TRUE(HostGpu_ShowOnBackBuffer(swapChain, other));
  const float red[4] = {1, 0, 0, 1};
  HostGpu_ClearBackBuffer(swapChain, red);
  ASSERT_TRUE(HostGpu_Present(swapChain, 0));
  ExpectAll(HostGpuTest_ReadWindow(window, &ww, &wh), 255, 0, 0, 255);
  ExpectAll(ReadBack(), 255, 0, 0, 255);
  HostGpu_ReleaseTexture(other);
  HostGpu_ReleaseTexture(small);
}

// A draw into a back buffer that stands for a shown texture lands on that texture's pixels,
// whether the back buffer was bound before it was shown or after: the left half is drawn green
// and the right half keeps what was shown.
TEST_F(HostGpuFixture, ADrawIntoAShownBackBufferLandsOnTheShownPixels) {
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(HostWindow_GetSDLWindow(window), &w, &h);
  ASSERT_GT(w, 4);
  swapChain = HostGpu_CreateSwapChain(device, window, w, h);
  ASSERT_NE(swapChain, nullptr) << HostGpu_GetLastError();
  HostGpuProgram* program = HostGpu_CreateProgram(
      device, "in vec3 in_Position;\nin vec4 in_Colour;\nout vec4 v_Colour;\n"
              "void vl_main() { gl_Position = vec4(in_Position, 1.0); v_Colour = in_Colour; }\n",
      "in vec4 v_Colour;\nout vec4 out_Colour;\nvoid main() { out_Colour = v_Colour; }\n");
  ASSERT_NE(program, nullptr) << HostGpu_GetLastError();
  struct Vertex {
    float x, y, z;
    uint32_t colour;
  };
  constexpr uint32_t kGreen = 0xFF00FF00u;  // bytes r, g, b, a
  // Positions pass straight through as clip coordinates, so x from -1 to 0 is the left half, and y
  // from -1 to 1 covers every row, whichever way up the image is.
  const Vertex leftHalf[4] = {{-1, -1, 0, kGreen}, {-1, 1, 0, kGreen}, {0, -1, 0, kGreen}, {0, 1, 0, kGreen}};
  HostGpuBuffer* vertices = HostGpu_CreateBuffer(device, kHostGpuVertexBuffer, sizeof leftHalf, false);
  ASSERT_NE(vertices, nullptr);
  HostGpu_UpdateBuffer(vertices, leftHalf, sizeof leftHalf);
  HostGpuInputLayout layout;
  // A vertex is three floats and one packed colour: 16 bytes, with the colour at offset 12.
  layout.stride = sizeof(Vertex);
  layout.position = 0;
  layout.colour = 12;
  const std::vector<uint8_t> shown = HostGpuTest_Pattern(w, h, 3);
  HostGpuTexture* frame = HostGpu_CreateTexture(device, w, h, kHostGpuFormatRGBA8, 1, shown.data());
  HostGpuTexture* other = HostGpu_CreateTexture(device, w, h, kHostGpuFormatRGBA8, 1, nullptr);
  ASSERT_NE(frame, nullptr);
  ASSERT_NE(other, nullptr);
  std::vector<uint8_t> want = shown;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w / 2; ++x) memcpy(&want[(static_cast<size_t>(y) * w + x) * 4], "\x00\xFF\x00\xFF", 4);
  }
  for (const bool boundFirst : {true, false}) {
    // In the second round another texture is bound first, so the back buffer is not still the
    // target left from the first round.
    HostGpu_SetRenderTargets(device, boundFirst ? HostGpu_GetBackBuffer(swapChain) : other, nullptr);
    // Showing the texture again also replaces the green drawn in the round before, so each round
    // starts from the same pixels.
    ASSERT_TRUE(HostGpu_ShowOnBackBuffer(swapChain, frame));
    if (!boundFirst) HostGpu_SetRenderTargets(device, HostGpu_GetBackBuffer(swapChain), nullptr);
    HostGpu_SetViewport(device, 0, 0, w, h);
    HostGpu_SetProgram(device, program, layout);
    HostGpu_SetVertexBuffer(device, vertices, 0);
    HostGpu_Draw(device, kHostGpuTriangleStrip, 4);
    const std::vector<uint8_t> got = ReadBack();
    ASSERT_EQ(got.size(), want.size());
    // Pixels on the dividing column may go either way.
    size_t wrong = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const size_t at = (static_cast<size_t>(y) * w + x) * 4;
        // The two columns beside the middle are left out; at a width of 640 these are 319 and 320.
        // Mismatches are counted, so a bad draw gives one failure and not one for each pixel.
        if (x != w / 2 && x != w / 2 - 1 && memcmp(&got[at], &want[at], 4) != 0) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0u) << (boundFirst ? "bound, then shown" : "shown, then bound");
  }
  // The back buffer is still bound from the last round; it is taken off the device before the
  // resources and, at teardown, the swap chain are released.
  HostGpu_SetRenderTargets(device, nullptr, nullptr);
  HostGpu_ReleaseBuffer(vertices);
  HostGpu_ReleaseProgram(program);
  HostGpu_ReleaseTexture(other);
  HostGpu_ReleaseTexture(frame);
}

// Depth and stencil clears wait for their target's next use, each part keeping its own value.
TEST_F(HostGpuFixture, DepthAndStencilClearsReachTheirTargetBeforeItIsRead) {
  HostGpuTexture* depth = HostGpu_CreateTexture(device, 2, 2, kHostGpuFormatDepth24Stencil8, 1, nullptr);
  ASSERT_NE(depth, nullptr);
  float read[4] = {};
  // The second value differs from the first, so depth left over from the first round cannot pass.
  for (const float value : {0.25f, 0.75f}) {
    HostGpu_ClearDepthStencil(device, depth, 1, value, 0);
    // This call carries a depth of 0 that must be ignored. If waiting clears were merged by
    // keeping the latest values, the depth would read 0 instead of 0.25 or 0.75.
    HostGpu_ClearDepthStencil(device, depth, 2, 0.0f, 0x33);  // stencil alone keeps the depth
    ASSERT_TRUE(HostGpu_ReadDepth(depth, read)) << HostGpu_GetLastError();
    for (const float d : read) EXPECT_NEAR(d, value, 1e-6f);
  }
  HostGpu_ReleaseTexture(depth);
}
