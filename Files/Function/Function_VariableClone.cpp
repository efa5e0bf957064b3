// Function_VariableClone: deep copy of values (see the header).
#include "Files/Function/Function_VariableClone.h"

#include <algorithm>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_CallFrame.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_VariableAccess.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/Struct.h"
#include "Files/Variable/Variable_BuiltIn.h"

// Copies a value graph in two passes. VariableClone walks the source; arrays and objects go to
// their own routines, which call it back for the elements or members and enter the new container
// in g_VariableCloneMap before descending, so a second meeting yields the first copy.
// Fixup_Scriptrefs then walks the finished graph and rebinds copied methods, which has to wait
// until the object a method is bound to has its own copy. F_VariableClone and
// Instance_CopyVariables both hold a CloneScope, which owns the object sets and empties the shared
// map before and after the run.
VariableCloneMap g_VariableCloneMap;

namespace {

constexpr int32_t kCloneObjectMapStart = 8;

// The array or object a value holds, the key of the clone map; null for other kinds.
const void* Clone_KeyOf(const RValue* v) {
  // The key is the identity of the container, so two values that hold the same array give the same
  // key. Numbers and strings have no key and are copied anew at each meeting.
  const uint32_t kind = RValue_Kind(v);
  if (kind == VALUE_ARRAY) return v->pRefArray;
  if (kind == VALUE_OBJECT) return v->pObj;
  return nullptr;
}

// One level deeper; false (reported once per copy) past the nesting limit.
bool Clone_Enter(CloneObjectMap* objects) {
  // The counter holds the containers open on the current path, not the total copied. With a limit
  // of 2000 the 2001st nested container is refused and the caller shares it. A refusal leaves the
  // counter alone, so only a true answer may be paired with a decrement.
  if (objects->nesting >= kCloneNestingLimit) {
    if (!objects->tooDeep) {
      objects->tooDeep = true;
      Error_Show("variable_clone :: value is nested too deeply - deeper levels will only be shallow copied");
    }
    return false;
  }
  ++objects->nesting;
  return true;
}

// Records the pair in both directions of use: copies tells what a source object became, made tells
// whether an object belongs to this copy.
void Clone_Note(CloneObjectMap* objects, QnObjectBase* source, QnObjectBase* copy) {
  ObjectSet_Insert(objects->copies, source, copy);
  ObjectSet_Insert(objects->made, copy, copy);
}

void Clone_Array(RValue* destination, QnObjectBase* self, QnObjectBase* other, const RValue* source, int32_t depth,
                 CloneObjectMap* objects) {
  RefArray* from = source->pRefArray;
  RefArray* to = Array_Create();
  to->ownerStamp = g_ArrayOwnerStamp;
  destination->pRefArray = to;
  destination->flags = 0;
  destination->kind = VALUE_ARRAY;
  // Entered before the elements are copied: an array that contains itself then finds this entry
  // and refers to its own copy instead of recursing.
  g_VariableCloneMap.Emplace(source, destination);
  // The sets hold objects, so an array is represented by its owner, the same key that
  // Fixup_Scriptrefs looks up.
  if (from->owner != nullptr && to->owner != nullptr) Clone_Note(objects, from->owner, to->owner);
  for (int32_t i = from->length - 1; i >= 0; --i) {
    RValue element;
    RValue_InitUnset(&element);
    element.flags = 0;
    VariableClone(&element, self, other, &from->items[i], depth - 1, objects);
    destination->ArrayWrite(&element, self, i);
    RValue_Free(&element);
  }
}

// A new method with every field of the source method.
QnObjectBase* Clone_Method(RValue* destination, const CScriptRef* from) {
  CScriptRef* to = RValue_NewScriptRef(destination);
  to->script = from->script;
  to->nativeEntry = from->nativeEntry;
  to->compiledEntry = from->compiledEntry;
  RValue_Free(&to->scope);
  RValue_CopyIn(to, &to->scope, &from->scope);
  RValue_Free(&to->boundSelf);
  // Still the source's bound self at this point; Fixup_Member exchanges it later if that object
  // was copied too.
  RValue_CopyIn(to, &to->boundSelf, &from->boundSelf);
  to->staticObject = from->staticObject;
  to->hasInstance = from->hasInstance;
  to->construct = from->construct;
  to->functionName = from->functionName;
  to->extensionId = from->extensionId;
  // The static object is shared with the source method, not cloned. It is stored as a raw pointer,
  // so the collector has to be told of the new reference.
  if (to->staticObject != nullptr) GC_WriteBarrier(to, to->staticObject);
  return to;
}

// The object kind decides: plain structs and methods become new objects, a static struct leaves
// the destination untouched, and other kinds are shared.
void Clone_Object(RValue* destination, QnObjectBase* self, QnObjectBase* other, const RValue* source, int32_t depth,
                  CloneObjectMap* objects) {
  QnObjectBase* from = source->pObj;
  if (from == nullptr) {
    Error_Show("variable_clone(): Trying to clone variable of object type but object pointer is null");
    RValue_CopyConstruct(destination, source);
    return;
  }
  QnObjectBase* to = nullptr;
  if (from->objectKind == OBJECT_KIND_PLAIN) {
    to = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
    Struct_InitPlain(to);
    RValue_InitObject(destination, to);
    destination->flags = 0;
  } else if (from->objectKind == OBJECT_KIND_SCRIPTREF) {
    to = Clone_Method(destination, static_cast<const CScriptRef*>(from));
  } else if (from->objectKind == OBJECT_KIND_PROTOTYPE) {
    Error_Show("variable_clone(): Unable to clone a static structure");
    return;
  } else {
    g_DebugConsole->Output("variable_clone(): Trying to clone unsupported object type - object will only be shallow copied\n");
    RValue_CopyConstruct(destination, source);
    return;
  }
  to->className = from->className;
  to->prototype = from->prototype;
  if (to->prototype != nullptr) GC_WriteBarrier(to, to->prototype);
  // Reached only by the kinds that were really duplicated, and placed before the member loop so
  // that a struct that refers to itself ends at its copy.
  g_VariableCloneMap.Emplace(source, destination);
  Clone_Note(objects, from, to);
  // Popped however the members' copies end: a refused one deep in the walk unwinds every level.
  const GCRootScope rootTo(to);
  for (int32_t i = 0; from->members != nullptr && i < from->members->capacity; ++i) {
    const MemberMap::Entry e = from->members->entries[i];
    // The loop runs over raw table slots, where hash 0 marks an empty one. Unset members are left
    // out because VariableClone would report them as an unset argument.
    if (e.hash == 0 || e.value == nullptr || RValue_Kind(e.value) == VALUE_UNSET) continue;
    RValue member;
    RValue_InitUnset(&member);
    member.flags = 0;
    VariableClone(&member, self, other, e.value, depth - 1, objects);
    Variable_SetValue(to, static_cast<int32_t>(e.key), kWholeValueIndex, &member);
    RValue_Free(&member);
  }
}

// The fix-up of one member or element: a method made by this copy is rebound when its bound self
// was copied; anything else is walked further.
void Fixup_Member(const RValue* v, int32_t depth, CloneObjectMap* objects, ObjectSet* visited) {
  if (RValue_Kind(v) == VALUE_OBJECT && v->pObj != nullptr && v->pObj->objectKind == OBJECT_KIND_SCRIPTREF) {
    auto* method = static_cast<CScriptRef*>(v->pObj);
    ObjectSet_Insert(visited, method, method);
    // A method that was shared, for example below the depth limit, still belongs to the source
    // graph and must keep its binding.
    if (!ObjectSet_Contains(objects->made, method)) return;
    if (RValue_Kind(&method->boundSelf) != VALUE_OBJECT || method->boundSelf.pObj == nullptr) return;
    // Example: struct s holds a method bound to s. The copy c first holds a new method still bound
    // to s; copies maps s to c, so the method ends up bound to c. A bound self outside the copied
    // graph is not found and stays.
    void** copy = objects->copies->Find(method->boundSelf.pObj);
    if (copy != nullptr) CScriptRef_SetBoundSelf(method, static_cast<QnObjectBase*>(*copy));
    return;
  }
  Fixup_Scriptrefs(v, depth - 1, objects, visited);
}

// The set that holds one copy's objects, released on every path.
struct CloneScope {
  CloneObjectMap objects{ObjectSet_Create(kCloneObjectMapStart), ObjectSet_Create(kCloneObjectMapStart), 0, false};
  ObjectSet* visited = ObjectSet_Create(kCloneObjectMapStart);
  // Entries left in the shared map would answer with copies of an earlier run, hence the clearing
  // at both ends. The depth is only a size hint: 128 reserves 128 entries, 5000 reserves 1024.
  explicit CloneScope(int64_t depth) {
    g_VariableCloneMap.Clear();
    g_VariableCloneMap.Reserve(depth);
  }
  ~CloneScope() {
    g_VariableCloneMap.Clear();
    ObjectSet_Destroy(objects.copies);
    ObjectSet_Destroy(objects.made);
    ObjectSet_Destroy(visited);
  }
  CloneScope(const CloneScope&) = delete;
  CloneScope& operator=(const CloneScope&) = delete;
};

}  // namespace

