// RValue_Convert: conversions between value kinds, the number parsers and RValue_Compare.
//
// Numbers are parsed in the "C" locale whatever the process locale says: game texts such as
// "0.5" must read the same on every machine, so the parsers use the _l forms of the C library
// with a C locale object made once.
#include "Files/Code/RValue_Convert.h"

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "Files/Code/Code_Error.h"
#include "Files/Support/Support_Digest.h"

// ---- Constants -------------------------------------------------------------------------------

namespace {

constexpr uint64_t kInt64MinBits = 0x8000000000000000ull;
// 2^63 and 2^31 are powers of two, so they are exact as doubles, while the largest int64 would
// round up to 2^63. The range tests therefore use them as exclusive upper bounds and, negated, as
// inclusive lower bounds.
constexpr double kTwoPow63 = 9223372036854775808.0;
constexpr double kTwoPow31 = 2147483648.0;

// Code points above U+00A0 whose general category (Mc, Zs, Zl, Zp, Cc, Cf, Cs, Co) makes them
// white space to the script number rules; generated from the Unicode 14 character database.
struct CodePointRange {
  // Both ends are inclusive; a single code point has first equal to last.
  uint32_t first;
  uint32_t last;
};
// IsWhiteSpace searches this table by halves, so the ranges must stay in ascending order and must
// not overlap. Entries at or below U+00A0 would have no effect, because the function settles those
// code points before the search.
constexpr CodePointRange kWideSpaceRanges[] = {
    {0xAD, 0xAD}, {0x600, 0x605}, {0x61C, 0x61C}, {0x6DD, 0x6DD}, {0x70F, 0x70F}, {0x890, 0x891},
    {0x8E2, 0x8E2}, {0x903, 0x903}, {0x93B, 0x93B}, {0x93E, 0x940}, {0x949, 0x94C}, {0x94E, 0x94F},
    {0x982, 0x983}, {0x9BE, 0x9C0}, {0x9C7, 0x9C8}, {0x9CB, 0x9CC}, {0x9D7, 0x9D7}, {0xA03, 0xA03},
    {0xA3E, 0xA40}, {0xA83, 0xA83}, {0xABE, 0xAC0}, {0xAC9, 0xAC9}, {0xACB, 0xACC}, {0xB02, 0xB03},
    {0xB3E, 0xB3E}, {0xB40, 0xB40}, {0xB47, 0xB48}, {0xB4B, 0xB4C}, {0xB57, 0xB57}, {0xBBE, 0xBBF},
    {0xBC1, 0xBC2}, {0xBC6, 0xBC8}, {0xBCA, 0xBCC}, {0xBD7, 0xBD7}, {0xC01, 0xC03}, {0xC41, 0xC44},
    {0xC82, 0xC83}, {0xCBE, 0xCBE}, {0xCC0, 0xCC4}, {0xCC7, 0xCC8}, {0xCCA, 0xCCB}, {0xCD5, 0xCD6},
    {0xD02, 0xD03}, {0xD3E, 0xD40}, {0xD46, 0xD48}, {0xD4A, 0xD4C}, {0xD57, 0xD57}, {0xD82, 0xD83},
    {0xDCF, 0xDD1}, {0xDD8, 0xDDF}, {0xDF2, 0xDF3}, {0xF3E, 0xF3F}, {0xF7F, 0xF7F},
    {0x102B, 0x102C}, {0x1031, 0x1031}, {0x1038, 0x1038}, {0x103B, 0x103C}, {0x1056, 0x1057},
    {0x1062, 0x1064}, {0x1067, 0x106D}, {0x1083, 0x1084}, {0x1087, 0x108C}, {0x108F, 0x108F},
    {0x109A, 0x109C}, {0x1680, 0x1680}, {0x1715, 0x1715}, {0x1734, 0x1734}, {0x17B6, 0x17B6},
    {0x17BE, 0x17C5}, {0x17C7, 0x17C8}, {0x180E, 0x180E}, {0x1923, 0x1926}, {0x1929, 0x192B},
    {0x1930, 0x1931}, {0x1933, 0x1938}, {0x1A19, 0x1A1A}, {0x1A55, 0x1A55}, {0x1A57, 0x1A57},
    {0x1A61, 0x1A61}, {0x1A63, 0x1A64}, {0x1A6D, 0x1A72}, {0x1B04, 0x1B04}, {0x1B35, 0x1B35},
    {0x1B3B, 0x1B3B}, {0x1B3D, 0x1B41}, {0x1B43, 0x1B44}, {0x1B82, 0x1B82}, {0x1BA1, 0x1BA1},
    {0x1BA6, 0x1BA7}, {0x1BAA, 0x1BAA}, {0x1BE7, 0x1BE7}, {0x1BEA, 0x1BEC}, {0x1BEE, 0x1BEE},
    {0x1BF2, 0x1BF3}, {0x1C24, 0x1C2B}, {0x1C34, 0x1C35}, {0x1CE1, 0x1CE1}, {0x1CF7, 0x1CF7},
    {0x2000, 0x200F}, {0x2028, 0x202F}, {0x205F, 0x2064}, {0x2066, 0x206F}, {0x3000, 0x3000},
    {0x302E, 0x302F}, {0xA823, 0xA824}, {0xA827, 0xA827}, {0xA880, 0xA881}, {0xA8B4, 0xA8C3},
    {0xA952, 0xA953}, {0xA983, 0xA983}, {0xA9B4, 0xA9B5}, {0xA9BA, 0xA9BB}, {0xA9BE, 0xA9C0},
    {0xAA2F, 0xAA30}, {0xAA33, 0xAA34}, {0xAA4D, 0xAA4D}, {0xAA7B, 0xAA7B}, {0xAA7D, 0xAA7D},
    {0xAAEB, 0xAAEB}, {0xAAEE, 0xAAEF}, {0xAAF5, 0xAAF5}, {0xABE3, 0xABE4}, {0xABE6, 0xABE7},
    {0xABE9, 0xABEA}, {0xABEC, 0xABEC}, {0xD800, 0xF8FF}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB},
    {0x11000, 0x11000}, {0x11002, 0x11002}, {0x11082, 0x11082}, {0x110B0, 0x110B2},
    {0x110B7, 0x110B8}, {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x1112C, 0x1112C},
    {0x11145, 0x11146}, {0x11182, 0x11182}, {0x111B3, 0x111B5}, {0x111BF, 0x111C0},
    {0x111CE, 0x111CE}, {0x1122C, 0x1122E}, {0x11232, 0x11233}, {0x11235, 0x11235},
    {0x112E0, 0x112E2}, {0x11302, 0x11303}, {0x1133E, 0x1133F}, {0x11341, 0x11344},
    {0x11347, 0x11348}, {0x1134B, 0x1134D}, {0x11357, 0x11357}, {0x11362, 0x11363},
    {0x11435, 0x11437}, {0x11440, 0x11441}, {0x11445, 0x11445}, {0x114B0, 0x114B2},
    {0x114B9, 0x114B9}, {0x114BB, 0x114BE}, {0x114C1, 0x114C1}, {0x115AF, 0x115B1},
    {0x115B8, 0x115BB}, {0x115BE, 0x115BE}, {0x11630, 0x11632}, {0x1163B, 0x1163C},
    {0x1163E, 0x1163E}, {0x116AC, 0x116AC}, {0x116AE, 0x116AF}, {0x116B6, 0x116B6},
    {0x11720, 0x11721}, {0x11726, 0x11726}, {0x1182C, 0x1182E}, {0x11838, 0x11838},
    {0x11930, 0x11935}, {0x11937, 0x11938}, {0x1193D, 0x1193D}, {0x11940, 0x11940},
    {0x11942, 0x11942}, {0x119D1, 0x119D3}, {0x119DC, 0x119DF}, {0x119E4, 0x119E4},
    {0x11A39, 0x11A39}, {0x11A57, 0x11A58}, {0x11A97, 0x11A97}, {0x11C2F, 0x11C2F},
    {0x11C3E, 0x11C3E}, {0x11CA9, 0x11CA9}, {0x11CB1, 0x11CB1}, {0x11CB4, 0x11CB4},
    {0x11D8A, 0x11D8E}, {0x11D93, 0x11D94}, {0x11D96, 0x11D96}, {0x11EF5, 0x11EF6},
    {0x13430, 0x13438}, {0x16F51, 0x16F87}, {0x16FF0, 0x16FF1}, {0x1BCA0, 0x1BCA3},
    {0x1D165, 0x1D166}, {0x1D16D, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
    {0xF0000, 0xFFFFD}, {0x100000, 0x10FFFD},
};

}  // namespace

