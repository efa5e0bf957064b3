// Math built-ins: rounding, the checked functions and their reports, aggregates that answer an
// argument itself, the single-precision geometry, the comparison epsilon and handle parsing.
#include <cmath>
#include <limits>

#include "BuiltinTestKit.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Function/Function_Math.h"
#include "Files/Object/Instance.h"
#include "Files/Sprite/Asset_Lookup.h"
#include "Platform/Random.h"

namespace {


// Pushes arguments into a BuiltinCall, runs a built-in and compares the value, its kind and the
// text of the last report. Tests with many inputs walk tables of cases and print the failing row.
// The comparison epsilon, asset names, buffer table length and instance counter are shared
// globals, so the two fixtures set or save them before a test and restore or clear them after it.
// Set-up also clears the last report, which lets a test end by expecting an empty one.
class MathBuiltins : public BuiltinTest {
 protected:
  void SetUp() override {
    BuiltinTest::SetUp();
    // Tests change the epsilon both directly and through F_math_set_epsilon; a leftover 0.5 would
    // change the comparisons of whatever test runs next.
    savedEpsilon_ = g_CompareEpsilon;
  }
  void TearDown() override { g_CompareEpsilon = savedEpsilon_; }

  // Also holds the function to a real result, so an int64 or undefined answer fails here even if
  // its number happens to match. The value is copied out before the call object releases its
  // slots.
  static double Unary(BuiltinFunction f, double x) {
    BuiltinCall call;
    RValue& r = call.Real(x).Run(f);
    EXPECT_EQ(RValue_Kind(&r), VALUE_REAL);
    return r.val;
  }
  static double Binary(BuiltinFunction f, double a, double b) {
    BuiltinCall call;
    return call.Real(a).Real(b).Run(f).val;
  }
  // The four numbers are read as two pairs: for points (0, 0) and (3, 4) the distance is 5, for
  // vectors (1, 2) and (3, 4) the dot product is 1*3 + 2*4 = 11.
  static double Quad(BuiltinFunction f, double a, double b, double c, double d) {
    BuiltinCall call;
    return call.Real(a).Real(b).Real(c).Real(d).Run(f).val;
  }

