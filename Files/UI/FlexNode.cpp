// FlexNode: flex-panel node table and node records (see the header).
#include "Files/UI/FlexNode.h"

#include <cstdarg>
#include <cstring>
#include <memory>
#include <new>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectModel.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/QnObject.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/UI/FlexPanel_Style.h"
#include "Files/UI/UILayer.h"
#include "Platform/Assert.h"

// Script references carry an index into this table, not a pointer. FlexNode_Create lists a node at
// the next index, FlexNode_FromIndex turns an index back into a node, and FlexNode_Delete sets the
// slot to null. The next index only moves forward until FlexNode_DeleteAll resets the whole state,
// so a stale reference finds null and not a newer node.
FlexNodeState g_FlexNodes;

namespace {

constexpr int32_t kFlexNodeTableMinCapacity = 10;

// A node's data struct and methods are counted collector holds: one struct or method may serve
// several nodes, and may be rooted by other code too.
void FlexNode_Root(QnObjectBase* object) { GC_HoldRoot(object); }

// Every release must match one earlier hold, or a struct shared by several nodes loses its
// protection too soon. A node without data passes null here.
void FlexNode_Unroot(QnObjectBase* object) { GC_ReleaseRoot(object); }

// Only object values need a hold; undefined, which clears a measure function, passes through
// without one.
void FlexNode_RootValue(const RValue* v) {
  if (RValue_Kind(v) == VALUE_OBJECT) FlexNode_Root(v->pObj);
}

void FlexNode_UnrootValue(const RValue* v) {
  if (RValue_Kind(v) == VALUE_OBJECT) FlexNode_Unroot(v->pObj);
}

// Messages longer than 511 characters are cut. The finished line goes out through "%s" so that a
// percent sign in it is not read as a format, and without a console it is dropped.
int FlexNode_YogaLog(YGConfigRef, YGNodeRef, YGLogLevel, const char* format, va_list args) {
  char line[512];
  vsnprintf(line, sizeof line, format, args);
  if (g_DebugConsole != nullptr) g_DebugConsole->Output("%s", line);
  return 0;
}

// Yoga takes a plain function pointer, so this one function serves all measured nodes; the script
// function to run is found through the node's record.
YGSize FlexNode_MeasureThunk(YGNodeRef node, float width, YGMeasureMode widthMode, float height,
                             YGMeasureMode heightMode) {
  return FlexNode_CallMeasureFunction(node, width, widthMode, height, heightMode);
}

}  // namespace

YGConfigRef FlexNode_Config() {
  // Built on first use and shared by all nodes. The rounding scale is read only at that moment, so
  // a later change to the field alone does not reach an existing configuration.
  if (g_FlexNodes.config == nullptr) {
    g_FlexNodes.config = YGConfigNew();
    YGConfigSetPointScaleFactor(g_FlexNodes.config, g_FlexNodes.roundingScale);
    YGConfigSetLogger(g_FlexNodes.config, FlexNode_YogaLog);
  }
  return g_FlexNodes.config;
}

YGNodeRef FlexNode_Create(vl::uilayer::UILayerContainer* container) {
  FlexPanel_InitStyleKeys();
  // The next index is advanced only at the end, so a creation that fails on the way uses up no
  // index.
  const int32_t index = g_FlexNodes.next;
  if (index >= g_FlexNodes.capacity) {
    int32_t capacity = g_FlexNodes.capacity * 3 / 2;
    if (capacity < kFlexNodeTableMinCapacity) capacity = kFlexNodeTableMinCapacity;
    // Growth from 0 gives 0, which the minimum raises to 10; from 10 it gives 15, then 22. This
    // last test guarantees that the slot at index exists whatever the growth gave.
    if (capacity <= index) capacity = index + 1;
    // A refused table keeps the old one (the allocator has reported it).
    auto* grown = static_cast<YGNodeRef*>(Code_Realloc(g_FlexNodes.nodes, sizeof(YGNodeRef) * capacity));
    if (grown == nullptr) throw std::bad_alloc();
    g_FlexNodes.nodes = grown;
    // Reallocation leaves the added slots uninitialised, and the lookups, the count and the final
    // clean-up all take null to mean no node.
    for (int32_t i = g_FlexNodes.capacity; i < capacity; ++i) g_FlexNodes.nodes[i] = nullptr;
    g_FlexNodes.capacity = capacity;
  }
  // The unique_ptr owns the record until the node takes it over, so the early return for a failed
  // node frees it.
  auto context = std::make_unique<FlexNodeContext>();
  context->index = index;
  context->container = container;
  RValue_InitUndefined(&context->measure);
  YGNodeRef node = YGNodeNewWithConfig(FlexNode_Config());
  if (node == nullptr) return nullptr;
  // Listed once whole, with its record: the game's end finds no node without one.
  YGNodeSetContext(node, context.release());
  g_FlexNodes.nodes[index] = node;
  g_FlexNodes.next = index + 1;
  return node;
}

