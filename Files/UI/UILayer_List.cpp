// UILayer_List: the UILR chunk and the list of UI layers (see the header).
#include "Files/UI/UILayer_List.h"

#include <cstring>
#include <vector>

#include "Files/Buffer/Buffer.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Main.h"
#include "Files/Debug/Debug_GameData.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Room/Camera.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/ChunkDispatch.h"
#include "Files/Run/DebugSymbols.h"
#include "Files/UI/FlexNode.h"

using vl::uilayer::ContainerFlexProperties;
using vl::uilayer::UILayer;
using vl::uilayer::UILayerContainer;
using vl::uilayer::UILayerElement;
using vl::uilayer::UIRect;

namespace {

// The first element read in a layer gets order 10 and the next ones 20, 30 and so on.
// UIChunk_Build returns the counter to this value after each layer node it reads.
constexpr int32_t kUIFirstElementOrder = 10;
constexpr int32_t kUIElementOrderStep = 10;
// Deeper trees than this, or more nodes than the budget, are a damaged chunk.
constexpr int32_t kUIMaxNodeDepth = 64;
// Counts visits, not distinct nodes. A node listed under several parents is walked once per
// parent, so a small file could otherwise expand into an enormous walk.
constexpr int32_t kUIMaxNodeVisits = 1 << 20;

// The kind is the first 32-bit value of a node. The values 3 to 6 must stay contiguous, because
// UIChunk_ReadChildren tests them as a range.
constexpr int32_t kUINodeLayer = 0;
constexpr int32_t kUINodePanel = 1;
constexpr int32_t kUINodeInstance = 3;
constexpr int32_t kUINodeSequence = 4;
constexpr int32_t kUINodeSprite = 5;
constexpr int32_t kUINodeText = 6;

// These sizes are what the checker proves to be inside the file, and the reading functions then
// read at fixed offsets with no bounds test of their own. Each must cover the last field read: 12
// bytes plus a 64-byte container block make 76 for a layer, and 136 plus 64 make 200 for a panel.
constexpr uint32_t kUILayerPropsSize = 76;
constexpr uint32_t kUIPanelPropsSize = 200;
constexpr uint32_t kUIContainerPropsSize = 64;
// Each element node ends in the same 28 bytes of flex fields. They start at 60 in an instance (60
// + 28 = 88), at 56 in a graphic (84) and at 92 in a text node (120).
constexpr uint32_t kUIInstanceNodeSize = 88;
constexpr uint32_t kUIGraphicNodeSize = 84;
constexpr uint32_t kUITextNodeSize = 120;

// Pairs the value Code_Add returned for an instance's creation code with the object that instance
// uses.
struct UICreationEntry {
  int32_t codeIndex;
  int32_t objectIndex;
};

// State shared by the reader and the public functions. UILayer_ReadChunk stores the three chunk
// values, UIChunk_Build turns them into layers, and UILayer_StartAll gives those layers room
// layers and a first layout. The list owns its layers through raw pointers, which
// UILayer_DestroyAll deletes.
struct UILayerListState {
  std::vector<UILayer*> layers;
  // Base for every offset in the chunk: node, properties and text offsets count from the start of
  // the file image, not from the payload. Both pointers are borrowed and must stay valid while
  // UILayer_Rebuild may run, since it reads the chunk again.
  uint8_t* image = nullptr;
  uint8_t* payload = nullptr;
  uint32_t payloadSize = 0;
  // Keeps UILayer_StartAll from creating room layers twice. UILayer_DestroyAll clears it.
  bool started = false;
  int32_t elementOrder = kUIFirstElementOrder;
  // Instance creation codes in chunk order, for the debugger's table.
  std::vector<UICreationEntry> creationCodes;
};
UILayerListState g_UILayers;

// memcpy is used because a chunk offset need not be aligned for a 32-bit read. The bytes are taken
// in the machine's own order.
uint32_t UIChunk_U32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
int32_t UIChunk_I32(const uint8_t* p) { return static_cast<int32_t>(UIChunk_U32(p)); }
float UIChunk_F32(const uint8_t* p) {
  float v;
  memcpy(&v, p, 4);
  return v;
}

// ---- Checking ------------------------------------------------------------------------------

struct UIChunkChecker {
  const GameFileView& file;
  std::string* why;
  // Offsets of the containers on the path from the layer down to the current node. Only a node
  // found among its own ancestors is a cycle; the same node under two separate parents is
  // accepted.
  std::vector<uint32_t> ancestors;
  int32_t visits = 0;

