// Function_String: the string built-ins (see the header).
//
// Every body enters with its result undefined and reads its arguments with the getters, so a
// number or any other printable value is used through its text form. Texts are built in a
// std::string sized up front and made into one string record at the end; a getter report that
// is thrown into the script therefore leaves nothing behind. Texts given to script callbacks or
// taken from array elements whose text form may run script code (a struct's toString) are copied
// first, because that code may change or drop what they point into.
#include "Files/Function/Function_String.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Operators.h"
#include "Files/Code/Code_UTF8.h"
#include "Files/Code/ObjectModel.h"
#include "Files/Function/Function_ArgPad.h"
#include "Platform/MemoryManager.h"

// ---- Constants -------------------------------------------------------------------------------

namespace {

constexpr double kStrDefaultMaxSplits = 2147483647.0;
// String_Replace builds in a block of this size that doubles (or grows to what is needed).
constexpr size_t kStrReplaceFirstBlock = 256;
// string_format prints into a buffer of this size: at most one byte less reaches the result.
constexpr int64_t kStrFormatBufferBytes = 256;
// Digits after the point that string_format computes; any further ones lie past the buffer.
constexpr int32_t kStrFormatMaxDecimals = 400;
// Room for the integer part of the largest double (309 digits), a sign, a point and the decimals.
constexpr size_t kStrFormatDigitRoom = 320 + kStrFormatMaxDecimals;

}  // namespace

// ---- File-local helpers ----------------------------------------------------------------------

namespace {

// Reports a result the string record cannot hold; the built-in then leaves its result undefined.
bool StrFits(const char* name, uint64_t bytes) {
  if (bytes <= static_cast<uint64_t>(kStringMaxBytes)) return true;
  Error_Show("%s :: result would be longer than %lld bytes", name, static_cast<long long>(kStringMaxBytes));
  return false;
}

void StrSetText(RValue& result, const char* text) { RValue_SetStringCopy(&result, text); }

void StrSetBuilt(RValue& result, const char* name, const std::string& text) {
  if (!StrFits(name, text.size())) return;
  RValue_SetStringCopy(&result, text.c_str());
}

// A piece of an existing text, which always fits a record.
void StrSetSpan(RValue& result, const char* begin, const char* end) {
  RValue_SetStringCopy(&result, std::string(begin, static_cast<size_t>(end - begin)).c_str());
}

void StrSetNumber(RValue& result, double d) { RValue_SetReal(&result, d); }

int64_t StrByteLength(const char* text) { return static_cast<int64_t>(strlen(text)); }

// Whether the needle's bytes stand at p with all of them before end.
bool StrMatchAt(const char* p, const char* end, const char* needle, int64_t needleLength) {
  return end - p >= needleLength && memcmp(p, needle, static_cast<size_t>(needleLength)) == 0;
}

bool StrIsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool StrIsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// A real position or length as a whole number: NaN counts as 0, and the value is kept inside
// the int64 range before truncation.
int64_t StrWhole(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9.0e18) return INT64_C(9000000000000000000);
  if (d <= -9.0e18) return -INT64_C(9000000000000000000);
  return static_cast<int64_t>(d);
}

// The text of a value, copied, as QnGetString gives it.
std::string StrTextOf(RValue* values, int n) { return std::string(QnGetString(values, n)); }

// The texts of the array's elements, read one at a time (an element's text form may run script
// code that changes the array, so the record is read again for every element).
std::vector<std::string> StrElementTexts(RefArray* array, int64_t start, int64_t step, int64_t n) {
  std::vector<std::string> texts;
  texts.reserve(static_cast<size_t>(n));
  for (int64_t i = 0, index = start; i < n; ++i, index += step) {
    if (index < 0 || index >= array->length) break;
    texts.push_back(StrTextOf(array->items, static_cast<int>(index)));
  }
  return texts;
}

// The texts joined, each followed by the separator except the last.
bool StrJoin(const char* name, const std::vector<std::string>& texts, const char* separator, std::string* out) {
  const uint64_t separatorLength = strlen(separator);
  uint64_t total = 0;
  for (const std::string& t : texts) total += t.size() + separatorLength;
  if (!texts.empty()) total -= separatorLength;
  if (!StrFits(name, total)) return false;
  out->reserve(static_cast<size_t>(total));
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out->append(separator);
    out->append(texts[i]);
  }
  return true;
}

// ---- Slices of arrays and strings ----

struct StrSlice {
  int64_t start;
  int64_t step;
  int64_t count;
};

// The slice rule of string_concat_ext, string_join_ext and string_foreach (steps 3 and 4): the
// first element, the direction and the number of elements taken from a length of len (> 0).
StrSlice StrSliceOf(double offset, double length, int64_t len) {
  StrSlice slice{};
  const double lastIndex = static_cast<double>(len - 1);
  if (std::isnan(offset)) {
    slice.start = 0;
  } else if (offset >= 0) {
    slice.start = StrWhole(std::min(offset, lastIndex));
  } else {
    slice.start = StrWhole(std::max(offset + static_cast<double>(len), 0.0));
  }
  double n = 0;
  if (length >= 0) {
    slice.step = 1;
    n = std::min(length, static_cast<double>(len - slice.start));
  } else {
    slice.step = -1;
    n = std::min(-length, static_cast<double>(slice.start + 1));
  }
  slice.count = std::max<int64_t>(StrWhole(n), 0);
  return slice;
}

