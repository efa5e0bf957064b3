// Utility: support routines over the engine allocator.
#include "Files/Code/Code_Utility.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Platform/MemoryManager.h"

namespace {
constexpr size_t kDebugPrintfBytes = 1024;
constexpr uint32_t kMurmurC1 = 0xCC9E2D51;
constexpr uint32_t kMurmurC2 = 0x1B873593;
constexpr uint32_t kMurmurBlockAdd = 0xE6546B64;

// The callers fill only the first length bytes and write no terminator themselves; they rely on
// the extra byte coming back from the allocator as zero.
char* Utility_AllocText(size_t length, const char* source) {
  return static_cast<char*>(MemoryManager_Alloc(length + 1, source, __LINE__, true));
}

// r must lie in 1 to 31: with 0 the right shift would be by 32, which is undefined for a 32-bit
// value.
inline uint32_t Utility_Rotl32(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

inline uint32_t Utility_MurmurMixK(uint32_t k) {
  k *= kMurmurC1;
  k = Utility_Rotl32(k, 15);
  return k * kMurmurC2;
}

inline uint32_t Utility_MurmurFinal(uint32_t h) {
  h ^= h >> 16;
  h *= 0x85EBCA6B;
  h ^= h >> 13;
  h *= 0xC2B2AE35;
  h ^= h >> 16;
  return h;
}
}  // namespace

// Linux keeps the environment as bytes, which the engine treats as UTF-8 throughout.
char* GetEnvUTF8(const char* name) {
  if (name == nullptr) return nullptr;
  const char* value = getenv(name);
  if (value == nullptr) return nullptr;
  const size_t length = strlen(value);
  // Copied because the text getenv returns belongs to the environment and may change with a later
  // setenv.
  char* copy = Utility_AllocText(length, "Files/Code/Code_Utility");
  memcpy(copy, value, length);
  return copy;
}

// Both separators are ASCII, which never occurs inside a multi-byte UTF-8 sequence, so a byte
// scan finds the same position as a character scan.
char* Path_GetDirectory(const char* path, bool keepSeparator) {
  const char* separator = nullptr;
  if (path != nullptr) {
    for (const char* p = path; *p != '\0'; ++p) {
      if (*p == '/' || *p == '\\') separator = p;
    }
  }
  size_t length = 0;
  // For "a/b.txt" the separator is at 1, giving "a/" (2 bytes) or "a" (1 byte). "/x" without its
  // separator gives length 0, still a block to free.
  if (separator != nullptr) length = size_t(separator - path) + (keepSeparator ? 1 : 0);
  char* result = Utility_AllocText(length, "Files/Support/Support_Various");
  if (length > 0) memcpy(result, path, length);
  return result;
}

uint32_t Hash_Murmur3(const void* bytes, size_t length, uint32_t seed) {
  const uint8_t* data = static_cast<const uint8_t*>(bytes);
  const size_t blocks = length / 4;
  uint32_t h = seed;
  for (size_t i = 0; i < blocks; ++i) {
    const uint8_t* b = data + i * 4;
    // Assembled byte by byte, lowest first, so the hash depends on neither the machine's byte
    // order nor the alignment of the data.
    const uint32_t k = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    h ^= Utility_MurmurMixK(k);
    h = Utility_Rotl32(h, 13);
    h = h * 5 + kMurmurBlockAdd;
  }
  const uint8_t* tail = data + blocks * 4;
  uint32_t k = 0;
  // The 1 to 3 bytes left over; for length 7 these are bytes 4 to 6. No rotate or add follows
  // here, unlike in the block loop.
  switch (length & 3) {
    case 3: k ^= uint32_t(tail[2]) << 16; [[fallthrough]];
    case 2: k ^= uint32_t(tail[1]) << 8; [[fallthrough]];
    case 1:
      k ^= tail[0];
      h ^= Utility_MurmurMixK(k);
  }
  // A tail of zero bytes mixes to 0 and leaves h as it was; the length is what tells such inputs
  // apart.
  h ^= uint32_t(length);
  return Utility_MurmurFinal(h);
}

uint32_t Hash_String(const char* text) {
  // Same result as for the empty text.
  if (text == nullptr) return Hash_Murmur3(nullptr, 0, 0);
  return Hash_Murmur3(text, strlen(text), 0);
}

bool StrEqual(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return strcmp(a, b) == 0;
}

uint32_t NextPowerOfTwo(uint32_t n) {
  // Decrementing first keeps exact powers: 8 becomes 7, fills to 7, answers 8, while 9 becomes 8,
  // fills to 15, answers 16. 0 wraps to all ones, and the final add brings it back to 0.
  --n;
  n |= n >> 1;
  n |= n >> 2;
  n |= n >> 4;
  n |= n >> 8;
  n |= n >> 16;
  return n + 1;
}

float FloatWrap(float v, float m) {
  if (m <= 0.0f || (v >= 0.0f && v < m)) return v;
  // fmodf keeps the sign of v, hence the added m: for v = -1, m = 4 the steps are -1, 3, 3. The
  // outer fmodf brings sums of m or more back into range: v = 5 gives 1, 5, 1.
  return fmodf(fmodf(v, m) + m, m);
}

char* String_Narrow(const char16_t* text) {
  size_t length = 0;
  if (text != nullptr) {
    while (text[length] != 0) ++length;
  }
  char* result = Utility_AllocText(length, "Files/Base/Common");
  // One byte per unit, so units 128 to 255 come out as single bytes, not as UTF-8.
  for (size_t i = 0; i < length; ++i) result[i] = char(text[i] & 0xFF);
  return result;
}

bool PlatformStub_False() { return false; }

const char* String_Empty() {
  static const char kEmpty[] = "";
  return kEmpty;
}

void DebugConsole_Printf(const char* format, ...) {
  char text[kDebugPrintfBytes];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // Passed through "%s" so that percent signs in the finished text are not read as conversions
  // again.
  if (g_DebugConsole != nullptr) g_DebugConsole->Output("%s", text);
}
