// The particles' colour helpers: the per-channel multiply and the three-byte colour record.
#include <gtest/gtest.h>

#include "Files/Graphics/Graphics_DrawColour.h"

namespace {

TEST(ColourPacking, MultiplyScalesEachChannelAndRoundsDown) {
  const struct {
    uint32_t a, b, expected;
  } cases[] = {
      {0xFFFFFF, 0x123456, 0x123456},  // white leaves a colour as it is
      {0x000000, 0xFFFFFF, 0x000000},
      {0x808080, 0x808080, 0x404040},  // 128 x 128 / 255 = 64.25
      {0xFF0000FF, 0xFFFFFFFF, 0x0000FF},  // alpha is dropped
      {0x010203, 0xFEFEFE, 0x000102},  // 3, 2, 1 each x 254 / 255: 2, 1, 0 (rounded down)
  };
  for (const auto& c : cases) EXPECT_EQ(MultiplyColour(c.a, c.b), c.expected) << std::hex << c.a << " " << c.b;
}

TEST(ColourPacking, ThreeByteRecordKeepsBlueFirstAndGivesTheWordBack) {
  const ColourBGR c = ColourBGR::FromRGB(0x11, 0x22, 0x33);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&c);
  EXPECT_EQ(bytes[0], 0x33);
  EXPECT_EQ(bytes[1], 0x22);
  EXPECT_EQ(bytes[2], 0x11);
  EXPECT_EQ(c.Word(), 0x332211u);
}

}  // namespace