  // Returns false so that callers can report and leave in one expression, as in "Holds(...) ||
  // Fail(...)".
  bool Fail(const char* text, uint32_t offset) {
    *why = std::string("UILR: ") + text + " at offset " + std::to_string(offset);
    return false;
  }
  // Offset 0 means no text, which matches UIChunk_Text returning null for it. It is accepted
  // without a look at the file only where the caller says the text is optional.
  bool Text(uint32_t offset, bool optional) {
    if (offset == 0 && optional) return true;
    return file.IsTerminatedText(offset) || Fail("a text lies outside the file", offset);
  }
  // A container is a 12-byte header of kind, properties offset and child count, followed by one
  // 32-bit offset per child. Each range is proved before anything inside it is read, so the order
  // of these tests matters.
  bool Container(uint32_t offset, bool layer) {
    if (!file.Holds(offset, 12)) return Fail("a node lies outside the file", offset);
    const uint8_t* p = file.image + offset;
    const uint32_t props = UIChunk_U32(p + 4);
    const uint32_t propsSize = layer ? kUILayerPropsSize : kUIPanelPropsSize;
    if (!file.Holds(props, propsSize)) return Fail("a properties record lies outside the file", offset);
    // The first field of both kinds of properties record is the name offset. A panel may leave it
    // 0, but a layer's name always goes through the terminated-text test.
    if (!Text(UIChunk_U32(file.image + props), !layer)) return false;
    const uint32_t count = UIChunk_U32(p + 8);
    // The 64-bit constant keeps offset + 12 from wrapping when the offset is close to the 32-bit
    // limit.
    if (!file.HoldsList(offset + 12ull, count, 4)) return Fail("a child list lies outside the file", offset);
    // Pushed before the children are visited so that a child pointing back here is caught. A
    // failure below returns without the pop, which is harmless because the whole check ends there.
    ancestors.push_back(offset);
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t child = UIChunk_U32(p + 12 + 4ull * i);
      if (child != 0 && !Node(child)) return false;
    }
    ancestors.pop_back();
    return true;
  }
  // Recurses with Container for panels. The budget, depth and cycle tests come before the node is
  // read, so the recursion is bounded whatever the offsets say.
  bool Node(uint32_t offset) {
    if (++visits > kUIMaxNodeVisits) return Fail("too many nodes", offset);
    // The layer itself counts as the first ancestor. With 63 panels nested inside it the path
    // holds 64 entries, so an empty 63rd panel passes but any child of it is refused.
    if (static_cast<int32_t>(ancestors.size()) >= kUIMaxNodeDepth) return Fail("nodes nested too deeply", offset);
    for (uint32_t a : ancestors) {
      if (a == offset) return Fail("a node contains itself", offset);
    }
    // Only the kind is needed to choose a case, so four bytes are proved here and each case proves
    // the full size of its own node.
    if (!file.Holds(offset, 4)) return Fail("a node lies outside the file", offset);
    const uint8_t* p = file.image + offset;
    switch (UIChunk_I32(p)) {
      case kUINodePanel:
        return Container(offset, false);
      case kUINodeInstance:
        return file.Holds(offset, kUIInstanceNodeSize) || Fail("an instance node lies outside the file", offset);
      case kUINodeSequence:
      case kUINodeSprite:
        if (!file.Holds(offset, kUIGraphicNodeSize)) return Fail("an element node lies outside the file", offset);
        return Text(UIChunk_U32(p + 12), true);
      case kUINodeText:
        if (!file.Holds(offset, kUITextNodeSize)) return Fail("a text node lies outside the file", offset);
        return Text(UIChunk_U32(p + 12), true) && Text(UIChunk_U32(p + 52), true);
      default:
        return true;  // reported and skipped by the reader
    }
  }
};

// ---- Reading -------------------------------------------------------------------------------

void UIChunk_ReadFlexFields(const uint8_t* p, vl::uilayer::ElementFlexProperties* f) {
  f->visible = UIChunk_I32(p) != 0;
  f->anchor = UIChunk_I32(p + 4);
  f->stretchWidth = UIChunk_I32(p + 8) != 0;
  f->stretchHeight = UIChunk_I32(p + 12) != 0;
  f->tileHorizontal = UIChunk_I32(p + 16) != 0;
  f->tileVertical = UIChunk_I32(p + 20) != 0;
  f->keepAspect = UIChunk_I32(p + 24) != 0;
}

