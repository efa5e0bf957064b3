// Graphics_Matrix: the transform store and matrix arithmetic (see the header).
#include "Files/Graphics/Graphics_Matrix.h"

#include <cmath>
#include <cstring>

#include "Files/Graphics_API/DirectX11/GR_D3D.h"
#include "Files/Graphics_API/DirectX11/StateManagerM.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"

// Keeps the view, projection and world matrices with the two products derived from them, and
// supplies the arithmetic that builds, multiplies and inverts such matrices. A setter flushes the
// pending batch, copies its input into the store, recomputes the products and marks the constants
// dirty, in that order. The builders and the multiply and inverse routines work on the caller's
// arrays alone, so a built matrix takes effect only once it is passed to a setter.
MatrixStore g_MatrixStore;

namespace {

constexpr float kMatrixDegreesToRadians = 0.017453292f;

struct MatrixVec3 {
  float x, y, z;
};

// Operand order matters: swapping a and b negates the result, which would mirror an axis built
// from it.
MatrixVec3 Matrix_Cross(MatrixVec3 a, MatrixVec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float Matrix_Dot(MatrixVec3 a, MatrixVec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The vector must have a nonzero length, since the division is unconditional.
MatrixVec3 Matrix_Normalise(MatrixVec3 v) {
  const float length = std::sqrt(Matrix_Dot(v, v));
  return {v.x / length, v.y / length, v.z / length};
}

// World-view must be current before the second product reads it. Passing false reuses the stored
// one, which is right only when neither world nor view has changed.
void Matrix_Products(bool worldView) {
  float(*m)[16] = g_MatrixStore.m;
  if (worldView) Matrix_Multiply(m[kMatrixWorldView], m[kMatrixWorld], m[kMatrixView]);
  Matrix_Multiply(m[kMatrixWorldViewProjection], m[kMatrixWorldView], m[kMatrixProjection]);
}

// The constants the shaders read changed: the built-in shaders' buffer is uploaded before the
// next draw (a user shader reads the store itself when a draw is prepared).
void Matrix_MarkConstants() { g_StateManager.dirty |= kStateDirtyMatrices; }

}  // namespace

void Graphics_ResetMatrices() {
  // The two products are reset along with their factors and need no recomputing, because identity
  // times identity is identity.
  for (float(&m)[16] : g_MatrixStore.m) Matrix_Identity(m);
  g_MatrixStore.viewProjectionChanged = true;
}

void Graphics_SetMatrix(int index, const float m[16]) {
  if (!GR_D3D_Device()) return;
  // Vertices already batched belong to the old transform, so they have to go out before the store
  // is overwritten.
  VertexBuilder_Flush();
  memcpy(g_MatrixStore.m[index], m, sizeof(float) * 16);
  Matrix_Products(true);
  Matrix_MarkConstants();
  // A world change leaves view and projection alone, so it does not raise this flag.
  if (index == kMatrixView || index == kMatrixProjection) g_MatrixStore.viewProjectionChanged = true;
}

// Replacing several matrices here costs one flush and one round of products, where separate
// Graphics_SetMatrix calls would repeat both.
void Graphics_SetMatrices(const float* world, const float* view, const float* projection) {
  if (!GR_D3D_Device()) return;
  VertexBuilder_Flush();
  float(*m)[16] = g_MatrixStore.m;
  if (world) memcpy(m[kMatrixWorld], world, sizeof(float) * 16);
  if (view) memcpy(m[kMatrixView], view, sizeof(float) * 16);
  if (projection) memcpy(m[kMatrixProjection], projection, sizeof(float) * 16);
  if (view || projection) g_MatrixStore.viewProjectionChanged = true;
  // With only a projection given, world x view still holds and is not multiplied again.
  Matrix_Products(view || world);
  Matrix_MarkConstants();
}

void Graphics_GetMatrix(int index, float out[16]) { memcpy(out, g_MatrixStore.m[index], sizeof(float) * 16); }

// Points into the live store, so the values seen through it change with later setter calls; use
// Graphics_GetMatrix for a snapshot.
const float* Graphics_GetMatrixPtr(int index) { return g_MatrixStore.m[index]; }

void Matrix_Identity(float out[16]) {
  memset(out, 0, sizeof(float) * 16);
  out[0] = out[5] = out[10] = out[15] = 1.0f;
}

void Matrix_Multiply(float out[16], const float a[16], const float b[16]) {
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      out[i * 4 + j] = a[i * 4] * b[j] + a[i * 4 + 1] * b[4 + j] + a[i * 4 + 2] * b[8 + j] + a[i * 4 + 3] * b[12 + j];
    }
  }
}

void Matrix_MultiplySafe(float out[16], const float a[16], const float b[16]) {
  for (int i = 0; i < 4; ++i) {
    // The row of a is saved before out overwrites it. Rows of b are read again for each later row,
    // so out still must not be b.
    const float row[4] = {a[i * 4], a[i * 4 + 1], a[i * 4 + 2], a[i * 4 + 3]};
    for (int j = 0; j < 4; ++j) {
      out[i * 4 + j] = row[0] * b[j] + row[1] * b[4 + j] + row[2] * b[8 + j] + row[3] * b[12 + j];
    }
  }
}

