// Function_Gif: animated GIF recording (see the header).
#include "Files/Function/Function_Gif.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_ArgPad.h"
#include "Files/Graphics/Graphics_Frame.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/DirectX11/TexturesM.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"

namespace {

// Records animated GIFs: opening one pairs a giflib record with an output buffer, each added
// surface becomes a frame held in memory, and finishing encodes all frames into the buffer at
// once. The table of records is the shared state, and a GIF's id is its slot there. A frame passes
// from surface pixels to a packed rectangle, then to palette indices, through either the fixed
// palette or a palette learned for that frame. Finishing empties the slot, so an id is good for
// one save, and the buffer then goes to a file or to the script.
constexpr int32_t kGifBufferSize = 16384;
constexpr int32_t kGifBufferGrow = 1;
constexpr int32_t kGifMaxSide = 65535;  // the format's 16-bit screen fields
// One byte per pixel can address exactly this many entries. The fixed palette fills them all (8 x
// 8 x 4), and the learned palette has kNetSize, also 256, so the two sizes must stay equal.
constexpr int32_t kGifPaletteSize = 256;

// Quantiser parameters.
constexpr int32_t kNqReserved = 3;
// The last position in the sorted colour map, 255.
constexpr int32_t kNqMaxNetPos = GifQuantiser::kNetSize - 1;
// The radius is kept with 6 fractional bits so that it can shrink in small steps. The start value
// 32 << 6 is 2048; one decrease takes off 2048 / 30 = 68, and 1980 >> 6 gives a working radius of
// 30.
constexpr int32_t kNqRadiusBiasShift = 6;
constexpr int32_t kNqInitBiasRadius = 32 << kNqRadiusBiasShift;
constexpr int32_t kNqRadiusDec = 30;
// Divided by kNqAlphaScale this starts at 1.0, so the first neuron to win is moved the whole way
// onto its sample.
constexpr int32_t kNqInitAlpha = 1 << 10;
constexpr double kNqAlphaScale = 1024.0;
constexpr double kNqBeta = 1.0 / 1024.0;
constexpr double kNqBetaGamma = 1.0;
constexpr int32_t kNqSampleFactor = 30;
// Integer arithmetic: 30 + 29 / 3 = 39, so each decrease removes about one thirty-ninth of alpha.
constexpr int32_t kNqAlphaDec = 30 + (kNqSampleFactor - 1) / 3;
constexpr int32_t kNqMinPicture = 503;
// Candidate sampling steps. A prime that does not divide the pixel count visits every pixel before
// repeating one, which spreads the samples over the picture. The last entry is the fallback when
// the first three all divide the count.
constexpr int32_t kNqPrimes[4] = {499, 491, 487, 503};

// A null entry is a free slot. Live entries must keep their position, because scripts hold it as
// the id.
struct GifState {
  std::vector<GifFileType*> table;
};
GifState g_gif;

// UserData carries the buffer index itself, cast to a pointer by gif_open, and must not be
// dereferenced. Index 0 appears as a null pointer and is still a valid index.
int32_t GifUserBuffer(const GifFileType* gif) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(gif->UserData)); }

// The output callback giflib calls for its encoded bytes. giflib takes a return value other than
// count as a failed write.
int Gif_WriteToBuffer(GifFileType* gif, const GifByteType* bytes, int count) {
  BufferWriteRaw(GifUserBuffer(gif), bytes, count);
  return count;
}

// Fills the palette in the index order that Gif_FixedPaletteIndex computes. Each entry is the
// middle of its range, so it maps back to its own index: red level 3 gives 7 * 255 / 16 = 111, and
// 111 * 8 / 256 is 3 again.
void Gif_FillFixedPalette(GifColorType* colours) {
  for (int32_t r = 0; r < 8; ++r)
    for (int32_t g = 0; g < 8; ++g)
      for (int32_t b = 0; b < 4; ++b) {
        GifColorType& c = colours[r * 32 + g * 4 + b];
        c.Red = static_cast<GifByteType>((r * 2 + 1) * 255 / 16);
        c.Green = static_cast<GifByteType>((g * 2 + 1) * 255 / 16);
        c.Blue = static_cast<GifByteType>((b * 2 + 1) * 255 / 8);
      }
}