// ---- Global state ----------------------------------------------------------------------------

double g_CompareEpsilon = kDefaultCompareEpsilon;
// Nonzero makes String_ParseReal and String_ParseInt64 refuse text with anything left after the
// number, a trailing space included: "12px" fails, while with zero it reads as 12. Even on that
// refusal the output holds the 12.
uint8_t g_StrictNumberParse = 1;

namespace {
// Default for g_InstanceIdOf that gives no object a number. It keeps the pointer non-null from the
// start, so ConvertInstanceId can call through it without a test.
bool ConvertNoInstances(QnObjectBase*, int32_t*) { return false; }
}  // namespace
// Replaceable hook that turns an object into its int32 number. It returns false when the object
// has none, and then the id it was given must not be read.
InstanceIdFn g_InstanceIdOf = ConvertNoInstances;

// ---- File-local helpers ----------------------------------------------------------------------

namespace {

// The static local is built once, on the first call, and lives until the process ends, so callers
// must not free it.
locale_t ConvertCLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

// Truncation as the processor's double-to-int64 conversion does it: NaN and values outside the
// int64 range give 0x8000000000000000.
int64_t ConvertTruncToInt64(double d) {
  // The test is written as a negated "inside the range" so that NaN, which fails both comparisons,
  // takes the early return too. Casting such a value directly would be undefined behaviour in C++.
  if (!(d >= -kTwoPow63 && d < kTwoPow63)) return static_cast<int64_t>(kInt64MinBits);
  return static_cast<int64_t>(d);
}

// Truncation to int32: NaN and values whose truncation lies outside the int32 range give
// -2147483648.
int32_t ConvertTruncToInt32(double d) {
  // Dropping the fraction first makes the range test act on the number that is really stored:
  // 2147483647.9 becomes 2147483647 and is in range, 2147483648.0 is not.
  double t = std::trunc(d);
  if (!(t >= -kTwoPow31 && t < kTwoPow31)) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(t);
}

// Reads the low half of the 64-bit payload on a little-endian machine. For a reference made by
// RValue_InitAssetRef that is the 24-bit number without the type kept in the upper half; for an
// int64 it cuts the value, so 4294967301 gives 5.
int32_t ConvertLow32(const RValue* v) { return v->v32; }

// Null stands for either a missing record or a record without text. The pointer is borrowed from
// the record and lasts no longer than it does.
const char* ConvertTextOf(const RValue* v) { return v->pRefString ? v->pRefString->text : nullptr; }

// When this returns false the id may be unset, so callers read it only after true.
bool ConvertInstanceId(const RValue* v, int32_t* id) {
  return v->pObj != nullptr && g_InstanceIdOf(v->pObj, id);
}

// 99 lies above every supported base, so it cannot be taken for a digit. ConvertDigitRuns tests
// the character with IsDigitOfBase before it asks for the value.
int ConvertDigitValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// A run after underscores continues the number only when it starts with a digit of the base
// (hexadecimal runs only with an upper-case letter).
bool ConvertStartsRun(int c, int base) {
  // Only the first character of a run is held to this rule; later ones may be lower-case.
  // "0xFF_0f" reads as 65295, but in "0xFF_ff" the number stops before the second "ff".
  if (base == 16) return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
  return IsDigitOfBase(c, base);
}

// Skips the same characters that the C locale counts as white space, so that the sign found here
// is the one the strtoull_l call has already applied.
bool ConvertLeadingMinus(const char* p) {
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  return *p == '-';
}

// Continues the magnitude of an integer over "_"-separated runs of digits ("1_000", "0xFF_FF").
// The magnitude saturates at the unsigned maximum rather than wrapping. Returns the first
// character after the number.
const char* ConvertDigitRuns(const char* p, int base, uint64_t* magnitude) {
  // One round per group: skip the underscores, however many, then take the digits after them. For
  // "1_000" the magnitude enters as 1 and goes 10, 100, 1000.
  while (*p == '_') {
    while (*p == '_') ++p;
    // The underscores are already passed at this point, so the returned position lies after them.
    // "5_" ends at the terminator and reads as 5, while "5_x" ends at the x, which the caller can
    // refuse as trailing text.
    if (!ConvertStartsRun(*p, base)) break;
    for (; IsDigitOfBase(*p, base); ++p) {
      uint64_t next;
      // The checked built-ins report the overflow instead of wrapping. Once the magnitude is at
      // the maximum, multiplying by a base of 2 or more overflows again, so it stays there for the
      // rest of the digits.
      if (__builtin_mul_overflow(*magnitude, static_cast<uint64_t>(base), &next) ||
          __builtin_add_overflow(next, static_cast<uint64_t>(ConvertDigitValue(*p)), &next))
        next = std::numeric_limits<uint64_t>::max();
      *magnitude = next;
    }
  }
  return p;
}

// An unsigned integer as strtoull reads it (white space, sign, saturation), then its "_" runs.
// A minus sign applies to the whole number, runs included. Returns false when no digit was read.
bool ConvertUnsignedWithRuns(const char* text, int base, uint64_t* out, const char** end) {
  char* stop = nullptr;
  // The C function stops at the first underscore, so this yields just the leading group; for a
  // negative text it returns the value negated modulo 2^64.
  uint64_t value = strtoull_l(text, &stop, base, ConvertCLocale());
  *out = value;
  *end = stop;
  // No digit was read, so the end stays at the start of the text. String_ParseReal and
  // String_ParseInt64 rely on the false result to refuse the text or to try its "ref " form.
  if (stop == text) return false;
  if (*stop == '_') {
    // The sign has to come from the text, since an unsigned result cannot show it. For "-1_000"
    // the value arrives as 2^64 - 1, is negated back to 1, grows to 1000, and is negated again,
    // which as an int64 is -1000.
    bool negative = ConvertLeadingMinus(text);
    uint64_t magnitude = negative ? 0 - value : value;
    *end = ConvertDigitRuns(stop, base, &magnitude);
    *out = negative ? 0 - magnitude : magnitude;
  }
  return true;
}

// A signed integer as strtol with a 32-bit long reads it (saturating at the int32 limits), then
// its "_" runs.
bool ConvertInt32WithRuns(const char* text, int base, int32_t* out, const char** end) {
  char* stop = nullptr;
  // Parsing in 64 bits leaves room to see that a number passes the 32-bit limits; the clamps below
  // then do the saturation. "5000000000" gives 2147483647, and so does the hexadecimal text
  // "0xFFFFFFFF", which does not wrap to -1.
  long long wide = strtoll_l(text, &stop, base, ConvertCLocale());
  *end = stop;
  if (wide > std::numeric_limits<int32_t>::max()) wide = std::numeric_limits<int32_t>::max();
  if (wide < std::numeric_limits<int32_t>::min()) wide = std::numeric_limits<int32_t>::min();
  *out = static_cast<int32_t>(wide);
  if (stop == text) return false;
  if (*stop == '_') {
    bool negative = wide < 0;
    // The negation is done in 64 bits, where even the lowest int32, -2147483648, has a positive
    // counterpart.
    uint64_t magnitude = static_cast<uint64_t>(negative ? -wide : wide);
    *end = ConvertDigitRuns(stop, base, &magnitude);
    // The negative side reaches one further than the positive one. "2_147_483_648" is cut to
    // 2147483647, while "-2_147_483_648" keeps its full magnitude and becomes the lowest int32.
    const uint64_t limit = negative ? 0x80000000ull : 0x7FFFFFFFull;
    if (magnitude > limit) magnitude = limit;
    *out = static_cast<int32_t>(negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude));
  }
  return true;
}

