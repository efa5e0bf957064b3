// UILayer: the UI-layer class family. A container (a UI layer's root or a flex panel) is attached
// to one flex-panel node and owns the layer elements that node carries.
//
// Owns: a container's element list; a panel's clip flag and visibility.
// Does not: keep the node tree (FlexNode) or lay it out (Yoga through FlexNode).
// Threads: main thread only.
#pragma once

#include <yoga/Yoga.h>

#include <cstdint>
#include <vector>

namespace vl::uilayer {

class UILayerBase {};

// One thing a container places: an instance, sequence, sprite or text item.
class UILayerElement {
 public:
  virtual ~UILayerElement() = default;
  int32_t elementOrder = 0;
};

class UILayerContainer : public UILayerBase {
 public:
  virtual ~UILayerContainer();
  virtual bool IsLayer() const = 0;

  // Shows or hides the container's elements with the node's display.
  void SetVisible(bool visible);
  // The largest element order among this container's own elements; 0 when none.
  int32_t MaxElementOrder() const;
  // Adds delta to the element order of every element here and in the containers below the node.
  void ShiftElementOrder(int32_t delta);

  std::vector<UILayerElement*> elements;
  YGNodeRef node = nullptr;
  bool clipContent = false;
  bool visible = true;
};

class UILayerChild : public UILayerBase {
 public:
  virtual ~UILayerChild() = default;
};

// A panel of a flex-panel tree; scripts' panels start with all style values zero.
class UILayerFlexPanel : public UILayerChild, public UILayerContainer {
 public:
  UILayerFlexPanel(YGNodeRef layoutNode, bool clip);
  ~UILayerFlexPanel() override = default;
  bool IsLayer() const override { return false; }
};

}  // namespace vl::uilayer
