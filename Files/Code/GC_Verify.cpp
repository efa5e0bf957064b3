// GC_Verify: the collector's heap check (VORLANE_GC_VERIFY=1).
//
// After every collection's sweep it walks everything reachable from the collector's roots, along
// the same edges that marking follows (each class's MarkReachable, called while the walk is on,
// hands its references here instead of marking them), and stops the process when a live object
// holds one that is no longer in the object table: a store that the write barrier was not told of,
// or told of against the wrong holder, let a collection free a value that was still held.
//
// Each drain of the values that freed objects leave is checked too: a queued array value must
// name a record that has not been freed (its holder deleted while a dead value still named it).
// Which freed records a dead value may still name, the check reckons by its own walk of the
// objects not yet freed, never by the collector's rule for when a holder may go.
//
// Owns: the walk's sets and stack, rebuilt by each check; the set of freed array records.
// Does not: change any collector state (mark stamps, flags, stacks, remembered sets) or read an
// object that is not in the table or the hand-over, or a freed record; it compares such addresses
// only.
// Threads: main thread, inside a collector step or a drain; the collector's thread touches only
// pending slots, which the record walk reads only while the thread is idle (at a drain), and
// notes the records of the holders it deletes under the record set's lock.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "Files/Code/Code_Variable.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/QnObject.h"
#include "Files/Code/RValue.h"
#include "Files/Room/Room.h"
#include "Files/Runner/Runner.h"
#include "Platform/Assert.h"

namespace {
bool GC_VerifySwitch(const char* name) {
  const char* setting = std::getenv(name);
  return setting != nullptr && std::strcmp(setting, "1") == 0;
}

// A set of addresses, open-addressed: the check runs after every young collection, and its sets
// are filled again each time.
class GCVerifySet {
 public:
  void Reset(size_t count) {
    size_t capacity = 16;
    while (capacity < count * 2) capacity *= 2;
    if (keys_.size() != capacity) keys_.assign(capacity, 0);
    else std::fill(keys_.begin(), keys_.end(), 0);
    mask_ = capacity - 1;
  }
  // Answers whether the address was new to the set.
  bool Insert(const void* p) {
    const auto key = reinterpret_cast<uintptr_t>(p);
    for (size_t i = Slot(key);; i = (i + 1) & mask_) {
      if (keys_[i] == key) return false;
      if (keys_[i] == 0) {
        keys_[i] = key;
        return true;
      }
    }
  }
  bool Contains(const void* p) const {
    const auto key = reinterpret_cast<uintptr_t>(p);
    for (size_t i = Slot(key);; i = (i + 1) & mask_) {
      if (keys_[i] == key) return true;
      if (keys_[i] == 0) return false;
    }
  }

 private:
  size_t Slot(uintptr_t key) const { return static_cast<size_t>(((key >> 4) * 0x9E3779B97F4A7C15ull) >> 20) & mask_; }
  std::vector<uintptr_t> keys_;
  size_t mask_ = 0;
};

struct GCVerifyWalk {
  GCVerifySet live;     // every object in the table
  GCVerifySet records;  // the records of live array holders
  GCVerifySet seen;
  std::vector<QnObjectBase*> stack;
  QnObjectBase* holder = nullptr;  // the object whose references are being walked
  const char* list = nullptr;      // the engine-held value list being walked, when no holder
  const RValue* slot = nullptr;    // the value being walked, when the reference is one
};
GCVerifyWalk g_gcVerify;

// One recorded store. The table is direct-mapped by slot address: a later store to a slot, or one
// that meets the same table entry, replaces it. A lost record only loses a check, never makes one.
struct GCStoreRecord {
  const RValue* slot;
  QnObjectBase* holder;  // the holder the store named
  const void* value;     // the array record or object stored
  StoreSite site;
  bool fromRoots;        // the holder was read from the root stack
};
constexpr size_t kStoreRecordCount = size_t{1} << 18;
// A range forgotten slot by slot up to this many slots; a longer one clears the whole table's
// matching records in one pass.
constexpr size_t kStoreForgetProbeLimit = 4096;

struct GCStoreCheck {
  std::vector<GCStoreRecord> records;
  std::vector<std::string> reportedSites;  // sites already reported on standard error
  uintptr_t stackLow = 0;
  uintptr_t stackHigh = 0;
};
GCStoreCheck g_gcStores;

size_t GC_StoreIndex(const void* slot) {
  return static_cast<size_t>((reinterpret_cast<uintptr_t>(slot) >> 4) * 0x9E3779B97F4A7C15ull >> 46) &
         (kStoreRecordCount - 1);
}

// Temporaries on the main thread's stack hold nothing for the collector: their stores are not
// recorded.
bool GC_StoreOnMainStack(const void* slot) {
  GCStoreCheck& c = g_gcStores;
  if (c.stackHigh == 0) {
    pthread_attr_t attr;
    void* base = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstack(&attr, &base, &size);
      pthread_attr_destroy(&attr);
    }
    c.stackLow = reinterpret_cast<uintptr_t>(base);
    c.stackHigh = c.stackLow + size;
    if (c.stackHigh == 0) c.stackHigh = 1;
  }
  const auto p = reinterpret_cast<uintptr_t>(slot);
  return p >= c.stackLow && p < c.stackHigh;
}