// The radix of a "0b" or "0x" text, or 0 for the decimal form.
int ConvertPrefixBase(const char* text) {
  // The first character is tested before the second is read, so an empty text is not read past its
  // terminator. The prefix must be lower-case and at the very start: "-0x10" and " 0x10" get 0 and
  // take the decimal path.
  if (text[0] == '0' && text[1] == 'b') return 2;
  if (text[0] == '0' && text[1] == 'x') return 16;
  return 0;
}

// The match is exact, with lower-case letters and one space. It also guarantees that text + 4
// still lies within the string, which the parsers use as the start of the number.
bool ConvertStartsWithRef(const char* text) { return strncmp(text, "ref ", 4) == 0; }

// The word must be given in lower case, as only the text is folded, and only its letters A to Z,
// so the process locale plays no part.
bool ConvertEqualsIgnoreCase(const char* text, const char* word) {
  for (; *word != 0; ++text, ++word) {
    char c = *text;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // A text shorter than the word fails here, because its terminator differs from the word's next
    // letter; the loop therefore does not run past its end.
    if (c != *word) return false;
  }
  // Refuses a text that merely begins with the word, such as "trueish".
  return *text == 0;
}

// The comparison's own text conversions: they report with "float" and "int64" wording, and only
// for ordering tests.
double CompareText_ToReal(const char* text, bool report, bool* failed) {
  // A failed conversion is told through the flag, because the returned 0 is also a valid number.
  // With report off the failure is silent and the caller decides the order from the flag alone.
  double d = 0.0;
  *failed = !String_ParseReal(text, &d);
  if (*failed) {
    if (report) Error_Show("unable to convert string \"%s\" to float", text);
    return 0.0;
  }
  return d;
}

