// DS_Grid: the grid container (see the header).
#include "Files/Support/DS_Grid.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Runner/Runner.h"
#include "Platform/MemoryManager.h"
#include "Platform/Random.h"

namespace {

// Stores script values in one flat block of cells, with a bitmap beside it recording which
// stretches have been handed out or written. Region, disk, search and statistics calls all pass
// through two visitors, ForRect and ForDisk, which clip to the grid, fetch each cell with Cell and
// stop when the callback returns false. Writes end in StoreCell or ApplyOp, where the collector
// proxy is made before a value that needs it is stored. Resize and Assign build a second grid and
// swap its cells in, so the old values are released by the temporary's destructor.
thread_local const CDS_Grid* t_sortGrid = nullptr;
// qsort passes no context to its comparator, so Sort leaves the grid, column and direction here
// for DsGrid_RowCompare. They have meaning only while that qsort call runs.
thread_local int32_t t_sortColumn = 0;
thread_local int32_t t_sortDirection = 1;

// Compares two row numbers, not two values: each is looked up in the sort column and the cells
// found there are compared. A negative direction flips the order. The const_cast is needed because
// Cell marks the stretch as reached and so is not const.
int DsGrid_RowCompare(const void* a, const void* b) {
  auto* grid = const_cast<CDS_Grid*>(t_sortGrid);
  const RValue* ca = grid->Cell(t_sortColumn, *static_cast<const int32_t*>(a));
  const RValue* cb = grid->Cell(t_sortColumn, *static_cast<const int32_t*>(b));
  return DS_Compare(ca, cb) * t_sortDirection;
}

bool DsGrid_IsString(const RValue* v) { return v->kind == VALUE_STRING; }

double DsGrid_Number(const RValue* v) { return RValue_Kind(v) == VALUE_REAL ? v->val : RValue_ToReal(v); }

}  // namespace

namespace {

// Rounds up, so a partial last stretch still gets a bit: 256 cells make 1 stretch, 257 make 2.
int64_t DsGrid_Stretches(int64_t cells) { return (cells + kGridStretchCells - 1) / kGridStretchCells; }
// Rounds up again to whole 64-bit words: 16384 cells are 64 stretches and fit one word, while
// 16385 cells need a 65th bit and so a second word.
size_t DsGrid_ReachedWords(int64_t cells) { return static_cast<size_t>((DsGrid_Stretches(cells) + 63) / 64); }

}  // namespace

CDS_Grid::CDS_Grid(int32_t width, int32_t height) { SetSize(width, height); }

CDS_Grid::~CDS_Grid() { Release(); }

// May also set bits past the last stretch. That does no harm, because ForReachedCells clips each
// stretch to the cell count and such a bit yields an empty range.
void CDS_Grid::ReachAll() {
  if (m_cells == nullptr) return;
  memset(m_reached, 0xFF, DsGrid_ReachedWords(static_cast<int64_t>(m_width) * m_height) * sizeof(uint64_t));
}

template <typename Fn>
void CDS_Grid::ForReachedCells(Fn fn) const {
  if (m_cells == nullptr) return;
  const int64_t n = static_cast<int64_t>(m_width) * m_height;
  const int64_t stretches = DsGrid_Stretches(n);
  for (int64_t word = 0; word * 64 < stretches; ++word) {
    // Takes the set bits from lowest to highest, as bits & (bits - 1) clears the lowest one. The
    // word is read once, so a stretch of the same word reached by fn during the walk is not
    // visited.
    for (uint64_t bits = m_reached[word]; bits != 0; bits &= bits - 1) {
      const int64_t first = (word * 64 + __builtin_ctzll(bits)) * kGridStretchCells;
      // The last stretch may be short: with 300 cells the second one covers 256 to 299.
      const int64_t end = std::min(n, first + kGridStretchCells);
      for (int64_t i = first; i < end; ++i) fn(i);
    }
  }
}

// Only reached stretches can hold a value that owns anything.
void CDS_Grid::FreeCells() {
  // Values must be released while the block and its bitmap still exist. Width and height are left
  // alone here, so the caller has to set them to match.
  ForReachedCells([&](int64_t i) { RValue_Free(&m_cells[i]); });
  MemoryManager_Free(m_cells);
  MemoryManager_Free(m_reached);
  m_cells = nullptr;
  m_reached = nullptr;
}

