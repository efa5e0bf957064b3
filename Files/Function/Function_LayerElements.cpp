// Function_LayerElements: the built-ins of the element families that scripts place on layers
// without an instance: backgrounds, sprites, text items and single tiles, and the tile-set
// texture queries registered with them. tileset_get_name and tileset_get_info are registered here
// too, with the room family's bodies (Function_Room).
//
// Owns: nothing; the elements are the layer core's records, found by id in the target room.
// Does not: draw or animate elements (Room_Draw, the room's layer step), nor lay out elements owned
// by UI layers (their position and scale belong to the UI layer).
// Threads: main thread only.
//
// Each body writes its first default, checks its count (unless it takes any count), writes its
// second default, then finds the element; an element waiting to be destroyed carries 0x10000 in
// its type word and so is found by none of them.
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "Files/UI/UILayer_List.h"
#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Operators.h"
#include "Files/Code/Code_Utility.h"
#include "Files/Code/ObjectModel.h"
#include "Files/Code/QnObject.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Function/Function_Room.h"
#include "Files/Graphics/Graphics_Font.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Tilemaps.h"
#include "Files/Sprite/Sprite.h"
#include "Platform/MemoryManager.h"

namespace {

// ---- Shared forms -------------------------------------------------------------------------------

// A field of a record read from or written with the getter of its type: floats as floats,
// colours as the 32 bits of an int32, flags as bools, other integers as int32.
template <typename T>
T LayerElem_ReadArg(RValue* args, int n) {
  // The field's own type picks the getter at compile time, so a setter and its field cannot
  // disagree about the conversion. A field of a type not listed here falls to the last branch and
  // is read as an int32.
  if constexpr (std::is_same_v<T, float>) {
    return QnGetFloat(args, n);
  } else if constexpr (std::is_same_v<T, uint32_t>) {
    // The cast keeps the bit pattern: a script value of -1 is stored as 0xFFFFFFFF, which
    // LayerElem_AsReal later hands back as 4294967295, not as -1.
    return static_cast<uint32_t>(QnGetInt32(args, n));
  } else if constexpr (std::is_same_v<T, bool>) {
    return QnGetBool(args, n);
  } else {
    return QnGetInt32(args, n);
  }
}

// Colours read back unsigned, flags as 0 or 1, the rest widened.
template <typename T>
double LayerElem_AsReal(T value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value ? 1.0 : 0.0;
  } else {
    // Integers of 32 bits fit a double without loss. A float widens exactly too, but what it held
    // was already rounded: a script that stores 0.1 reads back about 0.1000000015.
    return static_cast<double>(value);
  }
}

// The wording and the two defaults of one built-in, passed to LayerElem_Set and LayerElem_Get.
// Setters use just the first default; the second matters to getters, where it is the answer for a
// missing element. Leaving out checkCount keeps the count check on; the text position getters turn
// it off.
struct LayerElemForm {
  const char* name;     // as the count report names it
  double first;         // written before the count check
  double second;        // written after it
  bool checkCount = true;
};

// The element of argument 0, when the count allows reading it.
template <typename E>
E* LayerElem_Find(int argc, RValue* args, int32_t type) {
  // Needed for the built-ins that skip the count check: with no arguments there is no args[0] to
  // read an id from.
  if (argc < 1) return nullptr;
  // The downcast holds because LayerFn_Element answers an element whose type word is exactly the
  // type asked for. The caller must pair E with its own type constant, since nothing here checks
  // that they match.
  return static_cast<E*>(LayerFn_Element(args, type));
}

// The shared body of the plain setters. T is deduced from the member pointer, so naming the field
// is enough to choose the conversion of argument 1.
template <typename E, typename T>
void LayerElem_Set(RValue& result, int argc, RValue* args, const LayerElemForm& f, int32_t type, T E::*field) {
  // A setter's result stays at this default even when the store succeeds, so a script cannot tell
  // success from a missing element by it.
  RValue_SetReal(&result, f.first);
  if (f.checkCount && !LayerFn_CountIs(argc, 2, f.name)) return;
  E* e = LayerElem_Find<E>(argc, args, type);
  // The second count test covers forms that skip the check above, where argument 1 might be
  // absent.
  if (e != nullptr && argc >= 2) e->*field = LayerElem_ReadArg<T>(args, 1);
}

// The shared body of the plain getters, with three outcomes: a wrong count leaves the first
// default, a missing element leaves the second, and a found one gives the field. For
// layer_sprite_get_xscale these are -1, 1 and the stored scale.
template <typename E, typename T>
void LayerElem_Get(RValue& result, int argc, RValue* args, const LayerElemForm& f, int32_t type, T E::*field) {
  RValue_SetReal(&result, f.first);
  if (f.checkCount && !LayerFn_CountIs(argc, 1, f.name)) return;
  // Written after the count check and before the lookup, so from here on a failed lookup needs no
  // handling of its own.
  RValue_SetReal(&result, f.second);
  if (E* e = LayerElem_Find<E>(argc, args, type)) RValue_SetReal(&result, LayerElem_AsReal(e->*field));
}

// The shared destroy of the element families: any element type, deferred in the running room.
void LayerElem_Destroy(RValue& result, int argc, RValue* args, const char* name) {
  // The result is -1 whether or not an element was destroyed.
  RValue_SetReal(&result, -1);
  if (!LayerFn_CountIs(argc, 1, name)) return;
  // The id goes straight to the layer core without a type check, so layer_sprite_destroy given the
  // id of a tile destroys that tile.
  LayerElement_DestroyByID(QnGetInt32(args, 0));
}

// Creation's front: the count and the layer; null (after the report) when the built-in stops.
CLayer* LayerElem_CreateLayer(RValue& result, int argc, RValue* args, int wanted, const char* countName) {
  // This -1 is the answer of a failed creation; the callers overwrite it with the new id as their
  // last step.
  RValue_SetReal(&result, -1);
  // A wrong count and a missing layer both come back as null, which is why the create built-ins
  // test argc again before they report a missing layer.
  if (!LayerFn_CountIs(argc, wanted, countName)) return nullptr;
  return LayerFn_Layer(args, 0);
}

// ---- Backgrounds ----------------------------------------------------------------------------------

LayerBackgroundData* LayerBack_Find(int argc, RValue* args) {
  auto* e = LayerElem_Find<CLayerBackgroundElement>(argc, args, kLayerElementBackground);
  // A background keeps its settings in a separate record behind the element. An element whose
  // record is null is treated by the callers like an element that was not found.
  return e != nullptr ? e->data : nullptr;
}

// The background counterpart of LayerElem_Set: the field belongs to LayerBackgroundData, not to
// the element, so the generic setter cannot reach it. The result is -1 on success as well.
template <typename T>
void LayerBack_Set(RValue& result, int argc, RValue* args, const char* name, T LayerBackgroundData::*field) {
  RValue_SetReal(&result, -1);
  if (!LayerFn_CountIs(argc, 2, name)) return;
  if (LayerBackgroundData* d = LayerBack_Find(argc, args)) d->*field = LayerElem_ReadArg<T>(args, 1);
}

// The background counterpart of LayerElem_Get. The first default is fixed at -1 for a wrong count,
// while def answers for a missing element.
template <typename T>
void LayerBack_Get(RValue& result, int argc, RValue* args, const char* name, double def, T LayerBackgroundData::*field) {
  RValue_SetReal(&result, -1);
  if (!LayerFn_CountIs(argc, 1, name)) return;
  RValue_SetReal(&result, def);
  if (LayerBackgroundData* d = LayerBack_Find(argc, args)) RValue_SetReal(&result, LayerElem_AsReal(d->*field));
}