const void* GC_StoreValueOf(const RValue* v) {
  switch (RValue_Kind(v)) {
    case VALUE_ARRAY:
      return v->pRefArray;
    case VALUE_OBJECT:
    case VALUE_ACCESSOR:
      return v->pObj;
    default:
      return nullptr;
  }
}

const GCStoreRecord* GC_StoreRecordFor(const RValue* slot) {
  if (slot == nullptr || g_gcStores.records.empty()) return nullptr;
  const GCStoreRecord& r = g_gcStores.records[GC_StoreIndex(slot)];
  if (r.slot != slot || r.value != GC_StoreValueOf(slot)) return nullptr;
  return &r;
}

// The site as a path from the project's root, with its function.
std::string GC_StoreSiteText(StoreSite site) {
  static const std::string root = [] {
    std::string own = StoreSite::current().file_name();
    const std::string tail = "Files/Code/GC_Verify.cpp";
    return own.size() >= tail.size() ? own.substr(0, own.size() - tail.size()) : std::string();
  }();
  std::string file = site.file_name();
  if (!root.empty() && file.compare(0, root.size(), root) == 0) file.erase(0, root.size());
  return file + ":" + std::to_string(site.line()) + " (" + site.function_name() + ")";
}
}  // namespace

bool g_GCVerify = GC_VerifySwitch("VORLANE_GC_VERIFY");
bool g_GCVerifyStores = GC_VerifySwitch("VORLANE_GC_VERIFY_STORES");
bool g_gcVerifyWalking = false;

void GC_VerifyNoteStore(const RValue* slot, QnObjectBase* holder, bool fromRoots, StoreSite site) {
  if (!g_GCVerify || !IsMainThread() || GC_StoreOnMainStack(slot)) return;
  GCStoreCheck& c = g_gcStores;
  if (c.records.empty()) c.records.assign(kStoreRecordCount, GCStoreRecord{});
  c.records[GC_StoreIndex(slot)] = GCStoreRecord{slot, holder, GC_StoreValueOf(slot), site, fromRoots};
}

void GC_VerifyForgetSlots(const void* start, size_t bytes) {
  GCStoreCheck& c = g_gcStores;
  if (c.records.empty() || bytes == 0) return;
  const auto low = reinterpret_cast<uintptr_t>(start);
  const uintptr_t high = low + bytes;
  if (bytes / sizeof(RValue) <= kStoreForgetProbeLimit) {
    for (uintptr_t p = low; p < high; p += sizeof(RValue)) {
      GCStoreRecord& r = c.records[GC_StoreIndex(reinterpret_cast<const void*>(p))];
      if (reinterpret_cast<uintptr_t>(r.slot) == p) r = GCStoreRecord{};
    }
    return;
  }
  for (GCStoreRecord& r : c.records) {
    const auto p = reinterpret_cast<uintptr_t>(r.slot);
    if (p >= low && p < high) r = GCStoreRecord{};
  }
}

