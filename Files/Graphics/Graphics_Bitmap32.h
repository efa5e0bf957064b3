// Graphics_Bitmap32: CBitmap32, a plain 32-bit pixel array (alpha in the top byte) with the image
// functions the sprite code needs: background removal and edge smoothing, rectangles, nearest-
// pixel resizing, opaque bounds, alpha from brightness, and conversion from and to TBitmap.
//
// Owns: its pixels. Threads: any, one bitmap per thread.
#pragma once

#include <cstdint>

class IBitmap;
class TBitmap;

class CBitmap32 {
 public:
  CBitmap32() = default;
  // One opaque colour (0xBBGGRR), sizes below 1 taken as 1.
  CBitmap32(int32_t width, int32_t height, uint32_t colour);
  // A copy of a bitmap of format 7, then the clean-ups.
  CBitmap32(IBitmap* bitmap, bool removeBackground, bool smooth);
  CBitmap32(const CBitmap32& other);
  CBitmap32& operator=(const CBitmap32&) = delete;
  virtual ~CBitmap32();

  static CBitmap32* CreateConverted(IBitmap* bitmap, bool removeBackground, bool smooth);
  static CBitmap32* FromBitmap(IBitmap* bitmap, bool removeBackground, bool smooth, bool only32);
  static CBitmap32* FromRGB(IBitmap* bitmap, bool removeBackground, bool smooth);
  static CBitmap32* FromRect(const CBitmap32* source, int32_t x, int32_t y, int32_t width, int32_t height);

  void GetOpaqueBounds(float bounds[4]) const;
  TBitmap* ToTBitmap() const;
  void SetAlphaFromBrightness(const CBitmap32* other);
  void Resize(int32_t width, int32_t height);

  const uint32_t* GetData(int32_t* byteSize = nullptr) const {
    if (byteSize) *byteSize = m_byteSize;
    return m_pixels;
  }
  uint32_t* Pixels() { return m_pixels; }
  int32_t GetWidth() const { return m_width; }
  int32_t GetHeight() const { return m_height; }
  bool IsValid() const { return m_valid != 0; }

 private:
  void Allocate(int32_t width, int32_t height);
  void CleanUp(bool removeBackground, bool smooth);

  uint8_t m_valid = 0;
  int32_t m_width = 0;
  int32_t m_height = 0;
  int32_t m_byteSize = 0;
  uint32_t* m_pixels = nullptr;
};