FlexNodeContext* FlexNode_Context(YGNodeRef node) {
  // Callers test for null because a node may be null or carry no record.
  return node != nullptr ? static_cast<FlexNodeContext*>(YGNodeGetContext(node)) : nullptr;
}

YGNodeRef FlexNode_FromIndex(int32_t index) {
  // A null result means either an index out of range or a node already deleted; callers cannot
  // tell which.
  if (index < 0 || index >= g_FlexNodes.next || index >= g_FlexNodes.capacity) return nullptr;
  return g_FlexNodes.nodes[index];
}

void FlexNode_Delete(YGNodeRef node, bool recursive) {
  if (node == nullptr) return;
  // The root of a UI layer belongs to the UI-layer list: a script may have put it below one of
  // its own nodes, and deleting that node's subtree only detaches it.
  const FlexNodeContext* own = FlexNode_Context(node);
  if (own != nullptr && own->container != nullptr && own->container->IsLayer()) {
    if (YGNodeRef parent = YGNodeGetParent(node)) YGNodeRemoveChild(parent, node);
    return;
  }
  if (recursive) {
    // The count taken here stays right because each pass removes exactly one child, including a UI
    // layer's root, which is detached but not freed.
    const uint32_t count = YGNodeGetChildCount(node);
    // Each deletion detaches that child, so the next one moves to position 0.
    for (uint32_t i = 0; i < count; ++i) FlexNode_Delete(YGNodeGetChild(node, 0), true);
  }
  FlexNodeContext* context = FlexNode_Context(node);
  // The record is taken off the node first and outlives it, since the table slot, holds, container
  // and name are still to be released through it.
  YGNodeSetContext(node, nullptr);
  YGNodeFree(node);
  if (context == nullptr) return;
  if (context->index >= 0 && context->index < g_FlexNodes.capacity) g_FlexNodes.nodes[context->index] = nullptr;
  // The hold is found through the value's kind and pointer, so it must be released before the
  // value is freed.
  FlexNode_UnrootValue(&context->measure);
  RValue_Free(&context->measure);
  if (context->container != nullptr) {
    vl::uilayer::UILayerContainer* container = context->container;
    // The node is already freed, so both links are cut before the delete; otherwise the
    // container's destructor could follow its pointer to a dead node.
    context->container = nullptr;
    container->node = nullptr;
    delete container;  // its elements remove their room elements
  }
  FlexNode_Unroot(context->data);
  // The name came from Code_Alloc and goes back through Code_Free; the record came from
  // make_unique and needs delete.
  Code_Free(context->name);
  delete context;
}

void FlexNode_DeleteAll() {
  for (int32_t i = 0; i < g_FlexNodes.next && i < g_FlexNodes.capacity; ++i) {
    YGNodeRef node = g_FlexNodes.nodes[i];
    if (node == nullptr) continue;
    // The UI-layer list owns the layers and has destroyed them before, each clearing its node's
    // link; what is left are panels, owned by their nodes and freed with them below. A layer still
    // linked here would be refused by the deletion and its node lost with the table.
    const FlexNodeContext* context = FlexNode_Context(node);
    VL_CHECK_MSG(context != nullptr, "flex node without its record at the game's end");
    const vl::uilayer::UILayerContainer* container = context->container;
    VL_CHECK_MSG(container == nullptr || (!container->IsLayer() && container->node == node),
                 "flex nodes released before the UI layers, or a panel that is not its node's");
    // One node at a time: freeing a node detaches its children, which come later in the table.
    FlexNode_Delete(node, false);
  }
  // The nodes are gone by now, so the configuration they were created with can go too. The reset
  // starts indices afresh, so references kept from before must not be used afterwards.
  Code_Free(g_FlexNodes.nodes);
  if (g_FlexNodes.config != nullptr) YGConfigFree(g_FlexNodes.config);
  g_FlexNodes = FlexNodeState();
}

