// Object: object definitions (`CObject`), the table that holds them by object index, the reader
// of the OBJT chunk, and the linking that resolves parents, inherited events and collision events
// once at load, so that dispatch needs one event-map lookup per object and never walks parents.
//
// Owns: every `CObject` with its name, children map, event map, shape points and the `CEvent`
// records it defined; the object table with its 512 buckets; the object count and the index of
// the internal object.
// Does not: own instances or the list nodes' instances (ObjectInstanceList), code objects (the
// code table), or perform events (event dispatch).
// Threads: loading, lookups and dispatch run on the main thread; the table has no lock.
//
// Invariants: after linking, every parent chain ends within kObjectMaxParentDepth steps (longer
// chains and cycles in the data are cut where they exceed it), so every ancestor walk terminates.
// An event map holds the object's own events, then for keys it lacks those of the nearest
// ancestor, then collision events spread over the descendants of the object collided with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Files/Object/Event.h"
#include "Files/Object/ObjectInstanceList.h"
#include "Files/Run/ChunkDispatch.h"
#include "Platform/Hash.h"

// Object flags.
constexpr uint32_t kObjectFlagSolid = 0x01;
constexpr uint32_t kObjectFlagVisible = 0x02;
constexpr uint32_t kObjectFlagPersistent = 0x04;
constexpr uint32_t kObjectFlagHasCollision = 0x08;
constexpr uint32_t kObjectFlagCollides = 0x10;
constexpr uint32_t kObjectFlagInCollisionTree = 0x20;
constexpr uint32_t kObjectFlagCollisionsExpanded = 0x40;
constexpr uint32_t kObjectFlagManaged = 0x80;
constexpr uint32_t kObjectDefaultFlags = kObjectFlagCollides | kObjectFlagVisible;

constexpr int32_t kObjectTableBuckets = 512;
// Parent indexes at or above this are not object indexes.
constexpr int32_t kObjectMaxIndex = 100000;
// Longest parent chain that linking keeps; deeper chains and cycles are cut there.
constexpr int32_t kObjectMaxParentDepth = 32;
constexpr const char* kInternalObjectPrefix = "__QnInternalObject__";
constexpr const char* kUndefinedObjectName = "<undefined>";

// Event-map key: the type in the high word, the subtype sign-extended into the low word.
struct ObjectEventKey {
  uint64_t value;
  bool operator==(const ObjectEventKey& other) const { return value == other.value; }
};
inline ObjectEventKey ObjectEvent_Key(int32_t type, int32_t subtype) {
  return {(static_cast<uint64_t>(static_cast<uint32_t>(type)) << 32) |
          static_cast<uint64_t>(static_cast<int64_t>(subtype))};
}
inline int32_t ObjectEvent_Type(ObjectEventKey key) { return static_cast<int32_t>(key.value >> 32); }
inline int32_t ObjectEvent_Subtype(ObjectEventKey key) { return static_cast<int32_t>(key.value & 0xFFFFFFFFu); }

template <>
struct CHashKeyTraits<ObjectEventKey> {
  // Fibonacci hashing of the 64-bit key, high word taken.
  static uint32_t Hash(ObjectEventKey k) {
    return Hash_NonZero(static_cast<uint32_t>((k.value * 0x9E3779B97F4A7C55ull) >> 32) + 1);
  }
};

using ObjectEventMap = CHashMap<ObjectEventKey, CEvent*>;
using ObjectChildMap = CHashMap<int32_t, CObject*>;

struct ObjectShapePoint {
  float x;
  float y;
};

