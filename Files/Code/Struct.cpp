// Struct: plain structs and the member setters of engine code (see the header).
//
// Invariants: a setter on an object that is not extensible changes nothing; every stored member
// carries exactly the flags its setter was given; a stored object or array is always followed by
// the write barrier of the owning object.
// Threads: main thread only.
#include "Files/Code/Struct.h"

#include "Files/Code/Code_Variable.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectModel.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/Struct_Text.h"

// ---- Constants ------------------------------------------------------------------------------------

namespace {
constexpr uint32_t kStructToStringFlags = kPropConfigurable | kPropWritable;
}  // namespace

// ---- State ----------------------------------------------------------------------------------------

QnObjectBase* g_PlainStructRoot = nullptr;

namespace {
GCObjectContainer* g_plainRootRootedIn = nullptr;
}  // namespace

// ---- File-local helpers ---------------------------------------------------------------------------

namespace {

QnObjectBase* Struct_PlainRoot() {
  if (g_PlainStructRoot != nullptr) {
    JS_KeepRooted(g_PlainStructRoot, &g_plainRootRootedIn);
    return g_PlainStructRoot;
  }
  StructText_Install();
  QnObjectBase* root = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PROTOTYPE);
  root->flags |= kObjectExtensible;
  root->className = "___struct___";
  root->getOwnProperty = JS_DefaultGetOwnProperty;
  // Published first: making the function object below may build plain structs itself.
  g_PlainStructRoot = root;
  JS_KeepRooted(root, &g_plainRootRootedIn);
  QnObjectBase* toString = JS_NewFunctionObject(Struct_ToString, 0, false);
  if (toString != nullptr) root->AddObject(Variable_GetIdForName("toString"), toString, kStructToStringFlags);
  return root;
}

// The own member a setter writes into, with its old managed payload released and the old value's
// kind kept in *oldKind; null when the object takes no new values.
RValue* Struct_SetterSlot(QnObjectBase* object, int32_t id) {
  if (!QnObjectBase_IsExtensible(object)) return nullptr;
  RValue* member = QnObjectBase_FindOrAllocOwnMember(object, id);
  RValue_Free(member);
  return member;
}

int32_t Struct_IdOf(const char* name) { return Variable_GetIdForName(name); }

}  // namespace

// ---- Plain structs --------------------------------------------------------------------------------

void Struct_InitPlain(QnObjectBase* object) {
  if (object == nullptr) return;
  object->flags |= kObjectExtensible;
  object->className = "Object";
  JS_SetDefaultHooks(object);
  object->prototype = Struct_PlainRoot();
  GC_WriteBarrier(object, object->prototype);
}

void Struct_InitPlain(RValue* value) {
  if (value != nullptr && RValue_Kind(value) == VALUE_OBJECT) Struct_InitPlain(value->pObj);
}

void Instance_CopyRefPart(RValue* destination, const RValue* source) {
  if (RValue_IsManagedKind(RValue_Kind(source))) RValue_CopyManagedPayload(destination, source);
}

RValue* Struct_TryGetMember(QnObjectBase* object, const char* name, int* found) {
  RValue* member = nullptr;
  if (object != nullptr && name != nullptr && QnObjectBase_HasMemberByName(object, name))
    member = QnObjectBase_FindMemberByName(object, name);
  if (found != nullptr) *found = member != nullptr ? 1 : 0;
  return member;
}

// ---- Member setters -------------------------------------------------------------------------------

RValue* QnObjectBase::AddRValue(int32_t id, const RValue* source, uint32_t propFlags) {
  if (!QnObjectBase_IsExtensible(this)) return nullptr;
  RValue* member = QnObjectBase_FindOrAllocOwnMember(this, id);
  if (member == source) {
    member->flags = propFlags;
    return member;
  }
  // Nested copies see this object as the owner of what they store.
  GC_PushRoot(this);
  const uint32_t oldKind = RValue_Kind(member);
  QnObjectBase* released = nullptr;
  if (oldKind == VALUE_ARRAY && member->pRefArray != nullptr) released = member->pRefArray->owner;
  if ((oldKind == VALUE_OBJECT || oldKind == VALUE_ACCESSOR) && member->pObj != nullptr) released = member->pObj;
  // Take the new reference before dropping the old one: the source may be owned only by it.
  RValue copy;
  copy.kind = source->kind;
  copy.flags = source->flags;
  if (RValue_IsManagedKind(RValue_Kind(source))) {
    Instance_CopyRefPart(&copy, source);
  } else {
    if (RValue_Kind(source) == VALUE_UNDEFINED && released != nullptr) GC_NoteReleasedGeneration(released);
    copy.v64 = source->v64;
  }
  RValue_Free(member);
  RValue_CopyBits(member, &copy);
  GC_PopRoots(1);
  RValue_NoteStored(this, member);
  member->flags = propFlags;
  return member;
}

