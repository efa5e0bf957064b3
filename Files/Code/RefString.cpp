// RefString: immutable, reference-counted text shared by string values.
//
// Owns: string records and their texts (static texts, length bit 31, are borrowed and never
// freed).
// Invariant: a record's count equals the number of values that point at it; the record and its
// owned text are freed when the count reaches 0.
// Threads: counts change on the main thread only (the collector's thread queues the string
// values it would release back to the main thread). Adding a reference is a plain increment;
// dropping one holds "MemoryManagerMutex" so that a drop is never seen half-done by the
// allocator's other users of that lock.
#include <algorithm>
#include <cassert>
#include <cstring>
#include <thread>

#include "Files/Code/RValue.h"
#include "Platform/MemoryManager.h"

namespace {
// The thread that runs static initialisation is the main thread.
const std::thread::id g_refStringMainThread = std::this_thread::get_id();

constexpr int32_t kRefStringLengthMask = 0x7FFFFFFF;

// Null when the record cannot be had (the allocator has reported it): the text it would have
// owned is freed, and every reader takes a null record for the empty string.
RefString* RefString_NewRecord(const char* text, int32_t length) {
  auto* record = static_cast<RefString*>(VL_ALLOC(sizeof(RefString)));
  if (record == nullptr) {
    if (length >= 0) VL_FREE(const_cast<char*>(text));
    return nullptr;
  }
  record->text = text;
  record->count = 1;
  record->length = length;
  return record;
}

// A record owning a copy of len bytes of text (null text gives {null, 1, 0}). When the copy cannot
// be had (the allocator has reported it) the value becomes the empty string.
RefString* RefString_NewCopy(const char* text, size_t len) {
  if (text == nullptr) return RefString_NewRecord(nullptr, 0);
  auto* copy = static_cast<char*>(VL_ALLOC_RAW(len + 1));
  if (copy == nullptr) return RefString_NewRecord(nullptr, 0);
  memcpy(copy, text, len);
  copy[len] = '\0';
  return RefString_NewRecord(copy, static_cast<int32_t>(len & kRefStringLengthMask));
}
}  // namespace

// Null when the copy cannot be had (the allocator has reported it), as for null text.
char* String_Duplicate(const char* text) {
  if (text == nullptr) return nullptr;
  size_t len = strlen(text);
  auto* copy = static_cast<char*>(VL_ALLOC_RAW(len + 1));
  if (copy == nullptr) return nullptr;
  memcpy(copy, text, len + 1);
  return copy;
}

void RefString_DecRef(RefString* record) {
  if (record == nullptr) return;
  // A record held by one owner may die on that owner's thread; a shared one is the main thread's.
  assert((record->count <= 1 || std::this_thread::get_id() == g_refStringMainThread) &&
         "shared string counts change on the main thread only");
  MemoryManager_Lock();
  if (--record->count == 0) {
    if (record->length >= 0) VL_FREE(const_cast<char*>(record->text));
    record->text = nullptr;
    record->length = 0;
    VL_FREE(record);
  }
  MemoryManager_Unlock();
}

void RefString_Destroy(RefString* record, int deleteFlag) {
  // The drop frees the record when it held the last reference, and a record that other values
  // still share must stay; so the delete flag only frees a record that no count ever owned.
  if (record == nullptr) return;
  int32_t before = record->count;
  RefString_DecRef(record);
  if ((deleteFlag & 1) != 0 && before <= 0) VL_FREE(record);
}

void RValue_InitStringCopy(RValue* v, const char* text) {
  v->pRefString = RefString_NewCopy(text, text != nullptr ? strlen(text) : 0);
  v->kind = VALUE_STRING;
}

void RValue_SetStringCopy(RValue* v, const char* text) {
  // Copy first: the text may belong to the string that the value holds now.
  RefString* record = RefString_NewCopy(text, text != nullptr ? strlen(text) : 0);
  RValue_Free(v);
  v->flags = 0;
  v->pRefString = record;
  v->kind = VALUE_STRING;
}

bool RefString_AppendBytes(RefString** holder, const char* bytes, size_t n) {
  RefString* record = *holder;
  const size_t oldLength = record != nullptr && record->text != nullptr ? static_cast<size_t>(RefString_Length(record)) : 0;
  if (n > static_cast<size_t>(kRefStringLengthMask) - oldLength) return false;
  const size_t newLength = oldLength + n;
  const bool alone = record != nullptr && record->count == 1 && record->length >= 0 && record->text != nullptr;
  if (!alone) {
    auto* text = static_cast<char*>(VL_ALLOC_RAW(newLength + 1));
    if (text == nullptr) return false;
    if (oldLength > 0) memcpy(text, record->text, oldLength);
    if (n > 0) memmove(text + oldLength, bytes, n);
    text[newLength] = '\0';
    RefString* made = RefString_NewRecord(text, static_cast<int32_t>(newLength));
    if (made == nullptr) return false;
    *holder = made;
    if (record != nullptr) RefString_DecRef(record);
    return true;
  }
  // The value is the record's only owner: nobody else can see the text change. Capacity doubles,
  // so n appends copy O(n) bytes in all.
  auto* text = const_cast<char*>(record->text);
  const size_t room = MemoryManager_UsableSize(text);
  if (room < newLength + 1) {
    const size_t limit = static_cast<size_t>(kRefStringLengthMask) + 1;
    const size_t capacity = std::min(std::max(newLength + 1, 2 * (oldLength + 1)), limit);
    const auto from = reinterpret_cast<uintptr_t>(bytes);
    const auto start = reinterpret_cast<uintptr_t>(text);
    const bool inside = from >= start && from < start + std::max(room, oldLength + 1);
    const size_t offset = inside ? static_cast<size_t>(from - start) : 0;
    auto* grown = static_cast<char*>(MemoryManager_Realloc(text, capacity, __FILE__, __LINE__, false));
    if (grown == nullptr) return false;
    if (inside) bytes = grown + offset;
    text = grown;
    record->text = text;
  }
  if (n > 0) memmove(text + oldLength, bytes, n);
  text[newLength] = '\0';
  record->length = static_cast<int32_t>(newLength);
  return true;
}

bool RValue_AppendStringBytes(RValue* v, const char* bytes, size_t n) {
  return RefString_AppendBytes(&v->pRefString, bytes, n);
}

void RValue_SetStaticString(RValue* v, const char* text) {
  if (text == nullptr) {
    v->pRefString = RefString_NewRecord(nullptr, 0);
  } else {
    int32_t len = static_cast<int32_t>(strlen(text) & kRefStringLengthMask);
    v->pRefString = RefString_NewRecord(text, len | kRefStringStaticBit);
  }
  v->kind = VALUE_STRING;
}

void RValue_SetStringRecord(RValue* v, const RefString* record) {
  RefString* own;
  if (record == nullptr) {
    own = RefString_NewRecord(nullptr, 0);
  } else if (record->length < 0) {
    own = RefString_NewRecord(record->text, record->length);
  } else {
    own = RefString_NewCopy(record->text, static_cast<size_t>(record->text != nullptr ? record->length : 0));
  }
  RValue_Free(v);
  v->flags = 0;
  v->pRefString = own;
  v->kind = VALUE_STRING;
}
