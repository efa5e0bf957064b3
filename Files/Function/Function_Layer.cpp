// Function_Layer: the layer and layer-contents built-ins and the family's registration (see the
// header).
#include "Files/UI/FlexNode.h"
#include "Files/UI/UILayer_List.h"
#include "Files/Function/Function_Layer.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_Args.h"
#include "Files/Function/Function_Particle.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Operators.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Tilemaps.h"
#include "Files/Run/Run_CommandInstance.h"
#include "Files/Variable/Variable_BuiltIn_Table.h"

namespace {

// Bound on both sides for the depth that layer_force_draw_depth stores and for the depths
// draw_tile and draw_tilemap take from an instance or the graphics state. The depths that
// layer_create and layer_depth give to layers do not pass through it.
constexpr float kLayerDepthLimit = 16000.0f;
// Splits the second argument of layer_has_instance: 100000 and above is taken as an instance id,
// anything below as an object index.
constexpr int32_t kLayerFirstInstanceId = 100000;
// The instance reference layer_instance_get_instance answers for an element that holds none.
constexpr int32_t kLayerNoInstanceRef = -4;

// State of the family that outlives a single call. LayerFunctions_Reset replaces it as a whole
// with a default-constructed one, so a field added here is reset without further code.
struct LayerFamilyState {
  LayerDrawDepth forced;
};

// The object is built on the first call. Later resets assign into it and do not replace it, so a
// reference taken from it stays good for the life of the process.
LayerFamilyState& LayerFamily_State() {
  // Never destroyed: code that runs while the process ends may still reach it.
  static auto& state = *new LayerFamilyState();
  return state;
}

// Holds a depth within the limit and leaves values inside it alone: 20000 becomes 16000, -20000
// becomes -16000 and 250 stays 250.
float LayerFamily_ClampDepth(float depth) { return std::clamp(depth, -kLayerDepthLimit, kLayerDepthLimit); }

// Makes the result an empty array. The old value is released first, because the fields that would
// be needed to release it are overwritten right after. The new array is stamped with the current
// owner before anything is stored in it.
void LayerFamily_SetArray(RValue& result) {
  RValue_Free(&result);
  result.pRefArray = Array_Create();
  result.pRefArray->ownerStamp = g_ArrayOwnerStamp;
  result.flags = 0;
  result.kind = VALUE_ARRAY;
}

// Stores an item at the given index. The callers count that index themselves from 0 and raise it
// only for items they keep, which leaves no gaps in the array.
void LayerFamily_Push(RValue& array, const RValue& item, int32_t index) { Array_SetElement(&array, &item, nullptr, index); }

// Appends a layer reference to an array result.
void LayerFamily_PushLayerRef(RValue& array, int32_t id, int32_t index) {
  // The braces matter: only v64 and kind are assigned below, so flags gets its value from this
  // initialisation.
  RValue v{};
  v.v64 = RefValue_Make(kRefTypeLayer, id);
  v.kind = VALUE_REF;
  LayerFamily_Push(array, v, index);
}

// The layer of argument 0; the warning (when given) for a missing layer, also without a room.
CLayer* LayerFamily_Find(RValue* args, const char* warning) {
  CLayer* layer = LayerFn_Layer(args, 0);
  // The message goes through "%s" and not in as the format itself, so a percent sign in it would
  // be printed as it stands.
  if (layer == nullptr && warning != nullptr) Script_Warning("%s", warning);
  return layer;
}

// The instance element's instance, or null.
CInstance* LayerFamily_InstanceOf(CLayerElement* e) {
  // The type tag has to be tested before the cast, since static_cast checks nothing. Callers get
  // null both for another kind of element and for an instance element whose pointer is null, and
  // skip either one.
  return e->type == kLayerElementInstance ? static_cast<CLayerInstanceElement*>(e)->instance : nullptr;
}

// ---- Layers ---------------------------------------------------------------------------------------

LAYER_BUILTIN(F_LayerGetId) {
  // The reference to index -1 is stored before the checks, so each early return below, and a name
  // that matches no layer, leaves it as the answer. Most built-ins here set their failure value
  // first in the same way.
  LayerFn_SetRef(result, kRefTypeLayer, -1);
  CRoom* room = CLayerManager::GetTargetRoom();
  if (room == nullptr) return;
  if (argc != 1) {
    Error_Show("layer_get_id() - takes a single argument");
    return;
  }
  const char* name = QnGetString(args, 0);
  if (CLayer* layer = CLayerManager::GetLayerFromName(room, name)) LayerFn_SetRef(result, kRefTypeLayer, layer->id);
}

LAYER_BUILTIN(F_LayerGetIdAtDepth) {
  if (argc != 1) {
    Error_Show("layer_get_id_at_depth() - takes a single argument");
    return;
  }
  LayerFamily_SetArray(result);
  CRoom* room = CLayerManager::GetTargetRoom();
  const int32_t depth = QnGetInt32(args, 0);
  int32_t n = 0;
  // Without a room the walk has no steps, and the script gets the same answer as for a depth with
  // no layer.
  for (CLayer* l = room != nullptr ? room->layerFirst : nullptr; l != nullptr; l = l->next) {
    // Layers marked dynamic are passed over. With two ordinary layers and one dynamic layer at
    // depth 100, the array for 100 holds two references.
    if (!l->dynamic && l->depth == depth) LayerFamily_PushLayerRef(result, l->id, n++);
  }
  // The array is not left empty: when nothing matched, its one entry is a layer reference to -1,
  // so a script can read entry 0 without testing the length.
  if (n == 0) LayerFamily_PushLayerRef(result, -1, 0);
}

LAYER_BUILTIN(F_LayerGetDepth) {
  // A layer that lies at depth -1 gives the same number as a failed lookup; for a missing layer
  // the warning tells the two apart.
  RValue_SetReal(&result, -1);
  if (!LayerFn_CountIs(argc, 1, "layer_get_depth")) return;
  if (CLayer* l = LayerFamily_Find(args, "layer_get_depth() - layer not found in current room\n")) {
    RValue_SetReal(&result, l->depth);
  }
}

LAYER_BUILTIN(F_LayerCreate) {
  LayerFn_SetRef(result, kRefTypeLayer, -1);
  if (argc < 1) {
    Error_Show("layer_create() - must have at least 1 argument");
    return;
  }
  const int32_t depth = QnGetInt32(args, 0);
  const char* name = argc >= 2 ? QnGetString(args, 1) : nullptr;
  CRoom* room = CLayerManager::GetTargetRoom();
  // Placed as an ordinary layer first: a name that asks for a UI type changes the type only.
  CLayer* layer = CLayerManager::AddLayer(room, depth, name, kLayerTypeRoom);
  if (name != nullptr) {
    // The longer name has to be tested first, because "gui_gui_layer" itself contains "gui_layer".
    // In the other order a GUI layer would be given the view type. Both tests match anywhere in
    // the name, not only at its start.
    if (std::strstr(name, "gui_gui_layer") != nullptr) {
      layer->type = kLayerTypeUIGui;
    } else if (std::strstr(name, "gui_layer") != nullptr) {
      layer->type = kLayerTypeUIView;
    }
  } else {
    // A layer made without a name is named after its id in hexadecimal, which is why this waits
    // until AddLayer has given it one: id 26 becomes "_layer_1a". The longest result, eight hex
    // digits, takes 16 bytes with its terminator.
    char made[32];
    std::snprintf(made, sizeof made, "%s_%x", "_layer", static_cast<unsigned>(layer->id));
    CLayerManager::SetLayerName(layer, made);
  }
  LayerFn_SetRef(result, kRefTypeLayer, layer->id);
}

LAYER_BUILTIN(F_LayerDestroy) {
  RValue_SetReal(&result, -1);
  if (!LayerFn_CountIs(argc, 1, "layer_destroy")) return;
  if (CLayer* l = LayerFamily_Find(args, "layer_destroy() - layer not found in current room\n")) {
    CLayerManager::DestroyLayer(CLayerManager::GetTargetRoom(), l->id);
  }
}

LAYER_BUILTIN(F_LayerExists) {
  RValue_SetReal(&result, 0);
  if (!LayerFn_CountIs(argc, 1, "layer_exists")) return;
  // Uses the silent lookup, since a missing layer is an ordinary answer here and not worth a
  // warning.
  if (LayerFn_Layer(args, 0) != nullptr) RValue_SetReal(&result, 1);
}

// Offsets of a layer of a UI layer belong to the UI layer that backs it (its next layout moves
// the elements).
void LayerFamily_SetOffset(RValue& result, int argc, RValue* args, const char* name, bool y) {
  // The result stays -1 whether or not the offset was set, so a script cannot read success from
  // it. A missing layer is passed over without a message.
  RValue_SetReal(&result, -1);
  if (!LayerFn_CountIs(argc, 2, name)) return;
  CLayer* l = LayerFn_Layer(args, 0);
  if (l == nullptr) return;
  if (l->type != kLayerTypeRoom) {
    // The conditional picks the field itself, not its value, so the assignment writes to whichever
    // offset y selects. When no UI layer backs this one, the new offset is dropped and the room
    // layer's own fields stay as they were.
    if (vl::uilayer::UILayer* ui = UILayer_FindByRoomLayer(l)) (y ? ui->yOffset : ui->xOffset) = QnGetFloat(args, 1);
    return;
  }
  (y ? l->yoffset : l->xoffset) = QnGetFloat(args, 1);
}

// One body for the position and speed getters; the pointer to member says which field to read. A
// missing layer gives 0, the same as a layer that has no offset or speed.
void LayerFamily_GetField(RValue& result, int argc, RValue* args, const char* name, float CLayer::*field) {
  RValue_SetReal(&result, 0);
  if (!LayerFn_CountIs(argc, 1, name)) return;
  CLayer* l = LayerFn_Layer(args, 0);
  if (l == nullptr) return;
  // Only the offsets are redirected for UI layers, to match where LayerFamily_SetOffset writes
  // them. Speeds are read from the room layer whatever its type, as LayerFamily_SetSpeed stores
  // them there.
  const bool offset = field == &CLayer::xoffset || field == &CLayer::yoffset;
  if (offset && l->type != kLayerTypeRoom) {
    if (const vl::uilayer::UILayer* ui = UILayer_FindByRoomLayer(l)) {
      RValue_SetReal(&result, field == &CLayer::xoffset ? ui->xOffset : ui->yOffset);
    }
    return;
  }
  RValue_SetReal(&result, l->*field);
}

LAYER_BUILTIN(F_LayerX) { LayerFamily_SetOffset(result, argc, args, "layer_x", false); }
LAYER_BUILTIN(F_LayerY) { LayerFamily_SetOffset(result, argc, args, "layer_y", true); }
LAYER_BUILTIN(F_LayerGetX) { LayerFamily_GetField(result, argc, args, "layer_get_x", &CLayer::xoffset); }
LAYER_BUILTIN(F_LayerGetY) { LayerFamily_GetField(result, argc, args, "layer_get_y", &CLayer::yoffset); }
LAYER_BUILTIN(F_LayerGetHSpeed) { LayerFamily_GetField(result, argc, args, "layer_get_hspeed", &CLayer::hspeed); }
LAYER_BUILTIN(F_LayerGetVSpeed) { LayerFamily_GetField(result, argc, args, "layer_get_vspeed", &CLayer::vspeed); }

// Writes the speed straight into the room layer for every layer type, unlike the offsets. The
// result is -1 in all cases and a missing layer is ignored silently.
void LayerFamily_SetSpeed(RValue& result, int argc, RValue* args, const char* name, float CLayer::*field) {
  RValue_SetReal(&result, -1);
  if (!LayerFn_CountIs(argc, 2, name)) return;
  if (CLayer* l = LayerFn_Layer(args, 0)) l->*field = QnGetFloat(args, 1);
}

LAYER_BUILTIN(F_LayerHSpeed) { LayerFamily_SetSpeed(result, argc, args, "layer_hspeed", &CLayer::hspeed); }
LAYER_BUILTIN(F_LayerVSpeed) { LayerFamily_SetSpeed(result, argc, args, "layer_vspeed", &CLayer::vspeed); }

LAYER_BUILTIN(F_LayerSetVisible) {
  RValue_SetReal(&result, -1);
  if (!LayerFn_CountIs(argc, 2, "layer_set_visible")) return;
  CLayer* l = LayerFamily_Find(args, "layer_set_visible() - could not find specified layer in current room\n");
  if (l == nullptr) return;
  const bool visible = QnGetBool(args, 1);
  // Setting the state a layer already has does nothing: a visible UI layer is not laid out again
  // and its instances are not activated a second time.
  if (visible == l->visible) return;
  l->visible = visible;
  // For a room layer the flag is all there is to change. What follows is for UI layers only, whose
  // instances are switched along with them.
  if (l->type == kLayerTypeRoom) return;
  // A UI layer shown again is laid out at once over its space.
  if (visible) {
    // The UI layer is looked up by the room layer's name. When there is none, the layout is
    // skipped but the instances below are still activated.
    vl::uilayer::UILayer* ui = UILayer_FindByName(l->name);
    if (ui != nullptr) {
      // The layer's type chooses the space: a GUI layer is laid out over the GUI rectangle, the
      // other UI type over the view rectangle. This comes before the loop below, so the layout has
      // run by the time the instances are activated.
      if (l->type == kLayerTypeUIGui) ui->Layout(UILayer_GetGuiRect(), kLayerTypeUIGui);
      else ui->Layout(UILayer_GetViewRect(), kLayerTypeUIView);
    }
  }
  // A UI layer's instances show and hide with it (the layout of UI layers is theirs to run).
  for (CLayerElement* e = l->first; e != nullptr; e = e->next) {
    CInstance* i = LayerFamily_InstanceOf(e);
    if (i == nullptr) continue;
    if (visible) {
      i->Activate();
    } else {
      i->Deactivate();
    }
  }
}

LAYER_BUILTIN(F_LayerGetVisible) {
  // A hidden layer and a missing one both answer 0; only the missing one also prints the warning.
  RValue_SetReal(&result, 0);
  if (!LayerFn_CountIs(argc, 1, "layer_get_visible")) return;
  CLayer* l = LayerFamily_Find(args, "layer_get_visible() - could not find specified layer in current room\n");
  if (l != nullptr) RValue_SetReal(&result, l->visible ? 1 : 0);
}

LAYER_BUILTIN(F_LayerDepth) {
  RValue_SetReal(&result, -1);
  if (argc != 2) {
    Error_Show("layer_depth() - wrong number of parameters");
    return;
  }
  CRoom* room = CLayerManager::GetTargetRoom();
  if (room == nullptr) return;
  CLayer* l = LayerFamily_Find(args, "layer_depth() - can't find specified layer\n");
  if (l == nullptr) return;
  const int32_t depth = QnGetInt32(args, 1);
  // Tested before the depths are compared, so a UI layer is refused even when the depth asked for
  // is the one it already has.
  if (l->type != kLayerTypeRoom) {
    Error_Show("Can't set depth on a UI layer");
    return;
  }
  // With nothing to change, the instances are left alone too: one whose own depth differs from the
  // layer's keeps it.
  if (depth == l->depth) return;
  // The layer changes depth before its instances are queued, so that layer and instances already
  // agree when the queue is worked through.
  CLayerManager::ChangeLayerDepth(room, l, depth, false);
  // The instances take the layer's depth; queued, they are found on it at the flush and stay.
  for (CLayerElement* e = l->first; e != nullptr; e = e->next) {
    CInstance* i = LayerFamily_InstanceOf(e);
    if (i == nullptr) continue;
    // The layer's depth is an integer and the instance's a float, hence the cast. Each instance on
    // the layer is overwritten, including one that had been given a depth of its own.
    i->depth = static_cast<float>(depth);
    DepthChangedList_Add(i);
  }
}

// Shared by the begin and end scripts; the flag chooses the slot. The script argument is handed on
// as a whole value and not reduced to an index here.
void LayerFamily_SetScript(RValue& result, int argc, RValue* args, const char* name, bool begin) {
  RValue_SetReal(&result, -1);
  if (!LayerFn_CountIs(argc, 2, name)) return;
  CLayer* l = LayerFn_Layer(args, 0);
  if (l == nullptr) return;
  if (begin) {
    l->SetBeginScript(&args[1]);
  } else {
    l->SetEndScript(&args[1]);
  }
  // Asks the layer after the assignment, not the argument, so a value that leaves the layer
  // without a script does not call for the layer script instance.
  if (begin ? l->HasBeginScript() : l->HasEndScript()) CLayerManager::MakeLayerScriptInstance();
}

// Hands back the stored script value as it is. A layer that cannot be found gives a script
// reference to -1.
void LayerFamily_GetScript(RValue& result, int argc, RValue* args, const char* name, bool begin) {
  LayerFn_SetRef(result, kRefTypeScript, -1);
  if (!LayerFn_CountIs(argc, 1, name)) return;
  CLayer* l = LayerFn_Layer(args, 0);
  if (l == nullptr) return;
  // The placeholder reference set at the top is released before the stored value is
  // copy-constructed over it.
  RValue_Free(&result);
  RValue_CopyConstruct(&result, begin ? &l->beginScript : &l->endScript);
}

LAYER_BUILTIN(F_LayerScriptBegin) { LayerFamily_SetScript(result, argc, args, "layer_script_begin", true); }
LAYER_BUILTIN(F_LayerScriptEnd) { LayerFamily_SetScript(result, argc, args, "layer_script_end", false); }
LAYER_BUILTIN(F_LayerGetScriptBegin) { LayerFamily_GetScript(result, argc, args, "layer_get_script_begin", true); }
LAYER_BUILTIN(F_LayerGetScriptEnd) { LayerFamily_GetScript(result, argc, args, "layer_get_script_end", false); }

LAYER_BUILTIN(F_LayerShader) {
  RValue_SetReal(&result, -1);
  if (!LayerFn_CountIs(argc, 2, "layer_shader")) return;
  // Keeps only the integer index, without checking that such a shader exists; layer_get_shader
  // wraps the same number in a shader reference again.
  if (CLayer* l = LayerFn_Layer(args, 0)) l->shaderID = QnGetInt32(args, 1);
}

LAYER_BUILTIN(F_LayerGetShader) {
  LayerFn_SetRef(result, kRefTypeShader, -1);
  if (!LayerFn_CountIs(argc, 1, "layer_get_shader")) return;
  if (CLayer* l = LayerFn_Layer(args, 0)) LayerFn_SetRef(result, kRefTypeShader, l->shaderID);
}

LAYER_BUILTIN(F_LayerGetName) {
  RValue_SetReal(&result, -1);
  if (argc != 1) {
    Error_Show("layer_get_name() - takes a layer name or ID");
    return;
  }
  if (CLayerManager::GetTargetRoom() == nullptr) return;
  if (CLayer* l = LayerFamily_Find(args, "layer_get_name() - can't find specified layer\n")) {
    // A layer without a name answers an empty string, while a failed call answers the number -1,
    // so the kind of the result tells the two cases apart.
    RValue_SetStringCopy(&result, l->name != nullptr ? l->name : "");
  }
}

LAYER_BUILTIN(F_LayerGetType) {
  RValue_SetReal(&result, -1);
  // Only the lower bound is checked, so extra arguments are ignored here, where most of the family
  // insists on an exact count.
  if (argc < 1) return;
  if (CLayer* l = LayerFn_Layer(args, 0)) RValue_SetReal(&result, l->type);
}

LAYER_BUILTIN(F_LayerGetAll) {
  RValue_SetReal(&result, -1);
  if (argc != 0) {
    Error_Show("layer_get_all() - doesn't take any arguments");
    return;
  }
  CRoom* room = CLayerManager::GetTargetRoom();
  // No room leaves -1 as the result, while a room without ordinary layers gives an empty array.
  // Scripts that loop over the result depend on that difference.
  if (room == nullptr) return;
  LayerFamily_SetArray(result);
  int32_t n = 0;
  for (CLayer* l = room->layerFirst; l != nullptr; l = l->next) {
    // The index moves on only for layers that are kept, so skipped dynamic layers leave no holes.
    // The references come in the order of the room's own list.
    if (!l->dynamic) LayerFamily_PushLayerRef(result, l->id, n++);
  }
}

LAYER_BUILTIN(F_LayerGetFlexpanelNode) {
  if (argc != 1) {
    Error_Show("layer_get_flexpanel_node() - wrong number of arguments");
    return;
  }
  RValue_SetUndefined(&result);
  // The argument is read as a name and looked up among the UI layers directly; neither the target
  // room nor a layer id plays a part. An unknown name, or a UI layer that has no node, leaves the
  // result undefined.
  vl::uilayer::UILayer* layer = UILayer_FindByName(QnGetString(args, 0));
  if (layer != nullptr && layer->node != nullptr) FlexNode_Reference(layer->node, &result);
}

LAYER_BUILTIN(F_LayerSetTargetRoom) {
  if (argc < 1) return;
  // The choice is held by CLayerManager and lasts beyond this call. The other built-ins here ask
  // for the target room each time they run, so it redirects them until it is reset.
  CLayerManager::SetTargetRoomIndex(QnGetInt32(args, 0));
}

LAYER_BUILTIN(F_LayerGetTargetRoom) { RValue_SetReal(&result, CLayerManager::TargetRoomIndex()); }

// The index -1 is also what LayerFunctions_Reset sets, so a script can get back to the family's
// starting state.
LAYER_BUILTIN(F_LayerResetTargetRoom) { CLayerManager::SetTargetRoomIndex(-1); }

LAYER_BUILTIN(F_LayerForceDrawDepth) {
  if (argc != 2) {
    Error_Show("layer_force_draw_depth() - takes two parameters");
    return;
  }
  LayerDrawDepth& f = LayerFamily_State().forced;
  // Switch and depth are stored independently. A call with false and 20000 turns forcing off but
  // still stores 16000, which layer_get_forced_depth then reports.
  f.forced = QnGetBool(args, 0);
  // The depth is read as an integer, so a forced depth is a whole number, and it is clamped here,
  // once. The draw calls can then use it without clamping again.
  f.depth = LayerFamily_ClampDepth(static_cast<float>(QnGetInt32(args, 1)));
}

LAYER_BUILTIN(F_LayerIsDrawDepthForced) { RValue_SetReal(&result, LayerFamily_State().forced.forced ? 1 : 0); }

LAYER_BUILTIN(F_LayerGetForcedDepth) { RValue_SetReal(&result, LayerFamily_State().forced.depth); }

LAYER_BUILTIN(F_DrawTile) {
  RValue_SetReal(&result, -1);
  if (!LayerFn_CountIs(argc, 5, "draw_tile")) return;
  const int32_t tileset = QnGetInt32(args, 0);
  const CBackground* b = Background_Data(tileset);
  if (b == nullptr) {
    Script_Warning("draw_tile() - couldn't find specified tilemap\n");
    return;
  }
  // The argument is a whole tile word: the bits under kTileIndexMask are the tile index, and the
  // remaining bits go on to the draw call unchanged.
  const auto word = static_cast<uint32_t>(QnGetInt32(args, 1));
  // Only the index bits are compared with the count. With 64 tiles, index 63 is drawn and 64 is
  // refused. A negative count is raised to 0 before the cast, since as an unsigned number it would
  // be huge and let every index through.
  if ((word & kTileIndexMask) >= static_cast<uint32_t>(std::max(b->tileCount, 0))) {
    Script_Warning("draw_tile() - tile index outside tile set count\n");
    return;
  }
  const int32_t frame = QnGetInt32(args, 2);
  const float x = QnGetFloat(args, 3), y = QnGetFloat(args, 4);
  const LayerDrawDepth& f = LayerFamily_State().forced;
  float depth = f.depth;
  // The depth comes from the first source that applies: the forced depth, then the depth of the
  // calling instance, then the current graphics depth. An instance at depth 20000 therefore draws
  // at 16000, or at the forced depth while forcing is on.
  if (!f.forced) {
    // The caller may be null or an object that is not an instance, so its kind has to be known
    // before the cast that reads its depth.
    const bool isInstance = self != nullptr && self->objectKind == OBJECT_KIND_INSTANCE;
    depth = LayerFamily_ClampDepth(isInstance ? static_cast<CInstance*>(self)->depth : GR_GetCurrentDepth());
  }
  Tilemap_DrawTile(b, tileset, word, frame, x, y, depth);
}

LAYER_BUILTIN(F_DrawTilemap) {
  RValue_SetReal(&result, -1);
  if (!LayerFn_CountIs(argc, 3, "draw_tilemap")) return;
  auto* t = static_cast<CLayerTilemapElement*>(LayerFn_Element(args, kLayerElementTilemap));
  if (t == nullptr) {
    Script_Warning("draw_tilemap() - couldn't find specified tilemap\n");
    return;
  }
  // Has to run before cells is tested and drawn from, so that the lines below see the cells as
  // this call leaves them.
  t->OwnCells();
  if (t->cells == nullptr) {
    Error_Show("draw_tilemap() - tilemap element corrupted");
    return;
  }
  const float x = QnGetFloat(args, 1), y = QnGetFloat(args, 2);
  const LayerDrawDepth& f = LayerFamily_State().forced;
  // Unlike draw_tile, the calling instance's own depth is not consulted: without forcing, the
  // tilemap is drawn at the current graphics depth.
  const float depth = f.forced ? f.depth : LayerFamily_ClampDepth(GR_GetCurrentDepth());
  Layer_DrawTilemap(g_RoomDraw.viewArea, nullptr, t, x, y, depth);
}

// ---- What layers hold -------------------------------------------------------------------------------

// Both walks stop at the first instance already in the wanted state: a type-1 layer keeps the
// active instances' elements at its head and the deactivated ones' at its tail.
LAYER_BUILTIN(F_InstanceDeactivateLayer) {
  RValue_SetReal(&result, 0);
  if (!LayerFn_CountIs(argc, 1, "instance_deactivate_layer")) return;
  CLayer* l = LayerFn_Layer(args, 0);
  // A missing layer turns into an empty walk: no message, and the result stays 0.
  for (CLayerElement* e = l != nullptr ? l->first : nullptr; e != nullptr; e = e->next) {
    CInstance* i = LayerFamily_InstanceOf(e);
    // An element without an instance says nothing about the order of active and deactivated ones,
    // so it is stepped over and does not end the walk.
    if (i == nullptr) continue;
    if ((i->instFlags & kInstanceDeactivated) != 0) break;
    i->SetDeactivated(true);
    // Each instance whose state changes is also entered in the pending list; one that was already
    // deactivated is not, as the walk has stopped before it.
    Instance_PendingAdd(i);
  }
}

LAYER_BUILTIN(F_InstanceActivateLayer) {
  RValue_SetReal(&result, 0);
  if (!LayerFn_CountIs(argc, 1, "instance_activate_layer")) return;
  CLayer* l = LayerFn_Layer(args, 0);
  // Runs backwards because the deactivated instances are at the tail. With A and B active and C
  // and D deactivated, in that order, it visits D and C and stops at B.
  for (CLayerElement* e = l != nullptr ? l->last : nullptr; e != nullptr; e = e->prev) {
    CInstance* i = LayerFamily_InstanceOf(e);
    if (i == nullptr) continue;
    if ((i->instFlags & kInstanceDeactivated) == 0) break;
    i->SetDeactivated(false);
    Instance_PendingAdd(i);
  }
}

// In a room that is not running, instances are known by id only: the element moves by id.
void LayerFamily_AddInstanceById(CRoom* room, CLayer* layer, int32_t id) {
  // The map gives the element that now holds this id, or null when the id has no element in the
  // room yet; in that case only the new element below is made.
  auto* old = static_cast<CLayerInstanceElement*>(room->instanceMap.Find(id));
  // The layer is looked up again by its id and then compared with the stored pointer. The element
  // is unlinked only when the room's own lookup confirms the layer it points to.
  CLayer* found = old != nullptr && old->layer != nullptr ? CLayerManager::GetLayerFromID(room, old->layer->id) : nullptr;
  if (found != nullptr && found == old->layer) {
    CLayerManager::RemoveElement(room, found, old, false, true);
    // A dynamic layer is not kept once its last element is gone. Ordinary layers stay even when
    // empty.
    if (found->dynamic && found->count == 0) CLayerManager::DestroyLayer(room, found->id);
  } else if (found != nullptr) {
    Script_Warning("Layer system integrity compromised, instance %d not on layer %d\n", id, found->id);
  }
  // The old element is not reused: the instance gets a new one with a fresh element id, so an
  // element id a script kept from before the move no longer names it. Only inst_id is filled in
  // here, as there is no live instance to point to.
  auto* e = static_cast<CLayerInstanceElement*>(CLayerManager::NewElement(kLayerElementInstance));
  e->inst_id = id;
  e->id = CLayerManager::NextElementId();
  CLayerManager::InsertElement(room, layer, e, false);
}

LAYER_BUILTIN(F_LayerAddInstance) {
  RValue_SetReal(&result, -1);
  if (!LayerFn_CountIs(argc, 2, "layer_add_instance")) return;
  CRoom* room = CLayerManager::GetTargetRoom();
  CLayer* l = LayerFn_Layer(args, 0);
  if (l == nullptr) {
    Error_Show("layer_add_instance() - could not find specified layer in current room");
    return;
  }
  const int32_t id = QnGetInt32(args, 1);
  // The lookup in InstanceIdMap_Find is for the running room. For any other target room the work
  // is done on ids alone, and an id without an instance is not refused there.
  if (room != CurrentRoom) {
    LayerFamily_AddInstanceById(room, l, id);
    return;
  }
  CInstance* i = InstanceIdMap_Find(id);
  if (i == nullptr) {
    Error_Show("layer_add_instance() - could not find specified instance");
    return;
  }
  // Taken off its present layer first, so that the instance is not listed on two layers at once.
  CLayerManager::RemoveInstance(room, i);
  CLayerManager::AddInstanceToLayer(room, l, i);
}

LAYER_BUILTIN(F_LayerHasInstance) {
  RValue_SetBool(&result, 0);
  if (!LayerFn_CountIs(argc, 2, "layer_has_instance")) return;
  CLayer* l = LayerFamily_Find(args, "layer_has_instance() - could not find specified layer in current room\n");
  if (l == nullptr) return;
  const int32_t value = QnGetInt32(args, 1);
  // The same argument can name an instance or an object. An id is answered from the instance
  // itself, without walking the layer; an object index needs the walk below.
  if (value >= kLayerFirstInstanceId) {
    const CInstance* i = InstanceIdMap_Find(value);
    if (i == nullptr) {
      Script_Warning("layer_has_instance() - could not find specified instance\n");
      return;
    }
    // The layer id stored in the instance counts only together with the on-layer flag, so both
    // have to agree.
    RValue_SetBool(&result, (i->instFlags & kInstanceOnLayer) != 0 && i->layer == l->id);
    return;
  }
  for (CLayerElement* e = l->first; e != nullptr; e = e->next) {
    const CInstance* i = LayerFamily_InstanceOf(e);
    if (i == nullptr) continue;
    // An instance matches by its own object or by an ancestor. Asked for object 12, an instance of
    // object 15 counts when 15 descends from 12. The first match settles the answer.
    if (i->object_index == value || Object_IsDescendantOf(Object_Find(i->object_index), value)) {
      RValue_SetBool(&result, 1);
      return;
    }
  }
}

LAYER_BUILTIN(F_LayerDestroyInstances) {
  RValue_SetReal(&result, -1);
  if (argc != 1) {
    Error_Show("layer_destroy_instances() - takes one argument");
    return;
  }
  CRoom* room = CLayerManager::GetTargetRoom();
  if (room == nullptr) return;
  CLayer* l = LayerFamily_Find(args, "layer_destroy_instances() - can't find specified layer\n");
  if (l == nullptr) return;
  // A Destroy event may change the list: go on from the element before the removed one, from the
  // head when that one left the layer too, and stop when the event took the layer itself (its
  // record may already serve another layer).
  const int32_t layerId = l->id;
  CLayerElement* e = l->first;
  while (e != nullptr) {
    // Sprites, tilemaps and other elements stay on the layer; only instance elements are removed.
    if (e->type != kLayerElementInstance) {
      e = e->next;
      continue;
    }
    // Must be read before the removal, because the element and its links cannot be relied on
    // afterwards.
    CLayerElement* before = e->prev;
    CLayerManager::RemoveElementByID(room, e->id, false, true, true);
    if (CLayerManager::GetLayerFromID(room, layerId) != l) break;
    // With A, B and C on the layer and B just removed, the walk goes on from what now follows A:
    // C, or an element the event put in between. Starting again from the head costs only another
    // pass over what is left, since the removed instances are no longer in the list.
    e = before != nullptr && before->layer == l ? before->next : l->first;
  }
}

LAYER_BUILTIN(F_LayerInstanceGetInstance) {
  LayerFn_SetRef(result, kRefTypeInstance, kLayerNoInstanceRef);
  if (!LayerFn_CountIs(argc, 1, "layer_instance_get_instance")) return;
  if (auto* e = static_cast<CLayerInstanceElement*>(LayerFn_Element(args, kLayerElementInstance))) {
    // Answers from inst_id and not from the instance pointer, so it also works for the elements
    // LayerFamily_AddInstanceById makes in a room that is not running.
    LayerFn_SetRef(result, kRefTypeInstance, e->inst_id);
  }
}

// The element of argument 0 for the element built-ins that answer for any type: warnings for no
// room and no element.
CLayerElement* LayerFamily_AnyElement(RValue* args, const char* name, CRoom** roomOut) {
  CRoom* room = CLayerManager::GetTargetRoom();
  *roomOut = room;
  if (room == nullptr) {
    Script_Warning("%s() - room is invalid\n", name);
    return nullptr;
  }
  // The search covers the target room as a whole, so an element is found whichever layer it is on.
  CLayerElement* e = CLayerManager::GetElementFromID(room, QnGetInt32(args, 0));
  if (e == nullptr) Script_Warning("%s() - can't find specified element\n", name);
  return e;
}

LAYER_BUILTIN(F_LayerElementMove) {
  RValue_SetReal(&result, -1);
  if (argc != 2) {
    Error_Show("layer_element_move() - takes two parameters");
    return;
  }
  CRoom* room = nullptr;
  CLayerElement* e = LayerFamily_AnyElement(args, "layer_element_move", &room);
  if (e == nullptr) return;
  // The target is resolved before anything is unlinked, so a bad layer argument leaves the element
  // where it was.
  CLayer* target = LayerFn_Layer(args, 1);
  if (target == nullptr) {
    Script_Warning("layer_element_move() - can't find target layer\n");
    return;
  }
  // Moving to the layer it is already on keeps the element's place in the list; going on would
  // take it out and insert it again.
  if (e->layer == target) return;
  CLayerManager::UnlinkElement(e);
  CInstance* i = LayerFamily_InstanceOf(e);
  if (i != nullptr) {
    // The instance has to be told about its new layer as well, since layer_has_instance answers
    // from these fields and not from the element list.
    i->layer = target->id;
    i->instFlags |= kInstanceOnLayer;
    // The two space flags follow the target's type: a room layer clears both, a view UI layer sets
    // only kInstanceSpace1, and a GUI layer sets both. They are cleared as well as set, so nothing
    // is left over from the former layer.
    i->instFlags = target->type != kLayerTypeRoom ? i->instFlags | kInstanceSpace1 : i->instFlags & ~kInstanceSpace1;
    i->instFlags = target->type == kLayerTypeUIGui ? i->instFlags | kInstanceSpace2 : i->instFlags & ~kInstanceSpace2;
  }
  CLayerManager::InsertElement(room, target, e, false);
  // Needs the element already in the target's list. Insertion alone does not give an instance its
  // proper place among the layer's elements.
  if (i != nullptr) CLayerManager::ReorderInstanceElement(room, i);
}

LAYER_BUILTIN(F_LayerGetAllElements) {
  RValue_SetReal(&result, -1);
  if (argc != 1) {
    Error_Show("layer_get_all_elements() - takes one argument");
    return;
  }
  if (CLayerManager::GetTargetRoom() == nullptr) return;
  CLayer* l = LayerFamily_Find(args, "layer_get_all_elements() - can't find specified layer\n");
  if (l == nullptr) return;
  LayerFamily_SetArray(result);
  int32_t n = 0;
  // The layer's own count also bounds the walk, so the array cannot grow past the number of
  // elements the layer says it has.
  for (CLayerElement* e = l->first; e != nullptr && n < l->count; e = e->next) {
    const CInstance* i = LayerFamily_InstanceOf(e);
    // An instance already destroyed, or waiting to be, can still have its element on the layer. It
    // is left out, and the index does not move on, so a layer with three instances, one of them
    // destroyed, gives two entries.
    if (i != nullptr && (i->instFlags & (kInstanceDestroyed | kInstanceDestroyDeferred)) != 0) continue;
    if (e->type == kLayerElementTilemap) static_cast<CLayerTilemapElement*>(e)->OwnCells();
    RValue id;
    // Element ids are handed out as plain numbers, whereas the layer lists of this family hold
    // typed references.
    RValue_InitReal(&id, e->id);
    LayerFamily_Push(result, id, n++);
  }
}

LAYER_BUILTIN(F_LayerGetElementLayer) {
  RValue_SetReal(&result, -1);
  if (argc != 1) {
    Error_Show("layer_get_element_layer() - takes a single parameter");
    return;
  }
  CRoom* room = nullptr;
  CLayerElement* e = LayerFamily_AnyElement(args, "layer_get_element_layer", &room);
  if (e == nullptr) return;
  if (e->layer == nullptr) {
    Script_Warning("layer_get_element_layer() - element is not on a valid layer\n");
    return;
  }
  // The layer comes back as a plain number, not as a layer reference.
  RValue_SetReal(&result, e->layer->id);
}

LAYER_BUILTIN(F_LayerGetElementType) {
  RValue_SetReal(&result, -1);
  if (argc != 1) {
    Error_Show("layer_get_element_type() - takes a single parameter");
    return;
  }
  CRoom* room = nullptr;
  if (CLayerElement* e = LayerFamily_AnyElement(args, "layer_get_element_type", &room)) RValue_SetReal(&result, e->type);
}

// The bodies defined in this file. LayerFamily_FindBody searches these rows by name, so their
// order is free, but a row takes effect only if kLayerOrder lists the same name.
const LayerBuiltinRow kLayerFunctionRows[] = {
    {"layer_get_id", F_LayerGetId},
    {"layer_get_id_at_depth", F_LayerGetIdAtDepth},
    {"layer_get_depth", F_LayerGetDepth},
    {"layer_create", F_LayerCreate},
    {"layer_destroy", F_LayerDestroy},
    {"layer_destroy_instances", F_LayerDestroyInstances},
    {"layer_add_instance", F_LayerAddInstance},
    {"layer_has_instance", F_LayerHasInstance},
    {"layer_set_visible", F_LayerSetVisible},
    {"layer_get_visible", F_LayerGetVisible},
    {"layer_exists", F_LayerExists},
    {"layer_x", F_LayerX},
    {"layer_y", F_LayerY},
    {"layer_get_x", F_LayerGetX},
    {"layer_get_y", F_LayerGetY},
    {"layer_hspeed", F_LayerHSpeed},
    {"layer_vspeed", F_LayerVSpeed},
    {"layer_get_hspeed", F_LayerGetHSpeed},
    {"layer_get_vspeed", F_LayerGetVSpeed},
    {"layer_get_flexpanel_node", F_LayerGetFlexpanelNode},
    {"layer_script_begin", F_LayerScriptBegin},
    {"layer_script_end", F_LayerScriptEnd},
    {"layer_shader", F_LayerShader},
    {"layer_get_script_begin", F_LayerGetScriptBegin},
    {"layer_get_script_end", F_LayerGetScriptEnd},
    {"layer_get_shader", F_LayerGetShader},
    {"layer_set_target_room", F_LayerSetTargetRoom},
    {"layer_get_target_room", F_LayerGetTargetRoom},
    {"layer_reset_target_room", F_LayerResetTargetRoom},
    {"layer_get_all", F_LayerGetAll},
    {"layer_get_all_elements", F_LayerGetAllElements},
    {"layer_get_name", F_LayerGetName},
    {"layer_depth", F_LayerDepth},
    {"layer_get_element_layer", F_LayerGetElementLayer},
    {"layer_get_element_type", F_LayerGetElementType},
    {"layer_element_move", F_LayerElementMove},
    {"layer_force_draw_depth", F_LayerForceDrawDepth},
    {"layer_is_draw_depth_forced", F_LayerIsDrawDepthForced},
    {"layer_get_forced_depth", F_LayerGetForcedDepth},
    {"layer_get_type", F_LayerGetType},
    {"instance_activate_layer", F_InstanceActivateLayer},
    {"instance_deactivate_layer", F_InstanceDeactivateLayer},
    {"draw_tilemap", F_DrawTilemap},
    {"draw_tile", F_DrawTile},
    {"layer_instance_get_instance", F_LayerInstanceGetInstance},
};

// The family's names and registered argument counts, in the order compiled games index them.
struct LayerOrderRow {
  // The only link between this table and the bodies: it has to match the name in a LayerBuiltinRow
  // exactly, upper and lower case included.
  const char* name;
  // Passed on at registration and separate from the count a body tests for itself: layer_create is
  // registered with 2 but also accepts a call with 1.
  int32_t argCount;
};

// The position of a row is what counts. Inserting, removing or swapping rows moves the index of
// the names after that point, so a name without a body keeps its row.
const LayerOrderRow kLayerOrder[] = {
    {"layer_get_id", 1}, {"layer_get_id_at_depth", 1}, {"layer_get_depth", 1}, {"layer_create", 2},
    {"layer_destroy", 1}, {"layer_destroy_instances", 1}, {"layer_add_instance", 2}, {"layer_has_instance", 2},
    {"layer_set_visible", 2}, {"layer_get_visible", 1}, {"layer_exists", 1}, {"layer_x", 2}, {"layer_y", 2},
    {"layer_get_x", 1}, {"layer_get_y", 1}, {"layer_hspeed", 2}, {"layer_vspeed", 2}, {"layer_get_hspeed", 1},
    {"layer_get_vspeed", 1}, {"layer_get_flexpanel_node", 1}, {"layer_script_begin", 2}, {"layer_script_end", 2},
    {"layer_shader", 2}, {"layer_get_script_begin", 1}, {"layer_get_script_end", 1}, {"layer_get_shader", 1},
    {"layer_set_target_room", 1}, {"layer_get_target_room", 0}, {"layer_reset_target_room", 0},
    {"layer_get_all", 0}, {"layer_get_all_elements", 1}, {"layer_get_name", 1}, {"layer_depth", 2},
    {"layer_get_element_layer", 1}, {"layer_get_element_type", 1}, {"layer_element_move", 2},
    {"layer_force_draw_depth", 2}, {"layer_is_draw_depth_forced", 0}, {"layer_get_forced_depth", 0},
    {"layer_get_type", 1}, {"layer_background_get_id", 1}, {"layer_background_exists", 2},
    {"layer_background_create", 2}, {"layer_background_destroy", 1}, {"layer_background_visible", 2},
    {"layer_background_htiled", 2}, {"layer_background_vtiled", 2}, {"layer_background_xscale", 2},
    {"layer_background_yscale", 2}, {"layer_background_stretch", 2}, {"layer_background_blend", 2},
    {"layer_background_alpha", 2}, {"layer_background_index", 2}, {"layer_background_speed", 2},
    {"layer_background_sprite", 2}, {"layer_background_change", 2}, {"layer_background_get_visible", 1},
    {"layer_background_get_sprite", 1}, {"layer_background_get_htiled", 1}, {"layer_background_get_vtiled", 1},
    {"layer_background_get_xscale", 1}, {"layer_background_get_yscale", 1}, {"layer_background_get_stretch", 1},
    {"layer_background_get_blend", 1}, {"layer_background_get_alpha", 1}, {"layer_background_get_index", 1},
    {"layer_background_get_speed", 1}, {"layer_sprite_get_id", 2}, {"layer_sprite_exists", 2},
    {"layer_sprite_create", 4}, {"layer_sprite_destroy", 1}, {"layer_sprite_change", 2}, {"layer_sprite_index", 2},
    {"layer_sprite_speed", 2}, {"layer_sprite_xscale", 2}, {"layer_sprite_yscale", 2}, {"layer_sprite_angle", 2},
    {"layer_sprite_blend", 2}, {"layer_sprite_alpha", 2}, {"layer_sprite_x", 2}, {"layer_sprite_y", 2},
    {"layer_sprite_get_sprite", 1}, {"layer_sprite_get_index", 1}, {"layer_sprite_get_speed", 1},
    {"layer_sprite_get_xscale", 1}, {"layer_sprite_get_yscale", 1}, {"layer_sprite_get_angle", 1},
    {"layer_sprite_get_blend", 1}, {"layer_sprite_get_alpha", 1}, {"layer_sprite_get_x", 1},
    {"layer_sprite_get_y", 1}, {"instance_activate_layer", 1}, {"instance_deactivate_layer", 1},
    {"layer_tilemap_get_id", 1}, {"layer_tilemap_exists", 2}, {"layer_tilemap_get_colmask", 1},
    {"layer_tilemap_set_colmask", 2}, {"layer_tilemap_create", 6}, {"layer_tilemap_destroy", 1},
    {"tilemap_tileset", 2}, {"tilemap_x", 2}, {"tilemap_y", 2}, {"tilemap_set", 4}, {"tilemap_set_at_pixel", 4},
    {"tileset_get_texture", 1}, {"tileset_get_uvs", 1}, {"tileset_get_name", 1}, {"tileset_get_info", 1},
    {"tilemap_get_tileset", 1}, {"tilemap_get_tile_width", 1}, {"tilemap_get_tile_height", 1},
    {"tilemap_get_width", 1}, {"tilemap_get_height", 1}, {"tilemap_set_width", 1}, {"tilemap_set_height", 1},
    {"tilemap_get_x", 1}, {"tilemap_get_y", 1}, {"tilemap_get", 3}, {"tilemap_get_at_pixel", 3},
    {"tilemap_get_cell_x_at_pixel", 3}, {"tilemap_get_cell_y_at_pixel", 3}, {"tilemap_clear", 2},
    {"draw_tilemap", 3}, {"draw_tile", 5}, {"tilemap_set_global_mask", 1}, {"tilemap_get_global_mask", 0},
    {"tilemap_set_mask", 2}, {"tilemap_get_mask", 1}, {"tilemap_get_frame", 1}, {"tile_set_empty", 1},
    {"tile_set_index", 2}, {"tile_set_flip", 2}, {"tile_set_mirror", 2}, {"tile_set_rotate", 2},
    {"tile_get_empty", 1}, {"tile_get_index", 1}, {"tile_get_flip", 1}, {"tile_get_mirror", 1},
    {"tile_get_rotate", 1}, {"layer_tile_exists", 2}, {"layer_tile_create", 8}, {"layer_tile_destroy", 1},
    {"layer_tile_change", 2}, {"layer_tile_xscale", 2}, {"layer_tile_yscale", 2}, {"layer_tile_blend", 2},
    {"layer_tile_alpha", 2}, {"layer_tile_x", 2}, {"layer_tile_y", 2}, {"layer_tile_region", 5},
    {"layer_tile_visible", 2}, {"layer_tile_get_sprite", 1}, {"layer_tile_get_xscale", 1},
    {"layer_tile_get_yscale", 1}, {"layer_tile_get_blend", 1}, {"layer_tile_get_alpha", 1},
    {"layer_tile_get_x", 1}, {"layer_tile_get_y", 1}, {"layer_tile_get_region", 1}, {"layer_tile_get_visible", 1},
    {"layer_instance_get_instance", 1}, {"layer_sequence_create", 4}, {"layer_sequence_destroy", 1},
    {"layer_sequence_exists", 2}, {"layer_sequence_x", 2}, {"layer_sequence_y", 2}, {"layer_sequence_angle", 2},
    {"layer_sequence_xscale", 2}, {"layer_sequence_yscale", 2}, {"layer_sequence_alpha", 2},
    {"layer_sequence_blend", 2}, {"layer_sequence_headpos", 2}, {"layer_sequence_headdir", 2},
    {"layer_sequence_pause", 1}, {"layer_sequence_play", 1}, {"layer_sequence_speedscale", 2},
    {"layer_sequence_get_x", 1}, {"layer_sequence_get_y", 1}, {"layer_sequence_get_angle", 1},
    {"layer_sequence_get_xscale", 1}, {"layer_sequence_get_yscale", 1}, {"layer_sequence_get_headpos", 1},
    {"layer_sequence_get_headdir", 1}, {"layer_sequence_get_sequence", 1}, {"layer_sequence_get_instance", 1},
    {"layer_sequence_is_paused", 1}, {"layer_sequence_is_finished", 1}, {"layer_sequence_get_speedscale", 1},
    {"layer_sequence_get_length", 1}, {"sequence_instance_exists", 1}, {"layer_particle_xscale", 2},
    {"layer_particle_yscale", 2}, {"layer_particle_angle", 2}, {"layer_particle_blend", 2},
    {"layer_particle_alpha", 2}, {"layer_particle_x", 2}, {"layer_particle_y", 2}, {"layer_particle_get_id", 2},
    {"layer_particle_get_instance", 1}, {"layer_particle_get_system", 1}, {"layer_particle_get_xscale", 1},
    {"layer_particle_get_yscale", 1}, {"layer_particle_get_angle", 1}, {"layer_particle_get_blend", 1},
    {"layer_particle_get_alpha", 1}, {"layer_particle_get_x", 1}, {"layer_particle_get_y", 1},
    {"layer_text_get_id", 2}, {"layer_text_exists", 2}, {"layer_text_create", 5}, {"layer_text_destroy", 1},
    {"layer_text_x", 2}, {"layer_text_y", 2}, {"layer_text_angle", 2}, {"layer_text_xscale", 2},
    {"layer_text_yscale", 2}, {"layer_text_blend", 2}, {"layer_text_alpha", 2}, {"layer_text_font", 2},
    {"layer_text_xorigin", 2}, {"layer_text_yorigin", 2}, {"layer_text_origin", 2}, {"layer_text_text", 2},
    {"layer_text_halign", 2}, {"layer_text_valign", 2}, {"layer_text_charspacing", 2},
    {"layer_text_linespacing", 2}, {"layer_text_paragraphspacing", 2}, {"layer_text_framew", 2},
    {"layer_text_frameh", 2}, {"layer_text_wrap", 2}, {"layer_text_wrapmode", 2}, {"layer_text_get_x", 1},
    {"layer_text_get_y", 1}, {"layer_text_get_xscale", 1}, {"layer_text_get_yscale", 1},
    {"layer_text_get_angle", 1}, {"layer_text_get_blend", 1}, {"layer_text_get_alpha", 1},
    {"layer_text_get_font", 1}, {"layer_text_get_xorigin", 1}, {"layer_text_get_yorigin", 1},
    {"layer_text_get_origin", 1}, {"layer_text_get_text", 1}, {"layer_text_get_halign", 1},
    {"layer_text_get_valign", 1}, {"layer_text_get_charspacing", 1}, {"layer_text_get_linespacing", 1},
    {"layer_text_get_paragraphspacing", 1}, {"layer_text_get_framew", 1}, {"layer_text_get_frameh", 1},
    {"layer_text_get_wrap", 1}, {"layer_text_get_wrapmode", 1},
};
// Catches a row that was lost or added by accident. It cannot notice two rows that changed places
// or a misspelt name.
static_assert(sizeof kLayerOrder / sizeof kLayerOrder[0] == 253, "the layer family registers 253 names");

// Finds the body for a name by searching the five tables one after the other. The first match
// wins, so a name present in two tables is served by the earlier one. The search is linear, which
// is acceptable because it is done only while registering.
BuiltinFunction LayerFamily_FindBody(const char* name) {
  using Rows = const LayerBuiltinRow* (*)(int32_t*);
  for (Rows rows : {&LayerFunctions_Rows, &LayerElementFunctions_Rows, &Tilemap_Rows, &ParticleElementFunctions_Rows,
                    &LayerSequenceFunctions_Rows}) {
    int32_t count = 0;
    const LayerBuiltinRow* r = rows(&count);
    for (int32_t i = 0; i < count; ++i) {
      if (std::strcmp(r[i].name, name) == 0) return r[i].function;
    }
  }
  // Null is an expected answer: Layer_RegisterBuiltins then registers the name as not available.
  return nullptr;
}

}  // namespace

