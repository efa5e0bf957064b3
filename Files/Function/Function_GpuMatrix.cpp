// Function_GpuMatrix: the matrix built-ins and the scripts' matrix stack. Matrices cross the script
// boundary as arrays of 16 reals, row by row, used with row vectors; this file converts between
// those arrays and the device's float matrices and checks every array before reading it.
// Threads: main thread only.
#include <cmath>
#include <cstring>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_ArgPad.h"
#include "Files/Function/Function_Gpu.h"
#include "Files/Graphics/Graphics_DrawResult.h"
#include "Files/Graphics/Graphics_Frame.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_MatrixStack.h"

namespace {

constexpr int32_t kMatrixFnElements = 16;
constexpr int32_t kMatrixFnVertexElements = 4;
// Highest matrix type accepted. The checks compare as unsigned, so a type of -1 becomes 4294967295
// and fails the same test.
constexpr uint32_t kMatrixFnTypeLast = 2;
// Pi divided by 180: an angle of 180 degrees becomes about 3.1415927 radians.
constexpr float kMatrixFnDegToRad = 0.017453292f;

// An array value: the whole kind word must say array, flags included.
bool MatrixFn_IsArray(const RValue* v) { return v->kind == VALUE_ARRAY && v->pRefArray != nullptr; }

// The length must match exactly, so a longer array fails too. The array test comes first because
// the length is read through pRefArray.
bool MatrixFn_IsMatrix(const RValue* v, int32_t length = kMatrixFnElements) {
  return MatrixFn_IsArray(v) && v->pRefArray->length == length;
}

// The first 16 elements as floats: reals as they are, other kinds converted.
void MatrixFn_Read(const RValue* v, float out[16]) {
  // Nothing is checked here: the caller must already know that v is an array with at least 16
  // elements.
  const RValue* items = v->pRefArray->items;
  for (int32_t i = 0; i < kMatrixFnElements; ++i) {
    const RValue* e = &items[i];
    // Narrowing to float loses digits, so a script's 0.1 comes back from a round trip as about
    // 0.10000000149.
    out[i] = static_cast<float>(RValue_Kind(e) == VALUE_REAL ? e->val : RValue_RealOf(e));
  }
}

// Overwrites elements of the array the script passed in and does not replace the array itself. The
// caller must have checked that it holds at least n elements.
void MatrixFn_WriteInto(RValue* target, const float* values, int32_t n) {
  RValue* items = target->pRefArray->items;
  for (int32_t i = 0; i < n; ++i) RValue_SetReal(&items[i], static_cast<double>(values[i]));
}

// n may be at most 16, the size of the local buffer; the callers pass 3, 4 or 16. The values are
// widened into that buffer before result is released.
void MatrixFn_NewArray(RValue& result, const float* values, int32_t n) {
  double reals[kMatrixFnElements];
  for (int32_t i = 0; i < n; ++i) reals[i] = values[i];
  RValue_Free(&result);
  Array_CreateRealsFrom(&result, n, reals);
}

// Hands a matrix back: into the optional result array argument (which must hold exactly 16
// elements; the result stays undefined), or as a new array.
void MatrixFn_Return(RValue& result, int argc, RValue* args, int resultArg, const float m[16], const char* name) {
  // resultArg is the index just past the required arguments. For matrix_build it is 9: ten
  // arguments make args[9] the target, while nine skip this branch, so args[9] is not read when it
  // was not passed.
  if (argc > resultArg) {
    if (!MatrixFn_IsMatrix(&args[resultArg])) {
      Error_Show("%s::Illegal result matrix, expecting an array with 16 elements", name);
      return;
    }
    MatrixFn_WriteInto(&args[resultArg], m, kMatrixFnElements);
    return;
  }
  MatrixFn_NewArray(result, m, kMatrixFnElements);
}

// The two counts are the call without and with the result array. Callers run this before reading
// any argument, so the fixed indexes they use afterwards are within argc.
bool MatrixFn_CountIs(int argc, int a, int b, const char* name) {
  if (argc == a || argc == b) return true;
  Error_Show("%s::Illegal argument count expected %d or %d got %d", name, a, b, argc);
  return false;
}

}  // namespace

void F_MatrixBuildIdentity(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  float m[16];
  Matrix_Identity(m);
  MatrixFn_NewArray(result, m, kMatrixFnElements);
}

