// DS_TextForm: the data-structure text form (see the header).
#include "Files/Support/DS_TextForm.h"

#include <cstring>
#include <string>
#include <utility>

#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Function/Function_Array.h"
#include "Files/Support/DS_Grid.h"
#include "Files/Support/DS_List.h"
#include "Files/Support/DS_Map.h"
#include "Files/Support/DS_Queues.h"
#include "Files/Support/Support_Stream.h"
#include "Platform/MemoryManager.h"

// The older map text appends its entries without looking for equal keys.
struct DsTextFormAccess {
  static void MapAppend(CDS_Map& m, const RValue* k, const RValue* v) { m.Append(k, v, CDS_Map::KeyHash(k), false); }
  // The counted records of a list or a stack read whole beside the target and then swapped in.
  template <typename C>
  static bool ReadCountedBeside(C& target, CStream* s, DsReadMode mode, int32_t kind);
};

namespace {

using A = DsTextFormAccess;

constexpr int32_t kDsRecordMinBytes = 4;

// The most records the bytes left could hold; a count read from the text never passes it.
int32_t DsText_BoundCount(const CStream* s, int32_t n) {
  if (n <= 0) return 0;
  const int64_t most = s->Remaining() / kDsRecordMinBytes;
  return n > most ? static_cast<int32_t>(most) : n;
}

void DsText_WriteValue(CStream* s, const RValue* v, int32_t depth) {
  const uint32_t kind = RValue_Kind(v);
  if (kind == VALUE_ARRAY && depth >= kDsTextMaxDepth) {
    g_DebugConsole->Output("Attempting to WriteValue for an array nested deeper than %d\n", kDsTextMaxDepth);
    s->WriteInteger(VALUE_UNDEFINED);
    return;
  }
  s->WriteInteger(static_cast<int32_t>(kind));
  switch (kind) {
    case VALUE_REAL: s->WriteReal(v->val); break;
    case VALUE_BOOL: s->WriteReal(v->val != 0 ? 1.0 : 0.0); break;
    case VALUE_STRING: {
      const RefString* r = v->pRefString;
      s->WriteBytesWithLength(r != nullptr ? r->text : nullptr, r != nullptr && r->text != nullptr ? RefString_Length(r) : 0);
      break;
    }
    case VALUE_ARRAY: {
      const RefArray* a = v->pRefArray;
      const int32_t n = a != nullptr ? a->length : 0;
      s->WriteInteger(n);
      for (int32_t i = 0; i < n; ++i) DsText_WriteValue(s, &a->items[i], depth + 1);
      break;
    }
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF: s->WriteInteger64(v->v64); break;
    case VALUE_UNDEFINED: break;
    case VALUE_INT32: s->WriteInteger(v->v32); break;
    default: g_DebugConsole->Output("Attempting to WriteValue for unsupported type %d\n", static_cast<int32_t>(v->kind)); break;
  }
}

void DsText_ReadValue(RValue* v, CStream* s, DsReadMode mode, int32_t depth);

// A new array value of n elements, each read by fill(element) while the holder is a root.
template <typename Fn>
void DsText_MakeArray(RValue* v, int32_t n, Fn fill) {
  RefArray* array = Array_Create();
  v->pRefArray = array;
  v->kind = VALUE_ARRAY;
  if (!Array_SetLength(array, n)) return;
  const GCRootScope root(array->owner);
  for (int32_t i = 0; i < n; ++i) fill(&array->items[i]);
}

// Reads one record into a temporary and stores it into the element (its count taken).
void DsText_ReadInto(RValue* element, CStream* s, DsReadMode mode, int32_t depth) {
  RValueHeld temp;
  DsText_ReadValue(&temp.v, s, mode, depth);
  RValue_Assign(element, &temp.v);
}

// An array of m records (a row of modes A and B).
void DsText_ReadRow(RValue* v, CStream* s, DsReadMode mode, int32_t depth) {
  const int32_t m = DsText_BoundCount(s, s->ReadInteger());
  DsText_MakeArray(v, m, [&](RValue* e) { DsText_ReadInto(e, s, mode, depth + 1); });
}

void DsText_ReadArray(RValue* v, CStream* s, DsReadMode mode, int32_t depth) {
  if (depth >= kDsTextMaxDepth) {
    g_DebugConsole->Output("Attempting to ReadValue for an array nested deeper than %d\n", kDsTextMaxDepth);
    return;
  }
  const int32_t n = DsText_BoundCount(s, s->ReadInteger());
  if (mode == DS_READ_C) {
    DsText_MakeArray(v, n, [&](RValue* e) { DsText_ReadInto(e, s, mode, depth + 1); });
  } else if (mode == DS_READ_B && n == 1) {
    DsText_ReadRow(v, s, mode, depth);
  } else {
    DsText_MakeArray(v, n, [&](RValue* e) {
      RValueHeld row;
      DsText_ReadRow(&row.v, s, mode, depth + 1);
      RValue_Assign(e, &row.v);
    });
  }
}

void DsText_ReadValue(RValue* v, CStream* s, DsReadMode mode, int32_t depth) {
  DS_ReleaseSlot(v);
  const uint32_t kind = static_cast<uint32_t>(s->ReadInteger()) & kValueKindMask;
  const bool full = mode != DS_READ_A;
  switch (kind) {
    case VALUE_REAL: RValue_InitReal(v, s->ReadReal()); break;
    case VALUE_BOOL: RValue_InitBool(v, 0), v->val = full ? s->ReadReal() : 0; break;
    case VALUE_STRING: {
      const uint8_t* bytes;
      const int32_t n = s->ReadStringView(&bytes);
      std::string text(reinterpret_cast<const char*>(bytes != nullptr ? bytes : reinterpret_cast<const uint8_t*>("")),
                       static_cast<size_t>(n));
      RValue_InitStringCopy(v, text.c_str());
      break;
    }
    case VALUE_ARRAY: DsText_ReadArray(v, s, mode, depth); break;
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF:
      v->v64 = full ? s->ReadInteger64() : 0;
      v->kind = kind;
      break;
    case VALUE_UNDEFINED: break;
    case VALUE_INT32:
      v->v64 = 0;
      v->v32 = full ? s->ReadInteger() : 0;
      v->kind = VALUE_INT32;
      break;
    default:
      if (full) g_DebugConsole->Output("Attempting to ReadValue for unsupported type %d\n", static_cast<int32_t>(kind));
      break;
  }
  v->flags = 0;
}

// The older record: int32 kind, double, int32 length and text. A real keeps its number; every
// other record reads as the string it carries.
void DsText_ReadLegacy(RValue* v, CStream* s) {
  DS_ReleaseSlot(v);
  const uint32_t kind = static_cast<uint32_t>(s->ReadInteger()) & kValueKindMask;
  const double d = s->ReadReal();
  const uint8_t* bytes;
  const int32_t n = s->ReadStringView(&bytes);
  if (kind == VALUE_REAL) {
    RValue_InitReal(v, d);
  } else {
    std::string text(bytes != nullptr ? reinterpret_cast<const char*>(bytes) : "", static_cast<size_t>(n));
    RValue_InitStringCopy(v, text.c_str());
  }
  v->flags = 0;
}

void DsText_Read(RValue* v, CStream* s, DsReadMode mode) {
  if (mode == DS_READ_L) {
    DsText_ReadLegacy(v, s);
  } else {
    DsText_ReadValue(v, s, mode, 0);
  }
}

// Reads records straight into fresh slots (the real 0), making the proxy when one arrives.
void DsText_ReadSlots(RValue* slots, int32_t n, CStream* s, DsReadMode mode, DS_GCProxy** proxy, int32_t kind,
                      void* owner) {
  for (int32_t i = 0; i < n; ++i) {
    RValueHeld temp;
    DsText_Read(&temp.v, s, mode);
    DS_NeedProxy(proxy, kind, owner, &temp.v);
    DsRootScope root(*proxy);
    DS_StoreValue(&slots[i], &temp.v);
  }
}

// A container read whole beside its target takes the target's proxy slot, which the target's
// clear has just emptied: the read's proxy (when it made one) now marks for the target.
void DsText_TakeProxy(DS_GCProxy** target, DS_GCProxy** read, void* owner) {
  std::swap(*target, *read);
  if (*target != nullptr) (*target)->owner = owner;
}

char* DsText_Finish(CStream& s) { return s.ConvertToString(); }

// Decodes the text and checks the version; the mode, or -1 when the version is not the kind's.
int32_t DsText_Open(CStream* s, const char* text, int32_t base, bool legacy) {
  s->ConvertFromString(text);
  const int32_t version = s->ReadInteger();
  if (version < base + 1 || version > base + kDsVersionCurrent) return -1;
  return legacy ? DS_READ_L : version - base;
}

RValue* DsText_Slots(int32_t n) {
  return n > 0 ? static_cast<RValue*>(VL_ALLOC(sizeof(RValue) * static_cast<size_t>(n))) : nullptr;
}

int DsText_HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One field of the older map text, from pos up to ',' or ':' or the end: its whole digit pairs.
std::string DsText_LegacyField(const char* text, size_t length, size_t* pos) {
  std::string bytes;
  size_t p = *pos;
  while (p < length && text[p] != ',' && text[p] != ':') {
    if (p + 1 < length && DsText_HexDigit(text[p]) >= 0 && DsText_HexDigit(text[p + 1]) >= 0) {
      bytes += static_cast<char>(DsText_HexDigit(text[p]) << 4 | DsText_HexDigit(text[p + 1]));
      p += 2;
    } else {
      ++p;
    }
  }
  *pos = p;
  return bytes;
}

void DsText_LegacyValue(RValue* v, const std::string& bytes, bool isString) {
  if (isString) {
    RValue_InitStringCopy(v, bytes.c_str());
  } else {
    // Most significant byte first; pairs past eight are ignored, missing low bytes are 0.
    uint64_t bits = 0;
    for (size_t i = 0; i < 8; ++i) bits = bits << 8 | (i < bytes.size() ? static_cast<uint8_t>(bytes[i]) : 0);
    double d;
    memcpy(&d, &bits, sizeof d);
    RValue_InitReal(v, d);
  }
  v->flags = 0;
}

void DsText_ReadLegacyMap(CDS_Map* map, const char* text) {
  const size_t length = strlen(text);
  size_t pos = 0;
  while (pos < length) {
    const char c = text[pos];
    const int flag = c >= '0' && c <= '3' ? c - '0' : 0;
    pos += 2;
    if (pos > length) pos = length;
    const std::string key = DsText_LegacyField(text, length, &pos);
    if (pos < length) ++pos;
    const std::string value = DsText_LegacyField(text, length, &pos);
    RValueHeld k, v;
    DsText_LegacyValue(&k.v, key, (flag & 1) != 0);
    DsText_LegacyValue(&v.v, value, (flag & 2) != 0);
    A::MapAppend(*map, &k.v, &v.v);
    if (pos >= length) break;
    ++pos;
  }
}

}  // namespace

