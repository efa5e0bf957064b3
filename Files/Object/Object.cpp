// Object: object definitions, the object table, the OBJT reader and linking (see the header).
#include "Files/Object/Object.h"

#include <cstdio>
#include <cstring>

#include "Files/Code/Code_Console.h"
#include "Files/Object/Instance.h"
#include "Files/Run/GameHeader.h"
#include "Platform/Timing.h"

// ---- OBJT entry layout: offsets from the entry's start ---------------------------------------------

namespace {

constexpr uint32_t kEntryName = 0;
constexpr uint32_t kEntrySprite = 4;
constexpr uint32_t kEntryVisible = 8;
constexpr uint32_t kEntryManaged = 12;
constexpr uint32_t kEntrySolid = 16;
constexpr uint32_t kEntryDepth = 20;
constexpr uint32_t kEntryPersistent = 24;
constexpr uint32_t kEntryParent = 28;
constexpr uint32_t kEntryMask = 32;
constexpr uint32_t kEntryBaseBytes = 36;
// Physics block, from bytecode version 6.
constexpr uint32_t kPhysicsVersion = 6;
constexpr uint32_t kPhysicsFullVersion = 9;
constexpr uint32_t kEntryUsesPhysics = 36;
constexpr uint32_t kEntrySensor = 40;
constexpr uint32_t kEntryShape = 44;
constexpr uint32_t kEntryDensity = 48;
constexpr uint32_t kEntryRestitution = 52;
constexpr uint32_t kEntryGroup = 56;
constexpr uint32_t kEntryLinearDamping = 60;
constexpr uint32_t kEntryAngularDamping = 64;
constexpr uint32_t kEntryPointCount = 68;
constexpr uint32_t kEntryFriction = 72;
constexpr uint32_t kEntryAwake = 76;
constexpr uint32_t kEntryKinematic = 80;
// Versions 6 to 8 have no friction, awake or kinematic words, so their points start at 72, the
// offset where version 9 keeps friction.
constexpr uint32_t kEntryPointsShort = 72;   // versions 6 to 8
constexpr uint32_t kEntryPointsFull = 84;    // version 9 on
constexpr uint32_t kShapePointBytes = 8;
constexpr float kDefaultFriction = 0.2f;

constexpr uint32_t kSpriteTagBits = 0x70000000u;
constexpr uint32_t kSpriteTopBit = 0x80000000u;

// CObject::Reset also compares against these two sizes: a map that has grown past them is released
// and made again at its starting capacity.
constexpr int32_t kChildMapSlots = 4;
constexpr int32_t kEventMapSlots = 8;
constexpr int32_t kCollisionPairSlots = 256;

}  // namespace

// One past the highest index rather than a number of records: a zero offset in the list leaves a
// gap that is still counted, and Object_MakeInternal raises the value by one for its own object.
int32_t g_ObjectCount = 0;
int32_t g_InternalObjectIndex = 0;
bool g_ObjectAnyManaged = false;
ObjectTableBucket* g_ObjectTable = nullptr;

