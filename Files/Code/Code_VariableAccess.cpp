// Code_VariableAccess: variable reads and writes on objects and targets (see the header).
#include "Files/Code/Code_VariableAccess.h"

#include <cstring>
#include <vector>

#include "Files/Buffer/Buffer.h"
#include "Files/Code/Code_CallFrame.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Link.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/QnObject.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Code/RValue_Stream.h"
#include "Files/Networking/Rollback.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Room/Room.h"
#include "Files/Support/Support_FunctionFind.h"
#include "Files/Variable/Variable_BuiltIn.h"

// Reads and writes script variables by id on objects, on the instances a number target designates
// and on the global object, and streams the globals for saved games. A read or write first turns
// its target into objects, then goes either to the built-in registry or to a member slot, and
// Array_GetElement or Array_SetElement does the element work on that slot. Reads leave the reason
// for a failure in g_VariableNotFound and g_ArrayIndexError, which the report functions look at
// afterwards, so both must be cleared before a read that reports. The array-on-target writes take
// a shorter path that leaves out the rollback check and the built-in setters. The save, check and
// load functions must agree on one stream order.
bool g_VariableNotFound = false;
// The object whose member map holds the slot being read, which can be a prototype of the object
// read. AccessHolderGuard sets it here around Array_GetElement.
QnObjectBase* g_VariableCurrentHolder = nullptr;

namespace {

// Variable_ObjectNameForTarget cuts this prefix off, so "vls_Script_Enemy" is shown as "Enemy",
// while a class name with the prefix below is shown as plain "struct".
constexpr const char* kClassPrefixScript = "vls_Script_";
constexpr const char* kClassPrefixStruct = "___struct___";

// ---- Scope guards -------------------------------------------------------------------------------

// Keeps an object a collector root for the life of the guard, also when a report or a setter
// throws through it.
class AccessRootGuard {
 public:
  // The destructor pops whichever root was pushed last, so guards must end in the reverse order of
  // their making, as locals in a block do. A copy would pop a second root, hence the deleted copy
  // operations.
  explicit AccessRootGuard(QnObjectBase* object) { GC_PushRoot(object); }
  ~AccessRootGuard() { GC_PopRoots(1); }
  AccessRootGuard(const AccessRootGuard&) = delete;
  AccessRootGuard& operator=(const AccessRootGuard&) = delete;
};

// Makes an object the current holder for the life of the guard.
class AccessHolderGuard {
 public:
  // The former holder is kept because reads nest: a getter that reads another variable must hand
  // the outer read its own holder back.
  explicit AccessHolderGuard(QnObjectBase* holder) : saved_(g_VariableCurrentHolder) { g_VariableCurrentHolder = holder; }
  ~AccessHolderGuard() { g_VariableCurrentHolder = saved_; }
  AccessHolderGuard(const AccessHolderGuard&) = delete;
  AccessHolderGuard& operator=(const AccessHolderGuard&) = delete;

