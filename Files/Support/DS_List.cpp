// DS_List: the list container (see the header).
#include "Files/Support/DS_List.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Files/Code/Code_Error.h"
#include "Files/Support/DS_Tables.h"
#include "Platform/MemoryManager.h"
#include "Platform/Random.h"

namespace {

constexpr int32_t kListGrowMin = 16;
constexpr int32_t kListGrowDivisor = 8;

thread_local int32_t t_listSortDirection = 1;

int DsList_SortCompare(const void* a, const void* b) {
  return DS_Compare(static_cast<const RValue*>(a), static_cast<const RValue*>(b)) * t_listSortDirection;
}

}  // namespace

CDS_List::~CDS_List() {
  Clear();
  MemoryManager_Free(m_items);
  m_items = nullptr;
  m_capacity = 0;
  DS_DetachProxy(&m_proxy);
}

// New slots read as the real 0: the reallocation zero-fills what lies beyond the old size.
bool CDS_List::Reserve(int32_t capacity) {
  if (capacity <= 0) return false;
  void* grown = VL_REALLOC(m_items, sizeof(RValue) * static_cast<size_t>(capacity));
  if (grown == nullptr) return false;
  m_items = static_cast<RValue*>(grown);
  m_capacity = capacity;
  return true;
}

// Room for `need` slots. The capacity grows by a share of itself, never by a fixed step alone, so
// a list filled one slot at a time (by add, by insert at its end, or by setting the next index)
// copies its slots an amortised bounded number of times.
bool CDS_List::GrowFor(int32_t need) {
  if (need <= m_capacity) return true;
  // In 64 bits: near the largest count the share would pass the int32 range.
  const int64_t grown = int64_t{need} - 1 + std::max(kListGrowMin, m_capacity / kListGrowDivisor);
  return Reserve(static_cast<int32_t>(std::min<int64_t>(grown, kDsListMaxCount)));
}

void CDS_List::Add(const RValue* value) {
  if (m_count >= m_capacity && !GrowFor(m_count + 1)) return;
  DS_NeedProxy(&m_proxy, DS_KIND_LIST, this, value);
  DsRootScope root(m_proxy);
  DS_StoreValue(&m_items[m_count], value);
  ++m_count;
}

void CDS_List::Insert(int32_t index, const RValue* value) {
  if (index < 0 || index > m_count) return;
  if (m_count >= m_capacity && !GrowFor(m_count + 1)) return;
  memmove(static_cast<void*>(&m_items[index + 1]), &m_items[index], sizeof(RValue) * static_cast<size_t>(m_count - index));
  RValue_InitUnset(&m_items[index]);
  m_items[index].v64 = 0;
  m_items[index].flags = 0;
  DS_NeedProxy(&m_proxy, DS_KIND_LIST, this, value);
  DsRootScope root(m_proxy);
  DS_StoreValue(&m_items[index], value);
  ++m_count;
}

void CDS_List::Delete(int32_t index) {
  if (index < 0 || index >= m_count) return;
  RValue_Free(&m_items[index]);
  memmove(static_cast<void*>(&m_items[index]), &m_items[index + 1], sizeof(RValue) * static_cast<size_t>(m_count - index - 1));
  DS_ZeroSlot(&m_items[m_count - 1]);
  --m_count;
}

void CDS_List::Replace(int32_t index, const RValue* value) {
  if (index < 0 || index >= m_count) {
    Error_Show("ds_list_replace :: Trying to access an out-of-bounds index [| %d]", index);
    return;
  }
  DS_NeedProxy(&m_proxy, DS_KIND_LIST, this, value);
  DsRootScope root(m_proxy);
  DS_StoreValue(&m_items[index], value);
}

RValue* CDS_List::Set(int32_t index, const RValue* value, RValue* oldValue) {
  if (index < 0) {
    Error_Show("DS_LIST index is negative (%d)\n", index);
    return nullptr;
  }
  if (index >= kDsListMaxCount) {
    Error_Show("DS_LIST index is too large (%d)\n", index);
    return nullptr;
  }
  const int32_t newCount = std::max(m_count, index + 1);
  if (newCount > m_capacity && !GrowFor(newCount)) return nullptr;
  m_count = newCount;
  if (oldValue != nullptr) {
    RValue_Free(oldValue);
    RValue_CopyConstruct(oldValue, &m_items[index]);
  }
  DS_NeedProxy(&m_proxy, DS_KIND_LIST, this, value);
  DsRootScope root(m_proxy);
  DS_StoreValue(&m_items[index], value);
  return oldValue;
}

