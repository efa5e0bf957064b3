// Function_Room: the room and tile-set built-ins (see the header).
#include "Files/Function/Function_Room.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/ObjectModel.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/Struct.h"
#include "Files/Function/Function_Method.h"
#include "Files/Function/Function_ResourceResult.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Room/Camera.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/Run_CommandInstance.h"
#include "Files/Sprite/Asset_Lookup.h"

// ---- Constants -------------------------------------------------------------------------------

namespace {

// Holds the script built-ins that create, edit and describe rooms, and the two that describe tile
// sets. Most room calls turn argument 0 into a room through RoomFn_Index and RoomFn_Room, view
// calls go on through RoomFn_View, and the setters skip their write when nothing is found.
// F_RoomGetInfo first picks which copy of the room to read, then passes one result struct to the
// RoomInfo_ helpers, which each fill a section of it. Those helpers hook a new struct or array
// into its parent first and then keep writing through the pointer they hold, so hooking in must
// come before filling.
constexpr const char* kRoomUndefinedName = "<undefined>";
// Counts the room argument too, so the flags sit at positions 1 to 6; F_RoomGetInfo caps argc with
// it and thereby ignores further arguments.
constexpr int32_t kRoomInfoArgs = 7;
constexpr int32_t kRoomViewObjectLimit = 100000;  // followed values below it are objects

// ---- File-local helpers ----------------------------------------------------------------------

enum class RoomRead { kChecked, kRangeSilent, kSilent };

// The mode sets the two trailing flags of QnGetRef: kChecked passes false and false, kRangeSilent
// true and false, kSilent true and true. Room_Count() is read on every call, so the bound follows
// the current number of rooms.
int32_t RoomFn_Index(RValue* args, RoomRead mode = RoomRead::kChecked) {
  return QnGetRef(args, 0, kRefTypeRoom, Room_Count(), nullptr, mode != RoomRead::kChecked, mode == RoomRead::kSilent);
}

// Can return null, so callers test the pointer before they use it. It reads through Room_Get
// alone; the choice of a live room exists just in F_RoomGetInfo.
CRoom* RoomFn_Room(RValue* args) { return Room_Get(RoomFn_Index(args)); }

// The view of argument 1; views outside 0..7 (negative ones included) are none, without a report.
CView* RoomFn_View(CRoom* room, RValue* args) {
  // With no room the view number is not read at all, so callers can pass the result of RoomFn_Room
  // straight in.
  if (room == nullptr) return nullptr;
  // The unsigned cast folds both range tests into one comparison: -1 becomes 4294967295, which is
  // not below kRoomViewCount and so gives no view.
  const auto view = static_cast<uint32_t>(QnGetInt32(args, 1));
  return view < static_cast<uint32_t>(kRoomViewCount) ? &room->views[view] : nullptr;
}

// Code index 5 is reported as kAssetScriptIdBase + 5, while -1 stands for no code.
int32_t RoomFn_CodeId(const CCode* code) { return code != nullptr ? kAssetScriptIdBase + code->index : -1; }

// A new plain struct stored as member `name` of the parent (or as the value when no parent).
QnObjectBase* RoomInfo_NewStruct() {
  // The struct comes back attached to nothing; the caller has to store it in the result, an array
  // or a parent member.
  QnObjectBase* object = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  Struct_InitPlain(object);
  return object;
}

// The caller supplies the index, counting up from 0, as nothing here looks for the end of the
// array. Callers go on filling the struct through their own pointer afterwards, which relies on
// the element referring to that same struct.
void RoomInfo_AppendObject(RValue& array, int32_t i, QnObjectBase* object) {
  RValue value{};
  RValue_InitObject(&value, object);
  value.flags = 0;
  Array_SetElement(&array, &value, nullptr, i);
}

// A member holding a new empty array; the caller fills it in place.
RValue* RoomInfo_NewArrayMember(QnObjectBase* parent, const char* name) {
  RValue empty{};
  ResourceResult_NewArray(empty);
  // The returned pointer is the parent's member, not the local value, which is released below once
  // the member has been added. Callers finish filling the array before they add another member to
  // the same parent; keep to that order.
  RValue* member = parent->AddRValueByName(name, &empty, 0);
  RValue_Free(&empty);
  return member;
}

// The function id a layer's script or effect value names when it is callable, else -1.
int32_t RoomInfo_CallableId(const RValue& value) {
  if (!JS_IsCallable(&value)) return -1;
  // A callable object is a method, whose function index has to be fetched from it; any other
  // callable value is itself the number to report.
  if (RValue_Kind(&value) == VALUE_OBJECT) return Method_GetFunctionIndex(&value);
  return RValue_Int32Of(&value);
}

// These members are written whatever flags the script passed; the optional sections are added to
// the same struct afterwards.
void RoomInfo_Room(QnObjectBase* s, const CRoom* room) {
  s->AddIntByName("width", room->width, 0);
  s->AddIntByName("height", room->height, 0);
  s->AddBoolByName("persistent", room->persistent, 0);
  s->AddIntByName("creationCode", RoomFn_CodeId(room->creationCode), 0);
  s->AddBoolByName("physicsWorld", room->physicsEnabled, 0);
  s->AddIntByName("physicsGravityX", room->gravityX, 0);
  s->AddIntByName("physicsGravityY", room->gravityY, 0);
  s->AddRealByName("physicsPixToMeters", room->pixelsToMetres, 0);
  s->AddBoolByName("enableViews", room->viewsEnabled, 0);
  s->AddBoolByName("clearViewportBackground", room->clearViewBackground, 0);
}

void RoomInfo_Views(QnObjectBase* s, const CRoom* room) {
  RValue* views = RoomInfo_NewArrayMember(s, "views");
  // Hidden views are written as well, so a position in the script's array equals the view number.
  for (int32_t i = 0; i < kRoomViewCount; ++i) {
    const CView& v = room->views[i];
    QnObjectBase* view = RoomInfo_NewStruct();
    RoomInfo_AppendObject(*views, i, view);
    view->AddBoolByName("visible", v.visible, 0);
    view->AddRealByName("xview", v.xview, 0);
    view->AddRealByName("yview", v.yview, 0);
    view->AddRealByName("wview", v.wview, 0);
    view->AddRealByName("hview", v.hview, 0);
    view->AddIntByName("xport", v.xport, 0);
    view->AddIntByName("yport", v.yport, 0);
    view->AddIntByName("wport", v.wport, 0);
    view->AddIntByName("hport", v.hport, 0);
    view->AddIntByName("hborder", v.hborder, 0);
    view->AddIntByName("vborder", v.vborder, 0);
    view->AddIntByName("hspeed", v.hspeed, 0);
    view->AddIntByName("vspeed", v.vspeed, 0);
    // 99999 gives an object reference and 100000 an instance reference; negative values also fall
    // on the object side. The packed reference is stored through AddInt64ByName, where other
    // members use AddRefByName.
    const int32_t type = v.object < kRoomViewObjectLimit ? kRefTypeObject : kRefTypeInstance;
    view->AddInt64ByName("object", RefValue_Make(type, v.object), 0);
    view->AddIntByName("cameraID", v.camera, 0);
  }
}

void RoomInfo_Instances(QnObjectBase* s, const CRoom* room) {
  RValue* instances = RoomInfo_NewArrayMember(s, "instances");
  // The array member already exists at this point, so a room without records reports an empty
  // "instances" array and not a missing member.
  if (!room->records) return;
  int32_t i = 0;
  for (const RoomInstanceDefinition& r : *room->records) {
    QnObjectBase* inst = RoomInfo_NewStruct();
    RoomInfo_AppendObject(*instances, i++, inst);
    // Positions are cut toward zero: 10.9 reads 10 and -10.9 reads -10.
    inst->AddIntByName("x", static_cast<int32_t>(r.x), 0);
    inst->AddIntByName("y", static_cast<int32_t>(r.y), 0);
    // The member "object_index" holds the object's name, not its number. The fallback text covers
    // two cases: an object that does not exist and one whose name is null.
    const char* object = Object_Exists(r.objectIndex) ? Object_GetName(r.objectIndex) : nullptr;
    inst->AddStringByName("object_index", object != nullptr ? object : kRoomUndefinedName, 0);
    inst->AddIntByName("creation_code", RoomFn_CodeId(r.creationCode), 0);
    inst->AddIntByName("pre_creation_code", RoomFn_CodeId(r.preCreateCode), 0);
    inst->AddRealByName("xscale", r.xscale, 0);
    inst->AddRealByName("yscale", r.yscale, 0);
    inst->AddRealByName("image_speed", r.imageSpeed, 0);
    inst->AddIntByName("image_index", r.imageIndex, 0);
    inst->AddIntByName("colour", static_cast<int32_t>(r.colour), 0);
    inst->AddRealByName("angle", r.angle, 0);
    inst->AddRefByName("id", RefValue_Make(kRefTypeInstance, r.id), 0);
  }
}

// The tile words of a tilemap, row by row: the file's run-length form is decoded up to exactly
// width x height words and never past its end; words it does not hold read as 0.
void RoomInfo_Tiles(QnObjectBase* e, const CLayerTilemapElement* t) {
  RValue* tiles = RoomInfo_NewArrayMember(e, "tiles");
  // The count is 64-bit and is tested before it sizes the vector, so an empty map leaves the
  // "tiles" array empty, as does a map without cells.
  const int64_t n = Tilemap_CellCount(t->width, t->height);
  if (n <= 0 || t->cells == nullptr) return;
  std::vector<uint32_t> words(static_cast<size_t>(n), 0);
  // In the file form the cells pointer leads to packed bytes ending at cellsEnd, so it must not be
  // read as n words; in the other form it holds n plain words. Either way the work is done on a
  // local vector and the tilemap stays unchanged.
  if (t->CellsInFile())
    Tilemap_DecodeRLE(reinterpret_cast<const uint8_t*>(t->cells), t->cellsEnd, words.data(), n);
  else
    std::copy(t->cells, t->cells + n, words.begin());
  RValue value{};
  RValue_InitInt64(&value, 0);
  // Writing the last index first makes the array grow in one go: a 3 by 2 map has n = 6, so index
  // 5 is set to 0 here and the loop then overwrites indices 0 to 5.
  Array_SetElement(tiles, &value, nullptr, static_cast<int32_t>(n - 1));  // sized once
  for (int64_t i = 0; i < n; ++i) {
    // Widening from unsigned keeps a word with its top bit set positive: 0x80000000 reads as
    // 2147483648. On a map 3 wide, column 1 of row 1 is element 4.
    RValue_InitInt64(&value, static_cast<int64_t>(words[static_cast<size_t>(i)]));
    Array_SetElement(tiles, &value, nullptr, static_cast<int32_t>(i));
  }
}

// Adds the members that depend on the kind, after the caller has written the common ones. Each
// cast trusts el->type without a further check, so the type must match the element's real class. A
// kind without a case keeps just the common members.
void RoomInfo_ElementByKind(QnObjectBase* e, const CLayerElement* el, bool tiles) {
  switch (el->type) {
    case kLayerElementBackground: {
      const LayerBackgroundData* d = static_cast<const CLayerBackgroundElement*>(el)->data;
      // Background settings live in a separate block; without it the element still appears, with
      // its common members only.
      if (d == nullptr) break;
      e->AddBoolByName("visible", d->visible, 0);
      e->AddRefByName("sprite_index", RefValue_Make(kRefTypeSprite, d->sprite_index), 0);
      e->AddBoolByName("htiled", d->htiled, 0);
      e->AddBoolByName("vtiled", d->vtiled, 0);
      e->AddRealByName("xscale", d->xscale, 0);
      e->AddRealByName("yscale", d->yscale, 0);
      e->AddBoolByName("stretch", d->stretch, 0);
      e->AddIntByName("blendColour", static_cast<int32_t>(d->blendColour), 0);
      e->AddRealByName("blendAlpha", d->blendAlpha, 0);
      e->AddRealByName("image_index", d->image_index, 0);
      e->AddRealByName("image_speed", d->image_speed, 0);
      e->AddIntByName("speed_type", d->speed_type, 0);
      break;
    }
    case kLayerElementInstance:
      e->AddRefByName("inst_id", RefValue_Make(kRefTypeInstance, static_cast<const CLayerInstanceElement*>(el)->inst_id), 0);
      break;
    case kLayerElementSprite: {
      const auto* s = static_cast<const CLayerSpriteElement*>(el);
      e->AddRefByName("sprite_index", RefValue_Make(kRefTypeSprite, s->sprite_index), 0);
      e->AddRealByName("image_index", s->image_index, 0);
      e->AddRealByName("image_speed", s->image_speed, 0);
      e->AddIntByName("speed_type", s->speed_type, 0);
      e->AddRealByName("image_xscale", s->image_xscale, 0);
      e->AddRealByName("image_yscale", s->image_yscale, 0);
      e->AddRealByName("image_angle", s->image_angle, 0);
      e->AddIntByName("image_blend", static_cast<int32_t>(s->image_blend), 0);
      e->AddRealByName("image_alpha", s->image_alpha, 0);
      e->AddRealByName("x", s->x, 0);
      e->AddRealByName("y", s->y, 0);
      break;
    }
    case kLayerElementTilemap: {
      const auto* t = static_cast<const CLayerTilemapElement*>(el);
      e->AddRealByName("x", t->x, 0);
      e->AddRealByName("y", t->y, 0);
      e->AddIntByName("width", t->width, 0);
      e->AddIntByName("height", t->height, 0);
      e->AddIntByName("data_mask", static_cast<int32_t>(t->mask), 0);
      e->AddRefByName("tileset_index", RefValue_Make(kRefTypeTileset, t->tileset), 0);
      // The flag governs the tile words alone; size, mask and tile set are reported either way.
      if (tiles) RoomInfo_Tiles(e, t);
      break;
    }
    case kLayerElementParticle: {
      const auto* p = static_cast<const CLayerParticleElement*>(el);
      e->AddRealByName("x", p->x, 0);
      e->AddRealByName("y", p->y, 0);
      e->AddRefByName("ps", RefValue_Make(kRefTypeParticleSystemResource, p->ps), 0);
      e->AddRealByName("xscale", p->xscale, 0);
      e->AddRealByName("yscale", p->yscale, 0);
      e->AddRealByName("angle", p->angle, 0);
      e->AddIntByName("blend", static_cast<int32_t>(p->blend), 0);
      e->AddRealByName("alpha", p->alpha, 0);
      break;
    }
    case kLayerElementTile: {
      const auto* t = static_cast<const CLayerTileElement*>(el);
      e->AddBoolByName("visible", t->tile_visible, 0);
      e->AddRefByName("sprite_index", RefValue_Make(kRefTypeSprite, t->sprite_index), 0);
      e->AddRealByName("x", t->x, 0);
      e->AddRealByName("y", t->y, 0);
      e->AddIntByName("width", t->width, 0);
      e->AddIntByName("height", t->height, 0);
      e->AddRealByName("image_xscale", t->image_xscale, 0);
      e->AddRealByName("image_yscale", t->image_yscale, 0);
      e->AddRealByName("image_angle", t->image_angle, 0);
      e->AddIntByName("image_blend", static_cast<int32_t>(t->image_blend), 0);
      e->AddIntByName("image_alpha", static_cast<int32_t>(t->image_alpha), 0);
      e->AddIntByName("xo", t->xo, 0);
      e->AddIntByName("yo", t->yo, 0);
      break;
    }
    case kLayerElementSequence: {
      const auto* q = static_cast<const CLayerSequenceElement*>(el);
      e->AddRefByName("seq_id", RefValue_Make(kRefTypeSequence, q->seq_id), 0);
      e->AddRealByName("image_speed", q->image_speed, 0);
      e->AddIntByName("speedType", q->speedType, 0);
      e->AddRealByName("image_xscale", q->image_xscale, 0);
      e->AddRealByName("image_yscale", q->image_yscale, 0);
      e->AddRealByName("image_angle", q->image_angle, 0);
      e->AddIntByName("image_blend", static_cast<int32_t>(q->image_blend), 0);
      e->AddIntByName("image_alpha", static_cast<int32_t>(q->image_alpha), 0);
      e->AddIntByName("x", static_cast<int32_t>(q->x), 0);
      e->AddIntByName("y", static_cast<int32_t>(q->y), 0);
      e->AddIntByName("head_position", static_cast<int32_t>(q->head_position), 0);
      break;
    }
    case kLayerElementText: {
      const auto* t = static_cast<const CLayerTextElement*>(el);
      e->AddRealByName("x", t->x, 0);
      e->AddRealByName("y", t->y, 0);
      e->AddRefByName("font_index", RefValue_Make(kRefTypeFont, t->font_index), 0);
      e->AddRealByName("xscale", t->xscale, 0);
      e->AddRealByName("yscale", t->yscale, 0);
      e->AddRealByName("angle", t->angle, 0);
      e->AddIntByName("blend", static_cast<int32_t>(t->blend), 0);
      e->AddRealByName("alpha", t->alpha, 0);
      e->AddRealByName("xorigin", t->xorigin, 0);
      e->AddRealByName("yorigin", t->yorigin, 0);
      e->AddIntByName("origin", t->origin, 0);
      e->AddStringByName("text", t->text != nullptr ? t->text : "", 0);
      // Both alignments share one value, horizontal in the low byte and vertical in the next:
      // 0x0102 gives h_align 2 and v_align 1.
      e->AddIntByName("h_align", static_cast<int32_t>(t->alignment & 0xFF), 0);
      e->AddIntByName("v_align", static_cast<int32_t>((t->alignment >> 8) & 0xFF), 0);
      e->AddRealByName("char_spacing", t->charspacing, 0);
      e->AddRealByName("line_spacing", t->linespacing, 0);
      e->AddRealByName("frame_width", t->framew, 0);
      e->AddRealByName("frame_height", t->frameh, 0);
      e->AddBoolByName("wrap", t->wrap, 0);
      e->AddIntByName("wrap_mode", t->wrapmode, 0);
      break;
    }
    default: break;
  }
}

// Expects info to be non-null; the caller tests it and otherwise leaves the "effectInfo" member
// out.
void RoomInfo_EffectInfo(QnObjectBase* l, const LayerEffectInfo* info) {
  QnObjectBase* fx = RoomInfo_NewStruct();
  l->AddObjectByName("effectInfo", fx, 0);
  fx->AddStringByName("name", info->name.c_str(), 0);
  fx->AddBoolByName("singleLayerOnly", info->singleLayerOnly, 0);
  RValue* params = RoomInfo_NewArrayMember(fx, "effectParams");
  int32_t i = 0;
  for (const LayerEffectParam& p : info->params) {
    QnObjectBase* param = RoomInfo_NewStruct();
    RoomInfo_AppendObject(*params, i++, param);
    param->AddStringByName("name", p.name.c_str(), 0);
    RValue* values = RoomInfo_NewArrayMember(param, "values");
    // Value type 4 takes its entries from texts, and every other type takes its array length from
    // floats.
    if (p.valueType == 4) {
      for (size_t k = 0; k < p.texts.size(); ++k) ResourceResult_SetString(*values, static_cast<int32_t>(k), p.texts[k].c_str());
    } else {
      for (size_t k = 0; k < p.floats.size(); ++k)
        ResourceResult_SetReal(*values, static_cast<int32_t>(k), p.valueType == 1 ? p.floats[k] : 0.0);
    }
  }
}

// Follows the room's linked list of layers, and each layer's list of elements, so both arrays keep
// the order of those lists. The tiles flag has an effect only when elements is also set, because
// tile words are written as part of an element.
void RoomInfo_Layers(QnObjectBase* s, const CRoom* room, bool elements, bool tiles) {
  RValue* layers = RoomInfo_NewArrayMember(s, "layers");
  int32_t i = 0;
  for (const CLayer* layer = room->layerFirst; layer != nullptr; layer = layer->next) {
    QnObjectBase* l = RoomInfo_NewStruct();
    RoomInfo_AppendObject(*layers, i++, l);
    l->AddIntByName("id", layer->id, 0);
    l->AddStringByName("name", layer->name != nullptr ? layer->name : "", 0);
    l->AddIntByName("depth", layer->depth, 0);
    l->AddRealByName("xoffset", layer->xoffset, 0);
    l->AddRealByName("yoffset", layer->yoffset, 0);
    l->AddRealByName("hspeed", layer->hspeed, 0);
    l->AddRealByName("vspeed", layer->vspeed, 0);
    l->AddBoolByName("visible", layer->visible, 0);
    l->AddIntByName("beginScript", RoomInfo_CallableId(layer->beginScript), 0);
    l->AddIntByName("endScript", RoomInfo_CallableId(layer->endScript), 0);
    l->AddIntByName("effect", RoomInfo_CallableId(layer->effect), 0);
    l->AddBoolByName("effectEnabled", layer->effectEnabled, 0);
    l->AddBoolByName("effectToBeEnabled", layer->effectToBeEnabled, 0);
    l->AddRefByName("shaderID", RefValue_Make(kRefTypeShader, layer->shaderID), 0);
    if (layer->effectInfo != nullptr) RoomInfo_EffectInfo(l, layer->effectInfo);
    // Without elements the layer has no "elements" member at all, as opposed to an empty array. A
    // member meant for every layer has to be added above this line.
    if (!elements) continue;
    RValue* list = RoomInfo_NewArrayMember(l, "elements");
    int32_t k = 0;
    for (const CLayerElement* el = layer->first; el != nullptr; el = el->next) {
      QnObjectBase* e = RoomInfo_NewStruct();
      RoomInfo_AppendObject(*list, k++, e);
      // An element with a null name gets no "name" member, whereas a layer with a null name gets
      // an empty string, so a script has to test for the member here.
      if (el->name != nullptr) e->AddStringByName("name", el->name, 0);
      e->AddIntByName("id", el->id, 0);
      e->AddIntByName("type", el->type, 0);
      RoomInfo_ElementByKind(e, el, tiles);
    }
  }
}

// A flag argument: missing or undefined keeps the default.
bool RoomInfo_Flag(int argc, RValue* args, int n, bool fallback) {
  // The count is compared first because args[n] may only be read when that argument was passed.
  if (argc <= n || RValue_Kind(&args[n]) == VALUE_UNDEFINED) return fallback;
  return QnGetBool(args, n);
}

}  // namespace