// ---- Shared helpers ---------------------------------------------------------------------------------

void LayerFn_SetRef(RValue& result, int32_t type, int32_t index) {
  // Releases what the result held before its fields are overwritten. Callers use this to replace a
  // placeholder as well, so it may run twice on one result in the same call.
  RValue_Free(&result);
  result.v64 = RefValue_Make(type, index);
  result.flags = 0;
  result.kind = VALUE_REF;
}

// Demands the exact count and reports the error itself, so callers only have to return on false.
// They store their failure value beforehand, as nothing is written to a result here.
bool LayerFn_CountIs(int argc, int wanted, const char* name) {
  if (argc == wanted) return true;
  Error_Show("%s() - wrong number of arguments", name);
  return false;
}

CLayerElement* LayerFn_Element(RValue* args, int32_t type) {
  CRoom* room = CLayerManager::GetTargetRoom();
  if (room == nullptr) return nullptr;
  CLayerElement* e = CLayerManager::GetElementFromID(room, QnGetInt32(args, 0));
  // An element of another type is treated like a missing one. That is what lets callers cast the
  // answer straight to the class belonging to the type they asked for.
  return e != nullptr && e->type == type ? e : nullptr;
}

// The silent lookup behind most layer arguments, always against the target room. The position n is
// usually 0; layer_element_move uses 1 for its target.
CLayer* LayerFn_Layer(RValue* args, int n) { return Layer_FromArgument(CLayerManager::GetTargetRoom(), args, n); }

