// RValue_Text: value text form, raw text builder, TextBuffer and the visited set.
//
// Numbers print in the "C" form whatever the process locale says (std::to_chars, correctly
// rounded), so a game's texts are the same on every machine.
#include "Files/Code/RValue_Text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Utility.h"
#include "Platform/MemoryManager.h"

// ---- Constants -------------------------------------------------------------------------------

namespace {

constexpr int32_t kTextValueScratchBytes = 256;   // first block of TextBuffer::AppendValue
constexpr int32_t kVisitedSetMinCapacity = 10;
constexpr size_t kTextNumberBytes = 400;           // "%.2f" of the largest double fits
constexpr uint32_t kRefTypeGroupAsset = 0x01;      // top byte of asset reference type ids
constexpr double kTextTwoPow63 = 9223372036854775808.0;
const char kRecursiveArrayText[] = "\"Warning: recursive array found\"";
const char kRecursiveStructText[] = "\"Warning: recursive struct found\"";
const char kNestedTooDeepText[] = "\"Warning: nesting too deep\"";

}  // namespace

// ---- State -----------------------------------------------------------------------------------

int32_t g_TextContainerDepth = 0;

namespace {

// Containers open on the native stack, "toString" calls included. Unlike the container depth it
// is never set back to 0 inside a "toString", so it bounds the recursion however it nests.
int32_t g_TextNesting = 0;

// Sorted by address; holds the containers whose text is being produced.
const void** g_VisitedItems = nullptr;
int32_t g_VisitedCount = 0;
int32_t g_VisitedCapacity = 0;

bool TextNoObjectText(QnObjectBase*, RValue*) { return false; }
const char* TextUnknownRefType(uint32_t) { return "unknown"; }
const char* TextNoAssetName(int32_t, int32_t) { return nullptr; }

}  // namespace

ValueTextServices g_ValueTextServices = {TextNoObjectText, TextUnknownRefType, TextNoAssetName};

// ---- File-local helpers ----------------------------------------------------------------------

