// The user primitive (vertex limit, submission counts, repeated ends, texture checks and page-entry
// texture coordinates) and the clears' flags and argument rules.
#include <cstring>

#include "Files/Graphics/Graphics_Texture.h"
#include "shapes/ShapesTestKit.h"

namespace shapes_test {
namespace {

using Primitive = ShapesTest;

// Sends user primitives and clears through the script built-ins and checks them in the device call
// log, where a draw reads as the primitive number followed by its vertex count, or in the batched
// vertices. The log keeps growing, so tests that read it empty it first. Vertices are collected
// between begin and end, and only the end submits them. Past the limit they are dropped quietly:
// of 1005 points, 1001 are drawn.
TEST_F(Primitive, VerticesPastTheLimitAreDroppedAndShortListsSubmitNothing) {
  ClearLog();
  Run("draw_primitive_begin", {kPrimPointList});
  for (int i = 0; i < 1005; ++i) Run("draw_vertex", {static_cast<double>(i), 0});
  EXPECT_EQ(Draw_PrimitiveVertexCount(), kDrawPrimitiveMaxVerts);
  Run("draw_primitive_end");
  EXPECT_EQ(Draws(), (std::vector<std::string>{"Draw 1 1001"}));

  ClearLog();
  // Two vertices make no triangle and a single one below makes no line, so neither end reaches the
  // device.
  Run("draw_primitive_begin", {kPrimTriangleList});
  Run("draw_vertex", {0, 0});
  Run("draw_vertex", {1, 0});
  Run("draw_primitive_end");
  Run("draw_primitive_begin", {kPrimLineList});
  Run("draw_vertex", {0, 0});
  Run("draw_primitive_end");
  EXPECT_TRUE(Draws().empty());
}

TEST_F(Primitive, EndingTwiceDrawsTheSameListTwice) {
  ClearLog();
  Run("draw_primitive_begin", {kPrimLineStrip});
  Run("draw_vertex_colour", {0, 0, 0xFF, 0.5});
  Run("draw_vertex", {10, 0});
  Run("draw_primitive_end");
  const std::vector<DrawTexturedVertex> v = TexturedBatch();
  ASSERT_EQ(v.size(), 2u);
  // An alpha of 0.5 is 127.5 out of 255 and is cut down to 127, or 0x7F.
  EXPECT_EQ(v[0].colour, 0x7F0000FFu);
  EXPECT_FLOAT_EQ(v[1].x, 10.0f);  // no pixel offset on primitive vertices
  // The end does not empty the list, so ending again without a new begin submits the same two
  // vertices.
  Run("draw_primitive_end");
  EXPECT_EQ(Draws(), (std::vector<std::string>{"Draw 3 2", "Draw 3 2"}));
}

TEST_F(Primitive, TextureValuesThatNameNoTextureAreRefused) {
  // A small number that is no texture, and a large one that no page entry lives at: the large one
  // is never read as an address.
  for (double texture : {100.0, 16385.0, 1e12}) {
    Error_ClearLast();
    Run("draw_primitive_begin_texture", {kPrimTriangleList, texture});
    EXPECT_EQ(LastError(), "Illegal texture supplied.") << texture;
    // The vertices and the end are still sent after a refused begin, so those calls have to cope
    // with one.
    Run("draw_vertex_texture", {0, 0, 0.5, 0.5});
    Run("draw_vertex_texture", {1, 0, 0.5, 0.5});
    Run("draw_vertex_texture", {1, 1, 0.5, 0.5});
    Run("draw_primitive_end");
  }
  Error_ClearLast();
  // -1 stands for no texture and is accepted without an error.
  Run("draw_primitive_begin_texture", {kPrimTriangleList, -1});
  EXPECT_EQ(LastError(), "");
}

TEST_F(Primitive, PageEntryMapsTextureCoordinatesOntoItsPage) {
  std::vector<uint32_t> texels(64 * 32, 0xFFFFFFFF);
  const int32_t id = GR_Texture_CreateFromPixels(64, 32, texels.data(), static_cast<int32_t>(texels.size() * 4),
                                                 kSurfaceFormatRGBA8, 0);
  ASSERT_GE(id, 0);
  // source (8, 4, 16, 8), crop (0, 0, 16, 8), original (16, 8), texture id.
  int16_t fields[11] = {8, 4, 16, 8, 0, 0, 16, 8, 16, 8, static_cast<int16_t>(id)};
  // Eleven 16-bit fields take 22 bytes.
  alignas(8) uint8_t entry[22];
  memcpy(entry, fields, sizeof entry);
  // Only a registered address is accepted, so this has to come before the begin. The entry is a
  // local buffer and must be unregistered before it goes out of scope.
  GR_Texture_RegisterEntry(entry);
  ScriptArgs args;
  args.R(kPrimTriangleList);
  RValue* pointer = &args[0] + 1;
  args.R(0);
  // R(0) filled this slot with a number; it is turned into a pointer value by hand, because the
  // entry is passed by its address.
  pointer->ptr = entry;
  pointer->kind = VALUE_PTR;
  ScriptResult r;
  CallInto(r, "draw_primitive_begin_texture", args);
  EXPECT_EQ(LastError(), "");
  Run("draw_vertex_texture", {0, 0, 0, 0});
  Run("draw_vertex_texture_colour", {1, 0, 1, 1, 0xFFFFFF, 1});
  Run("draw_vertex_texture", {1, 1, 0.5, 0.5});
  Run("draw_primitive_end");
  const std::vector<DrawTexturedVertex> v = TexturedBatch();
  ASSERT_EQ(v.size(), 3u);
  // Coordinates run over the entry's source rectangle and not the page: u = 0 is pixel 8, u = 1 is
  // 8 + 16 = 24 and u = 0.5 is 16, each divided by the page width of 64. For v = 1 it is 4 + 8 =
  // 12 out of 32.
  EXPECT_FLOAT_EQ(v[0].u, 8.0f / 64.0f);
  EXPECT_FLOAT_EQ(v[0].v, 4.0f / 32.0f);
  EXPECT_FLOAT_EQ(v[1].u, 24.0f / 64.0f);
  EXPECT_FLOAT_EQ(v[1].v, 12.0f / 32.0f);
  EXPECT_FLOAT_EQ(v[2].u, 16.0f / 64.0f);
  // Once the entry leaves the registry its address is refused like any other number.
  GR_Texture_UnregisterEntry(entry);
  ScriptResult again;
  // The arguments are the same as before; only the registry has changed.
  CallInto(again, "draw_primitive_begin_texture", args);
  EXPECT_EQ(LastError(), "Illegal texture supplied.");
}

using Clears = ShapesTest;

TEST_F(Clears, EachClearSendsItsFlagsAndValues) {
  struct Case {
    const char* name;
    std::vector<double> args;  // NaN stands for undefined
    std::vector<std::string> calls;
  };
  const double u = std::nan("");
  // The first number of a ClearDepthStencil line is a flag word: 1 for depth, 2 for stencil, 3 for
  // both. Colours hold red in the low byte, so 0xFF0000 clears to blue. Alpha 0.5 becomes 127 /
  // 255 = 0.498039. Undefined arguments leave their part out, and with none given nothing is sent.
  const Case cases[] = {
      {"draw_clear", {255}, {"ClearColour 1 0 0 1", "ClearDepthStencil 3 1 0"}},
      {"draw_clear_alpha", {0xFF00, 0.5}, {"ClearColour 0 1 0 0.498039", "ClearDepthStencil 3 1 0"}},
      {"draw_clear_depth", {0.25}, {"ClearDepthStencil 1 0.25 0"}},
      {"draw_clear_stencil", {7}, {"ClearDepthStencil 2 0 7"}},
      {"draw_clear_ext", {u, u, 1}, {"ClearDepthStencil 1 1 0"}},
      {"draw_clear_ext", {0xFF0000, 1, u, 3}, {"ClearColour 0 0 1 1", "ClearDepthStencil 2 0 3"}},
      {"draw_clear_ext", {}, {}},
  };
  for (const Case& c : cases) {
    ClearLog();
    ScriptArgs args;
    for (double d : c.args) std::isnan(d) ? args.U() : args.R(d);
    ScriptResult r;
    CallInto(r, c.name, args);
    std::vector<std::string> calls;
    // The log holds other device calls too, so only lines that begin with Clear are compared, in
    // their order.
    for (const std::string& line : Log())
      if (line.rfind("Clear", 0) == 0) calls.push_back(line);
    EXPECT_EQ(calls, c.calls) << c.name << " with " << c.args.size() << " arguments";
  }
}

TEST_F(Clears, ColourAndAlphaMustComeTogether) {
  ClearLog();
  Run("draw_clear_ext", {255});
  EXPECT_EQ(LastError(), "draw_clear_ext() - argument alpha must be specified if argument col is not undefined");
  {
    ScriptArgs args;
    // The reverse case: the colour is undefined while alpha is given.
    args.U().R(1);
    ScriptResult r;
    CallInto(r, "draw_clear_ext", args);
  }
  EXPECT_EQ(LastError(), "draw_clear_ext() - argument col must be specified if argument alpha is not undefined");
  Run("draw_clear_depth", {1, 2});
  EXPECT_EQ(LastError(), "draw_clear_depth() - should be passed a single parameter");
  // The log was emptied at the start, so this covers all three refused calls: none of them cleared
  // anything.
  for (const std::string& line : Log()) EXPECT_NE(line.rfind("Clear", 0), 0u) << line;
}

}  // namespace
}  // namespace shapes_test
