// DS_Queues: the stack, queue and priority-queue containers (see the header).
#include "Files/Support/DS_Queues.h"

#include <cstdint>
#include <cstring>

#include "Platform/MemoryManager.h"

namespace {

// Sizes the storage of value slots from `oldN` to n slots, new slots the real 0; false when refused.
// The containers grow their capacity by a fixed step, and a queue's text form records that
// capacity, so the step stays; the block behind it is made with half as much again of room, and
// room it already has is taken without copying, so a long run of pushes copies its slots an
// amortised bounded number of times instead of once per step.
bool DsQueues_Realloc(RValue** items, int32_t oldN, int32_t n) {
  if (n <= 0) {
    MemoryManager_Free(*items);
    *items = nullptr;
    return true;
  }
  const size_t bytes = sizeof(RValue) * static_cast<size_t>(n);
  if (n > oldN && *items != nullptr && MemoryManager_UsableSize(*items) >= bytes) {
    memset(static_cast<void*>(*items + oldN), 0, sizeof(RValue) * static_cast<size_t>(n - oldN));
    return true;
  }
  const size_t withRoom = n > oldN ? bytes + bytes / 2 : bytes;
  void* grown = VL_REALLOC_WITH_ROOM(*items, bytes, withRoom);
  if (grown == nullptr) return false;
  *items = static_cast<RValue*>(grown);
  // The reallocation zeroes only past the old block; slots of its room beyond the old capacity
  // may hold the bits of values released there.
  if (n > oldN && oldN >= 0) memset(static_cast<void*>(*items + oldN), 0, sizeof(RValue) * static_cast<size_t>(n - oldN));
  return true;
}

void DsQueues_ReleaseAll(RValue* items, int32_t n) {
  for (int32_t i = 0; i < n; ++i) DS_ReleaseSlot(&items[i]);
}

// New storage of n slots holding copies of the source's; false when it is refused.
bool DsQueues_CopyOf(RValue** copy, const RValue* source, int32_t n, DS_GCProxy* proxy) {
  *copy = nullptr;
  if (n <= 0) return true;
  *copy = static_cast<RValue*>(VL_ALLOC_ARRAY(static_cast<size_t>(n), sizeof(RValue)));
  if (*copy == nullptr) return false;  // zero-filled: every slot the real 0
  DsRootScope root(proxy);
  for (int32_t i = 0; i < n; ++i) DS_StoreValue(&(*copy)[i], &source[i]);
  return true;
}

void DsQueues_FreeSlots(RValue* items, int32_t n) {
  DsQueues_ReleaseAll(items, n);
  MemoryManager_Free(items);
}

// The old storage released, the copy of n slots in its place.
void DsQueues_Adopt(RValue** items, int32_t* capacity, RValue* copy, int32_t n) {
  DsQueues_FreeSlots(*items, *capacity);
  *items = copy;
  *capacity = n;
}

// Copies every slot of the source's storage into new storage of the same size, which then takes
// the old one's place; false, and the old storage as it was, when the new one is refused.
bool DsQueues_CopySlots(RValue** items, int32_t* capacity, const RValue* source, int32_t sourceCapacity,
                        DS_GCProxy* proxy) {
  RValue* copy = nullptr;
  if (!DsQueues_CopyOf(&copy, source, sourceCapacity, proxy)) return false;
  DsQueues_Adopt(items, capacity, copy, sourceCapacity);
  return true;
}

}  // namespace

// ---- Stack --------------------------------------------------------------------------------------

CDS_Stack::~CDS_Stack() { Clear(); }

void CDS_Stack::Push(const RValue* value) {
  if (m_count >= m_capacity) {
    if (!DsQueues_Realloc(&m_items, m_capacity, m_count + kDsGrowStep)) return;
    m_capacity = m_count + kDsGrowStep;
  }
  DS_NeedProxy(&m_proxy, DS_KIND_STACK, this, value);
  DsRootScope root(m_proxy);
  DS_StoreValue(&m_items[m_count], value);
  ++m_count;
}

RValue* CDS_Stack::Pop() { return m_count > 0 ? &m_items[--m_count] : nullptr; }

void CDS_Stack::Clear() {
  DsQueues_ReleaseAll(m_items, m_count);
  MemoryManager_Free(m_items);
  m_items = nullptr;
  m_count = 0;
  m_capacity = 0;
  DS_DetachProxy(&m_proxy);
}

