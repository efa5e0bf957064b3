// UILayer: UI layers and the container-side style of their nodes (see the header).
#include "Files/UI/UILayer.h"

#include <algorithm>

#include "Files/Room/Room.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_Layers.h"
#include "Files/UI/FlexNode.h"
#include "Files/UI/UILayer_List.h"

namespace vl::uilayer {

namespace {

// Gives a UI layer its room layer, takes it away again, and runs the flex layout that positions
// its elements. Only the room layer's id is kept, and RoomLayer looks it up in the current room
// each time, so a layer that is gone reads as null. Layout refreshes the measure functions, lets
// Yoga calculate, then places the children; each step reads what the one before left on the nodes.
// DestroyRoomLayer clears the ids held in the node tree, so the same elements can be created
// again.
constexpr int32_t kUIAlignLast = 8;  // space-evenly

// Walks a subtree's containers, forgetting room elements that went with their room layer.
void UILayer_ForgetRoomElements(YGNodeRef node) {
  if (node == nullptr) return;
  FlexNodeContext* context = FlexNode_Context(node);
  if (context != nullptr && context->container != nullptr) {
    for (UILayerElement* e : context->container->elements) {
      // With -1 the next creation makes a fresh room element; an old id would count as already
      // made.
      e->roomElementId = -1;
      if (auto* i = dynamic_cast<UILayerInstance*>(e)) i->createdInstanceId = -1;
    }
  }
  const uint32_t count = YGNodeGetChildCount(node);
  // Goes through nodes that have no container too, so panels below them are reached.
  for (uint32_t i = 0; i < count; ++i) UILayer_ForgetRoomElements(YGNodeGetChild(node, i));
}

}  // namespace

void ContainerFlexProperties::Apply(YGNodeRef n) const {
  // Numbers from outside index Yoga's own tables: only their known values are applied.
  if (alignItems >= 0 && alignItems <= kUIAlignLast) YGNodeStyleSetAlignItems(n, static_cast<YGAlign>(alignItems));
  if (flexDirection >= 0 && flexDirection < YGFlexDirectionCount) {
    YGNodeStyleSetFlexDirection(n, static_cast<YGFlexDirection>(flexDirection));
  }
  if (flexWrap >= 0 && flexWrap < YGWrapCount) YGNodeStyleSetFlexWrap(n, static_cast<YGWrap>(flexWrap));
  if (alignContent >= 0 && alignContent <= kUIAlignLast) YGNodeStyleSetAlignContent(n, static_cast<YGAlign>(alignContent));
  YGNodeStyleSetGap(n, YGGutterRow, rowGap);
  YGNodeStyleSetGap(n, YGGutterColumn, columnGap);
  const YGEdge edges[4] = {YGEdgeLeft, YGEdgeRight, YGEdgeTop, YGEdgeBottom};
  for (int i = 0; i < 4; ++i) {
    // Undefined and auto units leave that edge's padding as it was.
    if (paddingUnit[i] == YGUnitPoint) YGNodeStyleSetPadding(n, edges[i], paddingValue[i]);
    else if (paddingUnit[i] == YGUnitPercent) YGNodeStyleSetPaddingPercent(n, edges[i], paddingValue[i]);
  }
  if (justifyContent >= 0 && justifyContent < YGJustifyCount) {
    YGNodeStyleSetJustifyContent(n, static_cast<YGJustify>(justifyContent));
  }
  if (direction >= 0 && direction < YGDirectionCount) YGNodeStyleSetDirection(n, static_cast<YGDirection>(direction));
}

int32_t UILayer_RoomLayerType(int32_t displayKind) {
  return displayKind == 1 ? kLayerTypeUIGui : displayKind == 2 ? kLayerTypeUIView : kLayerTypeRoom;
}

UILayer* UILayer_Above(YGNodeRef node) {
  UILayer* found = nullptr;
  for (YGNodeRef n = node; n != nullptr; n = YGNodeGetParent(n)) {
    FlexNodeContext* context = FlexNode_Context(n);
    if (context != nullptr && context->container != nullptr && context->container->IsLayer()) {
      // Overwritten at each layer met on the way up, so the outermost one wins. The cast holds
      // because UILayer is the class that answers true to IsLayer.
      found = static_cast<UILayer*>(context->container);
    }
  }
  return found;
}

UILayer::UILayer() = default;

UILayer::~UILayer() = default;

CLayer* UILayer::RoomLayer() const {
  if (roomLayerId < 0 || CurrentRoom == nullptr) return nullptr;
  return CLayerManager::GetLayerFromID(CurrentRoom, roomLayerId);
}

void UILayer::CreateRoomLayer(int32_t depth) {
  CRoom* room = CurrentRoom;
  if (room == nullptr) return;
  CLayer* layer = CLayerManager::AddLayer(room, depth, name.c_str(), UILayer_RoomLayerType(displayKind));
  if (layer == nullptr) return;
  // Set before the elements are made: an instance created on a hidden layer is deactivated.
  layer->visible = visible;
  roomLayerId = layer->id;
  CreateRoomElements(layer, false);
}

void UILayer::DestroyRoomLayer() {
  CLayer* layer = RoomLayer();
  UILayer_ForgetRoomElements(node);
  if (layer != nullptr) CLayerManager::DestroyLayer(CurrentRoom, layer->id);
  roomLayerId = -1;
}

void UILayer::Layout(const UIRect& rect, int32_t roomLayerType) {
  if (node == nullptr || FlexNode_LayoutRunning()) return;
  const CLayer* layer = RoomLayer();
  // A hidden layer is still laid out once, so its elements have positions when it is shown.
  // Without a room layer neither test applies.
  if (layer != nullptr && ((!layer->visible && laidOutOnce) || roomLayerType != layer->type)) return;
  laidOutRect = rect;
  laidOutType = roomLayerType;
  RefreshMeasureFunctions();
  const YGDirection dir = direction >= 0 && direction < YGDirectionCount ? static_cast<YGDirection>(direction)
                                                                         : YGDirectionInherit;
  FlexNode_CalculateLayout(node, rect.right - rect.left, rect.bottom - rect.top, dir);
  // The GUI offsets of display_set_gui_maximise, when given, move every UI layer.
  const GuiSettings& gui = g_RoomDraw.gui;
  const float dx = xOffset + (gui.offsetX != kGuiOffsetUnset ? gui.offsetX : 0.0f);
  const float dy = yOffset + (gui.offsetY != kGuiOffsetUnset ? gui.offsetY : 0.0f);
  // The offsets go into a copy; laidOutRect keeps the rectangle as it was given.
  UIRect place = rect;
  place.left += dx;
  place.right += dx;
  place.top += dy;
  place.bottom += dy;
  // Clipping starts off and is switched on by a container with clipContent.
  PlaceChildren(place, place, false);
  laidOutOnce = true;
}

}  // namespace vl::uilayer
