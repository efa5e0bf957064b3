// Graphics_DrawColour: conversions between colour words and hue, saturation and value, and the
// per-channel blend of two colours, as the colour built-ins and the health bar use them.
// Hue, saturation and value are on a 0..255 scale (hue = degrees x 255 / 360).
// Owns: nothing. Threads: any (pure functions).
#pragma once

#include <cstdint>

struct ColourHSV {
  float hue, saturation, value;
};

// The colour word's red, green and blue as hue, saturation and value, each clamped to 0..255 and
// not rounded.
ColourHSV RGBToHSV(uint32_t colour);
ColourHSV ClampHSV(float hue, float saturation, float value);
// Red | green << 8 | blue << 16 with alpha 0, each channel rounded to nearest.
uint32_t HSVToRGB(const ColourHSV& hsv);
// Per channel a x (1 - t) + b x t rounded to nearest (ties to even), alpha 0; t is not clamped.
uint32_t MergeColour(uint32_t a, uint32_t b, float t);

// Per channel a x b / 255 rounded down, alpha 0 (the particles' tint of a colour by another).
uint32_t MultiplyColour(uint32_t a, uint32_t b);

// A colour kept in three bytes, blue first in memory, as particle types store their colours.
struct ColourBGR {
  uint8_t blue = 0, green = 0, red = 0;

  static ColourBGR FromRGB(uint8_t r, uint8_t g, uint8_t b) { return ColourBGR{b, g, r}; }
  // The colour word: red | green << 8 | blue << 16.
  uint32_t Word() const {
    return static_cast<uint32_t>(red) | static_cast<uint32_t>(green) << 8 | static_cast<uint32_t>(blue) << 16;
  }
};
static_assert(sizeof(ColourBGR) == 3, "three bytes, blue, green, red");
