// Shaders on the real GL device: a SHDR chunk written here with GLSL stages, its checker, the
// compile errors scripts see, uniforms in their register layout, the texture-stage built-ins, and
// a script vertex buffer drawn through a user shader.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "builtins/BuiltinTestKit.h"
#include "draw/RoomDrawKit.h"
#include "gpu/GpuTestSupport.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/Buffer_Vertex.h"
#include "Files/Function/Function_Buffer.h"
#include "Files/Function/Function_Gpu.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics_API/DirectX11/ShaderM.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Object/Event.h"
#include "Files/Object/Event_Context.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Light.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Room/Camera.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/GameFile.h"
#include "Files/Sprite/Asset_Lookup.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Vector.h"
#include "Files/Sprite/Sprite_VectorCache.h"
#include "text/TextTestKit.h"
#include "tools/gamefile/ShdrWriter.h"

namespace {

// ---- A SHDR chunk in a game-file image ----------------------------------------------------------------

using ShdrTestStage = gamefile::ShdrStage;
using ShdrTestShader = gamefile::ShdrShader;

// Runs shaders end to end on a GL device: a SHDR chunk is built in memory from GLSL text, checked
// and loaded, then set and fed through script built-ins. Results are read back as error reports,
// stored uniform bytes or pixels. ShdrImage owns the chunk's bytes and must outlive the shaders
// loaded from it, because the loader is given pointers into them. A shader's id is its position in
// the chunk loaded last. ShaderTest frees shaders, vertex buffers, formats and buffers around each
// test, and the fixtures derived from it add SDF text and queued drawing.
struct ShdrImage : gamefile::ShdrFile {
  explicit ShdrImage(const std::vector<ShdrTestShader>& shaders) : gamefile::ShdrFile(gamefile::BuildShdrFile(shaders)) {}
  uint8_t* Payload() { return bytes.data() + payload; }
  GameFileView View() const { return GameFileView{bytes.data(), static_cast<uint32_t>(bytes.size()), 0}; }
  GameFileChunk Chunk() const { return GameFileChunk{0, payload, payloadSize}; }
};

// Locations 0 and 1 follow the order of the POSITION and COLOR inputs that Tint lists. The
// position stands on the left of the product, as a row vector, so a translation sits in matrix
// elements 12 and 13. The colour passes through unchanged.
constexpr const char* kTintVertex =
    "layout(location = 0) in vec2 in_Position;\n"
    "layout(location = 1) in vec4 in_Colour;\n"
    "uniform mat4 vl_Matrices[5];\n"
    "out vec4 v_Colour;\n"
    "void main() {\n"
    "  gl_Position = vec4(in_Position, 0.0, 1.0) * vl_Matrices[4];\n"
    "  v_Colour = in_Colour;\n"
    "}\n";

// Each uniform takes part in the output, since a GLSL compiler may drop unused ones and looking
// them up would then fail. The two texture terms add at most 0.0002, far below one step of an
// 8-bit channel (about 0.0039), and u_Offsets adds nothing while it is zero. What shows is
// therefore the vertex colour times u_Tint.
constexpr const char* kTintPixel =
    "in vec4 v_Colour;\n"
    "uniform vec4 u_Tint;\n"
    "uniform vec3 u_Offsets[8];\n"
    "uniform sampler2D u_Extra;\n"
    "uniform sampler2D vl_BaseTexture;\n"
    "out vec4 fragColour;\n"
    "void main() {\n"
    "  vec3 sum = vec3(0.0);\n"
    "  for (int i = 0; i < 8; ++i) sum += u_Offsets[i];\n"
    "  fragColour = v_Colour * u_Tint + vec4(sum, 0.0)\n"
    "      + 0.0001 * texture(vl_BaseTexture, vec2(0.5)) + 0.0001 * texture(u_Extra, vec2(0.5));\n"
    "}\n";

class ShaderTest : public GpuRenderFixture {
 protected:
  void SetUp() override {
    GpuRenderFixture::SetUp();
    // Each group is probed by one of its names and registered just when the registry lacks it,
    // since the registry can already be filled by an earlier test.
    if (Function_FindBuiltIn("buffer_create") < 0) Buffer_InitFunctions();
    if (Function_FindBuiltIn("vertex_begin") < 0) VertexBuffer_InitFunctions();
    // One probe stands for two groups: the vertex format built-ins are registered together with
    // the shader ones.
    if (Function_FindBuiltIn("shader_set") < 0) {
      Shader_InitFunctions();
      VertexFormat_InitFunctions();
    }
    Reset();
  }
  void TearDown() override {
    // Before the base TearDown, so that device shaders and vertex buffers are released while the
    // GPU fixture is still up.
    Reset();
    GpuRenderFixture::TearDown();
  }
  // Runs at both ends of a test, so a test neither finds resources of an earlier one nor hands on
  // its own. The last error is cleared at the end, after the frees.
  void Reset() {
    Shader_FreeAll();
    VertexBuffer_FreeAll();
    VertexFormat_FreeAll();
    FreeAllBuffers();
    Error_ClearLast();
  }
  static std::string LastReport() { return Error_LastMessage(); }

