// Function_Variable: the struct and variable built-ins (see the header).
#include "Files/Function/Function_Variable.h"

#include <cstring>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_CallFrame.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Code_VariableAccess.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Object/Instance.h"
#include "Files/Object/ObjectInstanceList.h"
#include "Files/Variable/Variable_BuiltIn.h"

namespace {

// VarFn_Listed compares names from Variable_GetName with this text, so the two must stay identical
// or ids without a name would appear in the listings.
constexpr const char* kUnknownVariableName = "<unknown variable>";
constexpr const char* kDisposeName = "@@Dispose@@";

// The kind test has to precede the cast, since only instances are CInstance. Null fails, and an
// object that is no instance passes without a further test.
bool VarFn_IsLive(QnObjectBase* o) {
  return o != nullptr && (o->objectKind != OBJECT_KIND_INSTANCE || static_cast<CInstance*>(o)->IsLive());
}

// A null pointer counts as unset, so a map entry's value can be passed in unchecked.
bool VarFn_IsUnset(const RValue* v) { return v == nullptr || RValue_Kind(v) == VALUE_UNSET; }

// Reader's rule: a built-in variable's index, else the name's id; -1 when the name has none.
int32_t VarFn_ReadId(const char* name) {
  // A null name becomes -1 here, which lets callers pass on VarFn_Name's null for a missing
  // argument and test just the id.
  if (name == nullptr) return -1;
  const int32_t builtIn = Variable_BuiltIn_Find(name);
  return builtIn >= 0 ? builtIn : Variable_FindId(name);
}

// Writer's rule: as the reader's, giving a new name its id.
int32_t VarFn_WriteId(const char* name) {
  if (name == nullptr) return -1;
  const int32_t builtIn = Variable_BuiltIn_Find(name);
  return builtIn >= 0 ? builtIn : Variable_GetIdForName(name);
}

const char* VarFn_Name(int argc, RValue* args) { return argc > 1 ? QnGetString(args, 1) : nullptr; }

QnObjectBase* VarFn_Target(int argc, RValue* args, QnObjectBase* self, QnObjectBase* other) {
  return argc > 0 ? Variable_ResolveTarget(&args[0], self, other) : nullptr;
}

// The two reports of the set built-ins; the write goes on after either.
void VarFn_CheckSetName(const char* name, const char* emptyReport) {
  if (name == nullptr) return;
  // The second character is read only after the first proved to be '@', so an empty name is not
  // read past its end. "@@x" is reported, "@x" passes, and "" falls to the second test.
  if (name[0] == '@' && name[1] == '@') Error_Show("illegal to use internal names (names that start with @@)");
  else if (name[0] == '\0') Error_Show("%s", emptyReport);
}

// The member's value read as compiled code reads it; unset becomes undefined.
void VarFn_Read(RValue& result, QnObjectBase* target, int32_t id) {
  // A read can succeed and still deliver unset, so both outcomes are replaced. The old content is
  // released before the result is initialised again, and the flags are cleared so none of the
  // member's stay behind.
  if (!Variable_GetValue(target, id, kWholeValueIndex, &result, false, false) || VarFn_IsUnset(&result)) {
    RValue_Free(&result);
    RValue_InitUndefined(&result);
    result.flags = 0;
  }
}

void VarFn_SetBool(RValue& result, bool b) { RValue_SetBool(&result, b ? 1 : 0); }

// Whether one object has the member: an instance through the variable access (built-ins
// included), any other object by the first own slot along its prototype chain.
bool VarFn_ObjectHas(QnObjectBase* object, int32_t id) {
  if (object == nullptr || id < 0) return false;
  if (object->objectKind == OBJECT_KIND_INSTANCE) {
    RValue v;
    // Starting from unset makes a read that stores nothing count as a missing member. The value is
    // released on success and failure alike.
    RValue_InitUnset(&v);
    const bool ok = Variable_GetValue(object, id, kWholeValueIndex, &v, false, false) && !VarFn_IsUnset(&v);
    RValue_Free(&v);
    return ok;
  }
  for (QnObjectBase* p = object; p != nullptr; p = p->prototype) {
    RValue* slot = p->FindOwnMember(id);
    // The first slot found decides, even when it is unset: an unset x in the object hides a set x
    // in its prototype, and the answer is false.
    if (slot != nullptr) return !VarFn_IsUnset(slot);
  }
  return false;
}

// An object target is tested itself; a number target passes when any live instance it names
// has the member.
bool VarFn_TargetHas(const RValue* target, QnObjectBase* self, QnObjectBase* other, int32_t id) {
  // An object target skips the liveness test that the loop below applies; a null object is turned
  // down in VarFn_ObjectHas.
  if (RValue_Kind(target) == VALUE_OBJECT) return VarFn_ObjectHas(target->pObj, id);
  WithIterator it(RValue_ToInt32(target), self, other, false);
  for (QnObjectBase* o = it.Current(); o != nullptr; it.Advance(), o = it.Current()) {
    if (VarFn_IsLive(o) && VarFn_ObjectHas(o, id)) return true;
  }
  return false;
}

// Listed members: set, not the static-initialised marker, and with a known name.
bool VarFn_Listed(const MemberMap::Entry& e, bool countMarker) {
  // Hash 0 marks an empty entry and is tested first, before its key or value is looked at.
  if (e.hash == 0 || VarFn_IsUnset(e.value)) return false;
  // F_StructNamesCount passes true and F_StructGetNames false. If the marker's id has a known
  // name, a struct holding x, y and the marker therefore counts 3 but lists 2 names.
  if (!countMarker && e.key == static_cast<uint32_t>(kStaticInitialisedMarker)) return false;
  return strcmp(Variable_GetName(0, static_cast<int32_t>(e.key)), kUnknownVariableName) != 0;
}

void VarFn_Remove(QnObjectBase* target, int32_t id, const char* name) {
  if (target == nullptr || id < 0 || target->members == nullptr) return;
  // When the map has nothing under the built-in index that the name resolved to, the member may be
  // stored under the name's other id, so the name is looked up again. Removal by hash passes no
  // name and keeps its number as given.
  if (MemberMap_Find(target->members, static_cast<uint32_t>(id)) == nullptr && name != nullptr &&
      Variable_BuiltIn_Find(name) == id) {
    id = Variable_FindIdOrBuiltIn(name);
  }
  Variable_RemoveMember(target, id);
}

// Writes a value into the object's own slot, keeping the object rooted while the slot is made.
RValue* VarFn_WriteOwnSlot(QnObjectBase* target, int32_t id, const RValue* value, RValue* before) {
  // This root must be matched by the pop at the end; a new return in between would leave the root
  // stack unbalanced.
  GC_PushRoot(target);
  RValue* slot = QnObjectBase_FindOrAllocOwnMember(target, id);
  // The old value has to be copied out before the assignment below replaces it; the post form
  // hands it back as its result.
  if (before != nullptr) RValue_Assign(before, slot);
  // The flags describe the slot and not the value, so they are saved and put back around the
  // assignment. A member keeps its own flags whatever value it receives.
  const uint32_t flags = slot->flags;
  RValue_AssignIn(target, slot, value);
  slot->flags = flags;
  GC_PopRoots(1);
  return slot;
}

void VarFn_SetPrePost(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args, bool post,
                      const char* emptyReport) {
  // Shared body of the two set forms: with x holding 5 and a write of 7, the post form answers 5
  // and the pre form answers 7.
  const char* name = VarFn_Name(argc, args);
  QnObjectBase* target = VarFn_Target(argc, args, self, other);
  VarFn_CheckSetName(name, emptyReport);
  // With fewer than three arguments there is no value to write or answer. A bad name has been
  // reported by then, and the result stays as it came in.
  if (argc < 3) return;
  if (target != nullptr) {
    const int32_t id = VarFn_WriteId(name);
    // Ids above the first global built-in index go straight into the object's own slot, without
    // Variable_SetValue. Lower ids and the global object take the branch below.
    if (id >= 0 && id > g_FirstGlobalBuiltInIndex && target != g_GlobalObject) {
      VarFn_WriteOwnSlot(target, id, &args[2], post ? &result : nullptr);
    } else if (id >= 0) {
      // The old value must be read before the write, or the post form would answer the new one.
      if (post) VarFn_Read(result, target, id);
      Variable_SetValue(target, id, kWholeValueIndex, &args[2]);
    }
  }
  // A slot that was just made can hand back unset as its old value; scripts get undefined instead.
  if (post && VarFn_IsUnset(&result)) RValue_SetUndefined(&result);
  // This stands outside the target test, so the pre form answers the given value even when there
  // was no target or no id and nothing was written.
  if (!post) RValue_Assign(&result, &args[2]);
}

}  // namespace

