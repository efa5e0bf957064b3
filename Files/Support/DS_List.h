// DS_List: CDS_List, the ordered, growable sequence of values behind the ds_list built-ins and
// the list accessor; engine code (collision lists, JSON decoding, extensions) appends to it too.
//
// Owns: its storage of capacity slots (items 0 to count - 1, the rest the real 0), its collector
// proxy, its destroy stamp.
// Does not: check handles or arguments (the built-ins do).
// Threads: Clear (and so the destructor) holds "DsMutex"; the other operations rely on the
// caller's locking.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"
#include "Files/Support/DS_Shared.h"

// A list's count is an int32, so no list holds an index of kDsListMaxCount or more.
constexpr int32_t kDsListMaxCount = INT32_MAX;

class CDS_List {
 public:
  CDS_List() = default;
  virtual ~CDS_List();
  CDS_List(const CDS_List&) = delete;
  CDS_List& operator=(const CDS_List&) = delete;

  int32_t Size() const { return m_count; }
  bool Empty() const { return m_count == 0; }
  int32_t Capacity() const { return m_capacity; }
  RValue* GetItem(int32_t index) { return index >= 0 && index < m_count ? &m_items[index] : nullptr; }
  DS_GCProxy* Proxy() const { return m_proxy; }

  void Add(const RValue* value);
  // Adds the n values in order, all of them or (when the room for them is refused) none.
  bool AddAll(const RValue* values, int32_t n);
  void Insert(int32_t index, const RValue* value);
  void Delete(int32_t index);
  void Replace(int32_t index, const RValue* value);
  // Writes at any index from 0 up, extending the list; null (after the report) for a negative
  // index or one no list can hold. With an old-value out, it receives a copy of what the slot held
  // (returned).
  RValue* Set(int32_t index, const RValue* value, RValue* oldValue);
  int32_t FindIndex(const RValue* value) const;
  // Every item's nested marks destroyed, then released; storage kept, proxy detached.
  void Clear();
  // This list becomes a copy of the source (null: Clear). Marks are not copied: one nested
  // container never gets two owners. A list assigned to itself stays as it is, and so does one
  // whose copy is refused.
  void Assign(const CDS_List* source);
  void Sort(bool ascending);
  void Shuffle();

  // Text form (DS_TextForm).
  char* WriteToString() const;
  bool ReadFromString(const char* text, bool legacy);

  // The collector's walk and the proxy's marking.
  void MarkValues() const;

  uint32_t destroyStamp = 0;
  // Set while Clear runs, so nested destruction reaching this list through a cycle leaves it be.
  bool clearing = false;

 private:
  friend struct DsTextFormAccess;
  bool Reserve(int32_t capacity);
  bool GrowFor(int32_t need);

  int32_t m_count = 0;
  int32_t m_capacity = 0;
  RValue* m_items = nullptr;
  DS_GCProxy* m_proxy = nullptr;
};

// Destroys the live list in a slot and frees the slot; false when the slot is free or out of range.
bool DsList_DestroyAt(int32_t index);