namespace {

int32_t g_objectNodeCount = 0;

// Pairs are gathered before any is spread, because Object_SpreadCollision inserts into the same
// events map that the gathering loop walks slot by slot.
struct CollisionSpread {
  CEvent* event;
  CObject* other;
};
// Scratch pairs shared by every object's expansion; grows by doubling, kept for the run.
std::vector<CollisionSpread> g_collisionSpreads;

// Where the fixed fields end for a version: the physics block's shape points, or the event table.
uint32_t ObjectEntry_PointsAt(uint32_t version) {
  if (version < kPhysicsVersion) return kEntryBaseBytes;
  return version < kPhysicsFullVersion ? kEntryPointsShort : kEntryPointsFull;
}

// Offset (from the entry's start) of the event table, given the shape point count.
uint64_t ObjectEntry_EventTableAt(uint32_t version, int32_t points) {
  // With 3 shape points the table starts at 36 for version 5, where points are ignored, at 72 + 24
  // = 96 for version 7 and at 84 + 24 = 108 for version 9. The 64-bit product keeps a huge point
  // count from wrapping before the bounds check sees it.
  if (version < kPhysicsVersion) return kEntryBaseBytes;
  return ObjectEntry_PointsAt(version) + static_cast<uint64_t>(points) * kShapePointBytes;
}

// The top bit is dropped only when bits 28 to 30 are all clear: 0x80000005 becomes 5, while
// 0xFFFFFFFF keeps its bits and becomes -1.
int32_t ObjectEntry_SpriteIndex(uint32_t word) {
  if ((word & kSpriteTagBits) == 0) return static_cast<int32_t>(word & ~kSpriteTopBit);
  return static_cast<int32_t>(word);
}

// Takes ownership of the record, which Object_FreeTable deletes. Keys are not checked for
// duplicates; a second record under the same key would stay hidden, since Object_Find answers the
// first. Masking picks the bucket, so kObjectTableBuckets has to be a power of two.
void ObjectTable_Append(int32_t key, CObject* record) {
  ObjectTableBucket& bucket = g_ObjectTable[key & (kObjectTableBuckets - 1)];
  auto* node = new ObjectTableNode{bucket.last, nullptr, key, record};
  if (bucket.last != nullptr) bucket.last->next = node; else bucket.first = node;
  bucket.last = node;
  ++g_objectNodeCount;
}

// Unlinks and frees the node of a key (the first one); answers its record.
CObject* ObjectTable_Detach(int32_t key) {
  if (g_ObjectTable == nullptr) return nullptr;
  ObjectTableBucket& bucket = g_ObjectTable[key & (kObjectTableBuckets - 1)];
  for (ObjectTableNode* n = bucket.first; n != nullptr; n = n->next) {
    if (n->key != key) continue;
    // A missing neighbour means the node was an end of the chain, so the bucket's own first or
    // last pointer is moved instead.
    if (n->previous != nullptr) n->previous->next = n->next; else bucket.first = n->next;
    if (n->next != nullptr) n->next->previous = n->previous; else bucket.last = n->previous;
    CObject* record = n->record;
    // Only the node is freed here; the record passes to the caller, who must delete it.
    delete n;
    --g_objectNodeCount;
    return record;
  }
  return nullptr;
}

// Null and empty text both give null, so a name is either null or at least one character long. The
// copy comes from new[] and is freed with delete[] by SetName and Reset.
char* Object_CopyText(const char* text) {
  if (text == nullptr || text[0] == '\0') return nullptr;
  const size_t n = strlen(text) + 1;
  auto* copy = new char[n];
  memcpy(copy, text, n);
  return copy;
}

// Returns false in every case, so a check can report and fail in one return statement. Both values
// are widened to match the %llu in the formats, and text beyond 191 characters is cut off.
bool ObjectCheck_Fail(std::string* why, const char* format, uint64_t a, uint64_t b = 0) {
  char text[192];
  snprintf(text, sizeof text, format, static_cast<unsigned long long>(a), static_cast<unsigned long long>(b));
  *why = text;
  return false;
}

// Vouches for one event entry: its subtype and the first action that the binder reads.
bool ObjectCheck_EventEntry(const GameFileView& file, uint32_t at, uint32_t object, std::string* why) {
  // An entry is a subtype word, an action count word and then the action offsets. The first two
  // must be in the file before the count can be read.
  if (!file.Holds(at, 8)) return ObjectCheck_Fail(why, "event entry at offset %llu of object %llu is out of range", at, object);
  // With no actions the third word is not looked at, so such an entry may occupy the last eight
  // bytes of the file.
  if (GameFile_U32(file.image + at + 4) == 0) return true;
  if (!file.Holds(at, 12)) return ObjectCheck_Fail(why, "action list at offset %llu of object %llu is out of range", at + 4, object);
  const uint32_t action = GameFile_U32(file.image + at + 8);
  if (action != 0 && !file.Holds(action, kActionRecordBytes))
    return ObjectCheck_Fail(why, "action at offset %llu of object %llu is out of range", action, object);
  return true;
}

// Follows the same offsets as CObject::LoadFromChunk: table, then one list per event type, then
// the entries. Each count is checked against the file before the words it covers are read. The
// object number serves only the messages.
bool ObjectCheck_EventTable(const GameFileView& file, uint64_t at, uint32_t object, std::string* why) {
  if (!file.Holds(at, 4)) return ObjectCheck_Fail(why, "event table of object %llu at offset %llu is out of range", object, at);
  const uint32_t types = GameFile_U32(file.image + at);
  if (!file.HoldsList(at + 4, types, 4))
    return ObjectCheck_Fail(why, "event table of object %llu lists %llu types past the end of the file", object, types);
  for (uint32_t t = 0; t < types; ++t) {
    const uint32_t list = GameFile_U32(file.image + at + 4 + 4 * static_cast<uint64_t>(t));
    if (list == 0) continue;  // read as an empty list
    if (!file.Holds(list, 4)) return ObjectCheck_Fail(why, "event list at offset %llu of object %llu is out of range", list, object);
    const uint32_t count = GameFile_U32(file.image + list);
    if (!file.HoldsList(static_cast<uint64_t>(list) + 4, count, 4))
      return ObjectCheck_Fail(why, "event list of object %llu holds %llu entries past the end of the file", object, count);
    for (uint32_t e = 0; e < count; ++e) {
      const uint32_t entry = GameFile_U32(file.image + list + 4 + 4 * static_cast<uint64_t>(e));
      // A zero entry offset passes, because the loader skips it too.
      if (entry != 0 && !ObjectCheck_EventEntry(file, entry, object, why)) return false;
    }
  }
  return true;
}

// The order matters: the fixed fields must be in range before the point count is read, and the
// point count must hold before the event table can be located, as the table follows the points.
bool ObjectCheck_Entry(const GameFileView& file, uint32_t at, uint32_t object, std::string* why) {
  const uint32_t fixed = ObjectEntry_PointsAt(file.version);
  if (!file.Holds(at, fixed)) return ObjectCheck_Fail(why, "object %llu at offset %llu is out of range", object, at);
  if (!file.IsStringOrNone(GameFile_U32(file.image + at + kEntryName)))
    return ObjectCheck_Fail(why, "name of object %llu at offset %llu is out of range", object, at);
  int32_t points = 0;
  if (file.version >= kPhysicsVersion) {
    points = GameFile_I32(file.image + at + kEntryPointCount);
    // Refused before the unsigned casts below, which would turn it into a huge count. The message
    // prints the 32-bit pattern, so -1 appears as 4294967295.
    if (points < 0) return ObjectCheck_Fail(why, "object %llu has a negative shape point count (%llu)", object, static_cast<uint32_t>(points));
    if (!file.HoldsList(static_cast<uint64_t>(at) + fixed, static_cast<uint32_t>(points), kShapePointBytes))
      return ObjectCheck_Fail(why, "shape points of object %llu run past the end of the file (%llu)", object, static_cast<uint32_t>(points));
  }
  return ObjectCheck_EventTable(file, at + ObjectEntry_EventTableAt(file.version, points), object, why);
}

}  // namespace