void CDS_Grid::Release() {
  FreeCells();
  m_width = 0;
  m_height = 0;
  DS_DetachProxy(&m_proxy);
}

// The cells come zero-filled from the C heap in one block, so the pages of stretches that are never
// reached are never touched.
bool CDS_Grid::SetSize(int32_t width, int32_t height) {
  // Discards the old contents rather than carrying them over; Resize is the call that keeps them.
  // A width or height of 0 or less gives a grid with no storage, which is why other methods test
  // m_cells first.
  RValue* cells = nullptr;
  uint64_t* reached = nullptr;
  if (width > 0 && height > 0) {
    // The product is formed in 64 bits because two valid int32 sizes can overflow 32: 70000 by
    // 70000 is 4.9 billion cells.
    const int64_t n = static_cast<int64_t>(width) * height;
    cells = static_cast<RValue*>(VL_ALLOC_ARRAY(static_cast<size_t>(n), sizeof(RValue)));
    if (cells == nullptr) return false;  // zero-filled: every cell the real 0
    reached = static_cast<uint64_t*>(VL_ALLOC_ARRAY(DsGrid_ReachedWords(n), sizeof(uint64_t)));
    if (reached == nullptr) {
      MemoryManager_Free(cells);
      return false;
    }
  }
  // The old cells go only once both allocations have succeeded, which is what lets a false return
  // mean nothing changed.
  FreeCells();
  m_cells = cells;
  m_reached = reached;
  m_width = width;
  m_height = height;
  return true;
}

void CDS_Grid::StoreCell(RValue* cell, const RValue* value) {
  // The proxy has to exist before the root scope is built, since the scope is given the current
  // m_proxy.
  NeedProxy(value);
  DsRootScope root(m_proxy);
  DS_StoreValue(cell, value);
}

void CDS_Grid::SwapCells(CDS_Grid& other, bool withProxies) {
  std::swap(m_cells, other.m_cells);
  std::swap(m_reached, other.m_reached);
  std::swap(m_width, other.m_width);
  std::swap(m_height, other.m_height);
  // Without proxies, each grid keeps its own and only the storage moves. Resize and Assign rely on
  // this, as their temporary has no proxy and would otherwise take this grid's away.
  if (!withProxies) return;
  std::swap(m_proxy, other.m_proxy);
  if (m_proxy != nullptr) m_proxy->owner = this;
  if (other.m_proxy != nullptr) other.m_proxy->owner = &other;
}

// The new cells are made whole beside the old ones and then swapped in, so a refusal leaves the
// grid as it was. Cells of stretches the old grid never reached are the real 0 in both grids and
// are not visited.
void CDS_Grid::Resize(int32_t width, int32_t height) {
  CDS_Grid grown(0, 0);
  if (!grown.SetSize(width, height)) return;
  if (grown.m_cells != nullptr) {
    DsRootScope root(m_proxy);
    ForReachedCells([&](int64_t i) {
      // The index is decoded with the old width, since a cell's position in the block changes with
      // the width. Going from width 4 to 10, index 6 is cell (2, 1) and lands at index 12.
      const auto x = static_cast<int32_t>(i % m_width);
      const auto y = static_cast<int32_t>(i / m_width);
      if (x < width && y < height) DS_StoreValue(grown.Cell(x, y), &m_cells[i]);
    });
  }
  // The old cells go with `grown`, after the copies took their own references.
  SwapCells(grown, false);
}

void CDS_Grid::Assign(const CDS_Grid* source) {
  // A grid copied onto itself stays as it is (its cells would be released before being read).
  if (source == this || source == nullptr) return;
  CDS_Grid copy(0, 0);
  if (!copy.SetSize(source->m_width, source->m_height)) return;
  // Made only after the allocation succeeded, and before the root scope that takes it. The source
  // having a proxy is enough to make one here; the values are not inspected.
  if (m_proxy == nullptr && source->m_proxy != nullptr) m_proxy = new DS_GCProxy(DS_KIND_GRID, this);
  if (copy.m_cells != nullptr) {
    DsRootScope root(m_proxy);
    source->ForReachedCells([&](int64_t i) {
      // Writing through m_cells bypasses Cell, so the stretch must be marked by hand; otherwise
      // the copied values would be neither released nor marked for the collector. Both grids have
      // the same size, so one index serves both.
      copy.Reach(i);
      DS_StoreValue(&copy.m_cells[i], &source->m_cells[i]);
    });
  }
  SwapCells(copy, false);
}