QnObjectBase* Variable_ResolveTarget(const RValue* target, QnObjectBase* self, QnObjectBase* other) {
  // An object is returned as it is, possibly null and without a liveness test. A number gives the
  // first live instance it names: if the first of three is not live, the second is returned. Gets
  // and sets through a number thus reach one instance, while VarFn_TargetHas looks at them all.
  if (RValue_Kind(target) == VALUE_OBJECT) return target->pObj;
  WithIterator it(RValue_ToInt32(target), self, other, false);
  for (QnObjectBase* o = it.Current(); o != nullptr; it.Advance(), o = it.Current()) {
    if (VarFn_IsLive(o)) return o;
  }
  return nullptr;
}

void F_StructGet(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  QnObjectBase* target = VarFn_Target(argc, args, self, other);
  if (target == nullptr) return;
  // The reader's rule is used so that asking for an unknown name does not register it. With no id
  // the result is left untouched.
  const int32_t id = VarFn_ReadId(VarFn_Name(argc, args));
  if (id >= 0) VarFn_Read(result, target, id);
}

void F_StructGetFromHash(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  QnObjectBase* target = VarFn_Target(argc, args, self, other);
  // The number is used as the id directly, with no name lookup and no check for a built-in name.
  if (target != nullptr && argc > 1) VarFn_Read(result, target, QnGetInt32(args, 1));
}

