// Support_Stream: CStream, a growable byte stream in memory with one position for reading and
// writing. The data-structure text form is built and parsed in it, and the sprite loader inflates
// zlib-compressed image data through ZDecompressStream.
//
// Owns: its data block (unless borrowed), the capacity and the position.
// Does not: keep a separate length: a stream filled by writing holds bytes 0 to position - 1; one
// filled from text or another stream has capacity equal to its content.
// Threads: a stream belongs to its caller; nothing is shared.
//
// Invariant: 0 <= capacity, and every read is bounded by capacity - position, so bytes from
// outside (texts, compressed blocks) never make a read leave the data; reads past the end give 0,
// an empty count or a null text.
#pragma once

#include <cstdint>

constexpr int32_t kStreamInflateChunk = 16384;

class CStream {
 public:
  explicit CStream(int64_t capacity = 0);
  ~CStream();
  CStream(const CStream&) = delete;
  CStream& operator=(const CStream&) = delete;

  int32_t GetSize() const { return static_cast<int32_t>(m_capacity); }
  int64_t Position() const { return m_position; }
  const uint8_t* Data() const { return m_data; }
  // Bytes between the position and the capacity (0 when the position is past it).
  int64_t Remaining() const { return m_position < m_capacity ? m_capacity - m_position : 0; }

  // Origin 0 start, 1 current, 2 end; another origin leaves the position.
  int32_t Seek(int64_t offset, int32_t origin);
  int32_t Read(void* buffer, int64_t n);
  int32_t ReadInteger();
  int64_t ReadInteger64();
  double ReadReal();
  // A new zero-terminated text (MemoryManager_Free), null for length 0 or below. The length comes
  // from the up to 4 bytes that remain; at most the bytes left are copied.
  char* ReadString();
  // Reads a string's length and bytes as ReadString does, without the terminator block: the
  // length actually available (0 for a negative length), with *bytes pointing into the data.
  int32_t ReadStringView(const uint8_t** bytes);

  int32_t Write(const void* bytes, int64_t n);
  void WriteInteger(int32_t value);
  void WriteInteger64(int64_t value);
  void WriteReal(double value);
  void WriteString(const char* text);
  // Length then bytes, for texts that are not zero-terminated.
  void WriteBytesWithLength(const char* bytes, int32_t n);

  // A new text of two upper-case hex digits per byte before the position; null when none.
  char* ConvertToString() const;
  // Replaces the data with the bytes of the longest prefix of whole hex-digit pairs; position 0.
  // An empty or null text leaves the stream unchanged.
  void ConvertFromString(const char* text);

  // Inflates a zlib stream from the position into the output; 0 on success, else a zlib code.
  int32_t InflateTo(CStream* output);

  // Makes the stream a view of someone else's bytes (never freed by the stream).
  void Borrow(const uint8_t* bytes, int64_t n);

 private:
  bool Grow(int64_t needed);

  bool m_borrowed = false;
  int64_t m_capacity = 0;
  int64_t m_position = 0;
  uint8_t* m_data = nullptr;
};

// Reads a 32-bit length n at the source's position and inflates the n bytes after it (n = 0: the
// whole source). A new stream with the inflated bytes from 0 (position 0), or null on a corrupt
// or truncated block.
CStream* ZDecompressStream(CStream* source);