void CDS_Stack::Assign(const CDS_Stack* source) {
  if (source == this) return;
  if (source == nullptr) return Clear();
  if (m_proxy == nullptr && source->m_proxy != nullptr) m_proxy = new DS_GCProxy(DS_KIND_STACK, this);
  if (!DsQueues_CopySlots(&m_items, &m_capacity, source->m_items, source->m_capacity, m_proxy)) return;
  m_count = source->m_count;
}

void CDS_Stack::MarkValues() const {
  for (int32_t i = 0; i < m_count; ++i) RValue_MarkForGC(&m_items[i]);
}

// ---- Queue --------------------------------------------------------------------------------------

CDS_Queue::~CDS_Queue() {
  Clear();
  MemoryManager_Free(m_items);
  m_items = nullptr;
  m_capacity = 0;
}

void CDS_Queue::Enqueue(const RValue* value) {
  if (m_tail >= m_capacity) {
    if (!DsQueues_Realloc(&m_items, m_capacity, m_tail + kDsGrowStep)) return;
    m_capacity = m_tail + kDsGrowStep;
  }
  DS_NeedProxy(&m_proxy, DS_KIND_QUEUE, this, value);
  DsRootScope root(m_proxy);
  DS_StoreValue(&m_items[m_tail], value);
  ++m_tail;
}

bool CDS_Queue::EnqueueAll(const RValue* values, int32_t n) {
  if (n <= 0) return true;
  // The capacity that enqueueing them one by one would reach (the text form records it),
  // reserved before any is stored.
  int64_t capacity = m_capacity;
  for (int64_t tail = m_tail; tail < int64_t{m_tail} + n; ++tail) {
    if (tail >= capacity) capacity = tail + kDsGrowStep;
  }
  if (capacity > INT32_MAX) return false;
  if (capacity > m_capacity) {
    if (!DsQueues_Realloc(&m_items, m_capacity, static_cast<int32_t>(capacity))) return false;
    m_capacity = static_cast<int32_t>(capacity);
  }
  for (int32_t i = 0; i < n; ++i) DS_NeedProxy(&m_proxy, DS_KIND_QUEUE, this, &values[i]);
  DsRootScope root(m_proxy);
  for (int32_t i = 0; i < n; ++i) {
    DS_StoreValue(&m_items[m_tail], &values[i]);
    ++m_tail;
  }
  return true;
}

RValue* CDS_Queue::Dequeue() {
  if (m_head == m_tail) return nullptr;
  RValue* result = &m_items[m_head];
  ++m_head;
  if (m_head > kQueueCompactHead && m_head > m_tail / 2) {
    // The move never reaches the dequeued slot (head - 1): head > tail / 2 makes
    // head - 1 >= tail - head, the end of the moved values' new place.
    for (int32_t i = m_head; i < m_tail; ++i) {
      RValue_CopyBits(&m_items[i - m_head], &m_items[i]);
      DS_ZeroSlot(&m_items[i]);
    }
    m_tail -= m_head;
    m_head = 0;
  }
  return result;
}

void CDS_Queue::Clear() {
  m_head = 0;
  m_tail = 0;
  DsQueues_ReleaseAll(m_items, m_capacity);
  DS_DetachProxy(&m_proxy);
}

void CDS_Queue::Assign(const CDS_Queue* source) {
  if (source == this) return;
  if (source == nullptr) return Clear();
  if (m_proxy == nullptr && source->m_proxy != nullptr) m_proxy = new DS_GCProxy(DS_KIND_QUEUE, this);
  if (!DsQueues_CopySlots(&m_items, &m_capacity, source->m_items, source->m_capacity, m_proxy)) return;
  m_tail = source->m_tail;
  m_head = source->m_head;
}

void CDS_Queue::MarkValues() const {
  for (int32_t i = m_head; i < m_tail; ++i) RValue_MarkForGC(&m_items[i]);
}

// ---- Priority queue -----------------------------------------------------------------------------

CDS_Priority::~CDS_Priority() { Clear(); }

bool CDS_Priority::Reserve(int32_t capacity) {
  if (!DsQueues_Realloc(&m_values, m_valueCapacity, capacity) ||
      !DsQueues_Realloc(&m_priorities, m_priorityCapacity, capacity)) {
    return false;
  }
  m_valueCapacity = capacity;
  m_priorityCapacity = capacity;
  return true;
}

