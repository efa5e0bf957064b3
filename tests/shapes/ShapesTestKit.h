// Shared fixture of the drawing tests: the built-ins registered as at start-up, the draw, light,
// matrix-stack and render state as at process start, and calls by name with numbers, undefined,
// arrays and structs as compiled code passes them. The open batch of the vertex batcher can be
// read back as vertices.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_DrawResult.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Light.h"
#include "Files/Graphics/Graphics_MatrixStack.h"
#include "Files/Run/Run_InitFunctions.h"
#include "gpu/GpuTestSupport.h"

namespace shapes_test {

// Argument values a test owns; managed ones are released with the list.
class ScriptArgs {
 public:
  ScriptArgs() = default;
  ScriptArgs(std::initializer_list<double> numbers) {
    for (double d : numbers) R(d);
  }
  ScriptArgs(const ScriptArgs&) = delete;
  ~ScriptArgs() {
    for (int i = 0; i < count_; ++i) RValue_Free(&values_[i]);
  }
  ScriptArgs& R(double d) {
    RValue_InitReal(Next(), d);
    return *this;
  }
  ScriptArgs& U() {
    RValue_InitUndefined(Next());
    return *this;
  }
  ScriptArgs& A(const std::vector<double>& reals) {
    Array_CreateRealsFrom(Next(), static_cast<int32_t>(reals.size()), reals.data());
    return *this;
  }
  // Takes a reference to the value (an array or struct result of another call).
  ScriptArgs& V(const RValue& value) {
    RValue* v = Next();
    RValue_CopyConstruct(v, &value);
    return *this;
  }
  RValue& operator[](size_t i) { return values_[i]; }
  int Count() const { return count_; }

 private:
  static constexpr int kMaxArgs = 16;
  RValue* Next() {
    EXPECT_LT(count_, kMaxArgs);
    RValue* v = &values_[count_++];
    v->flags = 0;
    return v;
  }
  RValue values_[kMaxArgs];
  int count_ = 0;
};

// The result of a call, released with it.
struct ScriptResult {
  RValue v;
  ScriptResult() {
    RValue_InitUndefined(&v);
    v.flags = 0;
  }
  ScriptResult(const ScriptResult&) = delete;
  ~ScriptResult() { RValue_Free(&v); }
  uint32_t Kind() const { return RValue_Kind(&v); }
  double Real() const { return Kind() == VALUE_REAL ? v.val : -12345.0; }
};

// The elements of an array value as reals (empty for anything else).
inline std::vector<double> ArrayReals(const RValue& v) {
  std::vector<double> out;
  if (RValue_Kind(&v) != VALUE_ARRAY || v.pRefArray == nullptr) return out;
  for (int32_t i = 0; i < v.pRefArray->length; ++i) out.push_back(v.pRefArray->items[i].val);
  return out;
}

// Calls the built-in registered under the name the way compiled code does.
inline void CallInto(ScriptResult& result, const char* name, ScriptArgs& args) {
  const int32_t index = Function_FindBuiltIn(name);
  ASSERT_GE(index, 0) << name;
  std::vector<RValue*> pointers;
  for (int i = 0; i < args.Count(); ++i) pointers.push_back(&args[i]);
  Function_CallByIndex(nullptr, nullptr, result.v, args.Count(), index, pointers.data());
}

class ShapesTest : public GpuNullFixture {
 protected:
  void SetUp() override {
    GpuNullFixture::SetUp();
    InitVLSFunctions();
    ResetDrawing();
    // The batcher's staging memory grows with the batches it has seen; room for a few thousand
    // vertices lets a test's shapes share one open batch, as they do in a running game.
    VertexBuilder_AllocVerts(kPrimTriangleList, nullptr, kVertexFormatTextured, kWarmVertices);
    VertexBuilder_ReturnVerts(kWarmVertices);
    ClearLog();
  }
  static constexpr int32_t kWarmVertices = 4096;
  void TearDown() override {
    ResetDrawing();
    GpuNullFixture::TearDown();
  }
  static void ResetDrawing() {
    Draw_ResetState();
    Light_ResetState();
    MatrixStack_Reset();
    Error_ClearLast();
  }
  // A call whose result is a real (NaN for any other kind).
  static double Real(const char* name, ScriptArgs&& args = {}) {
    ScriptResult r;
    CallInto(r, name, args);
    return r.Kind() == VALUE_REAL ? r.v.val : std::nan("");
  }
  static std::vector<double> Reals(const char* name, ScriptArgs&& args = {}) {
    ScriptResult r;
    CallInto(r, name, args);
    return ArrayReals(r.v);
  }
  static void Run(const char* name, ScriptArgs&& args = {}) { Run(name, args); }
  // Chained argument lists (ScriptArgs().A(...)) arrive as lvalues.
  static void Run(const char* name, ScriptArgs& args) {
    ScriptResult r;
    CallInto(r, name, args);
  }
  static std::string LastError() { return Error_LastMessage(); }

  // The open batch's textured (24-byte) or coloured (16-byte) vertices.
  std::vector<DrawTexturedVertex> TexturedBatch() {
    int32_t count = 0, prim = 0;
    uint32_t format = 0;
    const void* v = VertexBuilder_PeekBatch(&count, &prim, &format);
    EXPECT_EQ(format, kVertexFormatTextured);
    if (v == nullptr || format != kVertexFormatTextured) return {};
    const auto* t = static_cast<const DrawTexturedVertex*>(v);
    return std::vector<DrawTexturedVertex>(t, t + count);
  }
  std::vector<DrawColourVertex> ColourBatch() {
    int32_t count = 0, prim = 0;
    uint32_t format = 0;
    const void* v = VertexBuilder_PeekBatch(&count, &prim, &format);
    EXPECT_EQ(format, kVertexFormatColour);
    if (v == nullptr || format != kVertexFormatColour) return {};
    const auto* c = static_cast<const DrawColourVertex*>(v);
    return std::vector<DrawColourVertex>(c, c + count);
  }
  int32_t BatchPrim() {
    int32_t count = 0, prim = 0;
    uint32_t format = 0;
    VertexBuilder_PeekBatch(&count, &prim, &format);
    return prim;
  }
  // "Draw <prim> <count>" of every batch drawn since the log was last cleared (the open batch is
  // flushed first).
  std::vector<std::string> Draws() {
    VertexBuilder_Flush();
    std::vector<std::string> out;
    for (const std::string& line : Calls("Draw")) out.push_back(line.substr(0, line.rfind(' ')));
    return out;
  }
  void ClearLog() {
    VertexBuilder_Flush();
    HostGpu_ClearNullDeviceLog(GR_D3D_Device());
  }
};

}  // namespace shapes_test
