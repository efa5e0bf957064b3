// ShdrWriter: the SHDR chunk layout (see the header).
#include "tools/gamefile/ShdrWriter.h"

namespace gamefile {

// Holds two ready vertex shader texts and writes shaders as a slot list, stage blocks and entries.
// Shdr_Stage lays out one stage and returns its label, and WriteSHDR writes the stages before the
// entry that refers to them. Offsets inside a stage count from the stage's start, while the entry
// reaches the stages through labels. BuildShdrFile wraps one such chunk in a complete file and
// reports where its parts lie.
const char* const kShdrVertexUv =
    "layout(location = 0) in vec3 in_Position;\n"
    "layout(location = 1) in vec4 in_Colour;\n"
    "layout(location = 2) in vec2 in_TextureCoord;\n"
    "uniform mat4 vl_Matrices[5];\n"
    "out vec2 v_Uv;\n"
    "void main() {\n"
    "  gl_Position = vec4(in_Position, 1.0) * vl_Matrices[4];\n"
    "  v_Uv = in_TextureCoord;\n"
    "}\n";

// A pixel stage that reads v_Colour needs this one, as the other text has no such output.
const char* const kShdrVertexColourUv =
    "layout(location = 0) in vec3 in_Position;\n"
    "layout(location = 1) in vec4 in_Colour;\n"
    "layout(location = 2) in vec2 in_TextureCoord;\n"
    "uniform mat4 vl_Matrices[5];\n"
    "out vec4 v_Colour;\n"
    "out vec2 v_Uv;\n"
    "void main() {\n"
    "  gl_Position = vec4(in_Position, 1.0) * vl_Matrices[4];\n"
    "  v_Colour = in_Colour;\n"
    "  v_Uv = in_TextureCoord;\n"
    "}\n";

namespace {

constexpr uint32_t kShdrStageHeaderBytes = 52;
// Byte positions within the stage header; the last word, at 48, ends it at 52.
constexpr uint32_t kShdrInputCountAt = 20, kShdrCodeSizeAt = 24, kShdrInputsAt = 44, kShdrCodeAt = 48;

Label Shdr_Stage(Chunk& c, const ShdrStage& s) {
  const Label stage = c.Here();
  const uint32_t start = c.Size();
  // Zeroed first and patched afterwards, so header words without a value here stay 0.
  c.Zeros(kShdrStageHeaderBytes);
  c.SetU32(start + kShdrInputCountAt, static_cast<uint32_t>(s.inputs.size()));
  c.SetU32(start + kShdrCodeSizeAt, static_cast<uint32_t>(s.code.size()));
  c.SetU32(start + kShdrInputsAt, c.Size() - start);
  // Records are 20 bytes each and stay contiguous, so the names wait until all are written. With
  // inputs POSITION and COLOR, the records start at 52 and 72, the names at 92 and 101, and the
  // code at 107.
  std::vector<uint32_t> names;
  for (size_t k = 0; k < s.inputs.size(); ++k) {
    names.push_back(c.Reserve32());
    c.Zeros(16);
  }
  for (size_t k = 0; k < s.inputs.size(); ++k) {
    c.SetU32(names[k], c.Size() - start);
    c.Raw(s.inputs[k].data(), s.inputs[k].size()).U8(0);
  }
  c.SetU32(start + kShdrCodeAt, c.Size() - start);
  // The code gets no terminator; its length is in the header and leaves out the padding.
  c.Raw(s.code.data(), s.code.size());
  while (c.Size() % 4 != 0) c.U8(0);
  return stage;
}

}  // namespace

Chunk& WriteSHDR(GameFileWriter& writer, const std::vector<std::optional<ShdrShader>>& shaders, Label* lastStage) {
  Chunk& c = writer.AddChunk("SHDR");
  const std::vector<uint32_t> list = c.ReserveList(static_cast<uint32_t>(shaders.size()));
  for (size_t i = 0; i < shaders.size(); ++i) {
    if (!shaders[i].has_value()) continue;
    const ShdrShader& s = *shaders[i];
    Label vertex, pixel;
    if (s.vertexOnly) {
      vertex = c.Here();
      // There is no stage header to hold a length here, so a zero byte ends the text.
      c.Raw(s.vertex.code.data(), s.vertex.code.size()).U8(0);
      while (c.Size() % 4 != 0) c.U8(0);
    } else {
      vertex = Shdr_Stage(c, s.vertex);
      pixel = Shdr_Stage(c, s.pixel);
      // Overwritten for each shader with a pixel stage, so the last one remains; if there is none,
      // the caller's label is untouched.
      if (lastStage != nullptr) *lastStage = pixel;
    }
    c.SetRef(list[i], c.Here());
    c.String(s.name).U32(1).Zeros(24).Ref(vertex).Ref(pixel).I32(0);
  }
  return c;
}

ShdrFile BuildShdrFile(const std::vector<ShdrShader>& shaders) {
  GameFileWriter w;
  Label stage;
  // The range wraps each shader in an optional, so no slot is empty.
  const Chunk& chunk = WriteSHDR(w, {shaders.begin(), shaders.end()}, &stage);
  ShdrFile file;
  file.bytes = w.Build();
  file.payload = w.PayloadOffset(chunk);
  file.payloadSize = chunk.Size();
  // The label's position counts from the payload, so adding the payload's start gives a place in
  // the file.
  file.lastStage = file.payload + stage.at;
  return file;
}

}  // namespace gamefile
