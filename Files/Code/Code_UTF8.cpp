// Code_UTF8: UTF-8 stepping, decoding, encoding, counting, comparing, case mapping and the
// placeholder formatter (see the header).
#include "Files/Code/Code_UTF8.h"

#include <cstring>
#include <string>

#include "Files/Code/Code_UTF8_CaseTable.h"
#include "Platform/MemoryManager.h"

// ---- Constants -------------------------------------------------------------------------------

namespace {

constexpr uint32_t kUTF8LastBmpCodePoint = 0xFFFF;
// Placeholder texts are printed into 6-byte buffers: "{" and at most four digits survive past
// index 999, the closing brace does not.
constexpr int32_t kPlaceholderFullDigits = 3;
constexpr int32_t kPlaceholderCutDigits = 4;

}  // namespace

// ---- File-local helpers ----------------------------------------------------------------------

namespace {

// The run of a sorted, non-overlapping table that may hold c, or null.
template <size_t N>
const CaseRun* UTF8CaseFindRun(const CaseRun (&runs)[N], uint32_t c) {
  if (c > kUTF8LastBmpCodePoint) return nullptr;
  size_t lo = 0;
  size_t hi = N;
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (runs[mid].first <= c) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo == 0) return nullptr;
  const CaseRun& run = runs[lo - 1];
  if (c > run.last || (c - run.first) % run.stride != 0) return nullptr;
  return &run;
}

template <size_t N>
uint32_t UTF8CaseMap(const CaseRun (&runs)[N], uint32_t c) {
  const CaseRun* run = UTF8CaseFindRun(runs, c);
  return run != nullptr ? static_cast<uint32_t>(static_cast<int32_t>(c) + run->delta) : c;
}

bool UTF8IsDigit(char c) { return c >= '0' && c <= '9'; }

// The placeholder index that the format's bytes at p spell, and the byte count of that
// placeholder's text; -1 when none of the count placeholders "{0}" ... matches there.
// Equivalent to trying "{0}", "{1}", ... in index order: the texts of indices below 1000 are
// whole ("{7}", "{42}"), those from 1000 on are cut to "{" and their first four digits, so the
// first index whose text matches a cut text is that four-digit number itself.
int32_t UTF8PlaceholderAt(const char* p, int32_t count, int32_t* bytes) {
  if (*p != '{' || count <= 0) return -1;
  const char* digits = p + 1;
  int32_t n = 0;
  while (n < kPlaceholderCutDigits && UTF8IsDigit(digits[n])) ++n;
  if (n == 0 || (n > 1 && digits[0] == '0')) return -1;
  int32_t index = 0;
  for (int32_t i = 0; i < n; ++i) index = index * 10 + (digits[i] - '0');
  if (n <= kPlaceholderFullDigits) {
    if (digits[n] != '}' || index >= count) return -1;
    *bytes = n + 2;
    return index;
  }
  if (index >= count) return -1;
  *bytes = n + 1;
  return index;
}

}  // namespace

// ---- Stepping ----------------------------------------------------------------------------------

const char* UTF8_Skip(const char* p, int64_t n, int64_t* stepped) {
  int64_t done = 0;
  while (done < n && *p != '\0') {
    p = UTF8_Next(p);
    ++done;
  }
  if (stepped != nullptr) *stepped = done;
  return p;
}

// ---- Decoding and encoding -------------------------------------------------------------------

uint32_t UTF8_GetChar(const char** p) {
  const auto* s = reinterpret_cast<const uint8_t*>(*p);
  const uint32_t a = s[0];
  if (a < 0x80) {
    if (a != 0) ++*p;
    return a;
  }
  const int32_t width = UTF8_CharWidth(static_cast<uint8_t>(a));
  // A text that ends inside the character: the missing bytes read as zero and the pointer stops
  // at the terminator.
  uint32_t b[3] = {0, 0, 0};
  int32_t i = 1;
  for (; i < width && s[i] != 0; ++i) b[i - 1] = s[i];
  *p += i;
  if (width == 4) return (a & 7) << 18 | (b[0] & 0x3F) << 12 | (b[1] & 0x3F) << 6 | (b[2] & 0x3F);
  if (width == 3) return (a & 0x0F) << 12 | (b[0] & 0x3F) << 6 | (b[1] & 0x3F);
  return (a & 0x1F) << 6 | (b[0] & 0x3F);
}

uint32_t UTF8_PeekChar(const char* p) { return UTF8_GetChar(&p); }

