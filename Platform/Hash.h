// Hash: CHashMap, the open-addressing hash map with robin-hood displacement, in its plain form
// (member maps, integer tables) and its pointer-set form (remembered sets, root container).
//
// Owns: the entry arrays of its maps (allocated zeroed through MemoryManager).
// Invariants: hash 0 marks an empty entry, so every computed hash is forced nonzero; entries lie
// on their probe sequence in robin-hood order, so a lookup may stop as soon as it meets a resident
// nearer its home than the probe is; a hit needs the hash AND the key to match.
// Does not: shrink by itself, or lock (each map belongs to one thread).
#pragma once

#include <cstdint>
#include <new>

#include "Platform/MemoryManager.h"

constexpr uint32_t kHashMask31 = 0x7FFFFFFF;

// A masked hash of 0 would read as an empty entry; such keys share hash 1 and are told apart by
// the key comparison.
inline uint32_t Hash_NonZero(uint32_t h) {
  h &= kHashMask31;
  return h != 0 ? h : 1;
}

// Variable ids are small dense integers: no mixing.
inline uint32_t Hash_MemberId(uint32_t key) { return Hash_NonZero(key + 1); }
inline uint32_t Hash_Int(int32_t key) { return Hash_NonZero(static_cast<uint32_t>(key) * 0x9E3779B1u + 1); }
inline uint32_t Hash_Pointer(const void* key) {
  uint32_t k = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key) >> 6);
  return Hash_NonZero(k * 7 + 1);
}

template <typename K>
struct CHashKeyTraits;
template <>
struct CHashKeyTraits<uint32_t> {
  static uint32_t Hash(uint32_t k) { return Hash_MemberId(k); }
};
template <>
struct CHashKeyTraits<int32_t> {
  static uint32_t Hash(int32_t k) { return Hash_Int(k); }
};
template <typename T>
struct CHashKeyTraits<T*> {
  static uint32_t Hash(const T* k) { return Hash_Pointer(k); }
};

template <typename K, typename V>
struct CHashMap {
  struct Entry {
    V value;
    K key;
    uint32_t hash;
  };

  int32_t capacity;
  int32_t count;
  int32_t mask;
  int32_t growThreshold;
  Entry* entries;
  // Counts inserts and removals: both may move other entries, so a walk over the entries that
  // pauses can tell whether its place still means what it did.
  uint32_t changes = 0;

  static uint32_t HashOf(K key) { return CHashKeyTraits<K>::Hash(key); }

  // Probe distance of the entry at i from its home slot.
  int32_t DistanceAt(int32_t i) const {
    return (capacity + i - static_cast<int32_t>(entries[i].hash & static_cast<uint32_t>(mask))) & mask;
  }

  // Fresh, empty map of the given capacity (a power of two). A refused block (reported by the
  // allocator) throws std::bad_alloc with the map as it was; the caller still owns the old entries.
  void Reset(int32_t newCapacity) {
    auto* fresh = static_cast<Entry*>(VL_ALLOC(sizeof(Entry) * static_cast<size_t>(newCapacity)));
    if (fresh == nullptr) throw std::bad_alloc();
    entries = fresh;
    capacity = newCapacity;
    count = 0;
    mask = newCapacity - 1;
    growThreshold = static_cast<int32_t>(newCapacity * 0.6);
  }

  void Release() {
    VL_FREE(entries);
    entries = nullptr;
    capacity = count = growThreshold = 0;
    mask = -1;
  }

  int32_t FindIndex(K key) const {
    if (entries == nullptr || capacity == 0) return -1;
    uint32_t h = HashOf(key);
    int32_t i = static_cast<int32_t>(h & static_cast<uint32_t>(mask));
    for (int32_t d = 0; d < capacity; ++d) {
      const Entry& e = entries[i];
      if (e.hash == 0) return -1;
      if (e.hash == h && e.key == key) return i;
      if (DistanceAt(i) < d) return -1;
      i = (i + 1) & mask;
    }
    return -1;
  }

  V* Find(K key) {
    int32_t i = FindIndex(key);
    return i < 0 ? nullptr : &entries[i].value;
  }

