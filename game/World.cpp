// World: the name records and shared helpers of the player-side scripts and world objects.
#include "game/World.h"

#include "Files/Code/ObjectModel.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_CallFrame.h"
#include "Files/Code/Code_Variable.h"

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

GValue World_NewStruct() {
  GValue made;
  RValue_Free(&made.v);
  JS_NewStructObject(&made.v);
  made.v.flags = 0;
  return made;
}

}  // namespace world_code