namespace {
// Array records freed since they were made. A value still to be dropped is in an object not yet
// freed, so a record that no such object names can never be named by a queued value again (a live
// value that named it would be a value freed while held, which the heap walk stops at): the walk
// of a drain forgets it. The set then holds the records that dead values still name, which a
// drain stops at once they are queued, and those freed since the last walk.
// The collector's thread deletes holders while the main thread makes new ones, so the set has a
// lock; the walk itself runs with the thread idle. A record made again at a freed address leaves it.
// Records made while the check is off are not noted: the set is emptied by the first of them, so
// that a check switched on again never takes a record at a reused address for a freed one.
struct GCRecordCheck {
  std::mutex lock;
  std::unordered_set<uintptr_t> freed;
  std::atomic<size_t> count{0};  // read without the lock by every record made and every drain
  size_t keptByLastWalk = 0;     // main thread only
  GCVerifySet probe;             // the freed set as the walk looks it up
};
GCRecordCheck g_gcRecords;

// A value that a free would queue for its drop: a member, or an array holder's element.
void GC_VerifyKeepNamed(GCRecordCheck& c, std::unordered_set<uintptr_t>& kept, const RValue* v) {
  if (RValue_Kind(v) != VALUE_ARRAY || v->pRefArray == nullptr || !c.probe.Contains(v->pRefArray)) return;
  kept.insert(reinterpret_cast<uintptr_t>(v->pRefArray));
}

void GC_VerifyKeepNamedBy(GCRecordCheck& c, std::unordered_set<uintptr_t>& kept, const QnObjectBase* o) {
  if (const MemberMap* map = o->members) {
    for (int32_t i = 0; i < map->capacity; ++i) {
      if (map->entries[i].hash != 0) GC_VerifyKeepNamed(c, kept, map->entries[i].value);
    }
  }
  if (o->objectKind != OBJECT_KIND_ARRAY) return;
  const RefArray* array = static_cast<const GCArrayThing*>(o)->array;
  for (int32_t i = 0; array != nullptr && i < array->length; ++i) GC_VerifyKeepNamed(c, kept, &array->items[i]);
}

// Whether a drain's walk is due: the cost of a pass over the table is shared out over the records
// freed since the last one.
bool GC_VerifyRecordWalkDue(const GCRecordCheck& c, size_t count) {
  const size_t quarterOfTable = static_cast<size_t>(std::max(g_GCObjectTable.used, 0)) / 4;
  return count >= std::max({kGCVerifyRecordWalkFloor, 2 * c.keptByLastWalk, quarterOfTable});
}
}  // namespace

void GC_VerifyNoteRecordMade(const RefArray* record) {
  GCRecordCheck& c = g_gcRecords;
  if (c.count.load(std::memory_order_relaxed) == 0) return;
  std::lock_guard<std::mutex> hold(c.lock);
  if (g_GCVerify) c.freed.erase(reinterpret_cast<uintptr_t>(record));
  else c.freed.clear();
  c.count.store(c.freed.size(), std::memory_order_relaxed);
}

void GC_VerifyNoteRecordFreed(const RefArray* record) {
  GCRecordCheck& c = g_gcRecords;
  std::lock_guard<std::mutex> hold(c.lock);
  c.freed.insert(reinterpret_cast<uintptr_t>(record));
  c.count.store(c.freed.size(), std::memory_order_relaxed);
}

void GC_VerifyForgetRecords(QnObjectBase* const* unlinked, int32_t count, bool now) {
  GCRecordCheck& c = g_gcRecords;
  const size_t freedCount = c.count.load(std::memory_order_relaxed);
  if (freedCount == 0 || (!now && !GC_VerifyRecordWalkDue(c, freedCount))) return;
  std::lock_guard<std::mutex> hold(c.lock);
  c.probe.Reset(c.freed.size());
  for (uintptr_t record : c.freed) c.probe.Insert(reinterpret_cast<const void*>(record));
  std::unordered_set<uintptr_t> kept;
  // The objects not yet freed: live or found dead in the table, those the hand-over holds by their
  // slots (which keep them until the thread's pass clears them), and the unlinked list.
  const GCObjectTable& t = g_GCObjectTable;
  for (int32_t word = 0; word < t.bitmapWords; ++word) {
    for (uint32_t taken = t.alive[word] | t.pending[word]; taken != 0; taken &= taken - 1) {
      const int32_t slot = (word << 5) + std::countr_zero(taken);
      if (slot < t.capacity && t.slots[slot] != nullptr) GC_VerifyKeepNamedBy(c, kept, t.slots[slot]);
    }
  }
  for (int32_t i = 0; i < count; ++i) GC_VerifyKeepNamedBy(c, kept, unlinked[i]);
  c.freed.swap(kept);
  c.keptByLastWalk = c.freed.size();
  c.count.store(c.freed.size(), std::memory_order_relaxed);
}

size_t GC_VerifyFreedRecordCount() {
  std::lock_guard<std::mutex> hold(g_gcRecords.lock);
  return g_gcRecords.freed.size();
}