  // Loads the shaders; image must outlive them.
  void Load(ShdrImage& image) {
    std::string why;
    // The check comes first, as the loader is handed raw pointers into the image. A failed ASSERT
    // leaves Load but not the calling test, which then goes on without shaders.
    ASSERT_TRUE(Shader_CheckChunk(image.View(), image.Chunk(), &why)) << why;
    ASSERT_TRUE(Shader_Load(image.Payload(), image.payloadSize, image.bytes.data()));
  }
  // Gives a complete working shader; tests copy it and replace one stage to get a broken or
  // special one.
  static ShdrTestShader Tint(const char* name) {
    return ShdrTestShader{name, {kTintVertex, {"POSITION", "COLOR"}}, {kTintPixel, {}}, false};
  }
  // A negative id goes in as a plain number, -1 meaning no shader; other ids go in as typed shader
  // references, which is how scripts hold them.
  static void Set(int32_t id) {
    BuiltinCall c;
    if (id < 0) c.Real(id);
    else c.Ref(kRefTypeShader, id);
    c.RunByName("shader_set");
  }
  // Gives the handle as a script number, or -1 when the shader has no uniform of that name.
  static double Uniform(int32_t shader, const char* name) {
    BuiltinCall c;
    return c.Ref(kRefTypeShader, shader).Text(name).RunByName("shader_get_uniform").val;
  }
};

TEST_F(ShaderTest, ShaderThatFailsToCompileReportsItsStageAndNameWhenSet) {
  ShdrTestShader broken = Tint("shBroken");
  broken.vertex.code = "void main() { this is not glsl }\n";
  ShdrImage image({Tint("shGood"), broken});
  // Loading succeeds although one entry does not compile: the failure is kept with that shader,
  // and its neighbour at index 0 stays usable.
  Load(image);
  BuiltinCall compiled;
  EXPECT_EQ(compiled.Ref(kRefTypeShader, 0).RunByName("shader_is_compiled").val, 1);
  BuiltinCall failed;
  EXPECT_EQ(failed.Ref(kRefTypeShader, 1).RunByName("shader_is_compiled").val, 0);
  // Empties the console so that the text read below comes from shader_set and not from loading.
  release.Take();
  Set(1);
  // The last error holds the short text, while the full report with stage and shader name goes to
  // the release console.
  EXPECT_EQ(LastReport(), "Vertex shader not compatible with this device");
  const std::string report = release.Take();
  EXPECT_NE(report.find("FATAL ERROR in Vertex Shader compilation"), std::string::npos) << report;
  EXPECT_NE(report.find("ShaderName: shBroken"), std::string::npos) << report;

  ShdrTestShader badPixel = Tint("shBadPixel");
  badPixel.pixel.code = "out vec4 c; void main() { c = undeclared; }\n";
  ShdrImage second({badPixel});
  // A second load replaces the first table, so index 0 is now shBadPixel.
  Load(second);
  EXPECT_EQ(Shader_Get(0)->error, "Pixel shader not compatible with this device");
  release.Take();
  Set(0);
  const std::string pixelReport = release.Take();
  EXPECT_NE(pixelReport.find("FATAL ERROR in Fragment Shader compilation"), std::string::npos) << pixelReport;
  EXPECT_NE(pixelReport.find("ShaderName: shBadPixel"), std::string::npos) << pixelReport;

  Set(-1);
  BuiltinCall current;
  EXPECT_EQ(current.RunByName("shader_current").val, -1);
  // The loaded chunk holds one shader, so 7 lies outside the table.
  Set(7);
  EXPECT_EQ(LastReport(), "Illegal shader handle");
}

// A script's shader_set of a shader that fails to compile throws its report; the report's context
// (the shader's name, in the game image) and the current event are back as they were, so that a
// later report outside an event is headed by where it runs.
TEST_F(ShaderTest, CompileReportThatThrowsLeavesNoContextForLaterReports) {
  ShdrTestShader broken = Tint("shBroken");
  broken.vertex.code = "void main() { this is not glsl }\n";
  ShdrImage image({broken});
  Load(image);
  // The same report is formatted again after the throw; any shader name or event left behind would
  // make the two texts differ.
  const std::string before = Error_FormatReport("later");
  const int32_t typeBefore = CurrentEventType;
  // From here a report leaves shader_set as an exception and not as stored text, so the code after
  // the report is skipped and the context has to be restored on the way out.
  Error_SetThrowEnabled(true);
  std::string thrown;
  try {
    Set(0);
  } catch (const QnVLSException& e) {
    const RValue* text = e.Member("longMessage");
    thrown = text != nullptr && RValue_Kind(text) == VALUE_STRING ? RValue_StringOrEmpty(text) : "";
  }
  // Switched off before the checks, because the setting is global and later reports would throw
  // too.
  Error_SetThrowEnabled(false);
  EXPECT_NE(thrown.find("FATAL ERROR in Vertex Shader compilation\n\nShaderName: shBroken"), std::string::npos)
      << thrown;
  EXPECT_EQ(CurrentEventType, typeBefore);
  // The name points into the game image, so a pointer kept here would dangle once the image is
  // gone.
  EXPECT_EQ(g_EventContext.shaderName, nullptr);
  EXPECT_EQ(Error_FormatReport("later"), before);
  Exception_Reset();
}

TEST_F(ShaderTest, MissingPixelStageKeepsTheStoredErrorText) {
  ShdrTestShader half = Tint("shHalf");
  half.vertexOnly = true;
  // For an entry with just a vertex stage, the code text is taken as the stored error message. It
  // is kept word for word and reported again when the shader is set.
  half.vertex.code = "pixel stage was not compiled";
  ShdrImage image({half});
  Load(image);
  const CShader* s = Shader_Get(0);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->has_error);
  EXPECT_EQ(s->error, "pixel stage was not compiled");
  Set(0);
  EXPECT_EQ(LastReport(), "pixel stage was not compiled");
}

TEST_F(ShaderTest, CheckerRefusesEntriesWhoseRecordsLeaveTheFile) {
  ShdrImage image({Tint("shGood")});
  std::string why;
  // The undamaged chunk must pass first; otherwise the refusals below could have some other cause
  // than the patched field.
  EXPECT_TRUE(Shader_CheckChunk(image.View(), image.Chunk(), &why)) << why;
  // Offsets count from the last stage's record. Each value takes one field out of bounds.
  const struct { uint32_t at; uint32_t value; } damage[] = {
      {20, 0x10000000},  // input records past the end of the file
      {24, 0x7FFFFFFF},  // byte code past the end
      {8, 0xFFFFFFFF},   // a negative count
  };
  for (const auto& d : damage) {
    // A fresh image for each case, so the damage does not add up and each refusal belongs to one
    // field.
    ShdrImage broken({Tint("shGood")});
    memcpy(broken.bytes.data() + broken.lastStage + d.at, &d.value, 4);
    EXPECT_FALSE(Shader_CheckChunk(broken.View(), broken.Chunk(), &why)) << d.at;
  }
}

TEST_F(ShaderTest, UniformsAndSamplersAreFoundByNameAndPrefix) {
  ShdrImage image({Tint("shTint")});
  Load(image);
  const CShader* s = Shader_Get(0);
  ASSERT_TRUE(s != nullptr && s->device_shader >= 0) << s->error;
  EXPECT_GE(Uniform(0, "u_Tint"), 0);
  EXPECT_EQ(Uniform(0, "Tint"), Uniform(0, "_Tint"));  // a stored leading underscore
  EXPECT_EQ(Uniform(0, "u_Missing"), -1);
  // Built-in uniforms are looked up when the shader is loaded: a declared one has a handle, and an
  // undeclared one such as the fog colour stays at -1.
  EXPECT_GE(s->uniforms[kShaderUniformMatrices], 0);
  EXPECT_EQ(s->uniforms[kShaderUniformFogColour], -1);
  EXPECT_EQ(s->base_texture_stage, 0);
  // Shaders share the asset name lookup; it returns the index and writes the kind through the
  // pointer.
  int32_t kind = -1;
  EXPECT_EQ(Asset_FindByName("shTint", &kind), 0);
  EXPECT_EQ(kind, kAssetKindShader);
  BuiltinCall sampler;
  // The base texture takes stage 0, so the other sampler gets stage 1 although it is declared
  // first.
  EXPECT_EQ(sampler.Ref(kRefTypeShader, 0).Text("u_Extra").RunByName("shader_get_sampler_index").val, 1);
}

TEST_F(ShaderTest, Float3ArrayTakesItsRegistersAndRefusesTooMuchData) {
  ShdrImage image({Tint("shTint")});
  Load(image);
  Set(0);
  const int32_t handle = static_cast<int32_t>(Uniform(0, "u_Offsets"));
  ASSERT_GE(handle, 0);
  // Each vec3 takes a 16-byte register, and the last one counts just its 12 used bytes: 7 * 16 +
  // 12 = 124. A null buffer asks for the size alone.
  EXPECT_EQ(Shader_ReadUniform(handle, nullptr), 124);
  // The array takes 8 * 3 = 24 floats; the other 3 are there for the oversized write below.
  std::vector<float> values(27);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i + 1);
  ASSERT_TRUE(Shader_SetUniformFArray(handle, 24, values.data()));
  std::vector<uint8_t> stored;
  Shader_ReadUniform(handle, &stored);
  float f = 0;
  // Byte 7 * 16 + 8 = 120 is the third component of element 7, which is the 24th value written.
  memcpy(&f, stored.data() + 7 * 16 + 8, 4);
  EXPECT_EQ(f, 24.0f);  // element 7, third component, in register 7
  // Byte 16 starts element 1. Reading 4 there shows that the fourth float of register 0 was
  // skipped as padding and did not swallow a value.
  memcpy(&f, stored.data() + 16, 4);
  EXPECT_EQ(f, 4.0f);

  // 27 floats are one vec3 too many. The write is refused whole, and the 99s would show up in the
  // stored bytes if a part of it went through.
  std::vector<float> others(27, 99.0f);
  release.Take();
  EXPECT_FALSE(Shader_SetUniformFArray(handle, 27, others.data()));
  EXPECT_EQ(LastReport(), "shader_set_uniform_f_array: Array too large for shader");
  EXPECT_NE(release.Take().find("Trying to set too much data for shader uniform u_Offsets...\n"), std::string::npos);
  std::vector<uint8_t> after;
  Shader_ReadUniform(handle, &after);
  EXPECT_EQ(after, stored);

  // Handles the applied shader does not have change nothing and say nothing.
  Error_ClearLast();
  BuiltinCall none;
  // -1 is what shader_get_uniform gives for an unknown name, so a script may pass its result on
  // without testing it.
  none.Real(-1).Real(1).Real(2).RunByName("shader_set_uniform_f");
  EXPECT_EQ(LastReport(), "");
}

