// Function_Gif: animated GIF recording for scripts: gif_open starts a GIF of a fixed size whose
// bytes go into a growable buffer, gif_add_surface adds a frame read back from a surface (mapped to
// the fixed 3-3-2 palette or reduced by the NeuQuant quantiser), gif_save writes the finished GIF
// to a file and gif_save_buffer hands the buffer to the script.
//
// Owns: the GIF table (slot index = GIF id) and the giflib records in it, each with the index of
// its output buffer.
// Does not: encode (giflib does, at save time), or read surfaces (the surface table does).
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Code/RValue.h"

class QnObjectBase;

// The NeuQuant quantiser with three reserved colours (black, white and the first sampled pixel).
// Pixels are packed 0x00RRGGBB.
class GifQuantiser {
 public:
  static constexpr int32_t kNetSize = 256;

  // Learns a palette from the pixels; reports "Gif too small" below the smallest picture size.
  void Learn(const uint32_t* pixels, int32_t count);
  // The learned palette in its sorted order, packed 0x00RRGGBB.
  uint32_t Colour(int32_t position) const;
  // Position in the sorted palette of the entry nearest the pixel.
  int32_t Map(uint32_t pixel) const;
  // Maps a whole frame; repeated colours are looked up once.
  void MapFrame(const uint32_t* pixels, size_t count, uint8_t* out) const;
  // The sampling step the last Learn used (exposed for the prime-step rule).
  int32_t LastStep() const { return m_step; }

 private:
  int32_t Contest(double b, double g, double r);
  void Move(int32_t neuron, double factor, double b, double g, double r);
  void BuildColourMap();

  double m_network[kNetSize][3] = {};  // blue, green, red
  double m_bias[kNetSize] = {};
  double m_freq[kNetSize] = {};
  int32_t m_colourMap[kNetSize][4] = {};  // blue, green, red, neuron number; sorted by green
  int32_t m_netIndex[256] = {};
  int32_t m_step = 0;
};

// Fixed-palette index of a colour (red, green, blue in 0..255).
int32_t Gif_FixedPaletteIndex(int32_t red, int32_t green, int32_t blue);
// Frees every open GIF and its buffer (end of the run, test fixtures).
void Gif_FreeAll();

void F_GifOpen(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_GifAddSurface(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_GifSave(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_GifSaveBuffer(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