// Builds a background element and its settings record, then puts it on the layer. Arguments are
// the layer and the sprite; the answer is the new element's id, or -1.
LAYER_BUILTIN(F_LayerBackgroundCreate) {
  CLayer* l = LayerElem_CreateLayer(result, argc, args, 2, "layer_background_create");
  // A wrong count has already been reported by LayerElem_CreateLayer; leaving here keeps it from
  // also being reported as a missing layer.
  if (argc != 2) return;
  if (l == nullptr) {
    Error_Show("layer_background_create() - could not find specified layer in current room");
    return;
  }
  auto* e = static_cast<CLayerBackgroundElement*>(CLayerManager::NewElement(kLayerElementBackground));
  auto* d = new LayerBackgroundData;
  // Fields not assigned here, such as tiling, stretch and scale, keep the defaults of
  // LayerBackgroundData.
  d->visible = true;
  d->sprite_index = QnGetInt32(args, 1);
  d->blendColour = 0xFFFFFFFFu;
  d->blendAlpha = 1.0f;
  d->image_speed = 1.0f;
  // The record must be attached before LayerFn_AddElement, which activates the element at once
  // when the target room is the running one.
  e->data = d;
  RValue_SetReal(&result, LayerFn_AddElement(CLayerManager::GetTargetRoom(), l, e));
}

LAYER_BUILTIN(F_LayerBackgroundDestroy) { LayerElem_Destroy(result, argc, args, "layer_background_destroy"); }

LAYER_BUILTIN(F_LayerBackgroundExists) {
  LayerFn_Exists(result, argc, args, "layer_background_exists", kLayerElementBackground);
}

// Takes a layer, not an element, and answers the id of the background that stands for it, or -1
// when the layer is missing or holds no background.
LAYER_BUILTIN(F_LayerBackgroundGetId) {
  RValue_SetReal(&result, -1);
  if (!LayerFn_CountIs(argc, 1, "layer_background_get_id")) return;
  CLayer* l = LayerFn_Layer(args, 0);
  if (l == nullptr) return;
  // The background named like its layer wins; else the last background of the layer.
  if (l->name != nullptr) {
    // The comparison ignores case, so a layer named Sky matches an element named sky. Unnamed
    // elements are passed over.
    for (CLayerElement* e = l->first; e != nullptr; e = e->next) {
      if (e->name == nullptr || strcasecmp(e->name, l->name) != 0) continue;
      if (e->type == kLayerElementBackground) {
        RValue_SetReal(&result, e->id);
        return;
      }
      // The first element with the layer's name settles this search even if it is no background.
      // With a sprite named like the layer and backgrounds 5 and 9 after it, the search stops at
      // the sprite and the walk below answers 9.
      break;
    }
  }
  // Walks from the end of the list, so among several backgrounds the one placed last on the layer
  // is chosen.
  for (CLayerElement* e = l->last; e != nullptr; e = e->prev) {
    if (e->type == kLayerElementBackground) {
      RValue_SetReal(&result, e->id);
      return;
    }
  }
}

// These setters differ just in the record field they name; its type decides how argument 1 is
// read, so flags, scales and colours need no code of their own.
LAYER_BUILTIN(F_LayerBackgroundVisible) { LayerBack_Set(result, argc, args, "layer_background_visible", &LayerBackgroundData::visible); }
LAYER_BUILTIN(F_LayerBackgroundHTiled) { LayerBack_Set(result, argc, args, "layer_background_htiled", &LayerBackgroundData::htiled); }
LAYER_BUILTIN(F_LayerBackgroundVTiled) { LayerBack_Set(result, argc, args, "layer_background_vtiled", &LayerBackgroundData::vtiled); }
LAYER_BUILTIN(F_LayerBackgroundXScale) { LayerBack_Set(result, argc, args, "layer_background_xscale", &LayerBackgroundData::xscale); }
LAYER_BUILTIN(F_LayerBackgroundYScale) { LayerBack_Set(result, argc, args, "layer_background_yscale", &LayerBackgroundData::yscale); }
LAYER_BUILTIN(F_LayerBackgroundStretch) { LayerBack_Set(result, argc, args, "layer_background_stretch", &LayerBackgroundData::stretch); }
LAYER_BUILTIN(F_LayerBackgroundBlend) { LayerBack_Set(result, argc, args, "layer_background_blend", &LayerBackgroundData::blendColour); }
LAYER_BUILTIN(F_LayerBackgroundAlpha) { LayerBack_Set(result, argc, args, "layer_background_alpha", &LayerBackgroundData::blendAlpha); }
LAYER_BUILTIN(F_LayerBackgroundSpeed) { LayerBack_Set(result, argc, args, "layer_background_speed", &LayerBackgroundData::image_speed); }

// Kept apart from LayerBack_Set because the value is wrapped before it is stored.
LAYER_BUILTIN(F_LayerBackgroundIndex) {
  RValue_SetReal(&result, -1);
  if (!LayerFn_CountIs(argc, 2, "layer_background_index")) return;
  LayerBackgroundData* d = LayerBack_Find(argc, args);
  if (d == nullptr) return;
  // The wrap uses the frame count of the sprite the background has now. A script that changes both
  // should set the sprite first, otherwise the index is wrapped to the old sprite's frames.
  d->image_index = FloatWrap(QnGetFloat(args, 1), static_cast<float>(Layer_SpriteFrameCount(d->sprite_index)));
}

// Serves both layer_background_sprite and layer_background_change, which share this body in the
// table.
LAYER_BUILTIN(F_LayerBackgroundSprite) {
  RValue_SetReal(&result, -1);
  if (!LayerFn_CountIs(argc, 2, "layer_background_sprite")) return;
  LayerBackgroundData* d = LayerBack_Find(argc, args);
  if (d == nullptr) return;
  // The argument is read as a sprite reference and reduced to its index. image_index is left as it
  // was and is not wrapped again to the new sprite's frame count.
  d->sprite_index = RefValue_IndexOf(QnGetRefValue(args, 1, kRefTypeSprite, false));
}

// The number in each of these calls is the answer for a missing background. It can be an ordinary
// value, as the 1 for visible is, so existence has to be asked with layer_background_exists.
LAYER_BUILTIN(F_LayerBackgroundGetVisible) { LayerBack_Get(result, argc, args, "layer_background_get_visible", 1, &LayerBackgroundData::visible); }
LAYER_BUILTIN(F_LayerBackgroundGetHTiled) { LayerBack_Get(result, argc, args, "layer_background_get_htiled", 0, &LayerBackgroundData::htiled); }
LAYER_BUILTIN(F_LayerBackgroundGetVTiled) { LayerBack_Get(result, argc, args, "layer_background_get_vtiled", 0, &LayerBackgroundData::vtiled); }
LAYER_BUILTIN(F_LayerBackgroundGetXScale) { LayerBack_Get(result, argc, args, "layer_background_get_xscale", 1, &LayerBackgroundData::xscale); }
LAYER_BUILTIN(F_LayerBackgroundGetYScale) { LayerBack_Get(result, argc, args, "layer_background_get_yscale", 1, &LayerBackgroundData::yscale); }
LAYER_BUILTIN(F_LayerBackgroundGetStretch) { LayerBack_Get(result, argc, args, "layer_background_get_stretch", 0, &LayerBackgroundData::stretch); }
LAYER_BUILTIN(F_LayerBackgroundGetBlend) { LayerBack_Get(result, argc, args, "layer_background_get_blend", 0, &LayerBackgroundData::blendColour); }
LAYER_BUILTIN(F_LayerBackgroundGetAlpha) { LayerBack_Get(result, argc, args, "layer_background_get_alpha", 0, &LayerBackgroundData::blendAlpha); }
LAYER_BUILTIN(F_LayerBackgroundGetIndex) { LayerBack_Get(result, argc, args, "layer_background_get_index", -1, &LayerBackgroundData::image_index); }
LAYER_BUILTIN(F_LayerBackgroundGetSpeed) { LayerBack_Get(result, argc, args, "layer_background_get_speed", 0, &LayerBackgroundData::image_speed); }