namespace {

[[noreturn]] void TextFatal(const char* what) {
  fprintf(stderr, "Fatal: %s\n", what);
  abort();
}

// Makes room for len more bytes and the terminator. Words and strings grow the block
// geometrically; formatted numbers grow it to exactly what is needed.
void TextBuilderGrow(char** position, char** start, int32_t* capacity, size_t len, bool exact) {
  const int64_t used = *start ? (*position - *start) : 0;
  const int64_t needed = used + static_cast<int64_t>(len) + 1;
  if (*start != nullptr && needed <= *capacity) return;
  int64_t newCapacity = exact ? needed : std::max<int64_t>(2 * static_cast<int64_t>(*capacity), needed);
  if (newCapacity > INT32_MAX) {
    if (needed > INT32_MAX) TextFatal("text of a value exceeds 2 GB");
    newCapacity = INT32_MAX;
  }
  // A refusal leaves the caller's block as it was, for the caller's scope to free.
  char* block = MemoryManager_Required(static_cast<char*>(VL_REALLOC(*start, static_cast<size_t>(newCapacity))));
  *start = block;
  *position = block + used;
  *capacity = static_cast<int32_t>(newCapacity);
}

void TextBuilderPut(char** position, char** start, int32_t* capacity, const char* text, size_t len, bool exact) {
  TextBuilderGrow(position, start, capacity, len, exact);
  memcpy(*position, text, len);
  *position += len;
  **position = 0;
}

void TextWord(char** position, char** start, int32_t* capacity, const char* text) {
  TextBuilderPut(position, start, capacity, text, strlen(text), false);
}

void TextNumber(char** position, char** start, int32_t* capacity, const char* text, const char* end) {
  TextBuilderPut(position, start, capacity, text, static_cast<size_t>(end - text), true);
}

void TextInt64(char** position, char** start, int32_t* capacity, int64_t n) {
  char digits[24];
  auto r = std::to_chars(digits, digits + sizeof digits, n);
  TextNumber(position, start, capacity, digits, r.ptr);
}

// Integral values print as integers, others with two decimals ("%.2f"). Truncation of values
// outside the int64 range gives its minimum, so those print with decimals.
void TextReal(char** position, char** start, int32_t* capacity, double d) {
  if (std::isnan(d)) return TextWord(position, start, capacity, "NaN");
  if (std::isinf(d)) return TextWord(position, start, capacity, d < 0 ? "-inf" : "inf");
  const int64_t truncated = (d >= -kTextTwoPow63 && d < kTextTwoPow63) ? static_cast<int64_t>(d) : INT64_MIN;
  if (d == static_cast<double>(truncated)) return TextInt64(position, start, capacity, truncated);
  char digits[kTextNumberBytes];
  auto r = std::to_chars(digits, digits + sizeof digits, d, std::chars_format::fixed, 2);
  TextNumber(position, start, capacity, digits, r.ptr);
}

// "%p": sixteen upper-case hexadecimal digits.
void TextPointer(char** position, char** start, int32_t* capacity, const void* p) {
  if (p == nullptr) return TextWord(position, start, capacity, "null");
  static const char kHex[] = "0123456789ABCDEF";
  char digits[16];
  uint64_t bits = reinterpret_cast<uintptr_t>(p);
  for (int i = 15; i >= 0; --i, bits >>= 4) digits[i] = kHex[bits & 0xF];
  TextNumber(position, start, capacity, digits, digits + 16);
}

void TextReference(char** position, char** start, int32_t* capacity, const RValue* v) {
  const uint32_t typeId = static_cast<uint32_t>(static_cast<uint64_t>(v->v64) >> 32);
  const int32_t index = v->v32;
  const char* typeName = g_ValueTextServices.refTypeName(typeId);
  TextWord(position, start, capacity, "ref ");
  TextWord(position, start, capacity, typeName ? typeName : "unknown");
  TextWord(position, start, capacity, " ");
  if ((typeId >> 24) == kRefTypeGroupAsset && index >= 0) {
    const char* name = g_ValueTextServices.assetName(index, static_cast<int32_t>(typeId & 0xFFFFFF));
    if (name != nullptr && strcmp(name, "<undefined>") != 0) return TextWord(position, start, capacity, name);
  }
  TextInt64(position, start, capacity, index);
}

// One container being printed, for one scope: the container depth and the nesting count raised
// and the container on the visited set. Its elements and "toString" run script code and report
// errors that unwind through here; whichever way the scope ends, the text form is left as found,
// or every later top-level string would print quoted and the container as recursive.
class TextContainerScope {
 public:
  // The visited set may refuse to grow, which must leave the depths untouched: the destructor
  // of a scope whose constructor threw never runs.
  explicit TextContainerScope(const void* container) : m_container(container), m_depth(g_TextContainerDepth) {
    VisitedSet_Add(container);
    ++g_TextContainerDepth;
    ++g_TextNesting;
  }
  TextContainerScope(const TextContainerScope&) = delete;
  TextContainerScope& operator=(const TextContainerScope&) = delete;
  ~TextContainerScope() {
    VisitedSet_Remove(m_container);
    --g_TextNesting;
    g_TextContainerDepth = m_depth;
  }

