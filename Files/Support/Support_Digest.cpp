// Support_Digest: MD5, SHA-1 and CRC-32 (see the header).
//
// MD5 and SHA-1 keep the reference implementations' structure: 64-byte blocks filled by Update,
// one transform per full block, padding with 0x80 and zeros to 56 bytes modulo 64 and the 64-bit
// bit length (little-endian for MD5, big-endian for SHA-1).
#include "Files/Support/Support_Digest.h"

#include <array>
#include <cstring>

// ---- Constants ------------------------------------------------------------------------------------

namespace {

// Computes MD5 and SHA-1 over a context and CRC-32 over a plain running register. A digest needs
// its Init, then Update calls in message order, then its Final; the context carries the chaining
// state, the bit count and the partly filled block, so the message may be split anywhere. The
// file-local transforms fold one 64-byte block at a time into that state. The CRC functions need
// no set-up call and share only a constant table.
constexpr uint32_t kCrc32Polynomial = 0xEDB88320u;
constexpr size_t kDigestBlockBytes = 64;
constexpr size_t kDigestLengthAt = 56;

// Entry i is what remains after shifting the byte i out of the register, low bit first, with the
// polynomial XORed in whenever a 1 falls out. For i = 128 the 1 falls out on the eighth shift, so
// the entry is the polynomial itself.
constexpr std::array<uint32_t, 256> BuildCrc32Table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ kCrc32Polynomial : c >> 1;
    table[i] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kCrc32Table = BuildCrc32Table();

// Per-round shift amounts and sine constants of RFC 1321.
constexpr uint32_t kMd5Shift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
constexpr uint32_t kMd5Sine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

constexpr uint32_t kSha1Round[4] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};

}  // namespace

// ---- File-local helpers ---------------------------------------------------------------------------

namespace {

// n must stay within 1 to 31: with 0 the right shift would be by 32, which is undefined for a
// 32-bit value.
uint32_t Digest_Rotl(uint32_t x, uint32_t n) { return (x << n) | (x >> (32 - n)); }

void MD5Transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t x[16];
  // Building words byte by byte gives the same result on any host byte order and needs no
  // alignment, which matters because MD5Update passes pointers straight into the caller's data.
  for (int i = 0; i < 16; ++i)
    x[i] = static_cast<uint32_t>(block[i * 4]) | (static_cast<uint32_t>(block[i * 4 + 1]) << 8) |
           (static_cast<uint32_t>(block[i * 4 + 2]) << 16) | (static_cast<uint32_t>(block[i * 4 + 3]) << 24);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (uint32_t i = 0; i < 64; ++i) {
    uint32_t f;
    uint32_t g;
    // g picks the message word for the step, and each group of 16 steps visits all 16 words in its
    // own order. Steps 16, 17 and 18 take words 1, 6 and 11.
    if (i < 16) { f = (b & c) | (~b & d); g = i; }
    else if (i < 32) { f = (b & d) | (c & ~d); g = (5 * i + 1) % 16; }
    else if (i < 48) { f = b ^ c ^ d; g = (3 * i + 5) % 16; }
    else { f = c ^ (b | ~d); g = (7 * i) % 16; }
    const uint32_t rotated = Digest_Rotl(a + f + kMd5Sine[i] + x[g], kMd5Shift[i]);
    a = d;
    d = c;
    c = b;
    b = b + rotated;
  }
  // Adding to the old state, rather than replacing it, chains this block to the ones before.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void SHA1ProcessBlock(SHA1Context* context) {
  uint32_t w[80];
  for (int t = 0; t < 16; ++t)
    w[t] = (static_cast<uint32_t>(context->block[t * 4]) << 24) | (static_cast<uint32_t>(context->block[t * 4 + 1]) << 16) |
           (static_cast<uint32_t>(context->block[t * 4 + 2]) << 8) | static_cast<uint32_t>(context->block[t * 4 + 3]);
  // Stretches the 16 message words to 80. Each new word depends on earlier ones, so the loop must
  // run upwards.
  for (int t = 16; t < 80; ++t) w[t] = Digest_Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
  uint32_t a = context->state[0], b = context->state[1], c = context->state[2], d = context->state[3],
           e = context->state[4];
  for (int t = 0; t < 80; ++t) {
    uint32_t f;
    if (t < 20) f = (b & c) | (~b & d);
    else if (t < 40) f = b ^ c ^ d;
    else if (t < 60) f = (b & c) | (b & d) | (c & d);
    else f = b ^ c ^ d;
    const uint32_t temp = Digest_Rotl(a, 5) + f + e + w[t] + kSha1Round[t / 20];
    e = d;
    d = c;
    c = Digest_Rotl(b, 30);
    b = a;
    a = temp;
  }
  context->state[0] += a;
  context->state[1] += b;
  context->state[2] += c;
  context->state[3] += d;
  context->state[4] += e;
  // Both SHA1Update and SHA1Final rely on this reset to start filling the next block at byte 0.
  context->blockIndex = 0;
}

}  // namespace

// ---- MD5 ------------------------------------------------------------------------------------------

void MD5Init(MD5Context* context) {
  memset(context, 0, sizeof *context);
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
}

