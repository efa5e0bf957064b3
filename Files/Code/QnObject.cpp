// QnObject: collected objects, their member maps and the member reads along prototype chains.
//
// Invariants: every member value lives in its own pooled slot that stays put while the map grows
// or rehashes; a member slot goes back to the pool only after its value was released and set
// undefined; an object's weak-reference list holds exactly the weak references aimed at it.
// Threads: main thread only.
#include "Files/Code/QnObject.h"

#include <bit>
#include <new>
#include <typeinfo>
#include <vector>

#include "Files/Code/Code_Variable.h"
#include "Files/Code/GC.h"
#include "Files/Code/Nursery.h"
#include "Files/Code/ObjectModel.h"
#include "Files/Code/ObjectTable.h"
#include "Platform/MemoryManager.h"

// ---- Member maps and pointer sets -----------------------------------------------------------------

MemberMap* MemberMap_Create() {
  auto* map = static_cast<MemberMap*>(VL_ALLOC(sizeof(MemberMap)));
  if (map == nullptr) throw std::bad_alloc();  // reported by the allocator
  try {
    map->Reset(kMemberMapInitialCapacity);
  } catch (...) {
    VL_FREE(map);
    throw;
  }
  return map;
}

void MemberMap_Destroy(MemberMap* map) {
  if (map == nullptr) return;
  map->Release();
  VL_FREE(map);
}

RValue* MemberMap_Find(MemberMap* map, uint32_t id) {
  if (map == nullptr) return nullptr;
  RValue** slot = map->Find(id);
  return slot != nullptr ? *slot : nullptr;
}

void MemberMap_Insert(MemberMap* map, uint32_t id, RValue* slot) { map->Insert(id, slot); }

ObjectSet* ObjectSet_Create(int32_t capacity) {
  auto* set = MemoryManager_Required(static_cast<ObjectSet*>(VL_ALLOC(sizeof(ObjectSet))));
  set->ResetSet(capacity);
  set->entryCallback = nullptr;
  return set;
}

void ObjectSet_Destroy(ObjectSet* set) {
  if (set == nullptr) return;
  set->Release();
  VL_FREE(set);
}

void ObjectSet_Insert(ObjectSet* set, QnObjectBase* key, void* value) { set->InsertSet(key, value); }
bool ObjectSet_Remove(ObjectSet* set, QnObjectBase* key) { return set->RemoveSet(key); }
bool ObjectSet_Contains(const ObjectSet* set, QnObjectBase* key) { return set->FindIndex(key) >= 0; }

// ---- Objects --------------------------------------------------------------------------------------

QnObjectBase::QnObjectBase(int32_t variableCount, int32_t defaultKind)
    : varCount(variableCount),
      varCountMax(variableCount),
      creationStamp(g_GCCollectionStamp),
      defaultMemberKind(defaultKind) {}

QnObjectBase::~QnObjectBase() { Destruct(); }

void QnObjectBase::ReleaseMembers(bool recycle, GCBatch* batch) {
  if (members == nullptr) return;
  for (int32_t i = 0; i < members->capacity; ++i) {
    MemberMap::Entry& e = members->entries[i];
    if (e.hash == 0) continue;
    const uint32_t kind = RValue_Kind(e.value);
    if (batch != nullptr && (kind == VALUE_STRING || kind == VALUE_ARRAY)) {
      GCBatch_QueueDecRef(batch, e.value, true);
      continue;
    }
    RValue_Free(e.value);
    RValue_InitUndefined(e.value);
    RValuePool_Release(e.value, batch);
  }
  if (recycle && members->capacity <= kMemberMapKeepCapacity) {
    for (int32_t i = 0; i < members->capacity; ++i) members->entries[i] = MemberMap::Entry{};
    members->count = 0;
  } else {
    MemberMap_Destroy(members);
    members = nullptr;
  }
}

void QnObjectBase::Destruct() {
  ReleaseMembers(false);
  VL_FREE(weakRefs);
  weakRefs = nullptr;
  weakRefCount = 0;
  prototype = nullptr;
}