 private:
  const void* m_container;
  int32_t m_depth;
};

// A value read for printing, released on every way out.
struct TextHeldValue {
  RValue v;
  TextHeldValue() { RValue_InitUnset(&v); }
  TextHeldValue(const TextHeldValue&) = delete;
  TextHeldValue& operator=(const TextHeldValue&) = delete;
  ~TextHeldValue() { RValue_FreeNoExcept(&v); }
};

void TextArray(char** position, char** start, int32_t* capacity, const RValue* v) {
  RefArray* record = v->pRefArray;
  if (record == nullptr || VisitedSet_Contains(record))
    return TextWord(position, start, capacity, kRecursiveArrayText);
  if (g_TextNesting >= kTextMaxNesting) return TextWord(position, start, capacity, kNestedTooDeepText);
  TextContainerScope scope(record);
  TextWord(position, start, capacity, "[ ");
  if (record->items != nullptr) {
    // Element access wants a writable container; reading never changes it.
    RValue* container = const_cast<RValue*>(v);
    for (int32_t i = 0; i < record->length; ++i) {
      if (i > 0) TextWord(position, start, capacity, ",");
      TextHeldValue element;
      Array_GetElement(&element.v, container, nullptr, i, false, false);
      RValue_AppendText(position, start, capacity, &element.v);
    }
  }
  TextWord(position, start, capacity, " ]");
}

void TextObject(char** position, char** start, int32_t* capacity, QnObjectBase* object) {
  if (VisitedSet_Contains(object)) return TextWord(position, start, capacity, kRecursiveStructText);
  if (g_TextNesting >= kTextMaxNesting) return TextWord(position, start, capacity, kNestedTooDeepText);
  TextContainerScope scope(object);
  TextHeldValue result;
  // The toString method prints its own members; its strings are top-level texts again.
  g_TextContainerDepth = 0;
  g_ValueTextServices.objectToString(object, &result.v);
  if (RValue_Kind(&result.v) == VALUE_STRING && result.v.pRefString != nullptr &&
      result.v.pRefString->text != nullptr)
    TextWord(position, start, capacity, result.v.pRefString->text);
}

int32_t VisitedLowerBound(const void* p) {
  return static_cast<int32_t>(std::lower_bound(g_VisitedItems, g_VisitedItems + g_VisitedCount, p) - g_VisitedItems);
}

}  // namespace

// ---- Text form -------------------------------------------------------------------------------

void TextBuilder_Append(char** position, char** start, int32_t* capacity, const char* text) {
  TextWord(position, start, capacity, text ? text : "");
}

TextBuilderBlock::~TextBuilderBlock() {
  if (start != nullptr) VL_FREE(start);
}

void RValue_AppendText(char** position, char** start, int32_t* capacity, const RValue* v) {
  switch (RValue_Kind(v)) {
    case VALUE_REAL:
      return TextReal(position, start, capacity, v->val);
    case VALUE_STRING: {
      const char* text = v->pRefString ? v->pRefString->text : nullptr;
      if (text == nullptr) return;
      if (g_TextContainerDepth > 0) TextWord(position, start, capacity, "\"");
      TextWord(position, start, capacity, text);
      if (g_TextContainerDepth > 0) TextWord(position, start, capacity, "\"");
      return;
    }
    case VALUE_ARRAY:
      return TextArray(position, start, capacity, v);
    case VALUE_PTR:
      return TextPointer(position, start, capacity, v->ptr);
    case VALUE_UNDEFINED:
      return TextWord(position, start, capacity, "undefined");
    case VALUE_OBJECT:
      if (v->pObj == nullptr) return TextWord(position, start, capacity, "null");
      return TextObject(position, start, capacity, v->pObj);
    case VALUE_INT32:
      return TextInt64(position, start, capacity, v->v32);
    case VALUE_INT64:
      return TextInt64(position, start, capacity, v->v64);
    case VALUE_BOOL:
      return TextWord(position, start, capacity, v->val != 0.0 ? "1" : "0");
    case VALUE_REF:
      return TextReference(position, start, capacity, v);
    case VALUE_UNSET:
      Error_Show("STRING argument is unset");
      return;
    default:
      return;  // vec3, vec4, vec44, accessor, null and iterator have no text
  }
}

// ---- TextBuffer ------------------------------------------------------------------------------