// Read whole into a container of its own and then swapped in, proxy and all: a refusal on the way
// (a text read as empty included) leaves the target as it was. The old items go as the target's
// clear takes them (a list's nested destruction included).
template <typename C>
bool DsTextFormAccess::ReadCountedBeside(C& target, CStream* s, DsReadMode mode, int32_t kind) {
  const int32_t n = DsText_BoundCount(s, s->ReadInteger());
  const uint64_t refusals = MemoryManager_ThreadFailureCount();
  C read;
  read.m_items = DsText_Slots(n);
  read.m_capacity = read.m_items != nullptr ? n : 0;
  read.m_count = read.m_capacity;
  DsText_ReadSlots(read.m_items, read.m_count, s, mode, &read.m_proxy, kind, &read);
  if (MemoryManager_ThreadFailureCount() != refusals) return false;
  target.Clear();
  std::swap(target.m_items, read.m_items);
  std::swap(target.m_capacity, read.m_capacity);
  std::swap(target.m_count, read.m_count);
  DsText_TakeProxy(&target.m_proxy, &read.m_proxy, &target);
  return true;
}

void WriteValue(CStream* stream, const RValue* value) { DsText_WriteValue(stream, value, 0); }

void ReadValue(RValue* value, CStream* stream, DsReadMode mode) { DsText_Read(value, stream, mode); }