// Deleted nodes leave null slots and the next index never steps back, so the slots have to be
// counted: three nodes created and one deleted give 2, while the next index is 3.
int32_t FlexNode_LiveCount() {
  int32_t live = 0;
  for (int32_t i = 0; i < g_FlexNodes.next && i < g_FlexNodes.capacity; ++i) live += g_FlexNodes.nodes[i] != nullptr ? 1 : 0;
  return live;
}

// Looks the index up again after the argument check, so a deleted node is reported too. Callers
// must still test for null.
YGNodeRef FlexNode_FromArgument(RValue* args, int n) {
  const int32_t index = QnGetRef(args, n, kRefTypeFlexPanel, g_FlexNodes.next,
                                 reinterpret_cast<void* const*>(g_FlexNodes.nodes), false, false);
  YGNodeRef node = FlexNode_FromIndex(index);
  if (node == nullptr) Error_Show("invalid flexpanel node at argument %d", n);
  return node;
}

// Frees what out held, so out must be an initialised value. A node without a record gives a
// reference to -1, which FlexNode_FromIndex rejects.
void FlexNode_Reference(YGNodeRef node, RValue* out) {
  RValue_Free(out);
  const FlexNodeContext* context = FlexNode_Context(node);
  out->v64 = RefValue_Make(kRefTypeFlexPanel, context != nullptr ? context->index : -1);
  out->flags = 0;
  out->kind = VALUE_REF;
}

// Null text removes the name and sets its id to 0. The old name is freed before the text is
// copied, so text must not point at the node's own current name.
void FlexNode_SetName(YGNodeRef node, const char* text) {
  FlexNodeContext* context = FlexNode_Context(node);
  if (context == nullptr) return;
  Code_Free(context->name);
  context->name = nullptr;
  context->nameId = 0;
  if (text == nullptr) return;
  // Named only once both the copy and its id are made; a refusal leaves the node unnamed.
  const size_t length = strlen(text);
  char* name = static_cast<char*>(Code_Alloc(length + 1));
  if (name == nullptr) throw std::bad_alloc();  // reported by the allocator
  memcpy(name, text, length + 1);
  int32_t id = 0;
  // The copy does not belong to the record yet, so it has to be freed here if making the id
  // throws.
  try {
    id = Variable_GetIdForName(name);
  } catch (...) {
    Code_Free(name);
    throw;
  }
  context->name = name;
  context->nameId = id;
}

void FlexNode_SetData(YGNodeRef node, QnObjectBase* data) {
  FlexNodeContext* context = FlexNode_Context(node);
  if (context == nullptr) return;
  // The new hold comes before the old one is released: when both are the same struct, its count
  // never falls to zero in between.
  FlexNode_Root(data);
  FlexNode_Unroot(context->data);
  context->data = data;
}

QnObjectBase* FlexNode_GetOrCreateData(YGNodeRef node) {
  FlexNodeContext* context = FlexNode_Context(node);
  if (context == nullptr) return nullptr;
  if (context->data == nullptr) {
    RValue value;
    RValue_InitUndefined(&value);
    JS_NewStructObject(&value);
    // FlexNode_SetData takes the collector hold before the local value is freed, so the new struct
    // is held throughout.
    FlexNode_SetData(node, value.pObj);
    RValue_Free(&value);
  }
  return context->data;
}