// The array argument of string_concat_ext and string_join_ext, their offset and length, joined
// with the separator (null for none). Undefined result when it is not an array or the offset is
// out of bounds.
void StrJoinSlice(RValue& result, const char* name, RValue* args, int argc, int arrayIndex, const char* separator) {
  RValue* arrayValue = &args[arrayIndex];
  if (RValue_Kind(arrayValue) != VALUE_ARRAY) {
    Error_Show("%s :: argument %d is not an array", name, arrayIndex);
    return;
  }
  RefArray* array = arrayValue->pRefArray;
  const int64_t len = array != nullptr ? array->length : 0;
  const double offset = argc > arrayIndex + 1 ? QnGetReal(args, arrayIndex + 1) : 0.0;
  const double length = argc > arrayIndex + 2 ? QnGetReal(args, arrayIndex + 2) : static_cast<double>(len);
  if (offset != 0 && (offset < static_cast<double>(-len) || offset >= static_cast<double>(len))) {
    Script_Warning("%s :: index is not within the array bounds.\n", name);
    return;
  }
  if (len == 0) {
    StrSetText(result, "");
    return;
  }
  const StrSlice slice = StrSliceOf(offset, length, len);
  std::vector<std::string> texts = StrElementTexts(array, slice.start, slice.step, slice.count);
  std::string joined;
  if (StrJoin(name, texts, separator != nullptr ? separator : "", &joined)) StrSetBuilt(result, name, joined);
}

// ---- Splitting ----

struct StrPiece {
  const char* begin;
  const char* end;
};

void StrAddPiece(std::vector<StrPiece>* pieces, const char* begin, const char* end, bool removeEmpty) {
  if (begin == end && removeEmpty) return;
  pieces->push_back(StrPiece{begin, end});
}

// The result array of the split built-ins, filled from the last piece to the first so that it
// is sized once.
void StrFillArray(RValue& result, const std::vector<StrPiece>& pieces) {
  for (size_t i = pieces.size(); i-- > 0;) {
    RValue piece;
    RValue_InitStringCopy(&piece, std::string(pieces[i].begin, pieces[i].end).c_str());
    piece.flags = 0;
    struct PieceRelease {
      RValue* v;
      ~PieceRelease() { RValue_FreeNoExcept(v); }
    } release{&piece};
    Array_SetElement(&result, &piece, nullptr, static_cast<int32_t>(i));
  }
}

void StrMakeEmptyArray(RValue& result) {
  RValue_Free(&result);
  result.pRefArray = Array_Create();
  result.kind = VALUE_ARRAY;
  result.flags = 0;
}

// One element: argument 0 itself, whatever its kind (a split that cannot split).
void StrArrayOfArgument(RValue& result, const RValue* argument) {
  Array_SetElement(&result, argument, nullptr, 0);
}

// The pieces of the text cut at the first separator (in the list's order) that matches at each
// character start, at most maxSplits cuts. Empty separators never match.
std::vector<StrPiece> StrSplitPieces(const char* text, const std::vector<std::string>& separators, bool removeEmpty,
                                     double maxSplits) {
  std::vector<StrPiece> pieces;
  const char* end = text + strlen(text);
  const char* pieceStart = text;
  const char* q = text;
  double splits = 0;
  while (splits < maxSplits) {
    bool anyFits = false;
    const std::string* matched = nullptr;
    for (const std::string& separator : separators) {
      if (separator.empty() || end - q < static_cast<int64_t>(separator.size())) continue;
      anyFits = true;
      if (memcmp(q, separator.data(), separator.size()) == 0) {
        matched = &separator;
        break;
      }
    }
    if (!anyFits) break;
    if (matched == nullptr) {
      q = UTF8_Next(q);
      continue;
    }
    StrAddPiece(&pieces, pieceStart, q, removeEmpty);
    q += matched->size();
    pieceStart = q;
    splits += 1;
  }
  StrAddPiece(&pieces, pieceStart, end, removeEmpty);
  return pieces;
}

// ---- Searching ----

// 1-based position of the first match at or after p (whose position is firstPosition), or 0.
double StrSearchForward(const char* p, const char* end, const char* needle, int64_t needleLength,
                        double firstPosition) {
  double position = firstPosition;
  for (; end - p >= needleLength; p = UTF8_Next(p), position += 1) {
    if (StrMatchAt(p, end, needle, needleLength)) return position;
    if (*p == '\0') break;
  }
  return 0;
}

// The start of the character before p, never before the text's start.
const char* StrPrevious(const char* text, const char* p) {
  if (p == text) return p;
  --p;
  while (p > text && UTF8_IsContinuation(static_cast<uint8_t>(*p))) --p;
  return p;
}

// 1-based position of the last match at or before p (whose position is position), or 0.
double StrSearchBackward(const char* text, const char* p, const char* end, const char* needle, int64_t needleLength,
                         double position) {
  for (;;) {
    if (StrMatchAt(p, end, needle, needleLength)) return position;
    if (p == text) return 0;
    p = StrPrevious(text, p);
    position -= 1;
  }
}

