// UILayer: the UI-layer class family. A UI layer is a flex-panel tree laid out over the GUI or a
// view whose containers (the layer's root, and its panels) carry elements: instances, sequences,
// sprites and text items that live as ordinary elements on a room layer made for the UI layer.
//
// Owns: containers and their element lists; each element's description and the id of the room
// element that shows it; a UI layer's name, display kind, room layer and last layout.
// Does not: keep the node table (FlexNode), read the game file's chunk (UILayer_Chunk) or keep
// the list of UI layers (UILayer_List).
// Threads: main thread only.
#pragma once

#include <yoga/Yoga.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Files/Code/RValue.h"

struct CLayer;
class QnObjectBase;

namespace vl::uilayer {

// Where in the laid-out rectangle an element's offset is measured from.
enum Origin : int32_t {
  kOriginTopLeft = 0, kOriginTopCentre, kOriginTopRight, kOriginMiddleLeft, kOriginMiddleCentre,
  kOriginMiddleRight, kOriginBottomLeft, kOriginBottomCentre, kOriginBottomRight, kOriginCustom
};
constexpr int32_t kOriginCount = 10;
// The name of an anchor number; null outside 0..9.
const char* Origin_ToName(int32_t origin);
// The number of an anchor name (exact case); -1 when none.
int32_t Origin_FromName(const char* name);

struct ElementFlexProperties {
  bool visible = true;
  int32_t anchor = kOriginTopLeft;
  bool stretchWidth = false;
  bool stretchHeight = false;
  bool tileHorizontal = false;
  bool tileVertical = false;
  bool keepAspect = false;
  bool Stretches() const { return stretchWidth || stretchHeight; }
};

// Rectangles are inclusive: right = left + width - 1.
struct UIRect {
  float left = 0, top = 0, right = 0, bottom = 0;
  float Width() const { return right - left + 1; }
  float Height() const { return bottom - top + 1; }
};

class UILayerBase {};

// One thing a container places. The element order orders its room element on the room layer.
class UILayerElement {
 public:
  virtual ~UILayerElement();
  virtual void CreateRoomElement(CLayer* layer, bool runEvents) = 0;
  virtual YGSize Measure(YGNodeRef node, float availableWidth, float availableHeight) = 0;
  virtual void ApplyLayout(const UIRect& rect, const UIRect& clip, bool clipping) = 0;
  virtual void ToStruct(RValue* out) = 0;

  int32_t elementOrder = 0;
  int32_t roomElementId = -1;
  const char* name = nullptr;  // in the game file image, or none
  float offsetX = 0, offsetY = 0;
  float scaleX = 1, scaleY = 1;
  float angle = 0;
  uint32_t colour = 0;
  ElementFlexProperties flex;
};

class UILayerInstance : public UILayerElement {
 public:
  ~UILayerInstance() override;
  void CreateRoomElement(CLayer* layer, bool runEvents) override;
  YGSize Measure(YGNodeRef node, float availableWidth, float availableHeight) override;
  void ApplyLayout(const UIRect& rect, const UIRect& clip, bool clipping) override;
  void ToStruct(RValue* out) override;
  void SetVariables(QnObjectBase* variables);

  int32_t objectIndex = -1;
  int32_t instanceId = -1;
  QnObjectBase* variables = nullptr;  // rooted while held
  int32_t preCreateCode = -1;         // code-table indices
  int32_t createCode = -1;
  float imageSpeed = 1;
  float imageIndex = 1;
  int32_t createdInstanceId = -1;
};

// Sequences and sprites share one description; the asset index names one or the other.
class UILayerGraphic : public UILayerElement {
 public:
  int32_t assetIndex = -1;
  float imageSpeed = 1;
  int32_t speedType = 0;
  float position = 0;  // head position, or image index
};

class UILayerSequenceGraphic : public UILayerGraphic {
 public:
  void CreateRoomElement(CLayer* layer, bool runEvents) override;
  YGSize Measure(YGNodeRef node, float availableWidth, float availableHeight) override;
  void ApplyLayout(const UIRect& rect, const UIRect& clip, bool clipping) override;
  void ToStruct(RValue* out) override;
};

class UILayerSpriteGraphic : public UILayerGraphic {
 public:
  UILayerSpriteGraphic() { colour = 0xFFFFFFFFu; }
  void CreateRoomElement(CLayer* layer, bool runEvents) override;
  YGSize Measure(YGNodeRef node, float availableWidth, float availableHeight) override;
  void ApplyLayout(const UIRect& rect, const UIRect& clip, bool clipping) override;
  void ToStruct(RValue* out) override;
};

class UILayerTextItem : public UILayerElement {
 public:
  void CreateRoomElement(CLayer* layer, bool runEvents) override;
  YGSize Measure(YGNodeRef node, float availableWidth, float availableHeight) override;
  void ApplyLayout(const UIRect& rect, const UIRect& clip, bool clipping) override;
  void ToStruct(RValue* out) override;
  // The text's size with the room element's font and spacings, scaled; (0, 0) without one.
  void MeasureText(float availableWidth, float* width, float* height);

