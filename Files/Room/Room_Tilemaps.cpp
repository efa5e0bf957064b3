// Room_Tilemaps: the tile word and the tilemap built-ins (see the header).
#include "Files/Room/Room_Tilemaps.h"

#include "Files/Function/Function_Layer.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Operators.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Sprite/Sprite.h"

namespace {

// Implements the script functions that build and take apart tile words and that create, find, read
// and change tilemap elements. A built-in that can stop early writes its default result first,
// then checks its argument count, finds the element by id in the target room and only then works
// on it, so each early return already carries an answer. Cell access goes through OwnCells before
// the cell pointer is tested. Pixel functions share one path from window of the map to cell
// pointer, and field functions share a setter and a getter template. The handlers have internal
// linkage and leave the file through the row table at the end.
#define TILEMAP_BUILTIN(name) \
  void name([[maybe_unused]] RValue& result, [[maybe_unused]] QnObjectBase* self, [[maybe_unused]] QnObjectBase* other, \
            [[maybe_unused]] int argc, [[maybe_unused]] RValue* args)

// The complement of kTileIndexMask: the index takes the low 19 bits, these are the upper 13. They
// include bits besides mirror, flip and rotate, so clearing an index with this mask keeps those
// bits too.
constexpr uint32_t kTileFlagBits = 0xFFF80000u;

// Frees what the result holds before overwriting it, because a built-in may call this twice:
// layer_tilemap_create first stores a reference to -1 and later one to the new id. An index of -1
// is the answer for nothing found.
void Tilemap_SetRef(RValue& result, int32_t type, int32_t index) {
  RValue_Free(&result);
  result.v64 = RefValue_Make(type, index);
  result.kind = VALUE_REF;
}

// Shows the error itself, so a caller only has to return. The caller must have written its default
// result before this call, since nothing here touches the result.
bool Tilemap_CountIs(int argc, int wanted, const char* name) {
  if (argc == wanted) return true;
  Error_Show("%s() - wrong number of arguments", name);
  return false;
}

// The tilemap element of argument 0 in the target room; null (with the warning when asked) when
// the id names no live tilemap. A destroyed element's type carries the deferred bit and so is no
// tilemap any more.
CLayerTilemapElement* Tilemap_Find(RValue* args, const char* name, bool warn) {
  // The target room can differ from the running room, so an id of an element that lives in another
  // room is not found here. The cast below is valid only because the type was compared first.
  CRoom* room = CLayerManager::GetTargetRoom();
  CLayerElement* e = room != nullptr ? CLayerManager::GetElementFromID(room, QnGetInt32(args, 0)) : nullptr;
  if (e != nullptr && e->type == kLayerElementTilemap) return static_cast<CLayerTilemapElement*>(e);
  if (warn) Script_Warning("%s() - couldn't find specified tilemap\n", name);
  return nullptr;
}

// A tile number naming a tile past the tile set is refused before it reaches the cells.
bool Tilemap_IndexFits(const CLayerTilemapElement* t, uint32_t word) {
  // With no tile set behind the element there is no tile count to test against, so the word is
  // accepted.
  const CBackground* set = Background_Data(t->tileset);
  if (set == nullptr) return true;
  // The index is tested as it stands after the element's mask and the global mask, not as it was
  // passed in. With 100 tiles and masks that keep the whole index, word 0x10000063 is mirrored
  // tile 99 and fits, while index 100 does not. A negative tile count counts as 0, so then even
  // tile 0 is refused.
  const uint32_t index = t->mask & CLayerManager::TilemapGlobalMask() & word & kTileIndexMask;
  return index < static_cast<uint32_t>(std::max(set->tileCount, 0));
}

// Pixel to cell. False (nothing more to do) when the point lies off the map; cx and cy are the
// unclamped cell.
bool Tilemap_PixelToCell(const CLayerTilemapElement* t, const CBackground* set, float px, float py, int32_t* cx,
                         int32_t* cy) {
  // The element's position is relative to its layer, so the layer's offset has to be added to get
  // the map's corner in the room.
  const float ox = t->x + t->layer->xoffset, oy = t->y + t->layer->yoffset;
  const float dx = px - ox, dy = py - oy;
  // For a map at x 32 with tiles 16 wide and no layer offset, pixel 70 gives dx 38, and 38 / 16 =
  // 2.375 falls in cell 2. With 10 columns the map ends at dx 160, which is already off the map.
  // The caller must pass tile sizes above zero, because the cell is found by multiplying with
  // their reciprocals.
  const float tw = static_cast<float>(set->tileWidth), th = static_cast<float>(set->tileHeight);
  // The map's extent in 64 bits: a script may make a map wider than int32 pixels.
  if (dx < 0 || dx >= static_cast<float>(int64_t{set->tileWidth} * t->width) || dy < 0 ||
      dy >= static_cast<float>(int64_t{set->tileHeight} * t->height)) {
    return false;
  }
  *cx = static_cast<int32_t>(std::floor(dx * (1.0f / tw)));
  *cy = static_cast<int32_t>(std::floor(dy * (1.0f / th)));
  return true;
}

// The common front of the pixel built-ins: element with a layer, cells and a tile set, then the
// point. Null cell pointer when the built-in stops.
uint32_t* Tilemap_CellAtPixel(RValue* args, const char* name, const char* suffix, int32_t* cx, int32_t* cy,
                              CLayerTilemapElement** out) {
  // Asked for without a warning, because an element that is missing and one that has no layer are
  // reported by the same message just below. Passing true would warn twice.
  CLayerTilemapElement* t = Tilemap_Find(args, name, false);
  if (t == nullptr || t->layer == nullptr) {
    Script_Warning("%s() - couldn't find specified tilemap\n", name);
    return nullptr;
  }
  // Must come before the test and the use of the cell pointer: the pointer read afterwards is the
  // one the element holds once this call is done.
  t->OwnCells();
  if (t->cells == nullptr) {
    Error_Show("%s() - tilemap element corrupted%s", name, suffix);
    return nullptr;
  }
  const CBackground* set = Background_Data(t->tileset);
  // Sizes of zero or less are stopped here, since the pixel mapping divides by them.
  if (set == nullptr || set->tileWidth <= 0 || set->tileHeight <= 0) {
    Error_Show("%s() - could not find tileset for this map%s", name, suffix);
    return nullptr;
  }
  // The out parameter also tells the argument layout. The readers pass null and take tilemap, x,
  // y; the writer passes a pointer and takes tilemap, tile word, x, y, so its point starts one
  // argument later.
  const float px = QnGetFloat(args, 1 + (out != nullptr ? 1 : 0)), py = QnGetFloat(args, 2 + (out != nullptr ? 1 : 0));
  if (!Tilemap_PixelToCell(t, set, px, py, cx, cy)) return nullptr;
  if (out != nullptr) *out = t;
  // Clamping keeps the pointer inside the array when the float product rounds up to the column or
  // row count at the far edge. The caller's cx and cy keep the unclamped cell. Neither side can be
  // zero here, as the point has just passed the extent test.
  const int32_t x = std::clamp(*cx, 0, t->width - 1), y = std::clamp(*cy, 0, t->height - 1);
  // Cells lie row by row: in a map 10 wide, column 3 of row 2 is cell 2 * 10 + 3 = 23. The row is
  // widened before the multiplication so that a large map does not overflow int32.
  return t->cells + static_cast<size_t>(y) * t->width + x;
}

// ---- Tile word ------------------------------------------------------------------------------

void TileWord_Set(RValue& result, int argc, RValue* args, const char* name, uint32_t bit) {
  RValue_SetReal(&result, -1);
  if (!Tilemap_CountIs(argc, 2, name)) return;
  auto word = static_cast<uint32_t>(QnGetInt32(args, 0));
  const float on = QnGetFloat(args, 1);
  word = on > 0.5f ? word | bit : word & ~bit;
  // The word goes back through int32, so one with its top bit set reaches the script as a negative
  // number. Reading it again as int32 and casting to unsigned restores the same bits.
  RValue_SetReal(&result, static_cast<int32_t>(word));
}

// Clears the tile index but keeps the flag bits, so an emptied word is not necessarily 0:
// 0x10000005 becomes 0x10000000.
TILEMAP_BUILTIN(F_TileSetEmpty) {
  RValue_SetReal(&result, -1);
  if (!Tilemap_CountIs(argc, 1, "tile_set_empty")) return;
  RValue_SetReal(&result, static_cast<int32_t>(static_cast<uint32_t>(QnGetInt32(args, 0)) & kTileFlagBits));
}

TILEMAP_BUILTIN(F_TileSetIndex) {
  RValue_SetReal(&result, -1);
  if (!Tilemap_CountIs(argc, 2, "tile_set_index")) return;
  // The old index is cleared before the new one is merged in. Without that the two would mix:
  // index 4 merged over index 3 would give 7.
  const uint32_t word = static_cast<uint32_t>(QnGetInt32(args, 0)) & kTileFlagBits;
  RValue_SetReal(&result, static_cast<int32_t>(word | static_cast<uint32_t>(QnGetInt32(args, 1))));
}

TILEMAP_BUILTIN(F_TileSetMirror) { TileWord_Set(result, argc, args, "tile_set_mirror", kTileMirror); }
TILEMAP_BUILTIN(F_TileSetFlip) { TileWord_Set(result, argc, args, "tile_set_flip", kTileFlip); }
TILEMAP_BUILTIN(F_TileSetRotate) { TileWord_Set(result, argc, args, "tile_set_rotate", kTileRotate); }

// Masks out one part of the word and shifts it down to bit 0. For a single flag the shift is that
// flag's bit number, so the answer is 0 or 1: 0x20000005 masked with kTileFlip and shifted by 29
// gives 1. Mask and shift must be changed together.
void TileWord_Get(RValue& result, int argc, RValue* args, const char* name, uint32_t mask, int shift) {
  RValue_SetReal(&result, -1);
  if (!Tilemap_CountIs(argc, 1, name)) return;
  RValue_SetReal(&result, (static_cast<uint32_t>(QnGetInt32(args, 0)) & mask) >> shift);
}

// Only the index decides: a word with index 0 is empty even when it carries flags, so 0x10000000
// answers 1.
TILEMAP_BUILTIN(F_TileGetEmpty) {
  RValue_SetReal(&result, -1);
  if (!Tilemap_CountIs(argc, 1, "tilemap_tile_get_empty")) return;
  RValue_SetReal(&result, (static_cast<uint32_t>(QnGetInt32(args, 0)) & kTileIndexMask) == 0 ? 1 : 0);
}
TILEMAP_BUILTIN(F_TileGetIndex) { TileWord_Get(result, argc, args, "tilemap_tile_get_index", kTileIndexMask, 0); }
// The shifts here and below match the flag constants: bit 28 for mirror, 29 for flip and 30 for
// rotate.
TILEMAP_BUILTIN(F_TileGetMirror) { TileWord_Get(result, argc, args, "tilemap_tile_get_mirror", kTileMirror, 28); }
TILEMAP_BUILTIN(F_TileGetFlip) { TileWord_Get(result, argc, args, "tilemap_tile_get_flip", kTileFlip, 29); }
TILEMAP_BUILTIN(F_TileGetRotate) { TileWord_Get(result, argc, args, "tilemap_tile_get_rotate", kTileRotate, 30); }

// ---- Layer tilemaps -------------------------------------------------------------------------

TILEMAP_BUILTIN(F_LayerTilemapCreate) {
  Tilemap_SetRef(result, kRefTypeTilemap, -1);
  if (!Tilemap_CountIs(argc, 6, "layer_tilemap_create")) return;
  CRoom* room = CLayerManager::GetTargetRoom();
  CLayer* layer = Layer_FromArgument(room, args, 0);
  if (layer == nullptr) {
    Error_Show("layer_tilemap_create() - could not find specified layer in current room\n");
    return;
  }
  // A map with an empty side has no cells at all: the built-ins that need cells report it as
  // corrupted until a resize gives it some. A negative side is taken as an empty one, so that no
  // reader ever meets a negative size.
  const int32_t width = std::max(QnGetInt32(args, 4), 0), height = std::max(QnGetInt32(args, 5), 0);
  // The count is held in 64 bits, because the product of two int32 sides can exceed int32.
  const int64_t n = Tilemap_CellCount(width, height);
  // Zeroed cells all hold tile index 0 without flags, the word that tile_get_empty reports as
  // empty. The memory passes to the element below, so it has to be released in the way that fits
  // calloc.
  auto* cells = n > 0 ? static_cast<uint32_t*>(calloc(static_cast<size_t>(n), sizeof(uint32_t))) : nullptr;
  // A count of 0 with no cells is the valid empty map and passes on. Any other count without cells
  // stops here, before an element exists.
  if (n != 0 && cells == nullptr) {
    Error_Show("layer_tilemap_create() - could not find specified layer in current room\n");
    return;
  }
  auto* t = static_cast<CLayerTilemapElement*>(CLayerManager::NewElement(kLayerElementTilemap));
  t->x = QnGetFloat(args, 1);
  t->y = QnGetFloat(args, 2);
  t->tileset = QnGetInt32(args, 3);
  t->width = width;
  t->height = height;
  t->cells = cells;
  // The id is given before the element is inserted, so it never stands in the layer's list without
  // one.
  t->id = CLayerManager::NextElementId();
  CLayerManager::InsertElement(room, layer, t, false);
  // Only an element of the running room is activated now. A room that is merely the target gets
  // the element in its list and no more.
  if (room == CurrentRoom) CLayerManager::ActivateElement(room, layer, t);
  Tilemap_SetRef(result, kRefTypeTilemap, t->id);
}

// Answers -1 whether or not an element went, so a script cannot tell from the result.
TILEMAP_BUILTIN(F_LayerTilemapDestroy) {
  RValue_SetReal(&result, -1);
  if (!Tilemap_CountIs(argc, 1, "layer_tilemap_destroy")) return;
  LayerElement_DestroyByID(QnGetInt32(args, 0));
}

// Looks only through the given layer, so a tilemap on another layer answers 0. A wrong argument
// count and an unknown layer answer 0 as well.
TILEMAP_BUILTIN(F_LayerTilemapExists) {
  RValue_SetReal(&result, 0);
  if (!Tilemap_CountIs(argc, 2, "layer_tilemap_exists")) return;
  CLayer* layer = Layer_FromArgument(CLayerManager::GetTargetRoom(), args, 0);
  if (layer == nullptr) {
    Script_Warning("layer_tilemap_exists() - specified tilemap not found\n");
    return;
  }
  const int32_t id = QnGetInt32(args, 1);
  for (CLayerElement* e = layer->first; e != nullptr; e = e->next) {
    if (e->id != id) continue;
    // The first element with the id decides. An element of another kind answers 0, and so does a
    // tilemap waiting to be destroyed, as its type no longer equals the plain tilemap type.
    RValue_SetReal(&result, e->type == kLayerElementTilemap ? 1 : 0);
    return;
  }
}

TILEMAP_BUILTIN(F_LayerTilemapGetId) {
  Tilemap_SetRef(result, kRefTypeTilemap, -1);
  if (!Tilemap_CountIs(argc, 1, "layer_tilemap_get_id")) return;
  CLayer* layer = Layer_FromArgument(CLayerManager::GetTargetRoom(), args, 0);
  if (layer == nullptr) {
    Script_Warning("layer_tilemap_get_id() - specified tilemap not found\n");
    return;
  }
  // Two searches in order of preference: first the element that bears the layer's own name, then
  // the tilemap nearest the end of the list.
  CLayerElement* found = nullptr;
  if (layer->name != nullptr) {
    for (CLayerElement* e = layer->first; e != nullptr; e = e->next) {
      if (e->name == nullptr || strcasecmp(e->name, layer->name) != 0) continue;
      if (e->type == kLayerElementTilemap) found = e;
      // The first element with the layer's name ends this search even when it is no tilemap; a
      // later one of the same name is not considered, and the second search takes over.
      break;
    }
  }
  // Runs only when the name search found nothing, and stops at the first tilemap met from the
  // back. With tilemaps A, B and C in list order it picks C.
  for (CLayerElement* e = layer->last; found == nullptr && e != nullptr; e = e->prev) {
    if (e->type == kLayerElementTilemap) found = e;
  }
  if (found == nullptr) return;
  // The cast holds because both searches accept only elements of the tilemap type.
  static_cast<CLayerTilemapElement*>(found)->OwnCells();
  Tilemap_SetRef(result, kRefTypeTilemap, found->id);
}

// ---- Tilemap cells ----------------------------------------------------------------------------

TILEMAP_BUILTIN(F_TilemapGet) {
  RValue_SetReal(&result, -1);
  if (!Tilemap_CountIs(argc, 3, "tilemap_get")) return;
  CLayerTilemapElement* t = Tilemap_Find(args, "tilemap_get", true);
  if (t == nullptr) return;
  t->OwnCells();
  if (t->cells == nullptr) {
    Error_Show("tilemap_get() - tilemap element corrupted");
    return;
  }
  const int32_t x = QnGetInt32(args, 1), y = QnGetInt32(args, 2);
  // A cell off the map is an ordinary question and gets -1 without a message.
  if (x < 0 || x >= t->width || y < 0 || y >= t->height) return;
  RValue_SetReal(&result, t->cells[static_cast<size_t>(y) * t->width + x]);
}

TILEMAP_BUILTIN(F_TilemapGetAtPixel) {
  RValue_SetReal(&result, -1);
  if (!Tilemap_CountIs(argc, 3, "tilemap_get_at_pixel")) return;
  int32_t cx = 0, cy = 0;
  const uint32_t* cell = Tilemap_CellAtPixel(args, "tilemap_get_at_pixel", "", &cx, &cy, nullptr);
  // A null pointer covers both a reported failure and a point off the map, which is silent; either
  // way -1 stays.
  if (cell != nullptr) RValue_SetReal(&result, *cell);
}

TILEMAP_BUILTIN(F_TilemapGetCellXAtPixel) {
  RValue_SetReal(&result, -1);
  if (!Tilemap_CountIs(argc, 3, "tilemap_get_cell_x_at_pixel")) return;
  int32_t cx = 0, cy = 0;
  // The cell pointer serves only as the sign of success. The column given out is the one computed
  // from the pixel, before clamping.
  if (Tilemap_CellAtPixel(args, "tilemap_get_cell_x_at_pixel", "", &cx, &cy, nullptr)) RValue_SetReal(&result, cx);
}

TILEMAP_BUILTIN(F_TilemapGetCellYAtPixel) {
  RValue_SetReal(&result, -1);
  if (!Tilemap_CountIs(argc, 3, "tilemap_get_cell_y_at_pixel")) return;
  int32_t cx = 0, cy = 0;
  if (Tilemap_CellAtPixel(args, "tilemap_get_cell_y_at_pixel", "", &cx, &cy, nullptr)) RValue_SetReal(&result, cy);
}

// Takes tilemap, tile word, column and row. Answers true only when the word was stored, so false
// covers each way of stopping.
TILEMAP_BUILTIN(F_TilemapSet) {
  RValue_SetBool(&result, 0);
  if (argc != 4) {
    Error_Show("tilemap_set() - wrong number of arguments\n");
    return;
  }
  CLayerTilemapElement* t = Tilemap_Find(args, "tilemap_set", true);
  if (t == nullptr) return;
  t->OwnCells();
  // A map without cells gives only a warning here, while tilemap_get shows an error for the same
  // state.
  if (t->cells == nullptr) {
    Script_Warning("tilemap_set() - tilemap is 0 by 0, not setting anything\n");
    return;
  }
  const auto word = static_cast<uint32_t>(QnGetInt32(args, 1));
  const int32_t x = QnGetInt32(args, 2), y = QnGetInt32(args, 3);
  // Comes before the tile index test, so a write off the map ends without a warning whatever the
  // word holds.
  if (x < 0 || x >= t->width || y < 0 || y >= t->height) return;
  if (!Tilemap_IndexFits(t, word)) {
    Script_Warning("tilemap_set() - tile index outside tile set size\n");
    return;
  }
  // The word is stored as given, flags included. The masks were applied only for the test above
  // and do not change what the cell keeps.
  t->cells[static_cast<size_t>(y) * t->width + x] = word;
  RValue_SetBool(&result, 1);
}

TILEMAP_BUILTIN(F_TilemapSetAtPixel) {
  RValue_SetBool(&result, 0);
  if (!Tilemap_CountIs(argc, 4, "tilemap_set_at_pixel")) return;
  int32_t cx = 0, cy = 0;
  CLayerTilemapElement* t = nullptr;
  // Passing the address of t selects the layout with the tile word before the point, and hands
  // back the element that the index test needs. The cell coordinates go unused.
  uint32_t* cell = Tilemap_CellAtPixel(args, "tilemap_set_at_pixel", "\n", &cx, &cy, &t);
  if (cell == nullptr) return;
  const auto word = static_cast<uint32_t>(QnGetInt32(args, 1));
  // The test has to precede the store, since the pointer already leads into the live map.
  if (!Tilemap_IndexFits(t, word)) {
    Script_Warning("tilemap_set_at_pixel() - tile index outside tile set count\n");
    return;
  }
  *cell = word;
  RValue_SetBool(&result, 1);
}

TILEMAP_BUILTIN(F_TilemapClear) {
  RValue_SetReal(&result, -1);
  if (!Tilemap_CountIs(argc, 2, "tilemap_clear")) return;
  CLayerTilemapElement* t = Tilemap_Find(args, "tilemap_clear", false);
  if (t == nullptr || t->layer == nullptr) return;
  t->OwnCells();
  if (t->cells == nullptr) {
    Error_Show("tilemap_clear() - tilemap element corrupted");
    return;
  }
  const auto word = static_cast<uint32_t>(QnGetInt32(args, 1));
  // Fills the whole array, row padding being absent: a map of 100 by 50 has 5000 cells. The
  // product is formed in size_t for the same reason as the cell offset. A map with cells has two
  // sides above zero, so the range is not empty.
  std::fill(t->cells, t->cells + static_cast<size_t>(t->width) * t->height, word);
}

// ---- Tilemap fields ---------------------------------------------------------------------------

// The setters share their shape: count, element (silent), then the one field.
template <typename Apply>
void Tilemap_Setter(RValue& result, int argc, RValue* args, const char* name, bool warn, Apply apply) {
  // The result stays -1 after a successful change too; the setters report nothing back. The
  // callback runs before this returns, so its captured references to the arguments stay valid, and
  // it never sees a null element.
  RValue_SetReal(&result, -1);
  if (!Tilemap_CountIs(argc, 2, name)) return;
  CLayerTilemapElement* t = Tilemap_Find(args, name, warn);
  if (t != nullptr) apply(t);
}

TILEMAP_BUILTIN(F_TilemapTileset) {
  Tilemap_Setter(result, argc, args, "tilemap_tileset", false,
                 [&](CLayerTilemapElement* t) { t->tileset = QnGetInt32(args, 1); });
}
TILEMAP_BUILTIN(F_TilemapX) {
  // Moves the map relative to its layer; the layer's own offset is added only when a pixel is
  // mapped to a cell.
  Tilemap_Setter(result, argc, args, "tilemap_x", false, [&](CLayerTilemapElement* t) { t->x = QnGetFloat(args, 1); });
}
TILEMAP_BUILTIN(F_TilemapY) {
  Tilemap_Setter(result, argc, args, "tilemap_y", false, [&](CLayerTilemapElement* t) { t->y = QnGetFloat(args, 1); });
}
TILEMAP_BUILTIN(F_TilemapSetWidth) {
  // Resize takes both sides, so the side that is not being changed is passed back as it is. The
  // height setter below does the same the other way round.
  Tilemap_Setter(result, argc, args, "tilemap_set_width", false,
                 [&](CLayerTilemapElement* t) { t->Resize(QnGetInt32(args, 1), t->height); });
}
TILEMAP_BUILTIN(F_TilemapSetHeight) {
  Tilemap_Setter(result, argc, args, "tilemap_set_height", false,
                 [&](CLayerTilemapElement* t) { t->Resize(t->width, QnGetInt32(args, 1)); });
}
TILEMAP_BUILTIN(F_TilemapSetMask) {
  // Cells already stored are not rewritten. In this file the mask acts on the index test of later
  // writes.
  Tilemap_Setter(result, argc, args, "tilemap_set_mask", true,
                 [&](CLayerTilemapElement* t) { t->mask = QnGetUint32(args, 1); });
}

// One value for the tilemaps as a whole, combined with each element's own mask: a bit survives
// only when both masks have it.
TILEMAP_BUILTIN(F_TilemapSetGlobalMask) {
  RValue_SetReal(&result, -1);
  if (!Tilemap_CountIs(argc, 1, "tilemap_set_global_mask")) return;
  CLayerManager::SetTilemapGlobalMask(QnGetUint32(args, 0));
}

TILEMAP_BUILTIN(F_TilemapGetGlobalMask) { RValue_SetReal(&result, CLayerManager::TilemapGlobalMask()); }

// The getters: count, element, then a value read from it.
template <typename Read>
void Tilemap_Getter(RValue& result, int argc, RValue* args, const char* name, bool warn, Read read) {
  // The default of -1 also stands when the callback returns without writing a result, which the
  // tile size getters rely on when the tile set is missing.
  RValue_SetReal(&result, -1);
  if (!Tilemap_CountIs(argc, 1, name)) return;
  CLayerTilemapElement* t = Tilemap_Find(args, name, warn);
  if (t != nullptr) read(t);
}

TILEMAP_BUILTIN(F_TilemapGetMask) {
  Tilemap_Getter(result, argc, args, "tilemap_get_mask", true,
                 [&](CLayerTilemapElement* t) { RValue_SetReal(&result, t->mask); });
}
TILEMAP_BUILTIN(F_TilemapGetFrame) {
  Tilemap_Getter(result, argc, args, "tilemap_get_frame", true,
                 [&](CLayerTilemapElement* t) { RValue_SetReal(&result, t->frame); });
}
TILEMAP_BUILTIN(F_TilemapGetTileset) {
  RValue_SetReal(&result, -1);
  if (!Tilemap_CountIs(argc, 1, "tilemap_get_tileset")) return;
  // The default changes kind here: a wrong count answers the plain number -1, while a missing
  // tilemap answers a tile set reference to -1.
  Tilemap_SetRef(result, kRefTypeTileset, -1);
  CLayerTilemapElement* t = Tilemap_Find(args, "tilemap_get_tileset", false);
  if (t != nullptr) Tilemap_SetRef(result, kRefTypeTileset, t->tileset);
}

void Tilemap_TileSize(RValue& result, int argc, RValue* args, const char* name, bool width) {
  Tilemap_Getter(result, argc, args, name, false, [&](CLayerTilemapElement* t) {
    // The size belongs to the tile set and not to the map, so it is looked up on each call and
    // follows a change made by tilemap_tileset.
    const CBackground* set = Background_Data(t->tileset);
    if (set == nullptr) {
      Error_Show("%s() - could not find tileset for this map", name);
      return;
    }
    RValue_SetReal(&result, width ? set->tileWidth : set->tileHeight);
  });
}
TILEMAP_BUILTIN(F_TilemapGetTileWidth) { Tilemap_TileSize(result, argc, args, "tilemap_get_tile_width", true); }
TILEMAP_BUILTIN(F_TilemapGetTileHeight) { Tilemap_TileSize(result, argc, args, "tilemap_get_tile_height", false); }
TILEMAP_BUILTIN(F_TilemapGetWidth) {
  Tilemap_Getter(result, argc, args, "tilemap_get_width", false,
                 [&](CLayerTilemapElement* t) { RValue_SetReal(&result, t->width); });
}
TILEMAP_BUILTIN(F_TilemapGetHeight) {
  Tilemap_Getter(result, argc, args, "tilemap_get_height", false,
                 [&](CLayerTilemapElement* t) { RValue_SetReal(&result, t->height); });
}
TILEMAP_BUILTIN(F_TilemapGetX) {
  // This is the element's own position, the value tilemap_x sets, without the layer's offset.
  Tilemap_Getter(result, argc, args, "tilemap_get_x", false,
                 [&](CLayerTilemapElement* t) { RValue_SetReal(&result, t->x); });
}
TILEMAP_BUILTIN(F_TilemapGetY) {
  Tilemap_Getter(result, argc, args, "tilemap_get_y", false,
                 [&](CLayerTilemapElement* t) { RValue_SetReal(&result, t->y); });
}

// The collision mask of a tilemap: the sprite laid out like its tile set's image whose pixels the
// collision tests read. Neither built-in checks its count (compiled calls pass what was
// registered); a call with fewer arguments than they read leaves the default.
TILEMAP_BUILTIN(F_LayerTilemapGetColmask) {
  Tilemap_SetRef(result, kRefTypeSprite, -1);
  if (argc < 1) return;
  CLayerTilemapElement* t = Tilemap_Find(args, "layer_tilemap_get_colmask", false);
  if (t == nullptr || t->layer == nullptr || t->cells == nullptr) return;
  // A mask set on the element itself wins. A negative value means none was set, and then the tile
  // set's own sprite is the answer.
  if (t->colmask >= 0) {
    Tilemap_SetRef(result, kRefTypeSprite, t->colmask);
    return;
  }
  const CBackground* set = Background_Data(t->tileset);
  if (set != nullptr) Tilemap_SetRef(result, kRefTypeSprite, set->spriteIndex);
}

TILEMAP_BUILTIN(F_LayerTilemapSetColmask) {
  RValue_SetReal(&result, -1);
  if (argc < 2) return;
  // The sprite is resolved before the tilemap is looked up; its validity is settled further down
  // by whether Sprite_Get finds it.
  const int32_t sprite = QnGetRef(args, 1, kRefTypeSprite, Sprite_Count(), nullptr, false, false);
  CLayerTilemapElement* t = Tilemap_Find(args, "layer_tilemap_set_colmask", false);
  if (t == nullptr || t->layer == nullptr || t->cells == nullptr) return;
  const CSprite* mask = Sprite_Get(sprite);
  const CBackground* set = Background_Data(t->tileset);
  const CSprite* own = set != nullptr ? Sprite_Get(set->spriteIndex) : nullptr;
  // Both sprites are needed, the second for the size comparison below. Without either one the old
  // mask stays and the answer is -1.
  if (mask == nullptr || own == nullptr) return;
  // A mask of another size still takes effect: the collision tests read only the cells inside it.
  if (mask->width != own->width || mask->height != own->height) {
    Error_Show("layer_tilemap_set_colmask size mismatch, expecting %d by %d and received %d by %d\n", own->width,
               own->height, mask->width, mask->height);
  }
  t->colmask = sprite;
  // 0 means the mask was taken, also after the size message; -1 means nothing changed.
  RValue_SetReal(&result, 0);
}

// Pairs each script name with its handler. A handler that is not listed here cannot be reached
// from outside the file, so a new built-in needs a row as well.
const LayerBuiltinRow kTilemapRows[] = {
    {"tile_set_empty", F_TileSetEmpty},
    {"tile_set_index", F_TileSetIndex},
    {"tile_set_mirror", F_TileSetMirror},
    {"tile_set_flip", F_TileSetFlip},
    {"tile_set_rotate", F_TileSetRotate},
    {"tile_get_empty", F_TileGetEmpty},
    {"tile_get_index", F_TileGetIndex},
    {"tile_get_mirror", F_TileGetMirror},
    {"tile_get_flip", F_TileGetFlip},
    {"tile_get_rotate", F_TileGetRotate},
    {"layer_tilemap_create", F_LayerTilemapCreate},
    {"layer_tilemap_destroy", F_LayerTilemapDestroy},
    {"layer_tilemap_exists", F_LayerTilemapExists},
    {"layer_tilemap_get_id", F_LayerTilemapGetId},
    {"layer_tilemap_get_colmask", F_LayerTilemapGetColmask},
    {"layer_tilemap_set_colmask", F_LayerTilemapSetColmask},
    {"tilemap_get", F_TilemapGet},
    {"tilemap_get_at_pixel", F_TilemapGetAtPixel},
    {"tilemap_get_cell_x_at_pixel", F_TilemapGetCellXAtPixel},
    {"tilemap_get_cell_y_at_pixel", F_TilemapGetCellYAtPixel},
    {"tilemap_set", F_TilemapSet},
    {"tilemap_set_at_pixel", F_TilemapSetAtPixel},
    {"tilemap_clear", F_TilemapClear},
    {"tilemap_tileset", F_TilemapTileset},
    {"tilemap_x", F_TilemapX},
    {"tilemap_y", F_TilemapY},
    {"tilemap_set_width", F_TilemapSetWidth},
    {"tilemap_set_height", F_TilemapSetHeight},
    {"tilemap_set_mask", F_TilemapSetMask},
    {"tilemap_get_mask", F_TilemapGetMask},
    {"tilemap_set_global_mask", F_TilemapSetGlobalMask},
    {"tilemap_get_global_mask", F_TilemapGetGlobalMask},
    {"tilemap_get_frame", F_TilemapGetFrame},
    {"tilemap_get_tileset", F_TilemapGetTileset},
    {"tilemap_get_tile_width", F_TilemapGetTileWidth},
    {"tilemap_get_tile_height", F_TilemapGetTileHeight},
    {"tilemap_get_width", F_TilemapGetWidth},
    {"tilemap_get_height", F_TilemapGetHeight},
    {"tilemap_get_x", F_TilemapGetX},
    {"tilemap_get_y", F_TilemapGetY},
};

}  // namespace