// Reads the 64-byte block shared by layers and panels. It only fills the structure; the caller
// must call Apply for the values to reach the flex node.
void UIChunk_ReadContainerProps(const uint8_t* p, ContainerFlexProperties* c) {
  c->alignItems = UIChunk_I32(p);
  c->flexDirection = UIChunk_I32(p + 4);
  c->flexWrap = UIChunk_I32(p + 8);
  c->alignContent = UIChunk_I32(p + 12);
  c->rowGap = UIChunk_F32(p + 16);
  c->columnGap = UIChunk_F32(p + 20);
  // Padding is four pairs of value and unit, 8 bytes each: side 0 is at 24 and 28, side 3 at 48
  // and 52, so the next field starts at 56.
  for (int i = 0; i < 4; ++i) {
    c->paddingValue[i] = UIChunk_F32(p + 24 + 8 * i);
    c->paddingUnit[i] = UIChunk_I32(p + 28 + 8 * i);
  }
  c->justifyContent = UIChunk_I32(p + 56);
  c->direction = UIChunk_I32(p + 60);
}

// Returns a pointer into the file image rather than a copy, so it is good only as long as the
// image is.
const char* UIChunk_Text(uint32_t offset) {
  return offset != 0 ? reinterpret_cast<const char*>(g_UILayers.image + offset) : nullptr;
}

// Builds one heap element, which the caller then owns, or returns null if its anchor is out of
// range. Every kind that is neither instance, sequence nor sprite is read as text, so the caller
// must pass only kinds 3 to 6.
UILayerElement* UIChunk_ReadElement(const uint8_t* p, int32_t kind) {
  UILayerElement* e = nullptr;
  const uint8_t* flexFields = nullptr;
  if (kind == kUINodeInstance) {
    auto* i = new vl::uilayer::UILayerInstance();
    i->offsetX = static_cast<float>(UIChunk_I32(p + 12));
    i->offsetY = static_cast<float>(UIChunk_I32(p + 16));
    i->objectIndex = UIChunk_I32(p + 20);
    i->instanceId = UIChunk_I32(p + 24);
    const int32_t createId = UIChunk_I32(p + 28);
    i->scaleX = UIChunk_F32(p + 32);
    i->scaleY = UIChunk_F32(p + 36);
    i->imageSpeed = UIChunk_F32(p + 40);
    i->imageIndex = static_cast<float>(UIChunk_I32(p + 44));
    i->colour = UIChunk_U32(p + 48);
    i->angle = UIChunk_F32(p + 52);
    const int32_t preCreateId = UIChunk_I32(p + 56);
    i->createCode = Code_Add(createId, 0);
    i->preCreateCode = Code_Add(preCreateId, 0);
    // An instance with a negative object index gets no entry in the debugger's table, though its
    // codes are still added.
    if (i->objectIndex >= 0) g_UILayers.creationCodes.push_back({i->createCode, i->objectIndex});
    flexFields = p + 60;
    e = i;
  } else if (kind == kUINodeSequence || kind == kUINodeSprite) {
    vl::uilayer::UILayerGraphic* g = kind == kUINodeSprite
                                         ? static_cast<vl::uilayer::UILayerGraphic*>(new vl::uilayer::UILayerSpriteGraphic())
                                         : new vl::uilayer::UILayerSequenceGraphic();
    g->name = UIChunk_Text(UIChunk_U32(p + 12));
    g->assetIndex = UIChunk_I32(p + 16);
    g->offsetX = static_cast<float>(UIChunk_I32(p + 20));
    g->offsetY = static_cast<float>(UIChunk_I32(p + 24));
    g->scaleX = UIChunk_F32(p + 28);
    g->scaleY = UIChunk_F32(p + 32);
    g->colour = UIChunk_U32(p + 36);
    g->imageSpeed = UIChunk_F32(p + 40);
    g->speedType = UIChunk_I32(p + 44);
    g->position = UIChunk_F32(p + 48);
    g->angle = UIChunk_F32(p + 52);
    flexFields = p + 56;
    e = g;
  } else {
    auto* t = new vl::uilayer::UILayerTextItem();
    t->name = UIChunk_Text(UIChunk_U32(p + 12));
    t->offsetX = static_cast<float>(UIChunk_I32(p + 16));
    t->offsetY = static_cast<float>(UIChunk_I32(p + 20));
    t->fontIndex = UIChunk_I32(p + 24);
    t->scaleX = UIChunk_F32(p + 28);
    t->scaleY = UIChunk_F32(p + 32);
    t->angle = UIChunk_F32(p + 36);
    t->colour = UIChunk_U32(p + 40);
    t->originX = UIChunk_F32(p + 44);
    t->originY = UIChunk_F32(p + 48);
    const char* text = UIChunk_Text(UIChunk_U32(p + 52));
    // A text offset of 0 becomes an empty string here, so the null pointer is never assigned.
    t->text = text != nullptr ? text : "";
    t->alignment = UIChunk_I32(p + 56);
    t->charSpacing = UIChunk_F32(p + 60);
    t->lineSpacing = UIChunk_F32(p + 64);
    t->paragraphSpacing = UIChunk_F32(p + 68);
    t->frameWidth = UIChunk_F32(p + 72);
    t->frameHeight = UIChunk_F32(p + 76);
    t->wrap = UIChunk_I32(p + 80) != 0;
    t->wrapMode = UIChunk_I32(p + 84) != 0;
    t->textOrigin = UIChunk_I32(p + 88);
    flexFields = p + 92;
    e = t;
  }
  UIChunk_ReadFlexFields(flexFields, &e->flex);
  // Tested before an order number is taken, so a skipped element leaves no gap: if the second of
  // three is dropped, the others get 10 and 20.
  if (e->flex.anchor < 0 || e->flex.anchor >= vl::uilayer::kOriginCount) {
    if (g_DebugConsole != nullptr) g_DebugConsole->Output("UILR: element anchor %d is not 0 to 9; element skipped\n", e->flex.anchor);
    delete e;
    return nullptr;
  }
  // The counter is shared by the whole layer, not kept per panel. An element, then a panel holding
  // one element, then another element are numbered 10, 20 and 30 in reading order.
  e->elementOrder = g_UILayers.elementOrder;
  g_UILayers.elementOrder += kUIElementOrderStep;
  return e;
}

