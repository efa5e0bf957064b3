// Graphics_Matrix: the device's transform store (view, projection, world and the two products the
// shaders read) and the matrix arithmetic used across the engine.
//
// A matrix is 16 floats row by row; vectors are rows multiplied from the left (v' = v x M), so
// translation sits in row 3. Projections are left-handed with depth 0 (near) to 1 (far); the GL
// device converts at its own boundary, never here.
// Owns: the matrix store and the view-projection-changed flag.
// Does not: upload constants (the state manager does, from the dirty bit set here).
// Threads: main thread only.
#pragma once

#include <cstdint>

constexpr int kMatrixView = 0;
constexpr int kMatrixProjection = 1;
constexpr int kMatrixWorld = 2;
constexpr int kMatrixWorldView = 3;
constexpr int kMatrixWorldViewProjection = 4;
constexpr int kMatrixStoreCount = 5;

struct MatrixStore {
  float m[kMatrixStoreCount][16];
  bool viewProjectionChanged;
};
extern MatrixStore g_MatrixStore;

// Every stored matrix back to the identity (start-up and test fixtures).
void Graphics_ResetMatrices();

// Index 0, 1 or 2. Ignored without a device; flushes the batch, recomputes both products and
// marks the matrix constants dirty.
void Graphics_SetMatrix(int index, const float m[16]);
// Null keeps a matrix.
void Graphics_SetMatrices(const float* world, const float* view, const float* projection);
void Graphics_GetMatrix(int index, float out[16]);
const float* Graphics_GetMatrixPtr(int index);

void Matrix_Identity(float out[16]);
// out = a x b; out must be neither a nor b.
void Matrix_Multiply(float out[16], const float a[16], const float b[16]);
// out = a x b; out may be a.
void Matrix_MultiplySafe(float out[16], const float a[16], const float b[16]);
void Matrix_BuildLookAt(float out[16], float ex, float ey, float ez, float tx, float ty, float tz, float ux, float uy,
                        float uz);
void Matrix_BuildOrtho(float out[16], float width, float height, float zNear, float zFar);
void Matrix_BuildPerspective(float out[16], float width, float height, float zNear, float zFar);
void Matrix_BuildPerspectiveFov(float out[16], float fov, float aspect, float zNear, float zFar);
void Matrix_BuildRotationZ(float out[16], float degrees);
// False, the matrix unchanged, when the determinant is exactly 0.
bool Matrix_Inverse(float m[16]);