int32_t LayerFn_AddElement(CRoom* room, CLayer* layer, CLayerElement* element) {
  // The id is given before the element is linked in, so it is never listed without one. Activation
  // comes last and only in the running room; in another room the element is just stored. The
  // caller gets the id to pass on to the script.
  element->id = CLayerManager::NextElementId();
  CLayerManager::InsertElement(room, layer, element, false);
  if (room == CurrentRoom) CLayerManager::ActivateInserted(room, layer, element);
  return element->id;
}

void LayerFn_Exists(RValue& result, int argc, RValue* args, const char* name, int32_t type) {
  RValue_SetReal(&result, 0);
  if (!LayerFn_CountIs(argc, 2, name)) return;
  CLayer* l = LayerFn_Layer(args, 0);
  if (l == nullptr) return;
  const int32_t id = QnGetInt32(args, 1);
  for (CLayerElement* e = l->first; e != nullptr; e = e->next) {
    if (e->id != id) continue;
    // Ids are not shared between elements, so the walk ends at the first match even if its type is
    // wrong. If id 57 is a sprite on this layer, asking for a tilemap with id 57 answers 0.
    if (e->type == type) RValue_SetReal(&result, 1);
    return;
  }
}

void LayerFn_GetIdByName(RValue& result, int argc, RValue* args, const char* name, int32_t type) {
  RValue_SetReal(&result, -1);
  if (!LayerFn_CountIs(argc, 2, name)) return;
  CLayer* l = LayerFn_Layer(args, 0);
  if (l == nullptr) return;
  const char* wanted = QnGetString(args, 1);
  if (wanted == nullptr) return;
  for (CLayerElement* e = l->first; e != nullptr; e = e->next) {
    // Names are compared without regard to case, so "floor" finds "Floor". Elements without a name
    // are stepped over, since strcasecmp must not be given null.
    if (e->name == nullptr || strcasecmp(e->name, wanted) != 0) continue;
    // The first element with the name decides. If its type is not the wanted one the answer stays
    // -1, and a later element of the same name is not looked at.
    if (e->type == type) RValue_SetReal(&result, e->id);
    return;
  }
}