  int32_t fontIndex = -1;
  float originX = 0, originY = 0;
  int32_t textOrigin = 0;
  std::string text;
  int32_t alignment = 0;
  float charSpacing = 0, lineSpacing = 0, paragraphSpacing = 0;
  float frameWidth = 0, frameHeight = 0;
  bool wrap = false;
  bool wrapMode = false;
};

class UILayerContainer : public UILayerBase {
 public:
  virtual ~UILayerContainer();
  virtual bool IsLayer() const = 0;

  // Reads "layerElements" entries; false (nothing appended for that entry) when one fails.
  void ReadElementStructs(RValue* array);
  void ElementsToArray(RValue* out);
  void CreateRoomElements(CLayer* layer, bool runEvents);
  void RefreshMeasureFunctions();
  void PlaceChildren(const UIRect& origin, const UIRect& clip, bool clipping);
  void SetVisible(bool visible);
  int32_t MaxElementOrder() const;
  void ShiftElementOrder(int32_t delta);

  std::vector<UILayerElement*> elements;
  YGNodeRef node = nullptr;
  bool clipContent = false;
  // The content size last measured for the layout (-1 before the first).
  float measuredWidth = -1, measuredHeight = -1;
};

class UILayerChild : public UILayerBase {
 public:
  virtual ~UILayerChild() = default;
};

// The container-side style of a node.
struct ContainerFlexProperties {
  int32_t alignItems = 0, flexDirection = 0, flexWrap = 0, alignContent = 0;
  float rowGap = 0, columnGap = 0;
  float paddingValue[4] = {0, 0, 0, 0};  // left, right, top, bottom
  int32_t paddingUnit[4] = {0, 0, 0, 0};
  int32_t justifyContent = 0;
  int32_t direction = 0;
  void Apply(YGNodeRef node) const;
};

class UILayerRoot : public UILayerBase {
 public:
  virtual ~UILayerRoot() = default;
  virtual void CreateRoomLayer(int32_t depth) = 0;
  virtual void DestroyRoomLayer() = 0;
  virtual void Layout(const UIRect& rect, int32_t roomLayerType) = 0;
};

class UILayer : public UILayerRoot, public UILayerContainer, public ContainerFlexProperties {
 public:
  UILayer();
  ~UILayer() override;
  bool IsLayer() const override { return true; }
  void CreateRoomLayer(int32_t depth) override;
  void DestroyRoomLayer() override;
  void Layout(const UIRect& rect, int32_t roomLayerType) override;
  // The room layer made for this UI layer, when it still exists in the current room.
  CLayer* RoomLayer() const;

  std::string name;
  int32_t displayKind = 0;
  bool visible = true;
  bool laidOutOnce = false;
  int32_t roomLayerId = -1;  // looked up in the current room: scripts may destroy the layer
  UIRect laidOutRect;
  int32_t laidOutType = 0;
  float xOffset = 0, yOffset = 0;
};

// A panel of a flex-panel tree; scripts' panels start with all style values zero.
class UILayerFlexPanel : public UILayerChild, public UILayerContainer {
 public:
  UILayerFlexPanel(YGNodeRef layoutNode, bool clip);
  ~UILayerFlexPanel() override = default;
  bool IsLayer() const override { return false; }
};

// The room-layer type a display kind gives: 1 GUI (4), 2 view (2), others ordinary (1).
int32_t UILayer_RoomLayerType(int32_t displayKind);
// The top-most UI layer above a node (itself included), or null.
UILayer* UILayer_Above(YGNodeRef node);
// The measure callback of UI-layer leaves.
YGSize UILayerContainer_Measure(YGNodeRef node, float width, YGMeasureMode widthMode, float height,
                                YGMeasureMode heightMode);
YGSize UILayerElement_KeepAspectSize(YGNodeRef node, float availableWidth, float availableHeight,
                                     const ElementFlexProperties& flex, float w, float h);

}  // namespace vl::uilayer
