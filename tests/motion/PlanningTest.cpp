// Motion planning: grid cells and rectangles, the breadth-first grid path, conversions with
// data-structure grids, and the linear and potential-field planners.
#include <gtest/gtest.h>

#include <limits>

#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Method.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Support/DS_Grid.h"
#include "Files/Support/DS_Tables.h"
#include "motion/MotionTestKit.h"

namespace motion_test {
namespace {

class PlanningTest : public MotionTest {
 protected:
  void SetUp() override {
    MotionTest::SetUp();
    StartWith({Obj("oWalker"), Obj("oWall")}, {StraightPath({{1, 2}, {3, 4}}, true)});
  }
  static int32_t Grid10() { return static_cast<int32_t>(Call(nullptr, "mp_grid_create", {0, 0, 10, 10, 16, 16})); }
};

TEST_F(PlanningTest, GridPathWithinOneCellHasTwoPoints) {
  const int32_t g = Grid10();
  EXPECT_EQ(Call(nullptr, "mp_grid_path", {static_cast<double>(g), 0, 2, 3, 14, 12, 0}), 1.0);
  CPath* p = Path_Get(0);
  ASSERT_EQ(p->GetCount(), 2);
  EXPECT_EQ(p->GetPoint(0).x, 2.0f);
  EXPECT_EQ(p->GetPoint(1).y, 12.0f);
  EXPECT_FALSE(p->IsClosed());
  EXPECT_EQ(p->GetKind(), 0);
}

TEST_F(PlanningTest, GridPathToAForbiddenCellFailsAndLeavesThePath) {
  const int32_t g = Grid10();
  Call(nullptr, "mp_grid_add_cell", {static_cast<double>(g), 5, 5});
  EXPECT_EQ(Call(nullptr, "mp_grid_path", {static_cast<double>(g), 0, 8, 8, 88, 88, 1}), 0.0);
  EXPECT_EQ(Path_Get(0)->GetCount(), 2);
  EXPECT_EQ(Path_Get(0)->GetPoint(0).x, 1.0f);
  EXPECT_TRUE(Path_Get(0)->IsClosed());
  // A goal walled in on all sides is not reached either; afterwards no cell reads above 0.
  for (auto [x, y] : {std::pair{7, 6}, std::pair{7, 8}, std::pair{6, 7}, std::pair{8, 7}})
    MPGrid_AddCell(g, x, y);
  EXPECT_FALSE(MPGrid_Path(g, Path_Get(0), 8, 8, 7 * 16 + 1, 7 * 16 + 1, true));
  for (int32_t x = 0; x < 10; ++x)
    for (int32_t y = 0; y < 10; ++y) EXPECT_LE(MPGrid_GetCell(g, x, y), 0);
}

TEST_F(PlanningTest, GridPathBendsThroughCellCentresAroundAnObstacle) {
  const int32_t g = Grid10();
  MPGrid_AddCell(g, 1, 0);
  CPath* p = Path_Get(0);
  ASSERT_TRUE(MPGrid_Path(g, p, 8, 8, 40, 8, false));
  // From the exact start down, across and up to the exact goal.
  ASSERT_EQ(p->GetCount(), 5);
  EXPECT_EQ(p->GetPoint(1).x, 8.0f);
  EXPECT_EQ(p->GetPoint(1).y, 24.0f);
  EXPECT_EQ(p->GetPoint(3).x, 40.0f);
  EXPECT_EQ(p->GetPoint(3).y, 24.0f);
  EXPECT_EQ(p->GetPoint(4).y, 8.0f);
  // Diagonal moves don't cut the forbidden cell's corner: the route is the same.
  ASSERT_TRUE(MPGrid_Path(g, p, 8, 8, 40, 8, true));
  ASSERT_EQ(p->GetCount(), 5);
  EXPECT_EQ(p->GetPoint(3).x, 40.0f);
  EXPECT_EQ(p->GetPoint(3).y, 24.0f);
  // With the corner free the diagonal is taken.
  MPGrid_ClearCell(g, 1, 0);
  ASSERT_TRUE(MPGrid_Path(g, p, 8, 8, 40, 40, true));
  ASSERT_EQ(p->GetCount(), 3);
  EXPECT_EQ(p->GetPoint(1).x, 24.0f);
  EXPECT_EQ(p->GetPoint(1).y, 24.0f);
}

TEST_F(PlanningTest, CellsAndRectanglesStayInsideTheGrid) {
  const int32_t g = Grid10();
  const double gd = g;
  Call(nullptr, "mp_grid_add_rectangle", {gd, -100, 20, 40, 40});
  EXPECT_EQ(MPGrid_GetCell(g, 0, 1), -1);
  EXPECT_EQ(MPGrid_GetCell(g, 2, 2), -1);
  EXPECT_EQ(MPGrid_GetCell(g, 3, 2), 0);
  Call(nullptr, "mp_grid_clear_rectangle", {gd, 0, 0, 1000, 1000});
  EXPECT_EQ(MPGrid_GetCell(g, 2, 2), 0);
  Call(nullptr, "mp_grid_add_cell", {gd, 10, 0});
  EXPECT_EQ(Call(nullptr, "mp_grid_get_cell", {gd, 10, 0}), -1.0);
  EXPECT_EQ(Call(nullptr, "mp_grid_get_cell", {gd, 9, 0}), 0.0);
  Call(nullptr, "mp_grid_destroy", {gd});
  EXPECT_EQ(Call(nullptr, "mp_grid_get_cell", {gd, 0, 0}), -1.0);
  EXPECT_EQ(Grid10(), g);  // the freed entry is reused
}

// A grid from pixel 10 (4 x 4 cells of 8): pixels at the ends of the int32 range, and instance
// boxes past it, are measured from the grid's edge without overflowing, and only cells on the grid
// are touched.
TEST_F(PlanningTest, PixelsAndBoxesPastTheIntRangeStayInsideTheGrid) {
  const int32_t g = MPGrid_Create(10, 10, 4, 4, 8, 8);
  const double gd = g;
  Call(nullptr, "mp_grid_add_rectangle", {gd, -2147483648.0, -2147483648.0, 12, 12});
  Call(nullptr, "mp_grid_add_rectangle", {gd, 2147483647.0, 2147483647.0, 40, 40});
  struct Probe {
    int32_t x, y, cell;
  };
  for (const Probe& p : {Probe{0, 0, -1}, Probe{1, 1, 0}, Probe{2, 2, 0}, Probe{3, 3, -1}}) {
    EXPECT_EQ(MPGrid_GetCell(g, p.x, p.y), p.cell) << p.x << "," << p.y;
  }
  EXPECT_FALSE(MPGrid_Path(g, Path_Get(0), INT32_MIN, 20, 20, 20, false));
  EXPECT_FALSE(MPGrid_Path(g, Path_Get(0), 20, 20, 20, INT32_MIN, false));
  MPGrid_ClearAll(g);
  CInstance* wide = Create(1, 16.0f, 16.0f);
  wide->bbox_left = -1e12f, wide->bbox_top = 12.0f, wide->bbox_right = 1e12f, wide->bbox_bottom = 12.0f;
  wide->instFlags &= ~kInstanceBoxDirty;  // a box as the collision code computed it: read as it is
  Call(nullptr, "mp_grid_add_instances", {gd, 1, 0});
  for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(MPGrid_GetCell(g, x, 0), -1) << x;
  EXPECT_EQ(MPGrid_GetCell(g, 0, 1), 0);
}

TEST_F(PlanningTest, GridsWithoutCellsRefuseEverySearch) {
  struct Case {
    int32_t columns, rows, width, height;
  };
  for (const Case c : {Case{0, 5, 16, 16}, Case{-3, 5, 16, 16}, Case{5, -1, 16, 16}, Case{100000, 100000, 1, 1},
                       Case{5, 5, 0, 16}, Case{5, 5, 16, -4}}) {
    const int32_t g = MPGrid_Create(0, 0, c.columns, c.rows, c.width, c.height);
    MPGrid_AddCell(g, 0, 0);
    MPGrid_AddRectangle(g, 0, 0, 50, 50);
    EXPECT_EQ(MPGrid_GetCell(g, 0, 0), -1) << c.columns << " " << c.rows;
    EXPECT_FALSE(MPGrid_Path(g, Path_Get(0), 1, 1, 2, 2, true));
    EXPECT_EQ(MPGrid_Get(g)->cellCount, 0);
  }
}

TEST_F(PlanningTest, AddInstancesForbidsTheCellsOfTheirBoxes) {
  const int32_t g = Grid10();
  CInstance* wall = Create(1, 16.0f, 16.0f);
  wall->bbox_left = 16.0f, wall->bbox_top = 16.0f, wall->bbox_right = 48.0f, wall->bbox_bottom = 32.0f;
  wall->instFlags &= ~kInstanceBoxDirty;  // a box as the collision code computed it: read as it is
  Create(0);  // no box beyond the cell it stands in
  Call(nullptr, "mp_grid_add_instances", {static_cast<double>(g), 1, 0});
  EXPECT_EQ(MPGrid_GetCell(g, 1, 1), -1);
  EXPECT_EQ(MPGrid_GetCell(g, 2, 1), -1);
  EXPECT_EQ(MPGrid_GetCell(g, 3, 1), 0);  // the edge on the border stays out of the next cell
  EXPECT_EQ(MPGrid_GetCell(g, 1, 2), 0);
  EXPECT_EQ(MPGrid_GetCell(g, 0, 0), 0);
}

TEST_F(PlanningTest, DataStructureGridsConvertBothWays) {
  const int32_t g = MPGrid_Create(0, 0, 3, 2, 8, 8);
  MPGrid_AddCell(g, 2, 1);
  const double ds = Call(nullptr, "ds_grid_create", {3, 2});
  Call(nullptr, "mp_grid_to_ds_grid", {static_cast<double>(g), ds});
  CDS_Grid* d = g_DsGrids.Get(static_cast<int32_t>(ds));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Cell(2, 1)->val, -1.0);
  EXPECT_EQ(d->Cell(0, 0)->val, 0.0);

