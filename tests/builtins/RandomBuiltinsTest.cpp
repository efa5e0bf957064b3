// Random built-ins: seeded sequences repeat, each draw advances the one generator by its number
// of steps, integer draws stay inside their ranges up to the int64 extremes, and seeding reports
// while the rollback layer holds the seed.
#include <cstdint>
#include <limits>
#include <vector>

#include "BuiltinTestKit.h"
#include "Files/Function/Function_Random.h"
#include "Files/Networking/Rollback.h"
#include "Platform/Random.h"
#include "Platform/Timing.h"

namespace {

// Replays the generator from known seeds and compares the built-ins' answers with numbers taken
// straight from Random_Next32, which fixes both the values and the steps they use. One generator
// is shared by all these calls, so their order is part of each test: seed, draw, seed again, draw
// again. The fixture puts the generator and the seed lock back afterwards. Ranges, up to the int64
// ends, are checked by repeated draws.
constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();

class RandomBuiltins : public BuiltinTest {
 protected:
  void SetUp() override {
    BuiltinTest::SetUp();
    // Saves the whole state, not the seed: seeding again would restart the sequence instead of
    // resuming it where it stood.
    Random_GetState(&saved_);
  }
  void TearDown() override {
    Random_SetState(&saved_);
    // Cleared here rather than in the test that sets it, so the lock is dropped however that test
    // ends.
    Rollback_SeedLock = false;
  }

  // Goes through the built-in, so the seed lock and its report apply here, unlike a direct
  // Random_SetSeed.
  static void Seed(double seed) {
    BuiltinCall call;
    call.Real(seed).Run(F_random_set_seed);
  }
  // Makes a new call for each draw, because a BuiltinCall keeps its arguments and would add
  // another with each Real.
  static std::vector<double> Draws(int n) {
    std::vector<double> out;
    for (int i = 0; i < n; ++i) {
      BuiltinCall call;
      out.push_back(call.Real(1).Run(F_random).val);
    }
    return out;
  }
  // Passes an int64 so that the extremes arrive exactly; the answer is a double and is rounded
  // above 2^53.
  static double IRandom(int64_t n) {
    BuiltinCall call;
    return call.Int64(n).Run(F_irandom).val;
  }
  static double IRandomRange(int64_t a, int64_t b) {
    BuiltinCall call;
    return call.Int64(a).Int64(b).Run(F_irandom_range).val;
  }

