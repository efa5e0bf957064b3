// Function_Instance: the instance creation, change and destruction built-ins (see the header).
#include "Files/Function/Function_Instance.h"

#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Networking/Rollback.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Object/ObjectInstanceList.h"
#include "Files/Option/Option.h"
#include "Files/Run/Run_CommandInstance.h"

namespace {

// Position x and y, then depth or layer, then the object.
constexpr int kCreateArgCount = 4;
// Counted from zero, so this is the fifth argument, which the error text calls "argument 5".
constexpr int kCreateStructArg = 4;
constexpr int32_t kCreateRefusedId = -1;

// argCount is -1 for the bodies that look at argc themselves. The others read their arguments
// unchecked and rely on the registered count.
struct InstanceFunctionRow {
  const char* name;
  BuiltinFunction function;
  int32_t argCount;
};

const InstanceFunctionRow kInstanceFunctionRows[] = {
    {"instance_create_depth", F_InstanceCreateDepth, -1},
    {"instance_create_layer", F_InstanceCreateLayer, -1},
    {"instance_change", F_InstanceChange, 2},
    {"instance_destroy", F_InstanceDestroy, -1},
    {"position_destroy", F_PositionDestroy, 2},
    {"position_change", F_PositionChange, 4},
};

// The optional variables struct of the creation built-ins. Undefined passes none; any value that
// is no object is reported and passes none, and the instance is still made.
QnObjectBase* Instance_StructArg(int argc, RValue* args) {
  if (argc <= kCreateStructArg) return nullptr;
  const RValue* v = &args[kCreateStructArg];
  const uint32_t kind = RValue_Kind(v);
  if (kind == VALUE_UNDEFINED || kind == VALUE_UNSET) return nullptr;
  if (kind != VALUE_OBJECT) {
    Error_Show("argument 5 needs to be a struct");
    return nullptr;
  }
  if (v->pObj == nullptr) return nullptr;
  // Instances are objects too, but one cannot serve as the variables struct; it is passed over
  // without a report.
  return v->pObj->objectKind == OBJECT_KIND_INSTANCE ? nullptr : v->pObj;
}

// The old value is freed first, since the fields are then overwritten directly and whatever it
// held would be lost. The reference packs its type and the id into v64.
void Instance_SetResultId(RValue& result, int32_t id) {
  RValue_Free(&result);
  result.v64 = RefValue_Make(kRefTypeInstance, id);
  result.flags = 0;
  result.kind = VALUE_REF;
}

// failedId is what the built-in answers when nothing was made: the two creation built-ins differ.
void Instance_SetResult(RValue& result, const CInstance* instance, int32_t failedId) {
  Instance_SetResultId(result, instance != nullptr ? instance->id : failedId);
}

// A creation call that ends on its arguments answers the instance reference with id -1.
bool Instance_CreateArgsPresent(RValue& result, int argc, const char* name) {
  // Written before the count is checked, so the result is a valid reference however the call ends;
  // a successful creation overwrites it.
  Instance_SetResultId(result, kCreateRefusedId);
  if (argc >= kCreateArgCount) return true;
  Error_Show("Insufficient arguments for %s", name);
  return false;
}

int32_t Instance_ObjectArg(RValue* args, int n) { return QnGetInt32(args, n); }

// The live instances a target designates, gathered before any is destroyed.
std::vector<QnObjectBase*> Instance_TargetList(const RValue* target, QnObjectBase* self, QnObjectBase* other) {
  std::vector<QnObjectBase*> list;
  if (RValue_Kind(target) == VALUE_OBJECT) {
    // A value that holds the object itself is taken as it is, without the liveness test used
    // below.
    if (target->pObj != nullptr) list.push_back(target->pObj);
    return list;
  }
  WithIterator it(RValue_ToInt32(target), self, other, false);
  for (QnObjectBase* o = it.Current(); o != nullptr; it.Advance(), o = it.Current()) {
    // Only instances are tested for being live; other objects the iterator yields are taken too.
    if (o->objectKind == OBJECT_KIND_INSTANCE && !static_cast<CInstance*>(o)->IsLive()) continue;
    list.push_back(o);
  }
  return list;
}

}  // namespace