// ---- Case, classes and trimming ----

std::string StrMapCase(const char* text, bool upper) {
  std::string out;
  out.reserve(strlen(text));
  char encoded[kUTF8MaxCharBytes];
  while (*text != '\0') {
    const char ascii = *text;
    if (static_cast<uint8_t>(ascii) < 0x80) {
      // ASCII maps by itself; the table is for everything else.
      const bool change = upper ? (ascii >= 'a' && ascii <= 'z') : (ascii >= 'A' && ascii <= 'Z');
      out.push_back(change ? static_cast<char>(ascii ^ 0x20) : ascii);
      ++text;
      continue;
    }
    uint32_t c = UTF8_GetChar(&text);
    c = upper ? UTF8_ToUpper(c) : UTF8_ToLower(c);
    out.append(encoded, static_cast<size_t>(UTF8_EncodeChar(encoded, c)));
  }
  return out;
}

// The characters whose first byte is an ASCII letter (letters), digit (digits) or either.
std::string StrKeepClasses(const char* text, bool letters, bool digits) {
  std::string out;
  out.reserve(strlen(text));
  for (const char* p = text; *p != '\0'; p = UTF8_Next(p)) {
    if ((letters && StrIsAsciiLetter(*p)) || (digits && StrIsAsciiDigit(*p))) out.push_back(*p);
  }
  return out;
}

const char* StrSkipWhiteStart(const char* p) {
  while (*p != '\0' && String_IsWhiteSpaceAt(p)) p = UTF8_Next(p);
  return p;
}

// The end of the last character that is not white space (text itself when there is none).
const char* StrWhiteEnd(const char* text) {
  const char* keptEnd = text;
  for (const char* p = text; *p != '\0';) {
    const bool white = String_IsWhiteSpaceAt(p);
    p = UTF8_Next(p);
    if (!white) keptEnd = p;
  }
  return keptEnd;
}

// The set's texts, or false when a member is not a string.
bool StrSetMembers(const RefArray* set, std::vector<std::pair<const char*, int64_t>>* members) {
  const int32_t n = set != nullptr ? set->length : 0;
  members->reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    const RValue* v = &set->items[i];
    if (RValue_Kind(v) != VALUE_STRING) return false;
    const char* text = RValue_StringOrEmpty(v);
    members->emplace_back(text, StrByteLength(text));
  }
  return true;
}

// Shared body of the three trim built-ins.
void StrTrim(RValue& result, int argc, RValue* args, const char* name, const char* countMessage, bool start,
             bool end) {
  if (argc != 1 && argc != 2) {
    Error_Show("%s", countMessage);
    return;
  }
  const char* text = QnGetString(args, 0);
  if (argc == 1) {
    const char* from = start ? StrSkipWhiteStart(text) : text;
    const char* to = end ? StrWhiteEnd(from) : from + strlen(from);
    StrSetSpan(result, from, to);
    return;
  }
  RefArray* set = QnGetArray(args, 1, false);
  if (set == nullptr) return;
  int64_t offset = 0;
  if (start) String_TrimStartBySet(text, set, &offset);
  int64_t kept = offset >= 0 ? StrByteLength(text + offset) : -1;
  if (offset >= 0 && end) String_TrimEndBySet(text + offset, set, &kept);
  if (offset < 0 || kept < 0) {
    Error_Show("%s :: argument1 should be an array of strings", name);
    return;
  }
  StrSetSpan(result, text + offset, text + offset + kept);
}

// ---- Number formatting ----

// x printed as the C format "%<width>.<decimals>f" (C locale) would print it, cut to what a
// 256-byte buffer keeps.
std::string StrFormatFixed(double x, int64_t width, int64_t decimals) {
  const int32_t computed = static_cast<int32_t>(std::min<int64_t>(decimals, kStrFormatMaxDecimals));
  char digits[kStrFormatDigitRoom];
  const std::to_chars_result printed =
      std::to_chars(digits, digits + sizeof digits, x, std::chars_format::fixed, computed);
  const size_t printedLength = printed.ec == std::errc() ? static_cast<size_t>(printed.ptr - digits) : 0;
  // Decimals past those computed are zeros and, like everything past the buffer, never kept.
  const int64_t fullLength = static_cast<int64_t>(printedLength) + (decimals - computed);
  const int64_t keep = kStrFormatBufferBytes - 1;
  std::string out;
  const int64_t blanks = std::min(std::max<int64_t>(width - fullLength, 0), keep);
  out.assign(static_cast<size_t>(blanks), ' ');
  out.append(digits, std::min<size_t>(printedLength, static_cast<size_t>(keep - blanks)));
  if (static_cast<int64_t>(out.size()) < keep && decimals > computed) {
    out.append(static_cast<size_t>(std::min<int64_t>(keep - static_cast<int64_t>(out.size()), decimals - computed)),
               '0');
  }
  return out;
}

// ---- Per-character callbacks ----