int32_t CDS_List::FindIndex(const RValue* value) const {
  for (int32_t i = 0; i < m_count; ++i)
    if (DS_Compare(&m_items[i], value) == 0) return i;
  return -1;
}

void CDS_List::Clear() {
  DsLock lock;
  clearing = true;
  DS_BeginClear();
  for (int32_t i = 0; i < m_count; ++i) {
    DS_DestroyNested(&m_items[i]);
    m_items[i].kind &= 0xFFFF;
    DS_ReleaseSlot(&m_items[i]);
  }
  if (m_items != nullptr) memset(static_cast<void*>(m_items), 0, sizeof(RValue) * static_cast<size_t>(m_capacity));
  m_count = 0;
  DS_EndClear();
  clearing = false;
  DS_DetachProxy(&m_proxy);
}

// The copy is made in storage of its own and then swapped in: a refusal leaves the list as it
// was. The old items are released as a store over them would release them.
void CDS_List::Assign(const CDS_List* source) {
  if (source == this) return;
  if (source == nullptr) {
    Clear();
    return;
  }
  RValue* items = nullptr;
  if (source->m_capacity > 0) {
    items = static_cast<RValue*>(VL_ALLOC_ARRAY(static_cast<size_t>(source->m_capacity), sizeof(RValue)));
    if (items == nullptr) return;  // zero-filled: every slot the real 0
  }
  if (m_proxy == nullptr && source->m_proxy != nullptr) {
    try {
      m_proxy = new DS_GCProxy(DS_KIND_LIST, this);
    } catch (const std::bad_alloc&) {
      MemoryManager_Free(items);
      throw;
    }
  }
  {
    DsRootScope root(m_proxy);
    for (int32_t i = 0; i < source->m_capacity; ++i) {
      DS_StoreValue(&items[i], &source->m_items[i]);
      items[i].kind &= ~kDsMarkBits;
    }
  }
  for (int32_t i = 0; i < m_capacity; ++i) DS_ReleaseSlot(&m_items[i]);
  MemoryManager_Free(m_items);
  m_items = items;
  m_capacity = source->m_capacity;
  m_count = source->m_count;
}

bool CDS_List::AddAll(const RValue* values, int32_t n) {
  if (n <= 0) return true;
  if (int64_t{m_count} + n > kDsListMaxCount) return false;
  // The capacity that adding them one by one would reach, reserved before any is stored.
  int32_t capacity = m_capacity;
  for (int32_t count = m_count; count < m_count + n; ++count) {
    if (count >= capacity) {
      capacity = static_cast<int32_t>(std::min<int64_t>(int64_t{count} + std::max(kListGrowMin, capacity / kListGrowDivisor),
                                                         kDsListMaxCount));
    }
  }
  if (capacity > m_capacity && !Reserve(capacity)) return false;
  for (int32_t i = 0; i < n; ++i) DS_NeedProxy(&m_proxy, DS_KIND_LIST, this, &values[i]);
  DsRootScope root(m_proxy);
  for (int32_t i = 0; i < n; ++i) {
    DS_StoreValue(&m_items[m_count], &values[i]);
    ++m_count;
  }
  return true;
}

void CDS_List::Sort(bool ascending) {
  if (m_count < 2) return;
  t_listSortDirection = ascending ? 1 : -1;
  qsort(m_items, static_cast<size_t>(m_count), sizeof(RValue), DsList_SortCompare);
}

void CDS_List::Shuffle() {
  const int64_t draws = static_cast<int64_t>(m_count) * 8;
  for (int64_t k = 0; k < draws; ++k) {
    const int32_t i1 = static_cast<int32_t>(Random_Int(m_count));
    const int32_t i2 = static_cast<int32_t>(Random_Int(m_count));
    RValue held;
    RValue_CopyBits(&held, &m_items[i1]);
    RValue_CopyBits(&m_items[i1], &m_items[i2]);
    RValue_CopyBits(&m_items[i2], &held);
  }
}

void CDS_List::MarkValues() const {
  for (int32_t i = 0; i < m_count; ++i) RValue_MarkForGC(&m_items[i]);
}

bool DsList_DestroyAt(int32_t index) {
  DsLock lock;
  CDS_List* list = g_DsLists.Get(index);
  if (list == nullptr) return false;
  // The slot is emptied first, so marks that lead back here find nothing to destroy.
  g_DsLists.Release(index);
  delete list;
  return true;
}
