// Support_Base64: base64 encoding and decoding (see the header).
#include "Files/Support/Support_Base64.h"

#include <cstring>

#include "Files/Code/Code_Error.h"

namespace {

// Packs bytes into base64 text and unpacks them again, with no state kept between calls. Encoding
// joins 3 bytes into a 24-bit group and looks up its four 6-bit pieces in this table; decoding
// turns characters back into 6-bit values through Base64_Value and cuts the group into bytes.
// Base64DecodedLength shares that character test, so a buffer can be sized before Base64Decode
// fills it.
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int32_t kBase64NotInAlphabet = -1;

int32_t Base64_Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return kBase64NotInAlphabet;
}

}  // namespace

void Base64Encode(const uint8_t* source, size_t count, char* out, size_t outSize) {
  const size_t encoded = (count + 2) / 3 * 4;
  if (encoded > outSize) {
    Error_Show("base64_encode:: error too small a buffer passed in to base64_encode, encoded size %d, buffer size %d\n",
               static_cast<int>(encoded), static_cast<int>(outSize));
    if (outSize > 0 && out != nullptr) out[0] = '\0';
    return;
  }
  size_t at = 0;
  for (size_t i = 0; i < count; i += 3) {
    const size_t left = count - i;
    // Missing bytes count as zero bits. The single byte 0x4D gives group 0x4D0000, pieces 19 and
    // 16, and so "TQ==".
    const uint32_t group = (static_cast<uint32_t>(source[i]) << 16) |
                           (left > 1 ? static_cast<uint32_t>(source[i + 1]) << 8 : 0) | (left > 2 ? source[i + 2] : 0);
    out[at++] = kBase64Alphabet[(group >> 18) & 63];
    out[at++] = kBase64Alphabet[(group >> 12) & 63];
    out[at++] = left > 1 ? kBase64Alphabet[(group >> 6) & 63] : '=';
    out[at++] = left > 2 ? kBase64Alphabet[group & 63] : '=';
  }
  // An output of exactly the encoding's length has no room for the terminator.
  if (at < outSize) out[at] = '\0';
}

int32_t Base64Decode(const char* text, uint8_t* out, size_t outSize, bool terminate) {
  if (text == nullptr || out == nullptr) return 0;
  size_t written = 0;
  int32_t values[4];
  int32_t filled = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    const int32_t v = Base64_Value(*p);
    if (v == kBase64NotInAlphabet) break;
    values[filled++] = v;
    if (filled < 4) continue;
    const uint32_t group = (static_cast<uint32_t>(values[0]) << 18) | (static_cast<uint32_t>(values[1]) << 12) |
                           (static_cast<uint32_t>(values[2]) << 6) | static_cast<uint32_t>(values[3]);
    for (int k = 0; k < 3 && written < outSize; ++k) out[written++] = static_cast<uint8_t>(group >> (16 - 8 * k));
    filled = 0;
  }
  // Two leftover characters hold 12 bits, enough for one byte, and three hold 18, enough for two.
  // A single one holds only 6 bits and is dropped.
  if (filled >= 2) {
    uint32_t group = 0;
    for (int k = 0; k < filled; ++k) group |= static_cast<uint32_t>(values[k]) << (18 - 6 * k);
    // The zero test keeps outSize - 1 from wrapping to a huge limit.
    const size_t limit = terminate ? (outSize > 0 ? outSize - 1 : 0) : outSize;
    for (int k = 0; k < filled - 1 && written < limit; ++k) out[written++] = static_cast<uint8_t>(group >> (16 - 8 * k));
  }
  if (terminate && written < outSize) out[written] = 0;
  return static_cast<int32_t>(written);
}

int32_t Base64DecodedLength(const char* text) {
  if (text == nullptr) return 0;
  const size_t length = strlen(text);
  if (length == 0) return 0;
  const size_t padded = (length + 3) / 4 * 4;
  int32_t count = static_cast<int32_t>(3 * (padded - 4) / 4);
  // Starts at the group's second character, since the first alone completes no byte. "TWFuTQ=="
  // counts 3 for the first group, 1 for 'Q', then stops at '=': 4 bytes.
  for (size_t i = padded - 3; i < padded && i < length; ++i) {
    if (text[i] == '=' || Base64_Value(text[i]) == kBase64NotInAlphabet) break;
    ++count;
  }
  return count;
}
