// Vertex formats and script vertex buffers through their built-ins, drawn on the recording null
// device: layouts, the checked and fast writers, submits as the batcher receives them, freezing,
// and fills and updates from byte buffers and other vertex buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "builtins/BuiltinTestKit.h"
#include "gpu/GpuTestSupport.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/Buffer_Vertex.h"
#include "Files/Code/Struct.h"
#include "Files/Function/Function_Buffer.h"

namespace {

// Runs the built-ins by name, as a script would, against the null device of the base fixture. The
// static helpers each wrap one or more calls, and the tests then look at the CVertexBuffer itself,
// the last error, the batcher's statistics or the device log.
class VertexBufferTest : public GpuNullFixture {
 protected:
  void SetUp() override {
    GpuNullFixture::SetUp();
    // The built-in registry outlives a single test, so each group is added only when one of its
    // names is not found.
    if (Function_FindBuiltIn("buffer_create") < 0) Buffer_InitFunctions();
    if (Function_FindBuiltIn("vertex_begin") < 0) VertexBuffer_InitFunctions();
    if (Function_FindBuiltIn("vertex_format_begin") < 0) VertexFormat_InitFunctions();
    Reset();
  }
  void TearDown() override {
    // Runs before the base class tears down, so that frozen buffers are released while the device
    // fixture is still in place.
    Reset();
    GpuNullFixture::TearDown();
  }
  void Reset() {
    // Some tests switch to the fast writers and do not switch back, so the checked ones are
    // selected again here. Without this the error messages expected by later tests would depend on
    // test order.
    VertexBuffer_SelectWriters(true);
    VertexBuffer_FreeAll();
    VertexFormat_FreeAll();
    FreeAllBuffers();
    Error_ClearLast();
  }

  static std::string LastReport() { return Error_LastMessage(); }
  // A result of another kind gives -999, a number no test expects, so the comparison fails instead
  // of reading the wrong field.
  static double Num(const RValue& v) { return RValue_Kind(&v) == VALUE_BOOL || RValue_Kind(&v) == VALUE_REAL ? v.val : -999; }

