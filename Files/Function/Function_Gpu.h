// Function_Gpu: the "3D.." family: the matrix built-ins and the scripts' matrix stack
// (Function_GpuMatrix), the light built-ins (Function_GpuLight), and the GPU state built-ins with
// draw_flush and draw_texture_flush (Function_Gpu), registered together by Gpu_RegisterBuiltins.
// Render-state values keep Direct3D 11's numbering in everything scripts see; the device layer
// maps them to the GL device.
// Threads: main thread only.
#pragma once

#include "Files/Code/Code_Function.h"

// Registers the family's 127 names in their fixed order, sets the draw colour to opaque white and
// puts the identity at the bottom of the matrix stack.
void Gpu_RegisterBuiltins();

#define VL_GPU_BUILTIN(name)                                                                        \
  void name([[maybe_unused]] RValue& result, [[maybe_unused]] QnObjectBase* self,                   \
            [[maybe_unused]] QnObjectBase* other, [[maybe_unused]] int argc, [[maybe_unused]] RValue* args)

// Matrices.
VL_GPU_BUILTIN(F_MatrixBuildIdentity);
VL_GPU_BUILTIN(F_MatrixBuild);
VL_GPU_BUILTIN(F_MatrixBuildLookAt);
VL_GPU_BUILTIN(F_MatrixBuildProjectionOrtho);
VL_GPU_BUILTIN(F_MatrixBuildProjectionPerspective);
VL_GPU_BUILTIN(F_MatrixBuildProjectionPerspectiveFov);
VL_GPU_BUILTIN(F_MatrixGet);
VL_GPU_BUILTIN(F_MatrixSet);
VL_GPU_BUILTIN(F_MatrixMultiply);
VL_GPU_BUILTIN(F_MatrixInverse);
VL_GPU_BUILTIN(F_MatrixTransformVertex);
VL_GPU_BUILTIN(F_MatrixStackPush);
VL_GPU_BUILTIN(F_MatrixStackPop);
VL_GPU_BUILTIN(F_MatrixStackSet);
VL_GPU_BUILTIN(F_MatrixStackClear);
VL_GPU_BUILTIN(F_MatrixStackTop);
VL_GPU_BUILTIN(F_MatrixStackIsEmpty);

// Lights.
VL_GPU_BUILTIN(F_DrawLightDefineDirection);
VL_GPU_BUILTIN(F_DrawLightDefinePoint);
VL_GPU_BUILTIN(F_DrawLightEnable);
VL_GPU_BUILTIN(F_DrawLightDefineAmbient);
VL_GPU_BUILTIN(F_DrawLightGetAmbient);
VL_GPU_BUILTIN(F_DrawLightGet);
VL_GPU_BUILTIN(F_DrawSetLighting);
VL_GPU_BUILTIN(F_DrawGetLighting);

// The matrix type argument's setter behind matrix_set; reports and changes nothing on a bad value.
void Matrix_SetFromValue(int32_t type, const RValue* value);