void CDS_Priority::Add(const RValue* value, const RValue* priority) {
  if (m_count >= m_valueCapacity && !Reserve(m_count + kDsGrowStep)) return;
  DS_NeedProxy(&m_proxy, DS_KIND_PRIORITY, this, value, priority);
  DsRootScope root(m_proxy);
  DS_StoreValue(&m_values[m_count], value);
  DS_StoreValue(&m_priorities[m_count], priority);
  ++m_count;
}

int32_t CDS_Priority::Select(bool max) const {
  int32_t best = 0;
  for (int32_t i = 1; i < m_count; ++i) {
    const int c = DS_Compare(&m_priorities[i], &m_priorities[best]);
    if (max ? c > 0 : c < 0) best = i;
  }
  return best;
}

int32_t CDS_Priority::FindValue(const RValue* value) const {
  for (int32_t i = 0; i < m_count; ++i)
    if (DS_Compare(&m_values[i], value) == 0) return i;
  return -1;
}

void CDS_Priority::RemoveAt(int32_t index) {
  RValue_Free(&m_values[index]);
  RValue_Free(&m_priorities[index]);
  const int32_t last = m_count - 1;
  // The last entry moves into the freed place (values moved, no references change).
  RValue_CopyBits(&m_values[index], &m_values[last]);
  RValue_CopyBits(&m_priorities[index], &m_priorities[last]);
  DS_ZeroSlot(&m_values[last]);
  DS_ZeroSlot(&m_priorities[last]);
  --m_count;
}

void CDS_Priority::DeleteSelected(bool max, RValue* result) {
  RValue_SetReal(result, 0);
  if (m_count == 0) return;
  const int32_t best = Select(max);
  RValue_Assign(result, &m_values[best]);
  RemoveAt(best);
}

void CDS_Priority::DeleteValue(const RValue* value) {
  const int32_t i = FindValue(value);
  if (i >= 0) RemoveAt(i);
}

RValue* CDS_Priority::FindPriority(const RValue* value) {
  const int32_t i = FindValue(value);
  return i >= 0 ? &m_priorities[i] : nullptr;
}

void CDS_Priority::ChangePriority(const RValue* value, const RValue* priority) {
  const int32_t i = FindValue(value);
  if (i < 0) return;
  DS_NeedProxy(&m_proxy, DS_KIND_PRIORITY, this, priority);
  DsRootScope root(m_proxy);
  DS_StoreValue(&m_priorities[i], priority);
}

void CDS_Priority::Clear() {
  m_count = 0;
  DsQueues_ReleaseAll(m_values, m_valueCapacity);
  DsQueues_ReleaseAll(m_priorities, m_priorityCapacity);
  MemoryManager_Free(m_values);
  MemoryManager_Free(m_priorities);
  m_values = nullptr;
  m_priorities = nullptr;
  m_valueCapacity = 0;
  m_priorityCapacity = 0;
  DS_DetachProxy(&m_proxy);
}

void CDS_Priority::Assign(const CDS_Priority* source) {
  if (source == this) return;
  if (source == nullptr) return Clear();
  if (m_proxy == nullptr && source->m_proxy != nullptr) m_proxy = new DS_GCProxy(DS_KIND_PRIORITY, this);
  // Both copies are made before either takes its place: values and priorities stay in step.
  RValue* values = nullptr;
  RValue* priorities = nullptr;
  if (!DsQueues_CopyOf(&values, source->m_values, source->m_valueCapacity, m_proxy)) return;
  if (!DsQueues_CopyOf(&priorities, source->m_priorities, source->m_priorityCapacity, m_proxy)) {
    DsQueues_FreeSlots(values, source->m_valueCapacity);
    return;
  }
  DsQueues_Adopt(&m_values, &m_valueCapacity, values, source->m_valueCapacity);
  DsQueues_Adopt(&m_priorities, &m_priorityCapacity, priorities, source->m_priorityCapacity);
  m_count = source->m_count;
}

void CDS_Priority::MarkValues() const {
  for (int32_t i = 0; i < m_count; ++i) RValue_MarkForGC(&m_values[i]);
  for (int32_t i = 0; i < m_count; ++i) RValue_MarkForGC(&m_priorities[i]);
}