void F_MatrixBuild(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  if (!MatrixFn_CountIs(argc, 9, 10, "matrix_build")) return;
  const float x = QnGetFloat(args, 0), y = QnGetFloat(args, 1), z = QnGetFloat(args, 2);
  // The angles are negated before the sines and cosines are taken. With unit scales and no
  // translation, a z angle of 90 gives sz = -1 and cz = 0, and the point (1, 0, 0) goes to (0, -1,
  // 0).
  const float ax = -QnGetFloat(args, 3) * kMatrixFnDegToRad;
  const float ay = -QnGetFloat(args, 4) * kMatrixFnDegToRad;
  const float az = -QnGetFloat(args, 5) * kMatrixFnDegToRad;
  const float kx = QnGetFloat(args, 6), ky = QnGetFloat(args, 7), kz = QnGetFloat(args, 8);
  const float sx = std::sin(ax), cx = std::cos(ax), sy = std::sin(ay), cy = std::cos(ay);
  const float sz = std::sin(az), cz = std::cos(az);
  // With row vectors the rotation about y applies first, then x, then z. The scales multiply whole
  // columns, so they act on the rotated point, and the translation in the last row is added
  // unscaled.
  const float m[16] = {(cz * cy - sx * sz * sy) * kx, (sz * cy + sx * cz * sy) * ky, -sy * cx * kz, 0.0f,
                       -sz * cx * kx, cz * cx * ky, sx * kz, 0.0f,
                       (sx * sz * cy + cz * sy) * kx, (sz * sy - sx * cz * cy) * ky, cy * cx * kz, 0.0f,
                       x, y, z, 1.0f};
  MatrixFn_Return(result, argc, args, 9, m, "matrix_build");
}