  // A format from adder names ("position_3d", "colour", ...); its id.
  static int32_t Format(std::initializer_list<const char*> adders) {
    { BuiltinCall c; c.RunByName("vertex_format_begin"); }
    for (const char* a : adders) {
      BuiltinCall c;
      c.RunByName((std::string("vertex_format_add_") + a).c_str());
    }
    BuiltinCall end;
    const RValue& r = end.RunByName("vertex_format_end");
    EXPECT_EQ(RValue_Kind(&r), VALUE_REF);
    return RefValue_IndexOf(r.v64);
  }
  static int32_t Create() {
    BuiltinCall c;
    return RefValue_IndexOf(c.RunByName("vertex_create_buffer").v64);
  }
  static void Begin(int32_t vb, int32_t format) {
    BuiltinCall c;
    c.Ref(kRefTypeVertexBuffer, vb).Ref(kRefTypeVertexFormat, format).RunByName("vertex_begin");
  }
  static void End(int32_t vb) {
    BuiltinCall c;
    c.Ref(kRefTypeVertexBuffer, vb).RunByName("vertex_end");
  }
  // The number of values sets the argument count, which lets a test pass too few on purpose.
  static void Write(const char* name, int32_t vb, std::initializer_list<double> values) {
    BuiltinCall c;
    c.Ref(kRefTypeVertexBuffer, vb);
    for (double v : values) c.Real(v);
    c.RunByName(name);
  }
  // n vertices of (position_3d, colour, texcoord).
  void Fill(int32_t vb, int32_t format, int n) {
    Begin(vb, format);
    for (int i = 0; i < n; ++i) {
      // The x coordinate is the vertex's index. Tests that copy part of a buffer read the first
      // float to see which vertex arrived.
      Write("vertex_position_3d", vb, {double(i), 2, 3});
      Write("vertex_colour", vb, {0xFF, 1});
      Write("vertex_texcoord", vb, {0.5, 0.25});
    }
    End(vb);
  }
  static void Submit(int32_t vb, int prim) {
    BuiltinCall c;
    c.Ref(kRefTypeVertexBuffer, vb).Real(prim).Real(-1).RunByName("vertex_submit");
  }
  static CVertexBuffer* VB(int32_t vb) { return VertexBuffer_Get(vb); }
  // A byte buffer with n used bytes 0, 1, 2, ...
  static int32_t Bytes(int32_t n, int32_t type = eBuffer_Grow) {
    // The bytes go in through Write, not straight into data, so that used reaches n; the vertex
    // built-ins measure their source by the used size. Each byte holds its own offset, which shows
    // where a copy began.
    const int32_t index = CreateBuffer(n, type, 1);
    IBuffer* b = GetBuffer(index);
    for (int32_t i = 0; i < n; ++i) {
      RValue v;
      RValue_InitReal(&v, i & 0xFF);
      b->Write(eBuffer_U8, &v);
    }
    return index;
  }
};

TEST_F(VertexBufferTest, FormatOfPositionColourTexcoordHasTheDocumentedLayout) {
  const int32_t id = Format({"position_3d", "colour", "texcoord"});
  // Reset has freed all formats, so this is the first id handed out.
  EXPECT_EQ(id, 0x1000000);
  const VertexFormat* f = VertexFormat_Get(id);
  ASSERT_NE(f, nullptr);
  // Three floats take 12 bytes, the packed colour 4 and two floats 8, which gives offsets 0, 12
  // and 16 and a stride of 24. The usage mask 22 has three bits set, one for each usage, and the
  // full mask 7 has one bit for each of the three elements.
  EXPECT_EQ(f->stride, 24u);
  EXPECT_EQ(f->usage_mask, 22u);
  EXPECT_EQ(f->full_mask, 7u);
  ASSERT_EQ(f->element_count, 3);
  EXPECT_EQ(f->elements[0].offset, 0u);
  EXPECT_EQ(f->elements[1].offset, 12u);
  EXPECT_EQ(f->elements[2].offset, 16u);

  BuiltinCall info;
  const RValue& r = info.Ref(kRefTypeVertexFormat, id).RunByName("vertex_format_get_info");
  ASSERT_EQ(RValue_Kind(&r), VALUE_OBJECT);
  RValue* stride = Struct_TryGetMember(r.pObj, "stride", nullptr);
  RValue* elements = Struct_TryGetMember(r.pObj, "elements", nullptr);
  ASSERT_TRUE(stride && elements);
  EXPECT_EQ(stride->val, 24);
  ASSERT_EQ(RValue_Kind(elements), VALUE_ARRAY);
  ASSERT_EQ(elements->pRefArray->length, 3);
  const double sizes[3] = {12, 4, 8};
  for (int i = 0; i < 3; ++i) {
    RValue* size = Struct_TryGetMember(elements->pRefArray->items[i].pObj, "size", nullptr);
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->val, sizes[i]);
  }
}

TEST_F(VertexBufferTest, FormatSemanticIndicesCustomUsagesAndLimits) {
  const int32_t twoUv = Format({"position", "texcoord", "texcoord"});
  const VertexFormat* f = VertexFormat_Get(twoUv);
  EXPECT_EQ(f->device_elements[1].semanticIndex, 0u);
  // The semantic index counts repeats of one usage within the format, so the second texcoord gets
  // 1.
  EXPECT_EQ(f->device_elements[2].semanticIndex, 1u);

  { BuiltinCall c; c.RunByName("vertex_format_begin"); }
  { BuiltinCall c; c.Real(2).Real(5).RunByName("vertex_format_add_custom"); }
  // Starts at 1 because the custom element already takes the first place. The loop brings the
  // total to 32, which is still accepted; the next add is refused and leaves the count at 32.
  for (int i = 1; i < 32; ++i) { BuiltinCall c; c.RunByName("vertex_format_add_position"); }
  EXPECT_EQ(LastReport(), "");
  { BuiltinCall c; c.RunByName("vertex_format_add_position"); }
  EXPECT_EQ(LastReport(), "vertex_format_add_position(): Too many elements");
  BuiltinCall end;
  const int32_t big = RefValue_IndexOf(end.RunByName("vertex_format_end").v64);
  EXPECT_EQ(VertexFormat_Get(big)->elements[0].usage, kVertexUsageTexcoord);
  EXPECT_EQ(VertexFormat_Get(big)->element_count, 32);

  { BuiltinCall c; c.Real(twoUv).RunByName("vertex_format_delete"); }
  BuiltinCall exists;
  EXPECT_EQ(Num(exists.Real(twoUv).RunByName("vertex_format_exists")), 0);
  // The id of the deleted format is not handed out again: the new one is higher than the last, so
  // a stale id cannot come to name a different format.
  EXPECT_GT(Format({"position", "colour"}), big);

  { BuiltinCall c; c.RunByName("vertex_format_add_colour"); }
  EXPECT_EQ(LastReport(), "vertex_format_add_colour(): haven't started a new format.");
}