void F_StructSet(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  (void)result;
  const char* name = VarFn_Name(argc, args);
  QnObjectBase* target = VarFn_Target(argc, args, self, other);
  // The name is checked before the target, so a bad name is reported even if the call then writes
  // nothing.
  VarFn_CheckSetName(name, "variable_struct_set: illegal to use empty names");
  if (target == nullptr || argc < 3) return;
  // The id is fetched after the early return because this lookup registers new names; a call that
  // cannot write leaves no id behind.
  const int32_t id = VarFn_WriteId(name);
  if (id >= 0) Variable_SetValue(target, id, kWholeValueIndex, &args[2]);
}

void F_StructSetFromHash(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  (void)result;
  QnObjectBase* target = VarFn_Target(argc, args, self, other);
  if (target == nullptr || argc < 3) return;
  Variable_SetValue(target, QnGetInt32(args, 1), kWholeValueIndex, &args[2]);
}

void F_VariableStructSetPre(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  VarFn_SetPrePost(result, self, other, argc, args, false, "illegal to use empty names");
}

void F_VariableStructSetPost(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  VarFn_SetPrePost(result, self, other, argc, args, true, "variable_struct_set: illegal to use empty names");
}

void F_StructExists(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  if (argc < 2) return VarFn_SetBool(result, false);
  const int32_t id = VarFn_ReadId(QnGetString(args, 1));
  // An id of 0 is valid; a negative one means the name is unknown, and the target is then not
  // searched.
  VarFn_SetBool(result, id >= 0 && VarFn_TargetHas(&args[0], self, other, id));
}

void F_StructExistsFromHash(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  if (argc < 2) return VarFn_SetBool(result, false);
  const int32_t id = QnGetInt32(args, 1);
  VarFn_SetBool(result, id >= 0 && VarFn_TargetHas(&args[0], self, other, id));
}

void F_StructGetNames(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  QnObjectBase* target = VarFn_Target(argc, args, self, other);
  // The array is built before the target is tested, so a missing target or an object without
  // members answers an empty array and not undefined.
  RValue_Free(&result);
  result.pRefArray = Array_Create();
  result.pRefArray->ownerStamp = g_ArrayOwnerStamp;
  result.flags = 0;
  result.kind = VALUE_ARRAY;
  if (target == nullptr || target->members == nullptr) return;
  int32_t n = 0;
  for (int32_t i = 0; target->members != nullptr && i < target->members->capacity; ++i) {
    // The entry is copied and the map is fetched anew each round, so no pointer into the map is
    // held across the calls that create strings and array elements.
    const MemberMap::Entry e = target->members->entries[i];
    if (!VarFn_Listed(e, false)) continue;
    RValue name;
    RValue_InitStringCopy(&name, Variable_GetName(0, static_cast<int32_t>(e.key)));
    // The output index advances separately from the map position, so the array has no gaps:
    // members in entries 1, 4 and 6 land at 0, 1 and 2.
    Array_SetElement(&result, &name, nullptr, n++);
    RValue_Free(&name);
  }
}