// Applies one 8-byte pair of value and unit; which selects width, height, minimum width, minimum
// height, maximum width or maximum height, in that order.
void UIChunk_ApplyPanelLength(YGNodeRef node, const uint8_t* p, int which) {
  const float v = UIChunk_F32(p);
  const int32_t unit = UIChunk_I32(p + 4);
  // Any other unit, including Yoga's undefined one, leaves the style as the node was created.
  if (unit != YGUnitPoint && unit != YGUnitPercent && unit != YGUnitAuto) return;
  const bool pc = unit == YGUnitPercent, autoUnit = unit == YGUnitAuto;
  switch (which) {
    case 0: autoUnit ? YGNodeStyleSetWidthAuto(node) : pc ? YGNodeStyleSetWidthPercent(node, v) : YGNodeStyleSetWidth(node, v); break;
    case 1: autoUnit ? YGNodeStyleSetHeightAuto(node) : pc ? YGNodeStyleSetHeightPercent(node, v) : YGNodeStyleSetHeight(node, v); break;
    // Yoga has no automatic setting for minimum and maximum sizes, so that unit is ignored from
    // here on.
    case 2: if (!autoUnit) pc ? YGNodeStyleSetMinWidthPercent(node, v) : YGNodeStyleSetMinWidth(node, v); break;
    case 3: if (!autoUnit) pc ? YGNodeStyleSetMinHeightPercent(node, v) : YGNodeStyleSetMinHeight(node, v); break;
    case 4: if (!autoUnit) pc ? YGNodeStyleSetMaxWidthPercent(node, v) : YGNodeStyleSetMaxWidth(node, v); break;
    case 5: if (!autoUnit) pc ? YGNodeStyleSetMaxHeightPercent(node, v) : YGNodeStyleSetMaxHeight(node, v); break;
    default: break;
  }
}