TEST_F(VertexBufferTest, CheckedWritersRefuseWhatTheFormatCannotTake) {
  const int32_t f = Format({"position_3d", "colour", "texcoord"});
  const int32_t vb = Create();
  // A new buffer has no format until vertex_begin gives it one, so the first write has nothing to
  // be checked against.
  Write("vertex_position_3d", vb, {1, 2, 3});
  EXPECT_EQ(LastReport(), "VERTEX BUILDER: Must use vertex_begin() before writing to buffer");
  Begin(vb, f);
  Write("vertex_position_3d", vb, {1, 2, 3});
  // The vertex still lacks its colour and texcoord, so a second position is refused. The bytes
  // read below must still be 1, 2, 3 and not 7, 8, 9.
  Write("vertex_position_3d", vb, {7, 8, 9});
  EXPECT_EQ(LastReport(), "VERTEX BUILDER: element already written, must write the whole vertex first\n\n");
  float stored[3];
  memcpy(stored, VB(vb)->data, sizeof stored);
  EXPECT_EQ(stored[0], 1.0f);
  EXPECT_EQ(stored[2], 3.0f);
  Write("vertex_normal", vb, {0, 0, 1});
  EXPECT_EQ(LastReport(), "VERTEX BUILDER: Vertex format does not contain selected type.\n\n");
  // One value for an element of two floats fails on the argument count, although the format does
  // contain a texcoord.
  Write("vertex_texcoord", vb, {0.5});
  EXPECT_EQ(LastReport(), "VERTEX BUILDER: Illegal argument count");
  { BuiltinCall c; c.Ref(kRefTypeVertexBuffer, vb).RunByName("vertex_end"); }
  // Just the position has been written, so vertex_end is refused while the vertex is incomplete.
  EXPECT_EQ(LastReport(), "Must finish writing vertex before end.");
}

TEST_F(VertexBufferTest, WritingOutOfFormatOrderWarnsOncePerSkippedElement) {
  const int32_t f = Format({"position_3d", "colour", "texcoord"});
  const int32_t vb = Create();
  Begin(vb, f);
  // Empties the captured output so that the text compared later comes from these writes alone.
  release.Take();
  Write("vertex_position_3d", vb, {1, 2, 3});
  Write("vertex_texcoord", vb, {0.5, 0.5});
  // The count goes up when the last missing element arrives, whichever that is. Position and
  // texcoord leave it at 0, and the colour completes the vertex.
  EXPECT_EQ(VB(vb)->vertex_count, 0);
  Write("vertex_colour", vb, {0x0000FF, 1});
  EXPECT_EQ(VB(vb)->vertex_count, 1);
  const std::string text = release.Take();
  // The texcoord jumps over the colour and gives one warning. The colour that then fills the gap
  // gives none.
  EXPECT_EQ(text,
            "warning - vertex_texcoord - vertex buffer is being filled out of order, should be filled in same order "
            "as format declaration\n");
  uint32_t colour = 0;
  // Checked writers place an element at its offset in the format, so the colour is at 12 although
  // it was written last.
  memcpy(&colour, VB(vb)->data + 12, 4);
  EXPECT_EQ(colour, 0xFF0000FFu);
}

TEST_F(VertexBufferTest, ColourAlphaIsScaledAndClamped) {
  const int32_t f = Format({"colour"});
  const int32_t vb = Create();
  // Alpha is clamped to 0 to 1, multiplied by 255 and cut down to a whole number: 0.5 gives 127.5,
  // stored as 127. It goes in the top byte and leaves the 24 colour bits alone.
  const struct { double alpha; uint32_t top; } cases[] = {{1.5, 255}, {-0.2, 0}, {0.5, 127}, {1.0, 255}};
  Begin(vb, f);
  // Colour is the format's single element, so each call completes a 4-byte vertex and case i is
  // found at offset 4 * i.
  for (const auto& c : cases) Write("vertex_colour", vb, {0x123456, c.alpha});
  for (size_t i = 0; i < std::size(cases); ++i) {
    uint32_t word = 0;
    memcpy(&word, VB(vb)->data + 4 * i, 4);
    EXPECT_EQ(word >> 24, cases[i].top) << cases[i].alpha;
    EXPECT_EQ(word & 0xFFFFFF, 0x123456u);
  }
}

