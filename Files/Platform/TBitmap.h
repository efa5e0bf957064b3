// TBitmap: the bitmap interfaces: IBitmap, a general bitmap container with a pixel format whose
// image memory is laid out like a bitmap file without its two-byte signature (a 52-byte header,
// then the pixel rows, unpadded), its implementation TBitmap, and IBitmapLoader / BitmapLoader,
// which hand out bitmaps of one image made from texels.
//
// Owns: each bitmap its image block. Threads: any, one bitmap per thread.
#pragma once

#include <cstdint>

constexpr int32_t kBitmapHeaderBytes = 52;
constexpr int32_t kBitmapFormat32 = 7;

class IBitmap {
 public:
  virtual void Destroy() = 0;
  virtual void SetWidth(int32_t width) = 0;
  virtual int32_t GetWidth() const = 0;
  virtual void SetHeight(int32_t height) = 0;
  virtual int32_t GetHeight() const = 0;
  virtual void SetFormat(int32_t format) = 0;
  virtual int32_t GetFormat() const = 0;
  // Allocates the image when there is none; hands out the row's address and the pitch.
  virtual uint8_t* Lock(int32_t row, uint8_t** rowPointer, int32_t* pitch) = 0;
  virtual void Unlock() = 0;
  virtual void CopyFrom(const IBitmap* other) = 0;
  virtual void Free() = 0;
  virtual IBitmap* GetSource() const = 0;
  // Takes over an image block (header and pixels) made with the engine allocator.
  virtual void Attach(uint8_t* image, int32_t size) = 0;

 protected:
  ~IBitmap() = default;
};

class TBitmap final : public IBitmap {
 public:
  void Destroy() override;
  void SetWidth(int32_t width) override;
  int32_t GetWidth() const override { return m_width; }
  void SetHeight(int32_t height) override;
  int32_t GetHeight() const override { return m_height; }
  void SetFormat(int32_t format) override;
  int32_t GetFormat() const override { return m_format; }
  uint8_t* Lock(int32_t row, uint8_t** rowPointer, int32_t* pitch) override;
  void Unlock() override {}
  void CopyFrom(const IBitmap* other) override;
  void Free() override;
  IBitmap* GetSource() const override { return m_source; }
  void Attach(uint8_t* image, int32_t size) override;

  const uint8_t* Image() const { return m_image; }
  int32_t ImageSize() const { return m_imageSize; }
  int32_t Pitch() const { return m_pitch; }
  int32_t ChangeCount() const { return m_changes; }

 private:
  void UpdatePitch();

  uint8_t* m_image = nullptr;
  IBitmap* m_source = nullptr;
  uint8_t* m_pixels = nullptr;
  int32_t m_imageSize = 0;
  int32_t m_format = kBitmapFormat32;
  int32_t m_width = 0;
  int32_t m_height = 0;
  int32_t m_pitch = 0;
  int32_t m_changes = -1;
};

class IBitmapLoader {
 public:
  virtual void Destroy() = 0;
  virtual bool GetFlag() const = 0;
  virtual int32_t GetCount() const = 0;
  virtual IBitmap* GetBitmap(int32_t index) const = 0;

 protected:
  ~IBitmapLoader() = default;
};

class BitmapLoader final : public IBitmapLoader {
 public:
  void Destroy() override;
  bool GetFlag() const override { return false; }
  int32_t GetCount() const override { return m_count; }
  IBitmap* GetBitmap(int32_t index) const override;

  uint8_t* m_image = nullptr;
  int32_t m_imageSize = 0;
  int32_t m_count = 0;
};

TBitmap* TBitmap_New();
BitmapLoader* BitmapLoader_New(const uint8_t* texels, int32_t width, int32_t height);