void GC_VerifyQueuedValues(RValue* const* values, int32_t count) {
  std::lock_guard<std::mutex> hold(g_gcRecords.lock);
  if (g_gcRecords.freed.empty()) return;
  for (int32_t i = 0; i < count; ++i) {
    if (RValue_Kind(values[i]) != VALUE_ARRAY) continue;
    const auto record = reinterpret_cast<uintptr_t>(values[i]->pRefArray);
    if (g_gcRecords.freed.count(record) == 0) continue;
    char report[256];
    std::snprintf(report, sizeof report,
                  "the collector's heap check found a dead value queued for its drop (slot %p) that names array "
                  "record %p, whose holder was deleted before the value was dropped",
                  static_cast<const void*>(values[i]), reinterpret_cast<const void*>(record));
    Platform_Stop(__FILE__, __LINE__, report);
    std::abort();
  }
}

namespace {
std::string GC_VerifyDescribe(const QnObjectBase* o) {
  char text[160];
  std::snprintf(text, sizeof text, "object %p (kind %d%s%s, generation %d, table slot %d)", static_cast<const void*>(o),
                o->objectKind, o->className != nullptr ? ", class " : "", o->className != nullptr ? o->className : "",
                o->generation, o->tableSlot);
  return text;
}

bool GC_VerifyValueNames(const RValue* v, const void* target) {
  switch (RValue_Kind(v)) {
    case VALUE_OBJECT:
    case VALUE_ACCESSOR:
      return v->pObj == target;
    case VALUE_ARRAY:
      return v->pRefArray == target;
    default:
      return false;
  }
}

// Where the holder keeps `target` (an object, or an array record): a member, an element, its
// prototype, or a reference only its class's marking knows.
std::string GC_VerifySlotOf(QnObjectBase* holder, const void* target) {
  if (holder->prototype == target) return "its prototype";
  if (const MemberMap* map = holder->members) {
    for (int32_t i = 0; i < map->capacity; ++i) {
      const MemberMap::Entry& e = map->entries[i];
      if (e.hash == 0 || !GC_VerifyValueNames(e.value, target)) continue;
      return std::string("member \"") + Variable_GetName(0, static_cast<int32_t>(e.key)) + "\"";
    }
  }
  if (holder->objectKind == OBJECT_KIND_ARRAY) {
    const RefArray* array = static_cast<GCArrayThing*>(holder)->array;
    for (int32_t i = 0; array != nullptr && i < array->length; ++i) {
      if (GC_VerifyValueNames(&array->items[i], target)) return "element " + std::to_string(i);
    }
  }
  return "a reference of its class";
}

// What a recorded store named as its holder.
std::string GC_StoreNamedText(const GCStoreRecord& r) {
  if (r.holder == nullptr) return r.fromRoots ? "no holder (the root stack was empty)" : "no holder";
  return (r.fromRoots ? "the top of the root stack, " : std::string()) + GC_VerifyDescribe(r.holder);
}

[[noreturn]] void GC_VerifyFail(const void* target, const char* what) {
  QnObjectBase* holder = g_gcVerify.holder;
  char address[32];
  std::snprintf(address, sizeof address, "%p", target);
  const char* list = g_gcVerify.list;
  std::string report = std::string("the collector's heap check found ") + what + " " + address + " still held by " +
           (holder != nullptr ? GC_VerifyDescribe(holder) + " in " + GC_VerifySlotOf(holder, target)
            : list != nullptr ? std::string("the engine's list of ") + list
                              : std::string("the collector's roots")) +
           "; it is not in the collector's table" +
           (holder == nullptr && list != nullptr ? " (freed while the list held it: a collection that did not walk the list)"
                                                 : " (freed while held: a store the write barrier missed)");
  if (const GCStoreRecord* r = holder != nullptr || list == nullptr ? GC_StoreRecordFor(g_gcVerify.slot) : nullptr) {
    report += "; the store into that slot was made at " + GC_StoreSiteText(r->site) + " and named " +
              GC_StoreNamedText(*r);
  }
  Platform_Stop(__FILE__, __LINE__, report.c_str());
  std::abort();
}

// A held slot whose last recorded store named another holder than the one that holds it.
void GC_VerifyCheckStore(const RValue* slot) {
  QnObjectBase* holder = g_gcVerify.holder;
  if (holder == nullptr) return;
  const GCStoreRecord* r = GC_StoreRecordFor(slot);
  if (r == nullptr || r->holder == holder) return;
  const std::string site = GC_StoreSiteText(r->site);
  // Without the stop, each site is said once: the walk meets its slots again after every collection.
  std::vector<std::string>& seen = g_gcStores.reportedSites;
  if (!g_GCVerifyStores && std::find(seen.begin(), seen.end(), site) != seen.end()) return;
  const std::string report = "the collector's store check found a store at " + site + " into " +
                             GC_VerifySlotOf(holder, r->value) + " of " + GC_VerifyDescribe(holder) + " that named " +
                             GC_StoreNamedText(*r) +
                             " as its holder (name the holder: RValue_AssignIn, RValue_CopyIn or RValue_NoteStored)";
  if (g_GCVerifyStores) {
    Platform_Stop(__FILE__, __LINE__, report.c_str());
    std::abort();
  }
  seen.push_back(site);
  std::fprintf(stderr, "%s\n", report.c_str());
}

void GC_VerifyCollectLive() {
  GCVerifyWalk& w = g_gcVerify;
  const GCObjectTable& t = g_GCObjectTable;
  const size_t used = static_cast<size_t>(t.used) + 1;
  w.live.Reset(used);
  w.records.Reset(used);
  w.seen.Reset(used);
  w.stack.clear();
  for (int32_t s = 0; s < t.capacity; ++s) {
    if (!GCObjectTable_SlotAlive(t, s)) continue;
    const QnObjectBase* o = t.slots[s];
    w.live.Insert(o);
    if (o->objectKind == OBJECT_KIND_ARRAY) w.records.Insert(static_cast<const GCArrayThing*>(o)->array);
  }
}

void GC_VerifyRoot(QnObjectBase* object) {
  g_gcVerify.holder = nullptr;
  GC_VerifyReach(object);
}
}  // namespace

