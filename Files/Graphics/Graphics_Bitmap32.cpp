// Graphics_Bitmap32: CBitmap32 (see the header).
#include "Files/Graphics/Graphics_Bitmap32.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "Files/Platform/TBitmap.h"

namespace {

// Holds a 32-bit image in one packed array, row by row from the top, with alpha in the top byte of
// each word. The factories and constructors size the array through Allocate, fill it, and those
// that read an IBitmap end in CleanUp, which makes the background transparent. Input they cannot
// use yields a bitmap whose IsValid is false, so callers test that and not the pointer. The other
// methods read or rewrite the same array, and the invalid case makes them return early.
constexpr uint32_t kOpaque = 0xFF000000u;
constexpr uint32_t kSmoothStep = 32;

uint32_t Bitmap32_Alpha(uint32_t p) { return p >> 24; }

}  // namespace

// Drops the old pixels first, so a caller that still needs them must take the pointer away
// beforehand, as Resize does. The new pixels start as zero, fully transparent black.
void CBitmap32::Allocate(int32_t width, int32_t height) {
  free(m_pixels);
  m_width = width;
  m_height = height;
  m_byteSize = width * height * 4;
  m_pixels = static_cast<uint32_t*>(calloc(static_cast<size_t>(width) * static_cast<size_t>(height), 4));
  m_valid = m_pixels != nullptr ? 1 : 0;
}

CBitmap32::CBitmap32(int32_t width, int32_t height, uint32_t colour) {
  Allocate(width < 1 ? 1 : width, height < 1 ? 1 : height);
  // Red and blue change places on the way in: colour 0x0000FF becomes the word 0xFFFF0000.
  const uint32_t word = kOpaque | ((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
  for (int32_t i = 0; i < m_width * m_height; ++i) m_pixels[i] = word;
}

// Takes the source words as they are, alpha included, whereas FromRGB forces every pixel opaque.
// Any other format leaves the bitmap empty and invalid.
CBitmap32::CBitmap32(IBitmap* bitmap, bool removeBackground, bool smooth) {
  if (bitmap == nullptr || bitmap->GetFormat() != kBitmapFormat32 || bitmap->GetWidth() <= 0 || bitmap->GetHeight() <= 0) return;
  Allocate(bitmap->GetWidth(), bitmap->GetHeight());
  for (int32_t y = 0; y < m_height; ++y) {
    uint8_t* row = nullptr;
    int32_t pitch = 0;
    bitmap->Lock(y, &row, &pitch);
    memcpy(m_pixels + static_cast<size_t>(y) * m_width, row, static_cast<size_t>(m_width) * 4);
  }
  bitmap->Unlock();
  CleanUp(removeBackground, smooth);
}

CBitmap32::CBitmap32(const CBitmap32& other) {
  if (!other.IsValid()) return;
  Allocate(other.m_width, other.m_height);
  memcpy(m_pixels, other.m_pixels, static_cast<size_t>(m_byteSize));
}

CBitmap32::~CBitmap32() { free(m_pixels); }

// Works in three passes: clear the background's alpha, recolour the transparent pixels, then
// soften the edge. Without removeBackground nothing happens, whatever smooth says.
void CBitmap32::CleanUp(bool removeBackground, bool smooth) {
  if (!removeBackground || !IsValid()) return;
  const int32_t w = m_width;
  const int32_t h = m_height;
  // The bottom-left pixel names the background; its alpha is masked off so that only colour is
  // compared.
  const uint32_t background = m_pixels[static_cast<size_t>(h - 1) * w] & 0xFFFFFF;
  for (int32_t i = 0; i < w * h; ++i) {
    if ((m_pixels[i] & 0xFFFFFF) == background) m_pixels[i] &= 0xFFFFFF;
  }
  // Transparent pixels take an opaque neighbour's colour so that filtering shows no fringe.
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      uint32_t& p = m_pixels[static_cast<size_t>(y) * w + x];
      // Working in place is sound: only pixels of alpha 0 are written and they keep alpha 0, so a
      // recoloured pixel never serves as a source for the next one. The first opaque neighbour
      // wins, in the order left, right, above, below.
      if (Bitmap32_Alpha(p) != 0) continue;
      const int32_t nx[4] = {x - 1, x + 1, x, x};
      const int32_t ny[4] = {y, y, y - 1, y + 1};
      for (int k = 0; k < 4; ++k) {
        if (nx[k] < 0 || ny[k] < 0 || nx[k] >= w || ny[k] >= h) continue;
        const uint32_t q = m_pixels[static_cast<size_t>(ny[k]) * w + nx[k]];
        if (Bitmap32_Alpha(q) == 0) continue;
        p = q & 0xFFFFFF;
        break;
      }
    }
  }
  if (!smooth) return;
  // The transparent set is frozen before any alpha drops. Otherwise a pixel that falls from 32 to
  // 0 would count as transparent itself and the softening would creep inwards.
  std::vector<uint8_t> transparent(static_cast<size_t>(w) * h);
  for (int32_t i = 0; i < w * h; ++i) transparent[i] = Bitmap32_Alpha(m_pixels[i]) == 0;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      if (!transparent[static_cast<size_t>(y) * w + x]) continue;
      for (int32_t dy = -1; dy <= 1; ++dy) {
        for (int32_t dx = -1; dx <= 1; ++dx) {
          const int32_t px = x + dx;
          const int32_t py = y + dy;
          if (px < 0 || py < 0 || px >= w || py >= h) continue;
          uint32_t& q = m_pixels[static_cast<size_t>(py) * w + px];
          // Each transparent pixel among the eight around it costs a pixel 32 of alpha: three take
          // 255 to 159, and eight stop at 31, since the test prevents a wrap below 0. The
          // transparent pixel itself is also visited, but its 0 fails the test.
          if (Bitmap32_Alpha(q) >= kSmoothStep) q -= kSmoothStep << 24;
        }
      }
    }
  }
}

