// UILayer_Element: the four UI-layer element kinds: their struct forms (read and written), the
// room elements that show them, their measuring for the layout, and their placement after it.
#include <yoga/Yoga.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectModel.h"
#include "Files/Code/QnObject.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Code/Struct.h"
#include "Files/Graphics/Graphics_Font.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Object/Event.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/Run_CommandInstance.h"
#include "Files/Sequence/SequenceManager.h"
#include "Files/Sprite/Sprite.h"
#include "Files/UI/FlexNode.h"
#include "Files/UI/UILayer.h"
#include "Platform/MemoryManager.h"

namespace vl::uilayer {

namespace {

// Turns element structs into UILayerElement objects, makes a room element for each, measures it
// for Yoga and moves it once the layout is known. CreateRoomElement records the room element's id
// in roomElementId, and later steps look it up again because the room may have dropped it.
// RefreshMeasureFunctions hooks UILayerContainer_Measure to leaf nodes, Yoga calls it during the
// calculation, and PlaceChildren then hands each element its rectangle. Room elements must exist
// before measuring for text and instances, whose size is read from the room element or the live
// instance; a sprite's size comes from its asset.
constexpr const char* kUIOriginNames[kOriginCount] = {
    "TopLeft", "TopCentre", "TopRight", "MiddleLeft", "MiddleCentre",
    "MiddleRight", "BottomLeft", "BottomCentre", "BottomRight", "Custom"};
// The available size when there is no limit. It is finite, so std::min against it gives the
// content's own size.
constexpr float kUILargestFloat = 3.4028235e38f;
constexpr double kUIDegreesToRadians = 3.14159265358979323846 / 180.0;

// Reads one element struct: remembers every key it looked at, so the rest can be reported.
struct UIElementReader {
  QnObjectBase* object;
  std::set<std::string> seen;
  // Set by a missing required key, a bad anchor name or a refused asset. Reading goes on, further
  // messages about missing keys and anchors are held back, and the element is deleted at the end.
  bool failed = false;

