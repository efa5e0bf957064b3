// Function_FlexPanel: the flex-panel built-ins (see the header).
#include "Files/Function/Function_FlexPanel.h"

#include <json-c/json.h>

#include <cmath>
#include <cstring>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectModel.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/QnObject.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Support/Support_Json.h"
#include "Files/UI/FlexNode.h"
#include "Files/UI/FlexPanel_Style.h"
#include "Files/UI/UILayer.h"
#include "Files/UI/UILayer_List.h"

namespace {

// Supplies the signature every built-in body below shares. The self and other objects stay
// unnamed, so no body can depend on the calling instance; the parameter names result, argc and
// args are what the bodies and the style macros rely on.
#define FLEX_BUILTIN(name) void name(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args)

// Yoga walks a tree while a measure function (a script) runs; changing the tree then is refused.
bool FlexFn_RefusedDuringLayout(const char* builtin) {
  // Callers test this before they touch any node. A true return means the report is already made,
  // so the caller only has to return, leaving result as it came.
  if (!FlexNode_LayoutRunning()) return false;
  Error_Show("%s() cannot be called while a flexpanel layout is being calculated", builtin);
  return true;
}

// Gives the script a node reference, or undefined when there is no node. Parent and child lookups
// pass their null straight in, so "not found" reaches the script as undefined and not as an error.
void FlexFn_SetNode(RValue& result, YGNodeRef node) {
  if (node == nullptr) {
    RValue_Free(&result);
    RValue_InitUndefined(&result);
    return;
  }
  FlexNode_Reference(node, &result);
}

// Turns a Yoga length into a struct with the fields value and unit. The unit is Yoga's own number,
// the same one the setters switch on, so a width of 50 percent reads back as value 50 and unit 2.
// For an unset or auto length Yoga's value is NaN, so scripts should look at the unit first.
void FlexFn_SetLength(RValue& result, YGValue v) {
  // The old content is released first and the slot made a valid undefined, so it never holds a
  // stale pointer while the struct is being created.
  RValue_Free(&result);
  RValue_InitUndefined(&result);
  JS_NewStructObject(&result);
  result.pObj->AddRealByName("value", v.value, 0);
  result.pObj->AddRealByName("unit", static_cast<double>(v.unit), 0);
}

// Writes edge only when it returns true; after a false return the caller's variable is still
// uninitialised and must not be read. The range check has to come before the cast, because Yoga
// uses the edge as an index into its style storage.
bool FlexFn_Edge(RValue* args, int n, const char* builtin, YGEdge* edge) {
  const int32_t e = QnGetInt32(args, n);
  if (e < 0 || e >= kFlexEdgeCount) {
    Error_Show("%s() - invalid edge parameter value", builtin);
    return false;
  }
  *edge = static_cast<YGEdge>(e);
  return true;
}

// Same contract as FlexFn_Edge, for the gap built-ins: one report on a bad number, and gutter is
// left unwritten.
bool FlexFn_Gutter(RValue* args, int n, const char* builtin, YGGutter* gutter) {
  const int32_t g = QnGetInt32(args, n);
  if (g < 0 || g >= kFlexGutterCount) {
    Error_Show("%s() - invalid gutter parameter value", builtin);
    return false;
  }
  *gutter = static_cast<YGGutter>(g);
  return true;
}

// ---- Nodes and trees -----------------------------------------------------------------------

FLEX_BUILTIN(F_FlexCreateNode) {
  // Builds a detached node with no parent. The argument may be a struct or a JSON text; both end
  // up as one value in data, which FlexNode_ApplyStruct then applies to the node.
  YGNodeRef node = FlexNode_Create(nullptr);
  if (node == nullptr) return;
  // The handle goes into result before the argument is looked at, so a description that is refused
  // without a throw still leaves the script with a usable node.
  FlexNode_Reference(node, &result);
  // No argument, or an explicit undefined, gives a plain node with no description applied.
  if (argc < 1 || RValue_Kind(&args[0]) == VALUE_UNDEFINED) return;
  RValue data;
  RValue_InitUndefined(&data);
  if (RValue_Kind(&args[0]) == VALUE_OBJECT) {
    // data takes its own copy, so RValue_Free(&data) at the end is right for both the struct and
    // the text branch.
    RValue_CopyConstruct(&data, &args[0]);
  } else {
    const char* text = QnGetString(args, 0);
    if (text == nullptr) text = "";
    json_tokener* tokener = json_tokener_new();
    // The length counts the terminating NUL, so the tokener sees the end of the input. Without it
    // a bare number such as 12 would come back as json_tokener_continue, since more digits could
    // still follow.
    json_object* tree = json_tokener_parse_ex(tokener, text, static_cast<int>(strlen(text)) + 1);
    const json_tokener_error error = json_tokener_get_error(tokener);
    if (tree != nullptr && error == json_tokener_success) {
      JsonToValue(&data, nullptr, tree);
    } else {
      Error_Show("json parsing error - %s", json_tokener_error_desc(error));
      // After a parse error data carries the raw text as a string. FlexNode_ApplyStruct then gets
      // a string instead of a struct, and rooted below stays false.
      RValue_InitStringCopy(&data, text);
    }
    if (tree != nullptr) json_object_put(tree);
    json_tokener_free(tokener);
  }
  // The struct stays reachable only through this local while the tree is built. A throw part-way
  // (a refusal, a report thrown into the script) takes the node and what was built below it with it:
  // the script never got its handle.
  const bool rooted = RValue_Kind(&data) == VALUE_OBJECT;
  // Applying the struct can run for a while and allocate, so the collector must be told about it.
  // Each push needs exactly one pop, which is why both the catch block and the normal path call
  // GC_PopRoots(1).
  if (rooted) GC_PushRoot(data.pObj);
  bool applied = false;
  try {
    applied = FlexNode_ApplyStruct(node, &data);
  } catch (...) {
    // The pop is guarded by the same flag as the push; an unguarded one would take away a root
    // that belongs to some caller.
    if (rooted) GC_PopRoots(1);
    RValue_Free(&data);
    FlexNode_Delete(node, true);
    throw;
  }
  if (rooted) GC_PopRoots(1);
  RValue_Free(&data);
  // Reported only after the root is popped and data is freed, because Error_Show may itself throw
  // into the script. The node is kept here, unlike in the catch block.
  if (!applied) Error_Show("%s", FlexPanel_LastError().c_str());
}

FLEX_BUILTIN(F_FlexDeleteNode) {
  (void)result;
  if (FlexFn_RefusedDuringLayout("flexpanel_delete_node")) return;
  // Read without the getter's own index check: a deleted or unknown node has one report, below.
  const int32_t index = argc >= 1 ? QnGetRef(args, 0, kRefTypeFlexPanel, g_FlexNodes.next,
                                             reinterpret_cast<void* const*>(g_FlexNodes.nodes), true, true)
                                  : -1;
  // A call without arguments arrives with index -1 and ends in the same report as a node that no
  // longer exists.
  YGNodeRef node = FlexNode_FromIndex(index);
  if (node == nullptr) {
    Error_Show("Flexpanel node has already been deleted");
    return;
  }
  // Only the node whose container is the layer itself is protected. Nodes with an ordinary panel
  // container, or with no container, go on to the delete.
  const FlexNodeContext* context = FlexNode_Context(node);
  if (context->container != nullptr && context->container->IsLayer()) {
    Error_Show("The root node of a UI layer cannot be deleted");
    return;
  }
  // The second argument asks for the nodes below to be deleted too. Left out, it counts as false.
  FlexNode_Delete(node, argc >= 2 && QnGetBool(args, 1));
}

FLEX_BUILTIN(F_FlexInsertChild) {
  (void)result;
  (void)argc;
  // Every refusal in this function comes before the first change to either node, so a reported
  // call leaves both trees as they were. Keep new checks above the call that clears the measure
  // function.
  if (FlexFn_RefusedDuringLayout("flexpanel_node_insert_child")) return;
  YGNodeRef parent = FlexNode_FromArgument(args, 0);
  if (parent == nullptr) return;
  YGNodeRef child = FlexNode_FromArgument(args, 1);
  if (child == nullptr) return;
  const int32_t index = QnGetInt32(args, 2);
  // Yoga itself asserts that an inserted child has no owner. To move a node, a script has to
  // remove it from its old parent first.
  if (YGNodeGetParent(child) != nullptr) {
    Error_Show("cannot insert child that is already added to another flexpanel node");
    return;
  }
  // Taken as signed so it can be compared with the script's index, which may be negative.
  const int32_t count = static_cast<int32_t>(YGNodeGetChildCount(parent));
  // An index equal to the count is allowed and appends. With 3 children, 0 to 3 are accepted,
  // while 4 and -1 are reported.
  if (index < 0 || index > count) {
    Error_Show("cannot insert child at index %d, only %d children in this node", index, count);
    return;
  }
  // A child may not hold its own ancestor: Yoga would walk the cycle for ever.
  if (FlexNode_IsSelfOrAncestor(child, parent)) {
    Error_Show("cannot insert a flexpanel node under itself or its own descendant");
    return;
  }
  FlexNodeContext* parentContext = FlexNode_Context(parent);
  // The console line appears only when a script function is really being displaced; the clearing
  // below is done in either case.
  if (RValue_IsCallable(&parentContext->measure) && g_DebugConsole != nullptr) {
    g_DebugConsole->Output("flexpanel_node_insert_child :: removing measure function from node %s\n",
                           parentContext->name != nullptr ? parentContext->name : "");
  }
  // Must come before the insertion: Yoga asserts that a node with a measure function has no
  // children. F_FlexSetMeasureFunction guards the same rule from the other side by refusing nodes
  // that have children.
  YGNodeSetMeasureFunc(parent, nullptr);
  YGNodeInsertChild(parent, child, static_cast<uint32_t>(index));
  // Keep inserted elements just below the first ordered container above them.
  FlexNodeContext* childContext = FlexNode_Context(child);
  // A child without a container has no elements to reorder yet, so the whole step is skipped for
  // it.
  if (childContext->container != nullptr) {
    // Walks from the new parent towards the root and stops at the first container with an order
    // above 0. If none is found, the child's elements keep the orders they have.
    for (YGNodeRef n = parent; n != nullptr; n = YGNodeGetParent(n)) {
      const FlexNodeContext* c = FlexNode_Context(n);
      const int32_t m = c->container != nullptr ? c->container->MaxElementOrder() : 0;
      if (m <= 0) continue;
      // s starts from the child's own container and is then handed by address to a pass over the
      // child's subtree, so that the shift is measured from the highest order in the whole subtree
      // and not just its top node.
      int32_t s = childContext->container->MaxElementOrder();
      FlexNode_MaxElementOrder(child, &s);
      // The shift brings the highest order s to m - 1. With m = 100 and s = 250 it is 100 - 250 -
      // 1 = -151, so 250 becomes 99. One common shift keeps the inserted elements in their order
      // relative to each other.
      childContext->container->ShiftElementOrder(m - s - 1);
      break;
    }
  }
  // A subtree that joins a UI layer gets panels, room elements (with their events) and a layout.
  vl::uilayer::UILayer* layer = vl::uilayer::UILayer_Above(parent);
  // A tree outside any UI layer is only data for layout calculations, so nothing more is needed
  // and the script calculates its layout when it wants one.
  if (layer == nullptr) return;
  // Has to run before the room elements are created: the child may have had no container until
  // now, and the code below uses its container without a null check.
  FlexNode_EnsurePanels(child);
  if (parentContext->container != nullptr) parentContext->container->RefreshMeasureFunctions();
  // Looked up again from the child now that it is linked in, as this is the layer its elements
  // will belong to. A layer without a room layer gets no room elements at this point.
  vl::uilayer::UILayer* childLayer = vl::uilayer::UILayer_Above(child);
  if (CLayer* roomLayer = childLayer != nullptr ? childLayer->RoomLayer() : nullptr) {
    FlexNode_Context(child)->container->CreateRoomElements(roomLayer, true);
  }
  // Comes last so that the layout covers the new panels and elements as well.
  UILayer_LayoutByKind(layer);
}

FLEX_BUILTIN(F_FlexRemoveChild) {
  (void)result;
  (void)argc;
  if (FlexFn_RefusedDuringLayout("flexpanel_node_remove_child")) return;
  YGNodeRef parent = FlexNode_FromArgument(args, 0);
  if (parent == nullptr) return;
  YGNodeRef child = FlexNode_FromArgument(args, 1);
  if (child == nullptr) return;
  // A node without a parent gives null here and so gets the same report. A grandchild is refused
  // too: the parent passed in must be the direct one.
  if (YGNodeGetParent(child) != parent) {
    Error_Show("flexpanel_node_remove_child() called with child which is not a direct child of root");
    return;
  }
  // Only unlinks the child. The node, its subtree and the script's handle live on, so it can be
  // inserted elsewhere; freeing it takes flexpanel_delete_node.
  YGNodeRemoveChild(parent, child);
}

FLEX_BUILTIN(F_FlexRemoveAllChildren) {
  (void)result;
  (void)argc;
  if (FlexFn_RefusedDuringLayout("flexpanel_node_remove_all_children")) return;
  YGNodeRef node = FlexNode_FromArgument(args, 0);
  // Unlinks the children without freeing them, as the single removal does. A script that holds no
  // handles to them should fetch those first.
  if (node != nullptr) YGNodeRemoveAllChildren(node);
}

FLEX_BUILTIN(F_FlexGetNumChildren) {
  (void)argc;
  YGNodeRef node = FlexNode_FromArgument(args, 0);
  // Counts direct children only. With an invalid node the result stays as it came in.
  if (node != nullptr) RValue_SetReal(&result, YGNodeGetChildCount(node));
}

// The node itself when its name matches, else the first match below its children in order.
YGNodeRef FlexFn_FindByName(YGNodeRef node, const char* text, int32_t nameId) {
  // One search serves two keys: a non-null text selects comparison by name, a null text selects
  // comparison by nameId. Callers that search by text pass 0 for the id.
  const FlexNodeContext* context = FlexNode_Context(node);
  const bool self = text != nullptr ? (context->name != nullptr && strcmp(context->name, text) == 0)
                                    : context->nameId == nameId;
  if (self) return node;
  const uint32_t count = YGNodeGetChildCount(node);
  // Children are searched in order and the first hit ends the search, so when a name is used twice
  // the earlier branch wins.
  for (uint32_t i = 0; i < count; ++i) {
    YGNodeRef found = FlexNode_FindDescendant(YGNodeGetChild(node, i), text, nameId);
    if (found != nullptr) return found;
  }
  return nullptr;
}

FLEX_BUILTIN(F_FlexGetChild) {
  (void)argc;
  YGNodeRef node = FlexNode_FromArgument(args, 0);
  if (node == nullptr) return;
  // The kind of the argument picks the meaning: a string searches the node itself and everything
  // below it, while a number is the position of a direct child.
  if (RValue_Kind(&args[1]) == VALUE_STRING) {
    FlexFn_SetNode(result, FlexFn_FindByName(node, QnGetString(args, 1), 0));
    return;
  }
  const int32_t index = QnGetInt32(args, 1);
  // An index out of range is not an error and leaves result untouched, whereas a failed search by
  // name writes undefined through FlexFn_SetNode.
  if (index < 0 || index >= static_cast<int32_t>(YGNodeGetChildCount(node))) return;
  FlexFn_SetNode(result, YGNodeGetChild(node, static_cast<uint32_t>(index)));
}

// Differs from F_FlexGetChild in how it takes a number: here it is compared with the nameId of the
// node and its descendants, not used as a position. A string still searches by name.
FLEX_BUILTIN(F_FlexGetChildHash) {
  (void)argc;
  YGNodeRef node = FlexNode_FromArgument(args, 0);
  if (node == nullptr) return;
  if (RValue_Kind(&args[1]) == VALUE_STRING) {
    FlexFn_SetNode(result, FlexFn_FindByName(node, QnGetString(args, 1), 0));
    return;
  }
  FlexFn_SetNode(result, FlexFn_FindByName(node, nullptr, QnGetInt32(args, 1)));
}

FLEX_BUILTIN(F_FlexGetStruct) {
  (void)argc;
  YGNodeRef node = FlexNode_FromArgument(args, 0);
  if (node != nullptr) FlexNode_ToStruct(node, &result);
}

FLEX_BUILTIN(F_FlexGetParent) {
  (void)argc;
  YGNodeRef node = FlexNode_FromArgument(args, 0);
  // The root of a tree has no parent, so the script gets undefined, which makes it a usable end
  // test for a walk upwards.
  if (node != nullptr) FlexFn_SetNode(result, YGNodeGetParent(node));
}

FLEX_BUILTIN(F_FlexGetName) {
  (void)argc;
  YGNodeRef node = FlexNode_FromArgument(args, 0);
  if (node == nullptr) return;
  const FlexNodeContext* context = FlexNode_Context(node);
  // A node without a name leaves result as it came in; no empty string is made up for it.
  if (context->name != nullptr) RValue_SetStringCopy(&result, context->name);
}

FLEX_BUILTIN(F_FlexSetName) {
  (void)result;
  (void)argc;
  YGNodeRef node = FlexNode_FromArgument(args, 0);
  if (node == nullptr) return;
  const char* text = QnGetString(args, 1);
  // A null text is stored as the empty name, so FlexNode_SetName is never handed a null from here.
  FlexNode_SetName(node, text != nullptr ? text : "");
}

FLEX_BUILTIN(F_FlexGetData) {
  (void)argc;
  YGNodeRef node = FlexNode_FromArgument(args, 0);
  if (node == nullptr) return;
  // Fetched before result is freed, so a null leaves the caller's result intact.
  QnObjectBase* data = FlexNode_GetOrCreateData(node);
  if (data == nullptr) return;
  RValue_Free(&result);
  RValue_InitObject(&result, data);
}

FLEX_BUILTIN(F_FlexSetData) {
  (void)result;
  (void)argc;
  YGNodeRef node = FlexNode_FromArgument(args, 0);
  if (node == nullptr) return;
  // Anything but an object is ignored without a report, so passing undefined does not clear the
  // data.
  if (RValue_Kind(&args[1]) == VALUE_OBJECT && args[1].pObj != nullptr) FlexNode_SetData(node, args[1].pObj);
}

FLEX_BUILTIN(F_FlexGetMeasureFunction) {
  (void)argc;
  YGNodeRef node = FlexNode_FromArgument(args, 0);
  if (node == nullptr) return;
  RValue_Free(&result);
  // The result gets its own copy of the stored value. The old content is freed first because
  // copy-constructing does not release what was in the slot.
  RValue_CopyConstruct(&result, &FlexNode_Context(node)->measure);
}

FLEX_BUILTIN(F_FlexSetMeasureFunction) {
  (void)result;
  (void)argc;
  if (FlexFn_RefusedDuringLayout("flexpanel_node_set_measure_function")) return;
  YGNodeRef node = FlexNode_FromArgument(args, 0);
  if (node == nullptr) return;
  // Two conditions apply: the node has no children, since Yoga allows a measure function only on a
  // leaf, and the value is callable or undefined. Undefined is let through as the way to pass no
  // function.
  const bool accepted = YGNodeGetChildCount(node) == 0 &&
                        (RValue_IsCallable(&args[1]) || RValue_Kind(&args[1]) == VALUE_UNDEFINED);
  if (!accepted) {
    Error_Show("Unable to set measure function on flexpanel node");
    return;
  }
  FlexNode_SetMeasureFunction(node, &args[1]);
}

// Lays out the tree from the given node with an optional width, height and direction. A fifth
// argument controls whether nodes with measure functions are measured afresh.
FLEX_BUILTIN(F_FlexCalculateLayout) {
  (void)result;
  if (argc < 1) {
    Error_Show("flexpanel_calculate_layout:: Insufficient arguments, requires at least a node to be passed in \n");
    return;
  }
  if (FlexFn_RefusedDuringLayout("flexpanel_calculate_layout")) return;
  YGNodeRef node = FlexNode_FromArgument(args, 0);
  if (node == nullptr) return;
  // YGUndefined means no limit on that axis, so the size comes from the node's own style or
  // content. An explicit undefined works like a missing argument, which lets a script give a
  // height alone.
  const float width = argc > 1 && RValue_Kind(&args[1]) != VALUE_UNDEFINED ? QnGetFloat(args, 1) : YGUndefined;
  const float height = argc > 2 && RValue_Kind(&args[2]) != VALUE_UNDEFINED ? QnGetFloat(args, 2) : YGUndefined;
  int32_t direction = argc > 3 ? QnGetInt32(args, 3) : 0;
  // The numbers 0 to 2 pass through as inherit, left to right and right to left. Others, such as 7
  // or -1, become inherit without a report.
  if (direction < 0 || direction > YGDirectionRTL) direction = YGDirectionInherit;
  // Runs unless the fifth argument is given and false. Yoga caches measurements and cannot tell
  // that a script's measure function would now answer differently, so by default those nodes are
  // marked dirty.
  if (!(argc > 4 && !QnGetBool(args, 4))) FlexNode_MarkMeasuredDirty(node);
  FlexNode_CalculateLayout(node, width, height, static_cast<YGDirection>(direction));
}

FLEX_BUILTIN(F_FlexLayoutGetPosition) {
  YGNodeRef node = FlexNode_FromArgument(args, 0);
  if (node == nullptr) return;
  // A node of a UI layer that was never laid out gets its layer's layout first.
  if (std::isnan(YGNodeLayoutGetWidth(node)) && !FlexNode_LayoutRunning()) {
    for (YGNodeRef n = node; n != nullptr; n = YGNodeGetParent(n)) {
      const FlexNodeContext* c = FlexNode_Context(n);
      // The climb ends at the node that carries the layer. A tree with no layer above it is not
      // laid out here, so its values can stay NaN until the script calculates a layout.
      if (c->container != nullptr && c->container->IsLayer()) {
        UILayer_LayoutByKind(static_cast<vl::uilayer::UILayer*>(c->container));
        break;
      }
    }
  }
  // Positions are relative to the parent unless the second argument is given and false.
  const bool relative = argc < 2 || RValue_Kind(&args[1]) == VALUE_UNDEFINED || QnGetBool(args, 1);
  double dx = 0, dy = 0;
  if (!relative) {
    // Yoga stores each position relative to the parent, so the absolute offset is the sum over all
    // ancestors, root included. A node at left 10, in a panel at 30, in a root at 5, gives dx = 35
    // and a left of 45.
    for (YGNodeRef p = YGNodeGetParent(node); p != nullptr; p = YGNodeGetParent(p)) {
      dx += YGNodeLayoutGetLeft(p);
      dy += YGNodeLayoutGetTop(p);
    }
  }
  RValue_Free(&result);
  RValue_InitUndefined(&result);
  JS_NewStructObject(&result);
  QnObjectBase* s = result.pObj;
  s->AddRealByName("left", YGNodeLayoutGetLeft(node) + dx, 0);
  s->AddRealByName("top", YGNodeLayoutGetTop(node) + dy, 0);
  s->AddRealByName("width", YGNodeLayoutGetWidth(node), 0);
  s->AddRealByName("height", YGNodeLayoutGetHeight(node), 0);
  s->AddRealByName("bottom", YGNodeLayoutGetBottom(node) + dy, 0);
  s->AddRealByName("right", YGNodeLayoutGetRight(node) + dx, 0);
  s->AddBoolByName("hadOverflow", YGNodeLayoutGetHadOverflow(node) ? 1 : 0, 0);
  s->AddRealByName("direction", YGNodeLayoutGetDirection(node), 0);
  // These are the calculated insets in points, so they are plain numbers with no unit, unlike the
  // structs of the style getters. Yoga's layout getters take only single edges, not the
  // horizontal, vertical or all shorthands.
  s->AddRealByName("paddingLeft", YGNodeLayoutGetPadding(node, YGEdgeLeft), 0);
  s->AddRealByName("paddingRight", YGNodeLayoutGetPadding(node, YGEdgeRight), 0);
  s->AddRealByName("paddingTop", YGNodeLayoutGetPadding(node, YGEdgeTop), 0);
  s->AddRealByName("paddingBottom", YGNodeLayoutGetPadding(node, YGEdgeBottom), 0);
  s->AddRealByName("marginLeft", YGNodeLayoutGetMargin(node, YGEdgeLeft), 0);
  s->AddRealByName("marginRight", YGNodeLayoutGetMargin(node, YGEdgeRight), 0);
  s->AddRealByName("marginTop", YGNodeLayoutGetMargin(node, YGEdgeTop), 0);
  s->AddRealByName("marginBottom", YGNodeLayoutGetMargin(node, YGEdgeBottom), 0);
}

FLEX_BUILTIN(F_FlexSetRoundingScale) {
  (void)result;
  (void)argc;
  const double scale = QnGetReal(args, 0);
  // Written as a negated comparison so that NaN fails as well; a test for scale < 0 would let it
  // through. Zero is accepted and tells Yoga to skip rounding to the pixel grid.
  if (!(scale >= 0) || std::isinf(scale)) {
    Error_Show("rounding scale factor must be a finite non-negative number");
    return;
  }
  // Kept beside Yoga's config because the getter reads it from here. It is stored as a float, so
  // the script reads back the value Yoga works with: 0.1 returns as roughly 0.100000001.
  g_FlexNodes.roundingScale = static_cast<float>(scale);
  YGConfigSetPointScaleFactor(FlexNode_Config(), g_FlexNodes.roundingScale);
}

FLEX_BUILTIN(F_FlexGetRoundingScale) {
  (void)argc;
  (void)args;
  RValue_SetReal(&result, g_FlexNodes.roundingScale);
}

// ---- Styles --------------------------------------------------------------------------------

// Enumerated styles whose numbers index Yoga's own tables take only their table's numbers;
// alignments and justifications only ever meet switches and pass on unchanged.
#define FLEX_ENUM_STYLE(Style, YGType, Setter, Getter, Count)                            \
  FLEX_BUILTIN(F_FlexGet##Style) {                                                        \
    (void)argc;                                                                           \
    YGNodeRef node = FlexNode_FromArgument(args, 0);                                      \
    if (node != nullptr) RValue_SetReal(&result, static_cast<double>(Getter(node)));     \
  }                                                                                       \
  FLEX_BUILTIN(F_FlexSet##Style) {                                                        \
    (void)result;                                                                         \
    (void)argc;                                                                           \
    YGNodeRef node = FlexNode_FromArgument(args, 0);                                      \
    if (node == nullptr) return;                                                          \
    const int32_t v = QnGetInt32(args, 1);                                                \
    if ((Count) > 0 && (v < 0 || v >= (Count))) return;                                   \
    Setter(node, static_cast<YGType>(v));                                                 \
  }

// Each line makes a getter and a setter. A count of 0 turns the range check off; with a real count
// a number outside 0 to count - 1 is dropped without a report, so a direction of 3 leaves the old
// direction in place.
FLEX_ENUM_STYLE(AlignContent, YGAlign, YGNodeStyleSetAlignContent, YGNodeStyleGetAlignContent, 0)
FLEX_ENUM_STYLE(AlignItems, YGAlign, YGNodeStyleSetAlignItems, YGNodeStyleGetAlignItems, 0)
FLEX_ENUM_STYLE(AlignSelf, YGAlign, YGNodeStyleSetAlignSelf, YGNodeStyleGetAlignSelf, 0)
FLEX_ENUM_STYLE(Direction, YGDirection, YGNodeStyleSetDirection, YGNodeStyleGetDirection, YGDirectionCount)
FLEX_ENUM_STYLE(FlexDirection, YGFlexDirection, YGNodeStyleSetFlexDirection, YGNodeStyleGetFlexDirection,
                YGFlexDirectionCount)
FLEX_ENUM_STYLE(FlexWrap, YGWrap, YGNodeStyleSetFlexWrap, YGNodeStyleGetFlexWrap, YGWrapCount)
FLEX_ENUM_STYLE(JustifyContent, YGJustify, YGNodeStyleSetJustifyContent, YGNodeStyleGetJustifyContent, 0)

FLEX_BUILTIN(F_FlexGetDisplay) {
  (void)argc;
  YGNodeRef node = FlexNode_FromArgument(args, 0);
  if (node != nullptr) RValue_SetReal(&result, YGNodeStyleGetDisplay(node));
}

FLEX_BUILTIN(F_FlexSetDisplay) {
  (void)result;
  (void)argc;
  YGNodeRef node = FlexNode_FromArgument(args, 0);
  if (node == nullptr) return;
  const int32_t v = QnGetInt32(args, 1);
  // A number outside Yoga's table is ignored before either the style or the container changes, so
  // the two cannot drift apart here.
  if (v < 0 || v >= YGDisplayCount) return;
  YGNodeStyleSetDisplay(node, static_cast<YGDisplay>(v));
  FlexNodeContext* context = FlexNode_Context(node);
  // Hiding through the style has to reach the panel as well: display none takes the node out of
  // the layout, and the container's visibility follows it. A node without a container has only the
  // style.
  if (context->container != nullptr) context->container->SetVisible(v != YGDisplayNone);
}

FLEX_BUILTIN(F_FlexGetPositionType) {
  (void)argc;
  YGNodeRef node = FlexNode_FromArgument(args, 0);
  // Scripts and Yoga number the position types differently, so both the getter and the setter go
  // through a translation. Never pass the raw number to either side.
  if (node != nullptr) RValue_SetReal(&result, FlexNode_PositionTypeFromYoga(YGNodeStyleGetPositionType(node)));
}

FLEX_BUILTIN(F_FlexSetPositionType) {
  (void)result;
  (void)argc;
  YGNodeRef node = FlexNode_FromArgument(args, 0);
  if (node == nullptr) return;
  // A negative translation means the script's number has no Yoga counterpart, and the style keeps
  // its present value.
  const int32_t type = FlexNode_PositionTypeToYoga(QnGetInt32(args, 1));
  if (type >= 0) YGNodeStyleSetPositionType(node, static_cast<YGPositionType>(type));
}

// Makes the getter and setter pair for a style that is one plain number. No range is checked here:
// the float goes to Yoga as it is, and NaN is Yoga's undefined.
#define FLEX_FLOAT_STYLE(Style, Setter, Getter)                                       \
  FLEX_BUILTIN(F_FlexGet##Style) {                                                    \
    (void)argc;                                                                       \
    YGNodeRef node = FlexNode_FromArgument(args, 0);                                  \
    if (node != nullptr) RValue_SetReal(&result, Getter(node));                       \
  }                                                                                   \
  FLEX_BUILTIN(F_FlexSet##Style) {                                                    \
    (void)result;                                                                     \
    (void)argc;                                                                       \
    YGNodeRef node = FlexNode_FromArgument(args, 0);                                  \
    if (node != nullptr) Setter(node, QnGetFloat(args, 1));                           \
  }

FLEX_FLOAT_STYLE(AspectRatio, YGNodeStyleSetAspectRatio, YGNodeStyleGetAspectRatio)
FLEX_FLOAT_STYLE(Flex, YGNodeStyleSetFlex, YGNodeStyleGetFlex)
FLEX_FLOAT_STYLE(FlexGrow, YGNodeStyleSetFlexGrow, YGNodeStyleGetFlexGrow)
FLEX_FLOAT_STYLE(FlexShrink, YGNodeStyleSetFlexShrink, YGNodeStyleGetFlexShrink)

FLEX_BUILTIN(F_FlexGetBorder) {
  (void)argc;
  YGNodeRef node = FlexNode_FromArgument(args, 0);
  YGEdge edge;
  // The order inside the condition matters: with a bad node the edge is never checked, so there is
  // one report at most, and edge is read only after it has been written.
  if (node != nullptr && FlexFn_Edge(args, 1, "flexpanel_node_style_get_border", &edge)) {
    RValue_SetReal(&result, YGNodeStyleGetBorder(node, edge));
  }
}

FLEX_BUILTIN(F_FlexSetBorder) {
  (void)result;
  (void)argc;
  YGNodeRef node = FlexNode_FromArgument(args, 0);
  YGEdge edge;
  if (node != nullptr && FlexFn_Edge(args, 1, "flexpanel_node_style_set_border", &edge)) {
    // Yoga keeps borders in points only, so there is no unit argument, and the getter returns a
    // plain number instead of a value and unit struct.
    YGNodeStyleSetBorder(node, edge, QnGetFloat(args, 2));
  }
}

FLEX_BUILTIN(F_FlexGetGap) {
  (void)argc;
  YGNodeRef node = FlexNode_FromArgument(args, 0);
  YGGutter gutter;
  if (node != nullptr && FlexFn_Gutter(args, 1, "flexpanel_node_style_get_gap", &gutter)) {
    // Gaps are handled as plain point values here, so no unit comes back.
    RValue_SetReal(&result, YGNodeStyleGetGap(node, gutter));
  }
}

FLEX_BUILTIN(F_FlexSetGap) {
  (void)result;
  (void)argc;
  YGNodeRef node = FlexNode_FromArgument(args, 0);
  YGGutter gutter;
  if (node != nullptr && FlexFn_Gutter(args, 1, "flexpanel_node_style_set_gap", &gutter)) {
    YGNodeStyleSetGap(node, gutter, QnGetFloat(args, 2));
  }
}

// Makes a getter for a style that has a unit. For points and percent, the value and unit fields of
// the struct can go straight back to the matching setter as its second and third arguments.
#define FLEX_LENGTH_GETTER(Style, Getter)                                             \
  FLEX_BUILTIN(F_FlexGet##Style) {                                                    \
    (void)argc;                                                                       \
    YGNodeRef node = FlexNode_FromArgument(args, 0);                                  \
    if (node != nullptr) FlexFn_SetLength(result, Getter(node));                      \
  }

FLEX_LENGTH_GETTER(FlexBasis, YGNodeStyleGetFlexBasis)
FLEX_LENGTH_GETTER(Width, YGNodeStyleGetWidth)
FLEX_LENGTH_GETTER(Height, YGNodeStyleGetHeight)
FLEX_LENGTH_GETTER(MinWidth, YGNodeStyleGetMinWidth)
FLEX_LENGTH_GETTER(MaxWidth, YGNodeStyleGetMaxWidth)
FLEX_LENGTH_GETTER(MinHeight, YGNodeStyleGetMinHeight)
FLEX_LENGTH_GETTER(MaxHeight, YGNodeStyleGetMaxHeight)

FLEX_BUILTIN(F_FlexSetFlexBasis) {
  (void)result;
  (void)argc;
  YGNodeRef node = FlexNode_FromArgument(args, 0);
  if (node == nullptr) return;
  const float value = QnGetFloat(args, 1);
  // Unlike width and height, an unknown unit leaves the basis unchanged instead of making it auto.
  // With auto the value is ignored, though the argument is still read.
  switch (QnGetInt32(args, 2)) {
    case YGUnitPoint: YGNodeStyleSetFlexBasis(node, value); break;
    case YGUnitPercent: YGNodeStyleSetFlexBasisPercent(node, value); break;
    case YGUnitAuto: YGNodeStyleSetFlexBasisAuto(node); break;
    default: break;
  }
}

// Width and height: points, percent, anything else auto.
#define FLEX_SIZE_SETTER(Style, Set, SetPercent, SetAuto)                             \
  FLEX_BUILTIN(F_FlexSet##Style) {                                                    \
    (void)result;                                                                     \
    (void)argc;                                                                       \
    YGNodeRef node = FlexNode_FromArgument(args, 0);                                  \
    if (node == nullptr) return;                                                      \
    const float value = QnGetFloat(args, 1);                                          \
    switch (QnGetInt32(args, 2)) {                                                    \
      case YGUnitPoint: Set(node, value); break;                                      \
      case YGUnitPercent: SetPercent(node, value); break;                             \
      default: SetAuto(node); break;                                                  \
    }                                                                                 \
  }

// With a value of 50, unit 1 sets 50 points and unit 2 sets 50 percent, while 0, 3 or 7 all give
// auto. An unset unit therefore resets the size, in contrast to the limits below, where unknown
// units change nothing.
FLEX_SIZE_SETTER(Width, YGNodeStyleSetWidth, YGNodeStyleSetWidthPercent, YGNodeStyleSetWidthAuto)
FLEX_SIZE_SETTER(Height, YGNodeStyleSetHeight, YGNodeStyleSetHeightPercent, YGNodeStyleSetHeightAuto)

// Minimum and maximum: an undefined or 0 unit unsets, 1 points, 2 percent, others do nothing.
// The minimum width follows the same rule as the other three.
#define FLEX_LIMIT_SETTER(Style, Set, SetPercent)                                     \
  FLEX_BUILTIN(F_FlexSet##Style) {                                                    \
    (void)result;                                                                     \
    (void)argc;                                                                       \
    YGNodeRef node = FlexNode_FromArgument(args, 0);                                  \
    if (node == nullptr) return;                                                      \
    const float value = QnGetFloat(args, 1);                                          \
    const int32_t unit = RValue_Kind(&args[2]) == VALUE_UNDEFINED ? 0 : QnGetInt32(args, 2); \
    switch (unit) {                                                                   \
      case YGUnitUndefined: Set(node, YGUndefined); break;                            \
      case YGUnitPoint: Set(node, value); break;                                      \
      case YGUnitPercent: SetPercent(node, value); break;                             \
      default: break;                                                                 \
    }                                                                                 \
  }

FLEX_LIMIT_SETTER(MinWidth, YGNodeStyleSetMinWidth, YGNodeStyleSetMinWidthPercent)
FLEX_LIMIT_SETTER(MaxWidth, YGNodeStyleSetMaxWidth, YGNodeStyleSetMaxWidthPercent)
FLEX_LIMIT_SETTER(MinHeight, YGNodeStyleSetMinHeight, YGNodeStyleSetMinHeightPercent)
FLEX_LIMIT_SETTER(MaxHeight, YGNodeStyleSetMaxHeight, YGNodeStyleSetMaxHeightPercent)

FLEX_BUILTIN(F_FlexGetMargin) {
  (void)argc;
  YGNodeRef node = FlexNode_FromArgument(args, 0);
  YGEdge edge;
  if (node != nullptr && FlexFn_Edge(args, 1, "flexpanel_node_style_get_margin", &edge)) {
    FlexFn_SetLength(result, YGNodeStyleGetMargin(node, edge));
  }
}

FLEX_BUILTIN(F_FlexSetMargin) {
  (void)result;
  YGNodeRef node = FlexNode_FromArgument(args, 0);
  if (node == nullptr) return;
  YGEdge edge;
  if (!FlexFn_Edge(args, 1, "flexpanel_node_style_set_margin", &edge)) return;
  const float value = QnGetFloat(args, 2);
  // The unit is optional and defaults to points, so a call with an edge and 8 sets 8 points. This
  // depends on argc being the script's own count: FlexFn_Guarded pads the array but does not raise
  // the count.
  switch (argc >= 4 ? QnGetInt32(args, 3) : YGUnitPoint) {
    case YGUnitPoint: YGNodeStyleSetMargin(node, edge, value); break;
    case YGUnitPercent: YGNodeStyleSetMarginPercent(node, edge, value); break;
    case YGUnitAuto: YGNodeStyleSetMarginAuto(node, edge); break;
    default: Error_Show("flexpanel_node_style_set_margin() - invalid unit parameter value"); break;
  }
}

FLEX_BUILTIN(F_FlexGetPadding) {
  (void)argc;
  YGNodeRef node = FlexNode_FromArgument(args, 0);
  YGEdge edge;
  if (node != nullptr && FlexFn_Edge(args, 1, "flexpanel_node_style_get_padding", &edge)) {
    FlexFn_SetLength(result, YGNodeStyleGetPadding(node, edge));
  }
}

FLEX_BUILTIN(F_FlexSetPadding) {
  (void)result;
  YGNodeRef node = FlexNode_FromArgument(args, 0);
  if (node == nullptr) return;
  YGEdge edge;
  if (!FlexFn_Edge(args, 1, "flexpanel_node_style_set_padding", &edge)) return;
  const float value = QnGetFloat(args, 2);
  // Follows the margin rule with points as the default, but padding has no auto in Yoga, so unit 3
  // ends in the report.
  switch (argc >= 4 ? QnGetInt32(args, 3) : YGUnitPoint) {
    case YGUnitPoint: YGNodeStyleSetPadding(node, edge, value); break;
    case YGUnitPercent: YGNodeStyleSetPaddingPercent(node, edge, value); break;
    default: Error_Show("flexpanel_node_style_set_padding() - invalid unit parameter value"); break;
  }
}

FLEX_BUILTIN(F_FlexGetPosition) {
  (void)argc;
  YGNodeRef node = FlexNode_FromArgument(args, 0);
  YGEdge edge;
  if (node != nullptr && FlexFn_Edge(args, 1, "flexpanel_node_style_get_position", &edge)) {
    FlexFn_SetLength(result, YGNodeStyleGetPosition(node, edge));
  }
}

FLEX_BUILTIN(F_FlexSetPosition) {
  (void)result;
  (void)argc;
  YGNodeRef node = FlexNode_FromArgument(args, 0);
  if (node == nullptr) return;
  YGEdge edge;
  if (!FlexFn_Edge(args, 1, "flexpanel_node_style_set_position", &edge)) return;
  const float value = QnGetFloat(args, 2);
  // Reads the fourth slot without looking at argc, which works because FlexFn_Guarded fills
  // missing slots with undefined. A missing unit thus counts as 0 and unsets the edge, where
  // margin and padding would take points.
  const int32_t unit = RValue_Kind(&args[3]) == VALUE_UNDEFINED ? 0 : QnGetInt32(args, 3);
  switch (unit) {
    case YGUnitUndefined: YGNodeStyleSetPosition(node, edge, YGUndefined); break;
    case YGUnitPoint: YGNodeStyleSetPosition(node, edge, value); break;
    case YGUnitPercent: YGNodeStyleSetPositionPercent(node, edge, value); break;
    // Auto and unknown units leave the edge as it was, without a report.
    default: break;
  }
}

// The bodies read up to five arguments; a call with fewer sees undefined in the rest, never
// whatever lies past the caller's arguments.
constexpr int kFlexMaxArgs = 5;

// The body is a template argument, so each built-in gets a wrapper with its own address that fits
// the plain function pointer in the table. Every row has to go through it, because many bodies
// read args without checking argc.
template <BuiltinFunction F>
void FlexFn_Guarded(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  // With five or more arguments each slot the bodies read exists, so the caller's array is used
  // directly with no copying.
  if (argc >= kFlexMaxArgs) {
    F(result, self, other, argc, args);
    return;
  }
  RValue padded[kFlexMaxArgs];
  for (int i = 0; i < kFlexMaxArgs; ++i) {
    if (i < argc) {
      // A copy of the bits only, without taking a share in the value: the caller still owns its
      // arguments and padded is never freed here. Called with 2 arguments, slots 0 and 1 are
      // copied and slots 2 to 4 become undefined.
      RValue_CopyBits(&padded[i], &args[i]);
    } else {
      RValue_InitUndefined(&padded[i]);
      padded[i].flags = 0;
    }
  }
  // Passes the real count, not 5, since bodies such as F_FlexSetMargin and F_FlexCalculateLayout
  // choose their defaults by it. A negative count becomes 0 so they can compare it plainly.
  F(result, self, other, argc < 0 ? 0 : argc, padded);
}

// One row per built-in: the name scripts call, the guarded body, and the argument count that is
// handed to Function_Add.
struct FlexFunctionRow {
  const char* name;
  BuiltinFunction function;
  // Rows with -1 belong to built-ins whose argument count varies, such as flexpanel_create_node
  // with or without a description. The bodies do not rely on this number; they work from the argc
  // they are given.
  int32_t argCount;
};

// Registration order fixes the indices compiled games use: never reorder.
const FlexFunctionRow kFlexPanelRows[] = {
    {"flexpanel_create_node", FlexFn_Guarded<F_FlexCreateNode>, -1},
    {"flexpanel_delete_node", FlexFn_Guarded<F_FlexDeleteNode>, -1},
    {"flexpanel_node_insert_child", FlexFn_Guarded<F_FlexInsertChild>, 3},
    {"flexpanel_node_remove_child", FlexFn_Guarded<F_FlexRemoveChild>, 2},
    {"flexpanel_node_remove_all_children", FlexFn_Guarded<F_FlexRemoveAllChildren>, 1},
    {"flexpanel_node_get_num_children", FlexFn_Guarded<F_FlexGetNumChildren>, 1},
    {"flexpanel_node_get_child", FlexFn_Guarded<F_FlexGetChild>, 2},
    {"flexpanel_node_get_child_hash", FlexFn_Guarded<F_FlexGetChildHash>, 2},
    {"flexpanel_node_get_struct", FlexFn_Guarded<F_FlexGetStruct>, 1},
    {"flexpanel_node_get_parent", FlexFn_Guarded<F_FlexGetParent>, 1},
    {"flexpanel_node_get_name", FlexFn_Guarded<F_FlexGetName>, 1},
    {"flexpanel_node_set_name", FlexFn_Guarded<F_FlexSetName>, 2},
    {"flexpanel_node_get_data", FlexFn_Guarded<F_FlexGetData>, 1},
    {"flexpanel_node_set_data", FlexFn_Guarded<F_FlexSetData>, 2},
    {"flexpanel_node_get_measure_function", FlexFn_Guarded<F_FlexGetMeasureFunction>, 1},
    {"flexpanel_node_set_measure_function", FlexFn_Guarded<F_FlexSetMeasureFunction>, 2},
    {"flexpanel_calculate_layout", FlexFn_Guarded<F_FlexCalculateLayout>, 4},
    {"flexpanel_node_layout_get_position", FlexFn_Guarded<F_FlexLayoutGetPosition>, -1},
    {"flexpanel_set_rounding_scale", FlexFn_Guarded<F_FlexSetRoundingScale>, 1},
    {"flexpanel_get_rounding_scale", FlexFn_Guarded<F_FlexGetRoundingScale>, 0},
    {"flexpanel_node_style_get_align_content", FlexFn_Guarded<F_FlexGetAlignContent>, 1},
    {"flexpanel_node_style_set_align_content", FlexFn_Guarded<F_FlexSetAlignContent>, 2},
    {"flexpanel_node_style_get_align_items", FlexFn_Guarded<F_FlexGetAlignItems>, 1},
    {"flexpanel_node_style_set_align_items", FlexFn_Guarded<F_FlexSetAlignItems>, 2},
    {"flexpanel_node_style_get_align_self", FlexFn_Guarded<F_FlexGetAlignSelf>, 1},
    {"flexpanel_node_style_set_align_self", FlexFn_Guarded<F_FlexSetAlignSelf>, 2},
    {"flexpanel_node_style_get_aspect_ratio", FlexFn_Guarded<F_FlexGetAspectRatio>, 1},
    {"flexpanel_node_style_set_aspect_ratio", FlexFn_Guarded<F_FlexSetAspectRatio>, 2},
    {"flexpanel_node_style_get_border", FlexFn_Guarded<F_FlexGetBorder>, 2},
    {"flexpanel_node_style_set_border", FlexFn_Guarded<F_FlexSetBorder>, 3},
    {"flexpanel_node_style_get_direction", FlexFn_Guarded<F_FlexGetDirection>, 1},
    {"flexpanel_node_style_set_direction", FlexFn_Guarded<F_FlexSetDirection>, 2},
    {"flexpanel_node_style_get_display", FlexFn_Guarded<F_FlexGetDisplay>, 1},
    {"flexpanel_node_style_set_display", FlexFn_Guarded<F_FlexSetDisplay>, 2},
    {"flexpanel_node_style_get_flex", FlexFn_Guarded<F_FlexGetFlex>, 1},
    {"flexpanel_node_style_set_flex", FlexFn_Guarded<F_FlexSetFlex>, 2},
    {"flexpanel_node_style_get_flex_basis", FlexFn_Guarded<F_FlexGetFlexBasis>, 1},
    {"flexpanel_node_style_set_flex_basis", FlexFn_Guarded<F_FlexSetFlexBasis>, 3},
    {"flexpanel_node_style_get_flex_direction", FlexFn_Guarded<F_FlexGetFlexDirection>, 1},
    {"flexpanel_node_style_set_flex_direction", FlexFn_Guarded<F_FlexSetFlexDirection>, 2},
    {"flexpanel_node_style_get_flex_grow", FlexFn_Guarded<F_FlexGetFlexGrow>, 1},
    {"flexpanel_node_style_set_flex_grow", FlexFn_Guarded<F_FlexSetFlexGrow>, 2},
    {"flexpanel_node_style_get_flex_shrink", FlexFn_Guarded<F_FlexGetFlexShrink>, 1},
    {"flexpanel_node_style_set_flex_shrink", FlexFn_Guarded<F_FlexSetFlexShrink>, 2},
    {"flexpanel_node_style_get_flex_wrap", FlexFn_Guarded<F_FlexGetFlexWrap>, 1},
    {"flexpanel_node_style_set_flex_wrap", FlexFn_Guarded<F_FlexSetFlexWrap>, 2},
    {"flexpanel_node_style_get_gap", FlexFn_Guarded<F_FlexGetGap>, 2},
    {"flexpanel_node_style_set_gap", FlexFn_Guarded<F_FlexSetGap>, 3},
    {"flexpanel_node_style_get_height", FlexFn_Guarded<F_FlexGetHeight>, 1},
    {"flexpanel_node_style_set_height", FlexFn_Guarded<F_FlexSetHeight>, 3},
    {"flexpanel_node_style_get_justify_content", FlexFn_Guarded<F_FlexGetJustifyContent>, 1},
    {"flexpanel_node_style_set_justify_content", FlexFn_Guarded<F_FlexSetJustifyContent>, 2},
    {"flexpanel_node_style_get_margin", FlexFn_Guarded<F_FlexGetMargin>, 2},
    {"flexpanel_node_style_set_margin", FlexFn_Guarded<F_FlexSetMargin>, 3},
    {"flexpanel_node_style_get_max_height", FlexFn_Guarded<F_FlexGetMaxHeight>, 1},
    {"flexpanel_node_style_set_max_height", FlexFn_Guarded<F_FlexSetMaxHeight>, 3},
    {"flexpanel_node_style_get_max_width", FlexFn_Guarded<F_FlexGetMaxWidth>, 1},
    {"flexpanel_node_style_set_max_width", FlexFn_Guarded<F_FlexSetMaxWidth>, 3},
    {"flexpanel_node_style_get_min_height", FlexFn_Guarded<F_FlexGetMinHeight>, 1},
    {"flexpanel_node_style_set_min_height", FlexFn_Guarded<F_FlexSetMinHeight>, 3},
    {"flexpanel_node_style_get_min_width", FlexFn_Guarded<F_FlexGetMinWidth>, 1},
    {"flexpanel_node_style_set_min_width", FlexFn_Guarded<F_FlexSetMinWidth>, 3},
    {"flexpanel_node_style_get_padding", FlexFn_Guarded<F_FlexGetPadding>, 2},
    {"flexpanel_node_style_set_padding", FlexFn_Guarded<F_FlexSetPadding>, 3},
    {"flexpanel_node_style_get_position", FlexFn_Guarded<F_FlexGetPosition>, 2},
    {"flexpanel_node_style_set_position", FlexFn_Guarded<F_FlexSetPosition>, 4},
    {"flexpanel_node_style_get_position_type", FlexFn_Guarded<F_FlexGetPositionType>, 1},
    {"flexpanel_node_style_set_position_type", FlexFn_Guarded<F_FlexSetPositionType>, 2},
    {"flexpanel_node_style_get_width", FlexFn_Guarded<F_FlexGetWidth>, 1},
    {"flexpanel_node_style_set_width", FlexFn_Guarded<F_FlexSetWidth>, 3},
};

}  // namespace

// The only function here visible outside the file. It adds the rows from first to last, and since
// the order of registration fixes the indices, the place of this call among the other families'
// registrations matters as much as the order of the rows.
void FlexPanel_RegisterBuiltins() {
  for (const FlexFunctionRow& row : kFlexPanelRows) Function_Add(row.name, row.function, row.argCount);
}
