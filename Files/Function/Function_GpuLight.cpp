// Function_GpuLight: the light built-ins over Graphics_Light: they check the light index (compared
// as unsigned, so negatives are out of range) and then define, switch or read a light.
// Threads: main thread only.
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_ArgPad.h"
#include "Files/Function/Function_Gpu.h"
#include "Files/Graphics/Graphics_DrawResult.h"
#include "Files/Graphics/Graphics_Light.h"

namespace {

// The cast turns -1 into 4294967295, so one comparison rejects both ends of the range. The error
// is already reported when this returns false, so the caller only has to return. The define and
// enable built-ins call it before the index reaches Graphics_Light.
bool LightFn_IndexOk(int32_t index) {
  if (static_cast<uint32_t>(index) < kLightCount) return true;
  Error_Show("Light index out of range - must be between 0 and 7 (inclusive)");
  return false;
}

// Releases whatever result held before the real overwrites it, and zeroes the flags so that none
// of the earlier value's remain.
void LightFn_SetReal(RValue& result, double d) {
  RValue_Free(&result);
  RValue_InitReal(&result, d);
  result.flags = 0;
}

}  // namespace

void F_DrawLightDefineDirection(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  // All reads below go through the returned pointer, so pad is declared first and stays in scope
  // until the last of them.
  args = Function_ArgsAtLeast(args, argc, 5, &pad);
  const int32_t index = QnGetInt32(args, 0);
  if (!LightFn_IndexOk(index)) return;
  // The colour is read as a signed integer and cast, which keeps its 32 bits: -1 arrives as
  // 0xFFFFFFFF.
  Light_DefineDirection(index, QnGetFloat(args, 1), QnGetFloat(args, 2), QnGetFloat(args, 3),
                        static_cast<uint32_t>(QnGetInt32(args, 4)));
}

void F_DrawLightDefinePoint(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 6, &pad);
  const int32_t index = QnGetInt32(args, 0);
  if (!LightFn_IndexOk(index)) return;
  Light_DefinePoint(index, QnGetFloat(args, 1), QnGetFloat(args, 2), QnGetFloat(args, 3), QnGetFloat(args, 4),
                    static_cast<uint32_t>(QnGetInt32(args, 5)));
}

void F_DrawLightEnable(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 2, &pad);
  const int32_t index = QnGetInt32(args, 0);
  if (!LightFn_IndexOk(index)) return;
  Light_Enable(index, QnGetBool(args, 1));
}

void F_DrawLightDefineAmbient(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  Light_DefineAmbient(static_cast<uint32_t>(QnGetInt32(args, 0)));
}

void F_DrawLightGetAmbient(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  LightFn_SetReal(result, static_cast<double>(g_LightState.ambient));
}

void F_DrawLightGet(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  // The count is checked strictly here, without padding, so a call with no index is reported and
  // result is left as it was.
  if (argc != 1) {
    Error_Show("draw_light_get() - wrong number of arguments - should take light index");
    return;
  }
  const int32_t index = QnGetInt32(args, 0);
  if (static_cast<uint32_t>(index) >= kLightCount) {
    Error_Show("draw_light_get() - light index out of range");
    return;
  }
  const LightScriptState& s = g_LightState;
  double x, y, z, w;
  if (s.kind[index] == kLightDirectional) {
    // The stored direction points at the light; scripts get back the direction they gave.
    x = -s.direction[index][0], y = -s.direction[index][1], z = -s.direction[index][2], w = 1.0;
  } else {
    x = s.positionRange[index][0], y = s.positionRange[index][1], z = s.positionRange[index][2];
    w = s.positionRange[index][3];
  }
  // The order is what scripts index by: enabled, kind, x, y, z, the fourth component, colour. That
  // fourth slot is a fixed 1.0 for a directional light and the stored fourth value of
  // positionRange for others.
  const double values[7] = {s.enabled[index], static_cast<double>(s.kind[index]), x, y, z, w,
                            static_cast<double>(Light_GetColourWord(index))};
  // By now both checks have passed and the values sit in a local array, so the old result can be
  // released.
  RValue_Free(&result);
  Array_CreateRealsFrom(&result, 7, values);
}

void F_DrawSetLighting(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  Light_SetLighting(QnGetBool(args, 0));
}

void F_DrawGetLighting(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  LightFn_SetReal(result, g_LightState.lightingEnabled ? 1.0 : 0.0);
}