int64_t CompareText_ToInt64(const char* text, bool report, bool* failed) {
  int64_t i = 0;
  *failed = !String_ParseInt64(text, &i);
  if (*failed) {
    if (report) Error_Show("unable to convert string \"%s\" to int64", text);
    return 0;
  }
  return i;
}

bool CompareText_ToBool(const char* text, bool report, bool* failed) {
  bool b = false;
  *failed = !String_ParseBool(text, &b);
  if (*failed) {
    if (report) Error_Show("unable to convert string \"%s\" to bool", text);
    return false;
  }
  return b;
}

}  // namespace

// ---- Character and number tests ---------------------------------------------------------------

bool IsDigitOfBase(int c, int base) {
  static const char kLower[] = "0123456789abcdef";
  static const char kUpper[] = "0123456789ABCDEF";
  // The zero test keeps a string terminator from counting as a digit, and the base limit keeps the
  // loop within the sixteen characters of the two digit tables.
  if (c == 0 || base <= 0 || base > 16) return false;
  for (int i = 0; i < base; ++i)
    if (c == kLower[i] || c == kUpper[i]) return true;
  return false;
}

bool IsWhiteSpace(uint32_t cp) {
  // Settles the common cases without a search: space, tab to carriage return, U+00A0 and U+2028.
  if (cp == 32 || (cp >= 9 && cp <= 13) || cp == 160 || cp == 8232) return true;
  // What is left up to U+00A0 is not white space, and code points beyond U+10FFFF do not exist in
  // Unicode.
  if (cp <= 160 || cp > 0x10FFFF) return false;
  size_t lo = 0, hi = sizeof kWideSpaceRanges / sizeof kWideSpaceRanges[0];
  // The candidates are the entries from lo up to, but not including, hi. Each step drops the
  // middle entry or returns, so the loop ends. For 0x2003 it lands in the range 0x2000 to 0x200F
  // and returns true.
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (cp < kWideSpaceRanges[mid].first) hi = mid;
    else if (cp > kWideSpaceRanges[mid].last) lo = mid + 1;
    else return true;
  }
  return false;
}

bool IsInfinite(double d) {
  uint64_t bits;
  // Copying the bytes reads the bit pattern without breaking the aliasing rules.
  memcpy(&bits, &d, sizeof bits);
  // All exponent bits set marks infinities of both signs and NaN as well, so this answers true for
  // NaN, unlike std::isinf. Callers that must tell them apart need a separate NaN test.
  return (bits & 0x7FF0000000000000ull) == 0x7FF0000000000000ull;
}

// ---- Parsers ---------------------------------------------------------------------------------

bool String_ParseReal(const char* text, double* out) {
  *out = 0.0;
  // The output is already 0 here, so a caller that goes on after a refusal reads a defined number.
  if (text == nullptr) return false;
  const char* end = text;
  if (int base = ConvertPrefixBase(text)) {
    uint64_t value = 0;
    // Prefixed texts are read as integers and then widened, so "0xFF_FF" gives 65535. The decimal
    // branch knows no underscores: strtod_l stops "1_000" after the 1, which strict parsing
    // refuses, although String_ParseInt64 reads it as 1000.
    bool parsed = ConvertUnsignedWithRuns(text + 2, base, &value, &end);
    *out = static_cast<double>(value);
    if (!parsed) return false;
  } else {
    char* stop = nullptr;
    *out = strtod_l(text, &stop, ConvertCLocale());
    if (stop == text) {
      // A reference's text form ("ref 7") reads as its number.
      if (!ConvertStartsWithRef(text)) return false;
      *out = strtod_l(text + 4, &stop, ConvertCLocale());
      if (stop == text + 4) return false;
    }
    end = stop;
  }
  // The output keeps the number read even when strict parsing refuses the rest, which
  // RValue_ToReal passes on after its report.
  return !(g_StrictNumberParse && *end != 0);
}

bool String_ParseInt64(const char* text, int64_t* out) {
  *out = 0;
  if (text == nullptr) return false;
  int base = ConvertPrefixBase(text);
  // Skips the two prefix characters, which the base 2 read would not accept.
  const char* start = base ? text + 2 : text;
  uint64_t value = 0;
  const char* end = start;
  // The number is read as unsigned and reinterpreted at the end, so the full 64-bit pattern can be
  // written in hexadecimal: "0xFFFFFFFFFFFFFFFF" gives -1.
  bool parsed = ConvertUnsignedWithRuns(start, base ? base : 10, &value, &end);
  // The reference form is tried only after the plain read found no digit and only without a radix
  // prefix; "ref 7" then gives 7.
  if (!parsed && base == 0 && ConvertStartsWithRef(text))
    parsed = ConvertUnsignedWithRuns(text + 4, 10, &value, &end);
  *out = static_cast<int64_t>(value);
  if (!parsed) return false;
  return !(g_StrictNumberParse && *end != 0);
}