void CDS_Grid::Fill(const RValue* value) {
  ForRect(0, 0, m_width - 1, m_height - 1, [&](int32_t, int32_t, RValue* cell) { return StoreCell(cell, value), true; });
}

// Applies one operation to a cell already known to be inside the grid. An operation it does not
// know leaves the cell unchanged.
void CDS_Grid::ApplyOp(int32_t op, RValue* cell, const RValue* value) {
  switch (op) {
    case GRID_OP_SET: StoreCell(cell, value); break;
    case GRID_OP_ADD: {
      const bool cellString = DsGrid_IsString(cell);
      const bool valueString = DsGrid_IsString(value);
      if (cellString && valueString) {
        // The sum is built in a string of its own, because the cell's text is an input and is then
        // replaced. The limit counts bytes: 1000 plus 100 bytes is cut to 1023.
        std::string sum = RValue_StringOrEmpty(cell);
        sum += RValue_StringOrEmpty(value);
        if (sum.size() > static_cast<size_t>(kGridAddTextBytes)) sum.resize(kGridAddTextBytes);
        RValue_SetStringCopy(cell, sum.c_str());
      } else if (RValue_Kind(cell) == VALUE_OBJECT || RValue_Kind(value) == VALUE_OBJECT || cellString != valueString) {
        // Where adding has no meaning, the value replaces the cell: adding 5 to a cell holding "a"
        // leaves 5.
        StoreCell(cell, value);
      } else {
        // Computed before the cell is freed, since the cell is one of the inputs, and with a grid
        // applied to itself the value may be that same cell.
        const double total = DsGrid_Number(cell) + DsGrid_Number(value);
        RValue_Free(cell);
        RValue_InitReal(cell, total);
      }
      break;
    }
    case GRID_OP_MULTIPLY: {
      // Text on either side leaves the cell as it was, unlike an add, which would overwrite it
      // when only one side is text.
      if (DsGrid_IsString(cell) || DsGrid_IsString(value)) break;
      const double product = DsGrid_Number(cell) * DsGrid_Number(value);
      RValue_Free(cell);
      RValue_InitReal(cell, product);
      break;
    }
    default: break;
  }
}

template <typename Fn>
void CDS_Grid::ForRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, Fn fn) {
  if (m_cells == nullptr) return;
  // Sorting the corners and then clipping means a rectangle wholly outside gives start > end and
  // visits nothing. With width 10, corners 12 and 5 become columns 5 to 9. Cells are visited
  // column by column, top to bottom, and the searches and tie-breaks depend on that order.
  const int32_t xs = std::max(0, std::min(x1, x2));
  const int32_t xe = std::min(m_width - 1, std::max(x1, x2));
  const int32_t ys = std::max(0, std::min(y1, y2));
  const int32_t ye = std::min(m_height - 1, std::max(y1, y2));
  for (int32_t x = xs; x <= xe; ++x)
    for (int32_t y = ys; y <= ye; ++y)
      if (!fn(x, y, Cell(x, y))) return;
}

template <typename Fn>
void CDS_Grid::ForDisk(double xm, double ym, double r, Fn fn) {
  // Written as !(r >= 0) so that a NaN radius is refused along with negative ones. An infinite
  // radius passes and covers the whole grid.
  if (m_cells == nullptr || !(r >= 0) || !std::isfinite(xm) || !std::isfinite(ym)) return;
  // Bounds stay in double until they are clipped, so a huge centre or radius never reaches the
  // int32 casts. For xm = 2 and r = 1.5 the box is columns 0 to 4, and the distance test then
  // drops 0 and 4, which are 2 away.
  const double xs = std::max(0.0, std::floor(xm - r));
  const double xe = std::min(static_cast<double>(m_width - 1), std::ceil(xm + r));
  const double ys = std::max(0.0, std::floor(ym - r));
  const double ye = std::min(static_cast<double>(m_height - 1), std::ceil(ym + r));
  for (double x = xs; x <= xe; ++x) {
    for (double y = ys; y <= ye; ++y) {
      if ((x - xm) * (x - xm) + (y - ym) * (y - ym) > r * r) continue;
      const int32_t ix = static_cast<int32_t>(x);
      const int32_t iy = static_cast<int32_t>(y);
      if (!fn(ix, iy, Cell(ix, iy))) return;
    }
  }
}