 private:
  QnObjectBase* saved_;
};

// ---- Instances of targets -----------------------------------------------------------------------

bool Access_IsInstance(const QnObjectBase* object) {
  // Accepts null, so callers can test an object and then cast it to CInstance without a check of
  // their own.
  return object != nullptr && object->objectKind == OBJECT_KIND_INSTANCE;
}

// Found by id: deactivated instances are, destroyed ones (or those whose destruction is deferred)
// are not.
bool Access_FoundById(const CInstance* instance) {
  return instance != nullptr && (instance->instFlags & (kInstanceDestroyed | kInstanceDestroyDeferred)) == 0;
}

// Gives null both for an id that is not in the map and for an instance marked destroyed. It does
// not ask IsLive; a caller that needs a live instance must test that itself, as
// Variable_GetFromTargetChecked does.
CInstance* Access_FindById(int32_t id) {
  CInstance* instance = InstanceIdMap_Find(id);
  return Access_FoundById(instance) ? instance : nullptr;
}

// The object's own index is compared beside the descendant test, and an instance without an object
// matches no index.
bool Access_Matches(const CInstance* instance, int32_t index) {
  const CObject* o = instance->object;
  return o != nullptr && (o->objectIndex == index || Object_IsDescendantOf(o, index));
}

// Visits the live instances an object index designates, in order, until visit answers false: the
// object's all-instances list (the object and its descendants), then the changed-object list and,
// when asked, the pending activation set, whose instances are not in the object lists yet.
template <typename Visit>
void Access_ForEachObjectInstance(int32_t index, bool withPending, Visit visit) {
  // An index without an object skips only this list; the two lists below are still searched. The
  // next node is read after visit returns, so visit must not unlink the node it is given.
  if (CObject* object = Object_Find(index)) {
    for (CInstanceListNode* n = object->allInstances.first; n != nullptr; n = n->next) {
      if (n->instance != nullptr && n->instance->IsLive() && !visit(n->instance)) return;
    }
  }
  // These instances are matched by their object and its ancestors, since this list is not sorted
  // by object. A false from visit leaves the whole function, so later lists are not searched
  // either.
  for (CInstance* i : Instance_ChangedList()) {
    if (i->IsLive() && Access_Matches(i, index) && !visit(i)) return;
  }
  // Reads and Variable_SetOnTarget ask for the pending set; Variable_SetArrayOnTargetId does not.
  if (!withPending) return;
  for (CInstance* i : Instance_PendingActivation()) {
    if (i->IsLive() && Access_Matches(i, index) && !visit(i)) return;
  }
}

// The designated instances gathered before any of them is written, so that a write that runs
// script code (a setter) cannot disturb the walk.
std::vector<CInstance*> Access_ObjectInstances(int32_t index, bool withPending) {
  std::vector<CInstance*> found;
  Access_ForEachObjectInstance(index, withPending, [&found](CInstance* i) {
    found.push_back(i);
    return true;
  });
  return found;
}

// Gathered up front for the same reason as the object instances: a setter may change the active
// list. Without a current room the result is empty.
std::vector<CInstance*> Access_RoomInstances() {
  std::vector<CInstance*> found;
  if (CurrentRoom == nullptr) return found;
  for (CInstance* i = CurrentRoom->activeFirst; i != nullptr; i = i->next_active) {
    if (i->IsLive()) found.push_back(i);
  }
  return found;
}

// The first instance a number target designates, for the reads; null when none.
CInstance* Access_FirstOfTarget(int32_t target) {
  // "All" means the active list of the current room, and for a read its first live instance stands
  // for the whole target.
  if (target == kAccessTargetAll) {
    if (CurrentRoom == nullptr) return nullptr;
    for (CInstance* i = CurrentRoom->activeFirst; i != nullptr; i = i->next_active) {
      if (i->IsLive()) return i;
    }
    return nullptr;
  }
  // From 0 up to but not including kAccessFirstInstanceId a target is an object index, from there
  // on an instance id. Other negative targets end in null, so self, other and global must be
  // resolved by the caller beforehand.
  if (target >= 0 && target < kAccessFirstInstanceId) {
    CInstance* first = nullptr;
    Access_ForEachObjectInstance(target, true, [&first](CInstance* i) {
      first = i;
      return false;
    });
    return first;
  }
  if (target >= kAccessFirstInstanceId) return Access_FindById(target);
  return nullptr;
}

// The text stands in for a missing object or name because a null pointer must not reach a %s in a
// report.
const char* Access_ObjectNameOrNull(int32_t index) {
  const CObject* object = Object_Find(index);
  return object != nullptr && object->name != nullptr ? object->name : "(null)";
}

// ---- Reports ------------------------------------------------------------------------------------

// The report of a failed reporting read, first match wins.
void Access_ReportNumberRead(int32_t target, int32_t id, int32_t arrayIndex) {
  // The index error is asked first because it is the most exact cause. With index 12 and length 10
  // recorded, target 5 and id 100003, the text is "Variable Index [12] out of range [10] -
  // 5.100003(100003,12)"; the id is printed twice.
  if (g_ArrayIndexError.set) {
    Error_Show("Variable Index [%d] out of range [%d] - %d.%d(%d,%d)", g_ArrayIndexError.index,
               g_ArrayIndexError.length, target, id, id, arrayIndex);
  } else if (g_VariableNotFound) {
    Error_Show("Unable to find any instance for object index '%d' name '%s'", target, Object_GetName(target));
  } else {
    Error_Show("Variable Get %d (%d, %d)", target, id, arrayIndex);
  }
}

void Access_ReportObjectRead(QnObjectBase* object, int32_t id, int32_t arrayIndex) {
  if (g_ArrayIndexError.set) {
    // There is no number target here, so the instance's object index takes its place, and -1 does
    // for null, structs and other objects that are not instances.
    const int32_t target = Access_IsInstance(object) ? static_cast<CInstance*>(object)->object_index : -1;
    Error_Show("Variable Index [%d] out of range [%d] - %d.%d(%d,%d)", g_ArrayIndexError.index,
               g_ArrayIndexError.length, target, id, id, arrayIndex);
  } else if (g_VariableNotFound) {
    const int32_t target = Access_IsInstance(object) ? static_cast<CInstance*>(object)->object_index : -1;
    Error_Show("Unable to find any instance for object index '%d' name '%s'", target, Object_GetName(target));
  } else {
    Error_Show("Unable to get variable %s from object %p\n", Variable_GetName(0, id), static_cast<void*>(object));
  }
}

// A flag left from an earlier read would pick the wrong message, as the reports go by these two
// alone.
void Access_ClearReadState() {
  g_VariableNotFound = false;
  g_ArrayIndexError.set = 0;
}

// A number-like target as compiled code passes it: int32 and references by their low 32 bits,
// anything else converted (reals truncated).
int32_t Access_TargetNumber(const RValue* target) {
  const uint32_t kind = RValue_Kind(target);
  return kind == VALUE_INT32 || kind == VALUE_REF ? target->v32 : RValue_ToInt32(target);
}

// Objects are not in the list, so callers test for VALUE_OBJECT first. Strings, arrays and
// undefined are refused, and the callers then answer false without a report.
bool Access_IsNumberTarget(const RValue* target) {
  switch (RValue_Kind(target)) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_REF:
      return true;
    default:
      return false;
  }
}

