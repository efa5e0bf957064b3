// Function_Shader: the shader and texture-stage built-ins, registered together under the label
// "Shaders.." (before the vertex-format built-ins): choosing the shader for the following draws,
// finding uniform and sampler handles, setting uniforms from numbers, arrays and byte buffers,
// and binding textures to the stages a shader samples.
//
// Every uniform setter first applies a pending shader change, so values land in the shader the
// next draw uses; a handle is an index into that shader's uniform table, and one it does not have
// is ignored without a report. Texture values are resolved through the texture table and its
// registry of page entries, never taken for addresses.
// Threads: main thread only.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_ArgPad.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/DirectX11/ShaderM.h"
#include "Files/Graphics_API/DirectX11/TexturesM.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"

// ---- File-local helpers ---------------------------------------------------------------------------

namespace {

// Four rows of four floats. It sizes the local matrix and splits script arrays into whole
// matrices.
constexpr int32_t kShaderFnMatrixFloats = 16;

// Several built-ins call this twice, first for a default and then for the answer, so the earlier
// value is released each time.
void ShaderFn_SetReal(RValue& result, double value) {
  RValue_Free(&result);
  RValue_InitReal(&result, value);
  result.flags = 0;
}

// The shader slot an argument names (reported when out of range): -1 when none.
int32_t ShaderFn_Slot(RValue* args, int n) {
  // Callers hand this straight to Shader_Get and test the pointer they get back.
  return QnGetRef(args, n, kRefTypeShader, Shader_Count(), nullptr, false, false);
}

// The uniform setters run against the shader that the next draw uses.
void ShaderFn_ApplyPending() {
  // The flush must come before the apply: vertices already batched belong to the shader in use so
  // far and would otherwise be drawn with the new one. With no change pending, the batch is left
  // alone here.
  if (!Shader_ChangePending()) return;
  VertexBuilder_Flush();
  Shader_Apply();
}

// The array argument, or null after the report of a wrong kind or an empty array.
RefArray* ShaderFn_Array(RValue* args, int n) {
  if (RValue_Kind(&args[n]) != VALUE_ARRAY || args[n].pRefArray == nullptr) {
    Error_Show("Illegal argument type");
    return nullptr;
  }
  RefArray* array = args[n].pRefArray;
  // Past this test a caller can size a vector from the length and know that it has at least one
  // element.
  if (array->length <= 0) {
    Error_Show("Illegal array count");
    return nullptr;
  }
  return array;
}

// The count is not checked against the array, so callers must pass a value from zero to
// array->length.
std::vector<float> ShaderFn_Floats(RefArray* array, int32_t count) {
  std::vector<float> out(static_cast<size_t>(count));
  // The array's items are read as if they were an argument list, with i as the argument number, so
  // elements convert by the same rules as plain arguments.
  for (int32_t i = 0; i < count; ++i) out[static_cast<size_t>(i)] = QnGetFloat(array->items, i);
  return out;
}

// The texture of a script value: a ready texture id, or a registered page entry's texture. Answers
// how it resolved.
enum class ShaderFnTexture { kNone, kTexture, kUnchanged };

// The value is tested in order: -1 is no texture, 0 up to the texture count is an id, and the rest
// is looked up as a page entry. Failures differ by route: an id that cannot be loaded answers
// kNone, a failed entry answers kUnchanged. The out pointer is set only to be used with kTexture.
ShaderFnTexture ShaderFn_ResolveTexture(int64_t value, GR_Texture** out) {
  *out = nullptr;
  if (value == -1) return ShaderFnTexture::kNone;
  if (value >= 0 && value < GR_Texture_Count()) {
    const int32_t id = static_cast<int32_t>(value);
    if (!GR_Texture_EnsureLoaded(id, true, false, false, true)) return ShaderFnTexture::kNone;
    *out = GR_Texture_Get(id, true, false, false, true);
    return *out != nullptr ? ShaderFnTexture::kTexture : ShaderFnTexture::kNone;
  }
  const uint8_t* entry = GR_Texture_EntryFromValue(value);
  if (entry == nullptr) return ShaderFnTexture::kUnchanged;
  const int32_t id = GR_Texture_EntryTexture(entry);
  // From here a failure means that the caller keeps what it had, unlike the id route above.
  if (!GR_Texture_EnsureLoaded(id, true, false, false, true)) return ShaderFnTexture::kUnchanged;
  *out = GR_Texture_Get(id, true, false, false, true);
  return *out != nullptr ? ShaderFnTexture::kTexture : ShaderFnTexture::kUnchanged;
}

// ---- Choosing a shader --------------------------------------------------------------------------------

void F_ShaderSet(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  // From the next line on, args is the list the helper returns, asked to hold at least one
  // argument. The pad stays in the same scope so that it outlives every use of args.
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  Shader_SetById(RefValue_IndexOf(QnGetRefValue(args, 0, kRefTypeShader, false)));
}

void F_ShaderGetName(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  const CShader* s = Shader_Get(ShaderFn_Slot(args, 0));
  // With no such shader the result is left as it came in; no default is written.
  if (s == nullptr) return;
  RValue_Free(&result);
  RValue_InitStringCopy(&result, s->name);
  result.flags = 0;
}

void F_ShaderReset(RValue&, QnObjectBase*, QnObjectBase*, int, RValue*) { Shader_Reset(); }

void F_ShaderCurrent(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  // The requested shader is known only by pointer, so its id is found by comparing it with each
  // slot of the table. A null request skips the loop and ends at -1.
  const CShader* requested = Shader_GetRequested();
  for (int32_t id = 0; requested != nullptr && id < Shader_Count(); ++id) {
    if (Shader_Get(id) != requested) continue;
    RValue_Free(&result);
    // The reference packs the shader type and the id into 64 bits, so scripts get a typed handle
    // and not a bare number.
    result.v64 = RefValue_Make(kRefTypeShader, id);
    result.flags = 0;
    result.kind = VALUE_REF;
    return;
  }
  ShaderFn_SetReal(result, -1.0);
}

void F_ShaderGetUniform(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ShaderFn_SetReal(result, -1.0);
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 2, &pad);
  const CShader* s = Shader_Get(ShaderFn_Slot(args, 0));
  // The index found becomes the handle that scripts later pass to the uniform setters. A shader
  // that does not resolve leaves -1.
  if (s != nullptr) ShaderFn_SetReal(result, Shader_GetUniformIndex(s, QnGetString(args, 1)));
}