// Reads formats 6 (three bytes a pixel) and 7 (four, the last ignored). The result is never null
// and belongs to the caller.
CBitmap32* CBitmap32::FromRGB(IBitmap* bitmap, bool removeBackground, bool smooth) {
  CBitmap32* out = new CBitmap32();
  if (bitmap == nullptr || (bitmap->GetFormat() != 6 && bitmap->GetFormat() != 7) || bitmap->GetWidth() <= 0 ||
      bitmap->GetHeight() <= 0) {
    return out;
  }
  out->Allocate(bitmap->GetWidth(), bitmap->GetHeight());
  const int32_t bytes = bitmap->GetFormat() == 6 ? 3 : 4;
  for (int32_t y = 0; y < out->m_height; ++y) {
    uint8_t* row = nullptr;
    int32_t pitch = 0;
    bitmap->Lock(y, &row, &pitch);
    for (int32_t x = 0; x < out->m_width; ++x) {
      const uint8_t* p = row + static_cast<size_t>(x) * bytes;
      out->m_pixels[static_cast<size_t>(y) * out->m_width + x] = kOpaque | p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16);
    }
  }
  bitmap->Unlock();
  out->CleanUp(removeBackground, smooth);
  return out;
}

CBitmap32* CBitmap32::CreateConverted(IBitmap* bitmap, bool removeBackground, bool smooth) {
  if (bitmap == nullptr) return new CBitmap32();
  if (bitmap->GetFormat() == 6 || bitmap->GetFormat() == 7) return FromRGB(bitmap, removeBackground, smooth);
  // Other formats go through a temporary TBitmap, which must outlive the FromRGB call that reads
  // it.
  TBitmap* copy = TBitmap_New();
  copy->CopyFrom(bitmap);
  CBitmap32* out = FromRGB(copy, removeBackground, smooth);
  copy->Destroy();
  return out;
}

CBitmap32* CBitmap32::FromBitmap(IBitmap* bitmap, bool removeBackground, bool smooth, bool only32) {
  return only32 ? new CBitmap32(bitmap, removeBackground, smooth) : CreateConverted(bitmap, removeBackground, smooth);
}

CBitmap32* CBitmap32::FromRect(const CBitmap32* source, int32_t x, int32_t y, int32_t width, int32_t height) {
  CBitmap32* out = new CBitmap32();
  // A rectangle that sticks out is refused, not clipped. The sums are 64-bit so that a huge x plus
  // width cannot wrap round and pass.
  if (source == nullptr || !source->IsValid() || x < 0 || y < 0 || width <= 0 || height <= 0 ||
      static_cast<int64_t>(x) + width > source->m_width || static_cast<int64_t>(y) + height > source->m_height) {
    return out;
  }
  out->Allocate(width, height);
  for (int32_t row = 0; row < height; ++row) {
    memcpy(out->m_pixels + static_cast<size_t>(row) * width, source->m_pixels + static_cast<size_t>(y + row) * source->m_width + x,
           static_cast<size_t>(width) * 4);
  }
  return out;
}