TEST_F(VertexBufferTest, FastWritersFollowArgumentOrderAndIgnoreUnusableBuffers) {
  VertexBuffer_SelectWriters(false);
  const int32_t f = Format({"position", "colour"});
  const int32_t vb = Create();
  Begin(vb, f);
  // Fast writers append in call order and do not look up the element's offset. The colour
  // therefore lies at 0, where the format has its position, and the caller must keep to the
  // format's order. The length is 4 + 8 = 12.
  Write("vertex_colour", vb, {0x00FF00, 1});
  Write("vertex_position", vb, {5, 6});
  EXPECT_EQ(VB(vb)->vertex_count, 1);
  EXPECT_EQ(VB(vb)->length, 12u);
  uint32_t word = 0;
  memcpy(&word, VB(vb)->data, 4);
  EXPECT_EQ(word, 0xFF00FF00u);

  // Calls that would touch memory outside a buffer do nothing: no buffer, a frozen one, one not
  // begun, and a format larger than the buffer's room grows the buffer first.
  Write("vertex_position", 77, {1, 2});
  End(vb);
  Write("vertex_position", vb, {1, 2});
  EXPECT_EQ(VB(vb)->length, 12u);
  { BuiltinCall c; c.Ref(kRefTypeVertexBuffer, vb).RunByName("vertex_freeze"); }
  ASSERT_TRUE(VB(vb)->frozen);
  // Freezing has dropped the memory the writers fill, so this write must stop at the frozen buffer
  // before it uses the null data pointer.
  Write("vertex_float4", vb, {1, 2, 3, 4});
  EXPECT_EQ(VB(vb)->data, nullptr);

  BuiltinCall ext;
  const int32_t small = RefValue_IndexOf(ext.Real(10).RunByName("vertex_create_buffer_ext").v64);
  // A request for 10 bytes is raised to 256.
  EXPECT_EQ(VB(small)->capacity, 256u);
  Begin(small, f);
  // The format has no such element, but the fast writers do not check that. 100 writes of 16 bytes
  // make 1600, well past the 256 at the start, so the buffer must grow on the way.
  for (int i = 0; i < 100; ++i) Write("vertex_float4", small, {1, 2, 3, 4});
  EXPECT_EQ(VB(small)->length, 1600u);
  EXPECT_GE(VB(small)->capacity, 1600u);

  // The fast submit and freeze ignore handles that name nothing usable.
  g_VertexBuilderStats = VertexBuilderStats{};
  Submit(77, kPrimTriangleList);
  Submit(small, kPrimTriangleList);  // still being written: no contents yet
  BuiltinCall freeze;
  // The fast freeze answers -1 for an unknown handle and for a buffer already frozen, and leaves
  // no error message, so a script has to test the result.
  EXPECT_EQ(Num(freeze.Ref(kRefTypeVertexBuffer, 77).RunByName("vertex_freeze")), -1);
  BuiltinCall again;
  EXPECT_EQ(Num(again.Ref(kRefTypeVertexBuffer, vb).RunByName("vertex_freeze")), -1);
  EXPECT_EQ(g_VertexBuilderStats.requests, 0);
  EXPECT_EQ(LastReport(), "");
}

TEST_F(VertexBufferTest, LargeSubmitsReachTheBatcherInWholePrimitives) {
  const int32_t f = Format({"position_3d", "colour", "texcoord"});
  const int32_t vb = Create();
  Fill(vb, f, 20000);
  ASSERT_EQ(VB(vb)->vertex_count, 20000);
  g_VertexBuilderStats = VertexBuilderStats{};
  Submit(vb, kPrimTriangleList);
  // 20000 vertices go out as 16383 + 3617. The first part is 3 * 5461, so no triangle is split
  // between two requests.
  EXPECT_EQ(g_VertexBuilderStats.requests, 2);
  EXPECT_EQ(g_VertexBuilderStats.lastRequest, 3617);
  VertexBuilder_Flush();
  EXPECT_EQ(g_VertexBuilderStats.frameVertices, 20000);

  g_VertexBuilderStats = VertexBuilderStats{};
  debug.Take();
  // Neighbouring triangles in a strip share vertices, so it is not cut up like a list. Too long
  // for one request, it is refused as a whole with a debug message.
  Submit(vb, kPrimTriangleStrip);
  EXPECT_EQ(g_VertexBuilderStats.requests, 0);
  EXPECT_EQ(debug.Take(), "vertex_submit()::size exceeds maximum allowable size\n");
}

