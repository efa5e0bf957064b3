// Support_Csv: CSV text to grid (see the header).
#include "Files/Support/Support_Csv.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/IO/Win32/LoadSave.h"
#include "Files/Support/DS_Grid.h"
#include "Files/Support/DS_Tables.h"
#include "Platform/MemoryManager.h"

namespace {

// Walks the text as the rows are found: outside quoted text each line terminator is handed to
// onBreak (which may overwrite it) and each other character to onChar; quoted text is ordinary.
template <typename Break, typename Char>
void Csv_Walk(char* text, Break onBreak, Char onChar) {
  bool quoted = false;
  for (char* p = text; *p != '\0'; ++p) {
    if (*p == '"') quoted = !quoted;
    if (!quoted && (*p == '\r' || *p == '\n')) {
      onBreak(p);
    } else {
      onChar(p);
    }
  }
}

int32_t Csv_CountRows(char* text) {
  int32_t rows = 0;
  bool afterCR = false;
  bool atLineStart = true;
  Csv_Walk(
      text,
      [&](char* p) {
        if (!afterCR && !atLineStart) ++rows;
        afterCR = *p == '\r';
        atLineStart = *p == '\n';
      },
      [&](char*) { afterCR = atLineStart = false; });
  return rows + (!afterCR && !atLineStart ? 1 : 0);
}

// Cuts the text into rows (terminators become zero bytes); the first character of each non-empty
// line, up to the row count.
std::vector<char*> Csv_SplitRows(char* text, int32_t rowCount) {
  std::vector<char*> starts;
  bool lineStart = true;
  Csv_Walk(
      text, [&](char* p) { *p = '\0', lineStart = true; },
      [&](char* p) {
        if (lineStart && static_cast<int32_t>(starts.size()) < rowCount) starts.push_back(p);
        lineStart = false;
      });
  return starts;
}

int32_t Csv_CountColumns(const char* row) {
  int32_t columns = 1;
  bool quoted = false;
  for (const char* p = row; *p != '\0'; ++p) {
    if (*p == '"') quoted = !quoted;
    if (!quoted && *p == ',') ++columns;
  }
  return columns;
}

void Csv_FillRow(CDS_Grid* grid, int32_t row, const char* text) {
  std::string field;
  int32_t column = 0;
  bool quoted = false;
  for (const char* p = text; *p != '\0'; ++p) {
    if (!quoted) {
      if (*p == '"') {
        quoted = true;
      } else if (*p == ',') {
        Grid_SetCellString(grid, column++, row, field.c_str());
        field.clear();
      } else {
        field += *p;
      }
    } else if (*p == '"') {
      if (p[1] == '"') {
        field += '"';
        ++p;
      } else {
        quoted = false;
      }
    } else {
      field += *p;
    }
  }
  Grid_SetCellString(grid, column, row, field.c_str());
}

}  // namespace

void Grid_SetCellString(CDS_Grid* grid, int32_t column, int32_t row, const char* text) {
  if (grid == nullptr || text == nullptr) return;
  RValue* cell = grid->Cell(column, row);
  if (cell == nullptr) return;
  RValue value;
  RValue_InitStringCopy(&value, text);
  value.flags = 0;
  grid->StoreCell(cell, &value);
  RValue_Free(&value);
}

int32_t CSV_LoadToGrid(const char* name) {
  uint32_t size = 0;
  uint8_t* bytes = nullptr;
  if (LoadSave_SaveFileExists(name)) {
    bytes = LoadSave_ReadSaveFile(name, &size);
  } else if (LoadSave_FileExists(name)) {
    bytes = LoadSave_ReadBundleFile(name, &size);
  }
  if (bytes == nullptr) return -1;
  // Held for every way out, a refused allocation among them: the rows point into it until filled.
  const std::unique_ptr<uint8_t, void (*)(uint8_t*)> held(bytes, [](uint8_t* p) { MemoryManager_Free(p); });
  char* text = reinterpret_cast<char*>(bytes);
  if (size > 2 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) text += 3;
  const int32_t rowCount = Csv_CountRows(text);
  int32_t index = -1;
  if (rowCount > 0) {
    const std::vector<char*> rows = Csv_SplitRows(text, rowCount);
    const int32_t columns = Csv_CountColumns(rows.empty() ? "" : rows[0]);
    RValue made;
    RValue_InitUndefined(&made);
    DsGridCreate(&made, columns, rowCount);
    index = RefValue_IndexOf(made.v64);
    CDS_Grid* grid = g_DsGrids.Get(index);
    if (grid != nullptr && (grid->Width() != columns || grid->Height() != rowCount)) {
      // The cells could not be allocated: no grid rather than an empty one, and the failed load's
      // -1, as for a file that cannot be read; the game goes on.
      g_DebugConsole->Output("load_csv :: %s needs a grid of %d x %d cells, more than can be held\n", name, columns,
                             rowCount);
      g_DsGrids.Release(index);
      delete grid;
      grid = nullptr;
    }
    // Cells that no field reaches stay the real 0 the grid starts with, untouched.
    if (grid != nullptr) {
      // A refused cell, thrown or copied as empty text, leaves no half-filled grid behind: the
      // failed load made nothing, and its report ends the call.
      const uint64_t refusals = MemoryManager_ThreadFailureCount();
      try {
        for (int32_t j = 0; j < static_cast<int32_t>(rows.size()); ++j) Csv_FillRow(grid, j, rows[j]);
      } catch (...) {
        g_DsGrids.Release(index);
        delete grid;
        throw;
      }
      if (MemoryManager_ThreadFailureCount() != refusals) {
        g_DsGrids.Release(index);
        delete grid;
        index = -1;
      }
    } else {
      index = -1;
    }
  }
  return index;
}