// Answers a sprite reference instead of a real, so it cannot go through LayerBack_Get. A wrong
// count and a missing background both give the reference with index -1.
LAYER_BUILTIN(F_LayerBackgroundGetSprite) {
  LayerFn_SetRef(result, kRefTypeSprite, -1);
  if (!LayerFn_CountIs(argc, 1, "layer_background_get_sprite")) return;
  if (LayerBackgroundData* d = LayerBack_Find(argc, args)) LayerFn_SetRef(result, kRefTypeSprite, d->sprite_index);
}

// ---- Sprite elements ------------------------------------------------------------------------------

using SpriteEl = CLayerSpriteElement;

// Fixes the type and the defaults for sprite setters; they answer -1 after a successful store too.
template <typename T>
void LayerSprite_Set(RValue& result, int argc, RValue* args, const char* name, T SpriteEl::*field) {
  LayerElem_Set(result, argc, args, {name, -1, -1}, kLayerElementSprite, field);
}

// Fixes the type and the wrong-count answer of -1 for sprite getters; second is what a missing
// sprite element reads as.
template <typename T>
void LayerSprite_Get(RValue& result, int argc, RValue* args, const char* name, double second, T SpriteEl::*field) {
  LayerElem_Get(result, argc, args, {name, -1, second}, kLayerElementSprite, field);
}

// Arguments are layer, x, y and sprite. The element is filled in completely before it joins the
// layer, because joining a layer of the running room activates it.
LAYER_BUILTIN(F_LayerSpriteCreate) {
  CLayer* l = LayerElem_CreateLayer(result, argc, args, 4, "layer_sprite_create");
  // Null with the right count can then mean one thing, that the layer was not found.
  if (argc != 4) return;
  if (l == nullptr) {
    Error_Show("layer_sprite_create() - could not find specified layer in current room\n");
    return;
  }
  CLayerSpriteElement* e = CLayerManager::NewSpriteElement();
  // Stored as given, with no test that such a sprite exists. The remaining fields keep what
  // NewSpriteElement gave them.
  e->sprite_index = QnGetInt32(args, 3);
  e->x = QnGetFloat(args, 1);
  e->y = QnGetFloat(args, 2);
  RValue_SetReal(&result, LayerFn_AddElement(CLayerManager::GetTargetRoom(), l, e));
}

LAYER_BUILTIN(F_LayerSpriteDestroy) { LayerElem_Destroy(result, argc, args, "layer_sprite_destroy"); }
LAYER_BUILTIN(F_LayerSpriteExists) { LayerFn_Exists(result, argc, args, "layer_sprite_exists", kLayerElementSprite); }
LAYER_BUILTIN(F_LayerSpriteGetId) { LayerFn_GetIdByName(result, argc, args, "layer_sprite_get_id", kLayerElementSprite); }

// Replaces the sprite index and nothing else: the frame, speed and scales of the element carry
// over to the new sprite.
LAYER_BUILTIN(F_LayerSpriteChange) { LayerSprite_Set(result, argc, args, "layer_sprite_change", &SpriteEl::sprite_index); }
LAYER_BUILTIN(F_LayerSpriteSpeed) { LayerSprite_Set(result, argc, args, "layer_sprite_speed", &SpriteEl::image_speed); }
LAYER_BUILTIN(F_LayerSpriteXScale) { LayerSprite_Set(result, argc, args, "layer_sprite_xscale", &SpriteEl::image_xscale); }
LAYER_BUILTIN(F_LayerSpriteYScale) { LayerSprite_Set(result, argc, args, "layer_sprite_yscale", &SpriteEl::image_yscale); }
LAYER_BUILTIN(F_LayerSpriteAngle) { LayerSprite_Set(result, argc, args, "layer_sprite_angle", &SpriteEl::image_angle); }
LAYER_BUILTIN(F_LayerSpriteBlend) { LayerSprite_Set(result, argc, args, "layer_sprite_blend", &SpriteEl::image_blend); }
LAYER_BUILTIN(F_LayerSpriteAlpha) { LayerSprite_Set(result, argc, args, "layer_sprite_alpha", &SpriteEl::image_alpha); }

// Sprite records carry no frames track yet, so every sprite keeps the index as given and the
// room's layer step wraps it.
LAYER_BUILTIN(F_LayerSpriteIndex) {
  // Answers 0 where the other sprite field setters answer -1, hence the direct call instead of
  // LayerSprite_Set.
  LayerElem_Set(result, argc, args, {"layer_sprite_index", 0, 0}, kLayerElementSprite, &SpriteEl::image_index);
}

// An element owned by a UI layer is placed by that layer's layout; moving it is the UI layer's.
template <typename E>
void LayerElem_SetPosition(RValue& result, int argc, RValue* args, int32_t type, float E::*field) {
  // The answer is 0 in every case, and no wrong count is reported.
  RValue_SetReal(&result, 0);
  // Fewer than two arguments stop here silently; extra ones are ignored.
  E* e = argc >= 2 ? LayerElem_Find<E>(argc, args, type) : nullptr;
  if (e == nullptr) return;
  // The element counts as UI-owned when it has a UI record and sits on a layer that is not a plain
  // room layer. If any of the three tests fails, the value is stored directly.
  const bool uiOwned = e->ui_element != nullptr && e->layer != nullptr && e->layer->type != kLayerTypeRoom;
  if (!uiOwned) {
    e->*field = QnGetFloat(args, 1);
    return;
  }
  // Comparing member pointers tells which axis was asked for, so one body serves x, y and the text
  // scales.
  const bool isX = field == &E::x;
  // For a UI-owned element, any field other than x or y is left unchanged. This is the path
  // layer_text_xscale and layer_text_yscale take on such an element.
  if (!isX && field != &E::y) return;
  // The layout places the element: lay its UI layer out, then move the element's offset by the
  // change asked of its placed position.
  UILayer_Relayout(UILayer_FindByRoomLayer(e->layer));
  auto* ui = static_cast<vl::uilayer::UILayerElement*>(e->ui_element);
  // Must be read after the relayout, so that the change is measured from an up-to-date position.
  // With x placed at 100 and offsetX at 10, asking for 130 gives a change of 30, which makes
  // offsetX 40 and x 130.
  const float change = QnGetFloat(args, 1) - e->*field;
  (isX ? ui->offsetX : ui->offsetY) += change;
  // Moves the placed position along with the offset, so a getter called right afterwards sees the
  // requested value without waiting for another layout.
  e->*field += change;
}

// Position goes through LayerElem_SetPosition and not LayerSprite_Set, since a direct store would
// leave the offset of a UI-owned element unchanged.
LAYER_BUILTIN(F_LayerSpriteX) { LayerElem_SetPosition(result, argc, args, kLayerElementSprite, &SpriteEl::x); }
LAYER_BUILTIN(F_LayerSpriteY) { LayerElem_SetPosition(result, argc, args, kLayerElementSprite, &SpriteEl::y); }

