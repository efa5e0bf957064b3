// DS_Map: the map container and the engine-side map services (see the header).
#include "Files/Support/DS_Map.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Support/DS_Tables.h"
#include "Files/Support/Support_Digest.h"
#include "Platform/MemoryManager.h"

namespace {

// Hashes each key with a CRC-based KeyHash, keeps entries in doubly linked chains, and gives
// engine code a way to reach maps by slot index. Insertions end in Append, which makes the bucket
// table on first use and adds at the tail of a chain; lookups go through FindNode, while ordered
// walks step through buckets and chains. Collected keys or values first need the map's proxy,
// rooted while they are stored. The slot services share g_DsMaps and work under DsLock, and the
// event functions compare serials so that a reused slot is not mistaken for the old map.
constexpr char kDsMapAlreadyDestroyed[] = "DestroyDsMap Attempting to destroy map that has already been destroyed %d\n";

uint32_t DsMap_HashReal(double d) { return CalcCRC32(&d, sizeof d); }

// The table of every map that has had no insertion yet: one bucket, read only.
constinit CHashBucket g_DsMapNoBuckets[1] = {{nullptr, nullptr}};

// Both slots are zeroed before DS_StoreValue, which Set also uses to overwrite live values and
// which must not meet leftover bits here. Without keepMarks the mark bits are stripped after the
// store, so the new entry does not claim a container that another map owns.
DsMapEntry* DsMap_NewEntry(const RValue* key, const RValue* value, bool keepMarks) {
  auto* entry = new DsMapEntry;
  DS_ZeroSlot(&entry->key);
  DS_ZeroSlot(&entry->value);
  DS_StoreValue(&entry->key, key);
  DS_StoreValue(&entry->value, value);
  if (!keepMarks) {
    entry->key.kind &= ~kDsMarkBits;
    entry->value.kind &= ~kDsMarkBits;
  }
  return entry;
}

void DsMap_DeleteEntry(DsMapEntry* entry) {
  DS_ReleaseSlot(&entry->key);
  DS_ReleaseSlot(&entry->value);
  delete entry;
}

// Consulted by Set alone; Add and Replace take a key of whatever kind they are given. Kinds
// numbered above VALUE_REF are refused as well.
bool DsMap_IllegalKeyKind(uint32_t kind) {
  switch (kind) {
    case VALUE_VEC3:
    case VALUE_VEC4:
    case VALUE_VEC44:
    case VALUE_ACCESSOR:
    case VALUE_NULL:
    case VALUE_ITERATOR: return true;
    default: return kind > VALUE_REF;
  }
}

}  // namespace

uint64_t CDS_Map_NextSerial() {
  // Maps are made on audio, job and request threads too: two maps must never share a serial.
  static std::atomic<uint64_t> next{0};
  // fetch_add returns the old value, so the first serial is 1 and 0 stays free to mean "no map" in
  // DsEventMap. Relaxed order is enough because only uniqueness matters.
  return next.fetch_add(1, std::memory_order_relaxed) + 1;
}

CDS_Map::CDS_Map(int32_t buckets) {
  // Only the planned size is recorded here; MakeBuckets may still replace it with the default if
  // the allocation is refused.
  m_bucketCount = buckets < 1 ? kDsMapDefaultBuckets : buckets;
  m_hash.buckets = g_DsMapNoBuckets;
  m_hash.mask = 0;
  m_hash.count = 0;
}

CDS_Map::~CDS_Map() {
  Clear();
  // Clear empties the chains but keeps the table, so it is freed here. The shared empty bucket is
  // static storage and must never reach the allocator.
  if (m_hash.buckets != g_DsMapNoBuckets) MemoryManager_Free(m_hash.buckets);
  m_hash.buckets = nullptr;
  DS_DetachProxy(&m_proxy);
}