// Searches depth first, the node itself before its children, and returns the first match, so of
// two equal names the earlier in that order wins. Text decides when given, otherwise the id; a
// node whose name was cleared has id 0 and matches a search for 0.
YGNodeRef FlexNode_FindDescendant(YGNodeRef node, const char* text, int32_t nameId) {
  const FlexNodeContext* context = FlexNode_Context(node);
  if (context != nullptr) {
    const bool match = text != nullptr ? (context->name != nullptr && strcmp(context->name, text) == 0)
                                       : (context->nameId == nameId);
    if (match) return node;
  }
  const uint32_t count = YGNodeGetChildCount(node);
  for (uint32_t i = 0; i < count; ++i) {
    YGNodeRef found = FlexNode_FindDescendant(YGNodeGetChild(node, i), text, nameId);
    if (found != nullptr) return found;
  }
  return nullptr;
}

bool FlexNode_HasMeasureFunction(YGNodeRef node) {
  const FlexNodeContext* context = FlexNode_Context(node);
  return context != nullptr && RValue_Kind(&context->measure) != VALUE_UNDEFINED;
}

void FlexNode_SetMeasureFunction(YGNodeRef node, const RValue* function) {
  FlexNodeContext* context = FlexNode_Context(node);
  if (context == nullptr) return;
  // Same order as in FlexNode_SetData, so setting the same method again keeps it held. The
  // function passed must not be the node's own slot, which is freed before the copy.
  FlexNode_RootValue(function);
  FlexNode_UnrootValue(&context->measure);
  RValue_Free(&context->measure);
  RValue_CopyConstruct(&context->measure, function);
  if (RValue_Kind(function) == VALUE_UNDEFINED) {
    YGNodeSetMeasureFunc(node, nullptr);
  } else {
    YGNodeSetMeasureFunc(node, FlexNode_MeasureThunk);
    // Yoga accepts a dirty mark only on a leaf with a measure function, so the mark follows the
    // setting and is absent from the branch that clears it. Yoga also refuses a measure function
    // on a node with children.
    YGNodeMarkDirty(node);
  }
}

YGSize FlexNode_CallMeasureFunction(YGNodeRef node, float width, YGMeasureMode widthMode, float height,
                                    YGMeasureMode heightMode) {
  // The size offered is the fallback for each axis by itself: offered 100 by 50, a script that
  // returns a struct with only width 40 gives 40 by 50.
  YGSize size{width, height};
  FlexNodeContext* context = FlexNode_Context(node);
  if (context == nullptr || RValue_Kind(&context->measure) == VALUE_UNDEFINED) return size;
  RValue function;
  RValue_CopyConstruct(&function, &context->measure);  // the script may replace the slot
  RValue args[4];
  RValue_InitReal(&args[0], width);
  RValue_InitReal(&args[1], static_cast<double>(widthMode));
  RValue_InitReal(&args[2], height);
  RValue_InitReal(&args[3], static_cast<double>(heightMode));
  RValue result;
  RValue_InitUndefined(&result);
  Method_Call(g_GlobalObject, g_GlobalObject, &result, &function, 4, args);
  if (RValue_Kind(&result) == VALUE_OBJECT && result.pObj != nullptr) {
    const int32_t widthId = Variable_GetIdForName("width");
    const int32_t heightId = Variable_GetIdForName("height");
    // Only the struct's own members count; one that is missing or unset leaves its axis at the
    // size offered.
    const RValue* w = result.pObj->FindOwnMember(widthId);
    const RValue* h = result.pObj->FindOwnMember(heightId);
    if (w != nullptr && RValue_Kind(w) != VALUE_UNSET) size.width = static_cast<float>(RValue_ToReal(w));
    if (h != nullptr && RValue_Kind(h) != VALUE_UNSET) size.height = static_cast<float>(RValue_ToReal(h));
  }
  RValue_Free(&result);
  RValue_Free(&function);
  return size;
}

// Marks measured leaves below the node, and the node itself only if it has a parent. The tests
// mirror Yoga's condition for a dirty mark; Yoga then carries the mark up to the ancestors, so the
// next layout measures these leaves again.
void FlexNode_MarkMeasuredDirty(YGNodeRef node) {
  const uint32_t count = YGNodeGetChildCount(node);
  if (YGNodeGetParent(node) != nullptr && count == 0 && FlexNode_HasMeasureFunction(node) &&
      YGNodeGetMeasureFunc(node) != nullptr) {
    YGNodeMarkDirty(node);
    return;
  }
  for (uint32_t i = 0; i < count; ++i) FlexNode_MarkMeasuredDirty(YGNodeGetChild(node, i));
}

