// Grids as scripts use them: cell access with and without range checks, arithmetic over cells,
// rectangles and disks, statistics and searches, copying regions, resizing and sorting.
#include <string>
#include <vector>

#include "DsTestKit.h"
#include "Files/Support/DS_Grid.h"

namespace ds_test {
namespace {

// Drives grids through the script built-ins by name, so argument conversion, range checks and
// reports take part in each test. Every helper makes its own BuiltinCall, which keeps one call's
// arguments and result apart from the next. Handles are plain numbers: a test's first grid is 0,
// and messages such as "Grid 0" rely on that. Console text gathers in release_.text and errors are
// read through LastReport, so a test clears or counts text when earlier calls could have written
// the same words.
class DsGrid : public DsTest {
 protected:
  static int32_t MakeGrid(double w, double h) {
    BuiltinCall c;
    return RefValue_IndexOf(c.Real(w).Real(h).RunByName("ds_grid_create").v64);
  }
  static void SetReal(int32_t g, int x, int y, double v) {
    BuiltinCall c;
    c.Real(g).Real(x).Real(y).Real(v).RunByName("ds_grid_set");
  }
  static void SetText(int32_t g, int x, int y, const char* t) {
    BuiltinCall c;
    c.Real(g).Real(x).Real(y).Text(t).RunByName("ds_grid_set");
  }
  static double Get(int32_t g, int x, int y) {
    BuiltinCall c;
    return Real(c.Real(g).Real(x).Real(y).RunByName("ds_grid_get"));
  }
  // A statistic over the rectangle (x1, y1)-(x2, y2).
  static double Rect(const char* name, int32_t g, int x1, int y1, int x2, int y2) {
    BuiltinCall c;
    return Real(c.Real(g).Real(x1).Real(y1).Real(x2).Real(y2).RunByName(name));
  }
};

TEST_F(DsGrid, MaxOverMixedCellsWarnsOnce) {
  const int32_t g = MakeGrid(3, 1);
  SetReal(g, 0, 0, 3);
  SetText(g, 1, 0, "a");
  SetReal(g, 2, 0, 5);
  EXPECT_EQ(Rect("ds_grid_get_max", g, 0, 0, 2, 0), 5);
  EXPECT_EQ(Occurrences(release_.text, "Warning:: ds_grid_get_max called on grid with mix of strings and numerical values\n"), 1);
  // The string takes over from 3 and then loses to 5, so the minimum is 5 although 3 is in the
  // row.
  EXPECT_EQ(Rect("ds_grid_get_min", g, 0, 0, 2, 0), 5);  // the string compares greater both ways
  EXPECT_EQ(Occurrences(release_.text, "ds_grid_get_min called"), 1);
}

TEST_F(DsGrid, AccessorsCheckTheRangeOrSkipItSilently) {
  const int32_t g = MakeGrid(2, 2);
  BuiltinCall get;
  EXPECT_EQ(RValue_Kind(&get.Real(g).Real(2).Real(0).RunByName("ds_grid_get")), VALUE_UNDEFINED);
  EXPECT_NE(release_.text.find("Grid 0, index out of bounds reading [2,0] - size is [2,2]"), std::string::npos);
  SetReal(g, 0, 5, 1);
  EXPECT_NE(release_.text.find("Grid 0, index out of bounds writing [0,5] - size is [2,2]"), std::string::npos);
  BuiltinCall post, pre;
  EXPECT_EQ(RValue_Kind(&post.Real(g).Real(-1).Real(0).Real(4).RunByName("ds_grid_set_post")), VALUE_UNDEFINED);
  // This write to (1,1) succeeds and stores 4, the value the unchecked part below reads back to
  // see that the grid was left alone.
  EXPECT_EQ(Real(pre.Real(g).Real(1).Real(1).Real(4).RunByName("ds_grid_set_pre")), 4);

  Runner_SetArgumentChecks(false);
  // The checked calls above have written messages; clearing them lets the final comparison with ""
  // cover the unchecked calls alone.
  release_.text.clear();
  SetReal(g, 7, -3, 9);
  // Far past the four cells, so a write that got through would land in memory the grid does not
  // own.
  SetReal(g, 1000000, 1000000, 9);
  // Without checks a read outside gives the real -999, where the checked read gave undefined.
  EXPECT_EQ(Get(g, 2, 2), -999);
  EXPECT_EQ(Get(g, 1, 1), 4);
  EXPECT_EQ(release_.text, "");
}

TEST_F(DsGrid, CellArithmeticFollowsTheKinds) {
  struct Case {
    const char* what;
    const char* op;
    // This flag picks which of the next two fields is used; the other is a filler. valueText does
    // the same for the operand.
    bool cellText;
    const char* cellString;
    double cellReal;
    bool valueText;
    const char* valueString;
    double valueReal;
    const char* wantText;  // null: a real
    double wantReal;
  };
  // Kinds that differ are treated unlike by the two operations: adding 5 to "ab" replaces the text
  // with 5, while multiplying "ab" by 2 leaves the text as it was.
  const std::vector<Case> cases = {
      {"text + text", "ds_grid_add", true, "ab", 0, true, "cd", 0, "abcd", 0},
      {"text + number sets", "ds_grid_add", true, "ab", 0, false, nullptr, 5, nullptr, 5},
      {"text * number", "ds_grid_multiply", true, "ab", 0, false, nullptr, 2, "ab", 0},
      {"number + number", "ds_grid_add", false, nullptr, 3, false, nullptr, 2, nullptr, 5},
      {"number * number", "ds_grid_multiply", false, nullptr, 3, false, nullptr, 2, nullptr, 6},
  };
  for (const Case& k : cases) {
    const int32_t g = MakeGrid(1, 1);
    if (k.cellText) SetText(g, 0, 0, k.cellString); else SetReal(g, 0, 0, k.cellReal);
    BuiltinCall op;
    op.Real(g).Real(0).Real(0);
    if (k.valueText) op.Text(k.valueString); else op.Real(k.valueReal);
    op.RunByName(k.op);
    BuiltinCall get;
    RValue& cell = get.Real(g).Real(0).Real(0).RunByName("ds_grid_get");
    if (k.wantText != nullptr) {
      EXPECT_EQ(ResultText(cell), k.wantText) << k.what;
    } else {
      // The raw kind is compared, so a text cell that became a number must hold a plain real with
      // no other bits.
      EXPECT_EQ(cell.kind, VALUE_REAL) << k.what;
      EXPECT_EQ(cell.val, k.wantReal) << k.what;
    }
  }
  // The sum of two long texts is cut, never overflowing.
  const int32_t g = MakeGrid(1, 1);
  // Two texts of 800 make 1,600 characters, more than the limit. The result must be exactly
  // kGridAddTextBytes long, so that count does not include a terminator.
  const std::string long1(800, 'x');
  SetText(g, 0, 0, long1.c_str());
  BuiltinCall add;
  add.Real(g).Real(0).Real(0).Text(long1.c_str()).RunByName("ds_grid_add");
  BuiltinCall get;
  EXPECT_EQ(ResultText(get.Real(g).Real(0).Real(0).RunByName("ds_grid_get")).size(), size_t(kGridAddTextBytes));
  BuiltinCall outside;
  outside.Real(g).Real(3).Real(0).Real(1).RunByName("ds_grid_add");
  EXPECT_NE(release_.text.find("index out of bounds writing [3,0] - size is [1,1]"), std::string::npos);
}

TEST_F(DsGrid, DisksAndRectanglesVisitTheirCells) {
  const int32_t g = MakeGrid(3, 3);
  {
    BuiltinCall disk;
    // Centre (1,1), radius 1, value 1. The centre and its four neighbours at distance 1 are set;
    // the corners lie about 1.41 away and stay 0, which makes the sum 5.
    disk.Real(g).Real(1).Real(1).Real(1).Real(1).RunByName("ds_grid_set_disk");
  }
  EXPECT_EQ(Rect("ds_grid_get_sum", g, 0, 0, 2, 2), 5);
  EXPECT_EQ(Get(g, 0, 0), 0);
  EXPECT_EQ(Get(g, 1, 0), 1);
  {
    BuiltinCall rect;
    // Corners (5,5) and (-4,-2) become (0,0)-(2,2), so all nine cells gain 10, which is 90 on top
    // of the disk's 5.
    rect.Real(g).Real(5).Real(5).Real(-4).Real(-2).Real(10).RunByName("ds_grid_add_region");  // corners swapped, clipped
  }
  EXPECT_EQ(Rect("ds_grid_get_sum", g, 0, 0, 2, 2), 5 + 90);
  BuiltinCall absent, present;
  EXPECT_EQ(Real(absent.Real(g).Real(0).Real(0).Real(2).Real(2).Real(7).RunByName("ds_grid_value_x")), -1);
  // The disk's cells now hold 11 and the corners 10. Going down column 0 first meets (0,1) and
  // answers 1; going along row 0 first would meet (1,0) and answer 0.
  EXPECT_EQ(Real(present.Real(g).Real(0).Real(0).Real(2).Real(2).Real(11).RunByName("ds_grid_value_y")), 1);  // x outer: (0,1) comes first

  const int32_t m = MakeGrid(3, 1);
  SetReal(m, 0, 0, 2);
  SetReal(m, 1, 0, 4);
  SetText(m, 2, 0, "9");
  BuiltinCall diskMean;
  // The disk mean passes over the text: (2 + 4) / 2 = 3. The rectangle mean below counts it as a
  // number: (2 + 4 + 9) / 3 = 5.
  EXPECT_EQ(Real(diskMean.Real(m).Real(1).Real(0).Real(1).RunByName("ds_grid_get_disk_mean")), 3);
  EXPECT_EQ(Rect("ds_grid_get_mean", m, 0, 0, 2, 0), 5);
}

TEST_F(DsGrid, RegionsCopyWithinOneGridWithoutOverwritingFirst) {
  const int32_t g = MakeGrid(3, 3);
  for (int x = 0; x < 3; ++x)
    for (int y = 0; y < 3; ++y) SetReal(g, x, y, x * 10 + y);
  BuiltinCall copy;
  // The source (0,0)-(1,1) and the target (1,1)-(2,2) share cell (1,1). It must be read before it
  // is written: (2,2) has to receive the old 11, not the 0 just copied into (1,1).
  copy.Real(g).Real(g).Real(0).Real(0).Real(1).Real(1).Real(1).Real(1).RunByName("ds_grid_set_grid_region");
  EXPECT_EQ(Get(g, 1, 1), 0);
  EXPECT_EQ(Get(g, 2, 1), 10);
  EXPECT_EQ(Get(g, 1, 2), 1);
  EXPECT_EQ(Get(g, 2, 2), 11);
  BuiltinCall left;  // a destination left of the grid moves the source's first column right
  // Source column 0 would land at x = -1 and is dropped; column 1, holding 10, lands at x = 0.
  left.Real(g).Real(g).Real(0).Real(0).Real(2).Real(0).Real(-1).Real(0).RunByName("ds_grid_set_grid_region");
  EXPECT_EQ(Get(g, 0, 0), 10);
}

TEST_F(DsGrid, ResizeKeepsPositionsAndSortOrdersRows) {
  const int32_t g = MakeGrid(2, 2);
  SetReal(g, 0, 0, 1);
  SetReal(g, 1, 0, 2);
  SetReal(g, 0, 1, 3);
  {
    BuiltinCall resize;
    // Wider but shorter: row 1 is lost, (1,0) keeps its 2 although the row length changed, and the
    // new cell (2,0) reads 0.
    resize.Real(g).Real(3).Real(1).RunByName("ds_grid_resize");
  }
  BuiltinCall w, h;
  EXPECT_EQ(Real(w.Real(g).RunByName("ds_grid_width")), 3);
  EXPECT_EQ(Real(h.Real(g).RunByName("ds_grid_height")), 1);
  EXPECT_EQ(Get(g, 1, 0), 2);
  EXPECT_EQ(Get(g, 2, 0), 0);

  const int32_t s = MakeGrid(2, 3);
  for (int y = 0; y < 3; ++y) SetReal(s, 0, y, y + 1), SetReal(s, 1, y, 10 * (y + 1));
  for (double column : {2.0, -1.0}) {  // outside the grid: nothing happens
    BuiltinCall sort;
    sort.Real(s).Real(column).Bool(true).RunByName("ds_grid_sort");
  }
  EXPECT_EQ(Get(s, 1, 0), 10);
  BuiltinCall sort;
  // Descending by column 0. Column 1 is checked as well because whole rows must move: 3 and 30
  // stay together at the top, 1 and 10 at the bottom.
  sort.Real(s).Real(0).Bool(false).RunByName("ds_grid_sort");
  EXPECT_EQ(Get(s, 0, 0), 3);
  EXPECT_EQ(Get(s, 1, 0), 30);
  EXPECT_EQ(Get(s, 1, 2), 10);
}

TEST_F(DsGrid, CreateRefusesNegativeSizesAndDestroyedHandlesFail) {
  BuiltinCall bad;
  EXPECT_EQ(RefValue_IndexOf(bad.Real(-1).Real(5).RunByName("ds_grid_create").v64), -1);
  EXPECT_EQ(LastReport(), "ds_grid_create :: invalid ds_grid size (-1, 5)");
  const int32_t empty = MakeGrid(0, 0);
  // A grid of no cells is valid and gets a handle. That it is 0 shows the refused creation took no
  // slot.
  EXPECT_EQ(empty, 0);
  BuiltinCall destroy, width;
  destroy.Real(empty).RunByName("ds_grid_destroy");
  width.Real(empty).RunByName("ds_grid_width");
  EXPECT_NE(LastReport().find("invalid reference to (ds_grid)"), std::string::npos);
}

// Cells are tracked in stretches of 256: a grid wider than a stretch keeps text set on either side
// of a boundary through a resize, a copy and a sort, and the cells nothing set read as 0.
TEST_F(DsGrid, CellsOnEitherSideOfAStretchBoundarySurviveResizeCopyAndSort) {
  const int32_t g = MakeGrid(300, 3);
  SetText(g, 255, 0, "a");
  SetText(g, 256, 1, "b");
  for (int y = 0; y < 3; ++y) SetReal(g, 299, y, 3 - y);
  {
    BuiltinCall resize;
    // The added row 3 has 0 in column 299, so the sort keys become 3, 2, 1, 0 and an ascending
    // sort reverses all four rows.
    resize.Real(g).Real(600).Real(4).RunByName("ds_grid_resize");
  }
  // Made 1 x 1 on purpose: the copy has to take over the source's size as well as its cells.
  const int32_t copy = MakeGrid(1, 1);
  {
    BuiltinCall c;
    c.Real(copy).Real(g).RunByName("ds_grid_copy");
  }
  {
    BuiltinCall sort;  // ascending by column 299: the rows come in reverse order
    sort.Real(copy).Real(299).Bool(true).RunByName("ds_grid_sort");
  }
  auto text = [](int32_t grid, int x, int y) {
    BuiltinCall c;
    return std::string(RValue_StringOrEmpty(&c.Real(grid).Real(x).Real(y).RunByName("ds_grid_get")));
  };
  for (const int32_t grid : {g, copy}) {
    // Maps a row of g to where the sort put it in the copy: row 0 is found at 3, row 1 at 2.
    const auto row = [&](int y) { return grid == copy ? 3 - y : y; };
    EXPECT_EQ(text(grid, 255, row(0)), "a");
    EXPECT_EQ(text(grid, 256, row(1)), "b");
    for (int y = 0; y < 3; ++y) EXPECT_EQ(Get(grid, 299, row(y)), 3 - y);
    EXPECT_EQ(Get(grid, 599, row(3)), 0);
    EXPECT_EQ(Get(grid, 100, 1), 0);
  }
}

// Sides whose cells' bytes pass the address range give an empty grid, never one that claims
// cells it does not have.
TEST_F(DsGrid, CreateOfCellsPastTheAddressRangeGivesAnEmptyGrid) {
  // At 16 bytes a cell this is 2^64 + 2^34 bytes. A 64-bit product would wrap to 2^34, a size that
  // looks possible, so the limit must be tested before multiplying.
  const int32_t g = MakeGrid(1 << 30, (1 << 30) + 1);
  BuiltinCall w, h;
  EXPECT_EQ(Real(w.Real(g).RunByName("ds_grid_width")), 0);
  EXPECT_EQ(Real(h.Real(g).RunByName("ds_grid_height")), 0);
  SetReal(g, 0, 1 << 30, 1);  // outside the grid: nothing is written
}

}  // namespace
}  // namespace ds_test