// An array value of n numbers 1, 2, 3, ... (released by the caller).
void ShaderTest_Numbers(RValue& array, int n) {
  // The caller hands in a bare RValue, so flags, kind and array are all filled in here before
  // elements are added.
  array.flags = 0;
  array.kind = VALUE_ARRAY;
  array.pRefArray = Array_Create();
  array.pRefArray->ownerStamp = g_ArrayOwnerStamp;
  // With n = 0 the loop adds nothing and the value is a valid empty array, which the refusal cases
  // use.
  for (int i = 0; i < n; ++i) {
    RValue v;
    RValue_InitReal(&v, i + 1);
    Array_SetElement(&array, &v, nullptr, i);
  }
}

TEST_F(ShaderTest, MatrixArraysTakeWholeMatricesAndArraysAreChecked) {
  ShdrImage image({Tint("shTint")});
  Load(image);
  Set(0);
  const double matrices = Uniform(0, "vl_Matrices");
  RValue twenty;
  // 20 numbers are one whole matrix of 16 and 4 left over; the 4 must be dropped and not written
  // into the second matrix.
  ShaderTest_Numbers(twenty, 20);
  BuiltinCall set;
  set.Real(matrices).Value(twenty).RunByName("shader_set_uniform_matrix_array");
  EXPECT_EQ(LastReport(), "");
  std::vector<uint8_t> stored;
  // Five matrices of 64 bytes each.
  ASSERT_EQ(Shader_ReadUniform(static_cast<int32_t>(matrices), &stored), 320);
  // One float more than a matrix, so that f[16] is the first element of the second one.
  float f[17];
  memcpy(f, stored.data(), sizeof f);
  EXPECT_EQ(f[0], 1.0f);
  EXPECT_EQ(f[15], 16.0f);
  float projection[16];
  Graphics_GetMatrix(kMatrixProjection, projection);
  EXPECT_EQ(f[16], projection[0]) << "the second matrix stays the projection the shader was given";
  RValue_Free(&twenty);

  RValue few, none;
  // One number short of a matrix, so not even one can be written.
  ShaderTest_Numbers(few, 15);
  ShaderTest_Numbers(none, 0);
  // A null value stands for passing the plain number 3 where an array belongs.
  const struct { const char* name; const RValue* value; const char* report; } refusals[] = {
      {"shader_set_uniform_matrix_array", &few, "Illegal array count"},
      {"shader_set_uniform_f_array", &none, "Illegal array count"},
      {"shader_set_uniform_i_array", nullptr, "Illegal argument type"},
  };
  for (const auto& r : refusals) {
    // Cleared each time, so that a case which reports nothing cannot pass on the text of the one
    // before.
    Error_ClearLast();
    BuiltinCall c;
    c.Real(matrices);
    if (r.value != nullptr) c.Value(*r.value);
    else c.Real(3);
    c.RunByName(r.name);
    EXPECT_EQ(LastReport(), r.report) << r.name;
  }
  RValue_Free(&few);
  RValue_Free(&none);
}

TEST_F(ShaderTest, UniformFromBufferRefusesReadsPastItsEnd) {
  ShdrImage image({Tint("shTint")});
  Load(image);
  Set(0);
  BuiltinCall make;
  // 20 bytes, room for five floats. The built-in returns a reference, and its index is taken out
  // for the later calls.
  const int32_t buffer = RefValue_IndexOf(make.Real(20).Real(eBuffer_Fixed).Real(1).RunByName("buffer_create").v64);
  const double tint = Uniform(0, "u_Tint");
  BuiltinCall past;
  // Four floats from byte 8 end at 24, past the 20 bytes there are. The case below starts at 4 and
  // ends at exactly 20, which is allowed.
  past.Real(tint).Ref(kRefTypeBuffer, buffer).Real(8).Real(4).RunByName("shader_set_uniform_f_buffer");
  EXPECT_EQ(LastReport(), "Illegal Buffer Count 4. Trying to read outside of the buffer.");
  BuiltinCall missing;
  missing.Real(tint).Ref(kRefTypeBuffer, 40).Real(0).Real(1).RunByName("shader_set_uniform_f_buffer");
  EXPECT_EQ(LastReport(), "Illegal Buffer Index 40");
  Error_ClearLast();
  BuiltinCall fits;
  fits.Real(tint).Ref(kRefTypeBuffer, buffer).Real(4).Real(4).RunByName("shader_set_uniform_f_buffer");
  EXPECT_EQ(LastReport(), "");
}

TEST_F(ShaderTest, TexelSizeIsTheInverseOfTheTextureSide) {
  // 256 by 4 texels of 4 bytes. The sides differ, so swapping width and height would show: 1/256 =
  // 0.00390625 and 1/4 = 0.25.
  std::vector<uint8_t> pixels(256 * 4 * 4, 0xFF);
  const int32_t id = GR_Texture_CreateFromPixels(256, 4, pixels.data(), static_cast<int32_t>(pixels.size()), kSurfaceFormatRGBA8, 0);
  ASSERT_GE(id, 0);
  BuiltinCall width;
  EXPECT_EQ(width.Real(id).RunByName("texture_get_texel_width").val, 0.00390625);
  BuiltinCall height;
  EXPECT_EQ(height.Real(id).RunByName("texture_get_texel_height").val, 0.25);
  // An id that names no texture gives 1, so a script that scales by the result still gets a finite
  // number.
  const double unknown[] = {-1, 1e6};
  for (double value : unknown) {
    BuiltinCall c;
    EXPECT_EQ(c.Real(value).RunByName("texture_get_texel_width").val, 1) << value;
  }
  BuiltinCall ref;
  // The message counts arguments from 1, so the sprite reference in second place is argument 2.
  ref.Real(1).Ref(kRefTypeSprite, 0).RunByName("texture_set_stage");
  EXPECT_EQ(LastReport(), "texture_set_stage argument 2 incorrect type (ref) expecting a Number or Pointer");
}