// ---- CObject ---------------------------------------------------------------------------------------

CObject::CObject(int32_t index) : objectIndex(index) {
  children.Reset(kChildMapSlots);
  events.Reset(kEventMapSlots);
}

// Reset leaves both maps with fresh storage of starting size, so they are released once more after
// it.
CObject::~CObject() {
  Reset();
  children.Release();
  events.Release();
}

// Brings everything but objectIndex back to the defaults. Maps that are still empty and at
// starting size are left alone, which spares a newly built object a second allocation when
// LoadFromChunk calls this.
void CObject::Reset() {
  collisionTreeHoldsAll = false;
  delete[] name;
  name = nullptr;
  parent = nullptr;
  if (children.count != 0 || children.capacity != kChildMapSlots) {
    children.Release();
    children.Reset(kChildMapSlots);
  }
  if (events.count != 0 || events.capacity != kEventMapSlots) {
    events.Release();
    events.Reset(kEventMapSlots);
  }
  // Deletes just the events this object loaded itself; inherited and spread ones in its map belong
  // to other objects. Descendants hold the same pointers, so they must not use inherited events
  // once this object has been reset.
  for (CEvent* e : ownedEvents_) delete e;
  ownedEvents_.clear();
  delete[] shapePoints;
  shapePoints = nullptr;
  usesPhysics = sensor = awake = kinematic = false;
  shape = collisionGroup = shapePointCount = 0;
  density = restitution = linearDamping = angularDamping = friction = 0.0f;
  InstanceList_Clear(&ownInstances);
  InstanceList_Clear(&allInstances);
  flags = kObjectDefaultFlags;
  spriteIndex = -1;
  depth = 0;
  parentIndex = -1;
  maskIndex = -1;
}