char* TextBuffer::Reserve(int32_t n) {
  if (n < 0) TextFatal("negative TextBuffer reservation");
  if (static_cast<int64_t>(capacity) - length - 1 < n) {
    int64_t wanted = static_cast<int64_t>(n) + length;
    int64_t newCapacity = static_cast<int64_t>(capacity != 0 ? capacity : n) * 3 / 2;
    if (newCapacity < wanted) newCapacity = wanted * 3 / 2;
    // The growth rule alone can leave no room for the terminator (a 1-byte reservation on an
    // empty buffer gives capacity 1), so the room asked for is always guaranteed.
    if (newCapacity < wanted + 1) newCapacity = wanted + 1;
    if (newCapacity > INT32_MAX) TextFatal("TextBuffer exceeds 2 GB");
    char* block = MemoryManager_Required(static_cast<char*>(VL_ALLOC_RAW(static_cast<size_t>(newCapacity))));
    if (data != nullptr) {
      memcpy(block, data, static_cast<size_t>(capacity));
      VL_FREE(data);
    } else {
      block[0] = 0;
    }
    data = block;
    capacity = static_cast<int32_t>(newCapacity);
  }
  return data + length;
}

void TextBuffer::AppendValue(const RValue* v) {
  TextBuilderBlock scratch;
  scratch.start = MemoryManager_Required(static_cast<char*>(VL_ALLOC_RAW(static_cast<size_t>(kTextValueScratchBytes))));
  scratch.capacity = kTextValueScratchBytes;
  scratch.start[0] = 0;
  scratch.position = scratch.start;
  scratch.AppendValue(v);
  const int32_t len = static_cast<int32_t>(scratch.position - scratch.start);
  char* out = Reserve(len + 1);
  memcpy(out, scratch.start, static_cast<size_t>(len) + 1);
  length += len;
}

void TextBuffer::AppendInt(int64_t n) {
  char digits[24];
  auto r = std::to_chars(digits, digits + sizeof digits, n);
  const int32_t len = static_cast<int32_t>(r.ptr - digits);
  char* out = Reserve(len + 1);
  memcpy(out, digits, static_cast<size_t>(len));
  out[len] = 0;
  length += len;
}

void TextBuffer_Free(TextBuffer* buffer) {
  if (buffer->data != nullptr) VL_FREE(buffer->data);
  buffer->data = nullptr;
  buffer->capacity = 0;
  buffer->length = 0;
}

// ---- Visited set -----------------------------------------------------------------------------

int32_t VisitedSet_Add(const void* p) {
  if (g_VisitedCount == g_VisitedCapacity) {
    int32_t newCapacity = g_VisitedCapacity < kVisitedSetMinCapacity ? kVisitedSetMinCapacity : g_VisitedCapacity * 3 / 2;
    void* block = MemoryManager_Required(VL_REALLOC(g_VisitedItems, static_cast<size_t>(newCapacity) * sizeof(void*)));
    g_VisitedItems = static_cast<const void**>(block);
    g_VisitedCapacity = newCapacity;
  }
  const int32_t at = static_cast<int32_t>(std::upper_bound(g_VisitedItems, g_VisitedItems + g_VisitedCount, p) - g_VisitedItems);
  memmove(g_VisitedItems + at + 1, g_VisitedItems + at, static_cast<size_t>(g_VisitedCount - at) * sizeof(void*));
  g_VisitedItems[at] = p;
  ++g_VisitedCount;
  return at;
}

bool VisitedSet_Contains(const void* p) {
  const int32_t at = VisitedLowerBound(p);
  return at < g_VisitedCount && g_VisitedItems[at] == p;
}

void VisitedSet_Remove(const void* p) {
  const int32_t at = VisitedLowerBound(p);
  if (at >= g_VisitedCount || g_VisitedItems[at] != p) {
    DebugConsole_Printf("This should not happen\n");
    return;
  }
  memmove(g_VisitedItems + at, g_VisitedItems + at + 1, static_cast<size_t>(g_VisitedCount - at - 1) * sizeof(void*));
  --g_VisitedCount;
}
