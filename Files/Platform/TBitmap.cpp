// TBitmap: the bitmap interfaces (see the header).
#include "Files/Platform/TBitmap.h"

#include <cstring>

#include "Platform/MemoryManager.h"

namespace {

// Holds images in one memory block: a 52-byte header, then the pixel rows. A bitmap gets its block
// from the first Lock, from CopyFrom or from Attach, and keeps it until Free, Destroy or a
// replacement. Size and format setters work out the pitch that Lock uses for the allocation and
// for row addresses, so they come before the first Lock. A loader keeps one finished block and
// gives out bitmaps that own copies of it, so loader and bitmaps can be destroyed in either order.
constexpr int32_t kInfoHeaderBytes = 40;

// memcpy makes the store valid at any alignment. Bytes go in the machine's own order, and
// Bitmap_Get32 reads them back the same way.
void Bitmap_Put32(uint8_t* p, uint32_t v) { memcpy(p, &v, sizeof v); }
void Bitmap_Put16(uint8_t* p, uint16_t v) { memcpy(p, &v, sizeof v); }
uint32_t Bitmap_Get32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

void Bitmap_WriteHeader(uint8_t* image, int32_t width, int32_t height) {
  memset(image, 0, kBitmapHeaderBytes);
  // The pixel offset counts from the block's start, without the two signature bytes, so it is 52
  // where a bitmap file has 54.
  Bitmap_Put32(image + 8, kBitmapHeaderBytes);
  Bitmap_Put32(image + 12, kInfoHeaderBytes);
  Bitmap_Put32(image + 16, static_cast<uint32_t>(width));
  Bitmap_Put32(image + 20, static_cast<uint32_t>(height));
  Bitmap_Put16(image + 24, 1);
  Bitmap_Put16(image + 26, 32);
}

int32_t Bitmap_FormatFromBits(int32_t bits) {
  switch (bits) {
    case 1: return 1;
    case 4: return 2;
    case 8: return 3;
    case 15: return 4;
    case 16: return 5;
    case 24: return 6;
    default: return kBitmapFormat32;
  }
}

}  // namespace

void TBitmap::UpdatePitch() {
  switch (m_format) {
    case 1: m_pitch = m_width / 8; break;
    case 2: m_pitch = m_width / 2; break;
    case 3: m_pitch = m_width; break;
    // 15-bit and 16-bit pixels both fill two bytes, so a width of 10 gives a pitch of 20.
    case 4:
    case 5: m_pitch = m_width * 2; break;
    case 6: m_pitch = m_width * 3; break;
    default: m_pitch = m_width * 4; break;
  }
}

void TBitmap::Destroy() {
  Free();
  delete this;
}

// An existing block is neither resized nor given a new header here; Free it first so that the next
// Lock allocates for the new width.
void TBitmap::SetWidth(int32_t width) {
  m_width = width;
  ++m_changes;
  UpdatePitch();
}

void TBitmap::SetHeight(int32_t height) {
  m_height = height;
  ++m_changes;
  UpdatePitch();
}

void TBitmap::SetFormat(int32_t format) {
  m_format = format;
  ++m_changes;
  UpdatePitch();
}

uint8_t* TBitmap::Lock(int32_t row, uint8_t** rowPointer, int32_t* pitch) {
  if (m_image == nullptr) {
    // The product is taken in 64 bits, and a negative height counts as no rows, which leaves a
    // block of just the header.
    const int64_t size = static_cast<int64_t>(m_pitch) * (m_height > 0 ? m_height : 0) + kBitmapHeaderBytes;
    m_image = MemoryManager_Required(static_cast<uint8_t*>(MemoryManager_Alloc(static_cast<size_t>(size), __FILE__, __LINE__, true)));
    m_imageSize = static_cast<int32_t>(size);
    Bitmap_WriteHeader(m_image, m_width, m_height);
    m_pixels = m_image + kBitmapHeaderBytes;
  }
  if (pitch) *pitch = m_pitch;
  if (rowPointer) *rowPointer = m_pixels + static_cast<int64_t>(row) * m_pitch;
  return m_pixels;
}