// Calls the function with (character, 1-based position) for each of the slice's characters.
// Answers false when an interpreter handler caught an exception inside a call (stop at once).
bool StrForeachCall(QnObjectBase* self, QnObjectBase* other, RValue* function, const char* begin, const char* end,
                    double position) {
  RValue callArgs[2];
  RValue_InitStringCopy(&callArgs[0], std::string(begin, static_cast<size_t>(end - begin)).c_str());
  RValue_InitReal(&callArgs[1], position);
  callArgs[0].flags = callArgs[1].flags = 0;
  RValue callResult;
  RValue_InitUndefined(&callResult);
  callResult.flags = 0;
  struct CallRelease {
    RValue* a;
    RValue* r;
    ~CallRelease() {
      RValue_FreeNoExcept(a);
      RValue_FreeNoExcept(r);
    }
  } release{&callArgs[0], &callResult};
  return Method_Call(self, other, &callResult, function, 2, callArgs) != kCallExceptionHandled;
}

}  // namespace

// ---- Routines behind the built-ins -----------------------------------------------------------

bool String_Replace(const char* text, char** out, const char* needle, const char* replacement, bool all,
                    int64_t* length) {
  *out = nullptr;
  const int64_t textLength = StrByteLength(text);
  const int64_t needleLength = StrByteLength(needle);
  const int64_t replacementLength = StrByteLength(replacement);
  std::string built;
  built.reserve(kStrReplaceFirstBlock);
  if (needleLength == 0) {
    built.assign(text, static_cast<size_t>(textLength));
  } else {
    const char* end = text + textLength;
    const char* pending = text;
    const char* p = text;
    while (end - p >= needleLength) {
      if (memcmp(p, needle, static_cast<size_t>(needleLength)) == 0) {
        const uint64_t grown = built.size() + static_cast<uint64_t>(p - pending) + replacementLength;
        const auto rest = static_cast<uint64_t>(end - p - needleLength);
        if (grown + rest > static_cast<uint64_t>(kStringMaxBytes)) return false;
        // The block doubles, or grows to what is needed when that is more.
        if (grown > built.capacity()) built.reserve(std::max<size_t>(built.capacity() * 2, grown));
        built.append(pending, static_cast<size_t>(p - pending));
        built.append(replacement, static_cast<size_t>(replacementLength));
        p += needleLength;
        pending = p;
        if (!all) break;
        continue;
      }
      p = UTF8_Next(p);
      while (*p != '\0' && *p != needle[0]) p = UTF8_Next(p);
    }
    built.append(pending, static_cast<size_t>(end - pending));
  }
  auto* block = static_cast<char*>(VL_ALLOC_RAW(built.size() + 1));
  if (block == nullptr) return false;
  memcpy(block, built.c_str(), built.size() + 1);
  *out = block;
  if (length != nullptr) *length = static_cast<int64_t>(built.size());
  return true;
}

bool String_IsWhiteSpaceAt(const char* p) {
  const uint32_t c = UTF8_PeekChar(p);
  if ((c >= 9 && c <= 13) || c == 32) return true;
  if (c < 0x85) return false;
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x180E:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x2060:
    case 0x3000:
    case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200D;
  }
}

void String_TrimStartBySet(const char* text, const RefArray* set, int64_t* offset) {
  std::vector<std::pair<const char*, int64_t>> members;
  if (!StrSetMembers(set, &members)) {
    *offset = -1;
    return;
  }
  const char* end = text + strlen(text);
  const char* p = text;
  for (bool removed = true; removed;) {
    removed = false;
    for (const auto& [member, memberLength] : members) {
      if (memberLength > 0 && StrMatchAt(p, end, member, memberLength)) {
        p += memberLength;
        removed = true;
        break;
      }
    }
  }
  *offset = p - text;
}

void String_TrimEndBySet(const char* text, const RefArray* set, int64_t* length) {
  std::vector<std::pair<const char*, int64_t>> members;
  if (!StrSetMembers(set, &members)) {
    *length = -1;
    return;
  }
  int64_t kept = StrByteLength(text);
  for (bool removed = true; removed;) {
    removed = false;
    for (const auto& [member, memberLength] : members) {
      if (memberLength > 0 && memberLength <= kept &&
          memcmp(text + kept - memberLength, member, static_cast<size_t>(memberLength)) == 0) {
        kept -= memberLength;
        removed = true;
        break;
      }
    }
  }
  *length = kept;
}

// ---- Characters and code points --------------------------------------------------------------

void F_chr(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  RValue* a = Function_ArgsAtLeast(args, argc, 1, &pad);
  const auto c = static_cast<uint32_t>(QnGetInt32(a, 0));
  char bytes[kUTF8MaxCharBytes + 1] = {};
  if (c != 0) UTF8_EncodeChar(bytes, c);
  StrSetText(result, bytes);
}

void F_ansi_char(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  RValue* a = Function_ArgsAtLeast(args, argc, 1, &pad);
  const char bytes[2] = {static_cast<char>(QnGetInt32(a, 0) & 0xFF), '\0'};
  StrSetText(result, bytes);
}

void F_ord(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  RValue* a = Function_ArgsAtLeast(args, argc, 1, &pad);
  StrSetNumber(result, UTF8_PeekChar(QnGetString(a, 0)));
}