// ---- Rooms -----------------------------------------------------------------------------------

void F_RoomExists(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  // The answer is a real, 1 or 0, not a boolean value.
  RValue_SetReal(&result, Room_Exists(RoomFn_Index(args, RoomRead::kSilent)) ? 1.0 : 0.0);
}

void F_RoomGetName(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  // There is no existence test here: the index goes straight to Room_Name, whose answer for an
  // unknown room becomes the script's result.
  ResourceResult_MakeString(result, Room_Name(RoomFn_Index(args, RoomRead::kRangeSilent)));
}

void F_RoomGetInfo(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  const int32_t index = RoomFn_Index(args);
  // The capped count is what RoomInfo_Flag receives as argc. A call with the room and one flag has
  // n = 2, so only the views flag is read and the other five keep their defaults.
  const int n = argc < kRoomInfoArgs ? argc : kRoomInfoArgs;
  const bool views = RoomInfo_Flag(n, args, 1, true), instances = RoomInfo_Flag(n, args, 2, true);
  const bool layers = RoomInfo_Flag(n, args, 3, true), elements = RoomInfo_Flag(n, args, 4, true);
  const bool tiles = RoomInfo_Flag(n, args, 5, true), live = RoomInfo_Flag(n, args, 6, false);
  CRoom* room = nullptr;
  // A live request prefers the running room if it is the one asked for, then the entry of
  // RoomTable_Get, and falls back to Room_Get. The test for index >= 0 keeps an unresolved -1 from
  // matching a running room whose own index is -1.
  if (live && CurrentRoom != nullptr && CurrentRoom->index == index && index >= 0) {
    room = CurrentRoom;
  } else if (live && RoomTable_Get(index) != nullptr) {
    room = RoomTable_Get(index);
  } else {
    room = Room_Get(index);
  }
  // Leaves before the result is touched, so for an unknown room it keeps whatever value the caller
  // had put there.
  if (room == nullptr) return;
  QnObjectBase* s = RoomInfo_NewStruct();
  // The old value is released before the struct overwrites it. The result holds the struct before
  // any section is added, and the helpers below write into it through s.
  RValue_Free(&result);
  RValue_InitObject(&result, s);
  result.flags = 0;
  RoomInfo_Room(s, room);
  if (views) RoomInfo_Views(s, room);
  if (layers) RoomInfo_Layers(s, room, elements, tiles);
  if (instances) RoomInfo_Instances(s, room);
}