// The old name is freed before the copy is made, so the text must not point into it.
void CObject::SetName(const char* text) {
  delete[] name;
  name = Object_CopyText(text);
}

// After loading, the map also holds inherited and spread events, so the answer may belong to an
// ancestor. The caller must not delete it.
CEvent* CObject::GetEvent(int32_t type, int32_t subtype) {
  CEvent** found = events.Find(ObjectEvent_Key(type, subtype));
  return found != nullptr ? *found : nullptr;
}

// Reads without bounds checks and relies on Object_CheckChunk having accepted the same offsets.
// Field offsets count from the entry, whereas list and event offsets count from the image. The
// opening Reset drops the name, so Object_Load sets it after this call.
bool CObject::LoadFromChunk(const uint8_t* image, uint32_t entry, uint32_t version) {
  Reset();
  const uint8_t* e = image + entry;
  spriteIndex = ObjectEntry_SpriteIndex(GameFile_U32(e + kEntrySprite));
  // Written both ways, since the default flags may already include the visible bit; the other
  // flags are only ever added here.
  if (GameFile_U32(e + kEntryVisible) != 0) flags |= kObjectFlagVisible; else flags &= ~kObjectFlagVisible;
  if (GameFile_U32(e + kEntryManaged) != 0) {
    flags |= kObjectFlagManaged;
    g_ObjectAnyManaged = true;
  }
  if (GameFile_U32(e + kEntrySolid) != 0) flags |= kObjectFlagSolid;
  depth = GameFile_I32(e + kEntryDepth);
  if (GameFile_U32(e + kEntryPersistent) != 0) flags |= kObjectFlagPersistent;
  parentIndex = GameFile_I32(e + kEntryParent);
  maskIndex = GameFile_I32(e + kEntryMask);

  if (version >= kPhysicsVersion) {
    usesPhysics = GameFile_U32(e + kEntryUsesPhysics) != 0;
    sensor = GameFile_U32(e + kEntrySensor) != 0;
    shape = GameFile_I32(e + kEntryShape);
    density = GameFile_F32(e + kEntryDensity);
    restitution = GameFile_F32(e + kEntryRestitution);
    collisionGroup = GameFile_I32(e + kEntryGroup);
    linearDamping = GameFile_F32(e + kEntryLinearDamping);
    angularDamping = GameFile_F32(e + kEntryAngularDamping);
    shapePointCount = GameFile_I32(e + kEntryPointCount);
    if (version >= kPhysicsFullVersion) {
      friction = GameFile_F32(e + kEntryFriction);
      awake = GameFile_U32(e + kEntryAwake) != 0;
      kinematic = GameFile_U32(e + kEntryKinematic) != 0;
    } else {
      friction = kDefaultFriction;
      awake = true;
      kinematic = false;
    }
    if (shapePointCount > 0) {
      shapePoints = new ObjectShapePoint[static_cast<size_t>(shapePointCount)];
      const uint8_t* p = e + ObjectEntry_PointsAt(version);
      for (int32_t i = 0; i < shapePointCount; ++i) {
        shapePoints[i].x = GameFile_F32(p + kShapePointBytes * static_cast<size_t>(i));
        shapePoints[i].y = GameFile_F32(p + kShapePointBytes * static_cast<size_t>(i) + 4);
      }
    }
  }

  // Below version 6 the point count is still 0 from Reset, and the table directly follows the 36
  // base bytes.
  const uint8_t* table = e + ObjectEntry_EventTableAt(version, shapePointCount);
  const uint32_t types = GameFile_U32(table);
  for (uint32_t t = 0; t < types; ++t) {
    const uint32_t list = GameFile_U32(table + 4 + 4 * static_cast<size_t>(t));
    if (list == 0) continue;
    const uint32_t count = GameFile_U32(image + list);
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t at = GameFile_U32(image + list + 4 + 4 * static_cast<size_t>(i));
      if (at == 0) continue;
      auto* event = new CEvent;
      event->owner = objectIndex;
      CEvent_Bind(event, image, at + 4);
      // Ownership is recorded apart from the map, so an event is freed even if its key occurs
      // twice in the data.
      ownedEvents_.push_back(event);
      // The event type is the list's position in the table, and the subtype is the entry's first
      // word: list 4 with first word 7 gives the key for type 4, subtype 7.
      events.Insert(ObjectEvent_Key(static_cast<int32_t>(t), GameFile_I32(image + at)), event);
    }
  }
  return true;
}

