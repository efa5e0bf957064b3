// MPGrid: motion-planning grids and their search (see the header).
#include "Files/Object/MPGrid.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "Files/Code/Code_CallFrame.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Object/Instance.h"
#include "Files/Option/Option.h"
#include "Files/Path/Path_Class.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Support/DS_Grid.h"
#include "Files/Support/DS_Tables.h"

namespace {

constexpr int32_t kCellFree = 0;
constexpr int32_t kCellForbidden = -1;
constexpr int32_t kQueueFirstCapacity = 4096;
constexpr float kBoxMargin = 0.0001f;
constexpr float kGridPathPointSpeed = 100.0f;

struct SearchQueue {
  std::vector<int32_t> items;  // size is the capacity, a power of two (empty: no storage)
  int32_t head = 0;
  int32_t tail = 0;
  int32_t count = 0;

  void Reset() { head = tail = count = 0; }
  void Push(int32_t cell) {
    const int32_t capacity = static_cast<int32_t>(items.size());
    if (capacity == 0 || ((tail + 1) & (capacity - 1)) == head) Grow();
    items[tail] = cell;
    tail = (tail + 1) & (static_cast<int32_t>(items.size()) - 1);
    ++count;
  }
  int32_t Pop() {
    const int32_t cell = items[head];
    head = (head + 1) & (static_cast<int32_t>(items.size()) - 1);
    --count;
    return cell;
  }
  // The queued cells move to the front of the new buffer in queue order.
  void Grow() {
    const int32_t capacity = static_cast<int32_t>(items.size());
    std::vector<int32_t> grown(capacity == 0 ? kQueueFirstCapacity : capacity * 2);
    int32_t n = 0;
    for (int32_t i = head; i != tail; i = (i + 1) & (capacity - 1)) grown[n++] = items[i];
    items.swap(grown);
    head = 0;
    tail = n;
  }
};

struct MPGridState {
  std::vector<CGrid*> table;
  SearchQueue queue;
};

MPGridState g_mp;

// The column or row a pixel falls in (truncated toward zero, so the one before the grid's edge
// counts as its first), in 64 bits: the pixel and the grid's edge are both script numbers, and
// their difference may pass the int32 range.
int64_t MPGrid_Step(int32_t pixel, int32_t edge, int32_t cellSize) { return (int64_t{pixel} - edge) / cellSize; }

// The column or row of a pixel, held to [low, high].
int32_t MPGrid_HeldStep(int32_t pixel, int32_t edge, int32_t cellSize, int32_t low, int32_t high) {
  return static_cast<int32_t>(std::clamp<int64_t>(MPGrid_Step(pixel, edge, cellSize), low, high));
}

// A step worked in floats (an instance's box), held to [low, high] before it becomes an int: a box
// far off or huge has a step no int32 holds.
int32_t MPGrid_HeldStep(float step, int32_t low, int32_t high) {
  if (!(step > static_cast<float>(low))) return low;
  if (!(step < static_cast<float>(high))) return high;
  return static_cast<int32_t>(step);
}

void MPGrid_MarkRectangle(int32_t index, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t value) {
  CGrid* g = MPGrid_Get(index);
  if (g == nullptr || g->cellCount == 0) return;
  // Held to one step past each side, so that a rectangle off the grid marks nothing.
  const int32_t c0 = MPGrid_HeldStep(std::min(x1, x2), g->left, g->cellWidth, 0, g->columns);
  const int32_t c1 = MPGrid_HeldStep(std::max(x1, x2), g->left, g->cellWidth, -1, g->columns - 1);
  const int32_t r0 = MPGrid_HeldStep(std::min(y1, y2), g->top, g->cellHeight, 0, g->rows);
  const int32_t r1 = MPGrid_HeldStep(std::max(y1, y2), g->top, g->cellHeight, -1, g->rows - 1);
  for (int32_t x = c0; x <= c1; ++x)
    for (int32_t y = r0; y <= r1; ++y) g->Cell(x, y) = value;
}

// Whether the cell is inside and still unreached (0).
bool MPGrid_Open(CGrid* g, int32_t x, int32_t y) { return g->Inside(x, y) && g->Cell(x, y) == kCellFree; }
bool MPGrid_NotForbidden(CGrid* g, int32_t x, int32_t y) { return g->Inside(x, y) && g->Cell(x, y) != kCellForbidden; }

void MPGrid_Visit(CGrid* g, int32_t x, int32_t y, int32_t d) {
  g->Cell(x, y) = d;
  g_mp.queue.Push(x * g->rows + y);
}

// Expands cell (x, y) in the order left, right, up, down, then the diagonals whose two
// orthogonal neighbours qualified.
void MPGrid_Expand(CGrid* g, int32_t x, int32_t y, bool diagonal) {
  const int32_t d = g->Cell(x, y) + 1;
  const bool left = MPGrid_Open(g, x - 1, y), right = MPGrid_Open(g, x + 1, y);
  const bool up = MPGrid_Open(g, x, y - 1), down = MPGrid_Open(g, x, y + 1);
  if (left) MPGrid_Visit(g, x - 1, y, d);
  if (right) MPGrid_Visit(g, x + 1, y, d);
  if (up) MPGrid_Visit(g, x, y - 1, d);
  if (down) MPGrid_Visit(g, x, y + 1, d);
  if (!diagonal) return;
  if (down && left && MPGrid_Open(g, x - 1, y + 1)) MPGrid_Visit(g, x - 1, y + 1, d);
  if (up && left && MPGrid_Open(g, x - 1, y - 1)) MPGrid_Visit(g, x - 1, y - 1, d);
  if (down && right && MPGrid_Open(g, x + 1, y + 1)) MPGrid_Visit(g, x + 1, y + 1, d);
  if (up && right && MPGrid_Open(g, x + 1, y - 1)) MPGrid_Visit(g, x + 1, y - 1, d);
}

bool MPGrid_Is(CGrid* g, int32_t x, int32_t y, int32_t value) { return g->Inside(x, y) && g->Cell(x, y) == value; }

// Walks back from the goal cell to the start cell, adding the centres of the cells between.
void MPGrid_BuildPath(CGrid* g, CPath* path, int32_t sx, int32_t sy, int32_t tx, int32_t ty, int32_t xs, int32_t ys,
                      int32_t xg, int32_t yg, bool diagonal) {
  path->ClearPoints();
  path->SetKind(0);
  path->SetClosed(false);
  path->AddPoint(static_cast<float>(xg), static_cast<float>(yg), kGridPathPointSpeed);
  int32_t x = tx, y = ty;
  while (x != sx || y != sy) {
    const int32_t want = g->Cell(x, y) - 1;
    int32_t nx = x, ny = y;
    if (MPGrid_Is(g, x - 1, y, want)) nx = x - 1;
    else if (MPGrid_Is(g, x + 1, y, want)) nx = x + 1;
    else if (MPGrid_Is(g, x, y - 1, want)) ny = y - 1;
    else if (MPGrid_Is(g, x, y + 1, want)) ny = y + 1;
    else if (diagonal && MPGrid_Is(g, x - 1, y + 1, want) && MPGrid_NotForbidden(g, x, y + 1) && MPGrid_NotForbidden(g, x - 1, y)) nx = x - 1, ny = y + 1;
    else if (diagonal && MPGrid_Is(g, x + 1, y + 1, want) && MPGrid_NotForbidden(g, x, y + 1) && MPGrid_NotForbidden(g, x + 1, y)) nx = x + 1, ny = y + 1;
    else if (diagonal && MPGrid_Is(g, x - 1, y - 1, want) && MPGrid_NotForbidden(g, x, y - 1) && MPGrid_NotForbidden(g, x - 1, y)) nx = x - 1, ny = y - 1;
    else if (diagonal && MPGrid_Is(g, x + 1, y - 1, want) && MPGrid_NotForbidden(g, x, y - 1) && MPGrid_NotForbidden(g, x + 1, y)) nx = x + 1, ny = y - 1;
    else break;  // cannot happen: every reached cell has a predecessor
    x = nx;
    y = ny;
    if (x == sx && y == sy) break;
    path->AddPoint(x * g->cellWidth + g->left + g->cellWidth * 0.5f, y * g->cellHeight + g->top + g->cellHeight * 0.5f,
                   kGridPathPointSpeed);
  }
  path->AddPoint(static_cast<float>(xs), static_cast<float>(ys), kGridPathPointSpeed);
  path->Reverse();
}

}  // namespace