// Gives null both for an id outside the table and for a slot already freed, so callers need one
// test only.
GifFileType* Gif_Lookup(int32_t id) {
  if (id < 0 || id >= static_cast<int32_t>(g_gif.table.size())) return nullptr;
  return g_gif.table[static_cast<size_t>(id)];
}

// Finds the lowest free slot, or doubles the table and gives the first new one. The slot is not
// marked as taken: it stays null until the caller stores a record, so an open that fails halfway
// leaves nothing to undo.
int32_t Gif_TakeSlot() {
  for (size_t i = 0; i < g_gif.table.size(); ++i)
    if (g_gif.table[i] == nullptr) return static_cast<int32_t>(i);
  const size_t first = g_gif.table.size();
  // The lower bound of 1 gets an empty table started, since doubling 0 gives 0. The sizes run 1,
  // 2, 4, 8.
  g_gif.table.resize(std::max<size_t>(1, first * 2), nullptr);
  return static_cast<int32_t>(first);
}

// The surface's pixels as RGBA8, or null when it cannot be read back.
uint8_t* Gif_ReadSurface(int32_t surface, int32_t* width, int32_t* height) {
  // Drawing still waiting in the vertex builder has to go out before the read, or the frame would
  // lack it.
  VertexBuilder_Flush();
  D3DTexture* t = GR_Texture_GetD3DTexture(GR_Surface_GetTexture(surface));
  if (t == nullptr) return nullptr;
  *width = t->width;
  *height = t->height;
  // The caller owns the returned pixels and releases them with free.
  return GR_Texture_ReadPixels(t, 0, 0, t->width, t->height);
}

// The frame rectangle (x, y, gif size) of the surface as packed 0x00RRGGBB; pixels off the surface
// take the background colour.
std::vector<uint32_t> Gif_CopyRect(const uint8_t* pixels, int32_t sw, int32_t sh, int32_t x, int32_t y, int32_t w,
                                   int32_t h, uint32_t background) {
  std::vector<uint32_t> rect(static_cast<size_t>(w) * static_cast<size_t>(h), background);
  for (int32_t row = 0; row < h; ++row) {
    // Widened to 64 bits because the offset comes from the script: adding a row to an offset near
    // the 32-bit limit would overflow. A negative offset is allowed; with y = -10 the first ten
    // rows stay background.
    const int64_t sy = static_cast<int64_t>(y) + row;
    if (sy < 0 || sy >= sh) continue;
    for (int32_t col = 0; col < w; ++col) {
      const int64_t sx = static_cast<int64_t>(x) + col;
      if (sx < 0 || sx >= sw) continue;
      const uint8_t* p = pixels + (static_cast<size_t>(sy) * static_cast<size_t>(sw) + static_cast<size_t>(sx)) * 4;
      // Red is the first byte in memory and goes to bits 16 to 23. Alpha is dropped.
      rect[static_cast<size_t>(row) * static_cast<size_t>(w) + static_cast<size_t>(col)] =
          (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
    }
  }
  return rect;
}

// The looping block (NETSCAPE2.0, loop for ever) and the graphics control block with the delay.
void Gif_AddFrameExtensions(SavedImage* frame, int32_t delay) {
  static const GifByteType kNetscape[11] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
  static const GifByteType kLoop[3] = {1, 0, 0};
  // giflib copies the bytes into the frame's own block list, so the const_cast does not lead to a
  // write into the static arrays.
  GifAddExtensionBlock(&frame->ExtensionBlockCount, &frame->ExtensionBlocks, APPLICATION_EXT_FUNC_CODE, 11,
                       const_cast<GifByteType*>(kNetscape));
  GifAddExtensionBlock(&frame->ExtensionBlockCount, &frame->ExtensionBlocks, CONTINUE_EXT_FUNC_CODE, 3,
                       const_cast<GifByteType*>(kLoop));
  GraphicsControlBlock control{};
  control.DisposalMode = DISPOSAL_UNSPECIFIED;
  control.UserInputFlag = false;
  // GIF delays count hundredths of a second, so 5 means 50 ms. The field in the file is 16 bits
  // wide.
  control.DelayTime = delay;
  control.TransparentColor = NO_TRANSPARENT_COLOR;
  GifByteType bytes[4];
  const size_t length = EGifGCBToExtension(&control, bytes);
  GifAddExtensionBlock(&frame->ExtensionBlockCount, &frame->ExtensionBlocks, GRAPHICS_EXT_FUNC_CODE,
                       static_cast<unsigned int>(length), bytes);
}

// Releases what F_GifAddSurface attached to each frame, then the array. The array and the count
// must be read from the record before it is closed, since closing frees the record but not the
// frames. A null array is accepted.
void Gif_FreeFrames(SavedImage* frames, int count) {
  for (int i = 0; frames != nullptr && i < count; ++i) {
    SavedImage& f = frames[i];
    if (f.ImageDesc.ColorMap != nullptr) GifFreeMapObject(f.ImageDesc.ColorMap);
    free(f.RasterBits);
    GifFreeExtensions(&f.ExtensionBlockCount, &f.ExtensionBlocks);
  }
  free(frames);
}

// Ends the GIF in its slot: giflib writes everything into the buffer and frees the record.
// Answers the buffer index, or -1 for an unknown id.
int32_t Gif_Finish(int32_t id) {
  GifFileType* gif = Gif_Lookup(id);
  if (gif == nullptr) return -1;
  // Read now because the record no longer exists after a successful encode.
  const int32_t buffer = GifUserBuffer(gif);
  g_gif.table[static_cast<size_t>(id)] = nullptr;
  // The encode writes from a copy of the palette and closing frees the record, but the palette
  // handed in and the frames (their pixels, colour maps and blocks) stay the caller's: they are
  // taken out first and freed after it.
  SavedImage* frames = gif->SavedImages;
  const int frameCount = gif->ImageCount;
  ColorMapObject* palette = gif->SColorMap;
  const bool written = EGifSpew(gif) == GIF_OK;
  // A successful EGifSpew has already closed the record, so only a failed one is closed here.
  // Closing may still write to the output buffer, which is why the buffer is freed later.
  if (!written) {
    int error = 0;
    EGifCloseFile(gif, &error);
  }
  Gif_FreeFrames(frames, frameCount);
  if (palette != nullptr) GifFreeMapObject(palette);
  if (!written) {
    FreeBuffer(buffer);
    return -1;
  }
  // From here the buffer belongs to the caller; nothing in the table refers to it any more.
  return buffer;
}

}  // namespace