void CDS_Grid::ApplyCell(int32_t gridIndex, int32_t op, int32_t x, int32_t y, const RValue* value) {
  RValue* cell = Cell(x, y);
  // Only this single-cell form reports a position outside the grid; gridIndex serves just that
  // message. Regions and disks are clipped silently.
  if (cell == nullptr) {
    g_ReleaseConsole->Output("Grid %d, index out of bounds writing [%d,%d] - size is [%d,%d]\n", gridIndex, x, y,
                             m_width, m_height);
    return;
  }
  ApplyOp(op, cell, value);
}

void CDS_Grid::ApplyRegion(int32_t op, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value) {
  ForRect(x1, y1, x2, y2, [&](int32_t, int32_t, RValue* cell) { return ApplyOp(op, cell, value), true; });
}

void CDS_Grid::ApplyDisk(int32_t op, double xm, double ym, double r, const RValue* value) {
  ForDisk(xm, ym, r, [&](int32_t, int32_t, RValue* cell) { return ApplyOp(op, cell, value), true; });
}

void CDS_Grid::ApplyGridRegion(int32_t op, CDS_Grid* source, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                               int32_t x, int32_t y) {
  if (source == nullptr || source->m_cells == nullptr || m_cells == nullptr) return;
  int64_t sx0 = std::max(0, std::min(x1, x2));
  int64_t sx1 = std::min(source->m_width - 1, std::max(x1, x2));
  int64_t sy0 = std::max(0, std::min(y1, y2));
  int64_t sy1 = std::min(source->m_height - 1, std::max(y1, y2));
  // The offset is taken from the clipped source corner, so the first source cell inside the grid
  // lands on (x, y).
  const int64_t dx = static_cast<int64_t>(x) - sx0;
  const int64_t dy = static_cast<int64_t>(y) - sy0;
  // A negative target skips the source cells that would fall left of or above this grid. With x =
  // -2 and sx0 = 0, dx is -2 and sx0 becomes 2, so source column 2 lands in column 0.
  if (x < 0) sx0 -= x;
  if (y < 0) sy0 -= y;
  sx1 = std::min(sx1, m_width - 1 - dx);
  sy1 = std::min(sy1, m_height - 1 - dy);
  if (sx0 > sx1 || sy0 > sy1) return;
  if (m_proxy == nullptr && source->m_proxy != nullptr) m_proxy = new DS_GCProxy(DS_KIND_GRID, this);
  for (int64_t i = 0; i <= sx1 - sx0; ++i) {
    // The source may be this same grid with overlapping areas. Walking backwards when the offset
    // is positive reads each cell before it is written: moving columns 0 to 2 right by one goes 2,
    // 1, 0.
    const int64_t sx = dx > 0 ? sx1 - i : sx0 + i;
    for (int64_t j = 0; j <= sy1 - sy0; ++j) {
      const int64_t sy = dy > 0 ? sy1 - j : sy0 + j;
      RValue* from = source->Cell(static_cast<int32_t>(sx), static_cast<int32_t>(sy));
      RValue* to = Cell(static_cast<int32_t>(sx + dx), static_cast<int32_t>(sy + dy));
      if (from != nullptr && to != nullptr) ApplyOp(op, to, from);
    }
  }
}