// A (position, colour) vertex buffer holding a white quad from (8, 8) to (24, 24).
int32_t ShaderTest_WhiteQuad() {
  // The calls depend on their order: the format is begun, filled and ended to get its index, and
  // vertex_begin then ties the buffer to it.
  BuiltinCall begin;
  begin.RunByName("vertex_format_begin");
  { BuiltinCall c; c.RunByName("vertex_format_add_position"); }
  { BuiltinCall c; c.RunByName("vertex_format_add_colour"); }
  BuiltinCall end;
  const int32_t format = RefValue_IndexOf(end.RunByName("vertex_format_end").v64);
  BuiltinCall create;
  const int32_t vb = RefValue_IndexOf(create.RunByName("vertex_create_buffer").v64);
  { BuiltinCall c; c.Ref(kRefTypeVertexBuffer, vb).Ref(kRefTypeVertexFormat, format).RunByName("vertex_begin"); }
  // Two triangles that share the diagonal from (24, 8) to (8, 24).
  const float corners[6][2] = {{8, 8}, {24, 8}, {8, 24}, {24, 8}, {24, 24}, {8, 24}};
  // Each vertex gives its position and then its colour, the order in which the format added them.
  for (const auto& p : corners) {
    { BuiltinCall c; c.Ref(kRefTypeVertexBuffer, vb).Real(p[0]).Real(p[1]).RunByName("vertex_position"); }
    { BuiltinCall c; c.Ref(kRefTypeVertexBuffer, vb).Real(0xFFFFFF).Real(1).RunByName("vertex_colour"); }
  }
  { BuiltinCall c; c.Ref(kRefTypeVertexBuffer, vb).RunByName("vertex_end"); }
  return vb;
}

void ShaderTest_Submit(int32_t vb) {
  // Clears to opaque black first, so a pixel outside the quad reads 0, 0, 0, 255 and nothing of an
  // earlier draw remains.
  GR_D3D_Clear(0xFF000000, 1.0f, 0, 7);
  BuiltinCall submit;
  // -1 submits without a texture.
  submit.Ref(kRefTypeVertexBuffer, vb).Real(kPrimTriangleList).Real(-1).RunByName("vertex_submit");
  // Pushes out what is still queued, so the quad is on the target before a test reads pixels.
  VertexBuilder_Flush();
}

TEST_F(ShaderTest, VertexBufferDrawnThroughUserShaderShowsItsOutput) {
  ShdrImage image({Tint("shTint")});
  Load(image);
  // The view covers the frame from (0, 0) at kSize by kSize, so quad coordinates can be read as
  // pixel coordinates: (16, 16) lies inside the quad and (40, 40) outside.
  Graphics_SetView(0, 0, kSize, kSize, 0);
  const int32_t vb = ShaderTest_WhiteQuad();
  // Set before the uniform, since the uniform built-ins write to the shader that is applied.
  Set(0);
  BuiltinCall tint;
  // White times (0, 1, 0, 1) is green, which tells the user shader apart from the white of the
  // built-in program below.
  tint.Real(Uniform(0, "u_Tint")).Real(0).Real(1).Real(0).Real(1).RunByName("shader_set_uniform_f");
  ShaderTest_Submit(vb);
  EXPECT_EQ(LastReport(), "");
  EXPECT_EQ(FramePixel(16, 16), (std::vector<int>{0, 255, 0, 255}));
  EXPECT_EQ(FramePixel(40, 40), (std::vector<int>{0, 0, 0, 255}));

  // Without the shader the same buffer goes through the built-in programs in its own layout.
  Set(-1);
  ShaderTest_Submit(vb);
  EXPECT_EQ(FramePixel(16, 16), (std::vector<int>{255, 255, 255, 255}));
}

// The matrices reach an applied shader at each draw: a world matrix set after shader_set moves
// what the shader draws.
TEST_F(ShaderTest, WorldMatrixSetAfterTheShaderMovesItsDraw) {
  ShdrImage image({Tint("shTint")});
  Load(image);
  Graphics_SetView(0, 0, kSize, kSize, 0);
  const int32_t vb = ShaderTest_WhiteQuad();
  Set(0);
  BuiltinCall tint;
  tint.Real(Uniform(0, "u_Tint")).Real(0).Real(1).Real(0).Real(1).RunByName("shader_set_uniform_f");
  BuiltinCall build;
  RValue& moved = build.Run(F_MatrixBuildIdentity);
  ASSERT_EQ(RValue_Kind(&moved), VALUE_ARRAY);
  // Elements 12 and 13 are the x and y translation. The quad moves from 8..24 to 32..48, so (16,
  // 16) becomes background and (40, 40) is covered.
  moved.pRefArray->items[12].val = moved.pRefArray->items[13].val = 24;
  BuiltinCall set;
  set.Real(kMatrixWorld).Value(moved).Run(F_MatrixSet);
  ShaderTest_Submit(vb);
  EXPECT_EQ(LastReport(), "");
  EXPECT_EQ(FramePixel(16, 16), (std::vector<int>{0, 0, 0, 255}));
  EXPECT_EQ(FramePixel(40, 40), (std::vector<int>{0, 255, 0, 255}));
  // The world matrix is global state and is put back, or later draws would be shifted by 24 too.
  float identity[16];
  Matrix_Identity(identity);
  Graphics_SetMatrix(kMatrixWorld, identity);
  Set(-1);
}

// A device reset releases every device shader and makes it again; the values scripts set stay.
// Without a user shader a (position, colour, texcoord) buffer goes through the textured built-in
// program, sampling the texture its submit names by id.
TEST_F(ShaderTest, TexturedUserFormatDrawsThroughTheBuiltInProgram) {
  Graphics_SetView(0, 0, kSize, kSize, 0);
  // Red is the low byte in this pixel layout, so 0xFFFF0000 is opaque blue.
  const uint32_t blue = 0xFFFF0000u;
  std::vector<uint32_t> texels(4, blue);
  // Four equal texels, 16 bytes, so filtering cannot change the sampled colour.
  const int32_t texture = GR_Texture_CreateFromPixels(2, 2, texels.data(), 16, kSurfaceFormatRGBA8, 0);
  ASSERT_GE(texture, 0);
  { BuiltinCall c; c.RunByName("vertex_format_begin"); }
  for (const char* adder : {"vertex_format_add_position", "vertex_format_add_colour", "vertex_format_add_texcoord"}) {
    BuiltinCall c;
    c.RunByName(adder);
  }
  BuiltinCall end;
  const int32_t format = RefValue_IndexOf(end.RunByName("vertex_format_end").v64);
  BuiltinCall create;
  const int32_t vb = RefValue_IndexOf(create.RunByName("vertex_create_buffer").v64);
  { BuiltinCall c; c.Ref(kRefTypeVertexBuffer, vb).Ref(kRefTypeVertexFormat, format).RunByName("vertex_begin"); }
  const float corners[6][2] = {{8, 8}, {24, 8}, {8, 24}, {24, 8}, {24, 24}, {8, 24}};
  // The attributes again go in the order of the format. All six vertices sample the texture's
  // centre.
  for (const auto& p : corners) {
    { BuiltinCall c; c.Ref(kRefTypeVertexBuffer, vb).Real(p[0]).Real(p[1]).RunByName("vertex_position"); }
    { BuiltinCall c; c.Ref(kRefTypeVertexBuffer, vb).Real(0xFFFFFF).Real(1).RunByName("vertex_colour"); }
    { BuiltinCall c; c.Ref(kRefTypeVertexBuffer, vb).Real(0.5).Real(0.5).RunByName("vertex_texcoord"); }
  }
  { BuiltinCall c; c.Ref(kRefTypeVertexBuffer, vb).RunByName("vertex_end"); }
  GR_D3D_Clear(0xFF000000, 1.0f, 0, 7);
  BuiltinCall submit;
  submit.Ref(kRefTypeVertexBuffer, vb).Real(kPrimTriangleList).Real(texture).RunByName("vertex_submit");
  VertexBuilder_Flush();
  EXPECT_EQ(LastReport(), "");
  // White vertices times the blue texture give blue; white here would mean that the texture was
  // ignored.
  EXPECT_EQ(FramePixel(16, 16), (std::vector<int>{0, 0, 255, 255}));
}