RValue* QnObjectBase::AddInt(int32_t id, int32_t value, uint32_t propFlags) {
  return AddReal(id, static_cast<double>(value), propFlags);
}

RValue* QnObjectBase::AddReal(int32_t id, double value, uint32_t propFlags) {
  RValue* member = Struct_SetterSlot(this, id);
  if (member == nullptr) return nullptr;
  RValue_InitReal(member, value);
  member->flags = propFlags;
  return member;
}

RValue* QnObjectBase::AddInt64(int32_t id, int64_t value, uint32_t propFlags) {
  RValue* member = Struct_SetterSlot(this, id);
  if (member == nullptr) return nullptr;
  RValue_InitInt64(member, value);
  member->flags = propFlags;
  return member;
}

RValue* QnObjectBase::AddBool(int32_t id, int32_t value, uint32_t propFlags) {
  RValue* member = Struct_SetterSlot(this, id);
  if (member == nullptr) return nullptr;
  RValue_InitBool(member, static_cast<uint8_t>(value & 0xFF));
  member->flags = propFlags;
  return member;
}

RValue* QnObjectBase::AddString(int32_t id, const char* text, uint32_t propFlags) {
  RValue* member = Struct_SetterSlot(this, id);
  if (member == nullptr) return nullptr;
  RValue_InitUndefined(member);
  RValue_InitStringCopy(member, text);
  member->flags = propFlags;
  return member;
}

RValue* QnObjectBase::AddObject(int32_t id, QnObjectBase* object, uint32_t propFlags) {
  RValue* member = Struct_SetterSlot(this, id);
  if (member == nullptr) return nullptr;
  RValue_InitObject(member, object);
  member->flags = propFlags;
  GC_WriteBarrier(this, object);
  return member;
}

RValue* QnObjectBase::AddRef(int32_t id, int64_t ref, uint32_t propFlags) {
  RValue* member = Struct_SetterSlot(this, id);
  if (member == nullptr) return nullptr;
  member->v64 = ref;
  member->kind = VALUE_REF;
  member->flags = propFlags;
  return member;
}

// The by-name forms test extensibility before the name is entered in the name table, so a
// refused write leaves no trace anywhere.
RValue* QnObjectBase::AddRValueByName(const char* name, const RValue* source, uint32_t propFlags) {
  return QnObjectBase_IsExtensible(this) ? AddRValue(Struct_IdOf(name), source, propFlags) : nullptr;
}
RValue* QnObjectBase::AddIntByName(const char* name, int32_t value, uint32_t propFlags) {
  return QnObjectBase_IsExtensible(this) ? AddInt(Struct_IdOf(name), value, propFlags) : nullptr;
}
RValue* QnObjectBase::AddRealByName(const char* name, double value, uint32_t propFlags) {
  return QnObjectBase_IsExtensible(this) ? AddReal(Struct_IdOf(name), value, propFlags) : nullptr;
}
RValue* QnObjectBase::AddInt64ByName(const char* name, int64_t value, uint32_t propFlags) {
  return QnObjectBase_IsExtensible(this) ? AddInt64(Struct_IdOf(name), value, propFlags) : nullptr;
}
RValue* QnObjectBase::AddBoolByName(const char* name, int32_t value, uint32_t propFlags) {
  return QnObjectBase_IsExtensible(this) ? AddBool(Struct_IdOf(name), value, propFlags) : nullptr;
}
RValue* QnObjectBase::AddStringByName(const char* name, const char* text, uint32_t propFlags) {
  return QnObjectBase_IsExtensible(this) ? AddString(Struct_IdOf(name), text, propFlags) : nullptr;
}
RValue* QnObjectBase::AddObjectByName(const char* name, QnObjectBase* object, uint32_t propFlags) {
  return QnObjectBase_IsExtensible(this) ? AddObject(Struct_IdOf(name), object, propFlags) : nullptr;
}
RValue* QnObjectBase::AddRefByName(const char* name, int64_t ref, uint32_t propFlags) {
  return QnObjectBase_IsExtensible(this) ? AddRef(Struct_IdOf(name), ref, propFlags) : nullptr;
}

RValue* QnObjectBase::AddPtrByName(const char* name, void* pointer, uint32_t propFlags) {
  if (!QnObjectBase_IsExtensible(this)) return nullptr;
  RValue* member = Struct_SetterSlot(this, Struct_IdOf(name));
  member->ptr = pointer;
  member->kind = VALUE_PTR;
  member->flags = propFlags;
  return member;
}
