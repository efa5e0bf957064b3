// Support_Stream: the memory stream (see the header).
#include "Files/Support/Support_Stream.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "Files/Code/Code_Console.h"
#include "Platform/MemoryManager.h"

namespace {

// A byte stream keeps one block, its capacity and a position; reads and writes start at the
// position and move it on. The block is either owned or borrowed, and that flag decides whether it
// is freed. Numbers are stored low byte first and strings behind a 32-bit length, so data must be
// read back in the order it was written. The contents can also be turned into hex text and back,
// or inflated with zlib into a second stream through repeated reads and writes.
constexpr char kStreamHexDigits[] = "0123456789ABCDEF";

// The -1 for any other character, the terminating zero included, is what ends the pair count in
// ConvertFromString.
int Stream_HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Lets zlib take its working memory from the same manager as the stream blocks. One factor is
// widened first so the product is computed in size_t.
voidpf Stream_ZAlloc(voidpf, uInt items, uInt size) {
  return MemoryManager_Alloc(static_cast<size_t>(items) * size, __FILE__, __LINE__, false);
}

void Stream_ZFree(voidpf, voidpf block) { MemoryManager_Free(block); }

}  // namespace

CStream::CStream(int64_t capacity) {
  if (capacity > 0) {
    m_data = static_cast<uint8_t*>(VL_ALLOC(static_cast<size_t>(capacity)));
    if (m_data != nullptr) m_capacity = capacity;
  }
}

CStream::~CStream() {
  if (!m_borrowed) MemoryManager_Free(m_data);
  m_data = nullptr;
  m_capacity = 0;
}

// The caller's bytes must outlive this stream or its next change of block, as nothing is copied
// here.
void CStream::Borrow(const uint8_t* bytes, int64_t n) {
  if (!m_borrowed) MemoryManager_Free(m_data);
  m_borrowed = true;
  m_data = const_cast<uint8_t*>(bytes);
  m_capacity = bytes != nullptr && n > 0 ? n : 0;
  m_position = 0;
}

// Twice the capacity, or the position plus what is needed when that is more. A borrowed block is
// copied into one of our own first, so growth never writes into someone else's bytes.
bool CStream::Grow(int64_t needed) {
  // With capacity 8 and position 8, one more byte gives max(16, 9) = 16. Capacity can therefore
  // exceed the bytes written.
  const int64_t wanted = std::max(m_capacity * 2, m_position + needed);
  uint8_t* grown;
  if (m_borrowed) {
    grown = static_cast<uint8_t*>(VL_ALLOC(static_cast<size_t>(wanted)));
    if (grown != nullptr && m_data != nullptr) memcpy(grown, m_data, static_cast<size_t>(m_capacity));
  } else {
    grown = static_cast<uint8_t*>(VL_REALLOC(m_data, static_cast<size_t>(wanted)));
  }
  // The fields change only after the allocation succeeds, so a failed growth leaves capacity and
  // position as they were.
  if (grown == nullptr) return false;
  m_borrowed = false;
  m_data = grown;
  m_capacity = wanted;
  return true;
}

// Positions below 0 become 0, but one past the end is kept: with capacity 8, Seek(4, 2) gives 12,
// and a later write of 2 bytes grows the block to max(16, 14) = 16. An unknown origin leaves the
// position alone.
int32_t CStream::Seek(int64_t offset, int32_t origin) {
  switch (origin) {
    case 0: m_position = offset; break;
    case 1: m_position += offset; break;
    case 2: m_position = m_capacity + offset; break;
    default: break;
  }
  if (m_position < 0) m_position = 0;
  return static_cast<int32_t>(m_position);
}

int32_t CStream::Read(void* buffer, int64_t n) {
  if (buffer == nullptr) return 0;
  const int64_t count = std::min(n, Remaining());
  if (count <= 0) return 0;
  memcpy(buffer, m_data + m_position, static_cast<size_t>(count));
  m_position += count;
  return static_cast<int32_t>(count);
}