// Handles both margins and positions, which share the pair layout. The automatic unit has an
// effect only on margins; for a position it changes nothing.
void UIChunk_ApplyPanelEdge(YGNodeRef node, const uint8_t* p, YGEdge edge, bool margin) {
  const float v = UIChunk_F32(p);
  const int32_t unit = UIChunk_I32(p + 4);
  if (margin) {
    if (unit == YGUnitPoint) YGNodeStyleSetMargin(node, edge, v);
    else if (unit == YGUnitPercent) YGNodeStyleSetMarginPercent(node, edge, v);
    else if (unit == YGUnitAuto) YGNodeStyleSetMarginAuto(node, edge);
  } else {
    if (unit == YGUnitPoint) YGNodeStyleSetPosition(node, edge, v);
    else if (unit == YGUnitPercent) YGNodeStyleSetPositionPercent(node, edge, v);
  }
}

// Declared ahead because panels and child lists read each other recursively.
void UIChunk_ReadChildren(UILayerContainer* container, const uint8_t* node);

// A kind-1 node: the panel's node joins its parent's, then its own children are read.
void UIChunk_ReadPanel(UILayerContainer* parent, const uint8_t* p) {
  const uint8_t* props = g_UILayers.image + UIChunk_U32(p + 4);
  // The panel is not put in the parent's element list. From here on it is tied to the tree through
  // its flex node alone.
  auto* panel = new vl::uilayer::UILayerFlexPanel(nullptr, UIChunk_I32(props + 84) != 0);
  YGNodeRef node = FlexNode_Create(panel);
  if (node == nullptr) {
    // Nothing has been inserted in the parent yet, so deleting the panel is enough. Its whole
    // subtree is skipped while its siblings are still read.
    delete panel;
    return;
  }
  panel->node = node;
  // Inserting at the current child count appends, which keeps panels in chunk order.
  YGNodeInsertChild(parent->node, node, YGNodeGetChildCount(parent->node));
  UIChunk_ReadChildren(panel, p);
  ContainerFlexProperties flex;
  UIChunk_ReadContainerProps(props + 136, &flex);
  flex.Apply(node);
  if (const char* name = UIChunk_Text(UIChunk_U32(props))) FlexNode_SetName(node, name);
  // Six pairs fill bytes 4 to 51 of the record, and the four position pairs that follow fill 52 to
  // 83, right up to the flag at 84.
  for (int i = 0; i < 6; ++i) UIChunk_ApplyPanelLength(node, props + 4 + 8 * i, i);
  // The record stores left, right, top, bottom, while Yoga numbers its edges left, top, right,
  // bottom. The table is needed because the loop index cannot be cast to an edge.
  const YGEdge edges[4] = {YGEdgeLeft, YGEdgeRight, YGEdgeTop, YGEdgeBottom};
  for (int i = 0; i < 4; ++i) UIChunk_ApplyPanelEdge(node, props + 52 + 8 * i, edges[i], false);
  const int32_t positionType = FlexNode_PositionTypeToYoga(UIChunk_I32(props + 88));
  // A negative result means there is no matching Yoga type, and the node keeps the position type
  // it already had.
  if (positionType >= 0) YGNodeStyleSetPositionType(node, static_cast<YGPositionType>(positionType));
  const int32_t alignSelf = UIChunk_I32(props + 92);
  // The range test guards the cast to the enumeration; a value outside 0 to 8 leaves the style
  // untouched.
  if (alignSelf >= 0 && alignSelf <= 8) YGNodeStyleSetAlignSelf(node, static_cast<YGAlign>(alignSelf));
  for (int i = 0; i < 4; ++i) UIChunk_ApplyPanelEdge(node, props + 96 + 8 * i, edges[i], true);
  YGNodeStyleSetFlexGrow(node, UIChunk_F32(props + 128));
  YGNodeStyleSetFlexShrink(node, UIChunk_F32(props + 132));
}

// Shares the children out by kind: panels join the Yoga tree, while elements go into the
// container's own list. Offsets and counts are used as they come, so this must run only on a chunk
// that UILayer_CheckChunk accepted.
void UIChunk_ReadChildren(UILayerContainer* container, const uint8_t* node) {
  const uint32_t count = UIChunk_U32(node + 8);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t offset = UIChunk_U32(node + 12 + 4ull * i);
    if (offset == 0) continue;
    const uint8_t* child = g_UILayers.image + offset;
    const int32_t kind = UIChunk_I32(child);
    if (kind == kUINodePanel) {
      UIChunk_ReadPanel(container, child);
    } else if (kind >= kUINodeInstance && kind <= kUINodeText) {
      if (UILayerElement* e = UIChunk_ReadElement(child, kind)) container->elements.push_back(e);
    } else if (g_DebugConsole != nullptr) {
      g_DebugConsole->Output("Unexpected node type %d in UILR chunk\n", kind);
    }
  }
}

