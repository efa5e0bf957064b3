// Function_Effect: effect built-ins. Every one sets its default result, checks its argument count
// and its FX argument, and reports through Error_Show with the built-in's own texts.
#include "Files/Function/Function_Effect.h"

#include <string>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/GC.h"
#include "Files/Particle/Effect_Manager.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Layers.h"

namespace {

// Lets scripts create effect objects, read and set their parameters, and attach them to room
// layers. A body first stores a default result and then validates its input, so an early return
// leaves that default for the script. The fx_ bodies work on the EffectInstance in the first
// argument, while the layer_ bodies look up a layer in the current target room and use its effect
// slot or enable flag. Attaching and clearing also keep the room's list of FX layers in step with
// the slots.
constexpr const char* kFxSingleLayerMember = "vlAffectsSingleLayerOnly";

// Must run before any args entry is read, since the arguments are not padded here. On false the
// message has been shown and the caller just returns.
bool FxFn_Count(int argc, int wanted, const char* name) {
  if (argc == wanted) return true;
  Error_Show("%s() - wrong number of arguments", name);
  return false;
}

// The FX object of the first argument, or null after the built-in's message.
EffectInstance* FxFn_Instance(RValue* args, const char* name, const char* which) {
  // The type test has to come first, because the static_cast does no checking of its own.
  if (EffectInstance_IsValue(&args[0])) return static_cast<EffectInstance*>(args[0].pObj);
  Error_Show("%s() - %s should be an FX object", name, which);
  return nullptr;
}

void FxFn_SetMinusOne(RValue& result) { RValue_SetReal(&result, -1.0); }

// Finds a layer by name if the argument is a string, otherwise by id or reference. A missing room
// or layer gives null without a message, so the callers return their default silently.
CLayer* FxFn_Layer(RValue* args) {
  CRoom* room = CLayerManager::GetTargetRoom();
  if (room == nullptr) return nullptr;
  if (RValue_Kind(&args[0]) == VALUE_STRING) return CLayerManager::GetLayerFromName(room, QnGetString(args, 0));
  return CLayerManager::GetLayerFromID(room, QnGetRef(args, 0, kRefTypeLayer, 0, nullptr, true, false));
}

}  // namespace

void F_FxCreate(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  FxFn_SetMinusOne(result);
  if (!FxFn_Count(argc, 1, "fx_create")) return;
  EffectInstance* instance = g_EffectsManager.CreateEffectInstance(QnGetString(args, 0));
  // If no instance could be created, the script gets the -1 stored above.
  if (instance == nullptr) return;
  RValue_Free(&result);
  RValue_InitObject(&result, instance);
}

void F_FxGetName(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  FxFn_SetMinusOne(result);
  if (!FxFn_Count(argc, 1, "fx_get_name")) return;
  EffectInstance* fx = FxFn_Instance(args, "fx_get_name", "parameter");
  // An instance without info has no name to report and also gives -1.
  if (fx == nullptr || fx->info == nullptr) return;
  RValue_SetStringCopy(&result, fx->info->name.c_str());
}

void F_FxGetParameterNames(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  FxFn_SetMinusOne(result);
  if (!FxFn_Count(argc, 1, "fx_get_parameter_names")) return;
  if (EffectInstance* fx = FxFn_Instance(args, "fx_get_parameter_names", "parameter")) fx->GetParameterNames(&result);
}

void F_FxGetParameter(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  FxFn_SetMinusOne(result);
  if (!FxFn_Count(argc, 2, "fx_get_parameter")) return;
  EffectInstance* fx = FxFn_Instance(args, "fx_get_parameter", "first parameter");
  if (fx == nullptr) return;
  // The pointer refers to a value held elsewhere, so it is assigned to the result and not
  // released. Null leaves -1, which a script cannot tell from a parameter whose value is -1.
  const RValue* value = fx->GetParameter(QnGetString(args, 1));
  if (value != nullptr) RValue_Assign(&result, value);
}

void F_FxGetParameters(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  FxFn_SetMinusOne(result);
  if (!FxFn_Count(argc, 1, "fx_get_parameters")) return;
  if (EffectInstance* fx = FxFn_Instance(args, "fx_get_parameters", "parameter")) fx->GetParameters(&result);
}

void F_FxGetSingleLayer(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  // The default is 0 instead of -1, so a failed call reads as false.
  RValue_SetReal(&result, 0.0);
  if (!FxFn_Count(argc, 1, "fx_get_single_layer")) return;
  EffectInstance* fx = FxFn_Instance(args, "fx_get_single_layer", "parameter");
  RValue* member = fx != nullptr ? fx->GetHostMember(kFxSingleLayerMember) : nullptr;
  // The member is treated as a one-entry argument list so that QnGetBool can convert it, and the
  // result is exactly 0 or 1.
  if (member != nullptr) RValue_SetReal(&result, QnGetBool(member, 0) ? 1.0 : 0.0);
}

