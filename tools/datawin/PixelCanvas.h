// PixelCanvas: the RGBA images the data builder draws its pixel art into, their PNG encoding and
// the packing of many small images onto texture pages.
//
// Owns: pixels in memory. Every result is a pure function of the drawing calls, so the same calls
// give the same bytes on every build (zlib at a fixed level, no time stamps, no text chunks).
// Threads: none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace datawin {

// 0xAABBGGRR, the byte order of the pixels in memory (R, G, B, A).
using Rgba = uint32_t;
constexpr Rgba MakeRgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  return static_cast<Rgba>(r) | static_cast<Rgba>(g) << 8 | static_cast<Rgba>(b) << 16 | static_cast<Rgba>(a) << 24;
}
constexpr Rgba kClear = 0;

class PixelCanvas {
 public:
  PixelCanvas() = default;
  PixelCanvas(int width, int height) : width_(width), height_(height), pixels_(static_cast<size_t>(width * height), kClear) {}

  int Width() const { return width_; }
  int Height() const { return height_; }
  Rgba At(int x, int y) const;
  void Set(int x, int y, Rgba c);  // outside the canvas: ignored
  void FillRect(int x, int y, int w, int h, Rgba c);
  void FillEllipse(int cx, int cy, int rx, int ry, Rgba c);
  void Line(int x0, int y0, int x1, int y1, Rgba c);
  // Paints every clear pixel that touches a painted one (4-neighbourhood) in c.
  void Outline(Rgba c);
  void Blit(const PixelCanvas& from, int x, int y);
  // The smallest box holding every pixel with alpha; false when the canvas is clear.
  bool OpaqueBox(int* left, int* top, int* right, int* bottom) const;

  std::vector<uint8_t> EncodePng() const;

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<Rgba> pixels_;
};

// Shelf packing onto square pages: images go left to right in rows, a new row when one is full,
// a new page when the page is full. Every image keeps a clear border of kAtlasGap pixels, since
// the texture sampler reads around a frame's edges.
struct AtlasPlace {
  int page = 0;
  int x = 0;
  int y = 0;
};

class TextureAtlas {
 public:
  static constexpr int kAtlasGap = 2;
  explicit TextureAtlas(int pageSize) : pageSize_(pageSize) {}
  AtlasPlace Add(const PixelCanvas& image);
  const std::vector<PixelCanvas>& Pages() const { return pages_; }
  int PageSize() const { return pageSize_; }

 private:
  int pageSize_;
  std::vector<PixelCanvas> pages_;
  int cursorX_ = 0;
  int cursorY_ = 0;
  int rowHeight_ = 0;
};

}  // namespace datawin