// ---- Family ------------------------------------------------------------------------------------------

const LayerBuiltinRow* LayerFunctions_Rows(int32_t* count) {
  *count = static_cast<int32_t>(sizeof kLayerFunctionRows / sizeof kLayerFunctionRows[0]);
  return kLayerFunctionRows;
}

// Gives out the live state, not a copy: a change made through the reference affects the next
// draw_tile or draw_tilemap, and a later layer_force_draw_depth shows through it.
LayerDrawDepth& Layer_ForcedDepth() { return LayerFamily_State().forced; }

void LayerFunctions_Reset() {
  // Assigns a fresh state over the old one, so references from Layer_ForcedDepth stay good and
  // read the defaults. The target room is kept by CLayerManager and needs its own reset below.
  LayerFamily_State() = LayerFamilyState();
  CLayerManager::SetTargetRoomIndex(-1);
}

void Layer_RegisterBuiltins() {
  // Walks the order table and not the tables of bodies, which makes the registration order
  // independent of where a body is defined.
  for (const LayerOrderRow& row : kLayerOrder) {
    if (BuiltinFunction f = LayerFamily_FindBody(row.name)) {
      Function_Add(row.name, f, row.argCount);
    } else {
      // A name without a body is still registered, with its argument count. Leaving it out would
      // shift the index of each name after it.
      Function_AddNotAvailable(row.name, row.argCount);
    }
  }
}