void CDS_Map::MakeBuckets() {
  if (m_hash.buckets != g_DsMapNoBuckets) return;
  CHashBucket* buckets = nullptr;
  if (m_bucketCount != kDsMapDefaultBuckets) {
    // A count the allocator refuses falls back to the default table rather than leaving none: that
    // refusal is no failure.
    CQuietRefusalScope quiet;
    buckets = static_cast<CHashBucket*>(VL_ALLOC(sizeof(CHashBucket) * static_cast<size_t>(m_bucketCount)));
  }
  if (buckets == nullptr) {
    m_bucketCount = kDsMapDefaultBuckets;
    buckets = static_cast<CHashBucket*>(VL_ALLOC(sizeof(CHashBucket) * kDsMapDefaultBuckets));
    // Without any table the map stays empty: the insertion fails as a refused new fails.
    if (buckets == nullptr) throw std::bad_alloc();
  }
  m_hash.buckets = buckets;
  // Masking selects a bucket only when the count is a power of two: 256 gives mask 255, so hash
  // 0x1234ABCD falls in bucket 0xCD, which is 205. Nothing here sets first and last, so the table
  // relies on zeroed memory from VL_ALLOC.
  m_hash.mask = m_bucketCount - 1;
}

// Reals hash by their eight bytes, strings by their text, and reference kinds by their 64-bit
// payload, that is by identity and not content. Kinds without a case go through their real value,
// so a bool holding 1 shares a bucket with the real 1.
uint32_t CDS_Map::KeyHash(const RValue* key) {
  switch (RValue_Kind(key)) {
    case VALUE_REAL: return DsMap_HashReal(key->val);
    case VALUE_STRING:
      return CalcCRC32String(key->pRefString != nullptr ? key->pRefString->text : nullptr);
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_VEC3:
    case VALUE_OBJECT:
    case VALUE_VEC4:
    case VALUE_VEC44:
    case VALUE_ACCESSOR: return CalcCRC32(&key->v64, sizeof key->v64);
    case VALUE_UNDEFINED:
    case VALUE_UNSET: return 0;
    default: return DsMap_HashReal(RValue_ToReal(key));
  }
}

// The full 32-bit hash is compared before DS_Compare, which spares most neighbours in a bucket the
// costlier test. Before the first insertion the mask is 0, so any hash reads the shared empty
// bucket and the result is null.
CHashNode* CDS_Map::FindNode(const RValue* key, uint32_t hash) const {
  for (CHashNode* n = m_hash.buckets[hash & m_hash.mask].first; n != nullptr; n = n->next)
    if (static_cast<uint32_t>(n->hash) == hash && DS_Compare(&n->element->key, key) == 0) return n;
  return nullptr;
}

DsMapEntry* CDS_Map::Find(const RValue* key) const {
  CHashNode* node = FindNode(key, KeyHash(key));
  return node != nullptr ? node->element : nullptr;
}

// Must run before the value is stored, since the caller roots m_proxy during the store. The result
// is returned separately because m_proxy may already exist from an earlier entry when this key and
// value need no root.
bool CDS_Map::NeedsRoot(const RValue* key, const RValue* value) {
  const bool collectable = RValue_IsCollectedKind(RValue_Kind(key)) || RValue_IsCollectedKind(RValue_Kind(value));
  if (collectable) DS_NeedProxy(&m_proxy, DS_KIND_MAP, this, key, value);
  return collectable;
}

void CDS_Map::Append(const RValue* key, const RValue* value, uint32_t hash, bool keepMarks) {
  // Must come before the bucket is chosen: it replaces the read-only shared bucket and changes the
  // mask.
  MakeBuckets();
  CHashNode* node;
  {
    // Popped on every way out: a refused node or entry leaves the root stack as it was.
    const GCRootScope root(NeedsRoot(key, value) ? m_proxy : nullptr);
    // Node and entry are complete before any link or count changes, so an exception here leaves
    // the chains intact. The hash is kept signed and cast back to unsigned on use: 0xFFFFFFFF is
    // stored as -1 and compares correctly again after the cast.
    node = new CHashNode{nullptr, nullptr, static_cast<int32_t>(hash), DsMap_NewEntry(key, value, keepMarks)};
  }
  CHashBucket& bucket = m_hash.buckets[hash & m_hash.mask];
  node->prev = bucket.last;
  if (bucket.last != nullptr) {
    bucket.last->next = node;
  } else {
    bucket.first = node;
  }
  bucket.last = node;
  ++m_hash.count;
}

bool CDS_Map::Add(const RValue* key, const RValue* value) {
  const uint32_t hash = KeyHash(key);
  if (FindNode(key, hash) != nullptr) return false;
  Append(key, value, hash, true);
  return true;
}