  RValue_InitReal(d->Cell(0, 0), 5.0);
  RValue_InitReal(d->Cell(2, 1), 0.0);
  Call(nullptr, "ds_grid_to_mp_grid", {ds, static_cast<double>(g)});
  EXPECT_EQ(MPGrid_GetCell(g, 0, 0), -1);
  EXPECT_EQ(MPGrid_GetCell(g, 2, 1), 0);
  // Numbers past the int32 range wrap as every int32 argument does: 2^32 more names the same grid.
  RValue_InitReal(d->Cell(1, 1), 5.0);
  Error_ClearLast();
  Call(nullptr, "ds_grid_to_mp_grid", {ds + 4294967296.0, g + 4294967296.0});
  EXPECT_EQ(Error_LastMessage(), "");
  EXPECT_EQ(MPGrid_GetCell(g, 1, 1), -1);

  const int32_t other = MPGrid_Create(0, 0, 3, 3, 8, 8);
  Call(nullptr, "ds_grid_to_mp_grid", {ds, static_cast<double>(other)});
  EXPECT_NE(Error_LastMessage().find("ds_grid_to_mp_grid :: Error, grid sizes do not match"), std::string::npos);
  Call(nullptr, "mp_grid_to_ds_grid", {static_cast<double>(other), ds});
  EXPECT_NE(Error_LastMessage().find("Error, grid sizes do not match (mp_grid_to_ds_grid) "), std::string::npos);
  Call(nullptr, "ds_grid_destroy", {ds});
}

void PlanningTest_ThrowingCellFilter(RValue&, QnObjectBase*, QnObjectBase*, int, RValue*) {
  RValue thrown;
  RValue_InitReal(&thrown, 1);
  thrown.flags = 0;
  throw QnVLSException(&thrown);
}

// A cell function that throws leaves the grid's values as they were: the copy of the cell it was
// given is released, so the cell's text goes with the grid.
TEST_F(PlanningTest, ACellFunctionThatThrowsKeepsNoCopyOfTheCell) {
  const int32_t g = MPGrid_Create(0, 0, 2, 1, 8, 8);
  const double ds = Call(nullptr, "ds_grid_create", {2, 1});
  CDS_Grid* d = g_DsGrids.Get(static_cast<int32_t>(ds));
  ASSERT_NE(d, nullptr);
  RValue text;
  RValue_InitStringCopy(&text, "a cell's text, a block of its own");
  text.flags = 0;
  d->StoreCell(d->Cell(0, 0), &text);
  RValue_Free(&text);
  auto* callback = new CScriptRef();
  callback->nativeEntry = PlanningTest_ThrowingCellFilter;
  RValue args[3];
  RValue_InitReal(&args[0], ds);
  RValue_InitReal(&args[1], g);
  RValue_InitObject(&args[2], callback);
  RValue* pointers[] = {&args[0], &args[1], &args[2]};
  RValue result;
  RValue_InitUndefined(&result);
  bool thrown = false;
  try {
    Function_CallByIndex(nullptr, nullptr, result, 3, Function_FindBuiltIn("ds_grid_to_mp_grid"), pointers);
  } catch (const QnVLSException&) {
    thrown = true;
  }
  EXPECT_TRUE(thrown);
  ASSERT_EQ(RValue_Kind(d->Cell(0, 0)), VALUE_STRING);
  EXPECT_EQ(d->Cell(0, 0)->pRefString->count, 1) << "the grid's is the only hold on the text";
  Call(nullptr, "ds_grid_destroy", {ds});
}

TEST_F(PlanningTest, LinearStepMovesTowardsTheGoalAndAnswersWhetherItWasInReach) {
  CInstance* i = Create(0, 0.0f, 0.0f);
  EXPECT_EQ(Call(i, "mp_linear_step", {10, 0, 4, 1}), 0.0);
  EXPECT_EQ(i->x, 4.0f);
  EXPECT_EQ(Call(i, "mp_linear_step", {6, 0, 4, 1}), 1.0);
  EXPECT_EQ(i->x, 6.0f);
  EXPECT_EQ(Call(i, "mp_linear_step", {6, 0, 4, 1}), 1.0);
}

TEST_F(PlanningTest, LinearPathRecordsTheStepsAndPutsTheInstanceBack) {
  CInstance* i = Create(0, 0.0f, 0.0f);
  i->SetDirection(45.0f);
  EXPECT_EQ(Call(i, "mp_linear_path", {0, 10, 0, 4, 1}), 1.0);
  CPath* p = Path_Get(0);
  ASSERT_EQ(p->GetCount(), 4);  // 0, 4, 8, then the goal
  EXPECT_EQ(p->GetPoint(2).x, 8.0f);
  EXPECT_EQ(p->GetPoint(3).x, 10.0f);
  EXPECT_FALSE(p->IsClosed());
  EXPECT_EQ(i->x, 0.0f);
  EXPECT_EQ(i->direction, 45.0f);
  EXPECT_EQ(Call(i, "mp_linear_path", {0, 10, 0, 0, 1}), 0.0);
  EXPECT_EQ(p->GetCount(), 4);
  Call(i, "mp_linear_path", {9, 10, 0, 4, 1});
  EXPECT_NE(Error_LastMessage().find("Trying to assign to a non-existing path."), std::string::npos);
}

TEST_F(PlanningTest, PotentialSettingsAreRaisedToOne) {
  Call(nullptr, "mp_potential_settings", {0, 0, 0, 0});
  EXPECT_EQ(PotentialSettings_Get().maxRotation, 1.0f);
  EXPECT_EQ(PotentialSettings_Get().rotationStep, 1.0f);
  EXPECT_EQ(PotentialSettings_Get().lookAhead, 1.0f);
  EXPECT_FALSE(PotentialSettings_Get().turnOnSpot);
}

TEST_F(PlanningTest, PotentialStepTurnsTowardsTheGoalWithinTheMaximumRotation) {
  CInstance* i = Create(0, 0.0f, 0.0f);  // facing right, the goal straight to the left
  EXPECT_EQ(Call(i, "mp_potential_step", {-100, 0, 2, 1}), 0.0);
  EXPECT_FLOAT_EQ(i->direction, 30.0f);
  EXPECT_FLOAT_EQ(i->x, 2.0f * std::cos(30.0f * 3.1415927f / 180.0f));
  EXPECT_EQ(Call(i, "mp_potential_path", {0, -100, 0, 2, 0.5, 1}), 0.0);  // factor below 1
  EXPECT_EQ(Call(i, "mp_potential_path", {0, -20, 0, 2, 4, 1}), 1.0);
  EXPECT_EQ(Path_Get(0)->GetPoint(Path_Get(0)->GetCount() - 1).x, -20.0f);
  EXPECT_FLOAT_EQ(i->direction, 30.0f);  // put back
  EXPECT_EQ(MotionDirection(0, 0, 0, 5), 270.0f);
  EXPECT_EQ(MotionDirection(0, 0, -5, 0), 180.0f);
}

}  // namespace
}  // namespace motion_test
