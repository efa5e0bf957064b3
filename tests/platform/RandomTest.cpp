#include <gtest/gtest.h>

#include <vector>

#include "Platform/Random.h"

namespace {

std::vector<uint32_t> Draw(int n) {
  std::vector<uint32_t> out;
  for (int i = 0; i < n; ++i) out.push_back(Random_Next32());
  return out;
}

TEST(Random, SeedZeroFillsTheStateFromTheShiftedCongruentialSteps) {
  RandomState state;
  EXPECT_EQ(Random_SetSeed(0), 0u);
  Random_GetState(&state);
  EXPECT_EQ(state.s[0], 38u);
  EXPECT_EQ(state.s[1], 162u);
  EXPECT_EQ(state.index, 0);
  EXPECT_EQ(Random_GetSeed(), 0u);
}

// The expected words were worked out by hand from the WELL512a step and the two seeding schemes,
// not read back from this generator: saved games and rollback peers need exactly this sequence.
TEST(Random, FirstDrawsAfterSeedZeroFollowWell512a) {
  struct Case {
    uint32_t (*seed)(uint32_t);
    std::vector<uint32_t> first;  // draws 1 to 4
    int laterDraw;                // a draw past the first turn of the 16 words
    uint32_t later;
  };
  const Case cases[] = {
      {Random_SetSeed, {3473694700u, 3873705934u, 1301109006u, 3997463045u}, 40, 304567366u},
      {Random_SetSeed31, {1543380450u, 3082588270u, 1923511073u, 560989656u}, 20, 980825388u},
  };
  for (const Case& c : cases) {
    c.seed(0);
    EXPECT_EQ(Draw(4), c.first);
    uint32_t drawn = 0;
    for (int i = 5; i <= c.laterDraw; ++i) drawn = Random_Next32();
    EXPECT_EQ(drawn, c.later);
  }
}

TEST(Random, ThirtyOneBitSeedingKeepsTheLowBits) {
  RandomState state;
  Random_SetSeed31(0);
  Random_GetState(&state);
  EXPECT_EQ(state.s[0], 2531011u);
  EXPECT_EQ(state.s[1], (2531011u * 214013u + 2531011u) & 0x7FFFFFFFu);
}

TEST(Random, SameSeedGivesSameSequenceAndOtherSeedsDiffer) {
  Random_SetSeed(12345);
  const auto first = Draw(64);
  Random_SetSeed(12345);
  EXPECT_EQ(Draw(64), first);
  Random_SetSeed(12346);
  EXPECT_NE(Draw(64), first);
  Random_SetSeed31(12345);
  EXPECT_NE(Draw(64), first);
}

TEST(Random, RestoringASnapshotRepeatsTheDrawsAfterIt) {
  Random_SetSeed(99);
  Draw(7);  // leave the index mid-state
  RandomState snapshot;
  Random_GetState(&snapshot);
  const auto after = Draw(40);
  Random_SetSeed(1);
  Random_SetState(&snapshot);
  EXPECT_EQ(Draw(40), after);
  EXPECT_EQ(Random_GetSeed(), 99u);
}

TEST(Random, RangesOfIntAndReal) {
  Random_SetSeed(7);
  bool seen[6] = {};
  for (int i = 0; i < 2000; ++i) {
    const uint32_t neg = Random_Int(-6), pos = Random_Int(6);
    ASSERT_LT(neg, 6u);
    ASSERT_LT(pos, 6u);
    seen[neg] = true;
    const double r = Random_Real(2.5);
    ASSERT_GE(r, 0.0);
    ASSERT_LT(r, 2.5);
  }
  for (bool s : seen) EXPECT_TRUE(s);
  EXPECT_EQ(Random_Int(0), 0u);
}

TEST(Random, NegativeBoundDrawsLikeItsMagnitude) {
  Random_SetSeed(5);
  const uint32_t a = Random_Int(-1000);
  Random_SetSeed(5);
  EXPECT_EQ(Random_Int(1000), a);
}

TEST(Random, SnapshotWithOutOfRangeIndexIsContained) {
  Random_SetSeed(3);
  RandomState state;
  Random_GetState(&state);
  state.index = 1000;
  Random_SetState(&state);
  Draw(32);  // must stay inside the 16 words (the sanitiser build watches)
  Random_GetState(&state);
  EXPECT_LT(state.index, 16);
}

}  // namespace