// A missing element reads as the number given here, a wrong count as -1. For the sprite and the
// index both are -1, so those two cases look the same to a script.
LAYER_BUILTIN(F_LayerSpriteGetSprite) { LayerSprite_Get(result, argc, args, "layer_sprite_get_sprite", -1, &SpriteEl::sprite_index); }
LAYER_BUILTIN(F_LayerSpriteGetIndex) { LayerSprite_Get(result, argc, args, "layer_sprite_get_index", -1, &SpriteEl::image_index); }
LAYER_BUILTIN(F_LayerSpriteGetSpeed) { LayerSprite_Get(result, argc, args, "layer_sprite_get_speed", 0, &SpriteEl::image_speed); }
LAYER_BUILTIN(F_LayerSpriteGetXScale) { LayerSprite_Get(result, argc, args, "layer_sprite_get_xscale", 1, &SpriteEl::image_xscale); }
LAYER_BUILTIN(F_LayerSpriteGetYScale) { LayerSprite_Get(result, argc, args, "layer_sprite_get_yscale", 1, &SpriteEl::image_yscale); }
LAYER_BUILTIN(F_LayerSpriteGetAngle) { LayerSprite_Get(result, argc, args, "layer_sprite_get_angle", 0, &SpriteEl::image_angle); }
LAYER_BUILTIN(F_LayerSpriteGetBlend) { LayerSprite_Get(result, argc, args, "layer_sprite_get_blend", 0, &SpriteEl::image_blend); }
LAYER_BUILTIN(F_LayerSpriteGetAlpha) { LayerSprite_Get(result, argc, args, "layer_sprite_get_alpha", 0, &SpriteEl::image_alpha); }
// Reads the placed position straight from the element; unlike the setter it does not lay out the
// UI layer first.
LAYER_BUILTIN(F_LayerSpriteGetX) { LayerSprite_Get(result, argc, args, "layer_sprite_get_x", 0, &SpriteEl::x); }
LAYER_BUILTIN(F_LayerSpriteGetY) { LayerSprite_Get(result, argc, args, "layer_sprite_get_y", 0, &SpriteEl::y); }

// ---- Text items -----------------------------------------------------------------------------------

using TextEl = CLayerTextElement;
// Mask of one alignment code. The alignment word holds the horizontal code in bits 0 to 7 and the
// vertical one in bits 8 to 15.
constexpr uint32_t kTextAlignByte = 0xFF;

// For text fields that need no UI handling and no special conversion. Position and scale, the
// font, the text and the two alignments have bodies of their own.
template <typename T>
void LayerText_Set(RValue& result, int argc, RValue* args, const char* name, T TextEl::*field) {
  LayerElem_Set(result, argc, args, {name, -1, -1}, kLayerElementText, field);
}

template <typename T>
void LayerText_Get(RValue& result, int argc, RValue* args, const char* name, double second, T TextEl::*field) {
  LayerElem_Get(result, argc, args, {name, -1, second}, kLayerElementText, field);
}

// A font index past the font slots is reported by the getter and stored all the same.
int32_t LayerText_FontArg(RValue* args, int n) { return QnGetRef(args, n, kRefTypeFont, Font_Count(), nullptr, false, false); }

// Gives the element its own heap copy of the text; null is stored as an empty string, so after
// this call the element's text is not null.
void LayerText_SetText(CLayerTextElement* e, const char* text) {
  // Copied before the old text is freed, so the call also works when the new text points into the
  // old one.
  char* copy = MemoryManager_Required(strdup(text != nullptr ? text : ""));
  // Text that lies in the loaded game data was not allocated with strdup and must not be passed to
  // free; IsInWAD tells the two apart.
  if (e->text != nullptr && !IsInWAD(e->text)) std::free(const_cast<char*>(e->text));
  e->text = copy;
}

// Arguments are layer, x, y, font and text. Its messages say layer_textitem_create, while scripts
// reach it under the registered name layer_text_create.
LAYER_BUILTIN(F_LayerTextCreate) {
  CLayer* l = LayerElem_CreateLayer(result, argc, args, 5, "layer_textitem_create");
  // The wrong count was already reported under the same name, so the missing-layer message is
  // skipped.
  if (argc != 5) return;
  if (l == nullptr) {
    Error_Show("layer_textitem_create() - could not find specified layer in current room\n");
    return;
  }
  CLayerTextElement* e = CLayerManager::NewTextElement();
  e->font_index = LayerText_FontArg(args, 3);
  e->x = QnGetFloat(args, 1);
  e->y = QnGetFloat(args, 2);
  // Goes through LayerText_SetText so that the element owns its text from the start and later
  // changes can free it.
  LayerText_SetText(e, QnGetString(args, 4));
  RValue_SetReal(&result, LayerFn_AddElement(CLayerManager::GetTargetRoom(), l, e));
}

LAYER_BUILTIN(F_LayerTextDestroy) { LayerElem_Destroy(result, argc, args, "layer_text_destroy"); }
LAYER_BUILTIN(F_LayerTextExists) { LayerFn_Exists(result, argc, args, "layer_text_exists", kLayerElementText); }
LAYER_BUILTIN(F_LayerTextGetId) { LayerFn_GetIdByName(result, argc, args, "layer_text_get_id", kLayerElementText); }

// These four answer 0 and accept any count without a report, unlike the text setters below, which
// answer -1 and report a count other than 2.
LAYER_BUILTIN(F_LayerTextX) { LayerElem_SetPosition(result, argc, args, kLayerElementText, &TextEl::x); }
LAYER_BUILTIN(F_LayerTextY) { LayerElem_SetPosition(result, argc, args, kLayerElementText, &TextEl::y); }
// On a UI-owned text item this call changes nothing, because LayerElem_SetPosition lets just x and
// y through there.
LAYER_BUILTIN(F_LayerTextXScale) { LayerElem_SetPosition(result, argc, args, kLayerElementText, &TextEl::xscale); }
LAYER_BUILTIN(F_LayerTextYScale) { LayerElem_SetPosition(result, argc, args, kLayerElementText, &TextEl::yscale); }
// From here to the wrap mode each body stores one field as converted; the value is not limited to
// a range, and the element's other fields are untouched.
LAYER_BUILTIN(F_LayerTextAngle) { LayerText_Set(result, argc, args, "layer_text_angle", &TextEl::angle); }
LAYER_BUILTIN(F_LayerTextBlend) { LayerText_Set(result, argc, args, "layer_text_blend", &TextEl::blend); }
LAYER_BUILTIN(F_LayerTextAlpha) { LayerText_Set(result, argc, args, "layer_text_alpha", &TextEl::alpha); }
LAYER_BUILTIN(F_LayerTextXOrigin) { LayerText_Set(result, argc, args, "layer_text_xorigin", &TextEl::xorigin); }
LAYER_BUILTIN(F_LayerTextYOrigin) { LayerText_Set(result, argc, args, "layer_text_yorigin", &TextEl::yorigin); }
LAYER_BUILTIN(F_LayerTextOrigin) { LayerText_Set(result, argc, args, "layer_text_origin", &TextEl::origin); }
LAYER_BUILTIN(F_LayerTextCharSpacing) { LayerText_Set(result, argc, args, "layer_text_charspacing", &TextEl::charspacing); }
LAYER_BUILTIN(F_LayerTextLineSpacing) { LayerText_Set(result, argc, args, "layer_text_linespacing", &TextEl::linespacing); }
LAYER_BUILTIN(F_LayerTextParagraphSpacing) {
  LayerText_Set(result, argc, args, "layer_text_paragraphspacing", &TextEl::paragraphspacing);
}
LAYER_BUILTIN(F_LayerTextFrameW) { LayerText_Set(result, argc, args, "layer_text_framew", &TextEl::framew); }
LAYER_BUILTIN(F_LayerTextFrameH) { LayerText_Set(result, argc, args, "layer_text_frameh", &TextEl::frameh); }
LAYER_BUILTIN(F_LayerTextWrap) { LayerText_Set(result, argc, args, "layer_text_wrap", &TextEl::wrap); }
LAYER_BUILTIN(F_LayerTextWrapMode) { LayerText_Set(result, argc, args, "layer_text_wrapmode", &TextEl::wrapmode); }