void FlexNode_CalculateLayout(YGNodeRef node, float width, float height, YGDirection direction) {
  // A depth and not a flag, because a measure function can start another layout from within this
  // one: the value goes 1, 2, 1, 0 and stays above zero until the outermost layout ends.
  ++g_FlexNodes.layoutDepth;
  YGNodeCalculateLayout(node, width, height, direction);
  --g_FlexNodes.layoutDepth;
}

// A node counts as its own ancestor, so true means that putting ancestor below node would close a
// loop. A null node gives false.
bool FlexNode_IsSelfOrAncestor(YGNodeRef ancestor, YGNodeRef node) {
  for (YGNodeRef n = node; n != nullptr; n = YGNodeGetParent(n)) {
    if (n == ancestor) return true;
  }
  return false;
}

// Gives each node of the subtree that has no container a panel, which the node's record then owns
// and FlexNode_Delete deletes. Existing containers stay, so repeating the call adds nothing.
void FlexNode_EnsurePanels(YGNodeRef node) {
  FlexNodeContext* context = FlexNode_Context(node);
  if (context != nullptr && context->container == nullptr) {
    context->container = new vl::uilayer::UILayerFlexPanel(node, false);
  }
  const uint32_t count = YGNodeGetChildCount(node);
  for (uint32_t i = 0; i < count; ++i) FlexNode_EnsurePanels(YGNodeGetChild(node, i));
}

// Covers descendants only, not the node's own container. The caller must set the starting maximum,
// which is only ever raised: from 3, orders 2 and 7 give 7.
void FlexNode_MaxElementOrder(YGNodeRef node, int32_t* maximum) {
  const uint32_t count = YGNodeGetChildCount(node);
  for (uint32_t i = 0; i < count; ++i) {
    YGNodeRef child = YGNodeGetChild(node, i);
    FlexNode_MaxElementOrder(child, maximum);
    const FlexNodeContext* context = FlexNode_Context(child);
    if (context != nullptr && context->container != nullptr) {
      const int32_t m = context->container->MaxElementOrder();
      if (m > *maximum) *maximum = m;
    }
  }
}

void FlexNode_ReadForDebugger(int32_t index, RValue* out) {
  YGNodeRef node = FlexNode_FromIndex(index);
  if (node == nullptr) {
    RValue_Free(out);
    RValue_InitUnset(out);
    return;
  }
  FlexNode_ToStruct(node, out);
}

// Clears the link in any record that still names this container, so that a later FlexNode_Delete
// does not delete it a second time. Empty slots pass through FlexNode_Context as null.
void FlexNode_ForgetContainer(vl::uilayer::UILayerContainer* container) {
  for (int32_t i = 0; i < g_FlexNodes.next && i < g_FlexNodes.capacity; ++i) {
    FlexNodeContext* context = FlexNode_Context(g_FlexNodes.nodes[i]);
    if (context != nullptr && context->container == container) context->container = nullptr;
  }
}

// Unknown types give -1, which is no Yoga value, so callers must test for it before casting.
int32_t FlexNode_PositionTypeToYoga(int32_t type) {
  switch (type) {
    case kFlexPositionStatic: return YGPositionTypeStatic;
    case kFlexPositionAbsolute: return YGPositionTypeAbsolute;
    case kFlexPositionRelative: return YGPositionTypeRelative;
    default: return -1;
  }
}

// Has no failure value: anything other than static or absolute reads as relative. The three known
// types survive a trip through both functions.
int32_t FlexNode_PositionTypeFromYoga(YGPositionType type) {
  switch (type) {
    case YGPositionTypeStatic: return kFlexPositionStatic;
    case YGPositionTypeAbsolute: return kFlexPositionAbsolute;
    default: return kFlexPositionRelative;
  }
}