int32_t MPGrid_Stats(int32_t* highest, int32_t* tableSize) {
  int32_t live = 0;
  *highest = -1;
  for (size_t i = 0; i < g_mp.table.size(); ++i) {
    if (g_mp.table[i] == nullptr) continue;
    ++live;
    *highest = static_cast<int32_t>(i);
  }
  *tableSize = static_cast<int32_t>(g_mp.table.size());
  return live;
}

int32_t MPGrid_Create(int32_t left, int32_t top, int32_t columns, int32_t rows, int32_t cellWidth, int32_t cellHeight) {
  auto* g = new CGrid;
  g->left = left;
  g->top = top;
  g->cellWidth = cellWidth;
  g->cellHeight = cellHeight;
  // Negative sizes, a cell count beyond int32 and cells of no width or height (every cell
  // computation divides by them) give a grid with no cells.
  const int64_t count = static_cast<int64_t>(columns) * rows;
  if (columns > 0 && rows > 0 && cellWidth > 0 && cellHeight > 0 && count <= INT32_MAX) {
    g->columns = columns;
    g->rows = rows;
    g->cellCount = static_cast<int32_t>(count);
    g->cells = new int32_t[count]();
  }
  for (size_t i = 0; i < g_mp.table.size(); ++i) {
    if (g_mp.table[i] == nullptr) {
      g_mp.table[i] = g;
      return static_cast<int32_t>(i);
    }
  }
  g_mp.table.push_back(g);
  return static_cast<int32_t>(g_mp.table.size() - 1);
}