void F_MatrixBuildLookAt(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  if (!MatrixFn_CountIs(argc, 9, 10, "matrix_build_lookat")) return;
  float v[9];
  for (int i = 0; i < 9; ++i) v[i] = QnGetFloat(args, i);
  float m[16];
  Matrix_BuildLookAt(m, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
  MatrixFn_Return(result, argc, args, 9, m, "matrix_build_lookat");
}

void F_MatrixBuildProjectionOrtho(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  if (!MatrixFn_CountIs(argc, 4, 5, "matrix_build_projection_ortho")) return;
  float m[16];
  Matrix_BuildOrtho(m, QnGetFloat(args, 0), QnGetFloat(args, 1), QnGetFloat(args, 2), QnGetFloat(args, 3));
  MatrixFn_Return(result, argc, args, 4, m, "matrix_build_projection_ortho");
}

void F_MatrixBuildProjectionPerspective(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  if (!MatrixFn_CountIs(argc, 4, 5, "matrix_build_projection_perspective")) return;
  const float w = QnGetFloat(args, 0), h = QnGetFloat(args, 1);
  // Refused before the matrix is built; result and any result array stay untouched. Negative sizes
  // pass this test.
  if (w == 0.0f || h == 0.0f) {
    Error_Show("matrix_build_projection_perspective() - can't have width or height of zero");
    return;
  }
  float m[16];
  Matrix_BuildPerspective(m, w, h, QnGetFloat(args, 2), QnGetFloat(args, 3));
  MatrixFn_Return(result, argc, args, 4, m, "matrix_build_projection_perspective");
}

void F_MatrixBuildProjectionPerspectiveFov(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  if (!MatrixFn_CountIs(argc, 4, 5, "matrix_build_projection_perspective_fov")) return;
  const float fov = QnGetFloat(args, 0), aspect = QnGetFloat(args, 1);
  if (fov == 0.0f || aspect == 0.0f) {
    Error_Show("matrix_build_projection_perspective_fov() - can't have fov or aspect of zero");
    return;
  }
  float m[16];
  // Only the field of view is an angle: 60 degrees is passed on as about 1.0472 radians, and the
  // aspect goes through unchanged.
  Matrix_BuildPerspectiveFov(m, fov * kMatrixFnDegToRad, aspect, QnGetFloat(args, 2), QnGetFloat(args, 3));
  MatrixFn_Return(result, argc, args, 4, m, "matrix_build_projection_perspective_fov");
}

void F_MatrixGet(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  if (!MatrixFn_CountIs(argc, 1, 2, "matrix_get")) return;
  const auto type = static_cast<uint32_t>(QnGetInt32(args, 0));
  // The type is checked before it is passed to Graphics_GetMatrix, so only 0, 1 and 2 get there.
  if (type > kMatrixFnTypeLast) {
    Error_Show("Illegal matrix type");
    return;
  }
  float m[16];
  Graphics_GetMatrix(static_cast<int>(type), m);
  MatrixFn_Return(result, argc, args, 1, m, "matrix_get");
}

void Matrix_SetFromValue(int32_t type, const RValue* value) {
  // Type, kind and length are all checked before the first Graphics_SetMatrix call, so a refused
  // value cannot leave the device half changed. The array and length tests are separate so that
  // each has its own message.
  if (static_cast<uint32_t>(type) > kMatrixFnTypeLast) {
    Error_Show("Illegal matrix type");
    return;
  }
  if (!MatrixFn_IsArray(value)) {
    Error_Show("Illegal argument type, expecting matrix");
    return;
  }
  if (value->pRefArray->length != kMatrixFnElements) {
    Error_Show("Illegal matrix");
    return;
  }
  float m[16];
  MatrixFn_Read(value, m);
  // The world matrix plays no part in the view area, so this case ends without updating it.
  if (type == kMatrixWorld) {
    Graphics_SetMatrix(kMatrixWorld, m);
    return;
  }
  // The device's projection runs y downwards; the view area is derived from a camera's projection,
  // which runs it upwards. Without the turn back a matrix_get / matrix_set round trip of either
  // matrix would read as a view turned by 180 degrees.
  static const float kFlipY[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // Multiplying by kFlipY on the right negates the second column, so an element 5 of -2 becomes 2.
  // The turned copy goes only to Graphics_UpdateViewArea; the device keeps the matrix as the
  // script gave it.
  float cameraProjection[16];
  if (type == kMatrixProjection) {
    Graphics_SetMatrix(kMatrixProjection, m);
    Matrix_Multiply(cameraProjection, m, kFlipY);
    Graphics_UpdateViewArea(Graphics_GetMatrixPtr(kMatrixView), cameraProjection, nullptr, nullptr);
  } else {
    // A view change needs the projection already set, so it is read back and turned the same way.
    // The view area therefore follows both matrices, whichever was set last.
    Matrix_Multiply(cameraProjection, Graphics_GetMatrixPtr(kMatrixProjection), kFlipY);
    Graphics_SetMatrix(kMatrixView, m);
    Graphics_UpdateViewArea(m, cameraProjection, nullptr, nullptr);
  }
}

void F_MatrixSet(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 2, &pad);
  Matrix_SetFromValue(QnGetInt32(args, 0), &args[1]);
}

void F_MatrixMultiply(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  if (argc != 2 && argc != 3) {
    Error_Show("Illegal argument count expected 2 or 3 got %d", argc);
    return;
  }
  if (!MatrixFn_IsArray(&args[0]) || !MatrixFn_IsArray(&args[1])) {
    Error_Show("Illegal argument type expected array");
    return;
  }
  if (!MatrixFn_IsMatrix(&args[0]) || !MatrixFn_IsMatrix(&args[1])) {
    Error_Show("Illegal matrix expected array with 16 elements");
    return;
  }
  // Both operands are copied into locals before anything is written, so a script may pass one of
  // them as the result array as well.
  float a[16], b[16], m[16];
  MatrixFn_Read(&args[0], a);
  MatrixFn_Read(&args[1], b);
  Matrix_Multiply(m, a, b);
  MatrixFn_Return(result, argc, args, 2, m, "matrix_multiply");
}

void F_MatrixInverse(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  if (argc != 1 && argc != 2) {
    Error_Show("matrix_inverse: Illegal argument count expected 1 got %d", argc);
    return;
  }
  if (!MatrixFn_IsArray(&args[0])) {
    Error_Show("matrix_inverse: Illegal argument type expected array");
    return;
  }
  if (!MatrixFn_IsMatrix(&args[0])) {
    Error_Show("matrix_inverse: Illegal matrix expected array with 16 elements");
    return;
  }
  float m[16];
  MatrixFn_Read(&args[0], m);
  // The inversion works on the local copy. When it returns false, neither the source array nor the
  // result is changed, and no error is raised here.
  if (!Matrix_Inverse(m)) return;
  MatrixFn_Return(result, argc, args, 1, m, "matrix_inverse");
}

void F_MatrixTransformVertex(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  // Any other count returns without an error and leaves result as it was.
  if (argc < 4 || argc > 6) return;
  // The matrix is read as 16 elements, so a shorter array is refused rather than read past its end.
  if (!MatrixFn_IsArray(&args[0]) || args[0].pRefArray->length < kMatrixFnElements) {
    Error_Show("Illegal argument type");
    return;
  }
  float m[16];
  MatrixFn_Read(&args[0], m);
  const float x = QnGetFloat(args, 1), y = QnGetFloat(args, 2), z = QnGetFloat(args, 3);
  if (argc == 4) {
    // The short form takes w as 1, drops the fourth component and does not divide by it. With an
    // identity matrix whose element 12 is 10, the vertex (1, 2, 3) gives (11, 2, 3).
    const float v[3] = {x * m[0] + y * m[4] + z * m[8] + m[12], x * m[1] + y * m[5] + z * m[9] + m[13],
                        x * m[2] + y * m[6] + z * m[10] + m[14]};
    MatrixFn_NewArray(result, v, 3);
    return;
  }
  // The last argument is the result array when it is one; w is argument 4 when that is not it.
  RValue* out = MatrixFn_IsArray(&args[argc - 1]) ? &args[argc - 1] : nullptr;
  // At least five arguments are present here, so args[4] exists. With five and an array last,
  // args[4] is the result array and w falls back to 1. With six, args[4] is w, and passing
  // undefined there also gives 1.
  const bool wGiven = !(out == &args[4]) && args[4].kind != VALUE_UNDEFINED;
  const float w = wGiven ? QnGetFloat(args, 4) : 1.0f;
  // w scales the translation row, so w = 0 transforms a direction: a matrix that only moves x by
  // 10 leaves (1, 2, 3) where it is and returns 0 as the fourth component.
  const float v[4] = {x * m[0] + y * m[4] + z * m[8] + w * m[12], x * m[1] + y * m[5] + z * m[9] + w * m[13],
                      x * m[2] + y * m[6] + z * m[10] + w * m[14], x * m[3] + y * m[7] + z * m[11] + w * m[15]};
  if (out == nullptr) {
    MatrixFn_NewArray(result, v, kMatrixFnVertexElements);
    return;
  }
  if (out->pRefArray->length != kMatrixFnVertexElements) {
    Error_Show("matrix_transform_vertex::Illegal result matrix, expecting an array with 4 elements");
    return;
  }
  MatrixFn_WriteInto(out, v, kMatrixFnVertexElements);
}

// ---- Matrix stack ----------------------------------------------------------------------------

void F_MatrixStackPush(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  MatrixStack& s = g_MatrixStack;
  // depth is the index of the top entry and not a count, so entry 0 is the bottom. Testing before
  // the increment keeps the index at or below kMatrixStackTop.
  if (s.depth >= kMatrixStackTop) {
    Error_Show("matrix_stack_push() - stack is full");
    return;
  }
  ++s.depth;
  float* top = s.entries[s.depth];
  const float* below = s.entries[s.depth - 1];
  // Without an argument the top is duplicated, so a later matrix_stack_set changes the copy and a
  // pop brings back the matrix below.
  if (argc < 1) {
    memcpy(top, below, sizeof(float) * kMatrixFnElements);
    return;
  }
  if (!MatrixFn_IsArray(&args[0])) {
    Error_Show("matrix_stack_push() - argument must be matrix");
    return;
  }
  if (!MatrixFn_IsMatrix(&args[0])) {
    Error_Show("matrix_stack_push() - matrix not valid");
    return;
  }
  float m[16];
  MatrixFn_Read(&args[0], m);
  // The new matrix applies first, then everything pushed before it.
  Matrix_Multiply(top, m, below);
}

void F_MatrixStackPop(RValue&, QnObjectBase*, QnObjectBase*, int, RValue*) {
  // A pop at the bottom takes depth from 0 to -1, and the stack is then cleared instead of an
  // error being raised.
  if (--g_MatrixStack.depth < 0) MatrixStack_Clear();
}

void F_MatrixStackSet(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  if (argc != 1 || !MatrixFn_IsArray(&args[0])) {
    Error_Show("matrix_stack_set() - expects matrix");
    return;
  }
  if (!MatrixFn_IsMatrix(&args[0])) {
    Error_Show("matrix_stack_set() - Illegal matrix");
    return;
  }
  // Replaces the top entry outright. Unlike a push with a matrix, it does not combine the new one
  // with the entry below, and depth stays the same.
  MatrixFn_Read(&args[0], g_MatrixStack.entries[g_MatrixStack.depth]);
}

void F_MatrixStackClear(RValue&, QnObjectBase*, QnObjectBase*, int, RValue*) { MatrixStack_Clear(); }

void F_MatrixStackTop(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  // The script gets a new array of reals, so changing its elements does not alter the stack entry.
  MatrixFn_NewArray(result, g_MatrixStack.entries[g_MatrixStack.depth], kMatrixFnElements);
}

void F_MatrixStackIsEmpty(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  RValue_Free(&result);
  // The bottom entry counts as empty: the answer is 1 at depth 0, although matrix_stack_top still
  // returns a matrix there.
  RValue_InitReal(&result, g_MatrixStack.depth == 0 ? 1.0 : 0.0);
  result.flags = 0;
}