// Safe order for the table depends on the three cases below: an unknown name is added at the end,
// a placeholder is filled where it stands, and a name that already has a real body is left alone
// and not counted.
int32_t Instance_RegisterFunctions() {
  int32_t registered = 0;
  for (const InstanceFunctionRow& row : kInstanceFunctionRows) {
    // The game family registers these names first, as not available yet; the bodies take over
    // those entries so that the names keep the family's table order.
    const BuiltinFunctionEntry* entry = Function_GetEntry(Function_FindBuiltIn(row.name));
    if (entry == nullptr) {
      Function_Add(row.name, row.function, row.argCount);
    } else if (entry->function == Function_NotAvailable) {
      // No argument count is passed here; the row's own count is used only when the name is added.
      Function_Replace(row.name, row.function);
    } else {
      continue;
    }
    ++registered;
  }
  return registered;
}

void F_InstanceCreateDepth(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  if (!Instance_CreateArgsPresent(result, argc, "instance_create_depth")) return;
  QnObjectBase* variables = Instance_StructArg(argc, args);
  // Scripts give x, y, depth, object, while the command takes the object first.
  CInstance* instance = Command_CreateInstanceDepth(Instance_ObjectArg(args, 3), QnGetFloat(args, 0),
                                                    QnGetFloat(args, 1), QnGetInt32(args, 2), nullptr, variables);
  // Here a failed creation answers the same -1 as a call with too few arguments.
  Instance_SetResult(result, instance, kCreateRefusedId);
}

void F_InstanceCreateLayer(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  if (!Instance_CreateArgsPresent(result, argc, "instance_create_layer")) return;
  QnObjectBase* variables = Instance_StructArg(argc, args);
  const int32_t objectIndex = Instance_ObjectArg(args, 3);
  const float x = QnGetFloat(args, 0);
  const float y = QnGetFloat(args, 1);
  CInstance* instance = nullptr;
  // A string names the layer; any other value is read as a layer reference or number.
  if (RValue_Kind(&args[2]) == VALUE_STRING) {
    instance = Command_CreateInstanceLayerName(objectIndex, x, y, RValue_StringOrEmpty(&args[2]), nullptr, variables);
  } else {
    const int32_t layer = QnGetRef(args, 2, kRefTypeLayer, 0, nullptr, true, false);
    instance = Command_CreateInstanceLayer(objectIndex, x, y, layer, nullptr, variables);
  }
  // A creation that fails answers kNoOneInstance, unlike missing arguments, which answer -1.
  // Scripts can see the difference, so keep the two apart.
  Instance_SetResult(result, instance, kNoOneInstance);
}

void F_InstanceChange(RValue&, QnObjectBase* self, QnObjectBase*, int, RValue* args) {
  if (!g_Options.deprecatedAllowed) {
    Error_Show("Calling instance_change when it is marked as deprecated");
    return;
  }
  // Code can also run with a struct as self, and the cast below is valid only for a real instance.
  if (self == nullptr || self->objectKind != OBJECT_KIND_INSTANCE) {
    Error_Show("instance_change() can only be called from an instance\n");
    return;
  }
  const auto* instance = static_cast<const CInstance*>(self);
  // Reported only while the check is on, the read-only depth is above zero and the object carries
  // the managed flag. A null status text is replaced, as printing null through %s is undefined.
  if (Rollback_ManagedCheckOn && Rollback_ReadOnlyDepth > 0 && instance->object != nullptr &&
      (instance->object->flags & kObjectFlagManaged) != 0)
    Error_Show("Unable to change managed object: %s", Rollback_StatusText != nullptr ? Rollback_StatusText : "");
  Command_InstanceChange(self, Instance_ObjectArg(args, 0), QnGetBool(args, 1));
}

void F_PositionChange(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  if (!g_Options.deprecatedAllowed) {
    Error_Show("Calling position_change when it is marked as deprecated");
    return;
  }
  Command_PositionChange(QnGetFloat(args, 0), QnGetFloat(args, 1), Instance_ObjectArg(args, 2), QnGetBool(args, 3));
}

void F_InstanceDestroy(RValue&, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  // Leaving out the second argument runs the destroy event; only an explicit false skips it.
  const bool performDestroy = argc < 2 || QnGetBool(args, 1);
  std::vector<QnObjectBase*> targets;
  if (argc < 1) {
    // Without arguments the caller destroys itself, and the target lookup is not used.
    targets.push_back(self);
  } else {
    targets = Instance_TargetList(&args[0], self, other);
  }
  for (QnObjectBase* t : targets) {
    if (performDestroy) Instance_Destroy(t); else Instance_DestroyWithoutEvent(t);
  }
}

void F_PositionDestroy(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  Command_PositionDestroy(QnGetFloat(args, 0), QnGetFloat(args, 1));
}