void F_FxSetParameter(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  FxFn_SetMinusOne(result);
  // A lower bound instead of an exact count, because a parameter with several components may be
  // passed as separate arguments.
  if (argc < 3) {
    Error_Show("fx_set_parameter() - wrong number of arguments");
    return;
  }
  EffectInstance* fx = FxFn_Instance(args, "fx_set_parameter", "first parameter");
  if (fx == nullptr) return;
  const char* name = QnGetString(args, 1);
  // A single value goes on unchanged, so an array built by the script is not wrapped in a second
  // one.
  if (argc == 3) {
    fx->SetParameter(name, &args[2]);
    return;
  }
  RValue array;
  array.pRefArray = Array_Create();
  // The new array gets the current owner stamp before the first element is written.
  array.pRefArray->ownerStamp = g_ArrayOwnerStamp;
  array.flags = 0;
  array.kind = VALUE_ARRAY;
  // Values start at argument 2 and array indices at 0: with five arguments, entries 2, 3 and 4
  // become elements 0, 1 and 2.
  for (int i = 2; i < argc; ++i) Array_SetElement(&array, &args[i], nullptr, i - 2);
  fx->SetParameter(name, &array);
  // Gives up the local reference once SetParameter has run; without this the array would leak.
  RValue_Free(&array);
}

void F_FxSetParameters(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  FxFn_SetMinusOne(result);
  if (!FxFn_Count(argc, 2, "fx_set_parameters")) return;
  EffectInstance* fx = FxFn_Instance(args, "fx_set_parameters", "first parameter");
  if (fx == nullptr) return;
  // Both the kind and the pointer are tested, since a value of object kind can still hold null.
  if (RValue_Kind(&args[1]) != VALUE_OBJECT || args[1].pObj == nullptr) {
    Error_Show("fx_set_parameters() - second parameter should be a parameter struct");
    return;
  }
  fx->SetParameters(args[1].pObj);
}

void F_FxSetSingleLayer(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  FxFn_SetMinusOne(result);
  if (!FxFn_Count(argc, 2, "fx_set_single_layer")) return;
  EffectInstance* fx = FxFn_Instance(args, "fx_set_single_layer", "first parameter");
  if (fx == nullptr) return;
  const float flag = QnGetBool(args, 1) ? 1.0f : 0.0f;
  // Writes one float under the member name that fx_get_single_layer reads back.
  fx->SetParameterRaw(kFxSingleLayerMember, kEffectParamBool, 1, &flag, nullptr);
}

void F_LayerSetFx(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  FxFn_SetMinusOne(result);
  if (!FxFn_Count(argc, 2, "layer_set_fx")) return;
  // The FX argument is checked before the layer is looked up, so a wrong object is reported even
  // when the layer does not exist.
  if (!EffectInstance_IsValue(&args[1])) {
    Error_Show("layer_set_fx() - second parameter should be an FX object");
    return;
  }
  CLayer* layer = FxFn_Layer(args);
  if (layer == nullptr) return;
  Layer_SetFX(layer, &args[1]);
  // The room needs no null test here: FxFn_Layer returns a layer just when there is a target room.
  CLayerManager::GetTargetRoom()->AddFXLayerID(layer->id);
}

void F_LayerGetFx(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  FxFn_SetMinusOne(result);
  if (!FxFn_Count(argc, 1, "layer_get_fx")) return;
  CLayer* layer = FxFn_Layer(args);
  // An effect slot without an FX object leaves -1.
  if (layer != nullptr && EffectInstance_IsValue(&layer->effect)) RValue_Assign(&result, &layer->effect);
}

void F_LayerClearFx(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  FxFn_SetMinusOne(result);
  if (!FxFn_Count(argc, 1, "layer_clear_fx")) return;
  CLayer* layer = FxFn_Layer(args);
  if (layer == nullptr) return;
  RValue none;
  RValue_InitUndefined(&none);
  // Clearing takes the same route as setting, with undefined in place of an FX object.
  Layer_SetFX(layer, &none);
  // Undoes the registration made by layer_set_fx, so the room's list does not keep a layer whose
  // effect is gone.
  CLayerManager::GetTargetRoom()->RemoveFXLayerID(layer->id);
}

void F_LayerEnableFx(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  FxFn_SetMinusOne(result);
  if (!FxFn_Count(argc, 2, "layer_enable_fx")) return;
  CLayer* layer = FxFn_Layer(args);
  // Records the wanted state on the layer; layer_fx_is_enabled reads the same field and so reports
  // the change at once.
  if (layer != nullptr) layer->effectToBeEnabled = QnGetBool(args, 1);
}

void F_LayerFxIsEnabled(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  // The default is 1, so a layer that cannot be found is reported as enabled.
  RValue_SetReal(&result, 1.0);
  if (!FxFn_Count(argc, 1, "layer_fx_is_enabled")) return;
  CLayer* layer = FxFn_Layer(args);
  if (layer != nullptr) RValue_SetReal(&result, layer->effectToBeEnabled ? 1.0 : 0.0);
}