// ---- List ----------------------------------------------------------------------------------------

char* CDS_List::WriteToString() const {
  CStream s(0);
  s.WriteInteger(kDsVersionList + kDsVersionCurrent);
  s.WriteInteger(m_count);
  for (int32_t i = 0; i < m_count; ++i) WriteValue(&s, &m_items[i]);
  return DsText_Finish(s);
}

bool CDS_List::ReadFromString(const char* text, bool legacy) {
  CStream s(0);
  const int32_t mode = DsText_Open(&s, text, kDsVersionList, legacy);
  if (mode < 0) return false;
  return A::ReadCountedBeside(*this, &s, static_cast<DsReadMode>(mode), DS_KIND_LIST);
}

// ---- Map -----------------------------------------------------------------------------------------

char* CDS_Map::WriteToString() const {
  CStream s(0);
  s.WriteInteger(kDsVersionMap + kDsVersionCurrent);
  s.WriteInteger(m_hash.count);
  ForEach([&s](DsMapEntry* e) {
    WriteValue(&s, &e->key);
    WriteValue(&s, &e->value);
  });
  return DsText_Finish(s);
}

bool CDS_Map::ReadFromString(const char* text) {
  // A text that is no map's empties the map, as a read of nothing would.
  if (text == nullptr || text[0] == '\0' || text[1] == '\0') {
    Clear();
    return false;
  }
  // Read whole into a map of its own (with this map's bucket count, so that it iterates as this
  // map would) and then swapped in: a refusal on the way (a text read as empty included) leaves
  // this map as it was. The old entries go as a clear takes them, nested destruction included.
  const uint64_t refusals = MemoryManager_ThreadFailureCount();
  CDS_Map read(m_bucketCount);
  if (text[1] == ':') {
    DsText_ReadLegacyMap(&read, text);
  } else {
    CStream s(0);
    const int32_t mode = DsText_Open(&s, text, kDsVersionMap, false);
    if (mode < 0) {
      // A refused decoding reads as no version at all: that text was not shown to be no map's.
      if (MemoryManager_ThreadFailureCount() == refusals) Clear();
      return false;
    }
    const int32_t n = DsText_BoundCount(&s, s.ReadInteger());
    for (int32_t i = 0; i < n; ++i) {
      RValueHeld k, v;
      ReadValue(&k.v, &s, static_cast<DsReadMode>(mode));
      ReadValue(&v.v, &s, static_cast<DsReadMode>(mode));
      read.Add(&k.v, &v.v);
    }
  }
  if (MemoryManager_ThreadFailureCount() != refusals) return false;
  Clear();
  std::swap(m_hash, read.m_hash);
  std::swap(m_bucketCount, read.m_bucketCount);
  DsText_TakeProxy(&m_proxy, &read.m_proxy, this);
  return true;
}

