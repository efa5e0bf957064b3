// DS_Queues: CDS_Stack, CDS_Queue and CDS_Priority, the last-in-first-out stack, the
// first-in-first-out queue and the unordered priority queue behind the ds_stack, ds_queue and
// ds_priority built-ins.
//
// Owns: each container's value slots (fresh slots the real 0) and its collector proxy.
// Does not: check handles (the built-ins do).
// Threads: main thread only.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"
#include "Files/Support/DS_Shared.h"

constexpr int32_t kDsGrowStep = 16;
// The queue moves its values to the front once more than this many slots lie before its head
// (and more than half of the used range).
constexpr int32_t kQueueCompactHead = 16;

class CDS_Stack {
 public:
  CDS_Stack() = default;
  virtual ~CDS_Stack();
  CDS_Stack(const CDS_Stack&) = delete;
  CDS_Stack& operator=(const CDS_Stack&) = delete;

  void Push(const RValue* value);
  // The former top's slot (the caller takes its value), null when empty.
  RValue* Pop();
  RValue* Top() { return m_count > 0 ? &m_items[m_count - 1] : nullptr; }
  // The element at a position from the bottom (0) up; null outside the stack.
  RValue* Item(int32_t i) { return i >= 0 && i < m_count ? &m_items[i] : nullptr; }
  int32_t Size() const { return m_count; }
  bool Empty() const { return m_count == 0; }
  void Clear();
  void Assign(const CDS_Stack* source);
  char* WriteToString() const;
  bool ReadFromString(const char* text, bool legacy);
  void MarkValues() const;

 private:
  friend struct DsTextFormAccess;
  int32_t m_count = 0;
  int32_t m_capacity = 0;
  RValue* m_items = nullptr;
  DS_GCProxy* m_proxy = nullptr;
};

class CDS_Queue {
 public:
  CDS_Queue() = default;
  virtual ~CDS_Queue();
  CDS_Queue(const CDS_Queue&) = delete;
  CDS_Queue& operator=(const CDS_Queue&) = delete;

  void Enqueue(const RValue* value);
  // Enqueues the n values in order, all of them or (when the room for them is refused) none.
  bool EnqueueAll(const RValue* values, int32_t n);
  // The former head's slot (the caller takes its value), null when empty.
  RValue* Dequeue();
  RValue* Head() { return m_head != m_tail ? &m_items[m_head] : nullptr; }
  RValue* Tail() { return m_head != m_tail ? &m_items[m_tail - 1] : nullptr; }
  int32_t Size() const { return m_tail - m_head; }
  // The element i places from the head; null outside the queue.
  RValue* Item(int32_t i) { return i >= 0 && i < m_tail - m_head ? &m_items[m_head + i] : nullptr; }
  bool Empty() const { return m_head == m_tail; }
  int32_t HeadIndex() const { return m_head; }
  int32_t TailIndex() const { return m_tail; }
  int32_t Capacity() const { return m_capacity; }
  void Clear();
  void Assign(const CDS_Queue* source);
  char* WriteToString() const;
  bool ReadFromString(const char* text, bool legacy);
  void MarkValues() const;

 private:
  friend struct DsTextFormAccess;
  int32_t m_tail = 0;
  int32_t m_head = 0;
  int32_t m_capacity = 0;
  RValue* m_items = nullptr;
  DS_GCProxy* m_proxy = nullptr;
};

class CDS_Priority {
 public:
  CDS_Priority() = default;
  virtual ~CDS_Priority();
  CDS_Priority(const CDS_Priority&) = delete;
  CDS_Priority& operator=(const CDS_Priority&) = delete;

  void Add(const RValue* value, const RValue* priority);
  RValue* FindMax() { return m_count > 0 ? &m_values[Select(true)] : nullptr; }
  RValue* FindMin() { return m_count > 0 ? &m_values[Select(false)] : nullptr; }
  // The result becomes the real 0, then (when not empty) a copy of the selected value, which is
  // removed; the last entry takes its place.
  void DeleteMax(RValue* result) { DeleteSelected(true, result); }
  void DeleteMin(RValue* result) { DeleteSelected(false, result); }
  void DeleteValue(const RValue* value);
  RValue* FindPriority(const RValue* value);
  // The value and the priority of entry i in storage order; null outside the queue.
  RValue* Value(int32_t i) { return i >= 0 && i < m_count ? &m_values[i] : nullptr; }
  RValue* Priority(int32_t i) { return i >= 0 && i < m_count ? &m_priorities[i] : nullptr; }
  void ChangePriority(const RValue* value, const RValue* priority);
  int32_t Size() const { return m_count; }
  bool Empty() const { return m_count == 0; }
  void Clear();
  void Assign(const CDS_Priority* source);
  char* WriteToString() const;
  bool ReadFromString(const char* text, bool legacy);
  void MarkValues() const;

 private:
  friend struct DsTextFormAccess;
  int32_t Select(bool max) const;
  int32_t FindValue(const RValue* value) const;
  void RemoveAt(int32_t index);
  void DeleteSelected(bool max, RValue* result);
  bool Reserve(int32_t capacity);

  int32_t m_count = 0;
  int32_t m_valueCapacity = 0;
  RValue* m_values = nullptr;
  int32_t m_priorityCapacity = 0;
  RValue* m_priorities = nullptr;
  DS_GCProxy* m_proxy = nullptr;
};