// The element of a text setter whose first default is 0; null when the built-in stops.
CLayerTextElement* LayerText_FindForSet(RValue& result, int argc, RValue* args, const char* name) {
  // This 0 is also the final answer of the setters built on this helper, whether or not the
  // element was found.
  RValue_SetReal(&result, 0);
  if (!LayerFn_CountIs(argc, 2, name)) return nullptr;
  return LayerElem_Find<CLayerTextElement>(argc, args, kLayerElementText);
}

LAYER_BUILTIN(F_LayerTextFont) {
  if (CLayerTextElement* e = LayerText_FindForSet(result, argc, args, "layer_text_font")) {
    // Read with the same helper as at creation, so both ways of setting a font treat an index out
    // of range alike.
    e->font_index = LayerText_FontArg(args, 1);
  }
}

LAYER_BUILTIN(F_LayerTextText) {
  if (CLayerTextElement* e = LayerText_FindForSet(result, argc, args, "layer_text_text")) {
    // The previous text is released inside LayerText_SetText; a pointer to it kept from before
    // this call is no longer valid.
    LayerText_SetText(e, QnGetString(args, 1));
  }
}

LAYER_BUILTIN(F_LayerTextHAlign) {
  if (CLayerTextElement* e = LayerText_FindForSet(result, argc, args, "layer_text_halign")) {
    const auto code = static_cast<uint32_t>(QnGetInt32(args, 1));
    // Replaces the low byte and keeps the rest. With alignment 0x0201, a new horizontal code of 0
    // gives 0x0200, so the vertical code 2 survives. Codes above 255 lose their higher bits.
    e->alignment = (e->alignment & ~kTextAlignByte) | (code & kTextAlignByte);
  }
}

LAYER_BUILTIN(F_LayerTextVAlign) {
  if (CLayerTextElement* e = LayerText_FindForSet(result, argc, args, "layer_text_valign")) {
    const auto code = static_cast<uint32_t>(QnGetInt32(args, 1));
    // Keeps the horizontal byte and puts the new code above it: with alignment 0x0201, a vertical
    // code of 1 gives 0x0101. Bits 16 and up come out as 0.
    e->alignment = (e->alignment & kTextAlignByte) | ((code & kTextAlignByte) << 8);
  }
}

LAYER_BUILTIN(F_LayerTextGetX) {
  // The false turns the count check off: no arguments and a missing element both answer 0, and
  // extra arguments are ignored.
  LayerElem_Get(result, argc, args, {"layer_text_get_x", 0, 0, false}, kLayerElementText, &TextEl::x);
}
LAYER_BUILTIN(F_LayerTextGetY) {
  LayerElem_Get(result, argc, args, {"layer_text_get_y", 0, 0, false}, kLayerElementText, &TextEl::y);
}
// A missing text item reads as scale 1, a wrong count as -1.
LAYER_BUILTIN(F_LayerTextGetXScale) { LayerText_Get(result, argc, args, "layer_text_get_xscale", 1, &TextEl::xscale); }
LAYER_BUILTIN(F_LayerTextGetYScale) { LayerText_Get(result, argc, args, "layer_text_get_yscale", 1, &TextEl::yscale); }
LAYER_BUILTIN(F_LayerTextGetAngle) { LayerText_Get(result, argc, args, "layer_text_get_angle", 0, &TextEl::angle); }
// 16777215 is 0xFFFFFF, the three colour bytes at full, so a missing item reads as white. The
// sprite and tile blend getters answer 0 in that case.
LAYER_BUILTIN(F_LayerTextGetBlend) { LayerText_Get(result, argc, args, "layer_text_get_blend", 16777215, &TextEl::blend); }
LAYER_BUILTIN(F_LayerTextGetAlpha) { LayerText_Get(result, argc, args, "layer_text_get_alpha", 1, &TextEl::alpha); }
LAYER_BUILTIN(F_LayerTextGetXOrigin) { LayerText_Get(result, argc, args, "layer_text_get_xorigin", 0, &TextEl::xorigin); }
LAYER_BUILTIN(F_LayerTextGetYOrigin) { LayerText_Get(result, argc, args, "layer_text_get_yorigin", 0, &TextEl::yorigin); }
LAYER_BUILTIN(F_LayerTextGetOrigin) { LayerText_Get(result, argc, args, "layer_text_get_origin", 0, &TextEl::origin); }
LAYER_BUILTIN(F_LayerTextGetCharSpacing) {
  LayerText_Get(result, argc, args, "layer_text_get_charspacing", 0, &TextEl::charspacing);
}
LAYER_BUILTIN(F_LayerTextGetLineSpacing) {
  LayerText_Get(result, argc, args, "layer_text_get_linespacing", 0, &TextEl::linespacing);
}
LAYER_BUILTIN(F_LayerTextGetParagraphSpacing) {
  LayerText_Get(result, argc, args, "layer_text_get_paragraphspacing", 0, &TextEl::paragraphspacing);
}
LAYER_BUILTIN(F_LayerTextGetFrameW) {
  // Both defaults are -1, so a missing item and a wrong count read the same. A frame size of 0 can
  // therefore be told from a missing item.
  LayerElem_Get(result, argc, args, {"layer_text_get_framew", -1, -1}, kLayerElementText, &TextEl::framew);
}
LAYER_BUILTIN(F_LayerTextGetFrameH) {
  LayerElem_Get(result, argc, args, {"layer_text_get_frameh", -1, -1}, kLayerElementText, &TextEl::frameh);
}
LAYER_BUILTIN(F_LayerTextGetWrap) { LayerText_Get(result, argc, args, "layer_text_get_wrap", 0, &TextEl::wrap); }
LAYER_BUILTIN(F_LayerTextGetWrapMode) { LayerText_Get(result, argc, args, "layer_text_get_wrapmode", 0, &TextEl::wrapmode); }

// The element of a text getter whose default is the real 0; null when the built-in stops.
CLayerTextElement* LayerText_FindForGet(RValue& result, int argc, RValue* args, const char* name) {
  // Callers replace this 0 once they hold the element, so a wrong count and a missing element give
  // the same answer.
  RValue_SetReal(&result, 0);
  if (!LayerFn_CountIs(argc, 1, name)) return nullptr;
  return LayerElem_Find<CLayerTextElement>(argc, args, kLayerElementText);
}

// The kind of the result depends on the outcome: a font reference when the item exists, the real 0
// when it does not.
LAYER_BUILTIN(F_LayerTextGetFont) {
  if (CLayerTextElement* e = LayerText_FindForGet(result, argc, args, "layer_text_get_font")) {
    LayerFn_SetRef(result, kRefTypeFont, e->font_index);
  }
}

LAYER_BUILTIN(F_LayerTextGetText) {
  if (CLayerTextElement* e = LayerText_FindForGet(result, argc, args, "layer_text_get_text")) {
    // The script gets a copy, because LayerText_SetText frees the element's buffer on the next
    // change. A null text is answered as an empty string, whereas a missing item gives the real 0.
    RValue_SetStringCopy(&result, e->text != nullptr ? e->text : "");
  }
}

// Takes one byte out of the alignment word. The shift must match the setters: 0 for the horizontal
// code, 8 for the vertical. With alignment 0x0201 these give 1 and 2.
void LayerText_GetAlign(RValue& result, int argc, RValue* args, const char* name, int shift) {
  CLayerTextElement* e = LayerText_FindForGet(result, argc, args, name);
  if (e == nullptr) return;
  // From here the result is rebuilt by hand as an int32 value; when the element is missing it
  // stays the real 0 written by LayerText_FindForGet.
  RValue_Free(&result);
  // Clears the whole 64-bit payload first, since the next line writes 32 bits and would leave the
  // upper half holding old data.
  result.v64 = 0;
  result.v32 = static_cast<int32_t>((e->alignment >> shift) & kTextAlignByte);
  result.flags = 0;
  result.kind = VALUE_INT32;
}

