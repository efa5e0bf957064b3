// The shape primitives as vertices in the batch: pixel offsets and the whole-number nudge, corner
// colours, circle and rounded-rectangle vertex counts, the outline's strip and corner points, and
// the shapes that draw nothing.
#include "Files/Object/MPGrid.h"
#include "Files/Path/Path_Main.h"
#include "shapes/ShapesTestKit.h"

namespace shapes_test {
namespace {

using ShapeVertices = ShapesTest;

// Draws shapes through the built-ins and inspects the vertices waiting in the batch, or the logged
// draws where one shape needs several. Filled rectangles are six vertices, two triangles, and far
// edges on whole numbers are pushed out by 0.01. Most tests set the pixel offsets to zero, so that
// vertices can be compared with the arguments directly. A flush between two shapes keeps the first
// one's vertices out of the second one's count.
TEST_F(ShapeVertices, RectangleSortsItsEdgesAddsOffsetsAndNudgesWholeEdges) {
  Run("draw_set_colour", {0x0000FF});
  Run("draw_rectangle", {10, 10, 5, 5, 0});
  const std::vector<DrawTexturedVertex> v = TexturedBatch();
  ASSERT_EQ(v.size(), 6u);
  EXPECT_EQ(BatchPrim(), kPrimTriangleList);
  // x2 + 1 = 6 is the left edge; the right edge 10 is whole, so it becomes 10.01.
  EXPECT_FLOAT_EQ(v[0].x, 6.0f);
  EXPECT_FLOAT_EQ(v[0].y, 6.0f);
  EXPECT_FLOAT_EQ(v[2].x, 10.01f);
  EXPECT_FLOAT_EQ(v[2].y, 10.01f);
  for (const DrawTexturedVertex& p : v) EXPECT_EQ(p.colour, 0xFF0000FFu);
}

TEST_F(ShapeVertices, EdgesBeyondTheIntegerRangeAreNotNudged) {
  Draw_SetPixelOffsets(0, 0);
  // Both far edges are beyond the largest 32-bit integer, 2147483647, so the whole-number nudge
  // must leave them alone and they arrive unchanged.
  Run("draw_rectangle", {0, 0, 1e20, 4e9, 0});
  const std::vector<DrawTexturedVertex> v = TexturedBatch();
  ASSERT_EQ(v.size(), 6u);
  EXPECT_EQ(v[2].x, 1e20f);
  EXPECT_EQ(v[2].y, 4e9f);
  EXPECT_EQ(Real("draw_getpixel", {1e20, 0}), 0.0);
}

TEST_F(ShapeVertices, RectangleColoursBelongToCornersWhateverTheArgumentOrder) {
  Draw_SetPixelOffsets(0, 0);
  Run("draw_set_alpha", {0.5});
  // The corners are given in reverse, from (20, 20) to (0, 0), yet colour 1 still lands on the top
  // left, because the edges are sorted first. Alpha 0.5 gives 127 in the top byte.
  Run("draw_rectangle_colour", {20, 20, 0, 0, 1, 2, 3, 4, 0});
  const std::vector<DrawTexturedVertex> v = TexturedBatch();
  ASSERT_EQ(v.size(), 6u);
  const uint32_t alpha = 127u << 24;
  EXPECT_EQ(v[0].colour, alpha | 1);  // top-left
  EXPECT_FLOAT_EQ(v[0].x, 0.0f);
  EXPECT_EQ(v[1].colour, alpha | 2);  // top-right
  EXPECT_EQ(v[2].colour, alpha | 3);  // bottom-right
  EXPECT_EQ(v[4].colour, alpha | 4);  // bottom-left
}

TEST_F(ShapeVertices, OutlineRectangleIsAStripThenItsCornerPoints) {
  ClearLog();
  Run("draw_rectangle", {0, 0, 10, 10, 1});
  // The strip takes five points, since the first corner is repeated to close it; the four corners
  // then follow as a point list.
  EXPECT_EQ(Draws(), (std::vector<std::string>{"Draw 3 5", "Draw 1 4"}));
}

TEST_F(ShapeVertices, CirclesTakeTheirVertexCountsFromThePrecision) {
  Draw_SetPixelOffsets(0, 0);
  Run("draw_circle", {50, 50, 10, 0});
  std::vector<DrawColourVertex> filled = ColourBatch();
  // At the starting precision of 24 a filled circle is 24 triangles of three vertices, 72 in all.
  ASSERT_EQ(filled.size(), 72u);
  EXPECT_FLOAT_EQ(filled[0].x, 50.0f);  // every triangle starts at the centre
  EXPECT_FLOAT_EQ(filled[1].x, 60.0f);
  VertexBuilder_Flush();
  Run("draw_circle", {50, 50, 10, 1});
  std::vector<DrawColourVertex> outline = ColourBatch();
  // The outline needs 24 points and one more that returns to the start.
  ASSERT_EQ(outline.size(), 25u);
  EXPECT_NEAR(outline[24].x, outline[0].x, 1e-4f);
  EXPECT_NEAR(outline[24].y, outline[0].y, 1e-4f);
  VertexBuilder_Flush();
  Run("draw_set_circle_precision", {8});
  // The box gives a centre of (10, 5) with radii 10 and 5, so the first rim vertex is (20, 5). The
  // first colour belongs to the centre and the second to the rim; eight segments make 24 vertices.
  Run("draw_ellipse_colour", {0, 0, 20, 10, 0xFF, 0xFF00, 0});
  std::vector<DrawColourVertex> ellipse = ColourBatch();
  ASSERT_EQ(ellipse.size(), 24u);
  EXPECT_EQ(ellipse[0].colour, 0xFF0000FFu);
  EXPECT_EQ(ellipse[1].colour, 0xFF00FF00u);
  EXPECT_FLOAT_EQ(ellipse[1].x, 20.0f);
  EXPECT_FLOAT_EQ(ellipse[1].y, 5.0f);
}

TEST_F(ShapeVertices, RoundRectCornersAreClampedToTheRectangle) {
  Draw_SetPixelOffsets(0, 0);
  // Corner sizes of 200 are larger than the rectangle itself; without the clamp, vertices would
  // fall outside it.
  Run("draw_roundrect_ext", {0, 0, 100, 50, 200, 200, 0});
  const std::vector<DrawTexturedVertex> v = TexturedBatch();
  ASSERT_EQ(v.size(), static_cast<size_t>((24 + 4) * 3));
  for (const DrawTexturedVertex& p : v) {
    EXPECT_GE(p.x, -1e-3f);
    // The upper bounds leave room for the 0.01 nudge.
    EXPECT_LE(p.x, 100.011f);
    EXPECT_GE(p.y, -1e-3f);
    EXPECT_LE(p.y, 50.011f);
    EXPECT_EQ(p.u, 0.0f);
  }
  VertexBuilder_Flush();
  Run("draw_roundrect", {0, 0, 100, 50, 1});
  EXPECT_EQ(TexturedBatch().size(), static_cast<size_t>(24 + 5));
}

TEST_F(ShapeVertices, DegenerateLinesAndEmptyBarsDrawNothing) {
  ClearLog();
  // The start and end of the line and of the arrow are the same point, so they have no direction
  // to build a width or a head from.
  Run("draw_line_width", {5, 5, 5, 5, 3});
  Run("draw_arrow", {5, 5, 5, 5, 10});
  // The amount is 0, and both the background and the border are switched off, so nothing is left
  // to draw.
  Run("draw_healthbar", {0, 0, 100, 10, 0, 0, 0xFF, 0xFF00, 0, 0, 0});
  EXPECT_TRUE(Draws().empty());
}

TEST_F(ShapeVertices, MissingArgumentsReadAsUndefinedAndAreReported) {
  // A call with fewer arguments than the built-in reads (script_execute, method_call) reads no
  // further than what was passed.
  for (const char* name : {"draw_healthbar", "draw_triangle_colour", "draw_light_define_point", "matrix_set",
                           "draw_getpixel", "colour_get_hue"}) {
    Error_ClearLast();
    Run(name, {});
    EXPECT_FALSE(LastError().empty()) << name;
  }
}

TEST_F(ShapeVertices, ArrowHeadIsNoLongerThanItsLine) {
  Draw_SetPixelOffsets(0, 0);
  // The head size of 100 is cut to the line's length of 6, and the head reaches a third of that,
  // 2, to either side.
  Run("draw_arrow", {0, 0, 6, 0, 100});
  const std::vector<DrawTexturedVertex> head = TexturedBatch();
  ASSERT_EQ(head.size(), 3u);
  EXPECT_FLOAT_EQ(head[0].x, 0.0f);  // the head reaches back to the line's start
  EXPECT_FLOAT_EQ(head[0].y, 2.0f);
  EXPECT_FLOAT_EQ(head[1].x, 6.0f);
  EXPECT_FLOAT_EQ(head[2].y, -2.0f);
}

TEST_F(ShapeVertices, WideLineIsTwoTrianglesAcrossItsWidth) {
  Draw_SetPixelOffsets(0, 0);
  Run("draw_line_width_colour", {0, 0, 10, 0, 4, 0xFF, 0xFF00});
  const std::vector<DrawColourVertex> v = ColourBatch();
  ASSERT_EQ(v.size(), 6u);
  // A width of 4 puts the edges 2 above and 2 below the line. Vertices at the start take the first
  // colour and those at the end the second.
  EXPECT_FLOAT_EQ(v[0].y, 2.0f);
  EXPECT_FLOAT_EQ(v[2].y, -2.0f);
  EXPECT_EQ(v[0].colour, 0xFF0000FFu);
  EXPECT_EQ(v[1].colour, 0xFF00FF00u);
  EXPECT_EQ(v[4].colour, 0xFF0000FFu);
}

TEST_F(ShapeVertices, HealthBarBlendsThroughTheMiddleColourAndFillsByDirection) {
  Draw_SetPixelOffsets(0, 0);
  const double bar[] = {0, 0, 100, 10};
  struct Case {
    double amount, direction;
    uint32_t colour;
    float left, right;
  };
  // min red, max blue: the middle colour is their merge; 191.5 rounds to the even 192.
  for (const Case& c : {Case{50, 0, 0x800080, 0, 50}, Case{50, 7, 0x800080, 0, 50}, Case{100, 0, 0xFF0000, 0, 100},
                        Case{25, 1, 0x4000C0, 75, 100}}) {
    // At 25 the colour is halfway from red to the middle colour: red (255 + 128) / 2 = 191.5 goes
    // to 192, blue 128 / 2 = 64, hence 0x4000C0. Direction 1 fills from the right, from 75 to 100.
    // Direction 7 behaves like 0.
    ScriptArgs args{bar[0], bar[1], bar[2], bar[3], c.amount, 0, 0x0000FF, 0xFF0000, c.direction, 0, 0};
    ScriptResult r;
    CallInto(r, "draw_healthbar", args);
    const std::vector<DrawTexturedVertex> v = TexturedBatch();
    ASSERT_EQ(v.size(), 6u) << c.amount;
    EXPECT_EQ(v[0].colour, 0xFF000000u | c.colour) << c.amount << " " << c.direction;
    EXPECT_FLOAT_EQ(v[0].x, c.left) << c.direction;
    EXPECT_NEAR(v[1].x, c.right, 0.011f) << c.direction;
    // Starts the next case with an empty batch, as the count of six would otherwise grow.
    VertexBuilder_Flush();
  }
}

TEST_F(ShapeVertices, PathIsALineStripInTheDrawColour) {
  Draw_SetPixelOffsets(0, 0);
  const int32_t id = Path_Add();
  CPath* path = Path_Get(id);
  ASSERT_NE(path, nullptr);
  path->AddPoint(0, 0, 100);
  path->AddPoint(40, 0, 100);
  path->SetClosed(false);
  const double index = id;
  // The path runs from 0 to 40, but its start is placed at (100, 50), and the points are 4 apart.
  Run("draw_path", {index, 100, 50, 0});
  const std::vector<DrawColourVertex> v = ColourBatch();
  ASSERT_EQ(v.size(), 10u);  // length 40 / 4
  EXPECT_EQ(BatchPrim(), kPrimLineStrip);
  EXPECT_FLOAT_EQ(v[0].x, 100.0f);  // the start moved to (x, y)
  EXPECT_FLOAT_EQ(v[0].y, 50.0f);
  EXPECT_FLOAT_EQ(v[1].x, 104.0f);
  // No path has this index; the call reports an error.
  Run("draw_path", {index + 50, 0, 0, 0});
  EXPECT_EQ(LastError(), "Trying to drawn non-existing path.");
  Path_Delete(id);
}

TEST_F(ShapeVertices, MotionGridCellsAreRedWhenForbiddenAndGreenOtherwise) {
  Draw_SetPixelOffsets(0, 0);
  // Two cells side by side, each 10 wide and 20 high, with the top left at (100, 50).
  const int32_t grid = MPGrid_Create(100, 50, 2, 1, 10, 20);
  MPGrid_AddCell(grid, 1, 0);
  MPGrid_Draw(grid);
  const std::vector<DrawTexturedVertex> v = TexturedBatch();
  // Six vertices for each cell, the forbidden one included; the second cell starts at vertex 6 and
  // at x = 100 + 10.
  ASSERT_EQ(v.size(), 12u);
  EXPECT_EQ(v[0].colour, 0xFF008000u);
  EXPECT_FLOAT_EQ(v[0].x, 100.0f);
  EXPECT_FLOAT_EQ(v[0].y, 50.0f);
  EXPECT_EQ(v[6].colour, 0xFF0000FFu);
  EXPECT_FLOAT_EQ(v[6].x, 110.0f);
  EXPECT_NEAR(v[8].y, 70.0f, 0.011f);
  MPGrid_Destroy(grid);
}

}  // namespace
}  // namespace shapes_test
