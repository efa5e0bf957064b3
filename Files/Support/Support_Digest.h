// Support_Digest: the digests of the whole system: MD5 (RFC 1321) and SHA-1 (RFC 3174) for the
// buffer, string and file hash built-ins, and CRC-32 for buffer_crc32 and as the hash of texts
// wherever a text is a hash key.
//
// Owns: the CRC-32 table (built at compile time, so InitCRC32Table has nothing left to do).
// Does not: format digests as text (their users print MD5 byte by byte, SHA-1 word by word).
// Threads: any; contexts belong to their caller and the table is read-only.
#pragma once

#include <cstddef>
#include <cstdint>

struct MD5Context {
  uint32_t count[2];     // bits hashed, low word first
  uint32_t state[4];
  uint8_t block[64];
  uint8_t digest[16];
};

struct SHA1Context {
  uint32_t state[5];     // the digest once computed
  uint32_t lengthLow;    // message length in bits
  uint32_t lengthHigh;
  int16_t blockIndex;
  uint8_t block[64];
  bool computed;
  bool corrupted;
};

void MD5Init(MD5Context* context);
void MD5Update(MD5Context* context, const uint8_t* bytes, size_t length);
// Pads and stores the 16-byte digest in the context.
void MD5Final(MD5Context* context);

void SHA1Init(SHA1Context* context);
// After the digest is computed, or past 2^64 - 1 bits, marks the context corrupted instead.
void SHA1Update(SHA1Context* context, const uint8_t* bytes, size_t length);
// 1 when the digest is in the state words, 0 when the context was corrupted.
int32_t SHA1Final(SHA1Context* context);

// Kept for start-up's order of steps; the table is already built.
void InitCRC32Table();
// CRC-32 register after the bytes (reflected polynomial 0xEDB88320, started at 0xFFFFFFFF, no
// final inversion: the bitwise NOT of the standard CRC-32); map keys hash the 8 bytes of a double
// or a pointer this way. Null bytes give 0xFFFFFFFF.
uint32_t CalcCRC32(const void* bytes, size_t length);
// Continues a running register over more bytes.
uint32_t CalcCRC32Continue(uint32_t crc, const uint8_t* bytes, size_t length);
// The register over the text's bytes without the terminator. A null text gives 0xFFFFFFFF.
uint32_t CalcCRC32String(const char* text);