RValue* QnObjectBase::FindOwnMember(int32_t id) { return MemberMap_Find(members, static_cast<uint32_t>(id)); }

RValue* QnObjectBase_FindOrAllocOwnMember(QnObjectBase* object, int32_t id) {
  if (object->members == nullptr) object->members = MemberMap_Create();
  RValue* member = MemberMap_Find(object->members, static_cast<uint32_t>(id));
  if (member != nullptr) return member;
  member = RValuePool_Alloc();
  member->v64 = 0;
  member->flags = 0;
  member->kind = static_cast<uint32_t>(object->defaultMemberKind);
  MemberMap_Insert(object->members, static_cast<uint32_t>(id), member);
  return member;
}

RValue* QnObjectBase::GetOwnMemberRef(int32_t id) { return QnObjectBase_FindOrAllocOwnMember(this, id); }

RValue* QnObjectBase::GetMemberRef(int32_t id) {
  if (members == nullptr) members = MemberMap_Create();
  RValue* member = MemberMap_Find(members, static_cast<uint32_t>(id));
  for (QnObjectBase* p = prototype; member == nullptr && p != nullptr; p = p->prototype) {
    member = MemberMap_Find(p->members, static_cast<uint32_t>(id));
  }
  if (member == nullptr) return GetOwnMemberRef(id);
  if (RValue_Kind(member) == VALUE_OBJECT && member->pObj != nullptr &&
      member->pObj->objectKind == OBJECT_KIND_PROPERTY) {
    // A native property reads as its getter's current result, in a scratch value of the frame.
    auto* temp = static_cast<RValue*>(Nursery_Alloc(sizeof(RValue)));
    if (temp == nullptr) return member;
    RValue_InitUndefined(temp);
    temp->flags = 0;
    Array_GetElement(temp, member, this, kWholeValueIndex, false, false);
    return temp;
  }
  return member;
}

RValue* QnObjectBase_FindMemberByName(QnObjectBase* object, const char* name) {
  int32_t id = Variable_FindIdOrBuiltIn(name);
  if (id == -1 || object == nullptr || object->members == nullptr) return nullptr;
  return object->FindOwnMember(id);
}

RValue* QnObjectBase_FindOrAllocMemberByName(QnObjectBase* object, const char* name) {
  return QnObjectBase_FindOrAllocOwnMember(object, Variable_GetIdForName(name));
}

bool QnObjectBase_HasMemberByName(QnObjectBase* object, const char* name) {
  RValue* member = QnObjectBase_FindMemberByName(object, name);
  return member != nullptr && RValue_Kind(member) != VALUE_UNSET;
}

bool QnObjectBase_IsExtensible(const QnObjectBase* object) { return (object->flags & kObjectExtensible) != 0; }

// ---- Weak references and freeing ------------------------------------------------------------------

namespace {
constexpr uint32_t kWeakRefMinSlots = 4;

// A weak-reference list's block holds at least WeakRefSlots(weakRefCount) entries, a power of two,
// so it is full only at a power-of-two count and n additions move it O(log n) times. Removals leave
// the block as it is, which keeps that bound true.
uint32_t WeakRefSlots(uint32_t count) { return count <= kWeakRefMinSlots ? kWeakRefMinSlots : std::bit_ceil(count); }
}  // namespace

void QnObjectBase::AddWeakRef(CWeakRef* ref) {
  const uint32_t count = weakRefCount;
  if (weakRefs == nullptr || (count >= kWeakRefMinSlots && std::has_single_bit(count))) {
    size_t bytes = sizeof(CWeakRef*) * static_cast<size_t>(WeakRefSlots(count + 1));
    auto* grown = static_cast<CWeakRef**>(VL_REALLOC(weakRefs, bytes));
    if (grown == nullptr) {
      // Reported by the allocator. Unlisted, the reference would outlive its target's clearing.
      ref->target = nullptr;
      return;
    }
    weakRefs = grown;
  }
  weakRefs[count] = ref;
  ref->targetIndex = count;
  weakRefCount = count + 1;
  // Its death must now clear the references on the main thread.
  GC_NoteWeakTarget(this);
  GC_WriteBarrier(this, ref);
}