void F_RoomSetWidth(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  // Argument 1 is read only once the room is found; the other single-value room setters below work
  // the same way.
  if (CRoom* room = RoomFn_Room(args)) room->width = QnGetInt32(args, 1);
}

void F_RoomSetHeight(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  if (CRoom* room = RoomFn_Room(args)) room->height = QnGetInt32(args, 1);
}

void F_RoomSetPersistent(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  if (CRoom* room = RoomFn_Room(args)) room->persistent = QnGetBool(args, 1);
}

void F_RoomSetViewEnabled(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  if (CRoom* room = RoomFn_Room(args)) room->viewsEnabled = QnGetBool(args, 1);
}

void F_RoomSetViewport(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  CView* view = RoomFn_View(RoomFn_Room(args), args);
  if (view == nullptr) return;
  // Sets visibility and the port rectangle only; the view's position and size within the room, and
  // its camera, stay as they were.
  view->visible = QnGetBool(args, 2);
  view->xport = QnGetInt32(args, 3);
  view->yport = QnGetInt32(args, 4);
  view->wport = QnGetInt32(args, 5);
  view->hport = QnGetInt32(args, 6);
}

void F_RoomGetViewport(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  const CView* view = RoomFn_View(RoomFn_Room(args), args);
  // The zeros stand when no room or view is found, so the script gets five elements in any case
  // and cannot tell a missing view from a hidden one with an all-zero port.
  double values[5] = {0, 0, 0, 0, 0};
  if (view != nullptr) {
    values[0] = view->visible ? 1 : 0;
    values[1] = view->xport;
    values[2] = view->yport;
    values[3] = view->wport;
    values[4] = view->hport;
  }
  ResourceResult_Reals(result, values, 5);
}