// A non-null text wins and real is then ignored. Both values start as undefined so that the catch
// block can free them however far the construction got.
bool CDS_Map::AddStringKey(const char* key, double real, const char* text) {
  RValue k, v;
  RValue_InitUndefined(&k);
  RValue_InitUndefined(&v);
  // The map copies both: a refusal on the way frees what was made here.
  try {
    RValue_InitStringCopy(&k, key);
    k.flags = 0;
    if (text != nullptr) {
      RValue_InitStringCopy(&v, text);
    } else {
      RValue_InitReal(&v, real);
    }
    v.flags = 0;
    const bool added = Add(&k, &v);
    RValue_Free(&k);
    RValue_Free(&v);
    return added;
  } catch (...) {
    RValue_Free(&k);
    RValue_Free(&v);
    throw;
  }
}

void CDS_Map::Set(const RValue* key, const RValue* value, RValue* oldValue) {
  if (DsMap_IllegalKeyKind(RValue_Kind(key))) Error_Show("Illegal key type for ds_map");
  const uint32_t hash = KeyHash(key);
  CHashNode* node = FindNode(key, hash);
  if (node == nullptr) {
    // With no previous value to report, the caller receives the new one.
    if (oldValue != nullptr) RValue_Assign(oldValue, value);
    Append(key, value, hash, true);
    return;
  }
  // Has to precede the stores below, which overwrite the previous value.
  if (oldValue != nullptr) RValue_Assign(oldValue, &node->element->value);
  const GCRootScope root(NeedsRoot(key, value) ? m_proxy : nullptr);
  // The stored key is replaced too, whereas Replace keeps the original key and changes only the
  // value.
  DS_StoreValue(&node->element->key, key);
  DS_StoreValue(&node->element->value, value);
  // The node keeps its hash and its bucket even when the new key would hash differently (1
  // replaced by 1 + 1e-9): unlinking finds the bucket through the stored hash.
}

// Returns true when an existing value was overwritten and false when the pair had to be inserted,
// so false is not a failure.
bool CDS_Map::Replace(const RValue* key, const RValue* value) {
  const uint32_t hash = KeyHash(key);
  CHashNode* node = FindNode(key, hash);
  if (node == nullptr) {
    Append(key, value, hash, true);
    return false;
  }
  const GCRootScope root(NeedsRoot(key, value) ? m_proxy : nullptr);
  DS_StoreValue(&node->element->value, value);
  return true;
}

// Only detaches the node; the caller still has to free the entry and the node. A missing neighbour
// means the node was at an end of its chain, so the bucket's own pointer is moved instead;
// removing a sole node leaves both first and last null.
void CDS_Map::Unlink(CHashNode* node) {
  CHashBucket& bucket = m_hash.buckets[static_cast<uint32_t>(node->hash) & m_hash.mask];
  if (node->prev != nullptr) {
    node->prev->next = node->next;
  } else {
    bucket.first = node->next;
  }
  if (node->next != nullptr) {
    node->next->prev = node->prev;
  } else {
    bucket.last = node->prev;
  }
  --m_hash.count;
}

// Releases the entry without DS_DestroyNested, so a container owned through a mark is not
// destroyed here as it is in Clear.
void CDS_Map::Delete(const RValue* key) {
  CHashNode* node = FindNode(key, KeyHash(key));
  if (node == nullptr) return;
  Unlink(node);
  DsMap_DeleteEntry(node->element);
  delete node;
}

void CDS_Map::ClearHash() {
  // The shared bucket holds no nodes and must not be written, not even with nulls.
  if (m_hash.buckets == g_DsMapNoBuckets) return;
  for (int32_t b = m_hash.mask; b >= 0; --b) {
    CHashNode* n = m_hash.buckets[b].first;
    // The bucket is emptied before its nodes are freed, so a lookup made while an entry is being
    // released cannot walk into freed nodes.
    m_hash.buckets[b].first = nullptr;
    m_hash.buckets[b].last = nullptr;
    while (n != nullptr) {
      CHashNode* next = n->next;
      DsMap_DeleteEntry(n->element);
      delete n;
      --m_hash.count;
      n = next;
    }
  }
}

void CDS_Map::Clear() {
  // DsMap_DestroyAt already holds this lock when it deletes a map, so the same thread must be able
  // to take it again.
  DsLock lock;
  clearing = true;
  DS_BeginClear();
  // The first pass destroys nested containers and releases the slots while the nodes are still
  // linked; ClearHash then frees the nodes. Each slot passes through DS_ReleaseSlot twice, so that
  // call must leave a slot that can be released again.
  ForEach([](DsMapEntry* entry) {
    DS_DestroyNested(&entry->value);
    DS_ReleaseSlot(&entry->key);
    DS_ReleaseSlot(&entry->value);
  });
  ClearHash();
  DS_EndClear();
  clearing = false;
  DS_DetachProxy(&m_proxy);
}

