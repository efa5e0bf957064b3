// QnObject: the base of every object that scripts can hold and the collector tracks, with its
// member map (variable id -> pooled value slot) and the prototype walk of member reads.
//
// Owns: an object's member map and the value slots it points at, its weak-reference list.
// Does not: hand out table slots or recycle objects (ObjectTable), mark or sweep (GC), or apply
// the named property model (ObjectModel).
// Threads: main thread only; the collector's thread only frees objects already unlinked.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"
#include "Platform/Hash.h"

class CWeakRef;
struct GCBatch;

// Object flags.
constexpr int32_t kObjectExtensible = 0x1;
constexpr int32_t kObjectDisposed = 0x2;
constexpr int32_t kObjectConstructor = 0x4;
// Made before the old collection in progress and holding objects made during it (the collector's
// record of their owners).
constexpr int32_t kObjectYoungOwner = 0x8;
constexpr int32_t kObjectOnMarkStack = 0x10;
constexpr int32_t kObjectRemembered = 0x20;
constexpr int32_t kObjectRememberedOwner = 0x40;

constexpr int32_t kMemberMapInitialCapacity = 8;
// A recycled object keeps an emptied member map no larger than this for its next use.
constexpr int32_t kMemberMapKeepCapacity = 8;

// Member map: variable id -> value slot. The slots never move, so compiled code may hold them.
using MemberMap = CHashMap<uint32_t, RValue*>;
// Pointer set of objects (remembered sets, the root container).
using ObjectSet = CHashSetMap<QnObjectBase*, void*>;

// Property hooks of the named property model; null means the nearest hook up the prototype chain.
using PropertyGetOwnHook = void (*)(QnObjectBase* object, RValue* out, const char* name);
using PropertyDeleteHook = void (*)(QnObjectBase* object, RValue* out, const char* name, bool strict);
using PropertyDefineHook = int32_t (*)(QnObjectBase* object, const char* name, RValue* descriptor, bool strict);

// One row of a native class's property table.
struct NativePropertyRow {
  const char* name;
  ScriptFunction getter;
  ScriptFunction setter;
};

class CInstanceBase {
 public:
  virtual ~CInstanceBase() = default;
  virtual RValue* GetMemberRef(int32_t id) = 0;
  virtual RValue* GetOwnMemberRef(int32_t id) = 0;
};

class QnObjectBase : public CInstanceBase {
 public:
  MemberMap* members = nullptr;
  QnObjectBase* freeNext = nullptr;
  QnObjectBase* freePrev = nullptr;
  QnObjectBase* prototype = nullptr;
  const char* className = nullptr;
  PropertyGetOwnHook getOwnProperty = nullptr;
  PropertyDeleteHook deleteProperty = nullptr;
  PropertyDefineHook defineOwnProperty = nullptr;
  CWeakRef** weakRefs = nullptr;
  uint32_t weakRefCount = 0;
  int32_t varCount = 0;
  int32_t flags = kObjectExtensible;
  int32_t varCountMax = 0;
  uint32_t markStamp = 0;
  int32_t generation = 0;
  uint32_t creationStamp = 0;
  int32_t tableSlot = -1;
  int32_t objectKind = 0;
  int32_t defaultMemberKind = VALUE_UNSET;

  QnObjectBase(int32_t variableCount, int32_t defaultKind);
  QnObjectBase(const QnObjectBase&) = delete;
  QnObjectBase& operator=(const QnObjectBase&) = delete;
  ~QnObjectBase() override;

  RValue* GetMemberRef(int32_t id) override;
  RValue* GetOwnMemberRef(int32_t id) override;
  virtual bool MarkReachable(uint32_t* reached, int32_t bits);
  virtual bool MarkSelf(uint32_t* reached, int32_t bits);
  virtual bool MarkChildren(uint32_t* reached, int32_t bits);
  virtual void Free(bool recycle);
  virtual void FreeBatched(bool recycle, GCBatch* batch);
  virtual void PreFree();
  virtual RValue* GetDisposeMethod();

