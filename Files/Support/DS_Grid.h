// DS_Grid: CDS_Grid, the two-dimensional array of values behind the ds_grid built-ins and the grid
// accessor: cell arithmetic over single cells, rectangles, disks and regions of another grid,
// statistics and searches, resizing, sorting rows by a column and shuffling.
//
// Owns: width times height cells in one block (cell (x, y) at x + y * width), the record of which
// stretches of cells have been reached, its proxy.
// Does not: check handles or report out-of-range accessor coordinates (the built-ins do).
// Threads: main thread only.
//
// The cells start zero-filled, which reads as the real 0, and are tracked in stretches of
// kGridStretchCells: a stretch that no cell pointer was handed out for, and no whole-grid pass
// wrote, still holds only zero bytes. Releasing, marking, resizing and copying visit the reached
// stretches alone, so a large grid that few cells were set in (a wide first row of a CSV file)
// costs what was set, not its area: untouched stretches are never read or written.
//
// Rectangles take their corners in either order and are clipped to the grid; disks visit the
// cells of their bounding box (clipped) whose centre lies within the radius. Neither reads or
// writes outside the cells.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"
#include "Files/Support/DS_Shared.h"

enum GridOp : int32_t { GRID_OP_SET = 1, GRID_OP_ADD = 2, GRID_OP_MULTIPLY = 3 };
// Longest text an add of two string cells makes; a longer sum is cut to it.
constexpr int32_t kGridAddTextBytes = 1023;
// Cells per tracked stretch: 4 KiB of cells, one bit each in the grid's record.
constexpr int64_t kGridStretchCells = 256;

class CDS_Grid {
 public:
  CDS_Grid(int32_t width, int32_t height);
  virtual ~CDS_Grid();
  CDS_Grid(const CDS_Grid&) = delete;
  CDS_Grid& operator=(const CDS_Grid&) = delete;

  int32_t Width() const { return m_width; }
  int32_t Height() const { return m_height; }
  // The cell, null outside the grid. The caller may write through it, so its stretch counts as
  // reached from now on.
  RValue* Cell(int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height) return nullptr;
    const int64_t index = x + static_cast<int64_t>(y) * m_width;
    Reach(index);
    return &m_cells[index];
  }
  DS_GCProxy* Proxy() const { return m_proxy; }
  // The proxy made when the value calls for one (store step 1).
  void NeedProxy(const RValue* value) { DS_NeedProxy(&m_proxy, DS_KIND_GRID, this, value); }
  // Writes a copy of the value into a cell known to be inside the grid.
  void StoreCell(RValue* cell, const RValue* value);

  // False (nothing changed) when the cells cannot be allocated, their bytes past the address range
  // included.
  bool SetSize(int32_t width, int32_t height);
  // Both leave the grid as it was when its new cells cannot be made.
  void Resize(int32_t width, int32_t height);
  void Assign(const CDS_Grid* source);
  void Fill(const RValue* value);
  void ApplyCell(int32_t gridIndex, int32_t op, int32_t x, int32_t y, const RValue* value);
  void ApplyRegion(int32_t op, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value);
  void ApplyDisk(int32_t op, double xm, double ym, double r, const RValue* value);
  void ApplyGridRegion(int32_t op, CDS_Grid* source, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x,
                       int32_t y);
  void GetMax(int32_t x1, int32_t y1, int32_t x2, int32_t y2, RValue* result);
  void GetMin(int32_t x1, int32_t y1, int32_t x2, int32_t y2, RValue* result);
  void GetSum(int32_t x1, int32_t y1, int32_t x2, int32_t y2, RValue* result);
  void GetMean(int32_t x1, int32_t y1, int32_t x2, int32_t y2, RValue* result);
  void GetDiskMax(double xm, double ym, double r, RValue* result);
  void GetDiskMin(double xm, double ym, double r, RValue* result);
  void GetDiskSum(double xm, double ym, double r, RValue* result);
  void GetDiskMean(double xm, double ym, double r, RValue* result);
  // what: 0 exists, 1 x, 2 y.
  void ValueSearch(int32_t what, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value,
                   RValue* result);
  void ValueDiskSearch(int32_t what, double xm, double ym, double r, const RValue* value, RValue* result);
  void Sort(int32_t column, int32_t direction);
  void Shuffle();

  char* WriteToString() const;
  // False, and the grid as it was, for a text it cannot read or a read that met a refusal.
  bool ReadFromString(const char* text, bool legacy);

  void MarkValues() const;
  // Every cell released, storage freed, sizes 0, proxy detached.
  void Release();

 private:
  void Reach(int64_t index) { m_reached[index / kGridStretchCells / 64] |= uint64_t{1} << (index / kGridStretchCells % 64); }
  void ReachAll();
  // Calls fn(index) for every cell of a reached stretch, in index order.
  template <typename Fn>
  void ForReachedCells(Fn fn) const;
  void FreeCells();
  // Exchanges the cells and sizes with another grid; with the proxies too, each then naming its
  // new holder (the values it marks moved with it).
  void SwapCells(CDS_Grid& other, bool withProxies);
  void ApplyOp(int32_t op, RValue* cell, const RValue* value);
  template <typename Fn>
  void ForRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, Fn fn);
  template <typename Fn>
  void ForDisk(double xm, double ym, double r, Fn fn);
  void PickExtreme(bool max, bool disk, bool diskMinWarning, int32_t x1, int32_t y1, int32_t x2, int32_t y2, double xm,
                   double ym, double r, RValue* result);

  RValue* m_cells = nullptr;
  uint64_t* m_reached = nullptr;  // one bit a stretch; non-null whenever m_cells is
  int32_t m_width = 0;
  int32_t m_height = 0;
  DS_GCProxy* m_proxy = nullptr;
};