// An object that already carries either flag ends the walk, and its descendants are not visited
// through it. The flag is set before descending, so meeting the same object again stops at once.
void CObject::MarkInCollisionTree() {
  if ((flags & (kObjectFlagHasCollision | kObjectFlagInCollisionTree)) != 0) return;
  flags |= kObjectFlagInCollisionTree;
  for (int32_t i = 0; i < children.capacity; ++i) {
    if (children.entries[i].hash != 0) children.entries[i].value->MarkInCollisionTree();
  }
}

void CObject::InheritEvents() {
  if (parentIndex < 0) return;
  // Walk by index, as the data names the chain; the depth cap keeps a cycle from hanging the load.
  int32_t index = parentIndex;
  for (int32_t depth = 0; depth < kObjectMaxParentDepth; ++depth) {
    CObject* ancestor = Object_Find(index);
    // Coming back to this object means a cycle through it; a cycle further up that misses it is
    // ended by the depth cap.
    if (ancestor == nullptr || ancestor == this) return;
    for (int32_t i = 0; i < ancestor->events.capacity; ++i) {
      const ObjectEventMap::Entry& entry = ancestor->events.entries[i];
      // Ancestors are visited nearest first and a present key is kept, so the object's own handler
      // beats its parent's, and the parent's beats the grandparent's. The order in which objects
      // inherit does not matter, as an ancestor that has already inherited holds the same
      // pointers. A zero hash marks an empty slot.
      if (entry.hash != 0 && events.Find(entry.key) == nullptr) events.Insert(entry.key, entry.value);
    }
    index = ancestor->parentIndex;
  }
}

namespace {

// Gives every descendant of `from` (children-map order, depth first) the pair's event, stopping at
// a descendant that the object already answers; depth-capped like every parent walk.
void Object_SpreadCollision(CObject* self, CObject* from, CEvent* event, int32_t depth) {
  if (depth >= kObjectMaxParentDepth) return;
  for (int32_t i = 0; i < from->children.capacity; ++i) {
    if (from->children.entries[i].hash == 0) continue;
    CObject* child = from->children.entries[i].value;
    const ObjectEventKey key = ObjectEvent_Key(kEventCollision, child->objectIndex);
    // The whole branch can be left out: the event found there either has its own gathered pair or
    // came from an earlier spread, and covers the descendants itself.
    if (self->events.Find(key) != nullptr) continue;
    self->events.Insert(key, event);
    Object_SpreadCollision(self, child, event, depth + 1);
  }
}

}  // namespace

void CObject::ExpandCollisionEvents() { ExpandCollisionEventsAt(0); }