bool String_ParseInt32(const char* text, int32_t* out) {
  *out = 0;
  if (text == nullptr) return false;
  int base = ConvertPrefixBase(text);
  const char* start = base ? text + 2 : text;
  const char* end = start;
  // The result is written straight to the output, so "3.7" leaves 3 there although the call
  // returns false at the point.
  bool parsed = ConvertInt32WithRuns(start, base ? base : 10, out, &end);
  if (!parsed && base == 0 && ConvertStartsWithRef(text)) parsed = ConvertInt32WithRuns(text + 4, 10, out, &end);
  // Integers never accept trailing characters, whatever the strict switch says.
  return parsed && *end == 0;
}

bool String_ParseBool(const char* text, bool* out) {
  *out = false;
  if (text == nullptr) return false;
  double d;
  // Numbers are tried first, so "0.7" is true and "0.5" false; only text that is no number is
  // compared with the two words. The return value tells whether the text was understood, not
  // whether it is true.
  if (String_ParseReal(text, &d)) {
    *out = d > 0.5;
    return true;
  }
  if (ConvertEqualsIgnoreCase(text, "true")) {
    *out = true;
    return true;
  }
  // The output is still false from the start, so a match needs no further store.
  return ConvertEqualsIgnoreCase(text, "false");
}

// ---- Conversions -----------------------------------------------------------------------------

bool RValue_ToBool(const RValue* v) {
  switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
      // Booleans are stored as the doubles 0.0 and 1.0, so they share the threshold for reals.
      // 0.5, negative numbers and NaN are false.
      return v->val > 0.5;
    case VALUE_STRING: {
      const char* text = ConvertTextOf(v);
      if (text == nullptr) return false;
      bool b;
      if (!String_ParseBool(text, &b)) {
        Error_Show("unable to convert string \"%s\" to bool", text);
        return false;
      }
      return b;
    }
    case VALUE_ARRAY:
      Error_Show("bool argument is array");
      return false;
    case VALUE_PTR:
    case VALUE_OBJECT:
      // Reads the object pointer through the union's ptr member; a non-null pointer is true,
      // whatever it points at.
      return v->ptr != nullptr;
    case VALUE_UNDEFINED:
      return false;
    case VALUE_INT32:
    case VALUE_REF:
      // Positive rather than nonzero: -1 is false, and so is a reference whose low half is 0.
      return ConvertLow32(v) > 0;
    case VALUE_INT64:
      return v->v64 > 0;
    case VALUE_UNSET:
      Error_Show("bool argument is unset");
      return false;
    default:
      Error_Show("bool argument incorrect type %d", static_cast<int>(RValue_Kind(v)));
      return false;
  }
}

double RValue_ToReal(const RValue* v) {
  switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
      return v->val;
    case VALUE_STRING: {
      const char* text = ConvertTextOf(v);
      if (text == nullptr) return 0.0;
      double d;
      // The parser has set d even on failure, so the value returned after the report is defined:
      // 12 for "12px" under strict parsing, 0 for a text without a number.
      if (!String_ParseReal(text, &d)) Error_Show("unable to convert string \"%s\" to number", text);
      return d;
    }
    case VALUE_OBJECT: {
      int32_t id;
      // An object counts as a number only when the hook knows one for it; otherwise it leaves the
      // switch and is reported like the other kinds that do not convert.
      if (ConvertInstanceId(v, &id)) return id;
      break;
    }
    case VALUE_INT32:
    case VALUE_REF:
      return ConvertLow32(v);
    case VALUE_INT64:
      return static_cast<double>(v->v64);
    case VALUE_UNSET:
      Error_Show("REAL argument is unset");
      return 0.0;
    default:
      break;
  }
  Error_Show("REAL argument incorrect type %s", RValue_KindName(v));
  return 0.0;
}

int32_t RValue_ToInt32(const RValue* v) {
  switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
      // Rounds toward zero: 3.7 gives 3 and -3.7 gives -3.
      return ConvertTruncToInt32(v->val);
    case VALUE_STRING: {
      const char* text = ConvertTextOf(v);
      if (text == nullptr) return 0;
      int32_t i;
      // Text follows stricter rules than reals: "3.7" is reported, because the integer parser
      // stops at the point, though 3 is still returned.
      if (!String_ParseInt32(text, &i)) Error_Show("unable to convert string \"%s\" to integer", text);
      return i;
    }
    case VALUE_ARRAY:
      Error_Show("I32 argument is array");
      return 0;
    case VALUE_PTR:
    case VALUE_INT32:
    case VALUE_REF:
    case VALUE_INT64:
      // Wider payloads are cut to their low 32 bits without a report, unlike reals and texts,
      // which go to a limit value.
      return ConvertLow32(v);
    case VALUE_UNDEFINED:
      Error_Show("I32 argument is undefined");
      return 0;
    case VALUE_OBJECT: {
      int32_t id;
      if (ConvertInstanceId(v, &id)) return id;
      break;
    }
    case VALUE_UNSET:
      Error_Show("I32 argument is unset");
      return 0;
    default:
      break;
  }
  Error_Show("I32 argument incorrect type %d", static_cast<int>(RValue_Kind(v)));
  return 0;
}