// ---- VariableCloneMap ---------------------------------------------------------------------------

void VariableCloneMap::Reserve(int64_t n) {
  // Clamped while still signed, since a negative count cast to size_t would become a huge request.
  entries_.reserve(static_cast<size_t>(std::clamp<int64_t>(n, 0, static_cast<int64_t>(kCloneReserveMax))));
}

// The returned value belongs to the map and is valid until Clear, so callers copy from it.
const RValue* VariableCloneMap::Find(const RValue* source) const {
  const void* key = Clone_KeyOf(source);
  if (key == nullptr) return nullptr;
  auto it = entries_.find(key);
  return it != entries_.end() ? it->second : nullptr;
}

// Keeps a counted value of its own, because the destination passed in is often a loop temporary
// that is freed while the map still needs the copy. The first entry for a key wins.
void VariableCloneMap::Emplace(const RValue* source, const RValue* copy) {
  const void* key = Clone_KeyOf(source);
  if (key == nullptr) return;
  if (entries_.count(key) != 0) return;
  auto* held = new RValue;
  RValue_CopyConstruct(held, copy);
  entries_.emplace(key, held);
}

void VariableCloneMap::Clear() {
  for (auto& [key, held] : entries_) {
    RValue_Free(held);
    delete held;
  }
  entries_.clear();
}