void CObject::ExpandCollisionEventsAt(int32_t depth) {
  // The flag makes the expansion happen once per object, whether it is reached from the load loop
  // or through a child.
  if ((flags & kObjectFlagCollisionsExpanded) != 0 || depth >= kObjectMaxParentDepth) return;
  // The parent must finish before the shared scratch list is cleared and filled below, because its
  // own expansion uses the same list.
  if (parent != nullptr && (parent->flags & kObjectFlagCollisionsExpanded) == 0) parent->ExpandCollisionEventsAt(depth + 1);

  g_collisionSpreads.clear();
  if (g_collisionSpreads.capacity() < static_cast<size_t>(kCollisionPairSlots)) g_collisionSpreads.reserve(kCollisionPairSlots);
  for (int32_t i = 0; i < events.capacity; ++i) {
    const ObjectEventMap::Entry& entry = events.entries[i];
    if (entry.hash == 0 || ObjectEvent_Type(entry.key) != kEventCollision) continue;
    CObject* other = Object_Find(ObjectEvent_Subtype(entry.key));
    // Relies on the children maps built by Object_LinkParents. An object without children has
    // nothing to spread to.
    if (other != nullptr && other->children.count > 0) g_collisionSpreads.push_back({entry.value, other});
  }
  for (const CollisionSpread& pair : g_collisionSpreads) Object_SpreadCollision(this, pair.other, pair.event, 0);

  // Picks up what the parent gained by spreading, which InheritEvents could not yet see. It comes
  // after this object's own spread so that its own handlers keep priority. Collision keys that
  // name no existing object are passed over.
  if (parent != nullptr) {
    for (int32_t i = 0; i < parent->events.capacity; ++i) {
      const ObjectEventMap::Entry& entry = parent->events.entries[i];
      if (entry.hash == 0 || ObjectEvent_Type(entry.key) != kEventCollision) continue;
      if (Object_Find(ObjectEvent_Subtype(entry.key)) == nullptr || events.Find(entry.key) != nullptr) continue;
      events.Insert(entry.key, entry.value);
    }
  }
  flags |= kObjectFlagCollisionsExpanded;
}

// ---- The table ---------------------------------------------------------------------------------------

namespace {

// Pass 1: parent pointers and children maps, then the cap on chain length. A chain that has not
// ended after kObjectMaxParentDepth links is a cycle or absurdly deep: its last link is cut, so
// that every walk by parent pointer terminates.
void Object_LinkParents() {
  Object_ForEach([](CObject* o) {
    if (o->parentIndex < 0 || o->parentIndex >= kObjectMaxIndex) return;
    // A parent that does not exist leaves the pointer null, though parentIndex keeps the number
    // from the data.
    CObject* parent = Object_Find(o->parentIndex);
    if (parent == nullptr) return;
    o->parent = parent;
    parent->children.Insert(o->objectIndex, o);
  });
  // Needs its own pass, as a chain can only be measured once all parent pointers are set. A chain
  // of exactly kObjectMaxParentDepth links ends on a null parent and stays whole. In a cycle the
  // walk never finds an end, so one link is cut, and later walks through it then stop.
  Object_ForEach([](CObject* o) {
    CObject* link = o;
    for (int32_t depth = 0; depth < kObjectMaxParentDepth && link->parent != nullptr; ++depth) link = link->parent;
    if (link->parent == nullptr) return;
    g_ReleaseConsole->Output("Object %d: parent chain longer than %d links (or a cycle); link to parent %d cut\n",
                             link->objectIndex, kObjectMaxParentDepth, link->parent->objectIndex);
    // The child entry goes first, while the parent pointer still leads to its map. Removing both
    // directions also lets walks down the children maps end.
    link->parent->children.Remove(link->objectIndex);
    link->parent = nullptr;
  });
}

// Takes the index just past the loaded list: with 5 entries, at indexes 0 to 4, it becomes object
// 5 and g_ObjectCount becomes 6. The name prefix is what keeps it out of Object_CollectIds.
void Object_MakeInternal(int32_t index) {
  auto* internal = new CObject(index);
  char name[64];
  snprintf(name, sizeof name, "%s%d", kInternalObjectPrefix, index);
  internal->SetName(name);
  ObjectTable_Append(index, internal);
  g_InternalObjectIndex = index;
  g_ObjectCount = index + 1;
}

}  // namespace