// ---- Quantiser ---------------------------------------------------------------------------------

void GifQuantiser::Move(int32_t neuron, double factor, double b, double g, double r) {
  // Moves the neuron by a fraction of its distance to the colour: with a factor of 0.25, a value
  // of 100 and a target of 200 become 125. A factor of 1 copies the colour.
  double* n = m_network[neuron];
  n[0] -= factor * (n[0] - b);
  n[1] -= factor * (n[1] - g);
  n[2] -= factor * (n[2] - r);
}

// Finds the closest learning neuron, biased against those that win often, and ages every bias.
int32_t GifQuantiser::Contest(double b, double g, double r) {
  double bestDistance = 1e30, bestBiasDistance = 1e30;
  int32_t bestPosition = -1, bestBiasPosition = -1;
  // Starting after the reserved entries keeps black, white and the first sampled colour from ever
  // being chosen and moved.
  for (int32_t i = kNqReserved; i < kNetSize; ++i) {
    const double* n = m_network[i];
    const double distance = std::abs(n[0] - b) + std::abs(n[1] - g) + std::abs(n[2] - r);
    if (distance < bestDistance) {
      bestDistance = distance;
      bestPosition = i;
    }
    // A larger bias makes a neuron look closer. Bias grows for all neurons in proportion to their
    // frequency and drops by 1 for the nearest, so one that keeps being nearest gives way to
    // others.
    const double biasDistance = distance - m_bias[i];
    if (biasDistance < bestBiasDistance) {
      bestBiasDistance = biasDistance;
      bestBiasPosition = i;
    }
    m_freq[i] -= kNqBeta * m_freq[i];
    m_bias[i] += kNqBetaGamma * m_freq[i];
  }
  // The nearest neuron pays for the win, although the one returned is the best after bias; the two
  // can differ.
  m_freq[bestPosition] += kNqBeta;
  m_bias[bestPosition] -= kNqBetaGamma;
  return bestBiasPosition;
}