// The cast is unchecked, so the other bitmap must be a TBitmap.
void TBitmap::CopyFrom(const IBitmap* other) {
  const TBitmap* source = static_cast<const TBitmap*>(other);
  // The copy is made before the old image goes: a refusal (std::bad_alloc) leaves this bitmap as
  // it was.
  uint8_t* copy = nullptr;
  if (source->m_image != nullptr && source->m_imageSize >= kBitmapHeaderBytes) {
    copy = MemoryManager_Required(static_cast<uint8_t*>(
        MemoryManager_Alloc(static_cast<size_t>(source->m_imageSize), __FILE__, __LINE__, false)));
  }
  MemoryManager_Free(m_image);
  m_image = m_pixels = nullptr;
  m_imageSize = 0;
  // These sizes stand when the source has no image; otherwise the copied header replaces them
  // below.
  m_width = source->GetWidth();
  m_height = source->GetHeight();
  if (source->m_image == nullptr || source->m_imageSize < kBitmapHeaderBytes) {
    ++m_changes;
    return;
  }
  m_image = copy;
  memcpy(m_image, source->m_image, static_cast<size_t>(source->m_imageSize));
  m_imageSize = source->m_imageSize;
  m_width = static_cast<int32_t>(Bitmap_Get32(m_image + 16));
  m_height = static_cast<int32_t>(Bitmap_Get32(m_image + 20));
  uint16_t bits;
  memcpy(&bits, m_image + 26, sizeof bits);
  m_format = Bitmap_FormatFromBits(bits);
  UpdatePitch();
  // Images of this build count the pixel-row offset from the image's start.
  m_pixels = m_image + kBitmapHeaderBytes;
  ++m_changes;
}

void TBitmap::Free() {
  MemoryManager_Free(m_image);
  m_image = m_pixels = nullptr;
  m_imageSize = 0;
  ++m_changes;
}

// The block belongs to this bitmap from here on. It must not be null and must start with a filled
// header, because sizes and pixel offset are read from it; the pixels are taken as 32-bit.
void TBitmap::Attach(uint8_t* image, int32_t size) {
  MemoryManager_Free(m_image);
  m_image = image;
  m_imageSize = size;
  m_width = static_cast<int32_t>(Bitmap_Get32(image + 16));
  m_height = static_cast<int32_t>(Bitmap_Get32(image + 20));
  m_pixels = image + Bitmap_Get32(image + 8);
  m_format = kBitmapFormat32;
  m_pitch = m_width * 4;
  ++m_changes;
}

TBitmap* TBitmap_New() { return new TBitmap; }

void BitmapLoader::Destroy() {
  MemoryManager_Free(m_image);
  delete this;
}

// The caller owns the result and ends it with Destroy. Index 0 is the one valid index, and just
// when the loader got its image.
IBitmap* BitmapLoader::GetBitmap(int32_t index) const {
  if (index < 0 || index >= m_count || m_image == nullptr) return nullptr;
  uint8_t* copy = MemoryManager_Required(static_cast<uint8_t*>(MemoryManager_Alloc(static_cast<size_t>(m_imageSize), __FILE__, __LINE__, false)));
  memcpy(copy, m_image, static_cast<size_t>(m_imageSize));
  TBitmap* bitmap = nullptr;
  try {
    bitmap = TBitmap_New();
  } catch (...) {
    MemoryManager_Free(copy);  // a refused bitmap leaves no copy behind
    throw;
  }
  bitmap->Attach(copy, m_imageSize);
  return bitmap;
}

BitmapLoader* BitmapLoader_New(const uint8_t* texels, int32_t width, int32_t height) {
  BitmapLoader* loader = new BitmapLoader;
  if (texels == nullptr || width <= 0 || height <= 0) return loader;
  // A 2 by 3 image has 24 bytes of texels and so a block of 76.
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  auto* image = static_cast<uint8_t*>(MemoryManager_Alloc(bytes + kBitmapHeaderBytes, __FILE__, __LINE__, false));
  if (image == nullptr) return loader;  // refused and reported: a loader of no bitmap
  loader->m_imageSize = static_cast<int32_t>(bytes + kBitmapHeaderBytes);
  loader->m_image = image;
  Bitmap_WriteHeader(loader->m_image, width, height);
  memcpy(loader->m_image + kBitmapHeaderBytes, texels, bytes);
  loader->m_count = 1;
  return loader;
}