void F_ShaderGetSamplerIndex(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ShaderFn_SetReal(result, -1.0);
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 2, &pad);
  const CShader* s = Shader_Get(ShaderFn_Slot(args, 0));
  // Same path as shader_get_uniform, but the name is looked up among the samplers.
  if (s != nullptr) ShaderFn_SetReal(result, Shader_GetSamplerIndex(s, QnGetString(args, 1)));
}

// ---- Setting uniforms ---------------------------------------------------------------------------------

void F_ShaderSetUniformI(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  // This built-in is registered with -1 for its argument count, so it checks for itself that a
  // handle and at least one value are present.
  if (argc < 2) return;
  ShaderFn_ApplyPending();
  const int32_t handle = QnGetInt32(args, 0);
  // The handle is not counted and at most four values are used: argc 3 gives 2 values, argc 7
  // gives 4 and the last two arguments are ignored.
  const int32_t count = std::min(argc - 1, 4);
  int32_t values[4] = {};
  // Each value is read as a real and then cut toward zero, so 2.9 becomes 2 and -2.9 becomes -2.
  for (int32_t i = 0; i < count; ++i) values[i] = static_cast<int32_t>(QnGetReal(args, i + 1));
  Shader_SetUniformI(handle, count, values);
}

void F_ShaderSetUniformF(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  if (argc < 2) return;
  ShaderFn_ApplyPending();
  const int32_t handle = QnGetInt32(args, 0);
  // Same limit as the integer form: one to four components after the handle.
  const int32_t count = std::min(argc - 1, 4);
  float values[4] = {};
  for (int32_t i = 0; i < count; ++i) values[i] = static_cast<float>(QnGetReal(args, i + 1));
  Shader_SetUniformF(handle, count, values);
}

