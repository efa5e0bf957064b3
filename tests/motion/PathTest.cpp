// Paths: computing straight and smooth polylines, sampling by arc length, transforms, the table,
// and the PATH chunk's bounds checks.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "Files/Code/Code_Error.h"
#include "motion/MotionTestKit.h"

namespace motion_test {
namespace {

// Builds a path on its own, outside the path table, for the PathRecord tests. Kind 0 joins the
// points with straight lines, and kind 1 smooths the corners. The settings go in before the
// points, and each point gets speed 100, so a test that reads another speed has set it itself.
std::unique_ptr<CPath> MakePath(std::initializer_list<std::pair<float, float>> points, int32_t kind, bool closed,
                                int32_t precision = 4) {
  auto p = std::make_unique<CPath>();
  p->SetKind(kind);
  p->SetClosed(closed);
  p->SetPrecision(precision);
  for (auto [x, y] : points) p->AddPoint(x, y, 100.0f);
  return p;
}

TEST(PathRecord, ComputedPointsFollowKindAndClosure) {
  // Closing adds the first point again at the end: three points give four computed ones, and the
  // length takes in the diagonal back from (10, 10) to (0, 0).
  const auto closed = MakePath({{0, 0}, {10, 0}, {10, 10}}, 0, true);
  ASSERT_EQ(closed->GetComputedCount(), 4);
  EXPECT_EQ(closed->ComputedPoints()[3].x, 0.0f);
  EXPECT_EQ(closed->ComputedPoints()[3].y, 0.0f);
  EXPECT_FLOAT_EQ(closed->GetLength(), 10.0f + 10.0f + std::sqrt(200.0f));

  // Too few points to bend a smooth path: two give the plain segment, and one gives the same
  // position twice, so there is still a segment to sample.
  const auto smoothTwo = MakePath({{0, 0}, {30, 0}}, 1, false);
  ASSERT_EQ(smoothTwo->GetComputedCount(), 2);
  EXPECT_EQ(smoothTwo->GetLength(), 30.0f);
  const auto smoothOne = MakePath({{5, 6}}, 1, false);
  ASSERT_EQ(smoothOne->GetComputedCount(), 2);
  EXPECT_EQ(smoothOne->ComputedPoints()[1].x, 5.0f);

  // Precision 0: only the end points; with precision the corner is rounded by curve points.
  EXPECT_EQ(MakePath({{0, 0}, {100, 0}, {100, 100}}, 1, false, 0)->GetComputedCount(), 2);
  // The curve cuts the corner at (100, 0), so it is shorter than the 100 + 100 of the straight
  // lines.
  const auto rounded = MakePath({{0, 0}, {100, 0}, {100, 100}}, 1, false, 4);
  EXPECT_GT(rounded->GetComputedCount(), 3);
  EXPECT_LT(rounded->GetLength(), 200.0f);
  // A closed smooth path of precision 0 still holds a point.
  EXPECT_EQ(MakePath({{0, 0}, {100, 0}, {100, 100}}, 1, true, 0)->GetComputedCount(), 1);
}

// A path fed point by point, its length read between points (a straight path then appends to its
// computed points in place), holds exactly the computed points and positions of a path given all
// the points at once.
TEST(PathRecord, PointByPointBuildingMatchesBuildingAtOnce) {
  for (const int32_t kind : {0, 1}) {
    for (const bool closed : {false, true}) {
      CPath built;
      built.SetKind(kind);
      built.SetClosed(closed);
      for (int32_t i = 0; i < 40; ++i) {
        // The remainders scatter the points, (0, 0), (37, 11), (74, 22), (11, 33) and so on, so
        // that segments differ in length and direction; the speeds run from 50 to 89.
        built.AddPoint(static_cast<float>(i * 37 % 100), static_cast<float>(i * 11 % 60), static_cast<float>(50 + i));
        // Skipping the read after points 1, 4, 7 and so on means a read finds sometimes one new
        // point and sometimes two.
        if (i % 3 != 1) (void)built.GetLength();
      }
      CPath whole;
      whole.Assign(built);
      ASSERT_EQ(built.GetComputedCount(), whole.GetComputedCount()) << kind << closed;
      // Compares bytes, not values: a rounding difference in the last bit, or a zero of the other
      // sign, already fails.
      EXPECT_EQ(0, std::memcmp(built.ComputedPoints(), whole.ComputedPoints(),
                               sizeof(PathComputedPoint) * static_cast<size_t>(whole.GetComputedCount())))
          << kind << closed;
      EXPECT_EQ(built.GetLength(), whole.GetLength());
      for (const float t : {0.1f, 0.37f, 0.5f, 0.93f}) {
        EXPECT_EQ(Path_GetX(&built, t), Path_GetX(&whole, t)) << kind << closed << t;
        EXPECT_EQ(Path_GetY(&built, t), Path_GetY(&whole, t)) << kind << closed << t;
      }
    }
  }
}

TEST(PathRecord, PositionIsSampledByArcLength) {
  const auto path = MakePath({{0, 0}, {100, 0}, {100, 100}}, 0, false);
  const CPath& p = *path;
  struct Case {
    float t, x, y;
  };
  // The path is 200 long, so 0.75 is 150 along it: the whole first side and 50 of the second, at
  // (100, 50). Positions below 0 or above 1 are held at the ends.
  for (const Case c : {Case{0.5f, 100, 0}, Case{0.25f, 50, 0}, Case{0.75f, 100, 50}, Case{1.0f, 100, 100},
                       Case{-3.0f, 0, 0}, Case{7.0f, 100, 100}}) {
    EXPECT_FLOAT_EQ(Path_GetX(&p, c.t), c.x) << c.t;
    EXPECT_FLOAT_EQ(Path_GetY(&p, c.t), c.y) << c.t;
  }
  // With no points there is still a speed to answer, 100; s starts uninitialised, so GetPosition
  // has to write it.
  CPath empty;
  float x, y, s;
  empty.GetPosition(0.5f, &x, &y, &s);
  EXPECT_EQ(s, 100.0f);
}

TEST(PathRecord, SettersClampAndTransformsWorkAboutTheCentre) {
  auto path = MakePath({{0, 0}, {10, 0}}, 0, false);
  CPath& p = *path;
  p.SetKind(7);
  EXPECT_EQ(p.GetKind(), 0);
  p.SetPrecision(12);
  EXPECT_EQ(p.GetPrecision(), 8);
  // The centre is x = 5, so doubling takes 0 to 5 - 10 = -5 and 10 to 15. Each transform below
  // works on the result of the one before, so their order matters.
  p.Scale(2.0f, 1.0f);
  EXPECT_EQ(p.GetPoint(0).x, -5.0f);
  EXPECT_EQ(p.GetPoint(1).x, 15.0f);
  p.Mirror();
  EXPECT_EQ(p.GetPoint(0).x, 15.0f);
  // Mirroring swapped the x values to 15 and -5; reversing the order brings -5 to the front again,
  // and the shift by 5 makes it 0.
  p.Reverse();
  EXPECT_EQ(p.GetPoint(0).x, -5.0f);
  p.Shift(5.0f, 1.0f);
  EXPECT_EQ(p.GetPoint(0).x, 0.0f);
  EXPECT_EQ(p.GetPoint(0).y, 1.0f);
  p.InsertPoint(1, 3.0f, 3.0f, 50.0f);
  EXPECT_EQ(p.GetCount(), 3);
  EXPECT_EQ(p.GetPoint(1).speed, 50.0f);
  // Indices outside the path change nothing: the count stays 3.
  p.InsertPoint(9, 0, 0, 0);
  p.DeletePoint(-1);
  EXPECT_EQ(p.GetCount(), 3);
  // Appending a path to itself doubles it once, from 3 to 6. The count has to be taken before the
  // copying starts, or the loop would chase its own growing end.
  p.Append(p);
  EXPECT_EQ(p.GetCount(), 6);
  EXPECT_EQ(p.GetPoint(5).x, p.GetPoint(2).x);
  EXPECT_EQ(p.GetPoint(9).x, 0.0f);
  // Clearing removes the points but keeps settings such as the precision.
  p.ClearPoints();
  EXPECT_EQ(p.GetLength(), 0.0f);
  EXPECT_EQ(p.GetPrecision(), 8);
}

TEST_F(MotionTest, PathTableNamesCopiesAndRefusesSelfAssignment) {
  PathList paths;
  // Path i is i + 1 long, so a length read later tells which path a slot was copied from.
  for (int i = 0; i < 5; ++i) paths.push_back(StraightPath({{0, 0}, {static_cast<float>(i + 1), 0}}));
  paths[2].reset();
  paths[3]->name.reset();  // no name offset: an empty name
  StartWith({Obj("oAny")}, paths);
  EXPECT_EQ(Path_GetCount(), 5);
  EXPECT_EQ(Path_CountUsed(), 4);
  EXPECT_STREQ(Path_GetName(3), "");
  EXPECT_STREQ(Path_GetName(2), "<undefined>");
  // Slots 0, 1 and 4 share this name, and the lowest index is the one found.
  EXPECT_EQ(Path_FindByName("pTest"), 0);
  EXPECT_EQ(Path_Get(4)->GetLength(), 5.0f);

  // A new path goes to the end of the table; the empty slot 2 is not reused.
  EXPECT_EQ(Path_Add(), 5);
  EXPECT_STREQ(Path_GetName(5), "__newpath5");
  EXPECT_FALSE(Path_Assign(1, 1));
  EXPECT_NE(Error_LastMessage().find("ERROR: Can not assign a path to itself!"), std::string::npos);
  // Assigning into the empty slot 2 fills it with a copy of path 4, whose length is 5.
  EXPECT_TRUE(Path_Assign(2, 4));
  EXPECT_EQ(Path_Get(2)->GetLength(), 5.0f);
  const int32_t copy = Path_Duplicate(0);
  EXPECT_EQ(copy, 6);
  EXPECT_EQ(Path_Get(copy)->GetLength(), 1.0f);
  // Deleting empties the slot, so a second delete and a duplicate of it both fail.
  EXPECT_TRUE(Path_Delete(0));
  EXPECT_FALSE(Path_Delete(0));
  EXPECT_EQ(Path_Duplicate(0), -1);
}

TEST_F(MotionTest, PathChunkWithMorePointsThanTheFileHoldsIsRefused) {
  PathEntry bad = StraightPath({{0, 0}, {1, 1}});
  // A count this large times a record of 8 bytes would wrap to 0 in 32 bits, and the all-ones
  // count below reads as -1 when signed; both must be refused, with no path left in the table.
  bad.pointCountWord = 0x20000000u;
  EXPECT_FALSE(LoadWith({Obj("oAny")}, {bad}, {}));
  EXPECT_EQ(Path_GetCount(), 0);
  bad.pointCountWord = 0xFFFFFFFFu;
  EXPECT_FALSE(LoadWith({Obj("oAny")}, {bad}, {}));
}

}  // namespace
}  // namespace motion_test