  // Places an entry known to be absent or to be overwritten (no growth test). Returns the probe
  // count it took.
  int32_t Place(uint32_t h, K key, V value) {
    int32_t i = static_cast<int32_t>(h & static_cast<uint32_t>(mask));
    int32_t d = 0;
    for (;;) {
      Entry& e = entries[i];
      if (e.hash == 0) {
        e.value = value;
        e.key = key;
        e.hash = h;
        return d;
      }
      int32_t resident = DistanceAt(i);
      if (resident == d && e.hash == h && e.key == key) {
        e.value = value;
        --count;
        return d;
      }
      if (resident < d) {
        Entry carried = e;
        e.value = value;
        e.key = key;
        e.hash = h;
        value = carried.value;
        key = carried.key;
        h = carried.hash;
        d = resident;
      }
      i = (i + 1) & mask;
      ++d;
    }
  }

  void Rebuild(int32_t newCapacity) {
    Entry* old = entries;
    int32_t oldCapacity = capacity;
    Reset(newCapacity);
    for (int32_t i = 0; i < oldCapacity; ++i) {
      if (old[i].hash != 0) {
        ++count;
        Place(old[i].hash, old[i].key, old[i].value);
      }
    }
    VL_FREE(old);
  }

  // Inserts or, for a key already present, replaces its value (count unchanged).
  void Insert(K key, V value) {
    if (count > growThreshold) Rebuild(capacity * 2);
    ++changes;
    ++count;
    Place(HashOf(key), key, value);
  }

  // Backward-shift delete: later entries of the cluster move one place back while they are away
  // from home, which keeps the robin-hood order without tombstones.
  void RemoveAt(int32_t i) {
    ++changes;
    int32_t next = (i + 1) & mask;
    while (entries[next].hash != 0 && DistanceAt(next) != 0) {
      entries[i] = entries[next];
      i = next;
      next = (next + 1) & mask;
    }
    entries[i] = Entry{};
    --count;
  }

  bool Remove(K key) {
    int32_t i = FindIndex(key);
    if (i < 0) return false;
    RemoveAt(i);
    return true;
  }
};

// Pointer-set form: an entry callback seen on every replaced or removed entry, and a second
// growth rule that rebuilds early when probe sequences grow long.
template <typename K, typename V>
struct CHashSetMap : CHashMap<K, V> {
  using Base = CHashMap<K, V>;
  using Entry = typename Base::Entry;
  using EntryCallback = void (*)(Entry* entry);

  static constexpr int32_t kLongProbe = 16;

  EntryCallback entryCallback;
  int32_t longestProbe;
  int32_t shrinkThreshold;

  void ResetSet(int32_t newCapacity) {
    Base::Reset(newCapacity);
    longestProbe = 0;
    shrinkThreshold = static_cast<int32_t>(newCapacity * 0.4);
  }

  void RebuildSet(int32_t newCapacity) {
    EntryCallback keep = entryCallback;
    Base::Rebuild(newCapacity);
    entryCallback = keep;
    longestProbe = 0;
    shrinkThreshold = static_cast<int32_t>(newCapacity * 0.4);
  }

  // Inserts the key, or replaces the value of the key already present wherever it lies.
  void InsertSet(K key, V value) {
    if (this->count > this->growThreshold || (longestProbe > kLongProbe && this->count > shrinkThreshold)) {
      RebuildSet(this->capacity * 2);
    }
    int32_t existing = this->FindIndex(key);
    if (existing >= 0) {
      Entry* e = &this->entries[existing];
      if (entryCallback) entryCallback(e);
      e->value = value;
      e->key = key;
      e->hash = Base::HashOf(key);
      return;
    }
    ++this->count;
    int32_t probes = this->Place(Base::HashOf(key), key, value);
    if (probes > longestProbe) longestProbe = probes;
  }

  bool RemoveSet(K key) {
    int32_t i = this->FindIndex(key);
    if (i < 0) return false;
    if (entryCallback) entryCallback(&this->entries[i]);
    this->RemoveAt(i);
    return true;
  }
};