int32_t UTF8_EncodeChar(char* buffer, uint32_t c) {
  auto* out = reinterpret_cast<uint8_t*>(buffer);
  if (c < 0x80) {
    out[0] = static_cast<uint8_t>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<uint8_t>(0xC0 | ((c >> 6) & 0x1F));
    out[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<uint8_t>(0xE0 | ((c >> 12) & 0x0F));
    out[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<uint8_t>(0xF0 | ((c >> 18) & 7));
  out[1] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<uint8_t>(0x80 | (c & 0x3F));
  return 4;
}

void UTF8_AddChar(char** write, uint32_t c) { *write += UTF8_EncodeChar(*write, c); }

// ---- Counting and comparing ------------------------------------------------------------------

int32_t UTF8_Length(const char* text) {
  // The byte length first (the C library's word-wise search), then the continuation bytes
  // (10xxxxxx: bit 7 set, bit 6 clear) counted eight at a time; the same count as a
  // byte-by-byte walk, and no read past the terminator.
  const size_t length = strlen(text);
  const auto* s = reinterpret_cast<const uint8_t*>(text);
  constexpr uint64_t kHighBits = 0x8080808080808080ull;
  size_t continuation = 0;
  size_t i = 0;
  for (; i + sizeof(uint64_t) <= length; i += sizeof(uint64_t)) {
    uint64_t w = 0;
    memcpy(&w, s + i, sizeof w);
    continuation += static_cast<size_t>(__builtin_popcountll(w & ~(w << 1) & kHighBits));
  }
  for (; i < length; ++i) continuation += (s[i] & 0xC0) == 0x80 ? 1 : 0;
  return static_cast<int32_t>(length - continuation);
}

int32_t UTF8_CompareN(const char* a, const char* b, int32_t n) {
  for (;;) {
    const uint32_t ca = UTF8_GetChar(&a);
    const uint32_t cb = UTF8_GetChar(&b);
    if (ca != cb || n < 2) return static_cast<int32_t>(ca) - static_cast<int32_t>(cb);
    if (ca == 0) return 0;
    --n;
  }
}

int32_t UTF8_CompareNoCase(const char* a, const char* b) {
  for (;;) {
    const uint32_t ca = UTF8_GetChar(&a);
    const uint32_t cb = UTF8_GetChar(&b);
    if (UTF8_ToLower(ca) != UTF8_ToLower(cb) || ca == 0) {
      return static_cast<int32_t>(ca) - static_cast<int32_t>(cb);
    }
  }
}

const char* UTF8_FindLastOf2(const char* text, int32_t c1, int32_t c2) {
  const int32_t want1 = static_cast<int8_t>(c1);
  const int32_t want2 = static_cast<int8_t>(c2);
  const char* p = text + strlen(text);
  for (;;) {
    const auto c = static_cast<int32_t>(UTF8_PeekChar(p));
    if (c == want1 || c == want2) return p;
    if (p == text) return nullptr;
    --p;
    while (p > text && UTF8_IsContinuation(static_cast<uint8_t>(*p))) --p;
  }
}

// ---- Case mapping ----------------------------------------------------------------------------

bool UTF8_IsUpper(uint32_t c) { return UTF8CaseFindRun(kCaseToLowerRuns, c) != nullptr; }
bool UTF8_IsLower(uint32_t c) { return UTF8CaseFindRun(kCaseToUpperRuns, c) != nullptr; }
uint32_t UTF8_ToLower(uint32_t c) { return UTF8CaseMap(kCaseToLowerRuns, c); }
uint32_t UTF8_ToUpper(uint32_t c) { return UTF8CaseMap(kCaseToUpperRuns, c); }

// ---- Placeholder formatting -------------------------------------------------------------------

char* String_FormatPlaceholders(const char* format, const char* const* texts, int32_t count, bool escapes,
                                size_t* length) {
  std::string out;
  if (count <= 0) {
    out = format;
  } else {
    const char* pending = format;  // start of the text not yet copied
    const char* p = format;
    while (*p != '\0') {
      int32_t bytes = 0;
      const int32_t index = UTF8PlaceholderAt(p, count, &bytes);
      if (index >= 0) {
        out.append(pending, static_cast<size_t>(p - pending));
        out.append(texts[index] != nullptr ? texts[index] : "");
        p += bytes;
        pending = p;
        continue;
      }
      if (escapes && (*p == '{' || *p == '}') && p[1] == *p) {
        out.append(pending, static_cast<size_t>(p - pending));
        out.push_back(*p);
        p += 2;
        pending = p;
        continue;
      }
      p = UTF8_Next(p);
      while (*p != '\0' && *p != '{' && *p != '}') ++p;
    }
    out.append(pending, static_cast<size_t>(p - pending));
  }
  auto* block = static_cast<char*>(VL_ALLOC_RAW(out.size() + 1));
  if (block == nullptr) return nullptr;
  memcpy(block, out.c_str(), out.size() + 1);
  if (length != nullptr) *length = out.size();
  return block;
}
