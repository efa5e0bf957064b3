// MPGrid: motion-planning grids: a rectangle of the room divided into equal cells, each free (0)
// or forbidden (-1), a breadth-first search of a cell route between two points, and the
// conversions to and from data-structure grids.
//
// Owns: the grid table (freed entries are reused), every `CGrid` with its cells, and the search
// queue that all searches share (a power-of-two ring, never shrunk).
// Does not: own the paths it fills (Path_Main) or the data-structure grids (DS_Tables).
// Threads: main thread only.
//
// Invariant: outside a search every cell reads 0 or -1; a search writes distances above 0 into
// the cells and resets them all before it returns.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"

class CInstance;
class CPath;

struct CGrid {
  int32_t left = 0;
  int32_t top = 0;
  int32_t cellWidth = 0;
  int32_t cellHeight = 0;
  int32_t columns = 0;
  int32_t rows = 0;
  int32_t* cells = nullptr;  // cell (x, y) at x * rows + y
  int32_t cellCount = 0;

  ~CGrid() { delete[] cells; }
  int32_t& Cell(int32_t x, int32_t y) { return cells[static_cast<int64_t>(x) * rows + y]; }
  bool Inside(int32_t x, int32_t y) const { return x >= 0 && x < columns && y >= 0 && y < rows; }
};

int32_t MPGrid_Create(int32_t left, int32_t top, int32_t columns, int32_t rows, int32_t cellWidth, int32_t cellHeight);
void MPGrid_Destroy(int32_t index);
CGrid* MPGrid_Get(int32_t index);
// Live grids; *highest is the highest live index (-1 for none) and *tableSize the table's slots.
int32_t MPGrid_Stats(int32_t* highest, int32_t* tableSize);
void MPGrid_AddCell(int32_t index, int32_t x, int32_t y);
void MPGrid_ClearCell(int32_t index, int32_t x, int32_t y);
int32_t MPGrid_GetCell(int32_t index, int32_t x, int32_t y);
void MPGrid_AddRectangle(int32_t index, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void MPGrid_ClearRectangle(int32_t index, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void MPGrid_ClearAll(int32_t index);
void MPGrid_AddInstance(int32_t index, CInstance* instance, bool precise);
bool MPGrid_Path(int32_t index, CPath* path, int32_t xs, int32_t ys, int32_t xg, int32_t yg, bool diagonal);
void MPGrid_Draw(int32_t index);
void MPGrid_ToDsGrid(int32_t index, int32_t ds);
// `function` is a method value or null.
void MPGrid_FromDsGrid(int32_t index, int32_t ds, const RValue* function);
int32_t MPGrid_Count(int32_t* highest, int32_t* tableSize);
void MPGrid_FreeAll();