// ---- Writes -------------------------------------------------------------------------------------

// The rollback layer's checks; true when the write must be skipped (it has been reported).
bool Access_RollbackRefuses(QnObjectBase* object, int32_t id, const RValue* value) {
  // The check concerns only instances, and only those whose object carries the managed flag;
  // structs and the global object pass.
  if (!Rollback_ManagedCheckOn || !Access_IsInstance(object)) return false;
  const CInstance* instance = static_cast<const CInstance*>(object);
  if (instance->object == nullptr || (instance->object->flags & kObjectFlagManaged) == 0) return false;
  const char* objectName = instance->object->name != nullptr ? instance->object->name : "<undefined>";
  if (Rollback_ReadOnlyDepth > 0) {
    Error_Show("Writing to variable '%s' in managed object '%s' which is read-only. %s", Variable_GetName(0, id),
               objectName, Rollback_StatusText != nullptr ? Rollback_StatusText : "");
    return true;
  }
  // The target counts as managed by its object's flag, but the stored instance by its own instance
  // flag. Only a value that is itself an instance is tested here.
  if (RValue_Kind(value) == VALUE_OBJECT && Access_IsInstance(value->pObj) &&
      (static_cast<const CInstance*>(value->pObj)->instFlags & kInstanceManaged) == 0) {
    const CInstance* stored = static_cast<const CInstance*>(value->pObj);
    const char* storedName = stored->object != nullptr && stored->object->name != nullptr ? stored->object->name : "<undefined>";
    Error_Show("Writing reference to unmanaged object '%s' to variable '%s' in managed object '%s'.", storedName,
               Variable_GetName(0, id), objectName);
    return true;
  }
  return false;
}

// Global built-ins start at g_FirstGlobalBuiltInIndex and are left out, as are all objects that
// are not instances. A struct can therefore keep an ordinary member under the id of a built-in
// instance variable.
bool Access_IsBuiltInInstanceVariable(const QnObjectBase* object, int32_t id) {
  return Access_IsInstance(object) && id >= 0 && id <= kAccessMaxBuiltInId && id < g_FirstGlobalBuiltInIndex;
}

// The element write straight into the own member (made when missing), as the array-on-target
// writes do it.
void Access_WriteOwnMember(QnObjectBase* object, int32_t id, int32_t arrayIndex, const RValue* value) {
  // Making the member may allocate, so the object is a root before the slot is fetched. Prototypes
  // are not consulted: an inherited property is shadowed here, unlike in Variable_SetValue.
  AccessRootGuard root(object);
  RValue* slot = QnObjectBase_FindOrAllocOwnMember(object, id);
  Array_SetElement(slot, value, object, arrayIndex);
}

// The old value is released first, because its payload is overwritten next. The barrier comes
// after the slot refers to the array, to tell the collector that the owner now reaches it.
void Access_MakeEmptyArray(QnObjectBase* owner, RValue* slot) {
  RValue_Free(slot);
  RefArray* array = Array_Create();
  slot->pRefArray = array;
  slot->kind = VALUE_ARRAY;
  GC_WriteBarrier(owner, array->owner);
}

}  // namespace

// ---- Reads --------------------------------------------------------------------------------------

bool Variable_GetValue(QnObjectBase* object, int32_t id, int32_t arrayIndex, RValue* out, bool create, bool flag) {
  // The result is freed before it is marked unset, so out must hold a valid value on entry, here
  // and in the branches below.
  if (object == nullptr) {
    RValue_Free(out);
    RValue_InitUnset(out);
    return false;
  }
  // Built-ins are answered before the member map is looked at, so a member stored under the same
  // id on an instance is not seen by reads.
  if (Access_IsBuiltInInstanceVariable(object, id)) {
    RValue_Free(out);
    return Variable_GetBuiltIn(object, id, arrayIndex, out);
  }
  QnObjectBase* holder = object;
  RValue* slot = object->FindOwnMember(id);
  // The static object of the running code is the fallback of objects without a prototype only in
  // interpreted code; compiled code finds its statics itself.
  for (QnObjectBase* p = object->prototype; slot == nullptr && p != nullptr; p = p->prototype) {
    slot = p->FindOwnMember(id);
    if (slot != nullptr) holder = p;
  }
  // With create, the member is made on the object itself and starts as an empty array; a prototype
  // is never given one, as that would show it to every object that shares it.
  if (slot == nullptr) {
    if (!create) {
      RValue_Free(out);
      RValue_InitUnset(out);
      return false;
    }
    holder = object;
    slot = QnObjectBase_FindOrAllocOwnMember(object, id);
    Access_MakeEmptyArray(object, slot);
  }
  AccessHolderGuard current(holder);
  AccessRootGuard root(holder);
  // A native property found on a class prototype runs its getter on the object read: the getter
  // reads that object's fields, and the prototype, read itself, has none and calls nothing. The
  // getter may allocate, so the object stays a root while it runs.
  AccessRootGuard reader(object);
  return Array_GetElement(out, slot, object, arrayIndex, create, flag);
}