// Gives left, top, right, bottom as inclusive pixel indices: opaque columns 1 to 2 yield 1 and 2,
// a width of right - left + 1. Any alpha above 0 counts as opaque.
void CBitmap32::GetOpaqueBounds(float bounds[4]) const {
  bounds[0] = bounds[1] = bounds[2] = bounds[3] = 0.0f;
  if (!IsValid() || m_width <= 0 || m_height <= 0) return;
  int32_t left = m_width - 1, top = m_height - 1, right = 0, bottom = 0;
  for (int32_t y = 0; y < m_height; ++y) {
    for (int32_t x = 0; x < m_width; ++x) {
      if (Bitmap32_Alpha(m_pixels[static_cast<size_t>(y) * m_width + x]) == 0) continue;
      if (x < left) left = x;
      if (x > right) right = x;
      if (y < top) top = y;
      if (y > bottom) bottom = y;
    }
  }
  if (left > right) return;
  bounds[0] = static_cast<float>(left);
  bounds[1] = static_cast<float>(top);
  bounds[2] = static_cast<float>(right);
  bounds[3] = static_cast<float>(bottom);
}

TBitmap* CBitmap32::ToTBitmap() const {
  if (!IsValid()) return nullptr;
  TBitmap* out = TBitmap_New();
  out->SetFormat(kBitmapFormat32);
  out->SetWidth(m_width);
  out->SetHeight(m_height);
  uint8_t* row = nullptr;
  int32_t pitch = 0;
  uint8_t* pixels = out->Lock(0, &row, &pitch);
  // One copy moves the whole image, which relies on the new bitmap's lines being packed and in the
  // same order as here.
  memcpy(pixels, m_pixels, static_cast<size_t>(m_byteSize));
  out->Unlock();
  return out;
}

// Touches only the area both bitmaps share, from the top-left corner, and can lower alpha but
// never raise it.
void CBitmap32::SetAlphaFromBrightness(const CBitmap32* other) {
  if (!IsValid() || other == nullptr || !other->IsValid()) return;
  const int32_t w = m_width < other->m_width ? m_width : other->m_width;
  const int32_t h = m_height < other->m_height ? m_height : other->m_height;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      uint32_t& p = m_pixels[static_cast<size_t>(y) * m_width + x];
      const uint32_t q = other->m_pixels[static_cast<size_t>(y) * other->m_width + x];
      // The plain mean of the three colour bytes: 0xFF8040 gives (64 + 128 + 255) / 3 = 149, so
      // alpha 255 becomes 149 and alpha 100 stays.
      const uint32_t brightness = ((q & 0xFF) + ((q >> 8) & 0xFF) + ((q >> 16) & 0xFF)) / 3;
      const uint32_t alpha = Bitmap32_Alpha(p) < brightness ? Bitmap32_Alpha(p) : brightness;
      p = (p & 0xFFFFFF) | (alpha << 24);
    }
  }
}

void CBitmap32::Resize(int32_t width, int32_t height) {
  if (!IsValid() || width <= 0 || height <= 0 || (width == m_width && height == m_height)) return;
  uint32_t* old = m_pixels;
  const int32_t oldWidth = m_width;
  const int32_t oldHeight = m_height;
  // Cleared so that Allocate does not free the old pixels, which the loop below still reads.
  m_pixels = nullptr;
  Allocate(width, height);
  for (int32_t y = 0; y < height; ++y) {
    // Rounds down, so the index stays below the old size: from 4 rows to 2, rows 0 and 1 read 0
    // and 2. The 64-bit product keeps large sizes from overflowing.
    const int64_t sy = static_cast<int64_t>(y) * oldHeight / height;
    for (int32_t x = 0; x < width; ++x) {
      const int64_t sx = static_cast<int64_t>(x) * oldWidth / width;
      m_pixels[static_cast<size_t>(y) * width + x] = old[sy * oldWidth + sx];
    }
  }
  free(old);
}