void QnObjectBase::PreFree() {
  for (uint32_t i = 0; i < weakRefCount; ++i) weakRefs[i]->target = nullptr;
  VL_FREE(weakRefs);
  weakRefs = nullptr;
  weakRefCount = 0;
}

void QnObjectBase::Free(bool recycle) {
  PreFree();
  ReleaseMembers(recycle);
  prototype = nullptr;
}

namespace {
bool ObjectKindIsRecycled(int32_t kind) {
  return kind == OBJECT_KIND_PLAIN || kind == OBJECT_KIND_ACCESSOR || kind == OBJECT_KIND_PROPERTY;
}
}  // namespace

void QnObjectBase::FreeObject(bool recycle) {
  // The collector's sets and mark stack must not keep a pointer to a freed object.
  if ((flags & (kObjectOnMarkStack | kObjectRemembered | kObjectRememberedOwner)) != 0) GC_ForgetObject(this);
  if (objectKind == OBJECT_KIND_SCRIPTREF) {
    if (tableSlot >= 0) GCObjectTable_Release(tableSlot);
    tableSlot = -1;
    PreFree();
    delete this;
    return;
  }
  if (tableSlot >= 0) {
    GCObjectTable_Release(tableSlot);
    tableSlot = -1;
    generation = 0;
  }
  className = nullptr;
  prototype = nullptr;
  flags = kObjectExtensible;
  if (!ObjectKindIsRecycled(objectKind)) {
    // Subclasses delete themselves in Free; a plain object of another kind (a shared prototype)
    // has nobody else to do it.
    bool plainObject = typeid(*this) == typeid(QnObjectBase);
    Free(recycle);
    if (plainObject) delete this;
    return;
  }
  Free(recycle);
  QnObjectBase*& head = g_ObjectFreeLists[objectKind];
  freePrev = nullptr;
  freeNext = head;
  if (head != nullptr) head->freePrev = this;
  head = this;
}

// ---- Native classes -------------------------------------------------------------------------------

namespace {
// Every class's prototype slot, so that the end of the run can forget them all together.
std::vector<QnObjectBase**> g_NativePrototypeSlots;

QnObjectBase* NativeClass_MakePrototype(const char* prototypeName, const NativePropertyRow* rows, int32_t rowCount) {
  QnObjectBase* root = Struct_CreatePrototype();
  QnObjectBase* proto = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  proto->flags |= kObjectExtensible;
  proto->prototype = root;
  GC_WriteBarrier(proto, root);
  proto->className = prototypeName;
  proto->objectKind = OBJECT_KIND_PROTOTYPE;
  proto->getOwnProperty = JS_DefaultGetOwnProperty;
  for (int32_t i = 0; i < rowCount; ++i) {
    int32_t id = Variable_BuiltIn_Find(rows[i].name);
    if (id < 0) id = Variable_GetIdForName(rows[i].name);
    RValue* member = QnObjectBase_FindOrAllocOwnMember(proto, id);
    RValue_Free(member);
    RValue_InitUndefined(member);
    QnObjectBase* property = PropertyObject_Create(nullptr, rows[i].getter, rows[i].setter);
    RValue_InitObject(member, property);
    GC_WriteBarrier(proto, property);
  }
  GC_AddRoot(proto);
  return proto;
}
}  // namespace

void QnObjectBase::SetupNativeClass(QnObjectBase** classPrototype, const char* name, const char* prototypeName,
                                    const NativePropertyRow* rows, int32_t rowCount) {
  flags |= kObjectExtensible;
  JS_SetDefaultHooks(this);
  className = name;
  if (classPrototype == nullptr) return;
  if (*classPrototype == nullptr) {
    *classPrototype = NativeClass_MakePrototype(prototypeName, rows, rowCount);
    g_NativePrototypeSlots.push_back(classPrototype);
  }
  prototype = *classPrototype;
  GC_WriteBarrier(this, prototype);
}

void NativeClass_ForgetPrototypes() {
  for (QnObjectBase** slot : g_NativePrototypeSlots) *slot = nullptr;
  g_NativePrototypeSlots.clear();
}