void GifQuantiser::Learn(const uint32_t* pixels, int32_t count) {
  m_network[0][0] = m_network[0][1] = m_network[0][2] = 0.0;
  m_network[1][0] = m_network[1][1] = m_network[1][2] = 255.0;
  // The learning neurons start as an even grey ramp, from 0 at neuron 3 to about 254 at neuron
  // 255.
  for (int32_t i = kNqReserved; i < kNetSize; ++i)
    m_network[i][0] = m_network[i][1] = m_network[i][2] = (i - kNqReserved) * 255.0 / (kNetSize - kNqReserved);
  for (int32_t i = 0; i < kNetSize; ++i) {
    m_freq[i] = 1.0 / kNetSize;
    m_bias[i] = 0.0;
  }
  if (count < kNqMinPicture) Error_Show("Gif too small");

  // One pixel in thirty is sampled. A 640 x 480 frame has 307200 pixels, so 10240 samples and an
  // interval of 102, which gives 100 decreases over the run.
  const int32_t samples = count / kNqSampleFactor;
  // A small picture gives an interval of 0; learning still has to shrink alpha and the radius.
  const int32_t interval = std::max(1, samples / 100);
  int32_t alpha = kNqInitAlpha;
  int32_t biasRadius = kNqInitBiasRadius;
  int32_t radius = biasRadius >> kNqRadiusBiasShift;
  // A radius of 1 reaches no neighbour, because both bounds of the neighbour loop are exclusive,
  // so it is treated as none.
  if (radius <= 1) radius = 0;
  m_step = kNqPrimes[3];
  for (int32_t k = 0; k < 3; ++k)
    if (count % kNqPrimes[k] != 0) {
      m_step = kNqPrimes[k];
      break;
    }

  int64_t position = 0;
  for (int32_t i = 0; i < samples; ++i) {
    const uint32_t p = pixels[position];
    const double b = p & 0xFF, g = (p >> 8) & 0xFF, r = (p >> 16) & 0xFF;
    // The third reserved colour comes from the first sample, which then matches it exactly below
    // and trains no neuron.
    if (i == 0) {
      m_network[2][0] = b;
      m_network[2][1] = g;
      m_network[2][2] = r;
    }
    int32_t winner = -1;
    // Exact comparison of doubles works here because the reserved entries hold whole numbers that
    // are never moved.
    for (int32_t j = 0; j < kNqReserved && winner < 0; ++j)
      if (m_network[j][0] == b && m_network[j][1] == g && m_network[j][2] == r) winner = j;
    if (winner < 0) winner = Contest(b, g, r);
    if (winner >= kNqReserved) {
      const double a = alpha / kNqAlphaScale;
      Move(winner, a, b, g, r);
      if (radius > 0) {
        const int32_t hi = std::min(winner + radius, kNetSize);
        // The lower bound is exclusive, so the value 2 stops the walk at neuron 3 and leaves the
        // reserved entries alone.
        const int32_t lo = std::max(winner - radius, kNqReserved - 1);
        const double radiusSquared = static_cast<double>(radius) * radius;
        int32_t up = winner + 1, down = winner - 1, q = 0;
        while (up < hi || down > lo) {
          // The pull weakens with distance from the winner. At radius 32 the nearest neighbours (q
          // = 0) get the full factor and those at q = 16 get three quarters of it.
          const double factor = a * (radiusSquared - static_cast<double>(q) * q) / radiusSquared;
          if (up < hi) Move(up++, factor, b, g, r);
          if (down > lo) Move(down--, factor, b, g, r);
          ++q;
        }
      }
    }
    position += m_step;
    while (position >= count) position -= count;
    if ((i + 1) % interval == 0) {
      alpha -= alpha / kNqAlphaDec;
      biasRadius -= biasRadius / kNqRadiusDec;
      radius = biasRadius >> kNqRadiusBiasShift;
      if (radius <= 1) radius = 0;
    }
  }
  BuildColourMap();
}