void F_string_length(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  RValue* a = Function_ArgsAtLeast(args, argc, 1, &pad);
  StrSetNumber(result, UTF8_Length(QnGetString(a, 0)));
}

void F_string_byte_length(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  RValue* a = Function_ArgsAtLeast(args, argc, 1, &pad);
  StrSetNumber(result, static_cast<double>(StrByteLength(QnGetString(a, 0))));
}

void F_string_byte_at(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  RValue* a = Function_ArgsAtLeast(args, argc, 2, &pad);
  const char* text = QnGetString(a, 0);
  const int64_t position = QnGetInt32(a, 1);
  const int64_t length = StrByteLength(text);
  // The empty text has no byte to read: it answers 0, as its terminator would.
  int64_t k = std::max<int64_t>(position - 1, 0);
  k = std::min(k, std::max<int64_t>(length - 1, 0));
  StrSetNumber(result, static_cast<uint8_t>(text[k]));
}

void F_string_set_byte_at(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  RValue* a = Function_ArgsAtLeast(args, argc, 3, &pad);
  std::string text = QnGetString(a, 0);
  const int64_t k = static_cast<int64_t>(QnGetInt32(a, 1)) - 1;
  const int32_t byte = QnGetInt32(a, 2);
  if (k < 0 || k >= static_cast<int64_t>(text.size())) {
    StrSetText(result, text.c_str());
    Error_Show("string_set_byte_at : index beyond end of string");
    return;
  }
  // A zero byte ends the text there (the record's text is zero-terminated).
  text[static_cast<size_t>(k)] = static_cast<char>(byte & 0xFF);
  StrSetText(result, text.c_str());
}

void F_string_char_at(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  RValue* a = Function_ArgsAtLeast(args, argc, 2, &pad);
  const char* text = QnGetString(a, 0);
  const int64_t skip = std::max<int64_t>(static_cast<int64_t>(QnGetInt32(a, 1)) - 1, 0);
  int64_t stepped = 0;
  const char* p = UTF8_Skip(text, skip, &stepped);
  if (stepped < skip) {
    StrSetText(result, "");
    return;
  }
  StrSetSpan(result, p, UTF8_Next(p));
}

void F_string_ord_at(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  RValue* a = Function_ArgsAtLeast(args, argc, 2, &pad);
  const char* text = QnGetString(a, 0);
  const int64_t skip = std::max<int64_t>(static_cast<int64_t>(QnGetInt32(a, 1)) - 1, 0);
  int64_t stepped = 0;
  const char* p = UTF8_Skip(text, skip, &stepped);
  StrSetNumber(result, stepped < skip ? -1.0 : static_cast<double>(UTF8_PeekChar(p)));
}

// ---- Copying, deleting, inserting ------------------------------------------------------------

void F_string_copy(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  RValue* a = Function_ArgsAtLeast(args, argc, 3, &pad);
  const char* text = QnGetString(a, 0);
  const int64_t skip = std::max<int64_t>(static_cast<int64_t>(QnGetInt32(a, 1)) - 1, 0);
  const int64_t count = std::max<int32_t>(QnGetInt32(a, 2), 0);
  int64_t stepped = 0;
  const char* from = UTF8_Skip(text, skip, &stepped);
  if (stepped < skip) {
    StrSetText(result, "");
    return;
  }
  StrSetSpan(result, from, UTF8_Skip(from, count, nullptr));
}

void F_string_delete(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  RValue* a = Function_ArgsAtLeast(args, argc, 3, &pad);
  const char* text = QnGetString(a, 0);
  const int64_t position = QnGetInt32(a, 1);
  const int64_t count = QnGetInt32(a, 2);
  const int64_t i = position > 0 ? position - 1 : position;
  const int64_t len = UTF8_Length(text);
  if (i < -len || i >= len) {
    Script_Warning("string_delete :: index is not within the string bounds.\n");
    StrSetText(result, text);
    return;
  }
  const int64_t s = i >= 0 ? std::min(i, len - 1) : std::max<int64_t>(i + len, 0);
  int64_t first = s;
  int64_t removed = 0;
  if (count >= 0) {
    removed = std::min(count, len - s);
  } else {
    removed = std::min(-count, s + 1);
    first = s - removed + 1;
  }
  const char* cutStart = UTF8_Skip(text, first, nullptr);
  const char* cutEnd = UTF8_Skip(cutStart, removed, nullptr);
  std::string out;
  out.reserve(strlen(text));
  out.append(text, static_cast<size_t>(cutStart - text));
  out.append(cutEnd);
  StrSetBuilt(result, "string_delete", out);
}

void F_string_insert(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  RValue* a = Function_ArgsAtLeast(args, argc, 3, &pad);
  const std::string insert = StrTextOf(a, 0);
  const char* text = QnGetString(a, 1);
  const int64_t skip = std::max<int64_t>(static_cast<int64_t>(QnGetInt32(a, 2)) - 1, 0);
  const char* at = UTF8_Skip(text, skip, nullptr);
  const uint64_t textLength = strlen(text);
  if (!StrFits("string_insert", textLength + insert.size())) return;
  std::string out;
  out.reserve(static_cast<size_t>(textLength + insert.size()));
  out.append(text, static_cast<size_t>(at - text));
  out.append(insert);
  out.append(at);
  StrSetBuilt(result, "string_insert", out);
}