// A number cut by the end of the data reads its missing high bytes as 0, and the position stops
// at the capacity.
int32_t CStream::ReadInteger() {
  if (Remaining() <= 0) return 0;
  uint8_t bytes[4] = {};
  Read(bytes, 4);
  // The top byte is shifted as unsigned, since shifting it into the sign bit of an int is not
  // portable. If just 01 02 remain, the result is 0x0201 = 513.
  return static_cast<int32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24);
}

int64_t CStream::ReadInteger64() {
  if (Remaining() <= 0) return 0;
  uint8_t bytes[8] = {};
  Read(bytes, 8);
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | bytes[i];
  return static_cast<int64_t>(value);
}

// Copies the bit pattern rather than converting the number, so WriteReal's value comes back bit
// for bit.
double CStream::ReadReal() {
  const int64_t bits = ReadInteger64();
  double value;
  memcpy(&value, &bits, sizeof value);
  return value;
}

// The view points into the stream's own block, without a terminator, and goes stale once the block
// is replaced by growth, Borrow or ConvertFromString. A length beyond the data is cut to what
// remains.
int32_t CStream::ReadStringView(const uint8_t** bytes) {
  *bytes = nullptr;
  const int32_t length = ReadInteger();
  if (length <= 0) return 0;
  const int64_t available = std::min<int64_t>(length, Remaining());
  *bytes = m_data + m_position;
  m_position += available;
  return static_cast<int32_t>(available);
}

char* CStream::ReadString() {
  const uint8_t* bytes;
  const int32_t n = ReadStringView(&bytes);
  if (n == 0) return nullptr;  // length 0 or negative (the length bytes stay consumed)
  char* text = static_cast<char*>(VL_ALLOC(static_cast<size_t>(n) + 1));
  if (text != nullptr) memcpy(text, bytes, static_cast<size_t>(n));
  return text;
}

int32_t CStream::Write(const void* bytes, int64_t n) {
  if (n <= 0 || bytes == nullptr) return 0;
  if (m_capacity - m_position < n && !Grow(n)) return 0;
  memcpy(m_data + m_position, bytes, static_cast<size_t>(n));
  m_position += n;
  return static_cast<int32_t>(n);
}

void CStream::WriteInteger(int32_t value) {
  const uint32_t u = static_cast<uint32_t>(value);
  const uint8_t bytes[4] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
                            static_cast<uint8_t>(u >> 24)};
  Write(bytes, 4);
}

void CStream::WriteInteger64(int64_t value) {
  uint64_t u = static_cast<uint64_t>(value);
  uint8_t bytes[8];
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(u), u >>= 8;
  Write(bytes, 8);
}

void CStream::WriteReal(double value) {
  int64_t bits;
  memcpy(&bits, &value, sizeof bits);
  WriteInteger64(bits);
}

// Null and "" both write just a zero length, so ReadString returns null for either.
void CStream::WriteString(const char* text) {
  WriteBytesWithLength(text, text != nullptr ? static_cast<int32_t>(strlen(text)) : 0);
}

void CStream::WriteBytesWithLength(const char* bytes, int32_t n) {
  WriteInteger(n);
  Write(bytes, n);
}

// Covers the bytes before the position, not the whole capacity, which may include unused room from
// Grow. The byte 0x4F becomes "4F".
char* CStream::ConvertToString() const {
  if (m_position <= 0) return nullptr;
  const int64_t n = std::min(m_position, m_capacity);
  char* text = static_cast<char*>(VL_ALLOC(static_cast<size_t>(n) * 2 + 1));
  if (text == nullptr) return nullptr;
  for (int64_t i = 0; i < n; ++i) {
    text[i * 2] = kStreamHexDigits[m_data[i] >> 4];
    text[i * 2 + 1] = kStreamHexDigits[m_data[i] & 0xF];
  }
  text[n * 2] = '\0';
  return text;
}