// Rounds the neurons into the colour map, sorts it by green and indexes where each green run starts.
void GifQuantiser::BuildColourMap() {
  for (int32_t i = 0; i < kNetSize; ++i) {
    for (int32_t c = 0; c < 3; ++c)
      m_colourMap[i][c] = std::clamp(static_cast<int32_t>(m_network[i][c] + 0.5), 0, 255);
    // Sorting moves the rows, so the original neuron number travels along in the fourth column.
    m_colourMap[i][3] = i;
  }
  int32_t previous = 0, start = 0;
  for (int32_t i = 0; i < kNetSize; ++i) {
    int32_t smallest = i, smallValue = m_colourMap[i][1];
    for (int32_t j = i + 1; j < kNetSize; ++j)
      if (m_colourMap[j][1] < smallValue) {
        smallest = j;
        smallValue = m_colourMap[j][1];
      }
    if (smallest != i) std::swap(m_colourMap[i], m_colourMap[smallest]);
    if (smallValue != previous) {
      // Closes the previous green run by storing its middle position. If green 10 fills positions
      // 4 to 6 and green 14 starts at 7, entry 10 becomes (4 + 7) >> 1 = 5, and the unused values
      // 11 to 13 point at 7.
      m_netIndex[previous] = (start + i) >> 1;
      for (int32_t j = previous + 1; j < smallValue; ++j) m_netIndex[j] = i;
      previous = smallValue;
      start = i;
    }
  }
  // No later run closes the last one, so it is closed here against the final position.
  m_netIndex[previous] = (start + kNqMaxNetPos) >> 1;
  for (int32_t j = previous + 1; j < 256; ++j) m_netIndex[j] = kNqMaxNetPos;
}

uint32_t GifQuantiser::Colour(int32_t position) const {
  const int32_t* e = m_colourMap[position];
  return (static_cast<uint32_t>(e[2]) << 16) | (static_cast<uint32_t>(e[1]) << 8) | static_cast<uint32_t>(e[0]);
}

// Searches outwards in both directions from the position indexed by the pixel's green. The map is
// sorted by green, and the green difference alone is a lower bound of the full distance, so a side
// ends once that difference reaches the best distance so far.
int32_t GifQuantiser::Map(uint32_t pixel) const {
  const int32_t b = static_cast<int32_t>(pixel & 0xFF), g = static_cast<int32_t>((pixel >> 8) & 0xFF),
                r = static_cast<int32_t>((pixel >> 16) & 0xFF);
  // The largest possible distance is 3 * 255 = 765, so 1000 guarantees that some entry is
  // accepted.
  int32_t bestDistance = 1000, best = 0;
  int32_t up = m_netIndex[g], down = up - 1;
  auto consider = [&](int32_t position) {
    const int32_t* e = m_colourMap[position];
    int32_t distance = std::abs(e[1] - g) + std::abs(e[0] - b);
    if (distance >= bestDistance) return;
    distance += std::abs(e[2] - r);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = position;
    }
  };
  while (up < kNetSize || down >= 0) {
    if (up < kNetSize) {
      if (m_colourMap[up][1] - g >= bestDistance) {
        up = kNetSize;
      } else {
        consider(up++);
      }
    }
    if (down >= 0) {
      if (g - m_colourMap[down][1] >= bestDistance) {
        down = -1;
      } else {
        consider(down--);
      }
    }
  }
  return best;
}

void GifQuantiser::MapFrame(const uint32_t* pixels, size_t count, uint8_t* out) const {
  // Direct-mapped on the colour's low bits; a key with bit 24 set never matches a pixel.
  constexpr size_t kCacheSize = 1u << 15;
  std::vector<uint32_t> keys(kCacheSize, 0xFFFFFFFFu);
  std::vector<uint8_t> values(kCacheSize);
  for (size_t i = 0; i < count; ++i) {
    const uint32_t p = pixels[i] & 0xFFFFFFu;
    // Two colours may share a slot. The later one replaces the earlier, which costs another search
    // but cannot give a wrong index, since the full colour is compared. The cache lives for one
    // call, so it never outlasts its palette.
    const size_t slot = (p ^ (p >> 15)) & (kCacheSize - 1);
    if (keys[slot] != p) {
      keys[slot] = p;
      values[slot] = static_cast<uint8_t>(Map(p));
    }
    out[i] = values[slot];
  }
}