// ---- Searching -------------------------------------------------------------------------------

void F_string_pos(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  RValue* a = Function_ArgsAtLeast(args, argc, 2, &pad);
  const std::string needle = StrTextOf(a, 0);
  const char* text = QnGetString(a, 1);
  const int64_t textLength = StrByteLength(text);
  const auto needleLength = static_cast<int64_t>(needle.size());
  if (textLength < needleLength) {
    StrSetNumber(result, 0);
    return;
  }
  StrSetNumber(result, StrSearchForward(text, text + textLength, needle.c_str(), needleLength, 1));
}

void F_string_pos_ext(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  RValue* a = Function_ArgsAtLeast(args, argc, 3, &pad);
  const std::string needle = StrTextOf(a, 0);
  const char* text = QnGetString(a, 1);
  const int64_t start = QnGetInt32(a, 2);
  const int64_t textLength = StrByteLength(text);
  const auto needleLength = static_cast<int64_t>(needle.size());
  if (start < 0 || textLength < needleLength) {
    StrSetNumber(result, 0);
    return;
  }
  const char* from = UTF8_Skip(text, std::max<int64_t>(start - 1, 0), nullptr);
  StrSetNumber(result, StrSearchForward(from, text + textLength, needle.c_str(), needleLength,
                                        static_cast<double>(std::max<int64_t>(start, 1))));
}

void F_string_last_pos(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  RValue* a = Function_ArgsAtLeast(args, argc, 2, &pad);
  const std::string needle = StrTextOf(a, 0);
  const char* text = QnGetString(a, 1);
  const int64_t textLength = StrByteLength(text);
  const auto needleLength = static_cast<int64_t>(needle.size());
  if (textLength == 0 || textLength < needleLength) {
    StrSetNumber(result, 0);
    return;
  }
  const char* end = text + textLength;
  const char* last = StrPrevious(text, end);
  StrSetNumber(result, StrSearchBackward(text, last, end, needle.c_str(), needleLength, UTF8_Length(text)));
}

void F_string_last_pos_ext(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  RValue* a = Function_ArgsAtLeast(args, argc, 3, &pad);
  const std::string needle = StrTextOf(a, 0);
  const char* text = QnGetString(a, 1);
  const int64_t start = QnGetInt32(a, 2);
  const int64_t textLength = StrByteLength(text);
  const auto needleLength = static_cast<int64_t>(needle.size());
  // A start of 0 names no character: a match at the first one would report position 0.
  if (start <= 0 || textLength < needleLength) {
    StrSetNumber(result, 0);
    return;
  }
  int64_t stepped = 0;
  const char* from = UTF8_Skip(text, start - 1, &stepped);
  // A start past the end counts down from the position the search really starts at, one past
  // the last character, so that no reported position overstates where the match is.
  StrSetNumber(result, StrSearchBackward(text, from, text + textLength, needle.c_str(), needleLength,
                                         static_cast<double>(stepped + 1)));
}

void F_string_count(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  RValue* a = Function_ArgsAtLeast(args, argc, 2, &pad);
  const std::string needle = StrTextOf(a, 0);
  const char* text = QnGetString(a, 1);
  const char* end = text + strlen(text);
  const auto needleLength = static_cast<int64_t>(needle.size());
  double count = 0;
  for (const char* p = text; *p != '\0'; p = UTF8_Next(p)) {
    if (StrMatchAt(p, end, needle.c_str(), needleLength)) count += 1;
  }
  StrSetNumber(result, count);
}

void F_string_starts_with(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  RValue* a = Function_ArgsAtLeast(args, argc, 2, &pad);
  const std::string text = StrTextOf(a, 0);
  const char* prefix = QnGetString(a, 1);
  const size_t prefixLength = strlen(prefix);
  RValue_SetBool(&result, text.size() >= prefixLength && memcmp(text.data(), prefix, prefixLength) == 0);
}

void F_string_ends_with(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  RValue* a = Function_ArgsAtLeast(args, argc, 2, &pad);
  const std::string text = StrTextOf(a, 0);
  const char* suffix = QnGetString(a, 1);
  const size_t suffixLength = strlen(suffix);
  RValue_SetBool(&result, text.size() >= suffixLength &&
                              memcmp(text.data() + text.size() - suffixLength, suffix, suffixLength) == 0);
}

// ---- Case, classes, repeat, replace ------------------------------------------------------------

void F_string_lower(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  RValue* a = Function_ArgsAtLeast(args, argc, 1, &pad);
  StrSetBuilt(result, "string_lower", StrMapCase(QnGetString(a, 0), false));
}

void F_string_upper(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  RValue* a = Function_ArgsAtLeast(args, argc, 1, &pad);
  StrSetBuilt(result, "string_upper", StrMapCase(QnGetString(a, 0), true));
}

void F_string_letters(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  RValue* a = Function_ArgsAtLeast(args, argc, 1, &pad);
  StrSetBuilt(result, "string_letters", StrKeepClasses(QnGetString(a, 0), true, false));
}