void F_ShaderSetUniformIArray(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 2, &pad);
  // The array is checked before the pending shader is applied, so a rejected call leaves the batch
  // and the pending change as they were.
  RefArray* array = ShaderFn_Array(args, 1);
  if (array == nullptr) return;
  ShaderFn_ApplyPending();
  // Script arrays hold RValues, so the elements are converted into a packed int array before they
  // can be handed on.
  std::vector<int32_t> values(static_cast<size_t>(array->length));
  for (int32_t i = 0; i < array->length; ++i) values[static_cast<size_t>(i)] = QnGetInt32(array->items, i);
  Shader_SetUniformIArray(QnGetInt32(args, 0), array->length, values.data());
}

void F_ShaderSetUniformFArray(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 2, &pad);
  RefArray* array = ShaderFn_Array(args, 1);
  if (array == nullptr) return;
  ShaderFn_ApplyPending();
  // The whole array is converted; its length, not a fixed component count, decides how many floats
  // are sent.
  const std::vector<float> values = ShaderFn_Floats(array, array->length);
  Shader_SetUniformFArray(QnGetInt32(args, 0), array->length, values.data());
}

void F_ShaderSetUniformFBuffer(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 4, &pad);
  const int32_t handle = QnGetInt32(args, 0);
  const int32_t index = QnGetRef(args, 1, kRefTypeBuffer, BufferTable_Length(), nullptr, true, false);
  IBuffer* buffer = GetBuffer(index);
  if (buffer == nullptr) {
    Error_Show("Illegal Buffer Index %d", index);
    return;
  }
  const int32_t offset = QnGetInt32(args, 2);
  // A negative offset has to be refused here, since the range test below would let it pass and the
  // copy would start before the data.
  if (offset < 0) {
    Error_Show("Illegal Buffer Offset %d", offset);
    return;
  }
  const int32_t count = QnGetInt32(args, 3);
  // The sum is done in 64 bits because count * 4 can exceed 32 bits, as with a count of
  // 1073741824. Offset 8 with count 3 needs 20 bytes: a buffer of size 20 passes, one of 19 does
  // not. A buffer without data gets the same report.
  if (count <= 0 || static_cast<int64_t>(offset) + static_cast<int64_t>(count) * 4 > buffer->size ||
      buffer->data == nullptr) {
    Error_Show("Illegal Buffer Count %d. Trying to read outside of the buffer.", count);
    return;
  }
  // The pending shader is applied only after every argument has passed.
  ShaderFn_ApplyPending();
  std::vector<float> values(static_cast<size_t>(count));
  // The bytes are taken as floats without conversion. Copying them out lets the offset be any byte
  // position, since it need not be a multiple of four.
  memcpy(values.data(), buffer->data + offset, static_cast<size_t>(count) * 4);
  Shader_SetUniformFArray(handle, count, values.data());
}

void F_ShaderSetUniformMatrix(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  ShaderFn_ApplyPending();
  float world[kShaderFnMatrixFloats];
  // No matrix comes from the script: the uniform gets the world matrix as it stands at this call.
  Graphics_GetMatrix(kMatrixWorld, world);
  Shader_SetUniformMatrices(QnGetInt32(args, 0), 1, world);
}

void F_ShaderSetUniformMatrixArray(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 2, &pad);
  RefArray* array = ShaderFn_Array(args, 1);
  if (array == nullptr) return;
  // ShaderFn_Array refuses only empty arrays, so fewer than 16 elements, which would give zero
  // matrices, are refused here.
  if (array->length < kShaderFnMatrixFloats) {
    Error_Show("Illegal array count");
    return;
  }
  ShaderFn_ApplyPending();
  // Integer division keeps whole matrices: 40 elements give 2 matrices and 32 floats, and the last
  // 8 elements are ignored.
  const int32_t matrices = array->length / kShaderFnMatrixFloats;
  const std::vector<float> values = ShaderFn_Floats(array, matrices * kShaderFnMatrixFloats);
  Shader_SetUniformMatrices(QnGetInt32(args, 0), matrices, values.data());
}

// ---- Queries ------------------------------------------------------------------------------------------