// Returns a new layer owned by the caller, or null when the display kind is 0 or no flex node
// could be made. The display kind is tested first, so a skipped layer adds no codes and reads no
// children.
UILayer* UIChunk_ReadLayer(const uint8_t* p) {
  const uint8_t* props = g_UILayers.image + UIChunk_U32(p + 4);
  const int32_t displayKind = UIChunk_I32(props + 4);
  const char* name = UIChunk_Text(UIChunk_U32(props));
  if (displayKind == 0) {
    if (g_DebugConsole != nullptr) g_DebugConsole->Output("UILR: UI layer '%s' has no display kind; skipped\n", name != nullptr ? name : "");
    return nullptr;
  }
  auto* layer = new UILayer();
  YGNodeRef node = FlexNode_Create(layer);
  if (node == nullptr) {
    delete layer;
    return nullptr;
  }
  layer->node = node;
  UIChunk_ReadChildren(layer, p);
  // The layer is itself the container property set, so the block is read straight into it; a panel
  // uses a temporary one instead.
  UIChunk_ReadContainerProps(props + 12, layer);
  layer->Apply(node);
  layer->name = name != nullptr ? name : "";
  layer->displayKind = displayKind;
  layer->visible = UIChunk_I32(props + 8) != 0;
  FlexNode_SetName(node, layer->name.c_str());
  return layer;
}

// Appends to the layer list without clearing it, so layers from an earlier build must be destroyed
// first or they would stay beside the new ones.
void UIChunk_Build() {
  const uint8_t* payload = g_UILayers.payload;
  if (payload == nullptr || g_UILayers.payloadSize < 4) return;
  const uint32_t count = UIChunk_U32(payload);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t offset = UIChunk_U32(payload + 4 + 4ull * i);
    // Must skip exactly what UILayer_CheckChunk skips, since an entry of another kind has had
    // nothing but its first four bytes checked.
    if (offset == 0 || UIChunk_I32(g_UILayers.image + offset) != kUINodeLayer) continue;
    if (UILayer* layer = UIChunk_ReadLayer(g_UILayers.image + offset)) g_UILayers.layers.push_back(layer);
    // Done even when the layer was rejected, so numbering starts at 10 again for the next one.
    g_UILayers.elementOrder = kUIFirstElementOrder;
  }
}

}  // namespace

// Proves that the layer list and every tree under it can be read without bounds tests. A chunk too
// small to hold a count is accepted, because UIChunk_Build ignores it as well.
bool UILayer_CheckChunk(const GameFileView& file, const GameFileChunk& chunk, std::string* why) {
  if (chunk.size < 4) return true;
  const uint8_t* payload = file.image + chunk.offset;
  const uint32_t count = UIChunk_U32(payload);
  // Dividing the size avoids the overflow that multiplying the count could cause. A 20-byte chunk
  // has room for (20 - 4) / 4 = 4 offsets.
  if (count > (chunk.size - 4) / 4) {
    *why = "UILR: the layer list runs past the chunk";
    return false;
  }
  // One checker serves all layers, so the visit budget covers the chunk as a whole and not each
  // layer separately.
  UIChunkChecker checker{file, why, {}, 0};
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t offset = UIChunk_U32(payload + 4 + 4ull * i);
    if (offset == 0) continue;
    if (!file.Holds(offset, 4)) return checker.Fail("a layer node lies outside the file", offset);
    if (UIChunk_I32(file.image + offset) != kUINodeLayer) continue;
    // Layers enter through Container and not Node, because Node treats the layer kind as an
    // unknown child and would accept it unread.
    if (!checker.Container(offset, true)) return false;
  }
  return true;
}

// Keeps the pointers and builds at once. Room layers are not made here; that waits for
// UILayer_StartAll.
void UILayer_ReadChunk(uint8_t* payload, uint32_t size, uint8_t* image) {
  g_UILayers.payload = payload;
  g_UILayers.payloadSize = size;
  g_UILayers.image = image;
  g_UILayers.creationCodes.clear();
  UIChunk_Build();
}

// The two belong together: the reader follows offsets without testing them and depends on the
// checker having passed the chunk.
void UILayer_RegisterChunkReaders() {
  ChunkDispatch_AddChecker(GameFile_Tag("UILR"), UILayer_CheckChunk);
  ChunkDispatch_AddReader(GameFile_Tag("UILR"), kChunkPass2, UILayer_ReadChunk);
}