int64_t RValue_ToInt64(const RValue* v) {
  switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL: {
      double d = v->val;
      // NaN and the infinities are settled before the general truncation, which would turn each of
      // them into the lowest int64. Finite values out of range still get that result: 1e19 gives
      // the lowest int64, while positive infinity gives the highest.
      if (std::isnan(d)) return 0;
      if (std::isinf(d)) return d > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
      return ConvertTruncToInt64(d);
    }
    case VALUE_STRING: {
      const char* text = ConvertTextOf(v);
      if (text == nullptr) return 0;
      int64_t i;
      if (!String_ParseInt64(text, &i)) Error_Show("unable to convert string \"%s\" to int64", text);
      return i;
    }
    case VALUE_ARRAY:
      Error_Show("INT64 argument is array");
      return 0;
    case VALUE_PTR:
    case VALUE_INT64:
      return v->v64;
    case VALUE_UNDEFINED:
      Error_Show("I64 argument is undefined");
      return 0;
    case VALUE_OBJECT: {
      int32_t id;
      if (ConvertInstanceId(v, &id)) return id;
      break;
    }
    case VALUE_INT32:
    case VALUE_REF:
      return ConvertLow32(v);
    case VALUE_UNSET:
      Error_Show("I64 argument is unset");
      return 0;
    default:
      break;
  }
  Error_Show("I64 argument incorrect type %d", static_cast<int>(RValue_Kind(v)));
  return 0;
}

void* RValue_ToPtr(const RValue* v) {
  switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
      return reinterpret_cast<void*>(static_cast<intptr_t>(ConvertTruncToInt64(v->val)));
    case VALUE_STRING: {
      const char* text = ConvertTextOf(v);
      if (text == nullptr) return nullptr;
      // The text is read as a hexadecimal address with or without "0x", so "10" means 16. Nothing
      // is reported for a bad text; one without digits gives null.
      return reinterpret_cast<void*>(static_cast<intptr_t>(strtoll_l(text, nullptr, 16, ConvertCLocale())));
    }
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_OBJECT:
    case VALUE_INT64:
      // These four kinds share the eight payload bytes, so one read serves them. The result is
      // borrowed: no count is taken, and for an array it is the address of its RefArray record.
      return v->ptr;
    case VALUE_INT32:
    case VALUE_REF:
      return reinterpret_cast<void*>(static_cast<intptr_t>(ConvertLow32(v)));
    case VALUE_UNDEFINED:
      Error_Show("PTR argument is undefined");
      return nullptr;
    case VALUE_UNSET:
      Error_Show("PTR argument is unset");
      return nullptr;
    default:
      Error_Show("PTR argument incorrect type %d", static_cast<int>(RValue_Kind(v)));
      return nullptr;
  }
}

// Strings hash by content, so equal texts in different records agree. Kinds without a case of
// their own use the raw payload bits, so the real 1.0 and the int64 1 give different results.
int64_t RValue_ToHash(const RValue* v) {
  switch (RValue_Kind(v)) {
    case VALUE_STRING:
      return v->pRefString ? CalcCRC32String(v->pRefString->text) : 0;
    case VALUE_UNDEFINED:
      return 1;
    case VALUE_INT32:
      // The int32 is sign-extended from its own half, so whatever the upper half of the payload
      // holds cannot affect the result.
      return ConvertLow32(v);
    case VALUE_UNSET:
      Error_Show("HASH argument is unset");
      return v->v64;
    default:
      return v->v64;
  }
}

uint32_t RValue_ToHash32(const RValue* v) {
  switch (RValue_Kind(v)) {
    case VALUE_REAL:
      // Unlike RValue_ToHash, a real hashes by its whole part, so 5.0 agrees with the int32 and
      // int64 value 5, and 5.2 and 5.9 share a hash.
      return static_cast<uint32_t>(ConvertTruncToInt32(v->val));
    case VALUE_STRING:
      return v->pRefString ? CalcCRC32String(v->pRefString->text) : 0;
    case VALUE_ARRAY:
      // An array hashes by the address of its element block, not by its contents, so the hash
      // changes when that block is replaced.
      return v->pRefArray ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(v->pRefArray->items)) : 0;
    case VALUE_UNDEFINED:
      return 1;
    case VALUE_UNSET:
      Error_Show("HASH argument is unset");
      return static_cast<uint32_t>(v->v64);
    default:
      return static_cast<uint32_t>(v->v64);
  }
}

// ---- Comparison ------------------------------------------------------------------------------