// ---- Built-ins ---------------------------------------------------------------------------------

int32_t Gif_FixedPaletteIndex(int32_t red, int32_t green, int32_t blue) {
  // Keeps three bits of red, three of green and two of blue. For (200, 100, 50) the levels are 6,
  // 3 and 0, giving 6 * 32 + 3 * 4 + 0 = 204.
  return (red * 8 / 256) * 32 + (green * 8 / 256) * 4 + blue * 4 / 256;
}

void Gif_FreeAll() {
  for (GifFileType*& gif : g_gif.table) {
    if (gif == nullptr) continue;
    const int32_t buffer = GifUserBuffer(gif);
    SavedImage* frames = gif->SavedImages;
    const int frameCount = gif->ImageCount;
    int error = 0;
    // Unlike after an encode, the record still holds the palette made by gif_open and the close
    // frees it, so only the frames are released separately. The buffer goes last, because closing
    // can write to it.
    EGifCloseFile(gif, &error);
    Gif_FreeFrames(frames, frameCount);
    FreeBuffer(buffer);
    gif = nullptr;
  }
  g_gif.table.clear();
}

void F_GifOpen(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  // Set first, so that every early return below answers -1.
  RValue_SetReal(&result, -1.0);
  if (argc < 2) {
    Error_Show("gif_open: must specify dimensions for gif");
    return;
  }
  const int32_t width = QnGetInt32(args, 0), height = QnGetInt32(args, 1);
  if (width < 1 || width > kGifMaxSide || height < 1 || height > kGifMaxSide) return;
  const int32_t slot = Gif_TakeSlot();
  const int32_t buffer = CreateBuffer(kGifBufferSize, kGifBufferGrow, 1);
  if (buffer < 0) return;
  int error = 0;
  GifFileType* gif = EGifOpen(reinterpret_cast<void*>(static_cast<intptr_t>(buffer)), Gif_WriteToBuffer, &error);
  if (gif == nullptr) {
    FreeBuffer(buffer);
    return;
  }
  g_gif.table[static_cast<size_t>(slot)] = gif;
  gif->SWidth = width;
  gif->SHeight = height;
  gif->SColorResolution = 8;
  gif->SBackGroundColor = 0;
  gif->ExtensionBlockCount = 0;
  gif->ExtensionBlocks = nullptr;
  gif->SColorMap = GifMakeMapObject(kGifPaletteSize, nullptr);
  if (gif->SColorMap != nullptr) Gif_FillFixedPalette(gif->SColorMap->Colors);
  if (argc >= 3) {
    const auto colour = static_cast<uint32_t>(QnGetInt32(args, 2));
    // The script's colour has red in its low byte, the reverse of the packed pixels used elsewhere
    // here. The background is stored as the nearest fixed level, not as the exact colour.
    gif->SBackGroundColor = Gif_FixedPaletteIndex(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
  }
  RValue_SetReal(&result, slot);
}

void F_GifAddSurface(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 3, &pad);
  RValue_SetReal(&result, -1.0);
  // The offsets count only when both are given: with four arguments the fourth is ignored. The
  // tests use the script's own argument count, not the padded one.
  const int32_t x = argc >= 5 ? QnGetInt32(args, 3) : 0;
  const int32_t y = argc >= 5 ? QnGetInt32(args, 4) : 0;
  const bool quantise = argc < 6 || QnGetInt32(args, 5) != 0;
  GifFileType* gif = Gif_Lookup(QnGetInt32(args, 0));
  const int32_t surface = QnGetRefChecked(args, 1, kRefTypeSurface, nullptr, false, true);
  if (gif == nullptr || !GR_Surface_Exists(surface) || gif->SColorMap == nullptr) return;
  const int32_t format = GR_Surface_GetFormat(surface);
  if (format != kSurfaceFormatRGBA8) {
    g_DebugConsole->Output("gif_add_surface - can't add surface with format %s, must be %s\n",
                           GR_Surface_FormatName(format), "surface_rgba8unorm");
    return;
  }
  const int32_t delay = QnGetInt32(args, 2);
  int32_t sw = 0, sh = 0;
  uint8_t* pixels = Gif_ReadSurface(surface, &sw, &sh);
  RValue_SetReal(&result, 0.0);
  if (pixels == nullptr) return;

  const int32_t w = gif->SWidth, h = gif->SHeight;
  // Taken from the palette rather than from the script's colour, so that areas off the surface map
  // back to the background index.
  const GifColorType bg = gif->SColorMap->Colors[gif->SBackGroundColor];
  const uint32_t background = (static_cast<uint32_t>(bg.Red) << 16) | (static_cast<uint32_t>(bg.Green) << 8) | bg.Blue;
  // The pixels, the raster and its colour map come from the C heap; a refusal of what is made
  // beside them (the rectangle, the quantiser and its tables) frees them before it unwinds.
  std::vector<uint32_t> rect;
  try {
    rect = Gif_CopyRect(pixels, sw, sh, x, y, w, h, background);
  } catch (const std::bad_alloc&) {
    free(pixels);
    throw;
  }
  free(pixels);

  const size_t area = static_cast<size_t>(w) * static_cast<size_t>(h);
  auto* raster = static_cast<GifByteType*>(malloc(area));
  ColorMapObject* map = nullptr;
  if (raster != nullptr && quantise) {
    try {
      auto quantiser = std::make_unique<GifQuantiser>();
      quantiser->Learn(rect.data(), static_cast<int32_t>(area));
      map = GifMakeMapObject(kGifPaletteSize, nullptr);
      // Colours are copied in sorted order, the same order whose positions MapFrame writes into
      // the raster.
      for (int32_t i = 0; map != nullptr && i < kGifPaletteSize; ++i) {
        const uint32_t c = quantiser->Colour(i);
        map->Colors[i] = GifColorType{static_cast<GifByteType>(c >> 16), static_cast<GifByteType>(c >> 8),
                                      static_cast<GifByteType>(c)};
      }
      quantiser->MapFrame(rect.data(), area, raster);
    } catch (const std::bad_alloc&) {
      free(raster);
      if (map != nullptr) GifFreeMapObject(map);
      throw;
    }
  } else if (raster != nullptr) {
    // Each frame gets its own copy of the palette, because it is freed with the frame while the
    // shared one is freed with the GIF.
    map = GifMakeMapObject(kGifPaletteSize, gif->SColorMap->Colors);
    // Pixels off the surface keep the background index; the copy above gave them its colour, which
    // maps back to that same index.
    for (size_t i = 0; i < area; ++i) {
      const uint32_t p = rect[i];
      raster[i] = static_cast<GifByteType>(Gif_FixedPaletteIndex((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF));
    }
  }
  // The frame is added only once its raster and map exist, so a failed allocation leaves no
  // half-filled frame in the record.
  SavedImage* frame = raster != nullptr && map != nullptr ? GifMakeSavedImage(gif, nullptr) : nullptr;
  if (frame == nullptr) {
    free(raster);
    if (map != nullptr) GifFreeMapObject(map);
    RValue_SetReal(&result, -1.0);
    return;
  }
  frame->ImageDesc.Left = 0;
  frame->ImageDesc.Top = 0;
  frame->ImageDesc.Width = w;
  frame->ImageDesc.Height = h;
  frame->ImageDesc.Interlace = false;
  // The map and the raster now belong to the frame and are released by Gif_FreeFrames.
  frame->ImageDesc.ColorMap = map;
  frame->RasterBits = raster;
  Gif_AddFrameExtensions(frame, delay);
}

void F_GifSave(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 2, &pad);
  RValue_SetReal(&result, -1.0);
  // This ends the GIF whether or not the encode succeeds, and the id may be given out again by a
  // later gif_open.
  const int32_t buffer = Gif_Finish(QnGetInt32(args, 0));
  if (buffer < 0) return;
  IBuffer* out = GetBuffer(buffer);
  if (out != nullptr) out->Save(QnGetString(args, 1), 0, -1);
  // The buffer was only a stage on the way to the file, so it is released here, unlike in
  // gif_save_buffer.
  FreeBuffer(buffer);
  RValue_SetReal(&result, 0.0);
}

void F_GifSaveBuffer(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  // The script receives the buffer index and takes over the buffer; an unknown id or a failed
  // encode gives -1.
  RValue_SetReal(&result, Gif_Finish(QnGetInt32(args, 0)));
}