void Object_InitTable() {
  Object_FreeTable();
  g_ObjectCount = 0;
  g_ObjectAnyManaged = false;
  g_ObjectTable = new ObjectTableBucket[kObjectTableBuckets]();
  g_objectNodeCount = 0;
}

// The payload is a count followed by that many entry offsets, each measured from the image.
// Linking, inheriting and expanding must run in that order, since each step reads what the one
// before it built.
bool Object_Load(uint8_t* payload, uint32_t, uint8_t* image) {
  if (g_ObjectTable == nullptr) Object_InitTable();
  const uint32_t count = GameFile_U32(payload);
  g_ObjectCount = static_cast<int32_t>(count);
  const uint32_t version = g_GameHeader.bytecodeVersion;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = GameFile_U32(payload + 4 + 4 * static_cast<size_t>(i));
    // The index stays unused: Object_Find answers null for it, and later objects keep their list
    // positions.
    if (at == 0) continue;
    auto* object = new CObject(static_cast<int32_t>(i));
    object->LoadFromChunk(image, at, version);
    const uint32_t nameAt = GameFile_U32(image + at + kEntryName);
    object->SetName(nameAt != 0 ? reinterpret_cast<const char*>(image + nameAt) : nullptr);
    ObjectTable_Append(static_cast<int32_t>(i), object);
  }

  Object_LinkParents();
  const int64_t start = Timing_Time();
  // All inheriting is done before any expanding. Suppose a parent and its child both handle
  // collisions with object 3, whose child is object 5. If the parent had already spread its event
  // to 5, the child would inherit that one, and its own handler for 3 would no longer reach 5.
  Object_ForEach([](CObject* o) { o->InheritEvents(); });
  Object_ForEach([](CObject* o) { o->ExpandCollisionEvents(); });
  const int64_t elapsed = Timing_Time() - start;
  g_ReleaseConsole->Output("Collision Event time(microsecs)=%ld\n", static_cast<long>(elapsed));

  Object_MakeInternal(static_cast<int32_t>(count));
  return true;
}

namespace {
void Object_ChunkReader(uint8_t* payload, uint32_t size, uint8_t* image) { Object_Load(payload, size, image); }
}  // namespace

bool Object_CheckChunk(const GameFileView& file, const GameFileChunk& chunk, std::string* why) {
  if (chunk.size < 4) return ObjectCheck_Fail(why, "payload of %llu bytes holds no count", chunk.size);
  const uint32_t count = GameFile_U32(file.image + chunk.offset);
  // Divides the size instead of multiplying the count, which could wrap in 32 bits: a count of
  // 0x40000000 times 4 would give 0. A chunk of 20 bytes has room for 4 offsets.
  if (count > (chunk.size - 4) / 4) return ObjectCheck_Fail(why, "list of %llu objects runs past the chunk's %llu bytes", count, chunk.size);
  // The internal object takes index N, which must stay an object index.
  if (count >= static_cast<uint32_t>(kObjectMaxIndex)) return ObjectCheck_Fail(why, "list of %llu objects is too long", count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = GameFile_U32(file.image + chunk.offset + 4 + 4 * static_cast<uint64_t>(i));
    if (at != 0 && !ObjectCheck_Entry(file, at, i, why)) return false;
  }
  return true;
}

void Object_RegisterChunkReaders() {
  // The reader does no bounds checks of its own, so the two registrations belong together.
  ChunkDispatch_AddChecker(GameFile_Tag("OBJT"), Object_CheckChunk);
  ChunkDispatch_AddReader(GameFile_Tag("OBJT"), kChunkPass2, Object_ChunkReader);
}