LAYER_BUILTIN(F_LayerTextGetHAlign) { LayerText_GetAlign(result, argc, args, "layer_text_get_halign", 0); }
LAYER_BUILTIN(F_LayerTextGetVAlign) { LayerText_GetAlign(result, argc, args, "layer_text_get_valign", 8); }

// ---- Tile elements --------------------------------------------------------------------------------

using TileEl = CLayerTileElement;

// Most tile members report their count with the name in double quotes.
template <typename T>
void LayerTile_Set(RValue& result, int argc, RValue* args, const char* quotedName, T TileEl::*field) {
  LayerElem_Set(result, argc, args, {quotedName, -1, -1}, kLayerElementTile, field);
}

// quotedName carries its quotation marks inside the string, so they appear in the count report.
// The answers are -1 for a wrong count and second for a missing tile.
template <typename T>
void LayerTile_Get(RValue& result, int argc, RValue* args, const char* quotedName, double second, T TileEl::*field) {
  LayerElem_Get(result, argc, args, {quotedName, -1, second}, kLayerElementTile, field);
}

// Arguments are layer, x, y, sprite, then the left, top, width and height of the region shown.
// Unlike the other create built-ins here, a missing layer is reported as a script warning.
LAYER_BUILTIN(F_LayerTileCreate) {
  CLayer* l = LayerElem_CreateLayer(result, argc, args, 8, "layer_tile_create");
  // Keeps a wrong count, already reported, from also raising the layer warning.
  if (argc != 8) return;
  if (l == nullptr) {
    Script_Warning("layer_tile_create() - could not find specified layer in current room\n");
    return;
  }
  auto* e = static_cast<CLayerTileElement*>(CLayerManager::NewElement(kLayerElementTile));
  // The sprite and the region are stored as given and are not compared with the sprite's size.
  e->sprite_index = QnGetInt32(args, 3);
  e->xo = QnGetInt32(args, 4);
  e->yo = QnGetInt32(args, 5);
  e->width = QnGetInt32(args, 6);
  e->height = QnGetInt32(args, 7);
  e->x = QnGetFloat(args, 1);
  e->y = QnGetFloat(args, 2);
  // Set before the tile joins the layer, so that it is already visible when LayerFn_AddElement
  // activates it in the running room.
  e->tile_visible = true;
  RValue_SetReal(&result, LayerFn_AddElement(CLayerManager::GetTargetRoom(), l, e));
}

LAYER_BUILTIN(F_LayerTileDestroy) { LayerElem_Destroy(result, argc, args, "layer_tile_destroy"); }

// One argument asks whether any element has the id (whatever its type, also one waiting to be
// destroyed); two ask the layer for a tile of that id.
LAYER_BUILTIN(F_LayerTileExists) {
  // Stands when the count is wrong, when there is no target room and when the one-argument search
  // finds nothing.
  RValue_SetReal(&result, 0);
  if (argc == 2) {
    LayerFn_Exists(result, argc, args, "layer_tile_exists", kLayerElementTile);
    return;
  }
  // The two-argument form has returned by now, so whatever is left except 1 is an error.
  if (argc != 1) {
    Error_Show("layer_tile_exists() - takes one or two parameters");
    return;
  }
  CRoom* room = CLayerManager::GetTargetRoom();
  // Asks the layer core directly, not LayerFn_Element, because that one demands an exact type word
  // and would miss other types and elements waiting to be destroyed.
  if (room != nullptr && CLayerManager::GetElementFromID(room, QnGetInt32(args, 0)) != nullptr) {
    RValue_SetReal(&result, 1);
  }
}

// x and y are stored directly here too: tiles do not use LayerElem_SetPosition, so there is no UI
// layer handling for them.
LAYER_BUILTIN(F_LayerTileChange) { LayerTile_Set(result, argc, args, "\"layer_tile_change\"", &TileEl::sprite_index); }
LAYER_BUILTIN(F_LayerTileXScale) { LayerTile_Set(result, argc, args, "\"layer_tile_xscale\"", &TileEl::image_xscale); }
LAYER_BUILTIN(F_LayerTileYScale) { LayerTile_Set(result, argc, args, "\"layer_tile_yscale\"", &TileEl::image_yscale); }
LAYER_BUILTIN(F_LayerTileBlend) { LayerTile_Set(result, argc, args, "\"layer_tile_blend\"", &TileEl::image_blend); }
LAYER_BUILTIN(F_LayerTileAlpha) { LayerTile_Set(result, argc, args, "\"layer_tile_alpha\"", &TileEl::image_alpha); }
LAYER_BUILTIN(F_LayerTileX) { LayerTile_Set(result, argc, args, "\"layer_tile_x\"", &TileEl::x); }
LAYER_BUILTIN(F_LayerTileY) { LayerTile_Set(result, argc, args, "\"layer_tile_y\"", &TileEl::y); }

// Any value but 0 shows the tile; NaN is not 0.
LAYER_BUILTIN(F_LayerTileVisible) {
  RValue_SetReal(&result, -1);
  if (!LayerFn_CountIs(argc, 2, "\"layer_tile_visible\"")) return;
  // Compares the number with 0 instead of reading a bool, so 0.25 and -1 both show the tile.
  if (auto* e = LayerElem_Find<CLayerTileElement>(argc, args, kLayerElementTile)) e->tile_visible = QnGetFloat(args, 1) != 0.0f;
}

// Replaces the four region values together, in the order layer_tile_get_region returns them, so a
// script can read a region and pass its entries back. The answer is -1 even on success.
LAYER_BUILTIN(F_LayerTileRegion) {
  RValue_SetReal(&result, -1);
  if (!LayerFn_CountIs(argc, 5, "layer_tile_region")) return;
  auto* e = LayerElem_Find<CLayerTileElement>(argc, args, kLayerElementTile);
  if (e == nullptr) return;
  e->xo = QnGetInt32(args, 1);
  e->yo = QnGetInt32(args, 2);
  e->width = QnGetInt32(args, 3);
  e->height = QnGetInt32(args, 4);
}

// The last number before the field is the answer for a missing tile: scales read as 1, the sprite
// as -1, the rest as 0.
LAYER_BUILTIN(F_LayerTileGetSprite) { LayerTile_Get(result, argc, args, "\"layer_tile_get_sprite\"", -1, &TileEl::sprite_index); }
LAYER_BUILTIN(F_LayerTileGetXScale) { LayerTile_Get(result, argc, args, "\"layer_tile_get_xscale\"", 1, &TileEl::image_xscale); }
LAYER_BUILTIN(F_LayerTileGetYScale) { LayerTile_Get(result, argc, args, "\"layer_tile_get_yscale\"", 1, &TileEl::image_yscale); }
LAYER_BUILTIN(F_LayerTileGetBlend) { LayerTile_Get(result, argc, args, "\"layer_tile_get_blend\"", 0, &TileEl::image_blend); }
LAYER_BUILTIN(F_LayerTileGetAlpha) { LayerTile_Get(result, argc, args, "\"layer_tile_get_alpha\"", 0, &TileEl::image_alpha); }
LAYER_BUILTIN(F_LayerTileGetX) { LayerTile_Get(result, argc, args, "\"layer_tile_get_x\"", 0, &TileEl::x); }
LAYER_BUILTIN(F_LayerTileGetY) { LayerTile_Get(result, argc, args, "\"layer_tile_get_y\"", 0, &TileEl::y); }
LAYER_BUILTIN(F_LayerTileGetVisible) { LayerTile_Get(result, argc, args, "\"layer_tile_get_visible\"", 0, &TileEl::tile_visible); }

