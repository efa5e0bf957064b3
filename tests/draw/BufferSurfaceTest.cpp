// Byte buffers and surfaces: a surface's pixels appended to a buffer row by row, and a buffer's
// bytes uploaded into a surface that was never drawn into.
#include <gtest/gtest.h>

#include "Files/Buffer/Buffer.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Platform/TBitmap.h"
#include "gpu/GpuTestSupport.h"

namespace {

class BufferSurface : public GpuRenderFixture {
 protected:
  void SetUp() override {
    GpuRenderFixture::SetUp();
    GR_Surface_Reset();
  }
  void TearDown() override {
    GR_Surface_Reset();
    GpuRenderFixture::TearDown();
  }
};

TEST_F(BufferSurface, PixelsGoOutToABufferAndBackIntoAnotherSurface) {
  const int32_t from = GR_Surface_Create(4, 2, -1, kSurfaceFormatRGBA8);
  ASSERT_TRUE(GR_Surface_SetTarget(0, from, -1));
  GpuTest_ColourQuad(0, 0, 4, 2, 0.5f, 0xFF00FF00u);
  VertexBuilder_Flush();
  ASSERT_TRUE(GR_Surface_ResetTarget());

  IBuffer grow(8, eBuffer_Grow, 1);
  grow.Seek(0, 4);
  grow.GetSurface(from);
  EXPECT_EQ(grow.position, 4 + 32);
  EXPECT_EQ((std::vector<int>{grow.data[4], grow.data[5], grow.data[6], grow.data[7]}), (std::vector<int>{0, 255, 0, 255}));

  // A fixed buffer keeps only the rows that fit.
  IBuffer fixed(20, eBuffer_Fixed, 1);
  fixed.GetSurface(from);
  EXPECT_EQ(fixed.position, 16);

  const int32_t to = GR_Surface_Create(4, 2, -1, kSurfaceFormatRGBA8);
  grow.SetSurface(to, 4);
  TBitmap* b = GR_Surface_Screenshot_Part(to, 3, 1, 1, 1);
  ASSERT_NE(b, nullptr);
  uint8_t* row = nullptr;
  int32_t pitch = 0;
  b->Lock(0, &row, &pitch);
  EXPECT_EQ((std::vector<int>{row[0], row[1], row[2], row[3]}), (std::vector<int>{0, 255, 0, 255}));
  b->Unlock();
  b->Destroy();
  // Too few bytes after the offset: nothing is uploaded.
  IBuffer small(8, eBuffer_Fixed, 1);
  small.SetSurface(to, 0);
}

}  // namespace