void F_RoomGetCamera(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  const CView* view = RoomFn_View(RoomFn_Room(args), args);
  // A missing room or view gives -1, the same value that marks a view without a camera.
  RValue_SetReal(&result, view != nullptr ? view->camera : -1);
}

void F_RoomSetCamera(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  CView* view = RoomFn_View(RoomFn_Room(args), args);
  if (view != nullptr) view->camera = QnGetInt32(args, 2);
}

void F_RoomAdd(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  ResourceResult_MakeRef(result, kRefTypeRoom, Room_Add());
}

void F_RoomDuplicate(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  const int32_t copy = Room_Duplicate(RoomFn_Index(args));
  // The reference is made before the copy is checked, so the script receives whatever index
  // Room_Duplicate returned, even if no room is found for it.
  ResourceResult_MakeRef(result, kRefTypeRoom, copy);
  CRoom* room = Room_Get(copy);
  if (room == nullptr) return;
  // The copy's cameras belong to a room asset now, not to a running room: the manager's reset
  // must not take them.
  for (const CView& view : room->views) {
    // -1 marks a view without a camera. The lookup on the next line is tested as well, since an id
    // may have no camera behind it.
    if (view.camera == -1) continue;
    if (CCamera* camera = CCameraManager::GetCamera(view.camera)) camera->madeForView = false;
  }
}