TEST_F(VertexBufferTest, SubmitExtDrawsTheVerticesThatExistAndRefusesWhatCannotDraw) {
  const int32_t f = Format({"position_3d", "colour", "texcoord"});
  const int32_t vb = Create();
  Fill(vb, f, 50);
  g_VertexBuilderStats = VertexBuilderStats{};
  BuiltinCall ext;
  // Starts at vertex 10 and asks for 100, but 50 - 10 leaves 40, and the count is cut to that
  // without an error.
  ext.Ref(kRefTypeVertexBuffer, vb).Real(kPrimTriangleList).Real(-1).Real(10).Real(100).RunByName("vertex_submit_ext");
  EXPECT_EQ(g_VertexBuilderStats.lastRequest, 40);
  VertexBuilder_Flush();
  EXPECT_EQ(g_VertexBuilderStats.frameVertices, 40);

  const struct { int32_t prim; double texture; const char* report; } refusals[] = {
      {7, -1, "vertex_submit: Primitive type error."},
      {kPrimTriangleList, 123456, "vertex_submit: trying to use a texture that does not exist"},
  };
  for (const auto& r : refusals) {
    BuiltinCall c;
    c.Ref(kRefTypeVertexBuffer, vb).Real(r.prim).Real(r.texture).RunByName("vertex_submit");
    EXPECT_EQ(LastReport(), r.report);
  }
  const int32_t positionOnly = Format({"position"});
  const int32_t bare = Create();
  Begin(bare, positionOnly);
  Write("vertex_position", bare, {1, 1});
  End(bare);
  // A vertex needs a colour as well as a position before it can be drawn, so a complete buffer can
  // still be refused for its format.
  Submit(bare, kPrimPointList);
  EXPECT_EQ(LastReport(),
            "vertex_submit: vertex format not supported by fixed function emulation (at a minimum you need position and "
            "colour)");
  const int32_t open = Create();
  Begin(open, f);
  Submit(open, kPrimPointList);
  EXPECT_EQ(LastReport(), "vertex_submit: Must finish with vertex_end() before submitting.");
}

TEST_F(VertexBufferTest, FrozenBufferDrawsFromItsDeviceBufferAndNothingOnceItIsGone) {
  const int32_t f = Format({"position_3d", "colour", "texcoord"});
  const int32_t vb = Create();
  Fill(vb, f, 6);
  BuiltinCall freeze;
  EXPECT_EQ(Num(freeze.Ref(kRefTypeVertexBuffer, vb).RunByName("vertex_freeze")), 0);
  EXPECT_EQ(VB(vb)->data, nullptr);
  // Clears the device calls made so far, so the log holds just the submit that follows.
  HostGpu_ClearNullDeviceLog(GR_D3D_Device());
  Submit(vb, kPrimTriangleList);
  // The 6 vertices go to the device as a draw of their own, starting at 0.
  EXPECT_EQ(Calls("Draw"), std::vector<std::string>{"Draw 4 6 0"});
  // A triangle fan is refused for a frozen buffer with the same message as an unknown primitive.
  Submit(vb, kPrimTriangleFan);
  EXPECT_EQ(LastReport(), "vertex_submit: Primitive type error.");

  // The memory copy went when the buffer was frozen, so without the device buffer there is nothing
  // left to draw from. The submit then makes no draw call.
  VertexBuffer_ReleaseDeviceBuffers();
  HostGpu_ClearNullDeviceLog(GR_D3D_Device());
  Submit(vb, kPrimTriangleList);
  EXPECT_TRUE(Calls("Draw").empty());
  BuiltinCall again;
  // With the checked built-ins selected, freezing a second time reports an error, where the fast
  // version just returns -1.
  again.Ref(kRefTypeVertexBuffer, vb).RunByName("vertex_freeze");
  EXPECT_EQ(LastReport(), "vertex_freeze: Illegal vertex buffer specified.");
}