// Discards the current layers and reads the kept payload again, so changes made to the old layers
// are lost. The new ones have no room layers until UILayer_StartAll runs.
void UILayer_Rebuild() {
  if (!g_UILayers.layers.empty()) UILayer_DestroyAll();
  g_UILayers.creationCodes.clear();
  UIChunk_Build();
}

// Does nothing on a second call until UILayer_DestroyAll has run. Depths follow list order, so the
// first layer gets 1 and the third gets 3.
void UILayer_StartAll() {
  if (g_UILayers.started) return;
  const UIRect gui = UILayer_GetGuiRect();
  const UIRect view = UILayer_GetViewRect();
  int32_t depth = 1;
  for (UILayer* layer : g_UILayers.layers) {
    // Every layer gets a room layer, but only display kinds 1 and 2 are laid out, against the GUI
    // and view rectangles measured once above.
    layer->CreateRoomLayer(depth++);
    if (layer->displayKind == 1) layer->Layout(gui, kLayerTypeUIGui);
    else if (layer->displayKind == 2) layer->Layout(view, kLayerTypeUIView);
  }
  g_UILayers.started = true;
}

// Room layers are taken down through the layer objects, so that pass finishes before any of them
// is deleted. The chunk pointers are kept, which is what lets UILayer_Rebuild work afterwards.
void UILayer_DestroyAll() {
  for (UILayer* layer : g_UILayers.layers) layer->DestroyRoomLayer();
  for (UILayer* layer : g_UILayers.layers) delete layer;
  g_UILayers.layers.clear();
  g_UILayers.elementOrder = kUIFirstElementOrder;
  g_UILayers.started = false;
}

// The layers must be destroyed first, because overwriting the state would drop the only list of
// these raw pointers. The chunk is forgotten too, so a later UILayer_Rebuild builds nothing.
void UILayer_Reset() {
  UILayer_DestroyAll();
  g_UILayers = UILayerListState();
}

int32_t UILayer_Count() { return static_cast<int32_t>(g_UILayers.layers.size()); }

UILayer* UILayer_At(int32_t i) {
  return i >= 0 && i < UILayer_Count() ? g_UILayers.layers[static_cast<size_t>(i)] : nullptr;
}

// When names repeat, the layer that comes first in the chunk is returned. A null name matches
// nothing.
UILayer* UILayer_FindByName(const char* name) {
  if (name == nullptr) return nullptr;
  for (UILayer* layer : g_UILayers.layers) {
    if (layer->name == name) return layer;
  }
  return nullptr;
}

UILayer* UILayer_FindByRoomLayer(const CLayer* roomLayer) {
  if (roomLayer == nullptr) return nullptr;
  for (UILayer* layer : g_UILayers.layers) {
    // Matches by id and not by pointer, since a UI layer stores only the id of its room layer.
    if (layer->roomLayerId == roomLayer->id) return layer;
  }
  return nullptr;
}

// Lays the layer out again with the rectangle and type it already holds, so it suits changes to
// content or style but does not notice a new window or view size.
void UILayer_Relayout(UILayer* layer) {
  if (layer != nullptr) layer->Layout(layer->laidOutRect, layer->laidOutType);
}

// Measures the rectangle afresh, unlike UILayer_Relayout. Display kinds other than 1 and 2 are
// left as they are.
void UILayer_LayoutByKind(UILayer* layer) {
  if (layer == nullptr) return;
  if (layer->displayKind == 1) layer->Layout(UILayer_GetGuiRect(), kLayerTypeUIGui);
  else if (layer->displayKind == 2) layer->Layout(UILayer_GetViewRect(), kLayerTypeUIView);
}

// Uses the given rectangle for every layer and ignores display kinds.
void UILayer_LayoutAll(const UIRect& rect, int32_t roomLayerType) {
  for (UILayer* layer : g_UILayers.layers) layer->Layout(rect, roomLayerType);
}