void CDS_Grid::PickExtreme(bool max, bool disk, bool diskMinWarning, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                           double xm, double ym, double r, RValue* result) {
  RValue* best = nullptr;
  bool mixed = false;
  const bool checks = Runner_ArgumentChecks();
  auto visit = [&](int32_t, int32_t, RValue* cell) {
    // The first cell visited becomes the starting best, so no sentinel value is needed for grids
    // of mixed kinds.
    if (best == nullptr) {
      best = cell;
      return true;
    }
    if (checks && DsGrid_IsString(best) != DsGrid_IsString(cell)) mixed = true;
    const int c = DS_Compare(best, cell);
    // The comparison is strict, so among equal cells the first one visited is kept.
    if (max ? c < 0 : c > 0) best = cell;
    return true;
  };
  if (disk) {
    ForDisk(xm, ym, r, visit);
  } else {
    ForRect(x1, y1, x2, y2, visit);
  }
  // No cell visited, as with an area outside the grid, leaves the result untouched.
  if (best == nullptr) return;
  if (mixed) {
    const char* name = max ? "ds_grid_get_max" : diskMinWarning ? "ds_grid_get_disk_min" : "ds_grid_get_min";
    g_ReleaseConsole->Output("Warning:: %s called on grid with mix of strings and numerical values\n", name);
  }
  RValue_Assign(result, best);
}

void CDS_Grid::GetMax(int32_t x1, int32_t y1, int32_t x2, int32_t y2, RValue* result) {
  PickExtreme(true, false, false, x1, y1, x2, y2, 0, 0, 0, result);
}
void CDS_Grid::GetMin(int32_t x1, int32_t y1, int32_t x2, int32_t y2, RValue* result) {
  PickExtreme(false, false, false, x1, y1, x2, y2, 0, 0, 0, result);
}
void CDS_Grid::GetDiskMax(double xm, double ym, double r, RValue* result) {
  PickExtreme(true, true, false, 0, 0, 0, 0, xm, ym, r, result);
}
void CDS_Grid::GetDiskMin(double xm, double ym, double r, RValue* result) {
  PickExtreme(false, true, true, 0, 0, 0, 0, xm, ym, r, result);
}

// Cells are read as a built-in reads a number argument, so a cell that is no number is reported
// with the running built-in's name and counts as 0.
void CDS_Grid::GetSum(int32_t x1, int32_t y1, int32_t x2, int32_t y2, RValue* result) {
  double sum = 0;
  ForRect(x1, y1, x2, y2, [&](int32_t, int32_t, RValue* cell) { return sum += QnGetReal(cell, 0), true; });
  RValue_SetReal(result, sum);
}

void CDS_Grid::GetMean(int32_t x1, int32_t y1, int32_t x2, int32_t y2, RValue* result) {
  double sum = 0;
  int64_t n = 0;
  ForRect(x1, y1, x2, y2, [&](int32_t, int32_t, RValue* cell) { return sum += QnGetReal(cell, 0), ++n, true; });
  // An empty area gives 0, avoiding a division by zero.
  RValue_SetReal(result, n > 0 ? sum / static_cast<double>(n) : sum);
}

void CDS_Grid::GetDiskSum(double xm, double ym, double r, RValue* result) {
  double sum = 0;
  ForDisk(xm, ym, r, [&](int32_t, int32_t, RValue* cell) {
    // Unlike GetSum, cells of any other kind are passed over without a report.
    if (cell->kind == VALUE_REAL) sum += cell->val;
    return true;
  });
  RValue_SetReal(result, sum);
}

void CDS_Grid::GetDiskMean(double xm, double ym, double r, RValue* result) {
  double sum = 0;
  int64_t n = 0;
  ForDisk(xm, ym, r, [&](int32_t, int32_t, RValue* cell) {
    // Skipped cells do not count in the divisor either: 2, "a" and 4 average to 3.
    if (cell->kind == VALUE_REAL) sum += cell->val, ++n;
    return true;
  });
  RValue_SetReal(result, n > 0 ? sum / static_cast<double>(n) : sum);
}

namespace {
void DsGrid_SearchResult(int32_t what, bool found, int32_t x, int32_t y, RValue* result) {
  if (what == 0) {
    RValue_SetReal(result, found ? 1.0 : 0.0);
  } else {
    // Any selector other than 0 and 1 gives y, and -1 stands for not found.
    RValue_SetReal(result, !found ? -1.0 : what == 1 ? x : y);
  }
}
}  // namespace