// Answers null for a null room before it looks at the argument. A string is looked up as a layer
// name; anything else is read as a layer reference or number, and a negative index means no layer
// without a search.
CLayer* Layer_FromArgument(CRoom* room, RValue* args, int n) {
  if (room == nullptr) return nullptr;
  if (RValue_Kind(&args[n]) == VALUE_STRING) return CLayerManager::GetLayerFromName(room, QnGetString(args, n));
  const int32_t id = RefValue_IndexOf(QnGetRefValue(args, n, kRefTypeLayer, false));
  return id < 0 ? nullptr : CLayerManager::GetLayerFromID(room, id);
}

void LayerElement_DestroyByID(int32_t id) {
  CRoom* room = CLayerManager::GetTargetRoom();
  if (room == nullptr) return;
  if (room != CurrentRoom) {
    // Instances of a room that is not running are known by id only: an id there may name a live
    // instance of the running room, which must not be destroyed with the element.
    CLayerManager::RemoveElementByID(room, id, true, false, false);
    return;
  }
  CLayerElement* e = CLayerManager::GetElementFromID(room, id);
  // An element already waiting for its destruction is left alone, so destroying the same id twice
  // queues it once.
  if (e != nullptr && !CLayerManager::IsDeferred(e)) CLayerManager::DeferDestroy(e);
}

// Hands out the table itself, which has static storage: the pointer stays valid for the whole run
// and must not be freed. The count follows the table's size, so adding a row needs no change here.
const LayerBuiltinRow* Tilemap_Rows(int32_t* count) {
  *count = static_cast<int32_t>(sizeof kTilemapRows / sizeof kTilemapRows[0]);
  return kTilemapRows;
}