void F_string_digits(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  RValue* a = Function_ArgsAtLeast(args, argc, 1, &pad);
  StrSetBuilt(result, "string_digits", StrKeepClasses(QnGetString(a, 0), false, true));
}

void F_string_lettersdigits(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  RValue* a = Function_ArgsAtLeast(args, argc, 1, &pad);
  StrSetBuilt(result, "string_lettersdigits", StrKeepClasses(QnGetString(a, 0), true, true));
}

void F_string_repeat(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  RValue* a = Function_ArgsAtLeast(args, argc, 2, &pad);
  const std::string text = StrTextOf(a, 0);
  const int32_t count = QnGetInt32(a, 1);
  if (count <= 0 || text.empty()) {
    StrSetText(result, "");
    return;
  }
  // Sized in 64 bits: a count that passes the record's limit is refused before anything is made.
  if (!StrFits("string_repeat", static_cast<uint64_t>(text.size()) * static_cast<uint64_t>(count))) return;
  std::string out;
  out.reserve(text.size() * static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) out.append(text);
  StrSetBuilt(result, "string_repeat", out);
}

namespace {
void StrReplaceBody(RValue& result, int argc, RValue* args, bool all, const char* name) {
  ArgPad pad;
  RValue* a = Function_ArgsAtLeast(args, argc, 3, &pad);
  const std::string text = StrTextOf(a, 0);
  const std::string needle = StrTextOf(a, 1);
  const char* replacement = QnGetString(a, 2);
  char* out = nullptr;
  if (!String_Replace(text.c_str(), &out, needle.c_str(), replacement, all, nullptr)) {
    StrFits(name, static_cast<uint64_t>(kStringMaxBytes) + 1);
    return;
  }
  struct BlockRelease {
    char* block;
    ~BlockRelease() { VL_FREE(block); }
  } release{out};
  StrSetText(result, out);
}
}  // namespace

void F_string_replace(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  StrReplaceBody(result, argc, args, false, "string_replace");
}

void F_string_replace_all(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  StrReplaceBody(result, argc, args, true, "string_replace_all");
}

void F_string_hash_to_newline(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  RValue* a = Function_ArgsAtLeast(args, argc, 1, &pad);
  const char* text = QnGetString(a, 0);
  std::string out;
  out.reserve(strlen(text));
  bool afterBackslash = false;
  for (const char* p = text; *p != '\0';) {
    const char* next = UTF8_Next(p);
    if (*p == '#' && afterBackslash) {
      out.back() = '#';
    } else if (*p == '#') {
      out.append("\r\n");
    } else {
      out.append(p, static_cast<size_t>(next - p));
    }
    afterBackslash = *p == '\\';
    p = next;
  }
  StrSetBuilt(result, "string_hash_to_newline", out);
}

// ---- Trimming --------------------------------------------------------------------------------

void F_string_trim_start(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  StrTrim(result, argc, args, "string_trim_start", "string_trim_start:: function expects either 1 or 2 arguments",
          true, false);
}

void F_string_trim_end(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  StrTrim(result, argc, args, "string_trim_end", "string_trim_end :: function expects either 1 or 2 arguments",
          false, true);
}

void F_string_trim(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  StrTrim(result, argc, args, "string_trim", "string_trim :: function expects either 1 or 2 arguments", true, true);
}

// ---- Splitting, joining, concatenating ---------------------------------------------------------

void F_string_split(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  RValue* a = Function_ArgsAtLeast(args, argc, 2, &pad);
  StrMakeEmptyArray(result);
  const std::string text = StrTextOf(a, 0);
  std::vector<std::string> separators{StrTextOf(a, 1)};
  const bool removeEmpty = argc > 2 ? QnGetBool(args, 2) : false;
  const double maxSplits = argc > 3 ? QnGetReal(args, 3) : kStrDefaultMaxSplits;
  if (maxSplits <= 0 || separators[0].empty()) {
    StrArrayOfArgument(result, &a[0]);
    return;
  }
  StrFillArray(result, StrSplitPieces(text.c_str(), separators, removeEmpty, maxSplits));
}

void F_string_split_ext(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  RValue* a = Function_ArgsAtLeast(args, argc, 2, &pad);
  StrMakeEmptyArray(result);
  if (RValue_Kind(&a[1]) != VALUE_ARRAY) {
    Error_Show("string_split_ext :: argument 1 is not an array");
    return;
  }
  const std::string text = StrTextOf(a, 0);
  RefArray* set = a[1].pRefArray;
  const int64_t count = set != nullptr ? set->length : 0;
  std::vector<std::string> separators = set != nullptr ? StrElementTexts(set, 0, 1, count) : std::vector<std::string>{};
  const bool removeEmpty = argc > 2 ? QnGetBool(args, 2) : false;
  const double maxSplits = argc > 3 ? QnGetReal(args, 3) : kStrDefaultMaxSplits;
  if (maxSplits <= 0) {
    StrArrayOfArgument(result, &a[0]);
    return;
  }
  StrFillArray(result, StrSplitPieces(text.c_str(), separators, removeEmpty, maxSplits));
}