// ---- Grid ----------------------------------------------------------------------------------------

char* CDS_Grid::WriteToString() const {
  CStream s(0);
  s.WriteInteger(kDsVersionGrid + kDsVersionCurrent);
  s.WriteInteger(m_width);
  s.WriteInteger(m_height);
  if (m_cells != nullptr)
    for (int32_t x = 0; x < m_width; ++x)
      for (int32_t y = 0; y < m_height; ++y) WriteValue(&s, &m_cells[x + static_cast<int64_t>(y) * m_width]);
  return DsText_Finish(s);
}

bool CDS_Grid::ReadFromString(const char* text, bool legacy) {
  CStream s(0);
  const int32_t mode = DsText_Open(&s, text, kDsVersionGrid, legacy);
  if (mode < 0) return false;
  const int32_t width = s.ReadInteger();
  const int32_t height = s.ReadInteger();
  // Cells the remaining bytes could not hold are refused before anything is allocated.
  if (width > 0 && height > 0 &&
      static_cast<int64_t>(width) * height > s.Remaining() / kDsRecordMinBytes)
    return false;
  // Read whole beside the old cells and then swapped in, proxy and all: a refusal on the way (a
  // text read as empty included) leaves the grid as it was.
  const uint64_t refusals = MemoryManager_ThreadFailureCount();
  CDS_Grid read(0, 0);
  if (!read.SetSize(width, height)) return false;
  for (int32_t x = 0; x < read.m_width; ++x) {
    for (int32_t y = 0; y < read.m_height; ++y) {
      RValueHeld temp;
      DsText_Read(&temp.v, &s, static_cast<DsReadMode>(mode));
      read.StoreCell(read.Cell(x, y), &temp.v);
    }
  }
  if (MemoryManager_ThreadFailureCount() != refusals) return false;
  SwapCells(read, true);
  return true;
}

// ---- Stack, queue, priority queue ------------------------------------------------------------------

char* CDS_Stack::WriteToString() const {
  CStream s(0);
  s.WriteInteger(kDsVersionStack + kDsVersionCurrent);
  s.WriteInteger(m_count);
  for (int32_t i = 0; i < m_count; ++i) WriteValue(&s, &m_items[i]);
  return DsText_Finish(s);
}

bool CDS_Stack::ReadFromString(const char* text, bool legacy) {
  CStream s(0);
  const int32_t mode = DsText_Open(&s, text, kDsVersionStack, legacy);
  if (mode < 0) return false;
  return A::ReadCountedBeside(*this, &s, static_cast<DsReadMode>(mode), DS_KIND_STACK);
}

