// GameCode: the toolkit of the compiled game scripts (see the header).
#include "game/GameCode.h"

#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_CallFrame.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Code_VariableAccess.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/QnObject.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room.h"

namespace {

// Both call helpers build their pointer array on the stack at this size, so a call can carry at
// most sixteen arguments; the loops stop there and anything after the sixteenth is not passed on.
constexpr int32_t kGameCodeMaxArgs = 16;

// Records resolved on first use, so that a new name table can send them back to unresolved.
struct GameCodeState {
  // Only records resolved by name in this toolkit are listed. A record whose id was already 0 or
  // above is never added, so forgetting leaves its id alone. The pointers are borrowed, so a
  // listed record has to stay alive until the lists are cleared.
  std::vector<LinkNameRecord*> resolvedVariables;
  std::vector<LinkNameRecord*> resolvedFunctions;
};
GameCodeState g_GameCode;

}  // namespace

GValue GValue::Int64(int64_t i) {
  GValue g;
  RValue_SetInt64(&g.v, i);
  return g;
}

GValue GValue::Bool(bool b) {
  GValue g;
  RValue_SetBool(&g.v, b ? 1 : 0);
  return g;
}

GValue GValue::Text(const char* text) {
  GValue g;
  RValue_SetStringCopy(&g.v, text);
  return g;
}

GValue GValue::Ref(int32_t typeId, int32_t index) {
  GValue g;
  g.v.v64 = RefValue_Make(typeId, index);
  g.v.kind = VALUE_REF;
  return g;
}

// The bits move across without a new count being taken, so the source must be made undefined;
// otherwise two values would release the same string or array.
GValue GValue::Take(RValue* source) {
  GValue g;
  RValue_CopyBits(&g.v, source);
  RValue_InitUndefined(source);
  return g;
}

bool GValue::Eq(const GValue& o) const { return v == o.v; }

int32_t GameCode_VariableId(LinkNameRecord& record) {
  if (record.id < 0) {
    record.id = Variable_LookupId(record.name);
    g_GameCode.resolvedVariables.push_back(&record);
  }
  return record.id;
}

int32_t GameCode_FunctionIndex(LinkNameRecord& record) {
  if (record.id < 0) {
    record.id = Function_FindBuiltIn(record.name);
    // A name that gives a negative index is not listed: its record still counts as unresolved, and
    // the next call looks it up again.
    if (record.id >= 0) g_GameCode.resolvedFunctions.push_back(&record);
  }
  return record.id;
}

// An id of -1 makes the next use of each record look its name up again.
// CompiledGame_FillLinkRecord calls this on every fill, because ids cached from one game's name
// table mean nothing in the next one's.
void GameCode_ForgetResolutions() {
  for (LinkNameRecord* r : g_GameCode.resolvedVariables) r->id = -1;
  for (LinkNameRecord* r : g_GameCode.resolvedFunctions) r->id = -1;
  g_GameCode.resolvedVariables.clear();
  g_GameCode.resolvedFunctions.clear();
}

GValue GameCode_Get(QnObjectBase* self, LinkNameRecord& name) {
  GValue out;
  // If the read writes nothing, the caller receives an unset value, which IsUndefined accepts just
  // like undefined.
  RValue_InitUnset(&out.v);
  const int32_t id = GameCode_VariableId(name);
  // Built-in slots (instance and room-wide ones alike) read through their getters.
  if (id >= 0 && id < kFirstUserVariableId) {
    Variable_GetBuiltIn(self, id, kWholeValueIndex, &out.v);
  } else {
    Variable_GetValue(self, id, kWholeValueIndex, &out.v, false, false);
  }
  return out;
}

double GameCode_GetReal(QnObjectBase* self, LinkNameRecord& name) { return GameCode_Get(self, name).Real(); }

void GameCode_Set(QnObjectBase* self, LinkNameRecord& name, const GValue& value) {
  Variable_SetValue(self, GameCode_VariableId(name), kWholeValueIndex, &value.v);
}

GValue GameCode_GetIndexed(QnObjectBase* self, LinkNameRecord& name, int32_t index) {
  GValue out;
  const int32_t id = GameCode_VariableId(name);
  if (id >= 0 && id < kFirstUserVariableId) {
    Variable_GetBuiltIn(self, id, index, &out.v);
  } else {
    Variable_GetValue(self, id, index, &out.v, false, false);
  }
  return out;
}

void GameCode_SetIndexed(QnObjectBase* self, LinkNameRecord& name, int32_t index, const GValue& value) {
  Variable_SetValue(self, GameCode_VariableId(name), index, &value.v);
}

GValue GameCode_GetOn(const GValue& target, LinkNameRecord& name, QnObjectBase* self) {
  const uint32_t kind = target.Kind();
  // The kind is tested before Int() so that a reference or a string is never compared with the
  // numeric target codes; those go straight to the engine's target lookup below.
  const bool number = kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64;
  // -1 names the caller itself (a patrolling enemy without a flag reads its own position).
  if (number && (target.Int() == kAccessTargetSelf || target.Int() == kAccessTargetOther)) return GameCode_Get(self, name);
  GValue out;
  Variable_GetFromTargetChecked(&target.v, GameCode_VariableId(name), kWholeValueIndex, &out.v, false, false);
  return out;
}

GValue GameCode_GetGlobal(LinkNameRecord& name) {
  GValue out;
  RValue_InitUnset(&out.v);
  Variable_GetGlobal(GameCode_VariableId(name), kWholeValueIndex, &out.v, false, false);
  return out;
}