  double savedEpsilon_ = 0;
};

struct UnaryCase {
  const char* name;
  BuiltinFunction f;
  double x;
  double expected;
};

TEST_F(MathBuiltins, UnaryFunctions) {
  // Halves round to the even neighbour: 2.5 gives 2 and 3.5 gives 4. 1e19 lies beyond the int64
  // limit of about 9.22e18 and is expected as 0, while infinity stays infinite. The rows
  // sqrt(-0.000001) and arccos(1.000001) sit just outside the domain and are forgiven: they answer
  // 0 like the edge of the domain itself.
  const UnaryCase cases[] = {
      {"round(2.5)", F_round, 2.5, 2},
      {"round(3.5)", F_round, 3.5, 4},
      {"round(0.5)", F_round, 0.5, 0},
      {"round(1.5)", F_round, 1.5, 2},
      {"round(-0.5)", F_round, -0.5, 0},
      {"round(-2.6)", F_round, -2.6, -3},
      {"round(inf)", F_round, kInf, kInf},
      {"round(1e19)", F_round, 1e19, 0},
      {"round(-1e19)", F_round, -1e19, 0},
      {"floor(-1.5)", F_floor, -1.5, -2},
      {"ceil(-1.5)", F_ceil, -1.5, -1},
      {"frac(-1.25)", F_frac, -1.25, -0.25},
      {"frac(3.75)", F_frac, 3.75, 0.75},
      {"sign(NaN)", F_sign, kNaN, -1},
      {"sign(-0.0)", F_sign, -0.0, 0},
      {"sign(-3)", F_sign, -3, -1},
      {"sign(0.1)", F_sign, 0.1, 1},
      {"abs(-3)", F_abs, -3, 3},
      {"sqr(-3)", F_sqr, -3, 9},
      {"sqrt(16)", F_sqrt, 16, 4},
      {"sqrt(-0.000001)", F_sqrt, -0.000001, 0},
      {"exp(0)", F_exp, 0, 1},
      {"ln(0)", F_ln, 0, -kInf},
      {"log2(8)", F_log2, 8, 3},
      {"log10(1000)", F_log10, 1000, 3},
      {"arccos(1.000001)", F_arccos, 1.000001, 0},
      {"arcsin(1)", F_arcsin, 1, kMathPi / 2},
      {"arctan(1)", F_arctan, 1, kMathPi / 4},
      {"darcsin(1)", F_darcsin, 1, 90},
      {"darccos(-1)", F_darccos, -1, 180},
      {"darctan(1)", F_darctan, 1, 45},
      {"dsin(90)", F_dsin, 90, 1},
      {"dcos(180)", F_dcos, 180, -1},
      {"degtorad(180)", F_degtorad, 180, kMathPi},
      {"radtodeg(pi)", F_radtodeg, kMathPi, 180},
  };
  for (const UnaryCase& c : cases) {
    const double got = Unary(c.f, c.x);
    // Subtracting equal infinities gives NaN, so a tolerance means nothing for round(inf) and
    // ln(0); those rows are compared exactly.
    if (std::isinf(c.expected)) {
      EXPECT_EQ(got, c.expected) << c.name;
    } else {
      EXPECT_NEAR(got, c.expected, 1e-12) << c.name;
    }
  }
  // The report is not cleared between rows, so one check here covers the whole table, the forgiven
  // near-domain rows included.
  EXPECT_EQ(LastReport(), "");
}

// Needs signbit because -0.0 == 0.0 holds: the round(-0.5) row above would pass with either zero.
TEST_F(MathBuiltins, NegativeZeroRoundsToPlainZero) {
  EXPECT_FALSE(std::signbit(Unary(F_round, -0.4)));
}

// The inputs are chosen so that swapped arguments show: logn would give 1/3 instead of 3, power
// 100 instead of 1024 and arctan2 0 instead of pi/2. The darctan2 row is symmetric and checks the
// unit, degrees.
TEST_F(MathBuiltins, TwoArgumentFunctionsReadTheirArgumentsInOrder) {
  EXPECT_NEAR(Binary(F_logn, 2, 8), 3, 1e-12);  // base first
  EXPECT_EQ(Binary(F_power, 2, 10), 1024);
  EXPECT_NEAR(Binary(F_arctan2, 1, 0), kMathPi / 2, 1e-12);  // y first
  EXPECT_NEAR(Binary(F_darctan2, 1, 1), 45, 1e-12);
}

// The message is compared whole, so a change of wording or punctuation in a report fails the row.
struct ReportCase {
  BuiltinFunction f;
  double x;
  const char* message;
};

// The degree forms report under the names of the radian ones: darccos says arccos() and darcsin
// says arcsin().
TEST_F(MathBuiltins, OutOfDomainArgumentsReportAndAnswerZero) {
  const ReportCase cases[] = {
      {F_sqrt, -0.1, "Cannot apply sqrt to negative number."},
      {F_sqrt, kNaN, "Cannot apply sqrt to NaN"},
      {F_arccos, 1.1, "Error in function arccos()."},
      {F_arcsin, -2, "Error in function arcsin()."},
      {F_arcsin, kNaN, "Error in function arcsin()."},
      {F_darccos, 2, "Error in function arccos()."},
      {F_darcsin, -1.5, "Error in function arcsin()."},
  };
  for (const ReportCase& c : cases) {
    // Several rows expect the same text, so a report left by the row before could pass for this
    // one.
    Error_ClearLast();
    EXPECT_EQ(Unary(c.f, c.x), 0.0) << c.message;
    EXPECT_EQ(LastReport(), c.message);
  }
}

// With the epsilon at 1e-9, -0.000001 is too far below zero to be forgiven. The answer is 0 in
// both cases, so the report is what tells a tolerated argument from a refused one.
TEST_F(MathBuiltins, SqrtToleranceFollowsTheEpsilon) {
  g_CompareEpsilon = 1e-9;
  EXPECT_EQ(Unary(F_sqrt, -0.000001), 0.0);
  EXPECT_EQ(LastReport(), "Cannot apply sqrt to negative number.");
}

// Holds a finished result instead of a function, because the rows mix two-argument and
// four-argument calls.
struct GeometryCase {
  const char* name;
  double got;
  double expected;
};

TEST_F(MathBuiltins, PlaneGeometryInSinglePrecision) {
  // The y axis points down, so a target at y = 10 is at 270 degrees and one at y = -10 at 90. An
  // angle difference wraps into -180 up to but not including 180: 10 - 350 = -340 becomes 20, and
  // a half turn gives -180 whichever way it is asked. A length of 1.00005 comes out as exactly 1,
  // but 0.99995 keeps its value.
  const GeometryCase cases[] = {
      {"point_direction down", Quad(F_point_direction, 0, 0, 0, 10), 270},
      {"point_direction up", Quad(F_point_direction, 0, 0, 0, -10), 90},
      {"point_direction left", Quad(F_point_direction, 0, 0, -10, 0), 180},
      {"point_direction up-right", Quad(F_point_direction, 0, 0, 10, -10), 45},
      {"point_direction down-right", Quad(F_point_direction, 0, 0, 10, 10), 315},
      {"point_direction same point", Quad(F_point_direction, 3, 3, 3, 3), 0},
      {"point_distance", Quad(F_point_distance, 0, 0, 3, 4), 5},
      {"lengthdir_x(10, 90)", Binary(F_lengthdir_x, 10, 90), 0},
      {"lengthdir_y(10, 90)", Binary(F_lengthdir_y, 10, 90), -10},
      {"lengthdir_y(10, 0)", Binary(F_lengthdir_y, 10, 0), 0},
      {"lengthdir_x(1.00005, 0)", Binary(F_lengthdir_x, 1.00005, 0), 1},
      {"lengthdir_x(0.99995, 0)", Binary(F_lengthdir_x, 0.99995, 0), static_cast<double>(0.99995f)},
      {"angle_difference(10, 350)", Binary(F_angle_difference, 10, 350), 20},
      {"angle_difference(350, 10)", Binary(F_angle_difference, 350, 10), -20},
      {"angle_difference(180, 0)", Binary(F_angle_difference, 180, 0), -180},
      {"angle_difference(0, 180)", Binary(F_angle_difference, 0, 180), -180},
      {"dot_product", Quad(F_dot_product, 1, 2, 3, 4), 11},
      {"dot_product_normalised orthogonal", Quad(F_dot_product_normalised, 1, 0, 0, 1), 0},
      {"dot_product_normalised parallel", Quad(F_dot_product_normalised, 2, 0, 3, 0), 1},
  };
  // Compared without tolerance, which is why the 0.99995 row expects the float widened to double:
  // the double literal 0.99995 is a different number.
  for (const GeometryCase& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
  // A direction straight along +x is -0.0, which prints as 0.
  EXPECT_TRUE(std::signbit(Quad(F_point_direction, 0, 0, 10, 0)));
}

// The distance is sqrt(4 + 9 + 36) = 7 and the dot product 4 + 10 + 18 = 32. The normalised form
// divides 2*5 by the lengths 2 and 5, giving 1 up to float rounding.
TEST_F(MathBuiltins, SpaceGeometry) {
  BuiltinCall distance;
  EXPECT_EQ(distance.Real(0).Real(0).Real(0).Real(2).Real(3).Real(6).Run(F_point_distance_3d).val, 7);
  BuiltinCall dot;
  EXPECT_EQ(dot.Real(1).Real(2).Real(3).Real(4).Real(5).Real(6).Run(F_dot_product_3d).val, 32);
  BuiltinCall normalised;
  EXPECT_FLOAT_EQ(normalised.Real(0).Real(0).Real(2).Real(0).Real(0).Real(5).Run(F_dot_product_3d_normalised).val, 1);
}

// These forms take plain numbers and return one, with no RValue between. They have to agree with
// the built-ins on the edge cases too: a NaN passes through clamp, and sign answers -1 for it.
TEST_F(MathBuiltins, DirectCallFormsMatchTheBuiltins) {
  EXPECT_EQ(FastMath_lengthdir_x(10, 90), 0.0f);
  EXPECT_EQ(FastMath_point_direction(0, 0, 0, 10), 270.0f);
  EXPECT_TRUE(std::isnan(FastMath_clamp(kNaN, 0, 1)));
  EXPECT_EQ(FastMath_clamp(5, 10, 1), 1);  // lo above hi gives hi
  EXPECT_EQ(FastMath_sign(kNaN), -1);
  EXPECT_EQ(FastMath_abs(-0.0), 0.0);
  EXPECT_FALSE(std::signbit(FastMath_abs(-0.0)));
  EXPECT_EQ(FastMath_degtorad(90), kMathPi / 2);
}

// When the bounds are swapped the upper one has the last word: 5 between 10 and 1 gives 1. The
// lerp is 0 + (10 - 0) * 0.25 = 2.5.
TEST_F(MathBuiltins, ClampAndLerp) {
  BuiltinCall above, below, swapped, lerp;
  EXPECT_EQ(above.Real(5).Real(0).Real(3).Run(F_clamp).val, 3);
  EXPECT_EQ(below.Real(-1).Real(0).Real(3).Run(F_clamp).val, 0);
  EXPECT_EQ(swapped.Real(5).Real(10).Real(1).Run(F_clamp).val, 1);
  EXPECT_EQ(lerp.Real(0).Real(10).Real(0.25).Run(F_lerp).val, 2.5);
}

TEST_F(MathBuiltins, ShortArgumentListsReadAsUndefined) {
  // Called with fewer arguments than the body reads (method_call and script_execute allow it),
  // the missing ones are reported as wrong kinds and read as 0; nothing past the list is read.
  BuiltinCall none;
  // With a count of 0 the kit passes a null argument array, so a body that read a slot without
  // looking at the count would dereference null.
  EXPECT_EQ(none.RunWith(F_point_direction, 0).val, 0);
  EXPECT_NE(LastReport(), "");
  // Without this the report of the first call would satisfy the check on the second.
  Error_ClearLast();
  BuiltinCall one;
  // The missing second angle counts as 0, so the answer is 90 - 0.
  EXPECT_EQ(one.Real(90).Run(F_angle_difference).val, 90);  // registered with one argument
  EXPECT_NE(LastReport(), "");
}

// ---- Aggregates -------------------------------------------------------------------------------

TEST_F(MathBuiltins, MaxAndMinAnswerAnArgumentItself) {
  // The kit hands the result in as undefined, so a real 0 shows that the body wrote an answer even
  // for an empty list.
  BuiltinCall empty;
  RValue& nothing = empty.Run(F_max);
  EXPECT_EQ(RValue_Kind(&nothing), VALUE_REAL);
  EXPECT_EQ(nothing.val, 0);

  BuiltinCall ties;  // the first of equal values wins: an int64 7 before a real 7
  RValue& tie = ties.Real(3).Int64(7).Real(7).Run(F_max);
  EXPECT_EQ(RValue_Kind(&tie), VALUE_INT64);
  EXPECT_EQ(tie.v64, 7);

  BuiltinCall text;  // a string of digits wins as a number and stays a string
  RValue& five = text.Real(1).Text("5").Run(F_max);
  ASSERT_EQ(RValue_Kind(&five), VALUE_STRING);
  // The same pointer means the text is shared, not duplicated. The kit releases both the slot and
  // the result, so the result needs a reference of its own.
  EXPECT_EQ(five.pRefString, text.Args()[1].pRefString);

  BuiltinCall low;
  EXPECT_EQ(low.Real(4).Real(-2).Real(9).Run(F_min).val, -2);
}

// The text does not stop the scan, and the 2 after it still wins. The report has to contain the
// position of the bad argument, counted from 1.
TEST_F(MathBuiltins, MaxOfLettersReportsTheFirstArgumentAndGoesOn) {
  BuiltinCall call;
  RValue& r = call.Text("abc").Real(2).Run(F_max);
  EXPECT_EQ(RValue_Kind(&r), VALUE_REAL);
  EXPECT_EQ(r.val, 2);
  EXPECT_NE(LastReport().find("1"), std::string::npos) << LastReport();
}

// Comparisons with NaN are false, so a candidate replaces the current best just when it compares
// as better: a leading NaN stays, and a later one cannot displace the 5.
TEST_F(MathBuiltins, NaNNeverWinsAndIsNeverReplaced) {
  BuiltinCall first, later;
  EXPECT_TRUE(std::isnan(first.Real(kNaN).Real(5).Run(F_max).val));
  EXPECT_EQ(later.Real(5).Real(kNaN).Run(F_min).val, 5);
}

// Calls FastMath_min, which takes an array of pointers to values, as compiled code passes them.
TEST_F(MathBuiltins, DirectMaxReadsPointersQuietly) {
  RValue a{}, b{};
  RValue_InitReal(&a, 2);
  RValue_InitStringCopy(&b, "xyz");
  RValue* values[] = {&a, &b};
  RValue result{};
  RValue_InitUndefined(&result);
  FastMath_min(&result, 2, values);
  // The letters read as 0, unreported, and win as the string itself.
  ASSERT_EQ(RValue_Kind(&result), VALUE_STRING);
  EXPECT_EQ(result.pRefString, b.pRefString);
  EXPECT_EQ(LastReport(), "");
  // The result and b name the same string, and each gives up its own reference.
  RValue_Free(&result);
  RValue_Free(&b);
}

// The mean is 10 / 4 = 2.5. The median sorts first, so 5, 1, 3 gives 3; with four values it takes
// the sorted element at index 4 / 2 = 2, not the average of the middle two. Empty lists answer 0.
TEST_F(MathBuiltins, MeanAndMedian) {
  BuiltinCall mean, noMean, odd, even, noMedian;
  EXPECT_EQ(mean.Real(1).Real(2).Real(3).Real(4).Run(F_mean).val, 2.5);
  EXPECT_EQ(noMean.Run(F_mean).val, 0);
  EXPECT_EQ(odd.Real(5).Real(1).Real(3).Run(F_median).val, 3);
  EXPECT_EQ(even.Real(1).Real(2).Real(3).Real(4).Run(F_median).val, 3);  // the upper middle
  EXPECT_EQ(noMedian.Run(F_median).val, 0);
}

TEST_F(MathBuiltins, ChooseDrawsOneStepAndAnswersTheArgument) {
  BuiltinCall empty;
  EXPECT_EQ(empty.Run(F_choose).val, 0);

  // Notes the second number of seed 7, then seeds again and lets choose take the first. If the
  // next number equals the noted one, choose used exactly one step. The empty call runs before the
  // seeding, so it cannot disturb the count.
  Random_SetSeed(7);
  Random_Next32();
  const uint32_t second = Random_Next32();
  Random_SetSeed(7);
  BuiltinCall call;
  RValue& picked = call.Text("a").Text("b").Text("c").Run(F_choose);
  ASSERT_EQ(RValue_Kind(&picked), VALUE_STRING);
  const std::string text = ResultText(picked);
  EXPECT_TRUE(text == "a" || text == "b" || text == "c");
  EXPECT_EQ(Random_Next32(), second);
}

// ---- Epsilon ----------------------------------------------------------------------------------

TEST_F(MathBuiltins, EpsilonAcceptsOnlyZeroToOne) {
  // Each row starts from 0.5, so an expected 0.5 means the value was refused, as for 1, -1 and
  // NaN. Zero is accepted but stored as kMathSmallestEpsilon, so the upper end is excluded and the
  // lower end is raised.
  struct {
    double set;
    double expected;
  } const cases[] = {{0.5, 0.5}, {0, kMathSmallestEpsilon}, {1, 0.5}, {-1, 0.5}, {kNaN, 0.5}, {1e-3, 1e-3}};
  g_CompareEpsilon = 0.5;
  for (const auto& c : cases) {
    BuiltinCall set;
    RValue& r = set.Real(c.set).Run(F_math_set_epsilon);
    EXPECT_EQ(RValue_Kind(&r), VALUE_UNDEFINED);
    BuiltinCall get;
    EXPECT_EQ(get.Run(F_math_get_epsilon).val, c.expected) << c.set;
    // Undoes an accepted value, so that a refused one in the next row is again seen as 0.5.
    g_CompareEpsilon = 0.5;
  }
  EXPECT_EQ(LastReport(), "");
}

// ---- Handles ----------------------------------------------------------------------------------

class HandleParse : public BuiltinTest {
 protected:
  // Fixes the limits the cases rely on: four sprite slots, one object, buffer indices 0 to 3, and
  // an instance counter of 100010, which puts 100005 below it and 100011 above. No buffer or
  // instance is created; the limits are enough for these cases.
  void SetUp() override {
    BuiltinTest::SetUp();
    Asset_SetNames(kAssetKindSprite, kSprites, 4);
    Asset_SetNames(kAssetKindObject, kObjects, 1);
    savedBuffers_ = g_BufferTableLength;
    savedInstances_ = g_InstanceIdCounter;
    g_BufferTableLength = 4;
    g_InstanceIdCounter = 100010;
  }
  // The asset names are emptied rather than restored, while the two counters get their earlier
  // values back.
  void TearDown() override {
    Asset_SetNames(kAssetKindSprite, nullptr, 0);
    Asset_SetNames(kAssetKindObject, nullptr, 0);
    g_BufferTableLength = savedBuffers_;
    g_InstanceIdCounter = savedInstances_;
  }

  // The null at index 2 is a gap inside the table: sprite 2 is within the length but names
  // nothing, while spr_d at 3 is still found.
  static constexpr const char* kSprites[] = {"spr_a", "spr_b", nullptr, "spr_d"};
  static constexpr const char* kObjects[] = {"obj_thing"};
  int32_t savedBuffers_ = 0;
  int32_t savedInstances_ = 0;
};

// For a row with type 0 the index is not looked at.
struct HandleCase {
  const char* text;
  int32_t type;   // 0: the result stays undefined
  int32_t index;
};

TEST_F(HandleParse, ReadsTheTextFormOfReferences) {
  // Text with a known type gives a reference even when its target does not exist; the index is
  // then -1, or -4 for instances. Missing "ref", an unknown type or a missing index leaves the
  // result undefined. Buffer 4 equals the table length and is out, and 99999999999, too large for
  // an int32, gives -1 as well. Layer 7 is accepted although the fixture makes no layer.
  const HandleCase cases[] = {
      {"ref sprite 3", kRefTypeSprite, 3},
      {"ref sprite 2", kRefTypeSprite, -1},  // no such sprite
      {"ref sprite spr_b", kRefTypeSprite, 1},
      // Names are looked up over every asset kind; the kind found is not compared.
      {"ref sprite obj_thing", kRefTypeSprite, 0},
      {"ref sprite nothing", kRefTypeSprite, -1},
      {"ref instance 5", kRefTypeInstance, -4},
      {"ref instance -4", kRefTypeInstance, -4},
      {"ref instance 100005", kRefTypeInstance, 100005},
      {"ref instance 100011", kRefTypeInstance, -4},
      {"ref buffer 2", kRefTypeBuffer, 2},
      {"ref buffer 2 trailing", kRefTypeBuffer, 2},
      {"ref buffer 4", kRefTypeBuffer, -1},
      {"ref buffer 99999999999", kRefTypeBuffer, -1},
      {"ref layer 7", kRefTypeLayer, 7},
      {"ref ds_list 0", kRefTypeDsList, -1},
      {"sprite 3", 0, 0},
      {"ref nosuchtype 3", 0, 0},
      {"ref sprite", 0, 0},
      {"", 0, 0},
  };
  for (const HandleCase& c : cases) {
    BuiltinCall call;
    RValue& r = call.Text(c.text).Run(F_handle_parse);
    if (c.type == 0) {
      EXPECT_EQ(RValue_Kind(&r), VALUE_UNDEFINED) << c.text;
      continue;
    }
    // Stops the test on a wrong kind, since the type and index below are unpacked from v64 and
    // mean something just for a reference.
    ASSERT_EQ(RValue_Kind(&r), VALUE_REF) << c.text;
    EXPECT_EQ(RefValue_TypeOf(r.v64), c.type) << c.text;
    EXPECT_EQ(RefValue_IndexOf(r.v64), c.index) << c.text;
  }
  // Malformed text is answered quietly, by the undefined result alone.
  EXPECT_EQ(LastReport(), "");
}

TEST_F(HandleParse, NegativeIndicesNameNothing) {
  // The table lengths bound indices from above only; a negative index must not pass as a handle.
  const HandleCase cases[] = {
      {"ref buffer -3", kRefTypeBuffer, -1},
      {"ref layer -2", kRefTypeLayer, -1},
      {"ref surface -1", kRefTypeSurface, -1},
      {"ref sprite -1", kRefTypeSprite, -1},
  };
  for (const HandleCase& c : cases) {
    BuiltinCall call;
    RValue& r = call.Text(c.text).Run(F_handle_parse);
    ASSERT_EQ(RValue_Kind(&r), VALUE_REF) << c.text;
    EXPECT_EQ(RefValue_IndexOf(r.v64), c.index) << c.text;
  }
  // -4 is the exception among negative indices: for instances it counts as existing, which is why
  // the table above has no instance row.
  EXPECT_FALSE(Handle_Exists(kRefTypeDbgRef, -1));
  EXPECT_TRUE(Handle_Exists(kRefTypeInstance, -4));
}

// A plain 3 is refused although sprite 3 exists: the kind of the value decides, not its number.
// The parsed value is lent to the second call as a bit copy.
TEST_F(HandleParse, ParsedHandlesAreHandles) {
  BuiltinCall parse;
  RValue& handle = parse.Text("ref sprite 1").Run(F_handle_parse);
  BuiltinCall test;
  EXPECT_EQ(test.Value(handle).Run(F_is_handle).val, 1.0);
  BuiltinCall real;
  RValue& no = real.Real(3).Run(F_is_handle);
  EXPECT_EQ(RValue_Kind(&no), VALUE_BOOL);
  EXPECT_EQ(no.val, 0.0);
}

}  // namespace