// When no instance is found, out is left as it was. Only g_VariableNotFound is reset here;
// g_ArrayIndexError is left to the callers that report.
bool Variable_GetFromTargetId(int32_t target, int32_t id, int32_t arrayIndex, RValue* out, bool create, bool flag) {
  g_VariableNotFound = false;
  CInstance* instance = Access_FirstOfTarget(target);
  if (instance == nullptr) {
    g_VariableNotFound = true;
    return false;
  }
  return Variable_GetValue(instance, id, arrayIndex, out, create, flag);
}

bool Variable_GetFromId(int32_t target, int32_t id, int32_t arrayIndex, RValue* out) {
  Access_ClearReadState();
  if (Variable_GetFromTargetId(target, id, arrayIndex, out, false, false)) return true;
  Access_ReportNumberRead(target, id, arrayIndex);
  return false;
}

// An object target is read directly: nothing is cleared and a failure is not reported. Number
// targets clear the state first and do report.
bool Variable_GetFromTarget(const RValue* target, int32_t id, int32_t arrayIndex, RValue* out, QnObjectBase* self,
                            QnObjectBase* other) {
  if (RValue_Kind(target) == VALUE_OBJECT) return Variable_GetValue(target->pObj, id, arrayIndex, out, false, false);
  if (!Access_IsNumberTarget(target)) return false;
  const int32_t t = RValue_ToInt32(target);
  // Self and other are read themselves: they need not be instances with ids (a struct's method
  // runs with the struct as self).
  if (t == kAccessTargetSelf || t == kAccessTargetOther) {
    Access_ClearReadState();
    QnObjectBase* object = t == kAccessTargetSelf ? self : other;
    // A missing self or other is marked as not found, so that the report speaks of a missing
    // instance and not of a failed variable read.
    if (object == nullptr) g_VariableNotFound = true;
    if (object != nullptr && Variable_GetValue(object, id, arrayIndex, out, false, false)) return true;
    Access_ReportNumberRead(t, id, arrayIndex);
    return false;
  }
  return Variable_GetFromId(t, id, arrayIndex, out);
}

// The reporting read for every kind of target. Its results differ by case: noone succeeds with
// undefined, "all" without a room fails silently, and other failures are reported.
bool Variable_GetFromTargetChecked(const RValue* target, int32_t id, int32_t arrayIndex, RValue* out, bool create,
                                   bool flag) {
  Access_ClearReadState();
  if (RValue_Kind(target) == VALUE_OBJECT) {
    if (Variable_GetValue(target->pObj, id, arrayIndex, out, create, flag)) return true;
    Access_ReportObjectRead(target->pObj, id, arrayIndex);
    return false;
  }
  const int32_t t = Access_TargetNumber(target);
  bool produced = false;
  if (t == kAccessTargetNoone) {
    RValue_Free(out);
    RValue_InitUndefined(out);
    return true;
  }
  if (t == kAccessTargetGlobal) {
    // A missing global object does not set g_VariableNotFound, so the report takes its last form,
    // the plain "Variable Get" text.
    produced = g_GlobalObject != nullptr && Variable_GetValue(g_GlobalObject, id, arrayIndex, out, create, flag);
  } else if (t == kAccessTargetAll && CurrentRoom == nullptr) {
    return false;
  } else if (t >= kAccessFirstInstanceId) {
    CInstance* instance = Access_FindById(t);
    if (instance == nullptr || !instance->IsLive()) {
      // An instance that is gone reads as undefined and is reported: answering success with the
      // result untouched would hand the script whatever the result held before as the value.
      RValue_Free(out);
      RValue_InitUndefined(out);
      g_VariableNotFound = true;
    } else {
      produced = Variable_GetValue(instance, id, arrayIndex, out, create, flag);
    }
  } else {
    // Object indexes and "all" come here, and also negative targets not handled above, which find
    // no instance and are reported as such.
    produced = Variable_GetFromTargetId(t, id, arrayIndex, out, create, flag);
  }
  if (produced) return true;
  Access_ReportNumberRead(t, id, arrayIndex);
  return false;
}

// An instance is asked through a full read so that built-in variables count too. The result of
// that read is ignored: value starts unset, and whether it still is afterwards is the answer.
bool Variable_HasVariableId(QnObjectBase* object, int32_t id) {
  if (object == nullptr || id < 0) return false;
  if (Access_IsInstance(object)) {
    RValue value;
    RValue_InitUnset(&value);
    Variable_GetValue(object, id, kWholeValueIndex, &value, false, false);
    const bool set = RValue_Kind(&value) != VALUE_UNSET;
    RValue_Free(&value);
    return set;
  }
  // Other objects have their slots looked at directly, so no getter runs. The first slot found
  // decides: an unset own member answers false even when a prototype has a set one.
  for (QnObjectBase* o = object; o != nullptr; o = o->prototype) {
    RValue* slot = o->FindOwnMember(id);
    if (slot != nullptr) return RValue_Kind(slot) != VALUE_UNSET;
  }
  return false;
}

