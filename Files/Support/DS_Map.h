// DS_Map: CDS_Map, the hash map from values to values behind the ds_map built-ins, and the record
// in which the engine hands results to scripts (async_load, information queries, JSON decoding);
// with the engine-side services that make and fill maps from any thread.
//
// Owns: its chained hash table (a fixed power-of-two bucket array; chains in insertion order),
// every entry's key and value, its collector proxy, its destroy stamp. The bucket array is made
// at the first insertion: every request record makes an empty map that most never fill, and a
// 256-bucket array per network message would cost more than the message. Until then the table
// reads as one shared empty bucket (mask 0), which nothing writes.
// Does not: rehash: a lookup's work is bounded by its chain; the table never grows.
// Threads: the ds_map built-ins hold "DsMutex" around every map operation; Clear takes it itself.
// The engine services below take it for the table access and their add.
//
// Iteration order, used by every walk (find first/next, arrays of keys and values, text form):
// buckets from 0 up, each chain from first to last.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "Files/Code/RValue.h"
#include "Files/Support/DS_Shared.h"

constexpr int32_t kDsMapDefaultBuckets = 256;

struct DsMapEntry {
  RValue key;
  RValue value;
};

struct CHashNode {
  CHashNode* prev;
  CHashNode* next;
  int32_t hash;
  DsMapEntry* element;
};

struct CHashBucket {
  CHashNode* first;
  CHashNode* last;
};

struct CHash {
  CHashBucket* buckets;
  int32_t mask;
  int32_t count;
};

uint64_t CDS_Map_NextSerial();

class CDS_Map {
 public:
  explicit CDS_Map(int32_t buckets = kDsMapDefaultBuckets);
  ~CDS_Map();
  CDS_Map(const CDS_Map&) = delete;
  CDS_Map& operator=(const CDS_Map&) = delete;

  static uint32_t KeyHash(const RValue* key);

  DsMapEntry* Find(const RValue* key) const;
  bool Exists(const RValue* key) const { return Find(key) != nullptr; }
  bool Add(const RValue* key, const RValue* value);
  bool AddStringKey(const char* key, double real, const char* text);
  void Set(const RValue* key, const RValue* value, RValue* oldValue);
  bool Replace(const RValue* key, const RValue* value);
  void Delete(const RValue* key);
  void Clear();
  int32_t Size() const { return m_hash.count; }
  bool Empty() const { return m_hash.count == 0; }
  int32_t BucketCount() const { return m_bucketCount; }
  DsMapEntry* FindFirst() const;
  DsMapEntry* FindLast() const;
  DsMapEntry* FindNext(const RValue* key) const;
  DsMapEntry* FindPrevious(const RValue* key) const;
  // This map becomes a copy of the source; marks are not copied (no container gets two owners),
  // and a map assigned to itself stays as it is.
  void Assign(const CDS_Map* source);

  // Calls fn(entry) in iteration order.
  template <typename Fn>
  void ForEach(Fn fn) const {
    for (int32_t b = 0; b <= m_hash.mask; ++b)
      for (CHashNode* n = m_hash.buckets[b].first; n != nullptr; n = n->next) fn(n->element);
  }

  char* WriteToString() const;
  bool ReadFromString(const char* text);

  void MarkValues() const;
  DS_GCProxy* Proxy() const { return m_proxy; }
  // Unique for the run: tells a map apart from a later one in the same slot and at the same address.
  const uint64_t serial = CDS_Map_NextSerial();

  uint32_t destroyStamp = 0;
  bool clearing = false;

 private:
  friend struct DsTextFormAccess;
  CHashNode* FindNode(const RValue* key, uint32_t hash) const;
  // Appends a new entry with copies of key and value to its bucket, no lookup.
  void Append(const RValue* key, const RValue* value, uint32_t hash, bool keepMarks);
  void Unlink(CHashNode* node);
  // Frees every node and entry (keys and values released), buckets kept; no nested destruction.
  void ClearHash();
  bool NeedsRoot(const RValue* key, const RValue* value);
  // Makes the bucket array of the planned count before the first insertion.
  void MakeBuckets();

  CHash m_hash{};
  int32_t m_bucketCount = kDsMapDefaultBuckets;
  DS_GCProxy* m_proxy = nullptr;
};

// ---- Engine-side services over the map table ---------------------------------------------------

// One entry of CreateDsMap: a string key with a text value, or with the real when text is null.
struct DsMapInit {
  const char* key;
  double real;
  const char* text;
};
// A new 256-bucket map holding the entries (the first of equal keys wins), in the lowest free map
// slot; the slot's index.
int32_t CreateDsMap(std::initializer_list<DsMapInit> entries = {});
// Destroys the live map in a slot (its clear destroys what it owns through marks) and frees the
// slot; false when the slot is free or out of range.
bool DsMap_DestroyAt(int32_t index);
// The map in a slot, null when out of range or free.
CDS_Map* GetDsMap(int32_t index);
// A live map destroyed as ds_map_destroy does; otherwise a warning unless quiet.
void DestroyDsMap(int32_t index, bool quiet);

// A map the engine made for one event (async_load, event_data, a request's headers), named by its
// slot and its serial. The event's code may destroy the map and make one of its own, which takes the
// same lowest free slot; the engine releases an event's map only through DsEventMap_Release, so it
// frees its own map and never the script's.
struct DsEventMap {
  int32_t index = -1;
  uint64_t serial = 0;  // 0: no map was in the slot when named, so none is ever freed
};
// The name of the map in a slot now.
DsEventMap DsEventMap_Of(int32_t index);
// Destroys the named map while its slot still holds it; true when it did. Otherwise nothing is
// destroyed and, unless quiet, a name with a slot gets DestroyDsMap's already-destroyed warning.
bool DsEventMap_Release(const DsEventMap& map, bool quiet);
// Adds a string key with a value of the kind named; false when the map is not live or the key is
// present (an existing key keeps its value).
bool DsMapAddDouble(int32_t index, const char* key, double value);
bool DsMapAddBool(int32_t index, const char* key, bool value);
bool DsMapAddString(int32_t index, const char* key, const char* value);
bool DsMapAddInt64(int32_t index, const char* key, int64_t value);
// The request code's form of DsMapAddDouble; the index is still checked, so a stale index adds
// nothing instead of writing through a free slot.
bool DsMapAddDoubleUnchecked(int32_t index, const char* key, double value);
// Adds a string key with a copy of the value; a map that is not live is reported.
void DsMapAddValue(int32_t index, const char* key, const RValue* value);
// A copy of the value under a string key (marks dropped) into *out; false (out untouched) when the
// map is not live or the key absent.
bool DsMapFindValue(int32_t index, const char* key, RValue* out);