DsMapEntry* CDS_Map::FindFirst() const {
  for (int32_t b = 0; b <= m_hash.mask; ++b)
    if (m_hash.buckets[b].first != nullptr) return m_hash.buckets[b].first->element;
  return nullptr;
}

DsMapEntry* CDS_Map::FindLast() const {
  for (int32_t b = m_hash.mask; b >= 0; --b)
    if (m_hash.buckets[b].last != nullptr) return m_hash.buckets[b].last->element;
  return nullptr;
}

// Looks the key up afresh on every step, so a walk needs its current key to stay in the map. Null
// means either the end or an absent key. From the last node in bucket 5, the search goes on at
// bucket 6.
DsMapEntry* CDS_Map::FindNext(const RValue* key) const {
  const uint32_t hash = KeyHash(key);
  CHashNode* node = FindNode(key, hash);
  if (node == nullptr) return nullptr;
  if (node->next != nullptr) return node->next->element;
  for (int32_t b = static_cast<int32_t>(hash & m_hash.mask) + 1; b <= m_hash.mask; ++b)
    if (m_hash.buckets[b].first != nullptr) return m_hash.buckets[b].first->element;
  return nullptr;
}

// Scans from the start of the iteration order, remembering the entry before, so a step costs time
// in proportion to the map. Null means the key is first or absent.
DsMapEntry* CDS_Map::FindPrevious(const RValue* key) const {
  DsMapEntry* previous = nullptr;
  for (int32_t b = 0; b <= m_hash.mask; ++b) {
    for (CHashNode* n = m_hash.buckets[b].first; n != nullptr; n = n->next) {
      if (DS_Compare(&n->element->key, key) == 0) return previous;
      previous = n->element;
    }
  }
  return nullptr;
}

// The copy is made whole in a map of its own (with this map's bucket count, so that it iterates
// as this map would) and then swapped in: a refusal on the way leaves this map as it was. The old
// entries are released as before, without nested destruction.
void CDS_Map::Assign(const CDS_Map* source) {
  if (source == this || source == nullptr) return;
  CDS_Map copy(m_bucketCount);
  source->ForEach([&copy](DsMapEntry* entry) { copy.Append(&entry->key, &entry->value, KeyHash(&entry->key), false); });
  std::swap(m_hash, copy.m_hash);
  std::swap(m_bucketCount, copy.m_bucketCount);
  std::swap(m_proxy, copy.m_proxy);
  // Each proxy points back at its map, so both owners must follow the swap.
  if (m_proxy != nullptr) m_proxy->owner = this;
  if (copy.m_proxy != nullptr) copy.m_proxy->owner = &copy;
  // The temporary now holds the old entries. Emptying it here leaves its destructor's Clear
  // nothing to walk, which is what keeps nested containers from being destroyed.
  copy.ClearHash();
}

// Keys are marked as well as values, because either may be of a collected kind.
void CDS_Map::MarkValues() const {
  ForEach([](DsMapEntry* entry) {
    RValue_MarkForGC(&entry->key);
    RValue_MarkForGC(&entry->value);
  });
}

// ---- Engine-side services -----------------------------------------------------------------------

bool DsMap_DestroyAt(int32_t index) {
  DsLock lock;
  CDS_Map* map = g_DsMaps.Get(index);
  if (map == nullptr) return false;
  // The slot is emptied first, so marks that lead back here find nothing to destroy.
  g_DsMaps.Release(index);
  delete map;
  return true;
}

int32_t CreateDsMap(std::initializer_list<DsMapInit> entries) {
  // Held here until listed: a refused entry frees the map made so far.
  auto map = std::make_unique<CDS_Map>(kDsMapDefaultBuckets);
  for (const DsMapInit& e : entries) map->AddStringKey(e.key, e.real, e.text);
  // Filling the map needed no lock, as no other thread could reach it yet. Slot allocation and the
  // store into it share one lock so that no one else sees or takes the slot in between.
  DsLock lock;
  const int32_t index = g_DsMaps.AllocSlot();
  // The map is still owned by the unique_ptr here, so it is freed when no slot is available.
  if (index < 0) return -1;
  g_DsMaps.entries[index] = map.release();
  return index;
}

