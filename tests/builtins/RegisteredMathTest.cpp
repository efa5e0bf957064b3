// The math, random and type built-ins as scripts reach them: registered by name at start-up and
// called by table index.
#include <string>
#include <vector>

#include "BuiltinTestKit.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Function/Function_Core.h"
#include "Platform/Random.h"

namespace {

// Runs math and random built-ins the way a script reaches them: a name is looked up in the
// function table and the index it gives goes to Function_CallByIndex, so registration, lookup and
// dispatch are tested along with the bodies. The random generator's state is shared by the whole
// process, so it is saved before each test and put back after, and a test may reseed it freely.
class RegisteredMath : public BuiltinTest {
 protected:
  static void SetUpTestSuite() {
    // A negative index means the name is unknown, so the functions are registered here only if
    // nothing in this process has done it yet.
    if (Function_FindBuiltIn("round") < 0) Math_RegisterFunctions();
  }
  void SetUp() override {
    BuiltinTest::SetUp();
    Random_GetState(&savedRandom_);
  }
  void TearDown() override { Random_SetState(&savedRandom_); }

  // Calls the built-in registered under the name with real arguments.
  static double CallByName(const char* name, std::vector<double> numbers) {
    const int32_t index = Function_FindBuiltIn(name);
    EXPECT_GE(index, 0) << name;
    std::vector<RValue> values(numbers.size());
    // The values are sized before the loop and do not grow, so the addresses collected here stay
    // valid for the call.
    std::vector<RValue*> pointers;
    for (size_t i = 0; i < numbers.size(); ++i) {
      RValue_InitReal(&values[i], numbers[i]);
      values[i].flags = 0;
      pointers.push_back(&values[i]);
    }
    RValue result{};
    RValue_InitUndefined(&result);
    Function_CallByIndex(nullptr, nullptr, result, static_cast<int>(numbers.size()), index, pointers.data());
    EXPECT_EQ(RValue_Kind(&result), VALUE_REAL) << name;
    return result.val;
  }

  RandomState savedRandom_{};
};

TEST_F(RegisteredMath, AcceptanceCasesByName) {
  struct {
    const char* name;
    std::vector<double> args;
    double expected;
  } const cases[] = {
      {"round", {2.5}, 2},
      {"point_direction", {0, 0, 0, 10}, 270},
      {"angle_difference", {180, 0}, -180},
      {"lengthdir_x", {10, 90}, 0},
      {"clamp", {5, 0, 3}, 3},
      {"median", {1, 2, 3, 4}, 3},
      {"dot_product_normalized", {2, 0, 3, 0}, 1},
      {"dot_product_3d_normalized", {0, 2, 0, 0, 5, 0}, 1},
  };
  // Equality is exact. A plain 10 * cos(90 degrees) in doubles leaves a tiny remainder, yet
  // lengthdir_x must give 0; the median of four numbers is the upper middle one, 3.
  for (const auto& c : cases) EXPECT_EQ(CallByName(c.name, c.args), c.expected) << c.name;
  EXPECT_EQ(LastReport(), "");
}

TEST_F(RegisteredMath, SqrtOfNegativeReportsByName) {
  EXPECT_EQ(CallByName("sqrt", {-0.1}), 0.0);
  EXPECT_EQ(LastReport(), "Cannot apply sqrt to negative number.");
}

TEST_F(RegisteredMath, SeededSequenceRepeatsByName) {
  const int32_t setSeed = Function_FindBuiltIn("random_set_seed");
  ASSERT_GE(setSeed, 0);
  std::vector<double> runs[2];
  for (std::vector<double>& run : runs) {
    RValue seed{};
    RValue_InitReal(&seed, 42);
    RValue* args[] = {&seed};
    RValue result{};
    RValue_InitUndefined(&result);
    Function_CallByIndex(nullptr, nullptr, result, 1, setSeed, args);
    for (int i = 0; i < 5; ++i) run.push_back(CallByName("random", {100}));
    run.push_back(CallByName("irandom_range", {-5, 5}));
  }
  EXPECT_EQ(runs[0], runs[1]);
  // The seed still reads 42 after the draws, so drawing does not change what is reported.
  EXPECT_EQ(CallByName("random_get_seed", {}), 42);
}

TEST_F(RegisteredMath, SharedBodiesUnderTwoNames) {
  const BuiltinFunctionEntry* randomize = Function_GetEntry(Function_FindBuiltIn("randomize"));
  const BuiltinFunctionEntry* randomise = Function_GetEntry(Function_FindBuiltIn("randomise"));
  ASSERT_NE(randomize, nullptr);
  ASSERT_NE(randomise, nullptr);
  EXPECT_EQ(randomize->function, randomise->function);
  EXPECT_EQ(Function_GetEntry(Function_FindBuiltIn("angle_difference"))->argCount, 1);
}

}  // namespace