  // Releases every member and frees the member map and the weak-reference list.
  void Destruct();
  RValue* FindOwnMember(int32_t id);
  // Releases every member value and returns its slot to the pool; keeps the emptied map when
  // recycling and it is small, else frees it. With a batch (the collector's thread) string and
  // array values are queued for the main thread instead of released here.
  void ReleaseMembers(bool recycle, GCBatch* batch = nullptr);
  // Frees one object now, outside a collection (recycling kinds 0, 2 and 4 through free lists).
  void FreeObject(bool recycle);
  // The collector's thread's counterparts: member release that leaves string and array values
  // to the main thread, and the free of a whole unlinked object (GC).
  void FreeVarsBatched(bool recycle, GCBatch* batch);
  void FreeObjectBatched(bool recycle, GCBatch* batch);
  // Pushes an object on the collector's mark stack (GC).
  static void MarkObject(QnObjectBase* object, bool force);
  void AddWeakRef(CWeakRef* ref);
  // Gives this object the shared prototype of its native class, making it on first use.
  void SetupNativeClass(QnObjectBase** classPrototype, const char* name, const char* prototypeName,
                        const NativePropertyRow* rows, int32_t rowCount);

  // Member setters of engine code (defined in Struct.cpp). Each stores the value with the given
  // property flags in the own member (made when absent) and returns it; on an object that is not
  // extensible they change nothing and return null.
  RValue* AddRValue(int32_t id, const RValue* source, uint32_t propFlags);
  RValue* AddInt(int32_t id, int32_t value, uint32_t propFlags);
  RValue* AddReal(int32_t id, double value, uint32_t propFlags);
  RValue* AddInt64(int32_t id, int64_t value, uint32_t propFlags);
  RValue* AddBool(int32_t id, int32_t value, uint32_t propFlags);
  RValue* AddString(int32_t id, const char* text, uint32_t propFlags);
  RValue* AddObject(int32_t id, QnObjectBase* object, uint32_t propFlags);
  RValue* AddRef(int32_t id, int64_t ref, uint32_t propFlags);
  RValue* AddRValueByName(const char* name, const RValue* source, uint32_t propFlags);
  RValue* AddIntByName(const char* name, int32_t value, uint32_t propFlags);
  RValue* AddRealByName(const char* name, double value, uint32_t propFlags);
  RValue* AddInt64ByName(const char* name, int64_t value, uint32_t propFlags);
  RValue* AddBoolByName(const char* name, int32_t value, uint32_t propFlags);
  RValue* AddStringByName(const char* name, const char* text, uint32_t propFlags);
  RValue* AddObjectByName(const char* name, QnObjectBase* object, uint32_t propFlags);
  RValue* AddRefByName(const char* name, int64_t ref, uint32_t propFlags);
  RValue* AddPtrByName(const char* name, void* pointer, uint32_t propFlags);
};

// Forgets every native class prototype made so far: they are rooted through the root container and
// go with it at the end of the run, and the next object of such a class makes its prototype anew.
void NativeClass_ForgetPrototypes();


// ---- Member maps and pointer sets ---------------------------------------------------------------

MemberMap* MemberMap_Create();
void MemberMap_Destroy(MemberMap* map);
RValue* MemberMap_Find(MemberMap* map, uint32_t id);
void MemberMap_Insert(MemberMap* map, uint32_t id, RValue* slot);

ObjectSet* ObjectSet_Create(int32_t capacity);
void ObjectSet_Destroy(ObjectSet* set);
void ObjectSet_Insert(ObjectSet* set, QnObjectBase* key, void* value);
bool ObjectSet_Remove(ObjectSet* set, QnObjectBase* key);
bool ObjectSet_Contains(const ObjectSet* set, QnObjectBase* key);

// ---- Members --------------------------------------------------------------------------------------

RValue* QnObjectBase_FindOrAllocOwnMember(QnObjectBase* object, int32_t id);
RValue* QnObjectBase_FindMemberByName(QnObjectBase* object, const char* name);
RValue* QnObjectBase_FindOrAllocMemberByName(QnObjectBase* object, const char* name);
bool QnObjectBase_HasMemberByName(QnObjectBase* object, const char* name);
bool QnObjectBase_IsExtensible(const QnObjectBase* object);