void CDS_Grid::ValueSearch(int32_t what, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value,
                           RValue* result) {
  bool found = false;
  int32_t fx = -1, fy = -1;
  ForRect(x1, y1, x2, y2, [&](int32_t x, int32_t y, RValue* cell) {
    if (DS_Compare(cell, value) != 0) return true;
    found = true, fx = x, fy = y;
    // Stops at the first match in column order, so with matches at (0, 3) and (1, 0) the answer is
    // (0, 3). The x and y forms therefore describe the same cell.
    return false;
  });
  DsGrid_SearchResult(what, found, fx, fy, result);
}

void CDS_Grid::ValueDiskSearch(int32_t what, double xm, double ym, double r, const RValue* value, RValue* result) {
  bool found = false;
  int32_t fx = -1, fy = -1;
  ForDisk(xm, ym, r, [&](int32_t x, int32_t y, RValue* cell) {
    if (DS_Compare(cell, value) != 0) return true;
    found = true, fx = x, fy = y;
    return false;
  });
  DsGrid_SearchResult(what, found, fx, fy, result);
}

void CDS_Grid::Sort(int32_t column, int32_t direction) {
  // A column outside the grid (negative too) sorts nothing.
  if (column < 0 || column >= m_width || m_cells == nullptr) return;
  // Row numbers are sorted first and the rows moved once afterwards. Keys 3, 1, 2 ascending give
  // rows = 1, 2, 0, so new row 0 is old row 1. qsort promises no order among equal keys.
  std::vector<int32_t> rows(static_cast<size_t>(m_height));
  for (int32_t j = 0; j < m_height; ++j) rows[j] = j;
  t_sortGrid = this;
  t_sortColumn = column;
  t_sortDirection = direction;
  qsort(rows.data(), rows.size(), sizeof(int32_t), DsGrid_RowCompare);
  t_sortGrid = nullptr;
  // Values may land in stretches that were never reached, and an unmarked one would be skipped
  // when releasing or marking.
  ReachAll();  // rows move whole
  const size_t rowBytes = sizeof(RValue) * static_cast<size_t>(m_width);
  // A snapshot is needed because writing rows in place would overwrite some not yet read. The
  // bytes are moved without touching references, which balances because rows is a permutation:
  // each old row ends up in exactly one place.
  std::vector<RValue> held(static_cast<size_t>(m_width) * static_cast<size_t>(m_height));
  memcpy(static_cast<void*>(held.data()), m_cells, rowBytes * static_cast<size_t>(m_height));
  for (int32_t j = 0; j < m_height; ++j)
    if (rows[j] != j)
      memcpy(static_cast<void*>(&m_cells[static_cast<int64_t>(j) * m_width]),
             &held[static_cast<size_t>(rows[j]) * static_cast<size_t>(m_width)], rowBytes);
}

void CDS_Grid::Shuffle() {
  if (m_cells == nullptr) return;
  // Eight random swaps per cell, so a 10 by 10 grid makes 800 swaps and 3200 calls to Random_Int.
  // Changing the number or order of the draws changes the result for a given random sequence.
  const int64_t draws = static_cast<int64_t>(m_width) * m_height * 8;
  for (int64_t k = 0; k < draws; ++k) {
    const int32_t x1 = static_cast<int32_t>(Random_Int(m_width));
    const int32_t x2 = static_cast<int32_t>(Random_Int(m_width));
    const int32_t y1 = static_cast<int32_t>(Random_Int(m_height));
    const int32_t y2 = static_cast<int32_t>(Random_Int(m_height));
    if (x1 == x2 && y1 == y2) continue;
    RValue* a = Cell(x1, y1);
    RValue* b = Cell(x2, y2);
    RValue held;
    // Swapping raw bits moves ownership with the value, so no reference is taken or dropped.
    RValue_CopyBits(&held, a);
    RValue_CopyBits(a, b);
    RValue_CopyBits(b, &held);
  }
}

void CDS_Grid::MarkValues() const {
  if (m_cells == nullptr) return;
  // Unreached stretches hold only zero bytes, so they have nothing for the collector to mark.
  ForReachedCells([&](int64_t i) { RValue_MarkForGC(&m_cells[i]); });
}