// Turns the result into a new script array of n reals. What the result held before is released, so
// the callers can write their -1 default first and call this at the end.
void LayerElem_SetRealArray(RValue& result, const double* values, int32_t n) {
  RValue_Free(&result);
  result.pRefArray = Array_Create();
  // The new array takes the current owner stamp before any element is written to it.
  result.pRefArray->ownerStamp = g_ArrayOwnerStamp;
  result.flags = 0;
  // The result must already be marked as an array when the loop starts, because Array_SetElement
  // is given the result itself, not the array pointer.
  result.kind = VALUE_ARRAY;
  for (int32_t i = 0; i < n; ++i) {
    RValue v;
    RValue_InitReal(&v, values[i]);
    Array_SetElement(&result, &v, nullptr, i);
  }
}

// Answers an array of left, top, width and height, but the plain real -1 on a wrong count or a
// missing tile, so a script has to check what it got before indexing it.
LAYER_BUILTIN(F_LayerTileGetRegion) {
  RValue_SetReal(&result, -1);
  if (!LayerFn_CountIs(argc, 1, "layer_tile_get_region")) return;
  auto* e = LayerElem_Find<CLayerTileElement>(argc, args, kLayerElementTile);
  if (e == nullptr) return;
  const double region[4] = {static_cast<double>(e->xo), static_cast<double>(e->yo), static_cast<double>(e->width),
                            static_cast<double>(e->height)};
  LayerElem_SetRealArray(result, region, 4);
}

// ---- Tile sets -------------------------------------------------------------------------------------

// Texture-page entry fields (int16 each, in order).
enum : int32_t { kEntrySrcX, kEntrySrcY, kEntrySrcW, kEntrySrcH, kEntryCropX, kEntryCropY, kEntryCropW, kEntryCropH,
                 kEntryOrigW, kEntryOrigH, kEntryTexture };

// Reads one field of a packed texture-page entry. Fields are two bytes apart, so kEntryTexture,
// number 10, lies at byte 20 and an entry must span at least 22 bytes.
int32_t LayerTileset_EntryField(const uint8_t* entry, int32_t field) {
  int16_t v;
  // Copying the bytes avoids reading an int16 through a pointer that may not be aligned for it.
  // The value is signed, so the bytes FF FF read as -1.
  std::memcpy(&v, entry + field * 2, sizeof v);
  return v;
}

// Resolves argument 0 for both texture queries and reports a missing tile set; the caller then
// just returns and its -1 default stands. The count must be checked before this, as args[0] is
// read without a test.
const CBackground* LayerTileset_Find(RValue* args) {
  const CBackground* b = Background_Data(RefValue_IndexOf(QnGetRefValue(args, 0, kRefTypeTileset, false)));
  if (b == nullptr) Error_Show("Trying to get texture from non-existing tileset.");
  return b;
}

// A script texture value: the entry's address only when the texture registry knows it, so the
// value can never name memory the engine did not hand out; else the tile set's texture id.
LAYER_BUILTIN(F_TilesetGetTexture) {
  // The answer comes in three forms: -1 on failure, a pointer value for a known texture entry, or
  // the texture id as a real.
  RValue_SetReal(&result, -1);
  if (!LayerFn_CountIs(argc, 1, "tileset_get_texture")) return;
  const CBackground* b = LayerTileset_Find(args);
  if (b == nullptr) return;
  if (b->textureEntry != nullptr && GR_Texture_IsEntry(b->textureEntry)) {
    // The old value is released before the fields are overwritten by hand, as RValue_SetReal is
    // not involved on this path.
    RValue_Free(&result);
    result.ptr = b->textureEntry;
    result.flags = 0;
    result.kind = VALUE_PTR;
    return;
  }
  RValue_SetReal(&result, b->texture);
}

// Answers eight reals: left, top, right and bottom on the texture page as fractions, the crop
// offset in x and y, and the shares of the original width and height that the crop kept.
LAYER_BUILTIN(F_TilesetGetUVs) {
  RValue_SetReal(&result, -1);
  if (!LayerFn_CountIs(argc, 1, "tileset_get_uvs")) return;
  const CBackground* b = LayerTileset_Find(args);
  if (b == nullptr) return;
  // The answer for a tile set without a usable page: the whole texture, no crop offset, nothing
  // cut away. Such a tile set still gets an array; -1 is kept for a missing tile set or a wrong
  // count.
  double uvs[8] = {0, 0, 1, 1, 0, 0, 1, 1};
  const uint8_t* entry = b->textureEntry;
  // The page number is stored inside the entry, so the entry has to be tested for null before the
  // page can be looked up.
  const GR_Texture* page = entry != nullptr ? GR_Texture_Exists(LayerTileset_EntryField(entry, kEntryTexture)) : nullptr;
  // A page of width or height 0 would mean dividing by zero below, so it keeps the whole-texture
  // defaults.
  if (page != nullptr && page->width > 0 && page->height > 0) {
    // Held as doubles so that the divisions below give fractions; with integers, 256 / 1024 would
    // be 0.
    const double pw = page->width, ph = page->height;
    const double sx = LayerTileset_EntryField(entry, kEntrySrcX), sy = LayerTileset_EntryField(entry, kEntrySrcY);
    const double sw = LayerTileset_EntryField(entry, kEntrySrcW), sh = LayerTileset_EntryField(entry, kEntrySrcH);
    const double ow = LayerTileset_EntryField(entry, kEntryOrigW), oh = LayerTileset_EntryField(entry, kEntryOrigH);
    const double cw = LayerTileset_EntryField(entry, kEntryCropW), ch = LayerTileset_EntryField(entry, kEntryCropH);
    // On a page of 1024 by 1024, an entry at 256, 128 with size 512 by 256 gives 0.25, 0.125, 0.75
    // and 0.375.
    uvs[0] = sx / pw;
    uvs[1] = sy / ph;
    uvs[2] = (sx + sw) / pw;
    uvs[3] = (sy + sh) / ph;
    // The crop offsets stay as stored in the entry; they are not divided by the page size like the
    // four values before them.
    uvs[4] = LayerTileset_EntryField(entry, kEntryCropX);
    uvs[5] = LayerTileset_EntryField(entry, kEntryCropY);
    // A crop 96 wide from an original 128 wide gives 0.75. An original size that is not positive
    // answers 1, meaning nothing was cut, and avoids the division.
    uvs[6] = ow > 0 ? cw / ow : 1;
    uvs[7] = oh > 0 ? ch / oh : 1;
  }
  LayerElem_SetRealArray(result, uvs, 8);
}