// The built-in uniforms a shader declares are loaded from the engine's state when it is applied.
TEST_F(ShaderTest, AppliedShaderReceivesTheLightsAsScriptsDefinedThem) {
  ShdrTestShader lit = Tint("shLit");
  // Replaces the pixel stage alone. The lights and the switch all feed the output, so a compiler
  // has no reason to drop them.
  lit.pixel.code =
      "in vec4 v_Colour;\n"
      "uniform vec4 vl_Lights_Direction[8];\n"
      "uniform vec4 vl_Lights_Colour[8];\n"
      "uniform int vl_LightingEnabled;\n"
      "out vec4 fragColour;\n"
      "void main() {\n"
      "  vec4 sum = vec4(0.0);\n"
      "  for (int i = 0; i < 8; ++i) sum += vl_Lights_Direction[i] + vl_Lights_Colour[i];\n"
      "  fragColour = v_Colour * sum * float(vl_LightingEnabled);\n"
      "}\n";
  ShdrImage image({lit});
  Load(image);
  // The lights are defined before the shader is set, because they are loaded when it is applied.
  // Light 1 gets direction (0, 0, 2) and red, the low byte of the colour.
  Light_DefineDirection(1, 0, 0, 2, 0x0000FF);
  Light_Enable(1, true);
  Light_SetLighting(true);
  Set(0);
  // Reads a uniform's stored bytes back as floats; the first call argument is a handle from the
  // shader's table of built-in uniforms.
  auto floats = [](int32_t uniform) {
    std::vector<uint8_t> bytes;
    Shader_ReadUniform(uniform, &bytes);
    std::vector<float> out(bytes.size() / 4);
    memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
  };
  const CShader* s = Shader_Get(0);
  const std::vector<float> direction = floats(s->uniforms[kShaderUniformLightsDirection]);
  // Eight lights of four floats. Light 1 therefore starts at float 4.
  ASSERT_EQ(direction.size(), 32u);
  // The direction arrives with length 1 and reversed: z = 2 becomes -1.
  EXPECT_EQ(direction[4 + 2], -1.0f);
  EXPECT_EQ(direction[4 + 3], 1.0f);
  EXPECT_EQ(direction[3], 0.0f) << "a light that is off has its fourth component cleared";
  const std::vector<float> colour = floats(s->uniforms[kShaderUniformLightsColour]);
  // Red and green of light 1, as fractions of 255.
  EXPECT_EQ(colour[4], 1.0f);
  EXPECT_EQ(colour[5], 0.0f);
  std::vector<uint8_t> lighting;
  Shader_ReadUniform(s->uniforms[kShaderUniformLightingEnabled], &lighting);
  int32_t on = 0;
  ASSERT_EQ(lighting.size(), 4u);
  memcpy(&on, lighting.data(), 4);
  EXPECT_EQ(on, 1);
  // The lights are global, so both switches go back to off for the tests that follow.
  Light_Enable(1, false);
  Light_SetLighting(false);
}

TEST_F(ShaderTest, UniformValuesSurviveReleasingAndRemakingTheDeviceShaders) {
  ShdrImage image({Tint("shTint")});
  Load(image);
  Graphics_SetView(0, 0, kSize, kSize, 0);
  const int32_t vb = ShaderTest_WhiteQuad();
  Set(0);
  BuiltinCall tint;
  tint.Real(Uniform(0, "u_Tint")).Real(0).Real(0).Real(1).Real(1).RunByName("shader_set_uniform_f");
  // The tint is set before this and not again. The values held by the device objects go with them,
  // so the blue below must come from the engine's own copy.
  DeviceShader_ReleaseAll();
  DeviceShader_RecreateAll();
  ShaderTest_Submit(vb);
  EXPECT_EQ(FramePixel(16, 16), (std::vector<int>{0, 0, 255, 255}));
}

TEST_F(ShaderTest, FormatWithoutAnInputTheShaderReadsGetsNoLayoutOnce) {
  ShdrImage image({Tint("shTint")});
  Load(image);
  GR_D3D_Clear(0xFF000000, 1.0f, 0, 7);
  { BuiltinCall c; c.RunByName("vertex_format_begin"); }
  { BuiltinCall c; c.RunByName("vertex_format_add_position"); }
  BuiltinCall end;
  const int32_t format = RefValue_IndexOf(end.RunByName("vertex_format_end").v64);
  Set(0);
  // Drops the text of loading and setting, so that the messages are counted for the two draws
  // below.
  debug.Take();
  // Drawn twice, because the layout message must not be repeated for the same pair of shader and
  // format.
  for (int i = 0; i < 2; ++i) {
    auto* v = static_cast<float*>(VertexBuilder_AllocVerts(kPrimTriangleList, nullptr, static_cast<uint32_t>(format), 3));
    // Three vertices of two floats each, matching the format with just a position.
    for (int k = 0; k < 6; ++k) v[k] = 1.0f;
    VertexBuilder_Flush();
  }
  const std::string text = debug.Take();
  const std::string mismatch = "Could not generate input layout (is there a mismatch between your shader and vertex format?)\n";
  // The first and last occurrence being the same means at most one. It also holds when there is
  // none, so the next line checks that the message is there.
  EXPECT_EQ(text.find(mismatch), text.rfind(mismatch)) << text;
  EXPECT_NE(text.find(mismatch), std::string::npos) << text;
  EXPECT_NE(text.find("Draw failed due to invalid input layout\n"), std::string::npos);
}

// A layer's shader is asked for while its elements draw and given up after the layer.
TEST_F(ShaderTest, LayerShaderDrawsTheLayerAndIsResetAfterIt) {
  ShdrImage image({Tint("shTint")});
  Load(image);
  Set(0);
  BuiltinCall tint;
  tint.Real(Uniform(0, "u_Tint")).Real(0).Real(1).Real(0).Real(1).RunByName("shader_set_uniform_f");
  // The shader is given up, but its tint stays stored with it and is used again when the layer
  // asks for the shader.
  Set(-1);

  CRoom room;
  RoomDrawKit_Begin(&room, kSize);
  CLayer* layer = CLayerManager::AddLayer(&room, 0, nullptr, kLayerTypeRoom);
  // The layer names the shader by index; the test itself leaves none set while the room is drawn.
  layer->shaderID = 0;
  RoomDrawKit_ColourBackground(&room, layer, 0xFFFFFF);

  Room_DrawPass();
  EXPECT_EQ(LastReport(), "");
  // A white background times the green tint, so the layer's shader was in use while its element
  // was drawn.
  EXPECT_EQ(FramePixel(5, 5), (std::vector<int>{0, 255, 0, 255}));
  // Both the requested and the applied shader must be gone, or the next draw would still be
  // tinted.
  EXPECT_EQ(Shader_GetRequested(), nullptr);
  EXPECT_EQ(Shader_GetApplied(), nullptr);

  RoomDrawKit_End(&room);
}