// Only lookups are used, so asking about an unknown name gives it no id.
bool Variable_HasVariable(QnObjectBase* object, const char* name) {
  if (name == nullptr) return false;
  int32_t id = Variable_BuiltIn_Find(name);
  if (id < 0) id = Variable_FindIdOrBuiltIn(name);
  return id >= 0 && Variable_HasVariableId(object, id);
}

// ---- Writes -------------------------------------------------------------------------------------

bool Variable_SetValue(QnObjectBase* object, int32_t id, int32_t arrayIndex, const RValue* value) {
  if (object == nullptr) return false;
  // A refused write answers true because it has already been reported; to the caller it counts as
  // dealt with.
  if (Access_RollbackRefuses(object, id, value)) return true;
  if (Access_IsBuiltInInstanceVariable(object, id)) {
    // A built-in needs an entry, permission to be set and a setter. Lacking one of them, the write
    // is reported and never falls through to the member map, where reads would not find it.
    const BuiltinVariableEntry* entry = Variable_BuiltIn_GetEntry(id);
    if (entry != nullptr && entry->canSet && entry->setter != nullptr) {
      return entry->setter(object, arrayIndex, const_cast<RValue*>(value));
    }
    Error_Show("unable to set built in variable %s\n", Variable_BuiltIn_GetName(id));
    return false;
  }
  AccessRootGuard root(object);
  RValue* slot = object->FindOwnMember(id);
  if (slot == nullptr && object->prototype != nullptr) {
    // A native property inherited from the prototype is written through, not shadowed.
    RValue* inherited = object->prototype->FindOwnMember(id);
    if (inherited != nullptr && RValue_Kind(inherited) == VALUE_OBJECT && inherited->pObj != nullptr &&
        inherited->pObj->objectKind == OBJECT_KIND_PROPERTY) {
      slot = inherited;
    }
  }
  if (slot == nullptr) slot = QnObjectBase_FindOrAllocOwnMember(object, id);
  // The object written is passed along with the slot, as the slot may belong to the prototype
  // while the write concerns this object.
  Array_SetElement(slot, value, object, arrayIndex);
  return true;
}

// Writes to each designated instance and answers with the result of the last one, so a failure on
// an earlier instance does not show. Negative targets other than "all" are refused without a
// report; self, other and global must be resolved before.
bool Variable_SetOnTarget(int32_t target, int32_t id, int32_t arrayIndex, const RValue* value) {
  if (target == kAccessTargetAll) {
    if (CurrentRoom == nullptr) return false;
    bool result = false;
    std::vector<CInstance*> room = Access_RoomInstances();
    if (room.empty()) {
      Error_Show("Unable to find any instance for object index '%d'", target);
      return false;
    }
    for (CInstance* i : room) result = Variable_SetValue(i, id, arrayIndex, value);
    return result;
  }
  if (target < 0) return false;
  if (target < kAccessFirstInstanceId) {
    std::vector<CInstance*> list = Access_ObjectInstances(target, true);
    if (list.empty()) {
      Error_Show("Unable to find any instance for object index '%d' name '%s'", target, Access_ObjectNameOrNull(target));
      return false;
    }
    bool result = false;
    for (CInstance* i : list) result = Variable_SetValue(i, id, arrayIndex, value);
    return result;
  }
  // The lookup does not ask IsLive, so a deactivated instance can be written by its id although
  // the object walk passes over instances that are not live.
  CInstance* instance = Access_FindById(target);
  if (instance == nullptr) {
    Error_Show("Unable to find any instance for object index '%d'", target);
    return false;
  }
  return Variable_SetValue(instance, id, arrayIndex, value);
}

bool RValue_SetVariable(const RValue* target, int32_t id, int32_t arrayIndex, const RValue* value) {
  if (RValue_Kind(target) == VALUE_OBJECT) return Variable_SetValue(target->pObj, id, arrayIndex, value);
  if (!Access_IsNumberTarget(target)) return false;
  return Variable_SetOnTarget(RValue_ToInt32(target), id, arrayIndex, value);
}

// Differs from RValue_SetVariable in two ways: a target that is no object is converted whatever
// its kind, and number targets go to the own-member write, not through Variable_SetValue.
bool Variable_SetOnTargetValue(const RValue* target, int32_t id, int32_t arrayIndex, const RValue* value) {
  if (RValue_Kind(target) == VALUE_OBJECT) return Variable_SetValue(target->pObj, id, arrayIndex, value);
  return Variable_SetArrayOnTargetId(RValue_ToInt32(target), id, arrayIndex, value);
}

