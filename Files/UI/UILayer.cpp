// UILayer: the UI-layer class family (see the header).
#include "Files/UI/UILayer.h"

#include <algorithm>

#include "Files/UI/FlexNode.h"

namespace vl::uilayer {

UILayerContainer::~UILayerContainer() {
  for (UILayerElement* e : elements) delete e;
  elements.clear();
  // A context must never name a container that no longer exists.
  if (node != nullptr) {
    FlexNodeContext* context = FlexNode_Context(node);
    if (context != nullptr && context->container == this) context->container = nullptr;
  }
}

void UILayerContainer::SetVisible(bool show) { visible = show; }

int32_t UILayerContainer::MaxElementOrder() const {
  int32_t maximum = 0;
  for (const UILayerElement* e : elements) maximum = std::max(maximum, e->elementOrder);
  return maximum;
}

void UILayerContainer::ShiftElementOrder(int32_t delta) {
  for (UILayerElement* e : elements) e->elementOrder += delta;
  if (node == nullptr) return;
  const uint32_t count = YGNodeGetChildCount(node);
  for (uint32_t i = 0; i < count; ++i) {
    FlexNodeContext* context = FlexNode_Context(YGNodeGetChild(node, i));
    if (context != nullptr && context->container != nullptr) context->container->ShiftElementOrder(delta);
  }
}

UILayerFlexPanel::UILayerFlexPanel(YGNodeRef layoutNode, bool clip) {
  node = layoutNode;
  clipContent = clip;
}

}  // namespace vl::uilayer