char* CDS_Queue::WriteToString() const {
  CStream s(0);
  s.WriteInteger(kDsVersionQueue + kDsVersionCurrent);
  s.WriteInteger(m_tail);
  s.WriteInteger(m_head);
  s.WriteInteger(m_capacity);
  for (int32_t i = 0; i < m_capacity; ++i) WriteValue(&s, &m_items[i]);
  return DsText_Finish(s);
}

bool CDS_Queue::ReadFromString(const char* text, bool legacy) {
  CStream s(0);
  const int32_t mode = DsText_Open(&s, text, kDsVersionQueue, legacy);
  if (mode < 0) return false;
  int32_t tail = s.ReadInteger();
  int32_t head = s.ReadInteger();
  const int32_t capacity = DsText_BoundCount(&s, s.ReadInteger());
  // Head and tail from the text are kept inside the storage: 0 <= head <= tail <= capacity.
  tail = tail < 0 ? 0 : tail > capacity ? capacity : tail;
  head = head < 0 ? 0 : head > tail ? tail : head;
  // Read whole beside this queue and then swapped in, as a list's read is.
  const uint64_t refusals = MemoryManager_ThreadFailureCount();
  CDS_Queue read;
  read.m_items = DsText_Slots(capacity);
  const int32_t held = read.m_items != nullptr ? capacity : 0;
  read.m_tail = held > 0 ? tail : 0;
  read.m_head = held > 0 ? head : 0;
  read.m_capacity = held;
  DsText_ReadSlots(read.m_items, held, &s, static_cast<DsReadMode>(mode), &read.m_proxy, DS_KIND_QUEUE, &read);
  if (MemoryManager_ThreadFailureCount() != refusals) return false;
  Clear();
  std::swap(m_items, read.m_items);
  std::swap(m_capacity, read.m_capacity);
  std::swap(m_head, read.m_head);
  std::swap(m_tail, read.m_tail);
  DsText_TakeProxy(&m_proxy, &read.m_proxy, this);
  return true;
}

char* CDS_Priority::WriteToString() const {
  CStream s(0);
  s.WriteInteger(kDsVersionPriority + kDsVersionCurrent);
  s.WriteInteger(m_count);
  for (int32_t i = 0; i < m_count; ++i) WriteValue(&s, &m_priorities[i]);
  for (int32_t i = 0; i < m_count; ++i) WriteValue(&s, &m_values[i]);
  return DsText_Finish(s);
}

bool CDS_Priority::ReadFromString(const char* text, bool legacy) {
  CStream s(0);
  const int32_t mode = DsText_Open(&s, text, kDsVersionPriority, legacy);
  if (mode < 0) return false;
  // Two records per entry.
  int32_t n = s.ReadInteger();
  const int64_t most = s.Remaining() / (2 * kDsRecordMinBytes);
  n = n < 0 ? 0 : n > most ? static_cast<int32_t>(most) : n;
  // Read whole beside this queue and then swapped in, as a list's read is; values and priorities
  // stay in step.
  const uint64_t refusals = MemoryManager_ThreadFailureCount();
  CDS_Priority read;
  read.m_values = DsText_Slots(n);
  read.m_valueCapacity = read.m_values != nullptr ? n : 0;
  read.m_priorities = DsText_Slots(n);
  read.m_priorityCapacity = read.m_priorities != nullptr ? n : 0;
  if (read.m_values != nullptr && read.m_priorities != nullptr) {
    read.m_count = n;
    DsText_ReadSlots(read.m_priorities, n, &s, static_cast<DsReadMode>(mode), &read.m_proxy, DS_KIND_PRIORITY, &read);
    DsText_ReadSlots(read.m_values, n, &s, static_cast<DsReadMode>(mode), &read.m_proxy, DS_KIND_PRIORITY, &read);
  }
  if (MemoryManager_ThreadFailureCount() != refusals) return false;
  Clear();
  std::swap(m_values, read.m_values);
  std::swap(m_valueCapacity, read.m_valueCapacity);
  std::swap(m_priorities, read.m_priorities);
  std::swap(m_priorityCapacity, read.m_priorityCapacity);
  std::swap(m_count, read.m_count);
  DsText_TakeProxy(&m_proxy, &read.m_proxy, this);
  return true;
}