// Finding no instance is not an error here: the answer is true and nothing is reported. False is
// given only for negative targets other than "all".
bool Variable_SetArrayOnTargetId(int32_t target, int32_t id, int32_t arrayIndex, const RValue* value) {
  if (target == kAccessTargetAll) {
    for (CInstance* i : Access_RoomInstances()) Access_WriteOwnMember(i, id, arrayIndex, value);
    return true;
  }
  if (target < 0) return false;
  if (target >= kAccessFirstInstanceId) {
    CInstance* instance = Access_FindById(target);
    if (instance != nullptr) Access_WriteOwnMember(instance, id, arrayIndex, value);
    return true;
  }
  for (CInstance* i : Access_ObjectInstances(target, false)) Access_WriteOwnMember(i, id, arrayIndex, value);
  return true;
}

// The raw copy serves plain kinds; for managed kinds the payload is then copied again by the
// function that knows them. What the destination held is not released here, so the caller must
// have dealt with it.
void Variable_CopyRefPart(RValue* destination, const RValue* source) {
  RValue_CopyBits(destination, source);
  if (RValue_IsManagedKind(RValue_Kind(source))) RValue_CopyManagedPayload(destination, source);
}

bool Variable_RemoveMember(QnObjectBase* object, int32_t id) {
  if (object == nullptr || object->members == nullptr) return false;
  // The slot is fetched before Remove, since the map no longer leads to it afterwards. Its value
  // is freed next, and the cell goes back to the pool last. Prototypes are untouched, so an
  // inherited member of the same id shows again.
  RValue* slot = MemberMap_Find(object->members, static_cast<uint32_t>(id));
  if (slot == nullptr) return false;
  object->members->Remove(static_cast<uint32_t>(id));
  RValue_Free(slot);
  RValuePool_Release(slot, nullptr);
  return true;
}

// ---- Targets ------------------------------------------------------------------------------------

CInstance* Instance_FindForTarget(int32_t target) {
  // Ids are looked up in the map without the destroyed test, so an instance marked destroyed is
  // still returned while the map holds it.
  CInstance* found = nullptr;
  if (target >= kAccessFirstInstanceId) {
    found = InstanceIdMap_Find(target);
  } else if (target >= 0 || target == kAccessTargetAll) {
    found = Access_FirstOfTarget(target);
  }
  if (found == nullptr) {
    Error_Show("Unable to find any instance for object index '%d' name '%s'", target, Access_ObjectNameOrNull(target));
  }
  return found;
}

const char* Variable_ObjectNameForTarget(QnObjectBase* self, QnObjectBase* other, int32_t target, int32_t id) {
  // These two targets leave the scope open, and the id settles it: a marked user variable or a
  // global built-in means the global object, anything else self. With marker 3 set, id 100003
  // gives global.
  if (target == -8 || target == -6) {
    const bool global = Variable_IsGlobalMarked(id) || (id >= g_FirstGlobalBuiltInIndex && id <= kAccessMaxBuiltInId);
    target = global ? kAccessTargetGlobal : kAccessTargetSelf;
  }
  QnObjectBase* holder = nullptr;
  switch (target) {
    case kAccessTargetSelf:
      holder = self;
      break;
    case kAccessTargetOther:
      holder = other;
      break;
    case kAccessTargetGlobal:
      holder = g_GlobalObject;
      break;
    default:
      holder = target >= 0 || target == kAccessTargetAll ? Access_FirstOfTarget(target) : nullptr;
      // For ids the map's answer replaces the one above, so an instance already marked destroyed
      // can still be named.
      if (target >= kAccessFirstInstanceId) holder = InstanceIdMap_Find(target);
      break;
  }
  const char* name = nullptr;
  if (holder != nullptr) {
    switch (holder->objectKind) {
      case OBJECT_KIND_INSTANCE:
        name = Instance_GetObjectName(holder);
        break;
      case OBJECT_KIND_ACCESSOR:
        name = "accessor";
        break;
      case OBJECT_KIND_SCRIPTREF:
        name = "function";
        break;
      default:
        name = holder->className;
        if (name != nullptr && strncmp(name, kClassPrefixStruct, strlen(kClassPrefixStruct)) == 0) {
          name = "struct";
        } else if (name != nullptr && strncmp(name, kClassPrefixScript, strlen(kClassPrefixScript)) == 0) {
          // The pointer moves forward within the class name and no copy is made, so the result
          // lasts only as long as that name does.
          name += strlen(kClassPrefixScript);
        }
        break;
    }
  }
  // Covers both a missing holder and a holder without a name.
  if (name == nullptr) {
    g_VariableNotFound = true;
    return "<unknown_object>";
  }
  return name;
}

// ---- Globals ------------------------------------------------------------------------------------