// A shader the game leaves set is not the copy's: the application surface reaches the window as
// it was drawn, and the shader is still set afterwards.
TEST_F(ShaderTest, ApplicationSurfaceCopyIgnoresAShaderLeftSet) {
  ShdrImage image({Tint("shTint")});
  Load(image);
  // Stays set across the whole room pass, which is the state under test.
  Set(0);
  BuiltinCall tint;
  tint.Real(Uniform(0, "u_Tint")).Real(0).Real(1).Real(0).Real(1).RunByName("shader_set_uniform_f");

  CRoom room;
  RoomDrawKit_Begin(&room, kSize);
  CLayer* layer = CLayerManager::AddLayer(&room, 0, nullptr, kLayerTypeRoom);
  RoomDrawKit_ColourBackground(&room, layer, 0xFF0000);  // blue: under the tint the room draws black

  Room_DrawPass();
  EXPECT_EQ(LastReport(), "");
  // Through the tint the copy would come out green (its white corners tinted), not the black drawn.
  EXPECT_EQ(FramePixel(5, 5), (std::vector<int>{0, 0, 0, 255}));
  // The copy has to work without the shader and then restore the request, as the game still
  // expects it to be set.
  EXPECT_EQ(Shader_GetRequested(), Shader_Get(0));

  Set(-1);
  RoomDrawKit_End(&room);
}

}  // namespace

namespace {

// The two outputs have different colours, red and green, so a pixel tells which output its surface
// was given.
constexpr const char* kTwoOutputsPixel =
    "in vec4 v_Colour;\n"
    "layout(location = 0) out vec4 outFirst;\n"
    "layout(location = 1) out vec4 outSecond;\n"
    "void main() {\n"
    "  outFirst = vec4(1.0, 0.0, 0.0, 1.0) * v_Colour;\n"
    "  outSecond = vec4(0.0, 1.0, 0.0, 1.0);\n"
    "}\n";

std::vector<int> ShaderTest_SurfacePixel(int32_t surface, int x, int y) {
  uint8_t* p = GR_Texture_ReadPixels(GR_Texture_GetD3DTexture(GR_Surface_GetTexture(surface)), x, y, 1, 1);
  // An empty vector means there was nothing to read, as for a freed surface; the last check of the
  // two-surface test uses this.
  if (p == nullptr) return {};
  std::vector<int> out(p, p + 4);
  // The block read back belongs to the caller and is released with free.
  free(p);
  return out;
}

// Surfaces set on target stages 0 and 1 take the pixel shader's outputs 0 and 1; resetting the
// target leaves stage 1 unbound again.
TEST_F(ShaderTest, SecondTargetStageTakesThePixelShadersSecondOutput) {
  ShdrImage image({ShdrTestShader{"shTwo", {kTintVertex, {"POSITION", "COLOR"}}, {kTwoOutputsPixel, {}}, false}});
  Load(image);
  GR_Surface_Reset();
  const int32_t first = GR_Surface_Create(kSize, kSize, -1, 6);
  const int32_t second = GR_Surface_Create(kSize, kSize, -1, 6);
  const int32_t vb = ShaderTest_WhiteQuad();
  // Both stages are bound before the draw, so one submit writes both surfaces.
  ASSERT_TRUE(GR_Surface_SetTarget(0, first, -1));
  ASSERT_TRUE(GR_Surface_SetTarget(1, second, -1));
  EXPECT_EQ(GR_Surface_GetTargetExt(1), second);
  Set(0);
  ShaderTest_Submit(vb);
  ASSERT_TRUE(GR_Surface_ResetTarget());
  EXPECT_EQ(GR_Surface_GetTargetExt(1), -1);
  EXPECT_EQ(LastReport(), "");
  EXPECT_EQ(ShaderTest_SurfacePixel(first, 16, 16), (std::vector<int>{255, 0, 0, 255}));
  EXPECT_EQ(ShaderTest_SurfacePixel(second, 16, 16), (std::vector<int>{0, 255, 0, 255}));
  // The clear in ShaderTest_Submit writes opaque black, but this pixel outside the quad is fully
  // transparent: the clear did not reach stage 1.
  EXPECT_EQ(ShaderTest_SurfacePixel(second, 40, 40), (std::vector<int>{0, 0, 0, 0}));
  // Back on the frame, the second surface takes nothing more.
  Graphics_SetView(0, 0, kSize, kSize, 0);
  // The same shader is still set. Its first output goes to the frame, and the second now has no
  // target.
  ShaderTest_Submit(vb);
  EXPECT_EQ(FramePixel(16, 16), (std::vector<int>{255, 0, 0, 255}));
  Set(-1);
  GR_Surface_Free(first, true);
  GR_Surface_Free(second, true);
  EXPECT_EQ(ShaderTest_SurfacePixel(second, 16, 16), std::vector<int>{});
}

// ---- The game file's own SDF text shaders ------------------------------------------------------------

// Cyan inside the glyph, and blue only when the pass gave it its distance scale: the engine's own
// shader would draw the text in the draw colour (white).
constexpr const char* kSdfGamePixel =
    "in vec2 v_Uv;\n"
    "uniform sampler2D vl_BaseTexture;\n"
    "uniform vec2 vl_SDF_Dist_UV;\n"
    "out vec4 fragColour;\n"
    "void main() {\n"
    "  float inside = texture(vl_BaseTexture, v_Uv).a > 0.5 ? 1.0 : 0.0;\n"
    "  fragColour = vec4(0.0, 1.0, vl_SDF_Dist_UV.x > 1.0 ? 1.0 : 0.0, inside);\n"
    "}\n";

// Adds clean text and draw state to ShaderTest. Setup runs after the base one, which prepares the
// device and the built-ins, and teardown runs before it, so fonts go while the device is still
// there.
class SdfGameShaderTest : public ShaderTest {
 protected:
  void SetUp() override {
    ShaderTest::SetUp();
    TextTest_ResetAll();
    g_DrawState = DrawState{};
    GR_D3D_Clear(0xFF000000, 1.0f, 0, 7);
    Graphics_SetView(0, 0, kSize, kSize, 0);
  }
  void TearDown() override {
    TextTest_ResetAll();
    g_DrawState = DrawState{};
    ShaderTest::TearDown();
  }
  // Adds a font with characters 32 to 127, turns it into an SDF font and makes it the current one.
  // Returns null when the font cannot be added, which the tests check before going on.
  CFontVL* AddSdfFont() {
    const int32_t index = Font_Add("DejaVuSans", 14, false, false, 32, 127);
    CFontVL* font = Font_Get(index);
    if (font == nullptr) return nullptr;
    font->SetSDF(true);
    GR_Text_SetFont(index);
    return font;
  }
  // Frame pixels counted as cyan (the game shader's) and as white (the engine's).
  void CountColours(int* cyan, int* white) {
    // Text may still be queued, so it is flushed before the frame is read.
    VertexBuilder_Flush();
    *cyan = *white = 0;
    uint8_t* block = Graphics_ReadFrameTarget(0, 0, kSize, kSize, nullptr);
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < kSize * kSize; ++i) {
      const uint8_t* p = block + i * 4;
      // The wide limits leave out glyph edges blended with the black background. Red separates the
      // two counts, so no pixel can fall into both.
      if (p[0] < 60 && p[1] > 200 && p[2] > 200) ++*cyan;
      if (p[0] > 200 && p[1] > 200 && p[2] > 200) ++*white;
    }
    free(block);
  }
};