void F_StructNamesCount(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  QnObjectBase* target = VarFn_Target(argc, args, self, other);
  // -1 means that no target was found, which callers can tell from 0 for an object without listed
  // members.
  int32_t count = -1;
  if (target != nullptr) {
    count = 0;
    MemberMap* map = target->members;
    for (int32_t i = 0; map != nullptr && i < map->capacity; ++i) count += VarFn_Listed(map->entries[i], true) ? 1 : 0;
  }
  RValue_SetReal(&result, count);
}

void F_StructRemove(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  (void)result;
  const char* name = VarFn_Name(argc, args);
  QnObjectBase* target = VarFn_Target(argc, args, self, other);
  // A missing or unknown name gives -1, which VarFn_Remove ignores.
  VarFn_Remove(target, VarFn_ReadId(name), name);
}

void F_StructRemoveFromHash(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  (void)result;
  QnObjectBase* target = VarFn_Target(argc, args, self, other);
  if (argc > 1) VarFn_Remove(target, QnGetInt32(args, 1), nullptr);
}

void F_StructForeach(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  (void)result;
  // Unlike the other struct built-ins, this one does not resolve a number to an instance; the
  // argument must itself hold an object.
  if (argc < 1 || args[0].kind != VALUE_OBJECT || args[0].pObj == nullptr) {
    Error_Show("struct_foreach :: argument 0 should be of type struct");
    return;
  }
  RValue* function = argc > 1 ? QnGetFunction(args, 1, self, other) : nullptr;
  if (function == nullptr) return;
  QnObjectBase* object = args[0].pObj;
  // The called function may drop the last other reference to the object, so it stays rooted for
  // the whole loop. The scope also ends the root when the function throws.
  const GCRootScope rootObject(object);
  // The name, the value and the answer of one call, released on every way out: the function
  // may throw.
  struct CallValues {
    RValue call[2];
    RValue answer;
    CallValues() {
      RValue_InitUndefined(&call[0]);
      RValue_InitUndefined(&call[1]);
      RValue_InitUndefined(&answer);
    }
    ~CallValues() {
      // These run while an exception may be unwinding, where a second throw would end the program,
      // hence the variant that does not throw.
      RValue_FreeNoExcept(&answer);
      RValue_FreeNoExcept(&call[1]);
      RValue_FreeNoExcept(&call[0]);
    }
    // A copy would hold the same values and release them a second time.
    CallValues(const CallValues&) = delete;
    CallValues& operator=(const CallValues&) = delete;
  };
  // The map is read again at every step: the function may add or remove members.
  for (int32_t i = 0; object->members != nullptr && i < object->members->capacity; ++i) {
    const MemberMap::Entry e = object->members->entries[i];
    // This filter is looser than VarFn_Listed: it skips just empty entries and null values, so the
    // static-initialised marker is passed to the function too.
    if (e.hash == 0 || e.value == nullptr) continue;
    CallValues values;
    RValue_InitStringCopy(&values.call[0], Variable_GetName(0, static_cast<int32_t>(e.key)));
    // The function gets its own copy of the value, which stays valid if the function removes or
    // overwrites that member.
    RValue_CopyConstruct(&values.call[1], e.value);
    Method_Call(self, other, &values.answer, function, 2, values.call);
  }
}

void F_VariableGetHash(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  (void)self, (void)other;
  const char* name = argc > 0 ? QnGetString(args, 0) : nullptr;
  if (name == nullptr) return;
  // The hash is the variable id itself, and a new name is registered by asking. The dispose name
  // is the exception: it answers -1 and gets no id.
  RValue_SetReal(&result, strcmp(name, kDisposeName) == 0 ? -1 : Variable_GetIdForName(name));
}