namespace {

// Groups the kinds by how CompareNumeric treats them. Whatever is kCmpOther is left to the later
// rules of RValue_Compare.
enum CompareClass { kCmpReal, kCmpBool, kCmpI32, kCmpRef, kCmpI64, kCmpString, kCmpOther };

CompareClass CompareClassOf(uint32_t kind) {
  switch (kind) {
    case VALUE_REAL: return kCmpReal;
    case VALUE_BOOL: return kCmpBool;
    case VALUE_INT32: return kCmpI32;
    case VALUE_REF: return kCmpRef;
    case VALUE_INT64: return kCmpI64;
    case VALUE_STRING: return kCmpString;
    default: return kCmpOther;
  }
}

bool CompareIsRealLike(CompareClass c) { return c == kCmpReal || c == kCmpBool; }
bool CompareIsI32Like(CompareClass c) { return c == kCmpI32 || c == kCmpRef; }

int CompareEpsilonTest(double d, double epsilon) {
  // With an epsilon of 0.001 a difference of 0.0005 counts as equal and -0.5 gives -1. NaN fails
  // both tests and comes out as 1, so callers that want another answer must check for it first.
  if (std::fabs(d) <= epsilon) return 0;
  return d < 0 ? -1 : 1;
}

template <typename T>
int CompareSign(T a, T b) {
  // Compares instead of subtracting, since the difference of two distant int64 values could
  // overflow.
  return a == b ? 0 : (a < b ? -1 : 1);
}

// d = a - b, where two infinities (of either sign) count as equal rather than as NaN.
double CompareRealDifference(double a, double b) {
  double d = a - b;
  // Infinity minus infinity of the same sign is NaN and becomes 0 here. Infinity minus negative
  // infinity is infinity and passes unchanged. A NaN operand stays NaN for the caller to handle.
  if (std::isnan(d) && std::isinf(a) && std::isinf(b)) d = 0.0;
  return d;
}

const char* CompareTextOf(const RValue* v) {
  const char* text = v->pRefString ? v->pRefString->text : nullptr;
  return text ? text : "";
}

// The kinds that an array, undefined or unset meets in the "misuse" rows of the table.
bool CompareIsPlainKind(uint32_t kind) {
  switch (kind) {
    case VALUE_REAL:
    case VALUE_OBJECT:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_REF:
      return true;
    default:
      return false;
  }
}

// Numbers, strings and the integer kinds against each other. Returns false when the pair is not
// one of these.
bool CompareNumeric(const RValue* a, const RValue* b, double epsilon, bool report, int* result) {
  // The branches below cover every pairing of the numeric and string classes, so false means that
  // at least one side is kCmpOther. Epsilon counts only where a real takes part or two booleans
  // meet; the integer pairings are exact.
  const CompareClass ca = CompareClassOf(RValue_Kind(a));
  const CompareClass cb = CompareClassOf(RValue_Kind(b));
  bool failed = false;

  if (CompareIsRealLike(ca) && CompareIsRealLike(cb)) {
    double d = CompareRealDifference(a->val, b->val);
    *result = std::isnan(d) ? kCompareIncomparable : CompareEpsilonTest(d, epsilon);
    return true;
  }
  // Reals against 32-bit integers compare in single precision.
  if (ca == kCmpReal && CompareIsI32Like(cb)) {
    // A float holds 24 significant bits, so the int32 16777217 and the real 16777216 both become
    // 16777216 and compare as equal.
    float d = static_cast<float>(a->val) - static_cast<float>(b->v32);
    *result = CompareEpsilonTest(d, epsilon);
    return true;
  }
  if (CompareIsI32Like(ca) && cb == kCmpReal) {
    float d = static_cast<float>(a->v32) - static_cast<float>(b->val);
    *result = CompareEpsilonTest(d, epsilon);
    return true;
  }
  // The int64 is widened to a double, which is exact up to 2^53; beyond that neighbouring integers
  // can compare as equal.
  if (ca == kCmpReal && cb == kCmpI64) {
    *result = CompareEpsilonTest(a->val - static_cast<double>(b->v64), epsilon);
    return true;
  }
  if (ca == kCmpI64 && cb == kCmpReal) {
    *result = CompareEpsilonTest(static_cast<double>(a->v64) - b->val, epsilon);
    return true;
  }
  if ((ca == kCmpReal && cb == kCmpString) || (ca == kCmpString && cb == kCmpReal)) {
    double x = ca == kCmpReal ? a->val : CompareText_ToReal(CompareTextOf(a), report, &failed);
    // At most one side is text, so at most one parse and one report happen. A failure gives 1 in
    // both argument orders: "abc" is unequal to 5, but the result does not say which sorts first.
    double y = failed ? 0.0 : (cb == kCmpReal ? b->val : CompareText_ToReal(CompareTextOf(b), report, &failed));
    if (failed) {
      *result = 1;
      return true;
    }
    double d = CompareRealDifference(x, y);
    *result = std::isnan(d) ? 1 : CompareEpsilonTest(d, epsilon);
    return true;
  }
  if (ca == kCmpBool && (CompareIsI32Like(cb) || cb == kCmpI64)) {
    // The boolean becomes 0 or 1 and is compared exactly, so true equals 1 but not 2.
    int64_t y = cb == kCmpI64 ? b->v64 : b->v32;
    *result = CompareSign(ConvertTruncToInt64(a->val), y);
    return true;
  }
  if ((CompareIsI32Like(ca) || ca == kCmpI64) && cb == kCmpBool) {
    int64_t x = ca == kCmpI64 ? a->v64 : a->v32;
    *result = CompareSign(x, ConvertTruncToInt64(b->val));
    return true;
  }
  // Must come before the general integer branch, which reads just the low half of a reference. The
  // whole payload is compared here, so number 5 of one type differs from number 5 of another.
  if (ca == kCmpRef && cb == kCmpRef) {
    *result = CompareSign(a->v64, b->v64);
    return true;
  }
  if ((CompareIsI32Like(ca) || ca == kCmpI64) && (CompareIsI32Like(cb) || cb == kCmpI64)) {
    // The 32-bit side is sign-extended, so an int32 -1 equals an int64 -1. A reference against an
    // integer compares by its number alone, without its type.
    int64_t x = ca == kCmpI64 ? a->v64 : a->v32;
    int64_t y = cb == kCmpI64 ? b->v64 : b->v32;
    *result = CompareSign(x, y);
    return true;
  }
  if (ca == kCmpString && cb == kCmpString) {
    const char* x = CompareTextOf(a);
    const char* y = CompareTextOf(b);
    // A missing text equals the empty text but sorts after any other text, on either side.
    const bool missingX = a->pRefString == nullptr || a->pRefString->text == nullptr;
    const bool missingY = b->pRefString == nullptr || b->pRefString->text == nullptr;
    // A missing text against "a" gives 1 in both orders, so swapping the arguments does not flip
    // the sign here.
    if ((missingX && *y != 0) || (missingY && *x != 0)) {
      *result = 1;
      return true;
    }
    // strcmp orders by byte value, so upper-case ASCII sorts before lower-case; its result is
    // reduced to -1, 0 or 1 because the standard fixes no more than the sign.
    int c = strcmp(x, y);
    *result = c == 0 ? 0 : (c < 0 ? -1 : 1);
    return true;
  }
  if ((ca == kCmpString && (CompareIsI32Like(cb) || cb == kCmpI64)) ||
      (cb == kCmpString && (CompareIsI32Like(ca) || ca == kCmpI64))) {
    // The text may stand on either side. One path handles both, and the order of the arguments is
    // restored when the sign is taken.
    const bool textFirst = ca == kCmpString;
    const RValue* text = textFirst ? a : b;
    const RValue* num = textFirst ? b : a;
    int64_t parsed = CompareText_ToInt64(CompareTextOf(text), report, &failed);
    if (failed) {
      *result = 1;
      return true;
    }
    // Against a 32-bit integer the parsed number is cut to 32 bits first.
    const bool narrow = CompareIsI32Like(CompareClassOf(RValue_Kind(num)));
    // "4294967301" against the int32 5 becomes 5 after the cut and compares as equal; against the
    // int64 5 it stays larger.
    int64_t t = narrow ? static_cast<int32_t>(parsed) : parsed;
    int64_t n = narrow ? num->v32 : num->v64;
    *result = textFirst ? CompareSign(t, n) : CompareSign(n, t);
    return true;
  }
  if ((ca == kCmpString && cb == kCmpBool) || (ca == kCmpBool && cb == kCmpString)) {
    const bool textFirst = ca == kCmpString;
    // The text follows the rules of String_ParseBool, so "true" and "0.7" both equal a true value.
    bool truth = CompareText_ToBool(CompareTextOf(textFirst ? a : b), report, &failed);
    if (failed) {
      *result = 1;
      return true;
    }
    int64_t t = truth ? 1 : 0;
    int64_t n = ConvertTruncToInt64((textFirst ? b : a)->val);
    *result = textFirst ? CompareSign(t, n) : CompareSign(n, t);
    return true;
  }
  return false;
}

}  // namespace