  RandomState saved_{};
};

TEST_F(RandomBuiltins, SeedFortyTwoRepeatsItsSequence) {
  Seed(42);
  const std::vector<double> first = Draws(8);
  Seed(42);
  EXPECT_EQ(Draws(8), first);
  BuiltinCall get;
  // The seed is remembered apart from the moving state: it still reads 42 after eight draws.
  EXPECT_EQ(get.Run(F_random_get_seed).val, 42);
  for (double d : first) {
    EXPECT_GE(d, 0.0);
    EXPECT_LT(d, 1.0);
  }
}

TEST_F(RandomBuiltins, SecondArgumentSelectsTheThirtyOneBitScheme) {
  Seed(42);
  const std::vector<double> oneArgument = Draws(4);
  BuiltinCall two;
  two.Real(42).Real(1).Run(F_random_set_seed);
  EXPECT_NE(Draws(4), oneArgument);
  Random_SetSeed31(42);
  const std::vector<double> scheme31 = Draws(4);
  // Running the same call again repeats its arguments 42 and 1, which rewinds the generator after
  // the draws above.
  two.Run(F_random_set_seed);
  EXPECT_EQ(Draws(4), scheme31);
}

TEST_F(RandomBuiltins, IntegerDrawsTakeTwoStepsLowHalfFirst) {
  Random_SetSeed(9);
  const uint64_t low = Random_Next32();
  const uint64_t high = Random_Next32();
  const uint32_t third = Random_Next32();
  // The first number fills the low half and the second the high half, and clearing the top bit
  // keeps the value non-negative. The limit is inclusive, so irandom(1000) reduces modulo 1001; a
  // negative limit mirrors the answer, and 40 to 10 is taken as 10 plus one of 31 values.
  const uint64_t bits = ((high << 32) | low) & 0x7FFFFFFFFFFFFFFFull;
  Random_SetSeed(9);
  EXPECT_EQ(IRandom(1000), static_cast<double>(bits % 1001));
  // The next number being the third shows that the draw used two steps.
  EXPECT_EQ(Random_Next32(), third);

  Random_SetSeed(9);
  EXPECT_EQ(IRandom(-1000), -static_cast<double>(bits % 1001));
  Random_SetSeed(9);
  EXPECT_EQ(IRandomRange(40, 10), 10 + static_cast<double>(bits % 31));
}

// After one real draw the generator has to stand at the second number; a draw of two steps would
// skip it.
TEST_F(RandomBuiltins, RealDrawsTakeOneStep) {
  Random_SetSeed(5);
  Random_Next32();
  const uint32_t second = Random_Next32();
  Random_SetSeed(5);
  BuiltinCall range;
  range.Real(2).Real(8).Run(F_random_range);
  EXPECT_EQ(Random_Next32(), second);
}

struct RangeCase {
  const char* name;
  double got;
  double lo;
  double hi;
};

TEST_F(RandomBuiltins, DrawsStayInTheirRanges) {
  Seed(1234);
  for (int round = 0; round < 50; ++round) {
    // Declared inside the loop, as reused calls would pile up arguments and run out of slots.
    BuiltinCall r1, r2, r3, r4;
    const RangeCase cases[] = {
        {"irandom(0)", IRandom(0), 0, 0},
        {"irandom(1)", IRandom(1), 0, 1},
        {"irandom(-3)", IRandom(-3), -3, 0},
        {"irandom_range(5, 2)", IRandomRange(5, 2), 2, 5},
        {"random_range(3, 3)", r1.Real(3).Real(3).Run(F_random_range).val, 3, 3},
        {"random_range(7, -1)", r2.Real(7).Real(-1).Run(F_random_range).val, -1, 7},
        {"random(0)", r3.Real(0).Run(F_random).val, 0, 0},
        {"random(-10)", r4.Real(-10).Run(F_random).val, -10, 0},
    };
    // Both bounds count as inside, for the real draws too.
    for (const RangeCase& c : cases) {
      EXPECT_GE(c.got, c.lo) << c.name;
      EXPECT_LE(c.got, c.hi) << c.name;
    }
  }
  // Integer draws give whole numbers.
  const double n = IRandomRange(-50, 50);
  EXPECT_EQ(n, static_cast<double>(static_cast<int64_t>(n)));
}

TEST_F(RandomBuiltins, ExtremeIntegerRangesDoNotOverflow) {
  // |n| + 1 and |b - a| + 1 do not fit an int64 at the extremes; the draws still land inside.
  Seed(77);
  const double top = 9223372036854775807.0;  // rounds to 2^63
  for (int i = 0; i < 20; ++i) {
    const double up = IRandom(kMax64);
    EXPECT_GE(up, 0.0);
    EXPECT_LE(up, top);
    const double down = IRandom(kMin64);
    EXPECT_LE(down, 0.0);
    EXPECT_GE(down, -top);
    const double whole = IRandomRange(kMin64, kMax64);
    EXPECT_GE(whole, -top);
    EXPECT_LE(whole, top);
    // A range of one value has to return it: kMax64 reads back as 2^63 after rounding, and kMin64
    // as exactly -2^63.
    EXPECT_EQ(IRandomRange(kMax64, kMax64), top);
    EXPECT_EQ(IRandomRange(kMin64, kMin64), -top);
  }
  // The full 64-bit range reaches both halves.
  bool negative = false, positive = false;
  // A fair draw would keep one sign for all 64 rounds with a chance of about 2^-63, and the fixed
  // seed makes the outcome repeatable.
  for (int i = 0; i < 64; ++i) {
    const double d = FastMath_irandom_range(kMin64, kMax64);
    negative |= d < 0;
    positive |= d > 0;
  }
  EXPECT_TRUE(negative);
  EXPECT_TRUE(positive);
  EXPECT_EQ(LastReport(), "");
}

TEST_F(RandomBuiltins, DirectCallFormsDrawAlike) {
  Seed(3);
  BuiltinCall a, b;
  const double viaBuiltin = a.Int64(-20).Int64(20).Run(F_irandom_range).val;
  const double realViaBuiltin = b.Real(2).Real(9).Run(F_random_range).val;
  // The direct calls must follow in the same order as the built-ins: the integer draw takes two
  // steps and the real one a single step, so swapping them would shift both.
  Seed(3);
  EXPECT_EQ(FastMath_irandom_range(-20, 20), viaBuiltin);
  EXPECT_EQ(FastMath_random_range(2, 9), realViaBuiltin);
}

TEST_F(RandomBuiltins, RandomizeMakesANewSeedEachCall) {
  Timing_Init();
  BuiltinCall first;
  const double seed1 = first.Run(F_randomize).val;
  BuiltinCall get;
  EXPECT_EQ(get.Run(F_random_get_seed).val, seed1);
  // Lets time pass between the two calls, so that a seed taken from the clock can differ.
  Timing_Sleep(50, true);
  BuiltinCall second;
  EXPECT_NE(second.Run(F_randomize).val, seed1);
  EXPECT_EQ(LastReport(), "");
}

// The lock makes seeding report but does not block it: the new seed is in place after both calls.
TEST_F(RandomBuiltins, SeedLockReportsAndStillSeeds) {
  Rollback_SeedLock = true;
  Seed(99);
  EXPECT_EQ(LastReport(), "The random number seed is set to be read-only");
  EXPECT_EQ(Random_GetSeed(), 99u);
  // Both calls report the same text, so clearing it makes randomize prove its own report.
  Error_ClearLast();
  BuiltinCall randomize;
  const double seed = randomize.Run(F_randomize).val;
  EXPECT_EQ(LastReport(), "The random number seed is set to be read-only");
  EXPECT_EQ(Random_GetSeed(), static_cast<uint32_t>(seed));
}

}  // namespace