void F_VariableGlobalExists(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  (void)self, (void)other;
  const char* name = argc > 0 ? QnGetString(args, 0) : nullptr;
  int32_t id = name != nullptr ? Variable_BuiltIn_Find(name) : -1;
  if (id < 0 && name != nullptr) id = Variable_FindIdOrBuiltIn(name);
  bool exists = false;
  if (id >= 0 && g_GlobalObject != nullptr) {
    RValue v;
    RValue_InitUnset(&v);
    // Built-in globals are asked through the same access as plain ones, and a slot that exists but
    // is unset counts as not existing.
    exists = Variable_GetValue(g_GlobalObject, id, kWholeValueIndex, &v, false, false) && !VarFn_IsUnset(&v);
    RValue_Free(&v);
  }
  VarFn_SetBool(result, exists);
}

void F_VariableGlobalGet(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  (void)self, (void)other;
  const char* name = argc > 0 ? QnGetString(args, 0) : nullptr;
  if (name == nullptr || g_GlobalObject == nullptr) return;
  const int32_t builtIn = Variable_BuiltIn_Find(name);
  // Built-ins below this index are not globals, so the result is left as it came in. If the
  // boundary were 100, built-in 40 would be turned away here and built-in 100 read.
  if (builtIn >= 0 && builtIn < g_FirstGlobalBuiltInIndex) return;
  const int32_t id = builtIn >= 0 ? builtIn : Variable_FindId(name);
  if (id >= 0) VarFn_Read(result, g_GlobalObject, id);
}

void F_VariableGlobalSet(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  (void)result, (void)self, (void)other;
  const char* name = argc > 0 ? QnGetString(args, 0) : nullptr;
  if (name == nullptr || argc < 2 || g_GlobalObject == nullptr) return;
  const int32_t builtIn = Variable_BuiltIn_Find(name);
  // A built-in name never gets a slot of its own on the global object: it is written through the
  // variable access or, below the boundary, ignored without a report.
  if (builtIn >= 0) {
    if (builtIn >= g_FirstGlobalBuiltInIndex) Variable_SetValue(g_GlobalObject, builtIn, kWholeValueIndex, &args[1]);
    return;
  }
  const int32_t id = Variable_GetIdForName(name);
  // This must be asked before the write, which creates the slot and would make every name look
  // old.
  const bool fresh = g_GlobalObject->FindOwnMember(id) == nullptr;
  RValue* slot = VarFn_WriteOwnSlot(g_GlobalObject, id, &args[1], nullptr);
  // The flags are set after the write because VarFn_WriteOwnSlot puts back those the slot had. An
  // existing global keeps its flags.
  if (fresh) slot->flags = kGlobalVariableFlags;
}

void F_StaticGet(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  (void)self, (void)other;
  if (argc < 1) return;
  QnObjectBase* found = nullptr;
  const RValue* v = &args[0];
  if (v->kind == VALUE_OBJECT) {
    QnObjectBase* o = v->pObj;
    if (o == nullptr || o->objectKind == OBJECT_KIND_INSTANCE) return;
    // A function object carries its statics in a field of its own; for other objects the prototype
    // is the static object. Instances were turned away above.
    if (o->objectKind == OBJECT_KIND_SCRIPTREF) found = static_cast<CScriptRef*>(o)->staticObject;
    else found = o->prototype;
  } else {
    // Anything that is not an object is read as a number naming the code whose static object is
    // wanted.
    found = Code_GetStaticObject(QnGetInt32(args, 0));
  }
  if (found == nullptr) return;
  RValue_Free(&result);
  RValue_InitObject(&result, found);
  result.flags = 0;
}

void F_StaticSet(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  (void)result, (void)self, (void)other;
  QnObjectBase* target = argc > 0 ? QnGetStruct(args, 0) : nullptr;
  QnObjectBase* statics = argc > 1 ? QnGetStruct(args, 1) : nullptr;
  if (target == nullptr) return;
  // Walks up from the new statics to see whether target is already on that chain. If b's prototype
  // is a, setting b as the statics of a visits b, then a, and stops. Without this the chain would
  // become a ring, and walks such as the one in VarFn_ObjectHas could run forever. Passing the
  // same object twice is caught at the first step.
  for (QnObjectBase* p = statics; p != nullptr; p = p->prototype) {
    if (p == target) {
      Error_Show("static_set :: infinite loop detected, unable to set");
      return;
    }
  }
  // Null statics skip the loop above and detach the prototype. A real one needs the barrier after
  // the store, so that the collector learns of the new reference.
  target->prototype = statics;
  if (statics != nullptr) GC_WriteBarrier(target, statics);
}