bool Object_Prepare() { return true; }

namespace {

// Instances may outlive the table (the collector frees the last ones after it): they forget the
// records they point at, so that their release later touches no freed object.
void Object_ForgetRecord(CObject* record) {
  for (CInstanceListNode* n = record->ownInstances.first; n != nullptr; n = n->next) {
    // The two pointers are tested separately, because an instance may be listed under this record
    // while its object is already another one.
    if (n->instance->listedObject == record) n->instance->listedObject = nullptr;
    if (n->instance->object == record) n->instance->object = nullptr;
  }
}

// Clears without comparing, as the whole table is going. It also covers previous_object, which the
// walk over each record's own instances leaves untouched.
void Object_ForgetAllRecords(std::vector<CInstance*>& instances) {
  for (CInstance* i : instances) {
    i->object = nullptr;
    i->previous_object = nullptr;
    i->listedObject = nullptr;
  }
}

}  // namespace

void Object_FreeTable() {
  if (g_ObjectTable == nullptr) return;
  // Must come before any deletion, while the records and their instance lists can still be read.
  Object_ForEach([](CObject* o) { Object_ForgetRecord(o); });
  Object_ForgetAllRecords(Instance_ChangedList());
  Object_ForgetAllRecords(Instance_PendingActivation());
  // Detached first, so the bucket loop below cannot delete it a second time. If no internal object
  // was made, the index is 0 and this takes object 0 or nothing, and each record is still freed
  // once.
  delete ObjectTable_Detach(g_InternalObjectIndex);
  g_InternalObjectIndex = 0;
  g_ObjectCount = 0;
  for (int32_t b = 0; b < kObjectTableBuckets; ++b) {
    ObjectTableNode* n = g_ObjectTable[b].first;
    while (n != nullptr) {
      ObjectTableNode* next = n->next;
      // Records may go in any order: the destructor follows no parent or child pointers and
      // deletes only events the object owns, so a shared event is freed once.
      delete n->record;
      delete n;
      n = next;
    }
  }
  delete[] g_ObjectTable;
  g_ObjectTable = nullptr;
  g_objectNodeCount = 0;
}

// A negative index is harmless: the mask still yields a valid bucket, and no key there matches, so
// the answer is null.
CObject* Object_Find(int32_t index) {
  if (g_ObjectTable == nullptr) return nullptr;
  for (ObjectTableNode* n = g_ObjectTable[index & (kObjectTableBuckets - 1)].first; n != nullptr; n = n->next) {
    if (n->key == index) return n->record;
  }
  return nullptr;
}

bool Object_Exists(int32_t index) { return Object_Find(index) != nullptr; }

// An existing object without a name answers null, while a missing object answers the placeholder
// text. The pointer is the object's own and lasts until its name changes or it is freed.
const char* Object_GetName(int32_t index) {
  CObject* object = Object_Find(index);
  return object != nullptr ? object->name : kUndefinedObjectName;
}

int32_t Object_FindByName(const char* name) {
  int32_t found = -1;
  if (name == nullptr) return -1;
  Object_ForEach([&](CObject* o) {
    // The visit runs over the whole table, so the test on found keeps the first match when several
    // objects share a name.
    if (found < 0 && o->name != nullptr && strcmp(o->name, name) == 0) found = o->objectIndex;
  });
  return found;
}

void Object_CollectIds(std::vector<int32_t>* list) {
  const size_t prefix = strlen(kInternalObjectPrefix);
  Object_ForEach([&](CObject* o) {
    // Objects without a name are left out along with the internal one. Indexes are appended, and
    // whatever the list already held stays.
    if (o->name != nullptr && strncmp(o->name, kInternalObjectPrefix, prefix) != 0) list->push_back(o->objectIndex);
  });
}

// Inherited and spread events count too, so this can be true for an object that defines no such
// event itself.
bool Object_FindEvent(CObject* object, int32_t type, int32_t subtype) {
  return object != nullptr && object->events.Find(ObjectEvent_Key(type, subtype)) != nullptr;
}