void GameCode_SetGlobal(LinkNameRecord& name, const GValue& value) {
  Variable_SetGlobal(GameCode_VariableId(name), kWholeValueIndex, &value.v);
}

bool GameCode_Has(QnObjectBase* self, LinkNameRecord& name) {
  return Variable_HasVariableId(self, GameCode_VariableId(name));
}

GameCodeRoot::GameCodeRoot(QnObjectBase* holder) { GC_PushRoot(holder); }
GameCodeRoot::~GameCodeRoot() { GC_PopRoots(1); }

// Walks from the member slot to the row and then to the cell, with one more root pushed at each
// level. GetArrayForWrite may create or replace the array in a slot, so each owner is read only
// after that call. The guards unwind in reverse order on every return, including the early ones,
// which leave the value unwritten.
void GameCode_SetElement2(QnObjectBase* self, LinkNameRecord& name, int32_t row, int32_t column, const GValue& value) {
  RValue* slot = QnObjectBase_FindOrAllocOwnMember(self, GameCode_VariableId(name));
  if (slot == nullptr) return;
  GameCodeRoot selfRoot(self);
  RValue* rowSlot = slot->GetArrayForWrite(row);
  if (rowSlot == nullptr) return;
  GameCodeRoot outerRoot(slot->pRefArray->owner);
  RValue* cell = rowSlot->GetArrayForWrite(column);
  if (cell == nullptr) return;
  // The row's owner must be the top root before the cell is assigned, since the row is what holds
  // the new value.
  GameCodeRoot rowRoot(rowSlot->pRefArray->owner);
  *cell = value.v;
}

GValue GameCode_Element(const GValue& array, int32_t index, bool* ok) {
  RValue* element = RValue_ArrayElement(const_cast<RValue*>(&array.v), index);
  // Getting back null or the very value that was passed in both count as not found, so a failed
  // lookup never hands the whole array out as its element.
  const bool found = element != nullptr && element != &array.v;
  if (ok != nullptr) *ok = found;
  GValue out;
  if (found) RValue_Assign(&out.v, element);
  return out;
}

GValue GameCode_Call(QnObjectBase* self, QnObjectBase* other, LinkNameRecord& function,
                     std::initializer_list<GValue> args) {
  RValue* pointers[kGameCodeMaxArgs];
  int n = 0;
  for (const GValue& a : args) {
    if (n == kGameCodeMaxArgs) break;
    // The pointers borrow the caller's values without copying them; the initializer list keeps
    // them alive until the call has returned.
    pointers[n++] = const_cast<RValue*>(&a.v);
  }
  RValue result;
  RValue_InitUndefined(&result);
  result.flags = 0;
  Function_CallByIndex(self, other, result, n, GameCode_FunctionIndex(function), pointers);
  return GValue::Take(&result);
}

GValue GameCode_CallValue(QnObjectBase* self, QnObjectBase* other, const GValue& function,
                          std::initializer_list<GValue> args) {
  RValue* pointers[kGameCodeMaxArgs];
  int n = 0;
  for (const GValue& a : args) {
    if (n == kGameCodeMaxArgs) break;
    pointers[n++] = const_cast<RValue*>(&a.v);
  }
  RValue result;
  RValue_InitUndefined(&result);
  result.flags = 0;
  Method_CallValue(self, other, &result, n, &function.v, pointers);
  return GValue::Take(&result);
}

GValue GameCode_Arg(int argc, RValue** args, int n) {
  GValue out;
  // With argc 2, n = 2 fails the first test and the answer stays undefined; a null entry gives the
  // same. Only the upper end is tested, so n must not be negative.
  if (n < argc && args != nullptr && args[n] != nullptr) RValue_Assign(&out.v, args[n]);
  return out;
}

CInstance* GameCode_Instance(const GValue& value) {
  const uint32_t kind = value.Kind();
  if (kind == VALUE_REF) {
    const int32_t type = RefValue_TypeOf(value.v.v64);
    const int32_t index = RefValue_IndexOf(value.v.v64);
    if (type == kRefTypeInstance) return InstanceIdMap_Find(index);
    if (type == kRefTypeObject) return Instance_FindForTarget(index);
    return nullptr;
  }
  if (kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64) {
    const int32_t target = value.Int();
    // Instance ids are tested first because they would also pass the test for 0 and above, which
    // treats the number as an object index. Negative numbers match neither and give null.
    if (target >= kAccessFirstInstanceId) return InstanceIdMap_Find(target);
    if (target >= 0) return Instance_FindForTarget(target);
  }
  return nullptr;
}

GValue GameCode_InstanceValue(CInstance* instance) {
  // The -4 for a missing instance is negative, so GameCode_Instance turns it back into null.
  return instance != nullptr ? GValue::Ref(kRefTypeInstance, instance->id) : GValue(-4.0);
}

GameCodeFrame::GameCodeFrame(const char* name) {
  StackTraceNode** head = g_LinkStackTraceHead;
  node_ = StackTraceNode{head != nullptr ? *head : nullptr, name, 0};
  // The chain now points into this guard, so the guard must stay at its address until it is
  // destroyed, and frames must end in the reverse of the order they began.
  if (head != nullptr) *head = &node_;
}

GameCodeFrame::~GameCodeFrame() {
  StackTraceNode** head = g_LinkStackTraceHead;
  // Unlinks only while this node is still on top; if the head has moved elsewhere in the meantime,
  // it is left as it is.
  if (head != nullptr && *head == &node_) *head = node_.previous;
}