void MPGrid_Destroy(int32_t index) {
  CGrid* g = MPGrid_Get(index);
  if (g == nullptr) return;
  delete g;
  g_mp.table[index] = nullptr;
}

CGrid* MPGrid_Get(int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(g_mp.table.size())) return nullptr;
  return g_mp.table[index];
}

void MPGrid_AddCell(int32_t index, int32_t x, int32_t y) {
  CGrid* g = MPGrid_Get(index);
  if (g != nullptr && g->Inside(x, y)) g->Cell(x, y) = kCellForbidden;
}

void MPGrid_ClearCell(int32_t index, int32_t x, int32_t y) {
  CGrid* g = MPGrid_Get(index);
  if (g != nullptr && g->Inside(x, y)) g->Cell(x, y) = kCellFree;
}

int32_t MPGrid_GetCell(int32_t index, int32_t x, int32_t y) {
  CGrid* g = MPGrid_Get(index);
  return g != nullptr && g->Inside(x, y) ? g->Cell(x, y) : kCellForbidden;
}

void MPGrid_AddRectangle(int32_t index, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  MPGrid_MarkRectangle(index, x1, y1, x2, y2, kCellForbidden);
}

void MPGrid_ClearRectangle(int32_t index, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  MPGrid_MarkRectangle(index, x1, y1, x2, y2, kCellFree);
}

void MPGrid_ClearAll(int32_t index) {
  CGrid* g = MPGrid_Get(index);
  if (g != nullptr) std::fill(g->cells, g->cells + g->cellCount, kCellFree);
}