void F_string_join(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  if (argc <= 1) {
    StrSetText(result, "");
    return;
  }
  const std::string separator = StrTextOf(args, 0);
  std::vector<std::string> texts;
  texts.reserve(static_cast<size_t>(argc - 1));
  for (int i = 1; i < argc; ++i) texts.push_back(StrTextOf(args, i));
  std::string joined;
  if (StrJoin("string_join", texts, separator.c_str(), &joined)) StrSetBuilt(result, "string_join", joined);
}

void F_string_join_ext(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  if (argc < 2) {
    StrSetText(result, "");
    return;
  }
  const std::string separator = StrTextOf(args, 0);
  StrJoinSlice(result, "string_join_ext", args, argc, 1, separator.c_str());
}

void F_string_concat(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  if (argc <= 0) {
    Error_Show("string_concat :: needs at least 1 argument to operate on");
    return;
  }
  if (argc == 1 && RValue_Kind(&args[0]) == VALUE_STRING) {
    RValue_Assign(&result, &args[0]);
    return;
  }
  std::vector<std::string> texts;
  texts.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) texts.push_back(StrTextOf(args, i));
  std::string joined;
  if (StrJoin("string_concat", texts, "", &joined)) StrSetBuilt(result, "string_concat", joined);
}

void F_string_concat_ext(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  RValue* a = Function_ArgsAtLeast(args, argc, 1, &pad);
  StrJoinSlice(result, "string_concat_ext", a, argc, 0, nullptr);
}

// ---- Callbacks and formatting ------------------------------------------------------------------

void F_string_foreach(RValue&, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  ArgPad pad;
  RValue* a = Function_ArgsAtLeast(args, argc, 2, &pad);
  // The text is copied: the callback may drop the value it came from.
  const std::string text = StrTextOf(a, 0);
  RValue* function = QnGetFunction(a, 1, self, other);
  if (function == nullptr) return;
  const int64_t len = UTF8_Length(text.c_str());
  double position = argc > 2 ? QnGetReal(args, 2) : 1.0;
  const double length = argc > 3 ? QnGetReal(args, 3) : static_cast<double>(len);
  if (std::isnan(position)) position = 0;
  const double index = position > 0 ? position - 1 : position;
  if (index < static_cast<double>(-len) || index >= static_cast<double>(len)) {
    Script_Warning("string_foreach :: index is not within the string bounds.\n");
    return;
  }
  const StrSlice slice = StrSliceOf(index, length, len);
  if (slice.count == 0) return;
  // Start offsets of the characters up to the last one visited, so that a backward walk can step
  // back over characters of any width.
  const int64_t reach = slice.step > 0 ? slice.start + slice.count : slice.start + 1;
  std::vector<size_t> starts;
  starts.reserve(static_cast<size_t>(reach) + 1);
  const char* p = text.c_str();
  for (int64_t i = 0; i <= reach && i <= len; ++i, p = UTF8_Next(p)) {
    starts.push_back(static_cast<size_t>(p - text.c_str()));
  }
  for (int64_t i = 0, k = slice.start; i < slice.count; ++i, k += slice.step) {
    const char* begin = text.c_str() + starts[static_cast<size_t>(k)];
    if (!StrForeachCall(self, other, function, begin, UTF8_Next(begin), static_cast<double>(k + 1))) return;
  }
}

void F_string_ext(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  RValue* a = Function_ArgsAtLeast(args, argc, 2, &pad);
  if (RValue_Kind(&a[0]) != VALUE_STRING) {
    Error_Show("string_ext :: argument 0 is not a string");
    return;
  }
  if (RValue_Kind(&a[1]) != VALUE_ARRAY) {
    Error_Show("string_ext :: argument 1 is not an array");
    return;
  }
  const std::string format = RValue_StringOrEmpty(&a[0]);
  RefArray* array = a[1].pRefArray;
  const std::vector<std::string> texts =
      array != nullptr ? StrElementTexts(array, 0, 1, array->length) : std::vector<std::string>{};
  std::vector<const char*> pointers;
  pointers.reserve(texts.size());
  for (const std::string& t : texts) pointers.push_back(t.c_str());
  size_t length = 0;
  char* formatted = String_FormatPlaceholders(format.c_str(), pointers.data(), static_cast<int32_t>(pointers.size()),
                                              true, &length);
  if (formatted == nullptr) return;
  struct BlockRelease {
    char* block;
    ~BlockRelease() { VL_FREE(block); }
  } release{formatted};
  if (StrFits("string_ext", length)) StrSetText(result, formatted);
}

void F_string_format(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  RValue* a = Function_ArgsAtLeast(args, argc, 3, &pad);
  if (RValue_Kind(&a[0]) == VALUE_STRING) {
    StrSetText(result, RValue_StringOrEmpty(&a[0]));
    return;
  }
  const double x = QnGetReal(a, 0);
  const int64_t total = std::max<int32_t>(QnGetInt32(a, 1), 0);
  const int64_t decimals = std::max<int32_t>(QnGetInt32(a, 2), 0);
  const int64_t width = total + decimals + (decimals > 0 ? 1 : 0);
  StrSetBuilt(result, "string_format", StrFormatFixed(x, width, decimals));
}
