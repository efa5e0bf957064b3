// PixelCanvas: drawing, PNG encoding and page packing (see the header).
#include "tools/datawin/PixelCanvas.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace datawin {

namespace {

// Keeps pixels in a row-major array, turns one canvas into PNG bytes and places many canvases on
// square pages. The shapes end in Set, which drops whatever falls outside, so they need no
// clipping of their own. EncodePng reads the rows through At, deflates them and wraps the result
// in chunks. TextureAtlas::Add copies each image onto its last page with Blit and keeps a cursor
// and a row height between calls, so the order of the calls decides where images land.
constexpr int kPngCompression = 9;

void Png_PutU32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// The length counts the data alone, while the CRC also covers the four tag bytes; hence start is
// taken after the length is written.
void Png_PutChunk(std::vector<uint8_t>& out, const char* tag, const std::vector<uint8_t>& data) {
  Png_PutU32(out, static_cast<uint32_t>(data.size()));
  const size_t start = out.size();
  out.insert(out.end(), tag, tag + 4);
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
  Png_PutU32(out, static_cast<uint32_t>(crc));
}

}  // namespace

Rgba PixelCanvas::At(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return kClear;
  return pixels_[static_cast<size_t>(y * width_ + x)];
}

void PixelCanvas::Set(int x, int y, Rgba c) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  pixels_[static_cast<size_t>(y * width_ + x)] = c;
}

void PixelCanvas::FillRect(int x, int y, int w, int h, Rgba c) {
  for (int j = y; j < y + h; ++j)
    for (int i = x; i < x + w; ++i) Set(i, j, c);
}

void PixelCanvas::FillEllipse(int cx, int cy, int rx, int ry, Rgba c) {
  if (rx <= 0 || ry <= 0) return;
  // Integer test of (dx / rx)^2 + (dy / ry)^2 <= 1, on half-pixel centres.
  for (int j = -ry; j <= ry; ++j) {
    for (int i = -rx; i <= rx; ++i) {
      // Both sides are multiplied by rx^2 * ry^2, so no division rounds the edge. With rx = 2 and
      // ry = 1, (2, 0) gives 4 <= 4 and is painted, (1, 1) gives 5 and is not.
      const long lhs = static_cast<long>(i) * i * ry * ry + static_cast<long>(j) * j * rx * rx;
      if (lhs <= static_cast<long>(rx) * rx * ry * ry) Set(cx + i, cy + j, c);
    }
  }
}

void PixelCanvas::Line(int x0, int y0, int x1, int y1, Rgba c) {
  const int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
  const int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
  // Bresenham's error term, with dy held negative so one loop serves every slope and direction.
  // From (0, 0) to (2, 1) it starts at 1 and paints (0, 0), (1, 1), (2, 1).
  int err = dx + dy;
  for (;;) {
    Set(x0, y0, c);
    if (x0 == x1 && y0 == y1) return;
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
}

void PixelCanvas::Outline(Rgba c) {
  // The test reads this copy: against the live pixels, each new outline pixel would count as
  // painted and the outline would spread.
  const std::vector<Rgba> before = pixels_;
  auto painted = [&](int x, int y) {
    return x >= 0 && y >= 0 && x < width_ && y < height_ && (before[static_cast<size_t>(y * width_ + x)] >> 24) != 0;
  };
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      if (painted(x, y)) continue;
      if (painted(x - 1, y) || painted(x + 1, y) || painted(x, y - 1) || painted(x, y + 1)) Set(x, y, c);
    }
  }
}

// Clear pixels are copied too, so the target area is replaced, not blended.
void PixelCanvas::Blit(const PixelCanvas& from, int x, int y) {
  for (int j = 0; j < from.height_; ++j)
    for (int i = 0; i < from.width_; ++i) Set(x + i, y + j, from.At(i, j));
}

bool PixelCanvas::OpaqueBox(int* left, int* top, int* right, int* bottom) const {
  *left = width_;
  *top = height_;
  *right = -1;
  *bottom = -1;
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      if ((At(x, y) >> 24) == 0) continue;
      *left = std::min(*left, x);
      *right = std::max(*right, x);
      *top = std::min(*top, y);
      *bottom = std::max(*bottom, y);
    }
  }
  // right leaves -1 only when a pixel with alpha was found; otherwise the box stays inverted. Both
  // right and bottom are inclusive.
  return *right >= 0;
}

std::vector<uint8_t> PixelCanvas::EncodePng() const {
  // Filter 0 on every row: simple, and the deflate stream alone decides the size.
  std::vector<uint8_t> raw;
  raw.reserve(static_cast<size_t>(height_) * (static_cast<size_t>(width_) * 4 + 1));
  for (int y = 0; y < height_; ++y) {
    raw.push_back(0);
    for (int x = 0; x < width_; ++x) {
      const Rgba c = At(x, y);
      for (int k = 0; k < 4; ++k) raw.push_back(static_cast<uint8_t>(c >> (8 * k)));
    }
  }
  // compressBound gives the worst case for the buffer; compress2 then overwrites packedSize with
  // the real length, which the resize below depends on.
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(packedSize);
  if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), kPngCompression) != Z_OK)
    throw std::runtime_error("PNG compression failed");
  packed.resize(packedSize);

  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  Png_PutU32(header, static_cast<uint32_t>(width_));
  Png_PutU32(header, static_cast<uint32_t>(height_));
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, filter set 0, no interlace
  Png_PutChunk(out, "IHDR", header);
  Png_PutChunk(out, "IDAT", packed);
  Png_PutChunk(out, "IEND", {});
  return out;
}

AtlasPlace TextureAtlas::Add(const PixelCanvas& image) {
  const int w = image.Width() + 2 * kAtlasGap, h = image.Height() + 2 * kAtlasGap;
  // Checked before any state changes, and it guarantees that an empty page has room for the image.
  if (w > pageSize_ || h > pageSize_) throw std::runtime_error("image larger than a texture page");
  if (pages_.empty()) pages_.emplace_back(pageSize_, pageSize_);
  // On a 64-pixel page, 28 x 28 images take 32 x 32 cells: the first lands at (2, 2), the second
  // at (34, 2), the third opens a row at (2, 34).
  if (cursorX_ + w > pageSize_) {
    cursorX_ = 0;
    cursorY_ += rowHeight_;
    rowHeight_ = 0;
  }
  if (cursorY_ + h > pageSize_) {
    pages_.emplace_back(pageSize_, pageSize_);
    cursorX_ = cursorY_ = rowHeight_ = 0;
  }
  AtlasPlace place{static_cast<int>(pages_.size()) - 1, cursorX_ + kAtlasGap, cursorY_ + kAtlasGap};
  pages_.back().Blit(image, place.x, place.y);
  cursorX_ += w;
  rowHeight_ = std::max(rowHeight_, h);
  return place;
}

}  // namespace datawin