void MPGrid_AddInstance(int32_t index, CInstance* instance, bool precise) {
  CGrid* g = MPGrid_Get(index);
  if (g == nullptr || g->cellCount == 0 || instance == nullptr) return;
  const float e = g_Options.integerBoundingBoxes ? 0.0f : kBoxMargin;
  instance->PrepareCollision(true);
  const int32_t c0 = MPGrid_HeldStep((instance->bbox_left + e - g->left) / g->cellWidth, 0, g->columns);
  const int32_t c1 = MPGrid_HeldStep((instance->bbox_right - e - g->left) / g->cellWidth, -1, g->columns - 1);
  const int32_t r0 = MPGrid_HeldStep((instance->bbox_top + e - g->top) / g->cellHeight, 0, g->rows);
  const int32_t r1 = MPGrid_HeldStep((instance->bbox_bottom - e - g->top) / g->cellHeight, -1, g->rows - 1);
  // A skeleton's box holds much empty room around its bones, so its own shape decides as a mask does.
  const CSprite* sprite = instance->mask_index < 0 ? Sprite_Get(instance->sprite_index) : nullptr;
  const bool shaped = precise || (sprite != nullptr && sprite->kind == kSpriteKindSkeleton);
  // A cell's far edges are pixel indexes under the integer option and exclusive edges without it:
  // the last pixel index as a float edge would leave the cell's last column and row unsampled, so
  // a thin wall there would block no cell at all.
  const bool integer = g_Options.integerBoundingBoxes;
  auto farEdge = [integer](int64_t start, int32_t size) {
    const int64_t end = start + size;
    return integer ? static_cast<float>(end - 1) : std::nextafter(static_cast<float>(end), -HUGE_VALF);
  };
  for (int32_t x = c0; x <= c1; ++x) {
    for (int32_t y = r0; y <= r1; ++y) {
      int32_t& cell = g->Cell(x, y);
      if (!shaped) {
        cell = kCellForbidden;
        continue;
      }
      if (cell != kCellFree) continue;
      const int64_t cl = g->left + static_cast<int64_t>(x) * g->cellWidth;
      const int64_t ct = g->top + static_cast<int64_t>(y) * g->cellHeight;
      const float x1 = static_cast<float>(cl), y1 = static_cast<float>(ct);
      if (instance->CollisionRectangle(x1, y1, farEdge(cl, g->cellWidth), farEdge(ct, g->cellHeight), true)) cell = kCellForbidden;
    }
  }
}

bool MPGrid_Path(int32_t index, CPath* path, int32_t xs, int32_t ys, int32_t xg, int32_t yg, bool diagonal) {
  CGrid* g = MPGrid_Get(index);
  if (g == nullptr || path == nullptr || g->cellCount == 0) return false;
  const int64_t sx64 = MPGrid_Step(xs, g->left, g->cellWidth), sy64 = MPGrid_Step(ys, g->top, g->cellHeight);
  const int64_t tx64 = MPGrid_Step(xg, g->left, g->cellWidth), ty64 = MPGrid_Step(yg, g->top, g->cellHeight);
  auto inside = [g](int64_t x, int64_t y) { return x >= 0 && x < g->columns && y >= 0 && y < g->rows; };
  if (!inside(sx64, sy64) || !inside(tx64, ty64)) return false;
  const auto sx = static_cast<int32_t>(sx64), sy = static_cast<int32_t>(sy64);
  const auto tx = static_cast<int32_t>(tx64), ty = static_cast<int32_t>(ty64);
  if (g->Cell(sx, sy) == kCellForbidden || g->Cell(tx, ty) == kCellForbidden) return false;
  // The search marks cells with their distance; every way out, a refused allocation's too, frees
  // them again, so that the grid is as it was for the next search.
  struct ClearMarks {
    CGrid* grid;
    ~ClearMarks() {
      for (int32_t i = 0; i < grid->cellCount; ++i)
        if (grid->cells[i] > 0) grid->cells[i] = kCellFree;
    }
  } clearMarks{g};
  g->Cell(sx, sy) = 1;
  SearchQueue& q = g_mp.queue;
  q.Reset();
  q.Push(sx * g->rows + sy);
  bool found = false;
  while (q.count > 0) {
    const int32_t b = q.Pop();
    const int32_t x = b / g->rows, y = b % g->rows;
    if (x == tx && y == ty) {
      // Built aside and copied in whole: a refused point leaves the script's path as it was.
      CPath built;
      built.Assign(*path);
      MPGrid_BuildPath(g, &built, sx, sy, tx, ty, xs, ys, xg, yg, diagonal);
      path->Assign(built);
      found = true;
      break;
    }
    MPGrid_Expand(g, x, y, diagonal);
  }
  return found;
}