// ---- Copies -------------------------------------------------------------------------------------

void VariableClone(RValue* destination, QnObjectBase* self, QnObjectBase* other, const RValue* source,
                   int32_t depth, CloneObjectMap* objects) {
  if (source == nullptr) return;
  // Looked up before the depth test, so a container already copied is answered with its copy even
  // where new copies are no longer made.
  if (const RValue* made = g_VariableCloneMap.Find(source)) {
    RValue_CopyConstruct(destination, made);
    return;
  }
  const uint32_t kind = RValue_Kind(source);
  const bool container = kind == VALUE_ARRAY || kind == VALUE_OBJECT;
  // Depth 0 still copies the outermost container; its elements arrive with -1 and are shared. The
  // depth test comes first so that Clone_Enter is not called, and the counter not raised, on a
  // path that returns here.
  if (depth < 0 || (container && !Clone_Enter(objects))) {
    RValue_CopyConstruct(destination, source);
    return;
  }
  switch (kind) {
    case VALUE_UNSET: Error_Show("variable_clone :: argument is unset"); break;
    case VALUE_REAL: case VALUE_STRING: case VALUE_PTR: case VALUE_UNDEFINED: case VALUE_INT32:
    case VALUE_INT64: case VALUE_BOOL: case VALUE_REF:
      RValue_CopyConstruct(destination, source);
      break;
    case VALUE_ARRAY:
      if (source->pRefArray != nullptr) Clone_Array(destination, self, other, source, depth, objects);
      break;
    case VALUE_OBJECT: Clone_Object(destination, self, other, source, depth, objects); break;
    default: break;  // vectors, accessors, null and iterators are not copied
  }
  // Balances Clone_Enter, also when Clone_Object returned early without making an object.
  if (container) --objects->nesting;
}