void F_RoomAssign(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  const int32_t target = RoomFn_Index(args);
  // RoomFn_Index is tied to argument 0, so the source is resolved here with the same flags as its
  // kChecked mode. Argument 0 is the room written to, argument 1 the room read.
  const int32_t source = QnGetRef(args, 1, kRefTypeRoom, Room_Count(), nullptr, false, false);
  if (!Room_Assign(target, source)) Error_Show("Error assigning a room.");
}

void F_RoomInstanceAdd(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  CRoom* room = RoomFn_Room(args);
  if (room == nullptr) {
    // The script gets an instance reference with index -1, so the result has the same kind whether
    // or not the room was found.
    ResourceResult_MakeRef(result, kRefTypeInstance, -1);
    return;
  }
  RoomInstanceDefinition record;
  // The position is cut to a whole number toward zero before it is stored: 10.75 becomes 10 and
  // -10.75 becomes -10.
  record.x = static_cast<float>(static_cast<int32_t>(QnGetFloat(args, 1)));
  record.y = static_cast<float>(static_cast<int32_t>(QnGetFloat(args, 2)));
  record.objectIndex = QnGetInt32(args, 3);
  // The id is drawn only after the room was found, so a failed call uses none up. The same id goes
  // into the record, into the creation order where that applies, and back to the script.
  record.id = Command_NextInstanceId();
  // Records may be shared with the rooms made from this one: the edit gets a list of its own.
  if (!room->records) {
    room->records = std::make_shared<RoomInstanceRecords>();
  } else if (room->records.use_count() > 1) {
    // If two rooms hold one list its count is 2: this room moves to a copy, the other keeps the
    // old list with a count of 1. The next add to this room then writes in place.
    room->records = std::make_shared<RoomInstanceRecords>(*room->records);
  }
  // Must come after the split above, or the new record would also appear in the rooms that share
  // the list.
  room->records->push_back(record);
  // Only the first room's first start runs its creation order as stored; every other entry of a
  // room makes its order from the records.
  if (CRoom::IsFirstRoom(room) && !Room_FirstRoomStarted) room->creationOrder.push_back(record.id);
  ResourceResult_MakeRef(result, kRefTypeInstance, record.id);
}