// Decodes the leading run of complete hex pairs: "4F1" gives the single byte 0x4F. Null or empty
// text keeps the old contents, while text without a leading pair empties the stream. The text must
// not lie in this stream's block, which is freed before decoding.
void CStream::ConvertFromString(const char* text) {
  if (text == nullptr || *text == '\0') return;
  size_t pairs = 0;
  while (Stream_HexValue(text[pairs * 2]) >= 0 && Stream_HexValue(text[pairs * 2 + 1]) >= 0) ++pairs;
  if (!m_borrowed) MemoryManager_Free(m_data);
  m_borrowed = false;
  m_data = pairs > 0 ? static_cast<uint8_t*>(VL_ALLOC(pairs)) : nullptr;
  m_capacity = m_data != nullptr ? static_cast<int64_t>(pairs) : 0;
  m_position = 0;
  for (int64_t i = 0; i < m_capacity; ++i)
    m_data[i] = static_cast<uint8_t>(Stream_HexValue(text[i * 2]) << 4 | Stream_HexValue(text[i * 2 + 1]));
}

// Returns 0 only when zlib reports the end of its stream; input that runs out earlier gives
// Z_DATA_ERROR. Output written before a failure stays in the output stream.
int32_t CStream::InflateTo(CStream* output) {
  z_stream z{};
  z.zalloc = Stream_ZAlloc;
  z.zfree = Stream_ZFree;
  int status = inflateInit(&z);
  if (status != Z_OK) return status;
  static thread_local uint8_t in[kStreamInflateChunk];
  static thread_local uint8_t out[kStreamInflateChunk];
  bool ended = false;
  while (!ended) {
    const int32_t n = Read(in, kStreamInflateChunk);
    if (n <= 0) break;
    z.next_in = in;
    z.avail_in = static_cast<uInt>(n);
    // A full output buffer may mean zlib holds more, so inflate runs again before new input is
    // read. If nothing was pending it reports Z_BUF_ERROR, which is deliberately not among the
    // failures below.
    do {
      z.next_out = out;
      z.avail_out = kStreamInflateChunk;
      status = inflate(&z, Z_NO_FLUSH);
      if (status == Z_NEED_DICT) status = Z_DATA_ERROR;
      if (status == Z_DATA_ERROR || status == Z_MEM_ERROR) {
        inflateEnd(&z);
        return status;
      }
      const int32_t produced = kStreamInflateChunk - static_cast<int32_t>(z.avail_out);
      if (produced > 0 && output->Write(out, produced) != produced) {
        inflateEnd(&z);
        return -1;
      }
      if (status == Z_STREAM_END) ended = true;
    } while (!ended && z.avail_out == 0);
  }
  inflateEnd(&z);
  return ended ? 0 : Z_DATA_ERROR;
}

// Expects a length followed by that many compressed bytes. A length of 0 makes the whole source,
// from its first byte, the compressed data. The caller owns the result; null means inflating
// failed, with the source already moved on.
CStream* ZDecompressStream(CStream* source) {
  auto* output = new CStream(0);
  auto* input = new CStream(0);
  int32_t n = 0;
  if (source->Remaining() > 0) n = source->ReadInteger();
  // A length from the data is trusted only as far as the bytes that follow it.
  const int64_t left = source->Remaining();
  if (n < 0 || n > left) n = static_cast<int32_t>(left);
  if (n != 0) {
    // Borrowing avoids a copy, and deleting the input later leaves the source's block alone.
    input->Borrow(source->Data() + source->Position(), n);
    source->Seek(n, 1);
  } else {
    input->Write(source->Data(), source->GetSize());
    // The write left the position at the end, where InflateTo would find nothing to read.
    input->Seek(0, 0);
    source->Seek(0, 2);
  }
  g_DebugConsole->Output("ZDecompressStream %d\n", n);
  if (input->InflateTo(output) != 0) {
    delete input;
    delete output;
    return nullptr;
  }
  g_DebugConsole->Output("Done ZDecompressStream\n");
  delete input;
  // Rewinds so the caller reads from the first inflated byte.
  output->Seek(0, 0);
  return output;
}
