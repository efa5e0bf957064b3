// The debugger's pixel read of a surface on the real device: the surface's texture read back whole,
// and a surface that does not exist answered with the failure marker.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "gpu/GpuTestSupport.h"

namespace {

constexpr uint32_t kDebugPixelsRed = 0xFF0000FFu;

std::vector<uint8_t> DebugPixels_Request(const std::vector<uint32_t>& words) {
  std::vector<uint32_t> all = {kDebugSignature, kDebugRequestMagic, 0, kDbgPixels};
  all.insert(all.end(), words.begin(), words.end());
  std::vector<uint8_t> bytes(all.size() * 4);
  memcpy(bytes.data(), all.data(), bytes.size());
  const auto size = static_cast<uint32_t>(bytes.size());
  memcpy(bytes.data() + 8, &size, 4);
  return bytes;
}

class DebugPixels : public GpuRenderFixture {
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

TEST_F(DebugPixels, ASurfaceIsReadBackWholeWithItsTextureAndId) {
  const int32_t s = GR_Surface_Create(4, 2, -1, kSurfaceFormatRGBA8);
  ASSERT_TRUE(GR_Surface_SetTarget(0, s, -1));
  GpuTest_ColourQuad(0, 0, 4, 2, 0.5f, kDebugPixelsRed);
  VertexBuilder_Flush();
  ASSERT_TRUE(GR_Surface_ResetTarget());

  DbgMemorySocket socket;
  const std::vector<uint8_t> request = DebugPixels_Request({2, static_cast<uint32_t>(s), 0, 77, 0});
  ProcessDebugPacket(&socket, request.data(), static_cast<uint32_t>(request.size()));
  ASSERT_EQ(socket.packets.size(), 1u);
  const std::vector<uint8_t>& reply = socket.packets[0];
  std::vector<int32_t> words((reply.size() + 3) / 4);
  memcpy(words.data(), reply.data(), reply.size());
  // Header (signature, size, command), count 2, then the surface's record.
  EXPECT_EQ(words[3], 2);
  EXPECT_EQ(words[4], GR_Surface_GetTexture(s));
  EXPECT_EQ(words[5], s);
  EXPECT_EQ(words[6], 4);
  EXPECT_EQ(words[7], 2);
  EXPECT_EQ(words[8], 32);
  const uint8_t* pixel = reply.data() + 9 * 4;
  EXPECT_EQ((std::vector<int>{pixel[0], pixel[1], pixel[2], pixel[3]}), (std::vector<int>{255, 0, 0, 255}));
  // The missing surface 77 answers the marker alone.
  EXPECT_EQ(words[9 + 8], -1);
  EXPECT_EQ(reply.size(), (9 + 8 + 1) * 4u);
}

}  // namespace
