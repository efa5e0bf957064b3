// Support_Csv: reads a comma-separated text file into a new data-structure grid for `load_csv`:
// one grid row per non-empty line, one column per field of the first line, every cell a string.
//
// Owns: nothing past the call (the file's bytes are freed before it returns).
// Does not: guess types: a field that reads 42 stays the string "42".
// Threads: main thread (grids are main-thread only).
//
// Syntax: lines end at CR, LF or CR LF; fields at commas; a double quote outside quoted text starts
// quoted text anywhere in a field, where commas and line ends are ordinary, "" is one quote and a
// lone quote ends it. A UTF-8 byte-order mark is skipped; a zero byte ends the text.
#pragma once

#include <cstdint>

class CDS_Grid;

// The new grid's index, or -1 when the file exists in neither the save nor the game folder, holds
// no line, or no grid could be made (a shape whose cells cannot be allocated is reported on the
// debug console; the game goes on). The save folder is looked in first. Cells no field fills are never written.
int32_t CSV_LoadToGrid(const char* name);
// A string copy of the text in cell (column, row); nothing for a missing grid or text or a cell
// outside the grid.
void Grid_SetCellString(CDS_Grid* grid, int32_t column, int32_t row, const char* text);