namespace {

// One byte for each user variable, indexed by id - 100000; not zero means global.
// Variable_LoadGlobals replaces it whole, so its size can change with a saved game.
std::vector<uint8_t> g_globalMarkers;

// An unset global whose name is a function's reads as a method value of that function.
void Global_ResolveFunctionName(int32_t id, RValue* out) {
  // Leaves out as it was when no function has that name or no method can be made. The temporary is
  // freed after the assignment, as out then holds its own value.
  int32_t function = -1;
  if (!Function_Find(Variable_GetName(0, id), &function)) return;
  RValue method;
  if (!Method_FromFunctionIndex(&method, function)) return;
  RValue_Assign(out, &method);
  RValue_Free(&method);
}

// Makes the member when it is missing, so even reading an unknown global adds an unset member to
// the global object. Null means there is no global object.
RValue* Global_Slot(int32_t id) {
  if (g_GlobalObject == nullptr) return nullptr;
  return QnObjectBase_FindOrAllocOwnMember(g_GlobalObject, id);
}

}  // namespace

bool Variable_GetGlobal(int32_t id, int32_t arrayIndex, RValue* out, bool create, bool flag) {
  RValue* slot = Global_Slot(id);
  if (slot == nullptr) return false;
  // With create, a global that holds anything but an array loses that value and starts over as an
  // empty array.
  if (create && RValue_Kind(slot) != VALUE_ARRAY) Access_MakeEmptyArray(g_GlobalObject, slot);
  {
    AccessHolderGuard current(g_GlobalObject);
    AccessRootGuard root(g_GlobalObject);
    // The result is not passed on: true from this function means only that the global object
    // exists. The block ends both guards before the name is resolved.
    Array_GetElement(out, slot, g_GlobalObject, arrayIndex, create, flag);
  }
  // Both are tested so that an unset element of a set global is not taken for a function. The
  // method goes to out alone, and the slot stays unset.
  if (RValue_Kind(out) == VALUE_UNSET && RValue_Kind(slot) == VALUE_UNSET) Global_ResolveFunctionName(id, out);
  return true;
}

bool Variable_SetGlobal(int32_t id, int32_t arrayIndex, const RValue* value) {
  if (g_GlobalObject == nullptr) return false;
  AccessRootGuard root(g_GlobalObject);
  RValue* slot = QnObjectBase_FindOrAllocOwnMember(g_GlobalObject, id);
  // State and flags are taken before the write because Array_SetElement may change both. A first
  // write gives the global kGlobalVariableFlags; later writes put its former flags back.
  const bool wasUnset = RValue_Kind(slot) == VALUE_UNSET;
  const uint32_t flags = slot->flags;
  Array_SetElement(slot, value, g_GlobalObject, arrayIndex);
  slot->flags = wasUnset ? kGlobalVariableFlags : flags;
  return true;
}

void Variable_Global_Init() { g_globalMarkers.assign(kGlobalMarkerCount, 0); }

void Variable_Global_Free() {
  g_globalMarkers.clear();
  g_globalMarkers.shrink_to_fit();
}

bool Variable_IsGlobalMarked(int32_t id) {
  // The subtraction is done in 64 bits so that no negative id can overflow it. Id 100003 gives
  // index 3; id 42 gives -99958 and answers false, as does an index past the end.
  const int64_t index = int64_t{id} - kFirstUserVariableId;
  return index >= 0 && index < static_cast<int64_t>(g_globalMarkers.size()) && g_globalMarkers[index] != 0;
}

// ---- Saved games --------------------------------------------------------------------------------

namespace {

// Counts, markers and ids all take four bytes, which the size limits on reading depend on.
void Save_WriteInt(IBuffer* buffer, int32_t n) { buffer->WriteNumber(eBuffer_S32, n); }

bool Load_ReadInt(IBuffer* buffer, int32_t* n) { return buffer->ReadInt32(n); }

// The globals the engine keeps for itself on the global object (the collector's root container,
// the debug overlay's button functions): their names begin "@@", as no name in a script's code can.
// What such a global holds belongs to this run's engine alone, so no saved game speaks for it.
bool Global_IsEngineOwned(int32_t id) {
  const char* name = Variable_GetName(0, id);
  return name != nullptr && strncmp(name, "@@", 2) == 0;
}

}  // namespace