class CObject {
 public:
  char* name = nullptr;
  CObject* parent = nullptr;
  ObjectChildMap children{};
  ObjectEventMap events{};
  ObjectShapePoint* shapePoints = nullptr;
  bool usesPhysics = false;
  bool sensor = false;
  bool awake = false;
  bool kinematic = false;
  int32_t shape = 0;
  int32_t collisionGroup = 0;
  float density = 0.0f;
  float restitution = 0.0f;
  float linearDamping = 0.0f;
  float angularDamping = 0.0f;
  float friction = 0.0f;
  int32_t shapePointCount = 0;
  CInstanceList ownInstances;
  CInstanceList allInstances;
  uint32_t flags = kObjectDefaultFlags;
  // Every instance in allInstances has a collision-tree entry (a query put them all in and none has
  // been flushed without one since); the trees' own state, dropped with them.
  bool collisionTreeHoldsAll = false;
  int32_t spriteIndex = -1;
  int32_t depth = 0;
  int32_t parentIndex = -1;
  int32_t maskIndex = -1;
  int32_t objectIndex = 0;

  explicit CObject(int32_t index);
  ~CObject();
  CObject(const CObject&) = delete;
  CObject& operator=(const CObject&) = delete;

  // Back to a freshly constructed record (flags 0x12, no name, parent, events or instances).
  void Reset();
  // Fills the record from one OBJT entry at `entry` in the image (already vouched for).
  bool LoadFromChunk(const uint8_t* image, uint32_t entry, uint32_t version);
  void SetName(const char* text);
  CEvent* GetEvent(int32_t type, int32_t subtype);
  // Unless the object already has a collision event or was marked, marks it and its children,
  // depth first, so that its instances stay in the collision tree.
  void MarkInCollisionTree();

  void InheritEvents();
  void ExpandCollisionEvents();

 private:
  std::vector<CEvent*> ownedEvents_;  // the events this object defined (inherited ones are shared)
  void ExpandCollisionEventsAt(int32_t depth);
};

// ---- The object table ---------------------------------------------------------------------------

// Number of OBJT entries plus one (the internal object), and the internal object's index.
extern int32_t g_ObjectCount;
extern int32_t g_InternalObjectIndex;
// Set by the OBJT reader when any object is managed; read when the event object lists are built.
extern bool g_ObjectAnyManaged;

void Object_InitTable();
// The OBJT chunk reader (pass 2): reads every entry, links, and makes the internal object.
bool Object_Load(uint8_t* payload, uint32_t size, uint8_t* image);
// Vouches for every offset and count the OBJT reader and the event binder follow.
bool Object_CheckChunk(const GameFileView& file, const GameFileChunk& chunk, std::string* why);
void Object_RegisterChunkReaders();
bool Object_Prepare();
void Object_FreeTable();

CObject* Object_Find(int32_t index);
bool Object_Exists(int32_t index);
// "<undefined>" for an absent index; null for a present object without a name.
const char* Object_GetName(int32_t index);
int32_t Object_FindByName(const char* name);
void Object_CollectIds(std::vector<int32_t>* list);
bool Object_FindEvent(CObject* object, int32_t type, int32_t subtype);
// True when a proper ancestor of the object has the index. Inline: the nearest search asks it of
// every instance of another object that it meets.
inline bool Object_IsDescendantOf(const CObject* object, int32_t index) {
  if (object == nullptr) return false;
  const CObject* a = object->parent;
  for (int32_t depth = 0; a != nullptr && depth < kObjectMaxParentDepth; ++depth, a = a->parent) {
    if (a->objectIndex == index) return true;
  }
  return false;
}
// Calls fn for every object in table order (buckets 0 to 511, insertion order within a bucket).
template <typename Fn>
void Object_ForEach(Fn fn);

// ---- Table internals that Object_ForEach needs ---------------------------------------------------

struct ObjectTableNode {
  ObjectTableNode* previous;
  ObjectTableNode* next;
  int32_t key;
  CObject* record;
};
struct ObjectTableBucket {
  ObjectTableNode* first;
  ObjectTableNode* last;
};
// Null while the table is absent (before Object_InitTable and after Object_FreeTable).
extern ObjectTableBucket* g_ObjectTable;

template <typename Fn>
void Object_ForEach(Fn fn) {
  if (g_ObjectTable == nullptr) return;
  for (int32_t b = 0; b < kObjectTableBuckets; ++b) {
    for (ObjectTableNode* n = g_ObjectTable[b].first; n != nullptr; n = n->next) fn(n->record);
  }
}