void Fixup_Scriptrefs(const RValue* value, int32_t depth, CloneObjectMap* objects, ObjectSet* visited) {
  // A container on the last copied level is not entered: its elements were cloned at depth -1,
  // which makes no new copies. A method on that level is rebound by Fixup_Member from the level
  // above.
  if (depth <= 0) return;
  const uint32_t kind = RValue_Kind(value);
  if (kind == VALUE_ARRAY) {
    RefArray* array = value->pRefArray;
    if (array == nullptr || array->owner == nullptr) {
      Error_Show("Fixup_Scriptrefs: NULL array pointer");
      return;
    }
    // Only what this copy made is changed; shared originals keep their bindings.
    if (ObjectSet_Contains(visited, array->owner) || !ObjectSet_Contains(objects->made, array->owner)) return;
    // Marked before its elements are walked, so a cycle stops at the second visit.
    ObjectSet_Insert(visited, array->owner, array->owner);
    if (objects->nesting >= kCloneNestingLimit) return;
    ++objects->nesting;
    for (int32_t i = array->length - 1; i >= 0; --i) Fixup_Member(&array->items[i], depth, objects, visited);
    --objects->nesting;
  } else if (kind == VALUE_OBJECT) {
    QnObjectBase* object = value->pObj;
    if (object == nullptr) {
      Error_Show("Fixup_Scriptrefs: NULL object pointer");
      return;
    }
    if (ObjectSet_Contains(visited, object) || !ObjectSet_Contains(objects->made, object)) return;
    ObjectSet_Insert(visited, object, object);
    if (objects->nesting >= kCloneNestingLimit) return;
    ++objects->nesting;
    for (int32_t i = 0; object->members != nullptr && i < object->members->capacity; ++i) {
      const MemberMap::Entry e = object->members->entries[i];
      if (e.hash != 0 && e.value != nullptr) Fixup_Member(e.value, depth, objects, visited);
    }
    --objects->nesting;
  }
}

// Clones each member into a slot from allocSlot, then fixes up the new instance. A slot ends
// either in the member table, which keeps it, or back in the RValue pool, so allocSlot must supply
// slots that the pool accepts.
void Instance_CopyVariables(QnObjectBase* newInstance, QnObjectBase* oldInstance, int32_t depth,
                            RValue* (*allocSlot)()) {
  if (newInstance == nullptr || oldInstance == nullptr) return;
  CloneScope scope(depth);
  // The instances are paired by hand because VariableClone never sees them as a value. Without the
  // pair, methods bound to the old instance would stay bound to it, and the fix-up would skip the
  // new instance as not made here.
  Clone_Note(&scope.objects, oldInstance, newInstance);
  const bool instance = newInstance->objectKind == OBJECT_KIND_INSTANCE;
  for (int32_t i = 0; oldInstance->members != nullptr && i < oldInstance->members->capacity; ++i) {
    const MemberMap::Entry e = oldInstance->members->entries[i];
    if (e.hash == 0 || e.value == nullptr) continue;
    RValue* slot = allocSlot();
    RValue_InitUnset(slot);
    slot->flags = 0;
    VariableClone(slot, newInstance, newInstance, e.value, depth, &scope.objects);
    const auto id = static_cast<int32_t>(e.key);
    // On an instance, ids in this range are assigned through the variable access instead of being
    // stored as member slots, so the slot is only a temporary.
    if (instance && id >= 1 && id < g_FirstGlobalBuiltInIndex) {
      Variable_SetValue(newInstance, id, kWholeValueIndex, slot);
      RValue_Free(slot);
      RValuePool_Release(slot, nullptr);
      continue;
    }
    if (newInstance->members == nullptr) newInstance->members = MemberMap_Create();
    // A value already stored under the key is taken out and released first; the table then takes
    // over the slot itself.
    if (RValue* old = MemberMap_Find(newInstance->members, e.key)) {
      newInstance->members->Remove(e.key);
      RValue_Free(old);
      RValuePool_Release(old, nullptr);
    }
    MemberMap_Insert(newInstance->members, e.key, slot);
  }
  g_VariableCloneMap.Clear();
  RValue self;
  RValue_InitObject(&self, newInstance);
  Fixup_Scriptrefs(&self, depth, &scope.objects, scope.visited);
}

void F_VariableClone(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  if (argc < 1) return;
  int32_t depth = argc > 1 ? QnGetInt32(args, 1) : kCloneDefaultDepth;
  // A negative depth would share even the outermost value, so it is raised to 0.
  if (depth < 0) depth = 0;
  CloneScope scope(depth);
  RValue copy;
  RValue_InitUnset(&copy);
  copy.flags = 0;
  VariableClone(&copy, self, other, &args[0], depth, &scope.objects);
  g_VariableCloneMap.Clear();
  scope.objects.nesting = 0;
  Fixup_Scriptrefs(&copy, depth, &scope.objects, scope.visited);
  RValue_Free(&result);
  // The copy stays unset when nothing was made, as for a static struct; the script then receives
  // undefined.
  if (RValue_Kind(&copy) == VALUE_UNSET) {
    RValue_InitUndefined(&result);
    result.flags = 0;
  } else {
    // The bits are moved without counting a new reference, so the result takes over the copy's
    // reference and the copy must not be freed.
    RValue_CopyBits(&result, &copy);
  }
}