TEST_F(VertexBufferTest, BufferFromByteBufferCountsWholeVertices) {
  const int32_t f = Format({"position_3d", "colour", "texcoord"});
  const int32_t bytes = Bytes(50);
  BuiltinCall make;
  const int32_t vb = RefValue_IndexOf(
      make.Ref(kRefTypeBuffer, bytes).Ref(kRefTypeVertexFormat, f).RunByName("vertex_create_buffer_from_buffer").v64);
  ASSERT_NE(VB(vb), nullptr);
  // 50 / 24 gives 2 whole vertices. All 50 bytes are still copied, so length is not always a
  // multiple of the stride.
  EXPECT_EQ(VB(vb)->vertex_count, 2);
  EXPECT_EQ(VB(vb)->length, 50u);
  EXPECT_EQ(VB(vb)->capacity, 50u);
  EXPECT_EQ(VB(vb)->data[49], 49);
  EXPECT_EQ(VB(vb)->format, f);

  // A negative count from an offset takes the whole vertices from there to the used size.
  const int32_t more = Bytes(100);
  BuiltinCall ext;
  const int32_t tail = RefValue_IndexOf(ext.Ref(kRefTypeBuffer, more)
                                            .Ref(kRefTypeVertexFormat, f)
                                            .Real(24)
                                            .Real(-1)
                                            .RunByName("vertex_create_buffer_from_buffer_ext")
                                            .v64);
  ASSERT_NE(VB(tail), nullptr);
  // From offset 24, 76 of the 100 bytes remain, which is 3 whole vertices or 72 bytes. Here the
  // length is cut to whole vertices, unlike the copy without an offset.
  EXPECT_EQ(VB(tail)->vertex_count, 3);
  EXPECT_EQ(VB(tail)->length, 72u);
  EXPECT_EQ(VB(tail)->data[0], 24);

  // A wrap buffer wraps round its end; another stops there, the rest staying zero.
  const int32_t wrap = Bytes(30, eBuffer_Wrap);
  BuiltinCall wrapped;
  const int32_t w = RefValue_IndexOf(
      wrapped.Ref(kRefTypeBuffer, wrap).Ref(kRefTypeVertexFormat, f).Real(20).Real(1).RunByName(
          "vertex_create_buffer_from_buffer_ext").v64);
  EXPECT_EQ(VB(w)->data[10], 0);
  // Ten bytes, 20 to 29, come before the end, so index 10 holds source byte 0 and index 11 source
  // byte 1. Index 11 is the one that proves the wrap, since index 10 would be 0 either way.
  EXPECT_EQ(VB(w)->data[11], 1);
  BuiltinCall cut;
  const int32_t c = RefValue_IndexOf(
      cut.Ref(kRefTypeBuffer, Bytes(30)).Ref(kRefTypeVertexFormat, f).Real(20).Real(1).RunByName(
          "vertex_create_buffer_from_buffer_ext").v64);
  // One vertex needs 24 bytes but only 10 lie between offset 20 and the end, so the length is 10.
  EXPECT_EQ(VB(c)->length, 10u);
  EXPECT_EQ(VB(c)->data[11], 0);
}

TEST_F(VertexBufferTest, UpdatesCheckAlignmentAndKeepTheBookkeeping) {
  const int32_t f = Format({"position_3d", "colour", "texcoord"});
  const int32_t bytes = Bytes(48);
  const int32_t vb = Create();
  // Begin and End with nothing between them give the buffer a format while leaving it empty and
  // closed, which is the state an update needs.
  Begin(vb, f);
  End(vb);
  // The values after the source buffer are the source offset and then the size in bytes; both may
  // be left out.
  auto update = [&](double dest, std::initializer_list<double> rest) {
    BuiltinCall c;
    c.Ref(kRefTypeVertexBuffer, vb).Real(dest).Ref(kRefTypeBuffer, bytes);
    for (double r : rest) c.Real(r);
    c.RunByName("vertex_update_buffer_from_buffer");
  };
  update(2, {});
  EXPECT_EQ(LastReport(), "vertex_update_buffer_from_buffer: destination offset must be aligned to a vertex element");
  update(0, {0, 6});
  EXPECT_EQ(LastReport(), "vertex_update_buffer_from_buffer: destination size must be aligned to a vertex element");
  // The last error stays until it is cleared, so without this the check for an empty message would
  // see the previous refusal.
  Error_ClearLast();
  update(0, {});
  EXPECT_EQ(LastReport(), "");
  EXPECT_EQ(VB(vb)->length, 48u);
  EXPECT_EQ(VB(vb)->vertex_count, 2);
  update(0, {500});  // a source offset past the used size copies nothing and says nothing
  EXPECT_EQ(LastReport(), "");
  // The updated length and count are enough for a submit: the 2 vertices make one line, with no
  // further vertex_begin or vertex_end.
  Submit(vb, kPrimLineList);
  EXPECT_EQ(LastReport(), "");

  const int32_t never = Create();
  // Begin without End is not enough. A buffer still being written is refused as having no known
  // format.
  Begin(never, f);
  BuiltinCall c;
  c.Ref(kRefTypeVertexBuffer, never).Real(0).Ref(kRefTypeBuffer, bytes).RunByName("vertex_update_buffer_from_buffer");
  EXPECT_EQ(LastReport(), "vertex_update_buffer_from_buffer: unknown vertex buffer format");
}