UIRect UILayer_GetGuiRect() {
  int32_t area[4] = {0, 0, 0, 0};
  GUI_GetVisibleArea(area, nullptr, nullptr);
  UIRect r;
  // The area is left, top, right, bottom. Both width and height must be positive, so the zeros set
  // above lead to the fallback if the call leaves them alone.
  if (area[2] > area[0] && area[3] > area[1]) {
    r.left = static_cast<float>(area[0]);
    r.top = static_cast<float>(area[1]);
    r.right = static_cast<float>(area[2]);
    r.bottom = static_cast<float>(area[3]);
  } else {
    // No window to measure yet: the application surface's size.
    r.right = static_cast<float>(g_ApplicationSurface.width);
    r.bottom = static_cast<float>(g_ApplicationSurface.height);
  }
  return r;
}

// Falls back in steps: the room's size, then the first visible view's surface or port, then that
// view's camera. In a 1920 by 1080 room whose view has a 640 by 360 port and a 320 by 180 camera,
// the result is 320 by 180.
UIRect UILayer_GetViewRect() {
  UIRect r;
  const CRoom* room = CurrentRoom;
  if (room == nullptr) return r;
  float w = static_cast<float>(room->width), h = static_cast<float>(room->height);
  if (room->viewsEnabled) {
    for (const CView& v : room->views) {
      if (!v.visible) continue;
      // The id alone is not enough, as the surface may no longer exist; the view's port size is
      // used then.
      if (v.surfaceId >= 0 && GR_Surface_Exists(v.surfaceId)) {
        w = static_cast<float>(GR_Surface_GetWidth(v.surfaceId));
        h = static_cast<float>(GR_Surface_GetHeight(v.surfaceId));
      } else {
        w = static_cast<float>(v.wport);
        h = static_cast<float>(v.hport);
      }
      // The camera comes last and so overrides the surface or port size whenever the view has one.
      if (const CCamera* camera = CCameraManager::GetCamera(v.camera)) {
        w = camera->viewWidth;
        h = camera->viewHeight;
      }
      // Only the first visible view counts; later ones never affect the rectangle.
      break;
    }
  }
  r.right = w;
  r.bottom = h;
  return r;
}

// Writes a 32-bit count, then for each code its index, a 64-bit identity, the name's length and
// bytes, and the object index. Field order and widths are the format the debugger reads, so they
// cannot change on this side alone.
void UILayer_WriteCreationCodeTable(IBuffer* buffer, uint32_t firstNameIndex) {
  RValue v;
  if (g_UILayers.payload == nullptr) {
    RValue_InitReal(&v, 0);
    buffer->Write(eBuffer_U32, &v);
    return;
  }
  // The count goes out as 0 first, because codes that cannot be found are skipped and the real
  // number is known only after the loop.
  const int32_t countAt = buffer->position;
  RValue_InitReal(&v, 0);
  buffer->Write(eBuffer_U32, &v);
  uint32_t written = 0;
  for (const UICreationEntry& entry : g_UILayers.creationCodes) {
    const CCode* code = Code_Get(entry.codeIndex);
    if (code == nullptr) continue;
    RValue_InitReal(&v, static_cast<double>(code->index));
    buffer->Write(eBuffer_U32, &v);
    // The same per-code identity the rest of the debugger's game data and its breakpoints use.
    RValue_InitInt64(&v, static_cast<int64_t>(Debug_CodeWireAddress(code)));
    buffer->Write(eBuffer_U64, &v);
    // Added in 64 bits so that a large first index cannot wrap round to a valid name. With a first
    // index of 5 and two entries written, the next name is number 7.
    const uint64_t nameIndex = static_cast<uint64_t>(firstNameIndex) + written;
    const char* name = nameIndex < DebugSymbols_InstCount() ? DebugSymbols_InstText(static_cast<uint32_t>(nameIndex)) : nullptr;
    if (name == nullptr) name = "<null>";
    // The length includes the terminating zero, which is sent too: "abc" gives 4, and the "<null>"
    // placeholder gives 7.
    const uint32_t length = static_cast<uint32_t>(strlen(name)) + 1;
    RValue_InitReal(&v, length);
    buffer->Write(eBuffer_U32, &v);
    buffer->WriteArray(eBuffer_U8, reinterpret_cast<const uint8_t*>(name), static_cast<int32_t>(length));
    RValue_InitReal(&v, entry.objectIndex);
    buffer->Write(eBuffer_U32, &v);
    ++written;
  }
  const int32_t end = buffer->position;
  RValue_InitReal(&v, written);
  buffer->Poke(countAt, eBuffer_U32, &v);
  // Puts the position back after the last entry, so that whatever is written next follows the
  // table.
  buffer->Seek(0, end);
}