// Maps script names to bodies. Rows are looked up by name at registration, so their order here
// does not set the registration order, but a name must match the registered one exactly. Two names
// may share a body, as layer_background_sprite and layer_background_change do.
const LayerBuiltinRow kLayerElementRows[] = {
    {"layer_background_get_id", F_LayerBackgroundGetId},
    {"layer_background_exists", F_LayerBackgroundExists},
    {"layer_background_create", F_LayerBackgroundCreate},
    {"layer_background_destroy", F_LayerBackgroundDestroy},
    {"layer_background_visible", F_LayerBackgroundVisible},
    {"layer_background_htiled", F_LayerBackgroundHTiled},
    {"layer_background_vtiled", F_LayerBackgroundVTiled},
    {"layer_background_xscale", F_LayerBackgroundXScale},
    {"layer_background_yscale", F_LayerBackgroundYScale},
    {"layer_background_stretch", F_LayerBackgroundStretch},
    {"layer_background_blend", F_LayerBackgroundBlend},
    {"layer_background_alpha", F_LayerBackgroundAlpha},
    {"layer_background_index", F_LayerBackgroundIndex},
    {"layer_background_speed", F_LayerBackgroundSpeed},
    {"layer_background_sprite", F_LayerBackgroundSprite},
    {"layer_background_change", F_LayerBackgroundSprite},
    {"layer_background_get_visible", F_LayerBackgroundGetVisible},
    {"layer_background_get_sprite", F_LayerBackgroundGetSprite},
    {"layer_background_get_htiled", F_LayerBackgroundGetHTiled},
    {"layer_background_get_vtiled", F_LayerBackgroundGetVTiled},
    {"layer_background_get_xscale", F_LayerBackgroundGetXScale},
    {"layer_background_get_yscale", F_LayerBackgroundGetYScale},
    {"layer_background_get_stretch", F_LayerBackgroundGetStretch},
    {"layer_background_get_blend", F_LayerBackgroundGetBlend},
    {"layer_background_get_alpha", F_LayerBackgroundGetAlpha},
    {"layer_background_get_index", F_LayerBackgroundGetIndex},
    {"layer_background_get_speed", F_LayerBackgroundGetSpeed},
    {"layer_sprite_get_id", F_LayerSpriteGetId},
    {"layer_sprite_exists", F_LayerSpriteExists},
    {"layer_sprite_create", F_LayerSpriteCreate},
    {"layer_sprite_destroy", F_LayerSpriteDestroy},
    {"layer_sprite_change", F_LayerSpriteChange},
    {"layer_sprite_index", F_LayerSpriteIndex},
    {"layer_sprite_speed", F_LayerSpriteSpeed},
    {"layer_sprite_xscale", F_LayerSpriteXScale},
    {"layer_sprite_yscale", F_LayerSpriteYScale},
    {"layer_sprite_angle", F_LayerSpriteAngle},
    {"layer_sprite_blend", F_LayerSpriteBlend},
    {"layer_sprite_alpha", F_LayerSpriteAlpha},
    {"layer_sprite_x", F_LayerSpriteX},
    {"layer_sprite_y", F_LayerSpriteY},
    {"layer_sprite_get_sprite", F_LayerSpriteGetSprite},
    {"layer_sprite_get_index", F_LayerSpriteGetIndex},
    {"layer_sprite_get_speed", F_LayerSpriteGetSpeed},
    {"layer_sprite_get_xscale", F_LayerSpriteGetXScale},
    {"layer_sprite_get_yscale", F_LayerSpriteGetYScale},
    {"layer_sprite_get_angle", F_LayerSpriteGetAngle},
    {"layer_sprite_get_blend", F_LayerSpriteGetBlend},
    {"layer_sprite_get_alpha", F_LayerSpriteGetAlpha},
    {"layer_sprite_get_x", F_LayerSpriteGetX},
    {"layer_sprite_get_y", F_LayerSpriteGetY},
    {"tileset_get_texture", F_TilesetGetTexture},
    {"tileset_get_uvs", F_TilesetGetUVs},
    {"tileset_get_name", F_TilesetGetName},
    {"tileset_get_info", F_TilesetGetInfo},
    {"layer_tile_exists", F_LayerTileExists},
    {"layer_tile_create", F_LayerTileCreate},
    {"layer_tile_destroy", F_LayerTileDestroy},
    {"layer_tile_change", F_LayerTileChange},
    {"layer_tile_xscale", F_LayerTileXScale},
    {"layer_tile_yscale", F_LayerTileYScale},
    {"layer_tile_blend", F_LayerTileBlend},
    {"layer_tile_alpha", F_LayerTileAlpha},
    {"layer_tile_x", F_LayerTileX},
    {"layer_tile_y", F_LayerTileY},
    {"layer_tile_region", F_LayerTileRegion},
    {"layer_tile_visible", F_LayerTileVisible},
    {"layer_tile_get_sprite", F_LayerTileGetSprite},
    {"layer_tile_get_xscale", F_LayerTileGetXScale},
    {"layer_tile_get_yscale", F_LayerTileGetYScale},
    {"layer_tile_get_blend", F_LayerTileGetBlend},
    {"layer_tile_get_alpha", F_LayerTileGetAlpha},
    {"layer_tile_get_x", F_LayerTileGetX},
    {"layer_tile_get_y", F_LayerTileGetY},
    {"layer_tile_get_region", F_LayerTileGetRegion},
    {"layer_tile_get_visible", F_LayerTileGetVisible},
    {"layer_text_get_id", F_LayerTextGetId},
    {"layer_text_exists", F_LayerTextExists},
    {"layer_text_create", F_LayerTextCreate},
    {"layer_text_destroy", F_LayerTextDestroy},
    {"layer_text_x", F_LayerTextX},
    {"layer_text_y", F_LayerTextY},
    {"layer_text_angle", F_LayerTextAngle},
    {"layer_text_xscale", F_LayerTextXScale},
    {"layer_text_yscale", F_LayerTextYScale},
    {"layer_text_blend", F_LayerTextBlend},
    {"layer_text_alpha", F_LayerTextAlpha},
    {"layer_text_font", F_LayerTextFont},
    {"layer_text_xorigin", F_LayerTextXOrigin},
    {"layer_text_yorigin", F_LayerTextYOrigin},
    {"layer_text_origin", F_LayerTextOrigin},
    {"layer_text_text", F_LayerTextText},
    {"layer_text_halign", F_LayerTextHAlign},
    {"layer_text_valign", F_LayerTextVAlign},
    {"layer_text_charspacing", F_LayerTextCharSpacing},
    {"layer_text_linespacing", F_LayerTextLineSpacing},
    {"layer_text_paragraphspacing", F_LayerTextParagraphSpacing},
    {"layer_text_framew", F_LayerTextFrameW},
    {"layer_text_frameh", F_LayerTextFrameH},
    {"layer_text_wrap", F_LayerTextWrap},
    {"layer_text_wrapmode", F_LayerTextWrapMode},
    {"layer_text_get_x", F_LayerTextGetX},
    {"layer_text_get_y", F_LayerTextGetY},
    {"layer_text_get_xscale", F_LayerTextGetXScale},
    {"layer_text_get_yscale", F_LayerTextGetYScale},
    {"layer_text_get_angle", F_LayerTextGetAngle},
    {"layer_text_get_blend", F_LayerTextGetBlend},
    {"layer_text_get_alpha", F_LayerTextGetAlpha},
    {"layer_text_get_font", F_LayerTextGetFont},
    {"layer_text_get_xorigin", F_LayerTextGetXOrigin},
    {"layer_text_get_yorigin", F_LayerTextGetYOrigin},
    {"layer_text_get_origin", F_LayerTextGetOrigin},
    {"layer_text_get_text", F_LayerTextGetText},
    {"layer_text_get_halign", F_LayerTextGetHAlign},
    {"layer_text_get_valign", F_LayerTextGetVAlign},
    {"layer_text_get_charspacing", F_LayerTextGetCharSpacing},
    {"layer_text_get_linespacing", F_LayerTextGetLineSpacing},
    {"layer_text_get_paragraphspacing", F_LayerTextGetParagraphSpacing},
    {"layer_text_get_framew", F_LayerTextGetFrameW},
    {"layer_text_get_frameh", F_LayerTextGetFrameH},
    {"layer_text_get_wrap", F_LayerTextGetWrap},
    {"layer_text_get_wrapmode", F_LayerTextGetWrapMode},
};

}  // namespace

// Hands the table to the family's registration. The count is worked out from the array's size, so
// a new row needs no other change here. The table is static: the caller must not free it, and the
// pointer stays valid.
const LayerBuiltinRow* LayerElementFunctions_Rows(int32_t* count) {
  *count = static_cast<int32_t>(sizeof kLayerElementRows / sizeof kLayerElementRows[0]);
  return kLayerElementRows;
}