void GC_VerifyReach(QnObjectBase* object) {
  if (object == nullptr) return;
  GCVerifyWalk& w = g_gcVerify;
  if (!w.live.Contains(object)) GC_VerifyFail(object, "an object");
  if (w.seen.Insert(object)) w.stack.push_back(object);
}

void GC_VerifyReachValue(const RValue* v) {
  g_gcVerify.slot = v;
  switch (RValue_Kind(v)) {
    case VALUE_ARRAY:
      if (v->pRefArray == nullptr) break;
      if (!g_gcVerify.records.Contains(v->pRefArray)) GC_VerifyFail(v->pRefArray, "an array");
      GC_VerifyCheckStore(v);
      GC_VerifyReach(v->pRefArray->owner);
      break;
    case VALUE_OBJECT:
    case VALUE_ACCESSOR:
      if (v->pObj != nullptr && g_gcVerify.live.Contains(v->pObj)) GC_VerifyCheckStore(v);
      GC_VerifyReach(v->pObj);
      break;
    default:
      break;
  }
  g_gcVerify.slot = nullptr;
}

void GC_VerifyReachMembers(QnObjectBase* object) {
  GC_VerifyReach(object->prototype);
  if (const MemberMap* map = object->members) {
    for (int32_t i = 0; i < map->capacity; ++i) {
      if (map->entries[i].hash != 0) GC_VerifyReachValue(map->entries[i].value);
    }
  }
  for (uint32_t i = 0; i < object->weakRefCount; ++i) GC_VerifyReach(object->weakRefs[i]);
}

void GC_VerifyHeap() {
  if (g_GCObjectTable.slots == nullptr) return;
  GCVerifyWalk& w = g_gcVerify;
  GC_VerifyCollectLive();
  g_gcVerifyWalking = true;
  // The roots of a full collection: the oldest generation's remembered set (the global object,
  // and through it the root container), the engine-held instances and the engine-held value lists.
  const ObjectSet* set = g_GCGenerations[kGCOldestGeneration].remembered;
  for (int32_t i = 0; set != nullptr && i < set->capacity; ++i) {
    if (set->entries[i].hash != 0) GC_VerifyRoot(set->entries[i].key);
  }
  if (CurrentRoom != nullptr && g_GCEngineRoots != nullptr) {
    QnObjectBase* held[kGCEngineRootMax] = {};
    int32_t n = g_GCEngineRoots(held);
    for (int32_t i = 0; i < n && i < kGCEngineRootMax; ++i) GC_VerifyRoot(held[i]);
  }
  w.holder = nullptr;
  for (const GCValueList* list = g_GCValueLists; list != nullptr; list = list->next) {
    w.list = list->name;
    list->walk(RValue_MarkForGC);
  }
  w.list = nullptr;
  while (!w.stack.empty()) {
    QnObjectBase* o = w.stack.back();
    w.stack.pop_back();
    w.holder = o;
    o->MarkReachable(nullptr, 0);
  }
  w.holder = nullptr;
  g_gcVerifyWalking = false;
}
