// Support_Digest: the digests of the data layer. This is the least form that the value layer
// needs (the CRC-32 of a text, used as the hash key of string values); MD5, SHA-1 and the
// byte-range CRC of the buffer built-ins extend it later.
//
// Owns: the CRC-32 table (built at compile time, so no start-up step is needed).
// Threads: any; the table is read-only.
#pragma once

#include <cstddef>
#include <cstdint>

// CRC-32 register after every byte of the zero-terminated text (reflected polynomial 0xEDB88320,
// started at 0xFFFFFFFF, no final inversion). A null text gives 0xFFFFFFFF.
uint32_t CalcCRC32String(const char* text);
// The same register over n bytes (map keys hash the 8 bytes of a double or a pointer this way).
uint32_t CalcCRC32(const void* bytes, size_t n);
