// FlexNode: the engine's side of flex-panel layout nodes. Yoga owns a node's tree, style and
// computed layout; this component keeps the record beside every node (name, user data, script
// measure function, UI-layer container), the process-wide node table that gives each node its
// index and script reference, creation and deletion, and the walks over trees that the flex-panel
// built-ins and the UI layers use.
//
// Owns: the shared Yoga configuration, the node table, every node's FlexNodeContext, and the panel
// containers of the nodes (a UI layer's own container is the UI-layer list's).
// Does not: convert styles to and from structs (FlexPanel_Style), expose built-ins
// (Function_FlexPanel), or place UI-layer elements (UILayer).
// Threads: main thread only.
#pragma once

#include <yoga/Yoga.h>

#include <cstdint>

#include "Files/Code/RValue.h"

class QnObjectBase;
namespace vl::uilayer {
class UILayerContainer;
}

// Position-type numbers as scripts and the game file know them; Yoga numbers them differently.
constexpr int32_t kFlexPositionStatic = 0;
constexpr int32_t kFlexPositionRelative = 1;
constexpr int32_t kFlexPositionAbsolute = 2;
constexpr int32_t kFlexEdgeCount = 9;
constexpr int32_t kFlexGutterCount = 3;

// One per node, freed with it. The context's index always equals the node's table index.
struct FlexNodeContext {
  char* name = nullptr;        // engine copy; null when unnamed
  QnObjectBase* data = nullptr; // user data struct, rooted while set
  int32_t nameId = 0;          // variable id of the name; 0 when unnamed
  int32_t index = -1;
  // A panel, owned by this record and freed with the node; or a UI layer, owned by the UI-layer
  // list, which clears this link when it destroys the layer. Either points back at this node.
  vl::uilayer::UILayerContainer* container = nullptr;
  RValue measure{};            // callable value or undefined
};

// The node table: indices are handed out once and never reused; a deleted node leaves null.
struct FlexNodeState {
  YGConfigRef config = nullptr;
  YGNodeRef* nodes = nullptr;
  int32_t capacity = 0;
  int32_t next = 0;
  float roundingScale = 1.0f;
  // Non-zero while Yoga lays a tree out; measure functions (scripts) run inside it, and nothing
  // may change a tree under the layout.
  int32_t layoutDepth = 0;
};
extern FlexNodeState g_FlexNodes;

YGConfigRef FlexNode_Config();
// A new node with the given container (may be null); null when Yoga cannot make one.
YGNodeRef FlexNode_Create(vl::uilayer::UILayerContainer* container);
void FlexNode_Delete(YGNodeRef node, bool recursive);
// Every node of the table, those a script never deleted among them, with their holds and their
// panels; the table and the shared configuration start over. At a game's end, after the UI layers:
// no node may still name a layer.
void FlexNode_DeleteAll();
int32_t FlexNode_LiveCount();
FlexNodeContext* FlexNode_Context(YGNodeRef node);
// The live node at an index, or null.
YGNodeRef FlexNode_FromIndex(int32_t index);
// Argument n as a node; reports "invalid flexpanel node at argument n" and answers null when it
// is not one.
YGNodeRef FlexNode_FromArgument(RValue* args, int n);
void FlexNode_Reference(YGNodeRef node, RValue* out);
void FlexNode_SetName(YGNodeRef node, const char* text);
void FlexNode_SetData(YGNodeRef node, QnObjectBase* data);
QnObjectBase* FlexNode_GetOrCreateData(YGNodeRef node);
// Pre-order search of the node and its subtree: by exact name when text is given, else by name id.
YGNodeRef FlexNode_FindDescendant(YGNodeRef node, const char* text, int32_t nameId);
bool FlexNode_HasMeasureFunction(YGNodeRef node);
// Stores a callable or undefined as the node's measure function and installs or removes the
// Yoga callback. The caller has checked the node has no children.
void FlexNode_SetMeasureFunction(YGNodeRef node, const RValue* function);
YGSize FlexNode_CallMeasureFunction(YGNodeRef node, float width, YGMeasureMode widthMode, float height,
                                    YGMeasureMode heightMode);
void FlexNode_MarkMeasuredDirty(YGNodeRef node);
// Lays a tree out with the layout guard raised.
void FlexNode_CalculateLayout(YGNodeRef node, float width, float height, YGDirection direction);
inline bool FlexNode_LayoutRunning() { return g_FlexNodes.layoutDepth > 0; }
// True when ancestor is node itself or one of its owners.
bool FlexNode_IsSelfOrAncestor(YGNodeRef ancestor, YGNodeRef node);
void FlexNode_EnsurePanels(YGNodeRef node);
void FlexNode_MaxElementOrder(YGNodeRef node, int32_t* maximum);
void FlexNode_ReadForDebugger(int32_t index, RValue* out);
// Clears every context's link to a container that is being destroyed elsewhere.
void FlexNode_ForgetContainer(vl::uilayer::UILayerContainer* container);

int32_t FlexNode_PositionTypeToYoga(int32_t type);
int32_t FlexNode_PositionTypeFromYoga(YGPositionType type);
