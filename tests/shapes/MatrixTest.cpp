// The matrix built-ins and the scripts' matrix stack: building, order of multiplication, vertex
// transforms, the device matrices, result arrays, and the errors of each argument rule.
#include "shapes/ShapesTestKit.h"

namespace shapes_test {
namespace {

using Matrices = ShapesTest;

// Feeds matrices to the built-ins as flat arrays of sixteen numbers, row by row, with the
// translation in elements 12 to 14. A vertex is a row multiplied from the left, so the first
// matrix of a product acts first. Results come back as the call's value or in an extra array
// passed as the last argument, which ArgReals reads from the argument list after the call. A
// refused call leaves its value undefined and sets the last error.
const std::vector<double> kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A result array argument after the call.
std::vector<double> ArgReals(ScriptArgs& args, int i) { return ArrayReals(args[i]); }

TEST_F(Matrices, BuildPutsTranslationInRowThreeAndRotatesCounterClockwise) {
  EXPECT_EQ(Reals("matrix_build", {0, 0, 0, 0, 0, 0, 1, 1, 1}), kIdentity);
  std::vector<double> moved = kIdentity;
  moved[12] = 10, moved[13] = 20, moved[14] = 30;
  EXPECT_EQ(Reals("matrix_build", {10, 20, 30, 0, 0, 0, 1, 1, 1}), moved);
  // The sine and cosine of 90 degrees are not exact in floating point, so these elements are
  // compared with a tolerance.
  const std::vector<double> z90 = Reals("matrix_build", {0, 0, 0, 0, 0, 90, 1, 1, 1});
  ASSERT_EQ(z90.size(), 16u);
  EXPECT_NEAR(z90[1], -1.0, 1e-6);  // the x axis maps to -y
  EXPECT_NEAR(z90[4], 1.0, 1e-6);
  EXPECT_EQ(Reals("matrix_build_identity"), kIdentity);
}

TEST_F(Matrices, MultiplyAppliesTheFirstMatrixFirst) {
  ScriptResult translate, scale, product, moved;
  ScriptArgs t{10, 0, 0, 0, 0, 0, 1, 1, 1}, s{0, 0, 0, 0, 0, 0, 2, 2, 2};
  CallInto(translate, "matrix_build", t);
  CallInto(scale, "matrix_build", s);
  ScriptArgs both;
  both.V(translate.v).V(scale.v);
  CallInto(product, "matrix_multiply", both);
  ScriptArgs vertex;
  // The vertex (1, 0, 0) is moved and then scaled: (1 + 10) * 2 = 22. The other order would give 1
  // * 2 + 10 = 12.
  vertex.V(product.v).R(1).R(0).R(0);
  CallInto(moved, "matrix_transform_vertex", vertex);
  EXPECT_EQ(ArrayReals(moved.v), (std::vector<double>{22, 0, 0}));
}

TEST_F(Matrices, TransformVertexWithAndWithoutW) {
  ScriptArgs three;
  three.A(kIdentity).R(1).R(2).R(3);
  ScriptResult r3;
  CallInto(r3, "matrix_transform_vertex", three);
  EXPECT_EQ(ArrayReals(r3.v), (std::vector<double>{1, 2, 3}));
  ScriptArgs four;
  // A fifth argument asks for four numbers back, and an undefined w counts as 1.
  four.A(kIdentity).R(1).R(2).R(3).U();
  ScriptResult r4;
  CallInto(r4, "matrix_transform_vertex", four);
  EXPECT_EQ(ArrayReals(r4.v), (std::vector<double>{1, 2, 3, 1}));
  // The last argument as the result array: the built-in's own result stays undefined.
  ScriptArgs into;
  // Here w is 0 and is carried through, and the nines in the result array are overwritten.
  into.A(kIdentity).R(1).R(2).R(3).R(0).A({9, 9, 9, 9});
  ScriptResult r5;
  CallInto(r5, "matrix_transform_vertex", into);
  EXPECT_EQ(r5.Kind(), VALUE_UNDEFINED);
  EXPECT_EQ(ArgReals(into, 5), (std::vector<double>{1, 2, 3, 0}));
}

TEST_F(Matrices, TransformVertexRefusesArraysShorterThanAMatrix) {
  ScriptArgs args;
  args.A({1, 0, 0, 0}).R(1).R(2).R(3);
  ScriptResult r;
  CallInto(r, "matrix_transform_vertex", args);
  EXPECT_EQ(LastError(), "Illegal argument type");
  EXPECT_EQ(r.Kind(), VALUE_UNDEFINED);
  Error_ClearLast();
  ScriptArgs wrongOut;
  // The matrix is valid this time, but the result array has three elements where four are needed.
  wrongOut.A(kIdentity).R(1).R(2).R(3).R(1).A({0, 0, 0});
  ScriptResult r2;
  CallInto(r2, "matrix_transform_vertex", wrongOut);
  EXPECT_EQ(LastError(), "matrix_transform_vertex::Illegal result matrix, expecting an array with 4 elements");
}

TEST_F(Matrices, ArgumentRulesReportTheirTexts) {
  struct Case {
    const char* name;
    std::vector<std::vector<double>> args;  // a one-element entry is a number, longer ones arrays
    const char* error;
  };
  const std::vector<double> z16(16, 0.0);
  // The matrix_get entries lie just outside the types 0 to 2. The matrix_set pair separates two
  // checks: a number is the wrong type, an array of three is the wrong length.
  const Case cases[] = {
      {"matrix_build", {{0}, {0}, {0}, {0}, {0}, {0}, {1}, {1}}, "matrix_build::Illegal argument count expected 9 or 10 got 8"},
      {"matrix_build", {{0}, {0}, {0}, {0}, {0}, {0}, {1}, {1}, {1}, {1}},
       "matrix_build::Illegal result matrix, expecting an array with 16 elements"},
      {"matrix_get", {{3}}, "Illegal matrix type"},
      {"matrix_get", {{-1}}, "Illegal matrix type"},
      {"matrix_set", {{2}, {1}}, "Illegal argument type, expecting matrix"},
      {"matrix_set", {{2}, {1, 2, 3}}, "Illegal matrix"},
      {"matrix_multiply", {z16}, "Illegal argument count expected 2 or 3 got 1"},
      {"matrix_multiply", {z16, {1}}, "Illegal argument type expected array"},
      {"matrix_multiply", {z16, {1, 2}}, "Illegal matrix expected array with 16 elements"},
      {"matrix_inverse", {{1, 2}}, "matrix_inverse: Illegal matrix expected array with 16 elements"},
      {"matrix_build_projection_perspective", {{0}, {1}, {1}, {10}},
       "matrix_build_projection_perspective() - can't have width or height of zero"},
      {"matrix_build_projection_perspective_fov", {{60}, {0}, {1}, {10}},
       "matrix_build_projection_perspective_fov() - can't have fov or aspect of zero"},
      {"matrix_stack_set", {{1}}, "matrix_stack_set() - expects matrix"},
      {"matrix_stack_set", {{1, 2}}, "matrix_stack_set() - Illegal matrix"},
  };
  for (const Case& c : cases) {
    Error_ClearLast();
    ScriptArgs args;
    // Turns each entry into an argument by its length, so a one-element array cannot be expressed
    // in this table.
    for (const std::vector<double>& a : c.args) a.size() == 1 ? args.R(a[0]) : args.A(a);
    ScriptResult r;
    CallInto(r, c.name, args);
    EXPECT_EQ(LastError(), c.error) << c.name;
    EXPECT_EQ(r.Kind(), VALUE_UNDEFINED) << c.name;
  }
}

TEST_F(Matrices, InverseOfASingularMatrixIsUndefined) {
  ScriptArgs zeros;
  zeros.A(std::vector<double>(16, 0.0));
  ScriptResult r;
  // A matrix without an inverse is not a script error: the result stays undefined and no text is
  // set.
  CallInto(r, "matrix_inverse", zeros);
  EXPECT_EQ(r.Kind(), VALUE_UNDEFINED);
  EXPECT_EQ(LastError(), "");
  ScriptArgs scale;
  // The diagonal 2, 4, 8, 1 inverts to 0.5, 0.25, 0.125, 1, written into the second array.
  scale.A({2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 8, 0, 0, 0, 0, 1}).A(std::vector<double>(16, 0.0));
  ScriptResult into;
  CallInto(into, "matrix_inverse", scale);
  EXPECT_EQ(ArgReals(scale, 1), (std::vector<double>{0.5, 0, 0, 0, 0, 0.25, 0, 0, 0, 0, 0.125, 0, 0, 0, 0, 1}));
}

TEST_F(Matrices, SetThenGetGivesTheDeviceMatrixBack) {
  // The elements differ from each other and the translation is not zero, so a transposed or
  // reordered matrix would not compare equal.
  const std::vector<double> m = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 5, 6, 7, 1};
  for (double type : {0.0, 1.0, 2.0}) {
    ScriptArgs set;
    set.R(type).A(m);
    ScriptResult r;
    CallInto(r, "matrix_set", set);
    EXPECT_EQ(Reals("matrix_get", {type}), m) << type;
  }
}

TEST_F(Matrices, StackHoldsFiftyPushesAndComposesNewestFirst) {
  EXPECT_EQ(Real("matrix_stack_is_empty"), 1.0);
  // A push without an argument is allowed and still takes a level. The fiftieth fits; the next one
  // is refused and leaves the depth at 50.
  for (int i = 0; i < 50; ++i) Run("matrix_stack_push");
  EXPECT_EQ(LastError(), "");
  Run("matrix_stack_push");
  EXPECT_EQ(LastError(), "matrix_stack_push() - stack is full");
  EXPECT_EQ(g_MatrixStack.depth, 50);
  // Empties the stack, so that the two pushes below are the only matrices in the product.
  Run("matrix_stack_clear");

  // translate(10, 0, 0) pushed over scale(2): a vertex is translated first, then scaled.
  ScriptArgs scale, translate;
  scale.A({2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1});
  translate.A({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1});
  ScriptResult r1, r2;
  CallInto(r1, "matrix_stack_push", scale);
  CallInto(r2, "matrix_stack_push", translate);
  const std::vector<double> top = Reals("matrix_stack_top");
  ASSERT_EQ(top.size(), 16u);
  // The offset of 10 is doubled by the scale beneath it; composed the other way round it would
  // still be 10.
  EXPECT_EQ(top[12], 20.0);
  EXPECT_EQ(top[0], 2.0);
  EXPECT_EQ(Real("matrix_stack_is_empty"), 0.0);
}

TEST_F(Matrices, PoppingTheEmptyStackRestoresTheIdentity) {
  ScriptArgs m;
  m.A(std::vector<double>(16, 3.0));
  ScriptResult r;
  // Setting replaces the top without pushing, so the pop that follows meets an empty stack and
  // puts the identity back.
  CallInto(r, "matrix_stack_set", m);
  EXPECT_EQ(Reals("matrix_stack_top"), std::vector<double>(16, 3.0));
  Run("matrix_stack_pop");
  EXPECT_EQ(Reals("matrix_stack_top"), kIdentity);
  // A push matched by a pop leaves the stack empty again.
  Run("matrix_stack_push");
  Run("matrix_stack_pop");
  EXPECT_EQ(Real("matrix_stack_is_empty"), 1.0);
  Run("matrix_stack_push", ScriptArgs{5});
  EXPECT_EQ(LastError(), "matrix_stack_push() - argument must be matrix");
  EXPECT_EQ(g_MatrixStack.depth, 1);  // the depth has grown before the argument is checked
}

}  // namespace
}  // namespace shapes_test
