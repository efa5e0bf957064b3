// World: the name records and shared helpers of the player-side scripts and world objects.
#include "game/World.h"

#include "Files/Code/ObjectModel.h"
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/QnObject.h"
#include "Files/Object/Instance.h"
#include "Files/Code/Code_CallFrame.h"
#include "Files/Code/Code_Variable.h"

// Carries out, for the compiled scripts, steps that would otherwise be spelled out against the
// runtime: making method values and structs, calling a script directly, walking an object's
// instances, and writing a field or array element. Values travel as GValue, which owns its RValue,
// while the name records below are shared by every helper that looks something up by name.
WorldVariableNames g_WorldVars;
WorldFunctionNames g_WorldFns;

namespace world_code {

void World_BindGlobal(LinkNameRecord& name, ScriptFunction fn) {
  GValue method;
  RValue_Free(&method.v);
  RValue_NewMethod(&method.v, fn, g_GlobalObject);
  GameCode_SetGlobal(name, method);
}

GValue World_Object(int32_t object) { return GValue::Ref(kRefTypeObject, object); }

// The argument pointers borrow the caller's values, so they hold only for this call. The script
// sees self as other too, and its result starts undefined, so a script that writes no result
// yields undefined.
GValue World_Run(ScriptFunction fn, QnObjectBase* self, std::initializer_list<GValue> args) {
  constexpr int kWorldMaxArgs = 16;
  RValue* pointers[kWorldMaxArgs];
  int n = 0;
  for (const GValue& a : args) {
    // Arguments past the sixteenth are dropped: with 17 values, n stops at 16.
    if (n == kWorldMaxArgs) break;
    pointers[n++] = const_cast<RValue*>(&a.v);
  }
  RValue result;
  RValue_InitUndefined(&result);
  result.flags = 0;
  fn(self, self, &result, n, pointers);
  return GValue::Take(&result);
}

GValue World_Method(ScriptFunction fn, QnObjectBase* self) {
  GValue method;
  RValue_Free(&method.v);
  RValue_NewMethod(&method.v, fn, self);
  return method;
}

void World_With(QnObjectBase* self, int32_t object, void (*fn)(QnObjectBase* instance, const GValue& arg), const GValue& arg) {
  const GValue target = World_Object(object);
  const int32_t n = WFn(self, WF.instance_number, {target}).Int();
  // The instances are found before any body runs, so a body that creates or destroys one does
  // not shift the walk.
  std::vector<CInstance*> found;
  for (int32_t i = 0; i < n; ++i) {
    CInstance* inst = GameCode_Instance(WFn(self, WF.instance_find, {target, i}));
    if (inst != nullptr) found.push_back(inst);
  }
  for (CInstance* inst : found) fn(inst, arg);
}

// Either lookup giving null ends the call with nothing written.
void World_SetElement(QnObjectBase* self, LinkNameRecord& name, int32_t index, const GValue& value) {
  RValue* slot = QnObjectBase_FindOrAllocOwnMember(self, GameCode_VariableId(name));
  if (slot == nullptr) return;
  GameCodeRoot selfRoot(self);
  RValue* cell = slot->GetArrayForWrite(index);
  if (cell == nullptr) return;
  // Rooted only now because pRefArray is read from the slot, which is sure to hold an array only
  // after GetArrayForWrite has succeeded.
  GameCodeRoot arrayRoot(slot->pRefArray->owner);
  *cell = value.v;
}

void World_SetOn(QnObjectBase* self, int32_t object, LinkNameRecord& name, const GValue& value) {
  CInstance* inst = GameCode_Instance(World_Object(object));
  if (inst == nullptr) {
    GameCode_GetOn(World_Object(object), name, self);  // reports the missing instance
    return;
  }
  GameCode_Set(inst, name, value);
}

void World_SetAlarmOn(QnObjectBase* self, int32_t object, int32_t index, const GValue& value) {
  CInstance* inst = GameCode_Instance(World_Object(object));
  if (inst == nullptr) {
    // The value read is discarded; as in World_SetOn, the read is there to report the missing
    // instance.
    GameCode_GetOn(World_Object(object), WV.alarm, self);
    return;
  }
  GameCode_SetIndexed(inst, WV.alarm, index, value);
}

GValue World_NewStruct() {
  GValue made;
  RValue_Free(&made.v);
  JS_NewStructObject(&made.v);
  made.v.flags = 0;
  return made;
}

}  // namespace world_code