TEST_F(VertexBufferTest, UpdateFromVertexMatchesFormatsByTheirElements) {
  // The two formats are declared separately from the same adders, and the copy between them must
  // be accepted.
  const int32_t f1 = Format({"position_3d", "colour", "texcoord"});
  const int32_t f2 = Format({"position_3d", "colour", "texcoord"});
  const int32_t other = Format({"position", "colour"});
  const int32_t source = Create();
  Fill(source, f1, 4);
  const int32_t dest = Create();
  Begin(dest, f2);
  End(dest);
  // The destination starts at vertex 1 in each copy. The optional values are the first source
  // vertex and the number of vertices.
  auto copy = [&](int32_t to, std::initializer_list<double> rest) {
    BuiltinCall c;
    c.Ref(kRefTypeVertexBuffer, to).Real(1).Ref(kRefTypeVertexBuffer, source);
    for (double r : rest) c.Real(r);
    c.RunByName("vertex_update_buffer_from_vertex");
  };
  // Vertices 2 and 3 are all that is left of the 4, so the 5 asked for become 2. Written from
  // vertex 1 they end at 3, a length of 3 * 24 = 72, and the x at byte 24 is that of source vertex
  // 2.
  copy(dest, {2, 5});
  EXPECT_EQ(LastReport(), "");
  EXPECT_EQ(VB(dest)->vertex_count, 3);
  EXPECT_EQ(VB(dest)->length, 72u);
  float x = 0;
  memcpy(&x, VB(dest)->data + 24, 4);
  EXPECT_EQ(x, 2.0f);

  const int32_t blank = Create();
  // A buffer that was never begun takes over the source's format. All 4 vertices go in from vertex
  // 1, so the count is 5, with the skipped vertex 0 included.
  copy(blank, {});
  EXPECT_EQ(VB(blank)->format, f1);
  EXPECT_EQ(VB(blank)->vertex_count, 5);

  const int32_t mismatched = Create();
  Begin(mismatched, other);
  End(mismatched);
  copy(mismatched, {});
  EXPECT_EQ(LastReport(),
            "vertex_update_buffer_from_vertex: source and destination vertex buffers must use the same vertex format");
  BuiltinCall self;
  self.Ref(kRefTypeVertexBuffer, source).Real(0).Ref(kRefTypeVertexBuffer, source).RunByName(
      "vertex_update_buffer_from_vertex");
  EXPECT_EQ(LastReport(), "vertex_update_buffer_from_vertex: source and destination cannot be the same vertex buffer");
}