void F_ShaderIsCompiled(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ShaderFn_SetReal(result, 0.0);
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  const CShader* s = Shader_Get(ShaderFn_Slot(args, 0));
  // A shader that does not resolve answers 0, the same as one with an error.
  ShaderFn_SetReal(result, s != nullptr && !s->has_error ? 1.0 : 0.0);
}

void F_ShadersAreSupported(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) { ShaderFn_SetReal(result, 1.0); }

// ---- Texture stages -------------------------------------------------------------------------------------

void F_TextureSetStage(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 2, &pad);
  // References are refused before the flush, so the stage and the batch stay as they were.
  if (RValue_Kind(&args[1]) == VALUE_REF) {
    Error_Show("texture_set_stage argument 2 incorrect type (ref) expecting a Number or Pointer");
    return;
  }
  const int32_t stage = QnGetInt32(args, 0);
  const int64_t value = QnGetPtrOrInt(args, 1);
  // Vertices batched so far were meant for the texture bound now, so they are sent before the
  // stage can change. This happens even when the value resolves to kUnchanged.
  VertexBuilder_Flush();
  GR_Texture* texture = nullptr;
  switch (ShaderFn_ResolveTexture(value, &texture)) {
    // Both -1 and an id that cannot be loaded clear the stage.
    case ShaderFnTexture::kNone: GR_D3D_SetTexture(stage, nullptr); break;
    case ShaderFnTexture::kTexture: GR_D3D_SetTexture(stage, texture->device_texture); break;
    case ShaderFnTexture::kUnchanged: break;
  }
}

void ShaderFn_Texel(RValue& result, int argc, RValue* args, bool width) {
  // The answer stays 1.0 when no texture resolves.
  ShaderFn_SetReal(result, 1.0);
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  GR_Texture* texture = nullptr;
  // Only kTexture guarantees a non-null pointer, so both other outcomes leave here.
  if (ShaderFn_ResolveTexture(QnGetPtrOrInt(args, 0), &texture) != ShaderFnTexture::kTexture) return;
  ShaderFn_SetReal(result, width ? texture->inv_width : texture->inv_height);
}

void F_TextureGetTexelWidth(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ShaderFn_Texel(result, argc, args, true);
}

void F_TextureGetTexelHeight(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ShaderFn_Texel(result, argc, args, false);
}

}  // namespace

// ---- Public functions ---------------------------------------------------------------------------------

void Shader_InitFunctions() {
  // The handlers have internal linkage, so scripts reach them through these entries. The last
  // number is the argument count; the two setters given -1 check argc themselves.
  Function_Add("shader_set", F_ShaderSet, 1);
  Function_Add("shader_get_name", F_ShaderGetName, 1);
  Function_Add("shader_reset", F_ShaderReset, 1);
  Function_Add("shader_current", F_ShaderCurrent, 0);
  Function_Add("shader_get_uniform", F_ShaderGetUniform, 2);
  Function_Add("shader_get_sampler_index", F_ShaderGetSamplerIndex, 2);
  Function_Add("shader_set_uniform_i", F_ShaderSetUniformI, -1);
  Function_Add("shader_set_uniform_i_array", F_ShaderSetUniformIArray, 2);
  Function_Add("shader_set_uniform_f", F_ShaderSetUniformF, -1);
  Function_Add("shader_set_uniform_f_array", F_ShaderSetUniformFArray, 2);
  Function_Add("shader_set_uniform_f_buffer", F_ShaderSetUniformFBuffer, 4);
  Function_Add("shader_set_uniform_matrix", F_ShaderSetUniformMatrix, 1);
  Function_Add("shader_set_uniform_matrix_array", F_ShaderSetUniformMatrixArray, 2);
  Function_Add("shader_is_compiled", F_ShaderIsCompiled, 1);
  Function_Add("shaders_are_supported", F_ShadersAreSupported, 0);
  Function_Add("texture_set_stage", F_TextureSetStage, 2);
  Function_Add("texture_get_texel_width", F_TextureGetTexelWidth, 1);
  Function_Add("texture_get_texel_height", F_TextureGetTexelHeight, 1);
}
