// rollback_check: the reference check (see the header).
#include "multiplayer/rollback_check.h"

#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Object/Instance.h"
#include "multiplayer/rollback_serialize.h"

// Looks through the variables of persistent instances and prints a warning for references whose id
// is not among the managed instances. The ids are gathered once, then members, arrays and structs
// are followed recursively. One visited set serves the whole run, so cycles end, and a struct
// shared by two instances is reported under the first variable that reaches it.
RollbackReferenceCheck::RollbackReferenceCheck(const std::vector<CInstance*>& managed) {
  for (const CInstance* instance : managed) m_managedIds.insert(instance->id);
}

// The insert fails when the identity is already present, so one lookup both tests and marks.
bool RollbackReferenceCheck::IsVisited(const void* identity) { return !m_visited.insert(identity).second; }

void RollbackReferenceCheck::CheckInstance(CInstance* instance) {
  if (instance->members != nullptr) CheckMembers(instance->members);
}

void RollbackReferenceCheck::CheckMembers(MemberMap* members) {
  for (int32_t i = 0; i < members->capacity; ++i) {
    const MemberMap::Entry& e = members->entries[i];
    // Skips slots of the table that hold no live entry.
    if (static_cast<int32_t>(e.hash) <= 0 || e.value == nullptr) continue;
    if ((e.value->kind & kValueKindMask) == VALUE_UNSET) continue;
    CheckValue(static_cast<int32_t>(e.key), e.value);
  }
}

void RollbackReferenceCheck::CheckValue(int32_t variableId, const RValue* value) {
  switch (value->kind & kValueKindMask) {
    case VALUE_ARRAY: {
      RefArray* array = value->pRefArray;
      // Arrays are marked by their owner object, structs by their own address. Elements are
      // reported under the variable holding the outermost array.
      if (array == nullptr || IsVisited(array->owner)) return;
      for (int32_t i = 0; i < array->length; ++i) CheckValue(variableId, &array->items[i]);
      return;
    }
    case VALUE_OBJECT: {
      QnObjectBase* object = value->pObj;
      // Instances are not entered, so the walk stays within the starting instance's own data.
      if (object == nullptr || object->objectKind == OBJECT_KIND_INSTANCE || IsVisited(object)) return;
      if (object->members != nullptr) CheckMembers(object->members);
      return;
    }
    case VALUE_REF: {
      // The low 32 bits hold the id, the high half the reference type.
      const auto index = static_cast<int32_t>(value->v64 & 0xFFFFFFFF);
      if (m_managedIds.count(index) != 0) return;
      g_DebugConsole->Output(
          "Warning! Object referenced in variable '%s' does not exist in the current room. Likely caused by creating "
          "the object in a different room. This reference will be replaced with 'undefined' in Rollback state.\n",
          Variable_GetName(-1, variableId));
      return;
    }
    default: return;
  }
}

void Rollback_CheckReferences() {
  const std::vector<CInstance*> managed = Rollback_ManagedInstances();
  RollbackReferenceCheck check(managed);
  for (CInstance* instance : managed)
    if ((instance->instFlags & kInstancePersistent) != 0) check.CheckInstance(instance);
}