TEST_F(VertexBufferTest, ByteBuffersFromVertexBuffersTakeWholeVertices) {
  const int32_t f = Format({"position_3d", "colour", "texcoord"});
  const int32_t vb = Create();
  Fill(vb, f, 4);
  BuiltinCall whole;
  const int32_t all = RefValue_IndexOf(
      whole.Ref(kRefTypeVertexBuffer, vb).Real(eBuffer_Fixed).Real(1).RunByName("buffer_create_from_vertex_buffer").v64);
  ASSERT_NE(GetBuffer(all), nullptr);
  EXPECT_EQ(GetBuffer(all)->size, 96);
  EXPECT_EQ(memcmp(GetBuffer(all)->data, VB(vb)->data, 96), 0);

  BuiltinCall ext;
  const int32_t part = RefValue_IndexOf(ext.Ref(kRefTypeVertexBuffer, vb)
                                            .Real(eBuffer_Fixed)
                                            .Real(1)
                                            .Real(2)
                                            .Real(10)
                                            .RunByName("buffer_create_from_vertex_buffer_ext")
                                            .v64);
  ASSERT_NE(GetBuffer(part), nullptr);
  // From vertex 2 of 4 there are two left, 2 * 24 = 48 bytes.
  EXPECT_EQ(GetBuffer(part)->size, 48);  // cut to the two vertices left
  float x = 0;
  memcpy(&x, GetBuffer(part)->data, 4);
  EXPECT_EQ(x, 2.0f);

  const int32_t dest = CreateBuffer(8, eBuffer_Grow, 1);
  BuiltinCall copy;
  // Copies one vertex, number 3, to byte 4 of the destination. That ends at 4 + 24 = 28, so the
  // grow buffer of 8 has to be enlarged first.
  copy.Ref(kRefTypeVertexBuffer, vb).Real(3).Real(1).Ref(kRefTypeBuffer, dest).Real(4).RunByName(
      "buffer_copy_from_vertex_buffer");
  ASSERT_GE(GetBuffer(dest)->size, 28);
  memcpy(&x, GetBuffer(dest)->data + 4, 4);
  EXPECT_EQ(x, 3.0f);

  const int32_t empty = Create();
  // Start vertex 4 is the first one out of range, as the 4 vertices are numbered 0 to 3. Each row
  // breaks one rule so that its own message is the one left behind.
  const struct { int32_t vb; double first, count; const char* report; } refusals[] = {
      {empty, 0, 1, "buffer_copy_from_vertex_buffer: Can't copy from empty vertex buffer."},
      {vb, 0, 0, "buffer_copy_from_vertex_buffer: Specified number of verts invalid."},
      {vb, 4, 1, "buffer_copy_from_vertex_buffer: Specified start vertex out of range."},
      {40, 0, 1, "buffer_copy_from_vertex_buffer: Illegal Vertex Buffer Index"},
  };
  for (const auto& r : refusals) {
    BuiltinCall c;
    c.Ref(kRefTypeVertexBuffer, r.vb).Real(r.first).Real(r.count).Ref(kRefTypeBuffer, dest).Real(0).RunByName(
        "buffer_copy_from_vertex_buffer");
    EXPECT_EQ(LastReport(), r.report);
  }
  { BuiltinCall c; c.Ref(kRefTypeVertexBuffer, vb).RunByName("vertex_freeze"); }
  BuiltinCall frozen;
  // Freezing gives up the memory copy, so there are no bytes to read back and the call must
  // refuse.
  frozen.Ref(kRefTypeVertexBuffer, vb).Real(eBuffer_Fixed).Real(1).RunByName("buffer_create_from_vertex_buffer");
  EXPECT_EQ(LastReport(), "buffer_create_from_vertex_buffer: Can't create buffer from frozen vertex buffer.");
}

TEST_F(VertexBufferTest, DeletingTheFormatOfABufferBeingWrittenStopsItsWriters) {
  const int32_t f = Format({"position", "colour"});
  // Both buffers are begun while the format still exists. The writers have to notice at the time
  // of the write that it has gone, as its stride and offsets can no longer be used.
  const int32_t checked = Create(), fast = Create();
  Begin(checked, f);
  Begin(fast, f);
  { BuiltinCall c; c.Real(f).RunByName("vertex_format_delete"); }
  Write("vertex_position", checked, {1, 2});
  EXPECT_EQ(LastReport(), "VERTEX BUILDER: vertex format invalid\n\n");
  VertexBuffer_SelectWriters(false);
  // The fast writer drops the value without a message, so the unchanged length is the sign that
  // nothing was written.
  Write("vertex_position", fast, {1, 2});
  EXPECT_EQ(VB(fast)->length, 0u);
}

TEST_F(VertexBufferTest, TableReusesTheLowestFreeSlotAndReportsUnknownBuffers) {
  const int32_t a = Create(), b = Create();
  EXPECT_EQ(b, a + 1);
  { BuiltinCall c; c.Ref(kRefTypeVertexBuffer, a).RunByName("vertex_delete_buffer"); }
  // The slot freed by the delete is taken again before the table grows, so an old index held by a
  // script can come to name a new buffer.
  EXPECT_EQ(Create(), a);
  { BuiltinCall c; c.Ref(kRefTypeVertexBuffer, 40).RunByName("vertex_delete_buffer"); }
  EXPECT_EQ(LastReport(), "vertex_delete_buffer: Invalid vertex buffer specified");
  BuiltinCall n;
  // The result for an unknown buffer is 0, the same as for an empty one; the error message tells
  // them apart.
  EXPECT_EQ(Num(n.Ref(kRefTypeVertexBuffer, 40).RunByName("vertex_get_number")), 0);
  EXPECT_EQ(LastReport(), "vertex_get_number: specified vertex buffer doesn't exists");
  BuiltinCall exists;
  EXPECT_EQ(Num(exists.Ref(kRefTypeVertexBuffer, b).RunByName("vertex_buffer_exists")), 1);
}

}  // namespace