// Returns 0 for equal, -1 or 1 for order, or kCompareIncomparable. Several unequal pairs give 1 in
// both argument orders, so a caller that sorts cannot count on a swap negating the result.
// reportMisuse silences array misuse and text conversion errors, but not the unset error.
int RValue_Compare(const RValue* a, const RValue* b, double epsilon, bool reportMisuse) {
  const uint32_t ka = RValue_Kind(a);
  const uint32_t kb = RValue_Kind(b);

  int result;
  // Runs first, so the rules below see just the pairs in which at least one side is neither a
  // number nor a string. Their order matters, since the last line takes whatever is left.
  if (CompareNumeric(a, b, epsilon, reportMisuse, &result)) return result;

  // Pointers and objects are equal only when they are the same; otherwise the lower address
  // sorts after the higher one.
  if ((ka == VALUE_PTR && kb == VALUE_PTR) || (ka == VALUE_OBJECT && kb == VALUE_OBJECT)) {
    if (a->ptr == b->ptr) return 0;
    return reinterpret_cast<uintptr_t>(a->ptr) < reinterpret_cast<uintptr_t>(b->ptr) ? 1 : -1;
  }
  // Arrays are compared by record, not by elements: two arrays with equal contents give 1, and so
  // do two null ones.
  if (ka == VALUE_ARRAY && kb == VALUE_ARRAY) return (a->pRefArray != nullptr && a->pRefArray == b->pRefArray) ? 0 : 1;
  // An array value without a record equals undefined, in either argument order.
  if (ka == VALUE_ARRAY && kb == VALUE_UNDEFINED) return a->pRefArray != nullptr ? 1 : 0;
  if (ka == VALUE_UNDEFINED && kb == VALUE_ARRAY) return b->pRefArray != nullptr ? 1 : 0;
  if (ka == VALUE_UNDEFINED && kb == VALUE_UNDEFINED) return 0;
  // A string is not among the plain kinds, so an array against a string raises no error and ends
  // at the last line.
  if ((ka == VALUE_ARRAY && CompareIsPlainKind(kb)) || (kb == VALUE_ARRAY && CompareIsPlainKind(ka))) {
    if (reportMisuse) Error_Show("Illegal array use");
    return 1;
  }
  if ((ka == VALUE_UNDEFINED && CompareIsPlainKind(kb)) || (kb == VALUE_UNDEFINED && CompareIsPlainKind(ka)))
    return kCompareIncomparable;
  // The test on the left side also covers two unset values and unset against an array; unset
  // against undefined or a string matches neither test and falls through.
  const bool unsetA = ka == VALUE_UNSET && (kb == VALUE_UNSET || kb == VALUE_ARRAY || CompareIsPlainKind(kb));
  const bool unsetB = kb == VALUE_UNSET && (ka == VALUE_ARRAY || CompareIsPlainKind(ka));
  if (unsetA || unsetB) {
    Error_Show("Cannot compare unset variables");
    // When the error call returns, the pair counts as equal.
    return 0;
  }
  // Among the remaining pairs a real sorts before the other kind: real against object gives -1,
  // and object against real gives 1. Two non-real values give 1 whichever comes first.
  return ka == VALUE_REAL ? -1 : 1;
}