void F_RoomInstanceClear(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  CRoom* room = RoomFn_Room(args);
  if (room == nullptr) return;
  // A fresh list replaces the old one; clearing in place would also empty every room that shares
  // it.
  room->records = std::make_shared<RoomInstanceRecords>();
  // The stored order is emptied with the records, as it would otherwise name ids that no longer
  // have one.
  room->creationOrder.clear();
}

// ---- Tile sets -------------------------------------------------------------------------------

void F_TilesetGetName(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  // The index is read as a plain integer and not through QnGetRef, so Background_Exists decides
  // whether there is a name to fetch.
  const int32_t index = QnGetInt32(args, 0);
  ResourceResult_MakeString(result, Background_Exists(index) ? Background_Name(index) : kRoomUndefinedName);
}

void F_TilesetGetInfo(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  const CBackground* b = Background_Data(QnGetInt32(args, 0));
  // As in F_RoomGetInfo, an unknown index leaves the result untouched.
  if (b == nullptr) return;
  QnObjectBase* s = RoomInfo_NewStruct();
  RValue_Free(&result);
  RValue_InitObject(&result, s);
  result.flags = 0;
  s->AddIntByName("width", b->width, 0);
  s->AddIntByName("height", b->height, 0);
  // A texture entry takes precedence; the texture number stored in the tile set is used only when
  // there is none.
  s->AddIntByName("texture", b->textureEntry != nullptr ? GR_Texture_EntryTexture(b->textureEntry) : b->texture, 0);
  s->AddIntByName("tile_width", b->tileWidth, 0);
  s->AddIntByName("tile_height", b->tileHeight, 0);
  s->AddIntByName("tile_horizontal_separator", b->hSeparator, 0);
  s->AddIntByName("tile_vertical_separator", b->vSeparator, 0);
  s->AddIntByName("tile_border_x", b->borderX, 0);
  s->AddIntByName("tile_border_y", b->borderY, 0);
  s->AddIntByName("tile_columns", b->tileColumns, 0);
  s->AddIntByName("tile_count", b->tileCount, 0);
  s->AddIntByName("frame_count", b->framesPerTile, 0);
  // The stored length is divided by 1000 to give milliseconds: 100000 reads 100.0. The cast comes
  // first so that fractions survive, as 33333 reads 33.333.
  s->AddRealByName("frame_length_ms", static_cast<double>(b->frameLength) / 1000.0, 0);
  QnObjectBase* frames = RoomInfo_NewStruct();
  // Added before the loop, so "frames" exists even when no tile is animated or there is no frame
  // table.
  s->AddObjectByName("frames", frames, 0);
  for (int32_t tile = 0; b->tileFrames != nullptr && tile < b->tileCount; ++tile) {
    // Each tile owns framesPerTile consecutive entries: with 4 per tile, tile 5 starts at 20 and
    // ends at 23. Casting before multiplying keeps the product from overflowing 32 bits.
    const size_t row = static_cast<size_t>(tile) * b->framesPerTile;
    int32_t used = 0;
    bool animated = false;
    // A row ends at its first 0 or when it is full. For tile 5 the row 5, 6, 0, 0 gives used = 2,
    // and the 6 marks it as animated.
    while (used < b->framesPerTile && Background_TileFrame(b, row + used) != 0) {
      if (Background_TileFrame(b, row + used) != static_cast<uint32_t>(tile)) animated = true;
      ++used;
    }
    // A row that only repeats its own tile, such as 5, 5, 5, 5 for tile 5, is not an animation and
    // is left out, so scripts must expect missing tile numbers.
    if (used == 0 || !animated) continue;
    char name[16];
    // The tile number as text is the member name, so the row 5, 6, 0, 0 of tile 5 ends up as
    // member "5" holding 5 and 6. Sixteen characters are enough for any 32-bit number with its
    // sign and terminator.
    snprintf(name, sizeof name, "%d", tile);
    RValue* list = RoomInfo_NewArrayMember(frames, name);
    for (int32_t k = 0; k < used; ++k) ResourceResult_SetReal(*list, k, Background_TileFrame(b, row + k));
  }
  s->AddIntByName("sprite_index", b->spriteIndex, 0);
}