TEST_F(SdfGameShaderTest, GameFilesPlainSdfShaderDrawsTheTextWithItsUniforms) {
  ShdrImage image({ShdrTestShader{"__qn_sdf_shader", {gamefile::kShdrVertexUv, {"POSITION", "COLOR", "TEXCOORD"}},
                                  {kSdfGamePixel, {}}, false}});
  Load(image);
  ASSERT_GE(Shader_Get(0)->device_shader, 0) << Shader_Get(0)->error;
  CFontVL* font = AddSdfFont();
  ASSERT_NE(font, nullptr) << debug.text;
  // Comes after Load, because this is where the game file's shaders are picked up for the passes.
  Font_InitSDFShaders();
  EXPECT_EQ(Font_SDFGameShader(0), 0);
  EXPECT_EQ(Font_SDFGameShader(1), -1);  // the game file has no effect shader: the engine's stands in
  GR_Text_Draw(6, 10, "HH", -1, -1);
  int cyan = 0, white = 0;
  CountColours(&cyan, &white);
  // Cyan also proves that the distance uniform arrived: without it the shader would give green,
  // which is not counted.
  EXPECT_GT(cyan, 20);
  EXPECT_EQ(white, 0);
  // After the draw no SDF pass is active any more.
  EXPECT_EQ(Font_ActiveSDFPass(), -1);
  EXPECT_EQ(Shader_GetApplied(), nullptr);  // the pass leaves no shader applied behind it

  // The effect pass has no game shader and still draws, through the engine's.
  GR_D3D_Clear(0xFF000000, 1.0f, 0, 7);
  // Enabled effects move the text to the other pass, which has no game shader here. White pixels
  // and no cyan show that the engine's own shader drew it.
  font->effects.enabled = true;
  GR_Text_Draw(6, 10, "HH", -1, -1);
  CountColours(&cyan, &white);
  EXPECT_EQ(cyan, 0);
  EXPECT_GT(white, 10);
  EXPECT_EQ(LastReport(), "");
}

TEST_F(SdfGameShaderTest, ScriptShaderAppliedDrawsSdfTextWithoutTheGameSdfShader) {
  ShdrImage image({ShdrTestShader{"__qn_sdf_shader", {gamefile::kShdrVertexUv, {"POSITION", "COLOR", "TEXCOORD"}},
                                  {kSdfGamePixel, {}}, false},
                   Tint("shTint")});
  Load(image);
  CFontVL* font = AddSdfFont();
  ASSERT_NE(font, nullptr) << debug.text;
  Font_InitSDFShaders();
  font->effects.enabled = true;
  font->effects.dropShadowEnable = true;
  // True with effects and a drop shadow enabled. Setting a script shader below turns it false
  // without touching the font.
  EXPECT_TRUE(Font_HasShadowPass(font, nullptr));
  // Index 1 is shTint, the second shader of the chunk.
  Set(1);
  EXPECT_FALSE(Font_HasShadowPass(font, nullptr));
  font->effects.enabled = false;
  GR_Text_Draw(6, 10, "HH", -1, -1);
  int cyan = 0, white = 0;
  CountColours(&cyan, &white);
  // The game file does have a plain SDF shader, so cyan would appear if the text pass had put it
  // in place of the script's.
  EXPECT_EQ(cyan, 0);
  EXPECT_EQ(Shader_GetApplied(), Shader_Get(1));  // the script's shader stays applied
  Set(-1);
}

// ---- Vector sprites under a script's shader -----------------------------------------------------------

// Keeps the vertex's red, adds full green: a red fill comes out yellow through this shader.
constexpr const char* kYellowingPixel =
    "in vec4 v_Colour;\n"
    "in vec2 v_Uv;\n"
    "uniform sampler2D vl_BaseTexture;\n"
    "out vec4 fragColour;\n"
    "void main() { fragColour = vec4(v_Colour.r, 1.0, 0.0, 1.0) * texture(vl_BaseTexture, v_Uv).a; }\n";

// A kind 3 vector sprite of one frame: a solid red 20 x 10 rectangle of two triangles.
std::vector<uint32_t> ShaderTest_RedRectangleShapes() {
  // Stores a float's bits in a 32-bit word, because the stream mixes floats and integers.
  auto f = [](float v) {
    uint32_t u;
    memcpy(&u, &v, 4);
    return u;
  };
  // The four points go round the rectangle, and the index triples 0 1 2 and 0 2 3 split it along
  // one diagonal. The fill colour has red in its low byte and full alpha.
  return {1, 0, 1, 0,                                    // one frame showing shape 0, one shape
          f(0), f(20), f(0), f(10), 1,                   // bounds, one group
          1, 0, 1, 1, 0xFF0000FFu,                       // one solid fill, no lines, one subshape
          0, 0, 0xFFFFFFFFu, 4, 0, 0, 2, 0, 0, 0, 0, 0, 0,  // fill 0, no line, 4 points, 2 triangles
          f(0), f(0), f(20), f(0), f(20), f(10), f(0), f(10),
          0, 1, 2, 0, 2, 3,
          0, 0, 0};                                      // no masks
}

// Fills and strokes go out in the textured layout while a script's shader is applied: a shader that
// reads texture coordinates gets an input layout and draws them, from the cache too, and the same
// sprite without the shader draws in its own colour again.
TEST_F(ShaderTest, VectorFillsUnderAScriptShaderDrawInTheTexturedLayout) {
  ShdrImage image({ShdrTestShader{"shYellow", {gamefile::kShdrVertexColourUv, {"POSITION", "COLOR", "TEXCOORD"}},
                                  {kYellowingPixel, {}}, false}});
  Load(image);
  Graphics_SetView(0, 0, kSize, kSize, 0);
  // Sprites and cache are emptied first, so the first pass has to build the shape and the second
  // can take it from the cache.
  Sprite_FreeAll();
  SpriteCache_Clear();
  g_SpriteCache = SpriteCacheState();
  const std::vector<uint32_t> stream = ShaderTest_RedRectangleShapes();
  CSprite* sprite = Sprite_Get(Sprite_AddNew("svg"));
  std::string why;
  // The length is given in bytes, four for each word of the stream.
  ASSERT_TRUE(CSprite_LoadVectorShapes(sprite, reinterpret_cast<const uint8_t*>(stream.data()),
                                       stream.size() * 4, 0, 0, 4, 0, &why))
      << why;
  Set(0);
  for (int pass = 0; pass < 2; ++pass) {  // built, then drawn from the cache
    GR_D3D_Clear(0xFF000000u, 1.0f, 0, 7);
    // Drawn at (20, 20), the 20 x 10 shape covers x 20 to 40 and y 20 to 30. So (30, 25) is inside
    // and (45, 25) is just past its right side.
    sprite->Draw(0, 20, 20, 1, 1, 0, 0xFFFFFF, 1);
    VertexBuilder_Flush();
    EXPECT_EQ(FramePixel(30, 25), (std::vector<int>{255, 255, 0, 255})) << pass;
    EXPECT_EQ(FramePixel(45, 25), (std::vector<int>{0, 0, 0, 255})) << pass;
  }
  // The cache was filled under the script's shader, so red here shows that the cached shape is not
  // tied to that layout.
  Set(-1);
  GR_D3D_Clear(0xFF000000u, 1.0f, 0, 7);
  sprite->Draw(0, 20, 20, 1, 1, 0, 0xFFFFFF, 1);
  VertexBuilder_Flush();
  EXPECT_EQ(FramePixel(30, 25), (std::vector<int>{255, 0, 0, 255}));
  // Frees the sprite while the stream it was loaded from still exists, and leaves an empty cache
  // for other tests.
  Sprite_FreeAll();
  SpriteCache_Clear();
  g_SpriteCache = SpriteCacheState();
}

}  // namespace

// ---- Draws queued in one batch keep the values they were queued with --------------------------------

