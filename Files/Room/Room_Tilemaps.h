// Room_Tilemaps: the tile word (the 32-bit cell value naming a tile of a tile set and how it is
// turned), and the script built-ins that build words (tile_set_*, tile_get_*), create, find and
// destroy tilemap elements (layer_tilemap_*) and read and change a tilemap (tilemap_*).
//
// Owns: nothing beyond the tilemap elements' cells, which the layer core owns.
// Does not: draw (Room_Draw) or collide (the instance collision code reads the same word).
// Threads: main thread only.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"

class CRoom;
struct CLayer;
struct CLayerElement;
class QnObjectBase;

constexpr uint32_t kTileIndexMask = 0x7FFFF;
constexpr uint32_t kTileMirror = 0x10000000u;
constexpr uint32_t kTileFlip = 0x20000000u;
constexpr uint32_t kTileRotate = 0x40000000u;
constexpr uint32_t kTileDefaultMask = 0x7FFFFFFFu;

// A layer argument of a layer built-in: a name matched without regard to case, or a layer
// reference or id. Null when the room has no such layer.
CLayer* Layer_FromArgument(CRoom* room, RValue* args, int n);
// The shared element destroy: deferred in the running room, at once in another target room.
void LayerElement_DestroyByID(int32_t id);