// The order is the user variable count, the marker count and markers, the member count, then an id
// and a value for each member. Variable_CheckSavedGlobals and Variable_LoadGlobals read the same
// order, so a change here must be made in both.
void Variable_SaveGlobals(IBuffer* buffer, ValueStreamObjects* objects) {
  Save_WriteInt(buffer, g_UserGlobalVariableCount);
  Save_WriteInt(buffer, static_cast<int32_t>(g_globalMarkers.size()));
  for (uint8_t marker : g_globalMarkers) Save_WriteInt(buffer, marker != 0 ? 1 : 0);
  MemberMap* members = g_GlobalObject != nullptr ? g_GlobalObject->members : nullptr;
  Save_WriteInt(buffer, members != nullptr ? members->count : 0);
  if (members == nullptr) return;
  // The ids first: reading a member may give the map a method value, never a new member.
  std::vector<int32_t> ids;
  ids.reserve(static_cast<size_t>(members->count));
  for (int32_t i = 0; i < members->capacity; ++i) {
    // The map is walked over its whole capacity, and entries with hash 0 are empty.
    if (members->entries[i].hash != 0) ids.push_back(static_cast<int32_t>(members->entries[i].key));
  }
  for (int32_t id : ids) {
    Save_WriteInt(buffer, id);
    RValue value;
    RValue_InitUnset(&value);
    value.flags = 0;
    // Taken before the read and the write below, as the write changes the slot.
    const bool wasUnset = RValue_Kind(g_GlobalObject->FindOwnMember(id)) == VALUE_UNSET;
    Variable_GetGlobal(id, kWholeValueIndex, &value, false, false);
    // A function's method read for an unset global becomes the global's value, as saved.
    if (wasUnset && RValue_Kind(&value) == VALUE_OBJECT) Variable_SetGlobal(id, kWholeValueIndex, &value);
    // Engine-owned globals are written too, without the object table, so that the number of pairs
    // matches the count written above. Loading reads and drops them.
    RValue_WriteToBuffer(&value, buffer, Global_IsEngineOwned(id) ? nullptr : objects);
    RValue_Free(&value);
  }
}

// Reads through the whole section and changes no global, so damaged data can be refused before
// Variable_LoadGlobals replaces anything. It moves the buffer on, so a load must start again from
// the same position.
bool Variable_CheckSavedGlobals(IBuffer* buffer) {
  int32_t userCount = 0;
  if (!Load_ReadInt(buffer, &userCount)) return false;
  if (userCount != g_UserGlobalVariableCount) {
    Error_Show("Save game format has changed");
    return false;
  }
  int32_t markerCount = 0;
  // With 40 bytes left at most 10 markers are accepted, so a damaged count cannot cause a long
  // loop.
  if (!Load_ReadInt(buffer, &markerCount) || markerCount < 0 || markerCount > buffer->Remaining() / 4) return false;
  for (int32_t i = 0; i < markerCount; ++i) {
    int32_t marker = 0;
    if (!Load_ReadInt(buffer, &marker)) return false;
  }
  int32_t memberCount = 0;
  // Each member takes at least its id and its kind word.
  if (!Load_ReadInt(buffer, &memberCount) || memberCount < 0 || memberCount > buffer->Remaining() / 8) return false;
  for (int32_t i = 0; i < memberCount; ++i) {
    int32_t id = 0;
    if (!Load_ReadInt(buffer, &id)) return false;
    RValue value;
    if (!RValue_ReadFromBuffer(&value, buffer)) return false;
    RValue_Free(&value);
  }
  return true;
}

bool Variable_LoadGlobals(IBuffer* buffer, const ValueStreamObjects* objects) {
  int32_t userCount = 0;
  if (!Load_ReadInt(buffer, &userCount)) return false;
  if (userCount != g_UserGlobalVariableCount) {
    Error_Show("Save game format has changed");
    return false;
  }
  int32_t markerCount = 0;
  // Each marker takes at least four bytes: a count the data cannot hold is damage, not a length.
  if (!Load_ReadInt(buffer, &markerCount) || markerCount < 0 || markerCount > buffer->Remaining() / 4) return false;
  // Markers are gathered aside and moved in only when all have been read, so data that ends early
  // leaves the old ones in force.
  std::vector<uint8_t> markers(static_cast<size_t>(markerCount));
  for (int32_t i = 0; i < markerCount; ++i) {
    int32_t marker = 0;
    if (!Load_ReadInt(buffer, &marker)) return false;
    markers[i] = marker != 0 ? 1 : 0;
  }
  g_globalMarkers = std::move(markers);
  int32_t memberCount = 0;
  if (!Load_ReadInt(buffer, &memberCount) || memberCount < 0 || memberCount > buffer->Remaining() / 8) return false;
  const int32_t current = g_GlobalObject != nullptr && g_GlobalObject->members != nullptr ? g_GlobalObject->members->count : 0;
  // Unlike the user variable count, a different member count is only reported; if the report
  // returns, loading goes on. Globals the data does not name keep their values.
  if (memberCount != current) Error_Show("Save game format has changed");
  for (int32_t i = 0; i < memberCount; ++i) {
    int32_t id = 0;
    if (!Load_ReadInt(buffer, &id)) return false;
    RValue value;
    // A failure here ends the load with the new markers and the globals set so far in place;
    // nothing is rolled back.
    if (!RValue_ReadFromBuffer(&value, buffer, objects)) return false;
    const uint32_t kind = RValue_Kind(&value);
    // An object value read without its object means nothing here: the global keeps what it has.
    const bool objectLost = (kind == VALUE_OBJECT || kind == VALUE_ACCESSOR) && value.pObj == nullptr;
    // The value has been read from the buffer even when it is not stored, because the next id
    // follows directly after it.
    if (!objectLost && !Global_IsEngineOwned(id)) Variable_SetGlobal(id, kWholeValueIndex, &value);
    RValue_Free(&value);
  }
  return true;
}