namespace {

// u_Mix chooses the source: 0 shows the tinted vertex colour and 1 shows u_Extra, so a pixel tells
// which uniform value its draw was given.
constexpr const char* kMixPixel =
    "in vec4 v_Colour;\n"
    "uniform vec4 u_Tint;\n"
    "uniform float u_Mix;\n"
    "uniform sampler2D u_Extra;\n"
    "out vec4 fragColour;\n"
    "void main() {\n"
    "  fragColour = mix(v_Colour * u_Tint, texture(u_Extra, vec2(0.5)), u_Mix);\n"
    "}\n";

// The lights' first colour, or the fog colour while fog is on.
constexpr const char* kLightFogPixel =
    "in vec4 v_Colour;\n"
    "uniform vec4 vl_Lights_Colour[8];\n"
    "uniform int vl_PS_FogEnabled;\n"
    "uniform vec4 vl_FogColour;\n"
    "out vec4 fragColour;\n"
    "void main() {\n"
    "  fragColour = vl_PS_FogEnabled != 0 ? vec4(vl_FogColour.rgb, 1.0) : vec4(vl_Lights_Colour[0].rgb, 1.0);\n"
    "}\n";

// Checks state changes between draws that share a batch. Squares go through draw_triangle, which
// queues vertices and does not draw at once, so a value set later could reach an earlier square
// unless the batch is closed first.
class QueuedDrawShaderTest : public ShaderTest {
 protected:
  void SetUp() override {
    ShaderTest::SetUp();
    if (Function_FindBuiltIn("draw_triangle") < 0) Function_Graphics_Init();
    if (Function_FindBuiltIn("gpu_set_fog") < 0) Gpu_RegisterBuiltins();
    // Draw colour and alpha are global and end up in the vertices, so they are fixed to opaque
    // white.
    Run("draw_set_colour", {0xFFFFFF});
    Run("draw_set_alpha", {1});
    Graphics_SetView(0, 0, kSize, kSize, 0);
    GR_D3D_Clear(0xFF000000, 1.0f, 0, 7);
  }
  void TearDown() override {
    // The lights are global too and go back to their defaults before the shaders are freed.
    Light_ResetState();
    ShaderTest::TearDown();
  }
  // A white square of 16 pixels from (x, 0), queued in the open batch as two triangles.
  static void Square(double x) {
    BuiltinCall first;
    // The last argument, 0, asks for a filled triangle and not an outline.
    first.Real(x).Real(0).Real(x + 16).Real(0).Real(x).Real(16).Real(0).RunByName("draw_triangle");
    BuiltinCall second;
    second.Real(x + 16).Real(0).Real(x + 16).Real(16).Real(x).Real(16).Real(0).RunByName("draw_triangle");
  }
  // The number of values is the number of components set: four for u_Tint, one for u_Mix.
  static void SetF(double handle, std::vector<double> values) {
    BuiltinCall c;
    c.Real(handle);
    for (double v : values) c.Real(v);
    c.RunByName("shader_set_uniform_f");
  }
  static void Run(const char* name, std::vector<double> args) {
    BuiltinCall c;
    for (double v : args) c.Real(v);
    c.RunByName(name);
  }
  static std::vector<int> Near(std::vector<int> p) {
    for (int& c : p) c = (c + 2) / 5 * 5;  // 127.5 rounds either way
    return p;
  }
};

// A hit flash: the uniforms and the sampler of the second draw are set after the first was queued.
TEST_F(QueuedDrawShaderTest, UniformsAndStagesSetAfterADrawLeaveThatDrawAsItWasQueued) {
  ShdrImage image({ShdrTestShader{"shMix", {kTintVertex, {"POSITION", "COLOR"}}, {kMixPixel, {}}, false}});
  Load(image);
  // Opaque green, unlike the orange of the first square, so the two sources cannot be confused.
  std::vector<uint32_t> texels(4, 0xFF00FF00u);
  const int32_t green = GR_Texture_CreateFromPixels(2, 2, texels.data(), 16, kSurfaceFormatRGBA8, 0);
  ASSERT_GE(green, 0);
  Set(0);
  const double tint = Uniform(0, "u_Tint"), mixer = Uniform(0, "u_Mix");
  BuiltinCall sampler;
  const double stage = sampler.Ref(kRefTypeShader, 0).Text("u_Extra").RunByName("shader_get_sampler_index").val;
  // Stage 0 is kept for the base texture, although this shader does not declare one.
  ASSERT_GE(stage, 1);
  SetF(tint, {1, 0.5, 0, 1});
  SetF(mixer, {0});
  Square(0);
  // The first square is still queued with u_Mix at 0. This change must send it out first, or it
  // would turn green like the second.
  SetF(mixer, {1});
  Run("texture_set_stage", {stage, static_cast<double>(green)});
  Square(32);
  // Changed once more after the second square, which must keep its 1 in the same way.
  SetF(mixer, {0});
  Run("shader_reset", {});
  EXPECT_EQ(LastReport(), "");
  EXPECT_EQ(Near(FramePixel(8, 8)), (std::vector<int>{255, 130, 0, 255})) << "first draw, its own uniforms";
  EXPECT_EQ(FramePixel(40, 8), (std::vector<int>{0, 255, 0, 255})) << "second draw, its own uniforms and stage";

  // Setting a value the batch already has keeps the batch open: as many batches as without it.
  Set(0);
  // Counts the batches that two squares take, with or without setting uniforms between them. The
  // flush at the start keeps earlier work out of the count, and the one at the end closes the last
  // batch so that it is counted.
  auto batches = [&](bool setting) {
    VertexBuilder_Flush();
    const int64_t before = g_VertexBuilderStats.batches;
    Square(0);
    // These are the values the shader already holds from above, so they are no change.
    if (setting) SetF(mixer, {0}), SetF(tint, {1, 0.5, 0, 1});
    Square(32);
    VertexBuilder_Flush();
    return g_VertexBuilderStats.batches - before;
  };
  // One run whose result is dropped, so that what is left from the first part does not affect the
  // measured ones.
  batches(false);
  EXPECT_EQ(batches(true), batches(false));
  // Fixes the number itself: both squares share a single batch, so the equality above cannot hold
  // just because each square got its own.
  EXPECT_EQ(batches(false), 1);
  Run("shader_reset", {});
}

// The lights and the fog a user shader reads are those of the draw, not of the end of its batch.
TEST_F(QueuedDrawShaderTest, LightsAndFogSetAfterADrawLeaveThatDrawAsItWasQueued) {
  ShdrImage image({ShdrTestShader{"shLightFog", {kTintVertex, {"POSITION", "COLOR"}}, {kLightFogPixel, {}}, false}});
  Load(image);
  Set(0);
  // Light 0 is red for the first square, then defined again as green for the second. The shader
  // reads its colour alone.
  Run("draw_light_define_direction", {0, 0, 0, 1, 0x0000FF});
  Square(0);
  Run("draw_light_define_direction", {0, 0, 0, 1, 0x00FF00});
  Square(16);
  // With fog on, the shader shows the fog colour, blue, and ignores the light.
  Run("gpu_set_fog", {1, 0xFF0000, 0, 1});
  Square(32);
  Run("shader_reset", {});
  // Fog is turned off while the third square may still be queued, which must not take its blue
  // away. It also leaves no fog for other tests.
  Run("gpu_set_fog", {0, 0, 0, 1});
  EXPECT_EQ(LastReport(), "");
  // The samples at x = 8, 24 and 40 are the middles of the three squares, in the order they were
  // drawn.
  EXPECT_EQ(FramePixel(8, 8), (std::vector<int>{255, 0, 0, 255}));
  EXPECT_EQ(FramePixel(24, 8), (std::vector<int>{0, 255, 0, 255}));
  EXPECT_EQ(FramePixel(40, 8), (std::vector<int>{0, 0, 255, 255}));
}

}  // namespace