void MD5Update(MD5Context* context, const uint8_t* bytes, size_t length) {
  // The count is in bits, so the shift gives bytes and the mask the fill position: after 70 bytes
  // the block already holds 6.
  size_t index = (context->count[0] >> 3) & 0x3F;
  const uint64_t bits = static_cast<uint64_t>(length) << 3;
  const uint32_t before = context->count[0];
  context->count[0] += static_cast<uint32_t>(bits);
  // An unsigned sum smaller than its old value has wrapped, so a carry goes to the high word. The
  // next line adds the bits of the length that did not fit in the low word.
  if (context->count[0] < before) ++context->count[1];
  context->count[1] += static_cast<uint32_t>(bits >> 32);
  size_t i = 0;
  const size_t room = kDigestBlockBytes - index;
  if (length >= room) {
    memcpy(context->block + index, bytes, room);
    MD5Transform(context->state, context->block);
    // Whole blocks are hashed in place; only the first, completed block and the tail pass through
    // the context's buffer.
    for (i = room; i + kDigestBlockBytes <= length; i += kDigestBlockBytes) MD5Transform(context->state, bytes + i);
    index = 0;
  }
  // If no block was completed, i is still 0 and index still marks the old fill position, so the
  // bytes are appended there.
  if (length > i) memcpy(context->block + index, bytes + i, length - i);
}

void MD5Final(MD5Context* context) {
  uint8_t lengthBytes[8];
  // Saved before padding, because MD5Update adds the padding to the count as well.
  for (int i = 0; i < 8; ++i) lengthBytes[i] = static_cast<uint8_t>(context->count[i / 4] >> ((i % 4) * 8));
  const size_t index = (context->count[0] >> 3) & 0x3F;
  // Padding is 1 to 64 bytes, so the 0x80 marker always goes in. With 10 bytes in the block it is
  // 46; with 56 there is no room left before the length, so it is 64.
  const size_t padding = index < kDigestLengthAt ? kDigestLengthAt - index : kDigestLengthAt + kDigestBlockBytes - index;
  static const uint8_t kPadding[64] = {0x80};
  MD5Update(context, kPadding, padding);
  // These 8 bytes complete the block and trigger the last transform. The state is then final, and
  // the context needs MD5Init before another message.
  MD5Update(context, lengthBytes, 8);
  for (int i = 0; i < 16; ++i) context->digest[i] = static_cast<uint8_t>(context->state[i / 4] >> ((i % 4) * 8));
}

// ---- SHA-1 ----------------------------------------------------------------------------------------

void SHA1Init(SHA1Context* context) {
  memset(context, 0, sizeof *context);
  context->state[0] = 0x67452301;
  context->state[1] = 0xEFCDAB89;
  context->state[2] = 0x98BADCFE;
  context->state[3] = 0x10325476;
  context->state[4] = 0xC3D2E1F0;
}

void SHA1Update(SHA1Context* context, const uint8_t* bytes, size_t length) {
  // Tested first, so an empty update after SHA1Final does not mark the context corrupted.
  if (length == 0) return;
  if (context->computed || context->corrupted) {
    context->corrupted = true;
    return;
  }
  for (size_t i = 0; i < length && !context->corrupted; ++i) {
    context->block[context->blockIndex++] = bytes[i];
    context->lengthLow += 8;
    // The low word grows in steps of 8, which divide 2^32, so it lands exactly on 0 when it wraps.
    if (context->lengthLow == 0) {
      ++context->lengthHigh;
      if (context->lengthHigh == 0) context->corrupted = true;  // past 2^64 - 1 bits
    }
    if (context->blockIndex == static_cast<int16_t>(kDigestBlockBytes)) SHA1ProcessBlock(context);
  }
}

int32_t SHA1Final(SHA1Context* context) {
  if (context->corrupted) return 0;
  // A repeated call must not pad again, as that would change the finished digest.
  if (context->computed) return 1;
  // An extra block when fewer than 8 bytes are left for the length.
  context->block[context->blockIndex++] = 0x80;
  // The index already counts the 0x80 byte: 55 message bytes give 56 and fit, while 56 give 57 and
  // need a second block.
  if (context->blockIndex > static_cast<int16_t>(kDigestLengthAt)) {
    while (context->blockIndex < static_cast<int16_t>(kDigestBlockBytes)) context->block[context->blockIndex++] = 0;
    SHA1ProcessBlock(context);
  }
  while (context->blockIndex < static_cast<int16_t>(kDigestLengthAt)) context->block[context->blockIndex++] = 0;
  for (int i = 0; i < 4; ++i) {
    context->block[56 + i] = static_cast<uint8_t>(context->lengthHigh >> (24 - i * 8));
    context->block[60 + i] = static_cast<uint8_t>(context->lengthLow >> (24 - i * 8));
  }
  SHA1ProcessBlock(context);
  memset(context->block, 0, sizeof context->block);
  context->lengthLow = context->lengthHigh = 0;
  context->computed = true;
  return 1;
}

// ---- CRC-32 ---------------------------------------------------------------------------------------

void InitCRC32Table() {}

uint32_t CalcCRC32Continue(uint32_t crc, const uint8_t* bytes, size_t length) {
  // The register's low byte, mixed with the input byte, picks the entry that stands for eight
  // single-bit steps. Zero length returns the register unchanged, and feeding a result back in
  // continues the same message.
  for (size_t i = 0; i < length; ++i) crc = kCrc32Table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

uint32_t CalcCRC32(const void* bytes, size_t length) {
  if (bytes == nullptr) return 0xFFFFFFFFu;
  return CalcCRC32Continue(0xFFFFFFFFu, static_cast<const uint8_t*>(bytes), length);
}

uint32_t CalcCRC32String(const char* text) {
  if (text == nullptr) return 0xFFFFFFFFu;
  return CalcCRC32Continue(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(text), strlen(text));
}