  RValue* Find(const char* key) {
    // Recorded whether or not the struct has the key: seen lists what the reader understands, not
    // what was given.
    seen.insert(key);
    int found = 0;
    RValue* v = Struct_TryGetMember(object, key, &found);
    return found ? v : nullptr;
  }
  RValue* Required(const char* key) {
    RValue* v = Find(key);
    if (v == nullptr && !failed) {
      Error_Show("Required key '%s' missing in flexpanel struct", key);
      failed = true;
    }
    return v;
  }
  void Float(const char* key, float* out) {
    // An absent key leaves the field at the value its class gave it, so a struct without
    // spriteScaleX keeps a scale of 1. The other typed readers work the same way.
    if (RValue* v = Find(key)) *out = static_cast<float>(RValue_ToReal(v));
  }
  void Int(const char* key, int32_t* out) {
    if (RValue* v = Find(key)) *out = QnGetInt32(v, 0);
  }
  void Uint(const char* key, uint32_t* out) {
    if (RValue* v = Find(key)) *out = QnGetUint32(v, 0);
  }
  void Bool(const char* key, bool* out) {
    if (RValue* v = Find(key)) *out = QnGetBool(v, 0);
  }
  void FlexProperties(ElementFlexProperties* flex) {
    Bool("flexVisible", &flex->visible);
    if (RValue* v = Find("flexAnchor")) {
      const char* text = QnGetString(v, 0);
      const int32_t anchor = Origin_FromName(text != nullptr ? text : "");
      // A null text is looked up as an empty name, since Origin_FromName compares with strcmp. A
      // failed lookup leaves the anchor unchanged.
      if (anchor < 0) {
        if (!failed) Error_Show("Invalid enum constant '%s' in flexpanel struct", text != nullptr ? text : "");
        failed = true;
      } else {
        flex->anchor = anchor;
      }
    }
    Bool("flexStretchWidth", &flex->stretchWidth);
    Bool("flexStretchHeight", &flex->stretchHeight);
    Bool("flexTileHorizontal", &flex->tileHorizontal);
    Bool("flexTileVertical", &flex->tileVertical);
    Bool("flexStretchKeepAspect", &flex->keepAspect);
  }
  // An asset argument: a reference or an index that the check accepts; reports its own message.
  int32_t Asset(const char* key, int32_t type, int32_t count, RefValidator validator) {
    RValue* v = Required(key);
    if (v == nullptr) return -1;
    // With a validator the count is not used, so those callers pass 0; sprites pass Sprite_Count()
    // and no validator.
    const int32_t index = validator != nullptr ? QnGetRefChecked(v, 0, type, validator, false, false)
                                               : QnGetRef(v, 0, type, count, nullptr, false, false);
    if (index < 0) failed = true;
    return index;
  }
  void ReportUnknown() {
    // The walk covers the map's slots up to its capacity, not its number of members, so empty and
    // unset slots have to be skipped. An unknown key is reported but does not fail the element.
    for (int32_t i = 0; object->members != nullptr && i < object->members->capacity; ++i) {
      const MemberMap::Entry e = object->members->entries[i];
      if (e.value == nullptr || RValue_Kind(e.value) == VALUE_UNSET) continue;
      const char* key = Variable_GetName(0, static_cast<int32_t>(e.key));
      if (key != nullptr && seen.count(key) == 0) Error_Show("Unknown property '%s' in flexpanel element data", key);
    }
  }
};

void UIElement_ReadCommon(UIElementReader* r, UILayerElement* e, const char* prefix) {
  const std::string p(prefix);
  r->Int("elementOrder", &e->elementOrder);
  // The prefix completes the key: "sprite" gives "spriteOffsetX". The temporary string may go
  // after the call because the reader's set holds its own copy.
  r->Float((p + "OffsetX").c_str(), &e->offsetX);
  r->Float((p + "OffsetY").c_str(), &e->offsetY);
  r->Float((p + "ScaleX").c_str(), &e->scaleX);
  r->Float((p + "ScaleY").c_str(), &e->scaleY);
  r->Float((p + "Angle").c_str(), &e->angle);
  r->Uint((p + "Colour").c_str(), &e->colour);
  r->FlexProperties(&e->flex);
}

// Builds one element from its struct; the caller owns the result, which is null for an unknown
// type or a failed read. Asset failures do not stop the reading early, so the remaining keys still
// count as seen and are not reported as unknown.
UILayerElement* UIElement_FromStruct(QnObjectBase* object) {
  UIElementReader r{object, {}, false};
  RValue* typeValue = r.Find("type");
  const char* type = typeValue != nullptr ? QnGetString(typeValue, 0) : "";
  if (type == nullptr) type = "";
  UILayerElement* element = nullptr;
  // ToStruct writes this key but the reader has no use for it. Marking it as seen lets a written
  // struct be read back without a report; instanceId below is treated the same.
  r.seen.insert("elementId");
  if (strcmp(type, "Instance") == 0) {
    auto* e = new UILayerInstance();
    e->objectIndex = r.Asset("instanceObjectIndex", kRefTypeObject, 0, Object_Exists);
    r.seen.insert("instanceId");
    UIElement_ReadCommon(&r, e, "instance");
    r.Float("instanceImageSpeed", &e->imageSpeed);
    r.Float("instanceImageIndex", &e->imageIndex);
    if (RValue* v = r.Find("instanceVariables"); v != nullptr && RValue_Kind(v) == VALUE_OBJECT && v->pObj != nullptr) {
      // The variables go into a struct of the element's own, slot by slot, instead of holding the
      // script's struct itself.
      RValue copy;
      RValue_InitUndefined(&copy);
      JS_NewStructObject(&copy);
      for (int32_t i = 0; v->pObj->members != nullptr && i < v->pObj->members->capacity; ++i) {
        const MemberMap::Entry m = v->pObj->members->entries[i];
        if (m.value == nullptr || RValue_Kind(m.value) == VALUE_UNSET) continue;
        copy.pObj->AddRValue(static_cast<int32_t>(m.key), m.value, 0);
      }
      // SetVariables roots the struct before the local value lets go of it; the other order could
      // leave it without a holder.
      e->SetVariables(copy.pObj);
      RValue_Free(&copy);
    }
    element = e;
  } else if (strcmp(type, "Sequence") == 0 || strcmp(type, "Sprite") == 0) {
    // The second letter tells the two apart: 'p' in "Sprite", 'e' in "Sequence".
    const bool sprite = type[1] == 'p';
    UILayerGraphic* e = sprite ? static_cast<UILayerGraphic*>(new UILayerSpriteGraphic())
                               : static_cast<UILayerGraphic*>(new UILayerSequenceGraphic());
    const char* prefix = sprite ? "sprite" : "sequence";
    e->assetIndex = sprite ? r.Asset("spriteIndex", kRefTypeSprite, Sprite_Count(), nullptr)
                           : r.Asset("sequenceIndex", kRefTypeSequence, 0, Sequence_Exists);
    UIElement_ReadCommon(&r, e, prefix);
    const std::string p(prefix);
    r.Float((p + "ImageSpeed").c_str(), &e->imageSpeed);
    r.Int((p + "SpeedType").c_str(), &e->speedType);
    // One field, two keys: an image index for sprites, a head position for sequences.
    r.Float(sprite ? "spriteImageIndex" : "sequenceHeadPosition", &e->position);
    element = e;
  } else if (strcmp(type, "Text") == 0) {
    auto* e = new UILayerTextItem();
    e->fontIndex = r.Asset("textFontIndex", kRefTypeFont, 0, Font_Exists);
    UIElement_ReadCommon(&r, e, "text");
    r.Float("textOriginX", &e->originX);
    r.Float("textOriginY", &e->originY);
    r.Int("textOrigin", &e->textOrigin);
    if (RValue* v = r.Required("textText")) {
      const char* text = QnGetString(v, 0);
      e->text = text != nullptr ? text : "";
    }
    r.Int("textAlignment", &e->alignment);
    r.Float("textCharacterSpacing", &e->charSpacing);
    r.Float("textLineSpacing", &e->lineSpacing);
    r.Float("textParagraphSpacing", &e->paragraphSpacing);
    r.Float("textFrameWidth", &e->frameWidth);
    r.Float("textFrameHeight", &e->frameHeight);
    r.Bool("textWrap", &e->wrap);
    int32_t wrapMode = 0;
    r.Int("textWrapMode", &wrapMode);
    // Any nonzero number turns the mode on: 2 is stored as true and creates a room element with
    // wrapmode 1.
    e->wrapMode = wrapMode != 0;
    element = e;
  } else {
    Error_Show("Unknown layer element type '%s' in flexpanel element data", type);
  }
  // Has to follow the reads, because a key is unknown when no read has asked for it.
  r.ReportUnknown();
  if (element != nullptr && r.failed) {
    // A failed element leaves nothing half-built behind.
    delete element;
    element = nullptr;
  }
  return element;
}

QnObjectBase* UIElement_NewStruct(RValue* out) {
  // Frees what the caller's value held before a new struct replaces it. The returned pointer is
  // borrowed from out.
  RValue_Free(out);
  RValue_InitUndefined(out);
  JS_NewStructObject(out);
  return out->pObj;
}

void UIElement_WriteFlex(QnObjectBase* s, const ElementFlexProperties& f) {
  s->AddBoolByName("flexVisible", f.visible, 0);
  const char* anchor = Origin_ToName(f.anchor);
  s->AddStringByName("flexAnchor", anchor != nullptr ? anchor : "", 0);
  s->AddBoolByName("flexStretchWidth", f.stretchWidth, 0);
  s->AddBoolByName("flexStretchHeight", f.stretchHeight, 0);
  s->AddBoolByName("flexTileHorizontal", f.tileHorizontal, 0);
  s->AddBoolByName("flexTileVertical", f.tileVertical, 0);
  s->AddBoolByName("flexStretchKeepAspect", f.keepAspect, 0);
}

// Leaves out angle, colour and order, although UIElement_ReadCommon reads them: each ToStruct
// writes those three itself. A new common key needs a place on both sides.
void UIElement_WriteCommon(QnObjectBase* s, const UILayerElement& e, const char* prefix) {
  const std::string p(prefix);
  s->AddRealByName((p + "OffsetX").c_str(), e.offsetX, 0);
  s->AddRealByName((p + "OffsetY").c_str(), e.offsetY, 0);
  s->AddRealByName((p + "ScaleX").c_str(), e.scaleX, 0);
  s->AddRealByName((p + "ScaleY").c_str(), e.scaleY, 0);
}

// The anchor point of a rectangle plus the offsets.
void UIElement_AnchoredPosition(const UIRect& rect, float ox, float oy, int32_t anchor, float* x, float* y) {
  // kOriginCustom and numbers outside the table keep (0, 0), so the offsets alone become the
  // position and the rectangle plays no part.
  float ax = 0, ay = 0;
  if (anchor >= 0 && anchor < kOriginCustom) {
    // The nine anchors form a 3 x 3 grid counted row by row: anchor 5, MiddleRight, gives column 2
    // and row 1, the right edge at middle height.
    const int32_t column = anchor % 3, row = anchor / 3;
    // The centre counts the right and bottom edges' own pixels: a 50-pixel span centres at 25.
    ax = column == 0 ? rect.left : column == 2 ? rect.right : rect.left + (rect.right - rect.left + 1) / 2;
    ay = row == 0 ? rect.top : row == 2 ? rect.bottom : rect.top + (rect.bottom - rect.top + 1) / 2;
  }
  *x = ax + ox;
  *y = ay + oy;
}

// The bounding box of a w x h frame rotated by -angle degrees about (ox, oy).
void UIElement_RotatedBox(float w, float h, float ox, float oy, float angle, float* bw, float* bh) {
  // Without rotation the size passes through exactly, with no rounding from sine and cosine.
  if (angle == 0) {
    *bw = w;
    *bh = h;
    return;
  }
  // With y growing downwards, the negated angle turns the corners counter-clockwise on screen for
  // a positive angle.
  const double a = -angle * kUIDegreesToRadians;
  const double c = std::cos(a), s = std::sin(a);
  // Corners are pixel positions, so the far ones lie at w - 1 and h - 1 and the 1 is added back at
  // the end. A 10 x 4 frame turned by 90 degrees spans 3 by 9 between corners and gives a 4 x 10
  // box.
  const float xs[4] = {0, w - 1, 0, w - 1}, ys[4] = {0, 0, h - 1, h - 1};
  double minX = 1e30, maxX = -1e30, minY = 1e30, maxY = -1e30;
  for (int i = 0; i < 4; ++i) {
    const double dx = xs[i] - ox, dy = ys[i] - oy;
    // The pivot shifts all four corners alike, so it cancels out of the size.
    const double rx = ox + dx * c - dy * s, ry = oy + dx * s + dy * c;
    minX = std::min(minX, rx), maxX = std::max(maxX, rx);
    minY = std::min(minY, ry), maxY = std::max(maxY, ry);
  }
  *bw = static_cast<float>(maxX - minX + 1);
  *bh = static_cast<float>(maxY - minY + 1);
}

// The room layer releases an element's clip with free() when the element goes back to its pool.
void UIElement_SetClip(CLayerElement* e, const UIRect& clip) {
  // The buffer is made on the first clip and reused by later layouts. If the allocation fails, the
  // element is left without a clip.
  if (e->clip_rect == nullptr) e->clip_rect = static_cast<float*>(malloc(4 * sizeof(float)));
  if (e->clip_rect == nullptr) return;
  e->clip_rect[0] = clip.left;
  e->clip_rect[1] = clip.top;
  e->clip_rect[2] = clip.right;
  e->clip_rect[3] = clip.bottom;
}

CLayerElement* UIElement_RoomElement(int32_t id) {
  // Accepts -1, so callers can pass roomElementId before a room element has been made.
  if (id < 0 || CurrentRoom == nullptr) return nullptr;
  return CLayerManager::GetElementFromID(CurrentRoom, id);
}

// An element that already has its room element only moves it to the layer asked for; answers
// whether it had one (a room element is made once per UI element).
bool UIElement_MoveMadeElement(CRoom* room, CLayer* layer, int32_t id) {
  if (id < 0) return false;
  CLayer* on = nullptr;
  CLayerElement* e = CLayerManager::GetElementFromID(room, id, &on);
  if (e != nullptr && on != layer) CLayerManager::InsertElement(room, layer, e, true);
  // True even when the room no longer has the id, in which case nothing is made again. Whoever
  // destroys room elements behind an element's back must set roomElementId to -1, as
  // UILayer_ForgetRoomElements does.
  return true;
}

// Keep-aspect fitting of stretched content (w, h) into (W, H): the w x h pair that results.
void UIElement_FitStretch(const ElementFlexProperties& f, float W, float H, float cw, float ch, float* w, float* h) {
  *w = f.stretchWidth ? W : cw;
  *h = f.stretchHeight ? H : ch;
  // Without keepAspect each axis stands alone. The zero tests also protect the divisions below.
  if (!f.keepAspect || cw == 0 || ch == 0) return;
  if (f.stretchHeight) {
    const float m = *h * cw / ch;
    // m is the width that suits the height. Content of 100 x 50 in 300 x 100 gives m = 200, so the
    // width drops to 200. In 150 x 100 the width 150 is below m, so the height becomes 75 instead.
    if (!f.stretchWidth || *w > m) *w = m;
    else *h = *w * ch / cw;
  } else {
    *h = *w * ch / cw;
  }
}

}  // namespace

const char* Origin_ToName(int32_t origin) {
  return origin >= 0 && origin < kOriginCount ? kUIOriginNames[origin] : nullptr;
}

int32_t Origin_FromName(const char* name) {
  for (int32_t i = 0; i < kOriginCount; ++i) {
    // name must not be null. The match is exact, so "topleft" finds nothing.
    if (strcmp(kUIOriginNames[i], name) == 0) return i;
  }
  return -1;
}

// ---- Elements ------------------------------------------------------------------------------

UILayerElement::~UILayerElement() {
  if (roomElementId >= 0 && CurrentRoom != nullptr) {
    CLayerElement* e = UIElement_RoomElement(roomElementId);
    // The back pointer is cleared first, so the room element does not name a dying UI element
    // while it is being removed.
    if (e != nullptr) e->ui_element = nullptr;
    CLayerManager::RemoveElementByID(CurrentRoom, roomElementId, false, true, false);
  }
}

// Unroots the variables; the base destructor then removes the room element.
UILayerInstance::~UILayerInstance() { SetVariables(nullptr); }

void UILayerInstance::SetVariables(QnObjectBase* v) {
  // The new root is added before the old one is removed, so setting the same object again does not
  // leave it unrooted in between.
  if (v != nullptr) GC_AddRoot(v);
  if (variables != nullptr) GC_RemoveRoot(variables);
  variables = v;
}

void UILayerInstance::CreateRoomElement(CLayer* layer, bool runEvents) {
  CRoom* room = CurrentRoom;
  if (room == nullptr || layer == nullptr) return;
  // Calling this again is harmless: an element with an id is at most moved to the given layer, and
  // no second instance is made.
  if (UIElement_MoveMadeElement(room, layer, roomElementId)) return;
  if (!Object_Exists(objectIndex)) return;
  CInstance* instance = nullptr;
  // The stored id is used only when no live instance has it; otherwise the instance gets a new id
  // through the usual creation. createdInstanceId below records whichever was used.
  if (instanceId >= 0 && InstanceIdMap_Find(instanceId) == nullptr) {
    // The game file's own id, as its room instances keep theirs.
    instance = new CInstance(offsetX, offsetY, instanceId, objectIndex, true);
    instance->depth = static_cast<float>(layer->depth);
    instance->CreatePhysicsFixture(room);
    GC_AddRoot(instance);
    room->AddInstance(instance);
    CLayerManager::AddInstanceToLayer(room, layer, instance, elementOrder);
    g_InstanceChangeMarks[0] = true;
    g_InstanceChangeMarks[1] = true;
  } else {
    instance = Room_CreateInstanceOnLayer(room, offsetX, offsetY, layer, objectIndex);
  }
  if (instance == nullptr) return;
  instance->creation_code = Code_Get(createCode);
  instance->precreate_code = Code_Get(preCreateCode);
  instance->image_xscale = scaleX;
  instance->image_yscale = scaleY;
  instance->image_speed = imageSpeed;
  instance->image_index = imageIndex;
  instance->image_blend = colour & 0xFFFFFFu;
  // The colour packs alpha in its top eight bits and the blend in the lower 24: 0x80FFFFFF gives a
  // white blend and an alpha of 128 / 255, about 0.5.
  instance->image_alpha = static_cast<float>(colour >> 24) / 255.0f;
  instance->image_angle = flex.Stretches() ? 0.0f : angle;
  createdInstanceId = instance->id;
  // Finds the layer element that holds the new instance and ties it to this object. If none is
  // found, roomElementId stays -1 and ApplyLayout does nothing.
  for (CLayerElement* e = layer->first; e != nullptr; e = e->next) {
    if (e->type == kLayerElementInstance && static_cast<CLayerInstanceElement*>(e)->instance == instance) {
      e->order = elementOrder;
      e->ui_element = this;
      e->visible = flex.visible;
      roomElementId = e->id;
      break;
    }
  }
  // The order matters: struct variables are copied after Pre Create, so they override what it set,
  // and before Create, which can read them.
  if (runEvents) {
    PerformEventCatching(instance, instance, kEventPreCreate, 0);
    Command_CopyStructToInstance(instance, variables);
    PerformCreateEvent(instance);
  } else {
    Command_CopyStructToInstance(instance, variables);
    // The room start runs Pre Create, the codes and Create of the room's new instances in order.
    room->creationOrder.push_back(instance->id);
  }
  // Comes last, so an instance on a hidden layer has still had its set-up and any events before it
  // is deactivated.
  if (!layer->visible) instance->Deactivate();
}

YGSize UILayerInstance::Measure(YGNodeRef node, float aw, float ah) {
  // The size follows the live instance's current sprite, so a script that changes sprite_index
  // changes the measured size. No instance or no sprite means no size.
  CInstance* instance = InstanceIdMap_Find(createdInstanceId);
  const CSprite* sprite = instance != nullptr ? Sprite_Get(instance->sprite_index) : nullptr;
  if (sprite == nullptr) return {0, 0};
  float bw, bh;
  // A negative scale mirrors the sprite but must not give a negative size, hence the absolute
  // values.
  UIElement_RotatedBox(sprite->width * std::fabs(scaleX), sprite->height * std::fabs(scaleY),
                       sprite->originX * std::fabs(scaleX), sprite->originY * std::fabs(scaleY), angle, &bw, &bh);
  return UILayerElement_KeepAspectSize(node, aw, ah, flex, bw, bh);
}

void UILayerInstance::ApplyLayout(const UIRect& rect, const UIRect& clip, bool clipping) {
  if (roomElementId < 0) return;
  CLayerElement* e = UIElement_RoomElement(roomElementId);
  if (e == nullptr) return;
  CInstance* instance = InstanceIdMap_Find(createdInstanceId);
  if (instance == nullptr) return;
  if (clipping) UIElement_SetClip(e, clip);
  float ox = offsetX, oy = offsetY;
  const CSprite* sprite = Sprite_Get(instance->sprite_index);
  const float W = rect.Width(), H = rect.Height();
  // Scales are computed from the unscaled sprite's rotated box, so a stretched axis ignores scaleX
  // or scaleY. Without stretching the instance keeps its scales and is only moved.
  if (sprite != nullptr && flex.Stretches()) {
    float bw, bh;
    UIElement_RotatedBox(static_cast<float>(sprite->width), static_cast<float>(sprite->height),
                         static_cast<float>(sprite->originX), static_cast<float>(sprite->originY), angle, &bw, &bh);
    if (bw > 0 && bh > 0) {
      if (flex.stretchWidth && flex.stretchHeight) {
        float u = W, v = H;
        if (flex.keepAspect) {
          // Shrinks the side that is too long. A 100 x 50 box in 300 x 100 allows a width of 200,
          // so u becomes 200, both scales become 2, and the unused 100 pixels shift the instance
          // by 50.
          if (u > v * bw / bh) u = v * bw / bh;
          else v = u * bh / bw;
          ox += (W - u) / 2;
          oy += (H - v) / 2;
        }
        instance->image_xscale = u / bw;
        instance->image_yscale = v / bh;
      } else if (flex.stretchWidth) {
        instance->image_xscale = W / bw;
        if (flex.keepAspect) {
          // With one stretched axis the other copies its scale only under keepAspect; otherwise it
          // keeps the scale it had. The offset then centres the result in the space of the copied
          // axis.
          instance->image_yscale = instance->image_xscale;
          oy += (H - bh * instance->image_yscale) / 2;
        }
      } else {
        instance->image_yscale = H / bh;
        if (flex.keepAspect) {
          instance->image_xscale = instance->image_yscale;
          ox += (W - bw * instance->image_xscale) / 2;
        }
      }
    }
  }
  float x, y;
  UIElement_AnchoredPosition(rect, ox, oy, flex.anchor, &x, &y);
  // Goes through SetPosition after the scales are set, with the centring shift already in the
  // offsets.
  instance->SetPosition(x, y);
}

void UILayerInstance::ToStruct(RValue* out) {
  QnObjectBase* s = UIElement_NewStruct(out);
  s->AddStringByName("type", "Instance", 0);
  UIElement_WriteFlex(s, flex);
  s->AddRealByName("elementOrder", elementOrder, 0);
  s->AddRefByName("instanceObjectIndex", RefValue_Make(kRefTypeObject, objectIndex), 0);
  RValue vars;
  RValue_InitUndefined(&vars);
  JS_NewStructObject(&vars);
  // The element's own variables come first; the pre-creation code is only run when there are none.
  if (variables != nullptr) {
    for (int32_t i = 0; variables->members != nullptr && i < variables->members->capacity; ++i) {
      const MemberMap::Entry m = variables->members->entries[i];
      if (m.value != nullptr && RValue_Kind(m.value) != VALUE_UNSET) vars.pObj->AddRValue(static_cast<int32_t>(m.key), m.value, 0);
    }
  } else if (CCode* code = Code_Get(preCreateCode)) {
    // The game file's variables live in the pre-creation code: run it on the struct to show them.
    GC_PushRoot(vars.pObj);
    RValue ignored;
    RValue_InitUndefined(&ignored);
    // The result is thrown away: the call is made for the members the code leaves on the struct.
    // The struct is rooted around it because running code may trigger a collection.
    Code_ExecuteOrReport(vars.pObj, vars.pObj, code, &ignored, 0);
    RValue_Free(&ignored);
    GC_PopRoots(1);
  }
  s->AddRValueByName("instanceVariables", &vars, 0);
  RValue_Free(&vars);
  UIElement_WriteCommon(s, *this, "instance");
  s->AddRealByName("instanceImageSpeed", imageSpeed, 0);
  s->AddRealByName("instanceImageIndex", imageIndex, 0);
  s->AddRealByName("instanceColour", colour, 0);
  s->AddRealByName("instanceAngle", angle, 0);
  // The id of the instance actually created, which can differ from the stored instanceId; it is -1
  // before creation.
  s->AddRefByName("instanceId", RefValue_Make(kRefTypeInstance, createdInstanceId), 0);
  s->AddRealByName("elementId", roomElementId, 0);
}

void UILayerSequenceGraphic::CreateRoomElement(CLayer* layer, bool) {
  CRoom* room = CurrentRoom;
  if (room == nullptr || layer == nullptr) return;
  if (UIElement_MoveMadeElement(room, layer, roomElementId)) return;
  // Filled in completely before it is added, since adding also makes the sequence instance.
  CLayerSequenceElement* e = CLayerManager::NewSequenceElement();
  e->seq_id = assetIndex;
  e->head_position = position;
  e->speedType = speedType;
  e->image_xscale = scaleX;
  e->image_yscale = scaleY;
  e->image_angle = flex.Stretches() ? 0.0f : angle;
  e->image_blend = colour & 0xFFFFFFu;
  e->image_alpha = static_cast<float>(colour >> 24) / 255.0f;
  e->x = offsetX;
  e->y = offsetY;
  e->image_speed = imageSpeed;
  e->name = name;
  e->order = elementOrder;
  e->ui_element = this;
  e->visible = flex.visible;
  roomElementId = CLayerManager::AddNewElement(room, layer, e, true);  // with its sequence instance
}

// Sequence records carry no size of their own, so a sequence takes no room in the layout.
YGSize UILayerSequenceGraphic::Measure(YGNodeRef, float, float) { return {0, 0}; }

void UILayerSequenceGraphic::ApplyLayout(const UIRect& rect, const UIRect& clip, bool clipping) {
  auto* e = static_cast<CLayerSequenceElement*>(UIElement_RoomElement(roomElementId));
  // The id alone does not prove the kind, so the type is checked before sequence fields are
  // touched.
  if (e == nullptr || e->type != kLayerElementSequence) return;
  // Only position and clip follow the layout; the stretch flags do not change a sequence's scale
  // here.
  UIElement_AnchoredPosition(rect, offsetX, offsetY, flex.anchor, &e->x, &e->y);
  if (clipping) UIElement_SetClip(e, clip);
}

void UILayerSequenceGraphic::ToStruct(RValue* out) {
  QnObjectBase* s = UIElement_NewStruct(out);
  s->AddStringByName("type", "Sequence", 0);
  s->AddRealByName("elementId", roomElementId, 0);
  UIElement_WriteFlex(s, flex);
  s->AddRealByName("elementOrder", elementOrder, 0);
  s->AddRefByName("sequenceIndex", RefValue_Make(kRefTypeSequence, assetIndex), 0);
  UIElement_WriteCommon(s, *this, "sequence");
  s->AddRealByName("sequenceColour", colour, 0);
  s->AddRealByName("sequenceImageSpeed", imageSpeed, 0);
  s->AddRealByName("sequenceSpeedType", speedType, 0);
  s->AddRealByName("sequenceHeadPosition", position, 0);
  s->AddRealByName("sequenceAngle", angle, 0);
}

void UILayerSpriteGraphic::CreateRoomElement(CLayer* layer, bool) {
  CRoom* room = CurrentRoom;
  if (room == nullptr || layer == nullptr) return;
  if (UIElement_MoveMadeElement(room, layer, roomElementId)) return;
  CLayerSpriteElement* e = CLayerManager::NewSpriteElement();
  e->sprite_index = assetIndex;
  e->image_index = position;
  e->image_speed = imageSpeed;
  e->speed_type = speedType;
  e->image_xscale = scaleX;
  e->image_yscale = scaleY;
  // A stretched sprite is shown upright, although Measure still uses the box rotated by the stored
  // angle.
  e->image_angle = flex.Stretches() ? 0.0f : angle;
  e->image_blend = colour & 0xFFFFFFu;
  e->image_alpha = static_cast<float>(colour >> 24) / 255.0f;
  e->x = offsetX;
  e->y = offsetY;
  e->htiled = flex.tileHorizontal;
  e->vtiled = flex.tileVertical;
  e->name = name;
  e->order = elementOrder;
  e->ui_element = this;
  e->visible = flex.visible;
  roomElementId = CLayerManager::AddNewElement(room, layer, e, true);
  // After -1 the element counts as not made, so a later call tries again.
  if (roomElementId == -1 && g_DebugConsole != nullptr) {
    g_DebugConsole->Output("Attempting to add a sprite element with an index of -1\n");
  }
}

YGSize UILayerSpriteGraphic::Measure(YGNodeRef node, float aw, float ah) {
  // Reads the asset, not the room element, so a sprite has its size even before it is on a layer.
  const CSprite* sprite = Sprite_Get(assetIndex);
  if (sprite == nullptr) return {0, 0};
  float bw, bh;
  UIElement_RotatedBox(sprite->width * std::fabs(scaleX), sprite->height * std::fabs(scaleY),
                       sprite->originX * std::fabs(scaleX), sprite->originY * std::fabs(scaleY), angle, &bw, &bh);
  return UILayerElement_KeepAspectSize(node, aw, ah, flex, bw, bh);
}

void UILayerSpriteGraphic::ApplyLayout(const UIRect& rect, const UIRect& clip, bool clipping) {
  auto* e = static_cast<CLayerSpriteElement*>(UIElement_RoomElement(roomElementId));
  if (e == nullptr || e->type != kLayerElementSprite) return;
  UIElement_AnchoredPosition(rect, offsetX, offsetY, flex.anchor, &e->x, &e->y);
  const CSprite* sprite = Sprite_Get(assetIndex);
  const float W = rect.Width(), H = rect.Height();
  if (sprite != nullptr && flex.Stretches() && sprite->width > 0 && sprite->height > 0) {
    const float fw = static_cast<float>(sprite->width), fh = static_cast<float>(sprite->height);
    float w, h;
    // The content size includes the element's own scale, so an unstretched axis comes out
    // unchanged. A 32 x 32 sprite with scaleX 2, stretched only in height to 96, gives w = 64 and
    // h = 96, hence scales of 2 and 3.
    UIElement_FitStretch(flex, W, H, fw * scaleX, fh * scaleY, &w, &h);
    e->image_xscale = w / fw;
    e->image_yscale = h / fh;
  }
  // Tiling covers the whole laid-out rectangle, whatever size a single image was given above.
  e->tile_x = rect.left;
  e->tile_y = rect.top;
  e->tile_width = W;
  e->tile_height = H;
  if (clipping) {
    UIRect c = clip;
    // On tiled axes the inherited clip is narrowed to the rectangle, so tiles do not run past it:
    // a clip of 0..99 and a rectangle of 40..139 leave 40..99.
    if (flex.tileHorizontal) c.left = std::max(c.left, rect.left), c.right = std::min(c.right, rect.right);
    if (flex.tileVertical) c.top = std::max(c.top, rect.top), c.bottom = std::min(c.bottom, rect.bottom);
    UIElement_SetClip(e, c);
  } else if (flex.tileHorizontal || flex.tileVertical) {
    // Tiling needs a clip even when no container asked for one. Tiled axes take the rectangle's
    // edges and the other axis keeps the edges passed down.
    UIRect c = clip;
    if (flex.tileHorizontal) c.left = rect.left, c.right = rect.right;
    if (flex.tileVertical) c.top = rect.top, c.bottom = rect.bottom;
    UIElement_SetClip(e, c);
  }
}

void UILayerSpriteGraphic::ToStruct(RValue* out) {
  QnObjectBase* s = UIElement_NewStruct(out);
  s->AddStringByName("type", "Sprite", 0);
  UIElement_WriteFlex(s, flex);
  s->AddRealByName("elementOrder", elementOrder, 0);
  s->AddRefByName("spriteIndex", RefValue_Make(kRefTypeSprite, assetIndex), 0);
  UIElement_WriteCommon(s, *this, "sprite");
  s->AddRealByName("spriteColour", colour, 0);
  s->AddRealByName("spriteImageSpeed", imageSpeed, 0);
  s->AddRealByName("spriteSpeedType", speedType, 0);
  s->AddRealByName("spriteImageIndex", position, 0);
  s->AddRealByName("spriteAngle", angle, 0);
  s->AddRealByName("elementId", roomElementId, 0);
}

void UILayerTextItem::CreateRoomElement(CLayer* layer, bool) {
  CRoom* room = CurrentRoom;
  if (room == nullptr || layer == nullptr) return;
  if (UIElement_MoveMadeElement(room, layer, roomElementId)) return;
  CLayerTextElement* e = CLayerManager::NewTextElement();
  e->x = offsetX;
  e->y = offsetY;
  e->font_index = fontIndex;
  e->xscale = scaleX;
  e->yscale = scaleY;
  // Unlike sprites and sequences, text keeps its angle when it stretches.
  e->angle = angle;
  e->blend = colour & 0xFFFFFFu;
  e->alpha = static_cast<float>(colour >> 24) / 255.0f;
  e->xorigin = originX;
  e->yorigin = originY;
  e->origin = textOrigin;
  // The room element gets its own copy of the characters, so it does not depend on this object's
  // string staying alive or unchanged.
  e->text = MemoryManager_Required(strdup(text.c_str()));
  e->alignment = static_cast<uint32_t>(alignment);
  e->charspacing = charSpacing;
  e->linespacing = lineSpacing;
  e->paragraphspacing = paragraphSpacing;
  e->framew = frameWidth;
  e->frameh = frameHeight;
  e->wrap = wrap;
  e->wrapmode = wrapMode ? 1 : 0;
  e->name = name;
  e->order = elementOrder;
  e->ui_element = this;
  e->visible = flex.visible;
  roomElementId = CLayerManager::AddNewElement(room, layer, e, true);
}

void UILayerTextItem::MeasureText(float availableWidth, float* width, float* height) {
  *width = 0;
  *height = 0;
  // Text, font and spacings come from the room element, so changes made there count, while wrap,
  // frame width and scale come from this object.
  auto* e = static_cast<CLayerTextElement*>(UIElement_RoomElement(roomElementId));
  if (e == nullptr || e->type != kLayerElementText || e->text == nullptr || !Font_Exists(e->font_index)) return;
  float w = 0, h = 0;
  if (wrap) {
    float limit = frameWidth;
    // Wrapping is done in unscaled text units: 300 pixels at scaleX 2 leave 150 for a line.
    // Without stretching the frame width is the limit.
    if (flex.stretchWidth && scaleX != 0) limit = availableWidth / scaleX;
    GR_Text_MeasureWrapped(e->text, e->font_index, static_cast<int32_t>(limit), e->wrap, e->wrapmode, e->charspacing,
                           e->linespacing, e->paragraphspacing, &w, &h);
  } else {
    GR_Text_MeasureWithFont(e->text, e->font_index, e->charspacing, e->linespacing, e->paragraphspacing, &w, &h);
  }
  *width = w * scaleX;
  *height = h * scaleY;
}

YGSize UILayerTextItem::Measure(YGNodeRef node, float aw, float ah) {
  float w, h;
  MeasureText(aw, &w, &h);
  // The height of wrapped text depends on its line breaks, so the aspect rule is not applied to
  // it.
  if (wrap) return {w, h};
  return UILayerElement_KeepAspectSize(node, aw, ah, flex, w, h);
}

void UILayerTextItem::ApplyLayout(const UIRect& rect, const UIRect& clip, bool clipping) {
  auto* e = static_cast<CLayerTextElement*>(UIElement_RoomElement(roomElementId));
  if (e == nullptr || e->type != kLayerElementText) return;
  UIElement_AnchoredPosition(rect, offsetX, offsetY, flex.anchor, &e->x, &e->y);
  if (clipping) UIElement_SetClip(e, clip);
  const float W = rect.Width(), H = rect.Height();
  float mw, mh;
  MeasureText(W, &mw, &mh);
  // Wrapped text adapts through its frame width instead of its scale. The zero tests protect the
  // divisions by mw and mh below.
  if (wrap || !flex.Stretches() || mw == 0 || mh == 0) {
    e->xscale = scaleX;
    e->yscale = scaleY;
  } else {
    float w, h;
    UIElement_FitStretch(flex, W, H, mw, mh, &w, &h);
    // mw already contains scaleX, so multiplying by it cancels that out. Text 50 wide at scaleX 2
    // measures 100; to fill 300 the scale becomes 300 * 2 / 100 = 6, and 50 * 6 is 300.
    if (flex.stretchWidth || flex.keepAspect) e->xscale = w * scaleX / mw;
    if (flex.stretchHeight || flex.keepAspect) e->yscale = h * scaleY / mh;
  }
  // Has to follow the scales, because the frame is in unscaled units: a 300-pixel rectangle at
  // xscale 2 needs a frame of 150. Axes that do not stretch keep the frame from the description.
  e->framew = flex.stretchWidth && e->xscale != 0 ? W / e->xscale : frameWidth;
  e->frameh = flex.stretchHeight && e->yscale != 0 ? H / e->yscale : frameHeight;
}

void UILayerTextItem::ToStruct(RValue* out) {
  QnObjectBase* s = UIElement_NewStruct(out);
  s->AddStringByName("type", "Text", 0);
  s->AddRealByName("elementId", roomElementId, 0);
  s->AddRealByName("elementOrder", elementOrder, 0);
  UIElement_WriteFlex(s, flex);
  s->AddRefByName("textFontIndex", RefValue_Make(kRefTypeFont, fontIndex), 0);
  UIElement_WriteCommon(s, *this, "text");
  s->AddRealByName("textAngle", angle, 0);
  s->AddRealByName("textColour", colour, 0);
  s->AddRealByName("textOriginX", originX, 0);
  s->AddRealByName("textOriginY", originY, 0);
  s->AddRealByName("textOrigin", textOrigin, 0);
  // Writes the description's text, not the copy on the room element.
  s->AddStringByName("textText", text.c_str(), 0);
  s->AddRealByName("textAlignment", alignment, 0);
  s->AddRealByName("textCharacterSpacing", charSpacing, 0);
  s->AddRealByName("textLineSpacing", lineSpacing, 0);
  s->AddRealByName("textParagraphSpacing", paragraphSpacing, 0);
  s->AddRealByName("textFrameWidth", frameWidth, 0);
  s->AddRealByName("textFrameHeight", frameHeight, 0);
  s->AddBoolByName("textWrap", wrap, 0);
  s->AddBoolByName("textWrapMode", wrapMode, 0);
}

// ---- Sizes ---------------------------------------------------------------------------------

YGSize UILayerElement_KeepAspectSize(YGNodeRef node, float aw, float ah, const ElementFlexProperties& f, float w,
                                     float h) {
  // The content size stands unless keepAspect is combined with a stretch. A zero height has no
  // usable ratio.
  if (!f.keepAspect || !f.Stretches() || h == 0) return {w, h};
  const bool widthAuto = YGNodeStyleGetWidth(node).unit == YGUnitAuto;
  const bool heightAuto = YGNodeStyleGetHeight(node).unit == YGUnitAuto;
  const float r = w / h;
  // On an auto axis the content cannot claim more than its own size; on a fixed or percent axis
  // the available size is used as it is.
  const float A = widthAuto ? std::min(w, aw) : aw;
  const float B = heightAuto ? std::min(h, ah) : ah;
  // With the width set by the style, the height follows from it: content of 100 x 50 with 300
  // available reports a height of 150.
  if (!widthAuto) return {w, std::fabs(A / r)};
  if (!heightAuto) return {std::fabs(r * ah), std::fabs(A / r)};
  // Both axes are auto, and the tighter one decides. Content of 100 x 50 with 80 available in
  // width and ample height has a ratio of 2 against 80 / 50 = 1.6, so it reports 100 x 40. The
  // caller's at-most rule then cuts the width to 80.
  if (B != 0 && r > A / B) return {w, std::fabs(A / r)};
  return {std::fabs(r * B), h};
}

YGSize UILayerContainer_Measure(YGNodeRef node, float width, YGMeasureMode widthMode, float height,
                                YGMeasureMode heightMode) {
  if (FlexNode_HasMeasureFunction(node)) {
    // The node's own measure function runs first, and its answer replaces the size offered to the
    // elements.
    const YGSize s = FlexNode_CallMeasureFunction(node, width, widthMode, height, heightMode);
    width = s.width;
    height = s.height;
  }
  // In undefined mode the number carries no limit, so it is replaced before elements calculate
  // with it.
  const float aw = widthMode == YGMeasureModeUndefined ? kUILargestFloat : width;
  const float ah = heightMode == YGMeasureModeUndefined ? kUILargestFloat : height;
  float mw = 0, mh = 0;
  FlexNodeContext* context = FlexNode_Context(node);
  if (context != nullptr && context->container != nullptr) {
    for (UILayerElement* e : context->container->elements) {
      const YGSize s = e->Measure(node, aw, ah);
      // Elements of one container share its rectangle, so the largest width and height count, not
      // the sums: 40 x 10 and 20 x 30 need 40 x 30.
      mw = std::max(mw, s.width);
      mh = std::max(mh, s.height);
    }
  }
  // Turns the content size into the answer for Yoga's mode: with 80 offered and 100 measured, both
  // exactly and at most give 80, and undefined gives 100.
  auto pick = [](YGMeasureMode mode, float offered, float measured) {
    if (mode == YGMeasureModeExactly) return offered;
    if (mode == YGMeasureModeAtMost) return std::min(offered, measured);
    return measured;
  };
  return {pick(widthMode, width, mw), pick(heightMode, height, mh)};
}

// ---- Containers ----------------------------------------------------------------------------

void UILayerContainer::ReadElementStructs(RValue* array) {
  // Anything but an array is ignored without a message. Bad entries inside one are skipped and the
  // rest still read.
  if (RValue_Kind(array) != VALUE_ARRAY || array->pRefArray == nullptr) return;
  const int32_t n = array->pRefArray->length;
  for (int32_t i = 0; i < n; ++i) {
    RValue* entry = Array_ElementForRead(array, i);
    if (entry == nullptr || RValue_Kind(entry) != VALUE_OBJECT || entry->pObj == nullptr) {
      Error_Show("Unknown layer element type '%s' in flexpanel element data", "");
      continue;
    }
    UILayerElement* element = UIElement_FromStruct(entry->pObj);
    // Appended after the elements already there; the container owns them and deletes them in its
    // destructor.
    if (element != nullptr) elements.push_back(element);
  }
}

void UILayerContainer::ElementsToArray(RValue* out) {
  RValue_Free(out);
  RValue_InitUndefined(out);
  out->pRefArray = Array_Create();
  out->pRefArray->ownerStamp = g_ArrayOwnerStamp;
  out->flags = 0;
  out->kind = VALUE_ARRAY;
  int32_t n = 0;
  // Array positions follow the list, not elementOrder, which travels as a key inside each struct.
  for (UILayerElement* e : elements) {
    RValue item;
    RValue_InitUndefined(&item);
    e->ToStruct(&item);
    Array_SetElement(out, &item, nullptr, n++);
    RValue_Free(&item);
  }
}

namespace {

// The containers of a node's children, in order; children without one are skipped.
template <typename Fn>
void UIContainer_ForChildPanels(YGNodeRef node, Fn fn) {
  if (node == nullptr) return;
  const uint32_t count = YGNodeGetChildCount(node);
  for (uint32_t i = 0; i < count; ++i) {
    FlexNodeContext* context = FlexNode_Context(YGNodeGetChild(node, i));
    // Looks at direct children only. The callbacks recurse themselves, so a panel below a child
    // without a container is not reached.
    if (context != nullptr && context->container != nullptr) fn(context->container);
  }
}

}  // namespace

void UILayerContainer::CreateRoomElements(CLayer* layer, bool runEvents) {
  // Child panels come before the container's own elements, and all of them go onto the same room
  // layer.
  UIContainer_ForChildPanels(node, [&](UILayerContainer* c) { c->CreateRoomElements(layer, runEvents); });
  for (UILayerElement* e : elements) e->CreateRoomElement(layer, runEvents);
  // Runs after creation because SetVisible writes to the room elements, which must exist by then.
  if (node != nullptr && YGNodeStyleGetDisplay(node) == YGDisplayNone) SetVisible(false);
}

void UILayerContainer::RefreshMeasureFunctions() {
  UIContainer_ForChildPanels(node, [](UILayerContainer* c) { c->RefreshMeasureFunctions(); });
  if (node == nullptr) return;
  if (YGNodeGetChildCount(node) > 0) {
    // Yoga accepts a measure function only on a node without children, so one left from its time
    // as a leaf is removed.
    YGNodeSetMeasureFunc(node, nullptr);
    return;
  }
  bool dirty = FlexNode_HasMeasureFunction(node);  // a script may answer differently each time
  if (YGNodeGetMeasureFunc(node) != UILayerContainer_Measure) {
    YGNodeSetMeasureFunc(node, UILayerContainer_Measure);
    dirty = true;
  }
  // Re-measure only when the content changed: an unchanged tree then keeps Yoga's cached layout
  // and a frame's layout costs no allocation.
  float w = 0, h = 0;
  for (UILayerElement* e : elements) {
    // Measured without a limit, so a change in the result comes from the content and not from the
    // space offered.
    const YGSize size = e->Measure(node, kUILargestFloat, kUILargestFloat);
    w = std::max(w, size.width);
    h = std::max(h, size.height);
  }
  // The stored sizes start at -1, so the first pass differs and marks the node.
  if (w != measuredWidth || h != measuredHeight) {
    measuredWidth = w;
    measuredHeight = h;
    dirty = true;
  }
  // Yoga allows this only on a leaf that has a measure function, which the steps above have
  // ensured.
  if (dirty) YGNodeMarkDirty(node);
}

void UILayerContainer::PlaceChildren(const UIRect& origin, const UIRect& clip, bool clipping) {
  if (node == nullptr) return;
  UIRect rect;
  // Yoga gives positions relative to the parent, so the parent's corner is added at each level.
  // Right and bottom are inclusive: left 10 and width 50 end at 59.
  rect.left = YGNodeLayoutGetLeft(node) + origin.left;
  rect.top = YGNodeLayoutGetTop(node) + origin.top;
  rect.right = rect.left + YGNodeLayoutGetWidth(node) - 1;
  rect.bottom = rect.top + YGNodeLayoutGetHeight(node) - 1;
  UIRect c = clip;
  bool flag = clipping;
  if (clipContent) {
    // Nested clips can only shrink. The copy keeps the narrowing within this subtree, so siblings
    // still get the parent's clip.
    c.left = std::max(c.left, rect.left);
    c.top = std::max(c.top, rect.top);
    c.right = std::min(c.right, rect.right);
    c.bottom = std::min(c.bottom, rect.bottom);
    flag = true;
  }
  UIContainer_ForChildPanels(node, [&](UILayerContainer* child) { child->PlaceChildren(rect, c, flag); });
  for (UILayerElement* e : elements) e->ApplyLayout(rect, c, flag);
}

void UILayerContainer::SetVisible(bool show) {
  // A node with display none hides everything its container reaches, whatever the caller asked
  // for.
  if (node != nullptr && YGNodeStyleGetDisplay(node) == YGDisplayNone) show = false;
  UIContainer_ForChildPanels(node, [&](UILayerContainer* c) { c->SetVisible(show); });
  for (UILayerElement* e : elements) {
    // An element shows only when its own flag allows it too, so showing a panel again does not
    // reveal elements hidden by flexVisible.
    if (CLayerElement* r = UIElement_RoomElement(e->roomElementId)) r->visible = show && e->flex.visible;
  }
}

int32_t UILayerContainer::MaxElementOrder() const {
  // Starts at 0, so an empty container or one with only negative orders answers 0. Child panels
  // are not counted.
  int32_t maximum = 0;
  for (const UILayerElement* e : elements) maximum = std::max(maximum, e->elementOrder);
  return maximum;
}

void UILayerContainer::ShiftElementOrder(int32_t delta) {
  UIContainer_ForChildPanels(node, [&](UILayerContainer* c) { c->ShiftElementOrder(delta); });
  // Changes the stored orders only; room elements that already exist keep the order they were
  // given.
  for (UILayerElement* e : elements) e->elementOrder += delta;
}

UILayerContainer::~UILayerContainer() {
  // Deleting an element also removes its room element from the current room.
  for (UILayerElement* e : elements) delete e;
  elements.clear();
  // A context must never name a container that no longer exists.
  FlexNodeContext* context = FlexNode_Context(node);
  // Cleared only when it still names this container, so one that has taken its place is left
  // alone.
  if (context != nullptr && context->container == this) context->container = nullptr;
}

UILayerFlexPanel::UILayerFlexPanel(YGNodeRef layoutNode, bool clip) {
  // Stores the node without touching its context, so setting the context's container is left to
  // the caller.
  node = layoutNode;
  clipContent = clip;
}

}  // namespace vl::uilayer
