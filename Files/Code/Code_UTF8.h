// Code_UTF8: how the engine walks script texts (zero-terminated UTF-8): character widths,
// stepping, decoding and encoding of code points, counting and comparing characters, the
// engine's own case mapping, and the placeholder formatter that turns "{0}", "{1}" ... into
// argument texts.
//
// Owns: the case-mapping tables; no other state.
// Does not: validate UTF-8. Surrogates, code points above 0x10FFFF and stray continuation bytes
// pass through as they are. What it does guarantee: no routine here reads past the terminating
// zero, also when a text ends inside a multi-byte character (a truncated character decodes from
// the bytes that are there, the missing ones counting as zero).
// Case mapping is Unicode's simple mapping of the Basic Multilingual Plane, built into the
// engine, so that it is the same on every machine whatever the locale; code points above 0xFFFF
// are never mapped.
// Threads: none of these keep state; all run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int32_t kUTF8MaxCharBytes = 4;

// ---- Widths and stepping ---------------------------------------------------------------------

// Width of the character that starts with this byte: below 0x80 one byte; (b & 0xF8) == 0xF0
// four; any other byte of 0x80 or more three when bit 5 is set, else two. Continuation bytes
// are taken as lead bytes by this rule.
inline int32_t UTF8_CharWidth(uint8_t lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xF8) == 0xF0) return 4;
  return (lead & 0x20) != 0 ? 3 : 2;
}

inline bool UTF8_IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// The start of the next character: the width of the byte at p further on, but never past the
// terminating zero. At the terminating zero, p itself.
inline const char* UTF8_Next(const char* p) {
  if (*p == '\0') return p;
  const int32_t width = UTF8_CharWidth(static_cast<uint8_t>(*p));
  int32_t i = 1;
  while (i < width && p[i] != '\0') ++i;
  return p + i;
}

// Steps over up to n characters from p; stops early at the terminating zero. *stepped (when
// given) receives the number of characters actually stepped over.
const char* UTF8_Skip(const char* p, int64_t n, int64_t* stepped);

// ---- Decoding and encoding -------------------------------------------------------------------

// Decodes the character at *p and advances *p by its width (only as far as the terminating
// zero). At the terminating zero it answers 0 and does not move.
uint32_t UTF8_GetChar(const char** p);
// Decodes the character at p without advancing.
uint32_t UTF8_PeekChar(const char* p);
// Writes the code point's 1 to 4 bytes at *write and advances it; the caller provides room for
// kUTF8MaxCharBytes.
void UTF8_AddChar(char** write, uint32_t c);
// Writes the code point's 1 to 4 bytes into the buffer (no terminator); answers the count.
int32_t UTF8_EncodeChar(char* buffer, uint32_t c);

// ---- Counting and comparing ------------------------------------------------------------------

// Number of bytes that are not continuation bytes (10xxxxxx): the character count of well-formed
// text.
int32_t UTF8_Length(const char* text);
// Code point by code point: the difference (a's minus b's) of the first differing pair, or of
// the last pair compared. Stops after n characters (at least one pair is compared) or after the
// pair in which a ends.
int32_t UTF8_CompareN(const char* a, const char* b, int32_t n);
// As UTF8_CompareN over whole texts, characters being equal when their lower-case mappings are;
// answers the difference of the code points as read, 0 when both texts end together.
int32_t UTF8_CompareNoCase(const char* a, const char* b);
// The last position of the text, its terminating zero included, whose character equals c1 or c2
// (each taken as a signed 8-bit character, so only ASCII characters match); null when none.
const char* UTF8_FindLastOf2(const char* text, int32_t c1, int32_t c2);

// ---- Case mapping (the engine's own, the same under every locale) -----------------------------

// Whether the code point has a lower-case (upper-case) mapping of its own, that is whether it is
// an upper-case (lower-case) letter. Code points above 0xFFFF answer false.
bool UTF8_IsUpper(uint32_t c);
bool UTF8_IsLower(uint32_t c);
// The simple lower-case (upper-case) mapping; the code point itself when it has none.
uint32_t UTF8_ToLower(uint32_t c);
uint32_t UTF8_ToUpper(uint32_t c);

// ---- Placeholder formatting -------------------------------------------------------------------

// The format with "{0}" replaced by texts[0], "{1}" by texts[1], ... up to count - 1. With
// escapes on, "{{" and "}}" give single braces. With no texts the format is answered unchanged
// (doubled braces stay doubled). Placeholders past the count and lone braces are copied as they
// are. A placeholder text keeps at most 5 characters, so from "{1000}" on the closing brace stays
// behind a replacement ("{1234" is the placeholder of index 1234). The answer is a block from the
// engine allocator that the caller frees with VL_FREE; *length (when given) receives its byte
// length.
char* String_FormatPlaceholders(const char* format, const char* const* texts, int32_t count, bool escapes,
                                size_t* length);