// Eye and target must differ, and up must not be parallel to the line between them, or an axis has
// zero length. For eye (0, 0, -10), target at the origin and up (0, 1, 0), the axes come out as x,
// y and z themselves and out[14] is 10, so the origin lands 10 units ahead.
void Matrix_BuildLookAt(float out[16], float ex, float ey, float ez, float tx, float ty, float tz, float ux, float uy,
                        float uz) {
  const MatrixVec3 eye = {ex, ey, ez};
  const MatrixVec3 z = Matrix_Normalise({tx - ex, ty - ey, tz - ez});
  const MatrixVec3 up = Matrix_Normalise({ux, uy, uz});
  const MatrixVec3 x = Matrix_Normalise(Matrix_Cross(up, z));
  const MatrixVec3 y = Matrix_Normalise(Matrix_Cross(z, x));
  // The axes fill the columns because vectors multiply from the left; the last row moves the eye
  // to the origin.
  const float m[16] = {x.x, y.x, z.x, 0.0f, x.y, y.y, z.y, 0.0f, x.z, y.z, z.z, 0.0f,
                       -Matrix_Dot(x, eye), -Matrix_Dot(y, eye), -Matrix_Dot(z, eye), 1.0f};
  memcpy(out, m, sizeof m);
}

void Matrix_BuildOrtho(float out[16], float width, float height, float zNear, float zFar) {
  Matrix_Identity(out);
  // A degenerate volume leaves the identity in out instead of dividing by zero.
  if (width == 0.0f || height == 0.0f || zNear == zFar) return;
  out[0] = 2.0f / width;
  out[5] = 2.0f / height;
  // With zNear 1 and zFar 101, out[10] is 0.01 and out[14] is -0.01, so z 1 maps to 0 and z 101 to
  // 1.
  out[10] = 1.0f / (zFar - zNear);
  out[14] = zNear / (zNear - zFar);
}

// Width and height are the view's size at the near plane, hence the factor zNear in both scales.
void Matrix_BuildPerspective(float out[16], float width, float height, float zNear, float zFar) {
  Matrix_Identity(out);
  if (width == 0.0f || height == 0.0f || zNear == zFar) return;
  // Clears the identity's out[15] too; it must be 0 so that w is exactly the view-space z.
  memset(out, 0, sizeof(float) * 16);
  out[0] = 2.0f * zNear / width;
  out[5] = 2.0f * zNear / height;
  out[10] = zFar / (zFar - zNear);
  out[14] = -zNear * zFar / (zFar - zNear);
  // Copies z into w for the perspective divide. With zNear 1 and zFar 2, z 2 gives (2 x 2 - 2) / 2
  // = 1, and z 1 gives 0.
  out[11] = 1.0f;
}

void Matrix_BuildPerspectiveFov(float out[16], float fov, float aspect, float zNear, float zFar) {
  Matrix_Identity(out);
  if (fov == 0.0f || aspect == 0.0f || zNear == zFar) return;
  // The fov is the full vertical angle in radians. At a right angle s is 1, and an aspect of 2
  // then halves the horizontal scale.
  const float s = 1.0f / std::tan(fov / 2.0f);
  memset(out, 0, sizeof(float) * 16);
  out[0] = s / aspect;
  out[5] = s;
  out[10] = zFar / (zFar - zNear);
  out[14] = -zNear * zFar / (zFar - zNear);
  out[11] = 1.0f;
}

void Matrix_BuildRotationZ(float out[16], float degrees) {
  const float a = degrees * kMatrixDegreesToRadians;
  const float c = std::cos(a);
  const float s = std::sin(a);
  Matrix_Identity(out);
  out[0] = c;
  // At 90 degrees the row vector (1, 0) becomes (0, -1), which is a counter-clockwise turn where y
  // points down.
  out[1] = -s;
  out[4] = s;
  out[5] = c;
}

// Inverts through the adjugate: inv collects the transposed cofactors, which are then divided by
// the determinant. They go to a local array because each one reads elements of m that must still
// be original.
bool Matrix_Inverse(float m[16]) {
  float inv[16];
  inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
           m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
  inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
           m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
  inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
           m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
  inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
            m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
  inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
           m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
  inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
           m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
  inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
           m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
  inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
            m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
  inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
           m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
  inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
           m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
  inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
            m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
  inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
            m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
  inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
           m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
  inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
           m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
  inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
            m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
  inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
            m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
  // Row 0 of m times column 0 of inv gives the determinant. For a diagonal of 2, 2, 2, 1, inv[0]
  // is 4, det is 8 and the new m[0] is 0.5.
  const float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
  // Only an exact zero is refused; a nearly singular matrix is still inverted and can yield very
  // large values.
  if (det == 0.0f) return false;
  for (int i = 0; i < 16; ++i) m[i] = inv[i] / det;
  return true;
}