void MPGrid_Draw(int32_t index) {
  CGrid* g = MPGrid_Get(index);
  if (g == nullptr) return;
  constexpr uint32_t kForbiddenColour = 0x0000FF, kOpenColour = 0x008000;
  for (int32_t x = 0; x < g->columns; ++x) {
    for (int32_t y = 0; y < g->rows; ++y) {
      const uint32_t c = g->Cell(x, y) == kCellForbidden ? kForbiddenColour : kOpenColour;
      const float left = static_cast<float>(g->left + static_cast<int64_t>(x) * g->cellWidth);
      const float top = static_cast<float>(g->top + static_cast<int64_t>(y) * g->cellHeight);
      Draw_RectangleColour(left, top, left + static_cast<float>(g->cellWidth), top + static_cast<float>(g->cellHeight), c,
                           c, c, c, false);
    }
  }
}

void MPGrid_ToDsGrid(int32_t index, int32_t ds) {
  CGrid* g = MPGrid_Get(index);
  CDS_Grid* d = g_DsGrids.Get(ds);
  if (g == nullptr || d == nullptr) {
    Error_Show("Invalid source or destination grid");
    return;
  }
  if (g->columns != d->Width() || g->rows != d->Height()) {
    Error_Show("Error, grid sizes do not match (mp_grid_to_ds_grid) ");
    return;
  }
  for (int32_t y = 0; y < d->Height(); ++y) {
    for (int32_t x = 0; x < d->Width(); ++x) {
      RValue v;
      RValue_InitReal(&v, MPGrid_GetCell(index, x, y));
      d->StoreCell(d->Cell(x, y), &v);
    }
  }
}

void MPGrid_FromDsGrid(int32_t index, int32_t ds, const RValue* function) {
  CGrid* g = MPGrid_Get(index);
  CDS_Grid* d = g_DsGrids.Get(ds);
  if (g == nullptr || d == nullptr) {
    Error_Show("ds_grid_to_mp_grid :: Invalid source or destination grid");
    return;
  }
  if (g->columns != d->Width() || g->rows != d->Height()) {
    Error_Show("ds_grid_to_mp_grid :: Error, grid sizes do not match");
    return;
  }
  for (int32_t y = 0; y < d->Height(); ++y) {
    for (int32_t x = 0; x < d->Width(); ++x) {
      // The callback may destroy either grid: both are looked up again for every cell.
      CDS_Grid* source = g_DsGrids.Get(ds);
      if (source == nullptr || MPGrid_Get(index) != g) return;
      const RValue* cell = source->Cell(x, y);
      if (cell == nullptr) return;
      bool forbidden;
      if (function == nullptr) {
        forbidden = RValue_ToReal(cell) != 0.0;
      } else {
        // The cell's copy and the answer are released on every way out: the function may throw.
        struct CallValues {
          RValue a[3];
          RValue result;
          CallValues() {
            for (RValue& v : a) RValue_InitUndefined(&v);
            RValue_InitUndefined(&result);
          }
          ~CallValues() {
            for (RValue& v : a) RValue_FreeNoExcept(&v);
            RValue_FreeNoExcept(&result);
          }
          CallValues(const CallValues&) = delete;
          CallValues& operator=(const CallValues&) = delete;
        } call;
        RValue_CopyConstruct(&call.a[0], cell);
        RValue_InitReal(&call.a[1], x);
        RValue_InitReal(&call.a[2], y);
        RValue* argv[3] = {&call.a[0], &call.a[1], &call.a[2]};
        Method_CallValue(nullptr, nullptr, &call.result, 3, function, argv);
        forbidden = RValue_ToBool(&call.result);
        if (MPGrid_Get(index) != g) return;
      }
      g->Cell(x, y) = forbidden ? kCellForbidden : kCellFree;
    }
  }
}

int32_t MPGrid_Count(int32_t* highest, int32_t* tableSize) {
  int32_t n = 0;
  int32_t top = -1;
  for (size_t i = 0; i < g_mp.table.size(); ++i) {
    if (g_mp.table[i] == nullptr) continue;
    ++n;
    top = static_cast<int32_t>(i);
  }
  if (highest != nullptr) *highest = top;
  if (tableSize != nullptr) *tableSize = static_cast<int32_t>(g_mp.table.size());
  return n;
}

void MPGrid_FreeAll() {
  for (CGrid* g : g_mp.table) delete g;
  g_mp.table.clear();
  g_mp.queue = SearchQueue{};
}
