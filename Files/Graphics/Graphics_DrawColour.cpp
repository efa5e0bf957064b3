// Graphics_DrawColour: colour conversions (see the header).
#include "Files/Graphics/Graphics_DrawColour.h"

#include <algorithm>
#include <cmath>

namespace {

// Converts packed colour words, red in the low byte, then green and blue, to and from hue,
// saturation and value, and blends or multiplies two words channel by channel. RGBToHSV returns
// unrounded floats that HSVToRGB can take directly, rounding to bytes only at its end. The
// functions share no state, and each word they build has a zero top byte, so alpha must be added
// afterwards.
constexpr float kDrawColourScale = 255.0f;

float DrawColour_Clamp(float v) { return v < 0.0f ? 0.0f : (v > kDrawColourScale ? kDrawColourScale : v); }

uint32_t DrawColour_Channel(float c) {
  const int32_t v = static_cast<int32_t>(c * kDrawColourScale + 0.5f);
  if (v >= 255) return 255;
  return v < 0 ? 0 : static_cast<uint32_t>(v);
}

}  // namespace

ColourHSV RGBToHSV(uint32_t colour) {
  const float r = static_cast<float>(colour & 0xFF) / kDrawColourScale;
  const float g = static_cast<float>((colour >> 8) & 0xFF) / kDrawColourScale;
  const float b = static_cast<float>((colour >> 16) & 0xFF) / kDrawColourScale;
  const float max = std::max({r, g, b});
  const float min = std::min({r, g, b});
  const float delta = max - min;
  float hue = 0.0f, saturation = 0.0f;
  if (max != 0.0f) {
    saturation = delta / max;
    // Greys have no spread between channels, so hue stays 0 and the divisions by delta are
    // skipped.
    if (saturation != 0.0f) {
      if (r == max) hue = (g - b) * 60.0f / delta;
      else if (g == max) hue = (b - r) * 60.0f / delta + 120.0f;
      else hue = (r - g) * 60.0f / delta + 240.0f;
      // Red 255, green 0, blue 128 gives about -30.1 degrees, which wraps to 329.9 and is returned
      // as about 233.7.
      if (hue < 0.0f) hue += 360.0f;
    }
  }
  return {DrawColour_Clamp(hue * kDrawColourScale / 360.0f), DrawColour_Clamp(saturation * kDrawColourScale),
          DrawColour_Clamp(max * kDrawColourScale)};
}

ColourHSV ClampHSV(float hue, float saturation, float value) {
  return {DrawColour_Clamp(hue), DrawColour_Clamp(saturation), DrawColour_Clamp(value)};
}

uint32_t HSVToRGB(const ColourHSV& hsv) {
  float h = hsv.hue * 360.0f / kDrawColourScale;
  // Hue 255 is a full turn, the same red as 0; left at 360 it would reach the default case and
  // give magenta at full saturation.
  if (h == 360.0f) h = 0.0f;
  const float s = hsv.saturation / kDrawColourScale;
  const float v = hsv.value / kDrawColourScale;
  float r = v, g = v, b = v;
  if (s != 0.0f) {
    h /= 60.0f;
    // Sector and position within it: hue 85 is 120 degrees, so i is 2, f is 0 and t equals p,
    // giving green.
    const int32_t i = static_cast<int32_t>(h);
    const float f = h - static_cast<float>(i);
    const float p = (1.0f - s) * v;
    const float q = (1.0f - f * s) * v;
    const float t = (1.0f - (1.0f - f) * s) * v;
    switch (i) {
      case 0: r = v, g = t, b = p; break;
      case 1: r = q, g = v, b = p; break;
      case 2: r = p, g = v, b = t; break;
      case 3: r = p, g = q, b = v; break;
      case 4: r = t, g = p, b = v; break;
      default: r = v, g = p, b = q; break;
    }
  }
  return DrawColour_Channel(r) | DrawColour_Channel(g) << 8 | DrawColour_Channel(b) << 16;
}

uint32_t MergeColour(uint32_t a, uint32_t b, float t) {
  // The amount is not clamped, so a channel may land far outside a byte: it is taken through
  // 64 bits (0 when even that cannot hold it) and cut to its low 8 bits.
  constexpr float kMergeInt64Limit = 9.2233715e18f;
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const float ca = static_cast<float>((a >> shift) & 0xFF);
    const float cb = static_cast<float>((b >> shift) & 0xFF);
    const float v = std::nearbyint(ca * (1.0f - t) + cb * t);
    // NaN fails both comparisons and gives 0. Channels 200 and 250 with t = 2 make 300, stored as
    // 44.
    const int64_t whole = (v > -kMergeInt64Limit && v < kMergeInt64Limit) ? static_cast<int64_t>(v) : 0;
    out |= (static_cast<uint32_t>(whole) & 0xFFu) << shift;
  }
  return out;
}

uint32_t MultiplyColour(uint32_t a, uint32_t b) {
  uint32_t out = 0;
  for (const uint32_t shift : {0u, 8u, 16u}) {
    // 255 leaves the other channel unchanged; 128 by 128 gives 64. The quotient never exceeds 255,
    // so it needs no mask before the shift.
    const uint32_t channel = ((a >> shift) & 0xFFu) * ((b >> shift) & 0xFFu) / 255u;
    out |= channel << shift;
  }
  return out;
}