// The lock ends on return, so a caller that goes on to use the pointer must hold DsLock itself, as
// DsEventMap_Of does.
CDS_Map* GetDsMap(int32_t index) {
  if (index < 0 || index >= g_DsMaps.capacity) return nullptr;
  DsLock lock;
  return g_DsMaps.Get(index);
}

void DestroyDsMap(int32_t index, bool quiet) {
  if (DsMap_DestroyAt(index)) return;
  if (!quiet) g_DebugConsole->Output(kDsMapAlreadyDestroyed, index);
}

DsEventMap DsEventMap_Of(int32_t index) {
  DsLock lock;
  const CDS_Map* map = GetDsMap(index);
  return DsEventMap{index, map != nullptr ? map->serial : 0};
}

bool DsEventMap_Release(const DsEventMap& event, bool quiet) {
  // An event that never had a slot is passed over without a warning, even when quiet is false.
  if (event.index < 0) return false;
  {
    DsLock lock;
    const CDS_Map* map = GetDsMap(event.index);
    // Comparison and destruction happen under one lock, so the slot cannot change hands between
    // them. If the event named slot 3 with serial 17 and a script's map with serial 18 now sits
    // there, the serials differ and the script's map survives.
    if (map != nullptr && event.serial != 0 && map->serial == event.serial) return DsMap_DestroyAt(event.index);
  }
  if (!quiet) g_DebugConsole->Output(kDsMapAlreadyDestroyed, event.index);
  return false;
}

namespace {

// Lookup and insertion share one lock, so the map cannot be destroyed between them. The value is
// copied into the entry, which lets callers pass a local.
bool DsMap_AddUnder(int32_t index, const char* key, const RValue* value) {
  if (key == nullptr) return false;
  DsLock lock;
  CDS_Map* map = g_DsMaps.Get(index);
  if (map == nullptr) return false;
  RValueHeld k;
  RValue_InitStringCopy(&k.v, key);
  k.v.flags = 0;
  return map->Add(&k.v, value);
}

}  // namespace

bool DsMapAddDouble(int32_t index, const char* key, double value) {
  RValue v;
  RValue_InitReal(&v, value);
  v.flags = 0;
  return DsMap_AddUnder(index, key, &v);
}

bool DsMapAddBool(int32_t index, const char* key, bool value) {
  RValue v;
  RValue_InitBool(&v, value ? 1 : 0);
  v.flags = 0;
  return DsMap_AddUnder(index, key, &v);
}

bool DsMapAddDoubleUnchecked(int32_t index, const char* key, double value) {
  return DsMapAddDouble(index, key, value);
}

// The value is not routed through a double, so integers beyond 2^53 such as 9007199254740993 keep
// every digit.
bool DsMapAddInt64(int32_t index, const char* key, int64_t value) {
  RValue v;
  RValue_InitInt64(&v, value);
  v.flags = 0;
  return DsMap_AddUnder(index, key, &v);
}

bool DsMapAddString(int32_t index, const char* key, const char* value) {
  RValueHeld v;
  RValue_InitStringCopy(&v.v, value);
  v.v.flags = 0;
  return DsMap_AddUnder(index, key, &v.v);
}

void DsMapAddValue(int32_t index, const char* key, const RValue* value) {
  {
    // The lock is dropped before the add, which checks the slot again; a map destroyed in between
    // gets nothing and no report. A null or already present key is also passed over silently,
    // since the result is not used.
    DsLock lock;
    if (!g_DsMaps.IsLive(index)) {
      Error_Show("Data structure with index %d, does not exist", index);
      return;
    }
  }
  DsMap_AddUnder(index, key, value);
}

bool DsMapFindValue(int32_t index, const char* key, RValue* out) {
  if (key == nullptr) return false;
  DsLock lock;
  CDS_Map* map = g_DsMaps.Get(index);
  if (map == nullptr) return false;
  RValue k;
  RValue_InitStringCopy(&k, key);
  k.flags = 0;
  DsMapEntry* entry = map->Find(&k);
  // The temporary key served only the lookup and is freed before either exit; the entry belongs to
  // the map and stays valid under the lock while its value is copied.
  RValue_Free(&k);
  if (entry == nullptr) return false;
  RValue_Assign(out, &entry->value);
  out->kind &= kDsResultKindMask;
  return true;
}
