// Function_Effect: the fx_* built-ins and the layer effect built-ins (layer_set_fx and friends).
// Rows in the resource family's table (Function_Resource.cpp) point here.
#pragma once

#include "Files/Code/Code_Function.h"

#define VL_FX_BUILTIN(name) void name(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args)

VL_FX_BUILTIN(F_FxCreate);
VL_FX_BUILTIN(F_FxGetName);
VL_FX_BUILTIN(F_FxGetParameterNames);
VL_FX_BUILTIN(F_FxGetParameter);
VL_FX_BUILTIN(F_FxGetParameters);
VL_FX_BUILTIN(F_FxGetSingleLayer);
VL_FX_BUILTIN(F_FxSetParameter);
VL_FX_BUILTIN(F_FxSetParameters);
VL_FX_BUILTIN(F_FxSetSingleLayer);
VL_FX_BUILTIN(F_LayerSetFx);
VL_FX_BUILTIN(F_LayerGetFx);
VL_FX_BUILTIN(F_LayerClearFx);
VL_FX_BUILTIN(F_LayerEnableFx);
VL_FX_BUILTIN(F_LayerFxIsEnabled);
