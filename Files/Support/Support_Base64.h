// Support_Base64: the standard base64 encoding (RFC 4648 alphabet, '=' padding) shared by the
// buffer base64 operations, secure map files, sprite data given as text, extension options and
// the base64 built-ins.
//
// Does not: allocate; callers size the output (the encoding of n bytes takes 4 * ceil(n / 3)
// characters and a zero byte).
// Threads: any.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes the encoding and a zero byte. An output too small for the encoding is reported through
// the error path and receives at most an empty text; nothing is written past outSize.
void Base64Encode(const uint8_t* source, size_t count, char* out, size_t outSize);
// Decodes up to the end of the text, the first '=' or the first character outside the alphabet;
// nothing is written past outSize. With terminate, a final partial group leaves the last output
// byte free and a zero byte follows the data when it fits. Answers the data bytes written.
int32_t Base64Decode(const char* text, uint8_t* out, size_t outSize, bool terminate);
// The bytes the text decodes to, counted from its length and the characters of its last group.
int32_t Base64DecodedLength(const char* text);
