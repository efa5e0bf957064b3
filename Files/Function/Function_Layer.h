// Function_Layer: the layer family of built-ins: layers of the target room (find, create, destroy,
// depth, visibility, offsets, scroll speeds, shader, begin and end scripts, the target room and the
// forced draw depth), what layers hold (instances on layers, element lists, moves), and the
// registration of the whole family in its fixed order, the element families of
// Function_LayerElements and the tilemap rows of Room_Tilemaps among it.
//
// Owns: the family's record (the forced draw depth); the target room index is the layer core's.
// Does not: keep elements or layers (the layer core), nor draw them (Room_Draw).
// Threads: main thread only.
//
// Every body writes its default result first, then checks its argument count, then finds the
// target room and the layer or element; a missing one is silent or a warning and leaves the default.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"

class CRoom;
struct CLayer;
struct CLayerElement;

// One body of the family, found by name when the family registers.
struct LayerBuiltinRow {
  const char* name;
  BuiltinFunction function;
};

// The rows each part of the family contributes; a count of rows out.
const LayerBuiltinRow* LayerFunctions_Rows(int32_t* count);
const LayerBuiltinRow* LayerElementFunctions_Rows(int32_t* count);
const LayerBuiltinRow* Tilemap_Rows(int32_t* count);
const LayerBuiltinRow* LayerSequenceFunctions_Rows(int32_t* count);

// Registers the 253 names of the family in their fixed order, each with its body from the
// family's tables.
void Layer_RegisterBuiltins();

// The forced draw depth: when forced, layer walks and the tile built-ins draw at it.
struct LayerDrawDepth {
  bool forced = false;
  float depth = 0.0f;
};
LayerDrawDepth& Layer_ForcedDepth();
// Target room index and forced depth as at start (test fixtures).
void LayerFunctions_Reset();

// ---- Shared by the family's bodies ------------------------------------------------------------

#define LAYER_BUILTIN(fn)                                                                       \
  void fn([[maybe_unused]] RValue& result, [[maybe_unused]] QnObjectBase* self,                 \
          [[maybe_unused]] QnObjectBase* other, [[maybe_unused]] int argc, [[maybe_unused]] RValue* args)

void LayerFn_SetRef(RValue& result, int32_t type, int32_t index);
// Reports "<name>() - wrong number of arguments" when argc differs.
bool LayerFn_CountIs(int argc, int wanted, const char* name);
// The element of argument 0 in the target room when its type word is exactly the type (an
// element waiting to be destroyed never is); null otherwise.
CLayerElement* LayerFn_Element(RValue* args, int32_t type);
// The layer of argument n in the target room (null when there is no room or no such layer).
CLayer* LayerFn_Layer(RValue* args, int n);
// Gives the element the next element id, puts it on the layer in order and, in the running room,
// activates it; answers the id.
int32_t LayerFn_AddElement(CRoom* room, CLayer* layer, CLayerElement* element);
// The existence test of the element families: the first element of the layer with the id decides.
void LayerFn_Exists(RValue& result, int argc, RValue* args, const char* name, int32_t type);
// The lookup by name of the element families: the first element of that name decides.
void LayerFn_GetIdByName(RValue& result, int argc, RValue* args, const char* name, int32_t type);
