// FlexPanel_Style: flex-panel trees to and from structs (see the header).
#include "Files/UI/FlexPanel_Style.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/ObjectModel.h"
#include "Files/Code/QnObject.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/UI/FlexNode.h"
#include "Files/UI/UILayer.h"

namespace {

// Carries flex-panel layouts between script structs and Yoga nodes, in both directions.
// FlexNode_ApplyStruct hands a struct's members by name to FlexStyle_ApplyMember; plain styles go
// straight to Yoga's setters, while child nodes, layer elements, clipping and hidden display are
// parked in a FlexApplyPending and settled after the walk, children by recursion.
// FlexNode_ToStruct goes the other way, leaving out styles that are unset or at a fixed default,
// and recurses into the children. Both directions share the text tables and edge key arrays, so a
// word changed there changes reading and writing together. g_FlexStyle keeps the registered key
// ids, the last unknown-key message and the nesting depth between calls.
struct FlexEnumRow {
  const char* text;
  int32_t value;
};

// The numbers are cast straight to YGAlign, so they must equal Yoga's own. "stretch" and "initial"
// share 4; "stretch" stands first, so that is the word written back for 4.
constexpr FlexEnumRow kFlexAlignRows[] = {
    {"auto", 0}, {"stretch", 4}, {"center", 2}, {"flex-start", 1}, {"flex-end", 3},
    {"space-between", 6}, {"space-around", 7}, {"space-evenly", 8}, {"initial", 4}};
constexpr FlexEnumRow kFlexDisplayRows[] = {{"flex", 0}, {"none", 1}};
constexpr FlexEnumRow kFlexDirectionRows[] = {{"row", 2}, {"row-reverse", 3}, {"column", 0}, {"column-reverse", 1}};
// "initial" and "no-wrap" both read as 0. The writer leaves 0 out, so neither word is produced
// from a node.
constexpr FlexEnumRow kFlexWrapRows[] = {{"initial", 0}, {"no-wrap", 0}, {"wrap", 1}, {"wrap-reverse", 2}};
constexpr FlexEnumRow kFlexJustifyRows[] = {{"flex-start", 0}, {"flex-end", 2}, {"center", 1},
                                            {"space-between", 3}, {"space-around", 4}, {"space-evenly", 5}};
constexpr FlexEnumRow kFlexLayoutDirectionRows[] = {{"ltr", 1}, {"rtl", 2}, {"inherit", 0}};
// These are the script's position numbers, not Yoga's: values pass through
// FlexNode_PositionTypeToYoga after a lookup and FlexNode_PositionTypeFromYoga before one.
constexpr FlexEnumRow kFlexPositionTypeRows[] = {{"static", 0}, {"relative", 1}, {"absolute", 2}};

// Exact, case-sensitive match of a word to its number. The -1 for an unknown word lies outside
// every table, so callers test for a negative result before casting to a Yoga enum.
template <size_t N>
int32_t FlexStyle_Lookup(const FlexEnumRow (&rows)[N], const char* text) {
  for (const FlexEnumRow& r : rows) {
    if (strcmp(r.text, text) == 0) return r.value;
  }
  return -1;
}

// The reverse of FlexStyle_Lookup: the first row with the number wins, so row order decides
// between synonyms. A number with no row gives an empty string, not null, so the result can be
// stored as text directly.
template <size_t N>
const char* FlexStyle_Text(const FlexEnumRow (&rows)[N], int32_t value) {
  for (const FlexEnumRow& r : rows) {
    if (r.value == value) return r.text;
  }
  return "";
}

// Edge numbers 0..8 in the order structs name them for each family.
constexpr const char* kFlexMarginKeys[kFlexEdgeCount] = {
    "marginLeft", "marginTop", "marginRight", "marginBottom", "marginStart",
    "marginEnd", "marginHorizontal", "marginVertical", "margin"};
// As in the margin array, a key's place is its YGEdge number: "paddingBottom" is at 3, which is
// YGEdgeBottom. Reordering one of these arrays would send lengths to the wrong edge.
constexpr const char* kFlexPaddingKeys[kFlexEdgeCount] = {
    "paddingLeft", "paddingTop", "paddingRight", "paddingBottom", "paddingStart",
    "paddingEnd", "paddingHorizontal", "paddingVertical", "padding"};
constexpr const char* kFlexBorderKeys[kFlexEdgeCount] = {
    "borderLeft", "borderTop", "borderRight", "borderBottom", "borderStart",
    "borderEnd", "borderHorizontal", "borderVertical", "border"};
// The last entry takes part only in writing. When a struct is read, "position" means the position
// type and is matched before the edges are tried.
constexpr const char* kFlexPositionKeys[kFlexEdgeCount] = {
    "left", "top", "right", "bottom", "start", "end", "horizontal", "vertical", "position"};
// The writer's edge order: left, right, bottom, top, start, end, horizontal, vertical, all.
constexpr YGEdge kFlexWriteEdges[kFlexEdgeCount] = {YGEdgeLeft,  YGEdgeRight,      YGEdgeBottom,
                                                    YGEdgeTop,   YGEdgeStart,      YGEdgeEnd,
                                                    YGEdgeHorizontal, YGEdgeVertical, YGEdgeAll};

// Every key a struct may carry; ids are registered once so members compare by id.
constexpr const char* kFlexStyleKeyNames[] = {
    "alignContent", "alignItems", "alignSelf", "aspectRatio", "display", "flex", "flexGrow", "flexBasis",
    "flexShrink", "flexDirection", "flexWrap", "gapColumn", "gapRow", "rowGap", "gap", "justifyContent",
    "direction", "marginLeft", "marginRight", "marginTop", "marginBottom", "marginStart", "marginEnd",
    "marginHorizontal", "marginVertical", "margin", "marginInline", "paddingLeft", "paddingRight",
    "paddingTop", "paddingBottom", "paddingStart", "paddingEnd", "paddingHorizontal", "paddingVertical",
    "padding", "borderLeft", "borderRight", "borderTop", "borderBottom", "borderStart", "borderEnd",
    "borderHorizontal", "borderVertical", "border", "borderWidth", "left", "right", "top", "bottom", "start",
    "end", "horizontal", "vertical", "position", "positionType", "minWidth", "maxWidth", "minHeight",
    "maxHeight", "width", "height", "nodes", "name", "data", "hadOverflow", "value", "unit",
    "layerElements", "clipContent"};
// Counted from the array itself, so the id table in FlexStyleState grows with the key list.
constexpr int32_t kFlexStyleKeyCount = static_cast<int32_t>(sizeof kFlexStyleKeyNames / sizeof kFlexStyleKeyNames[0]);

struct FlexStyleState {
  // True once ids is filled; FlexPanel_InitStyleKeys does nothing while it is set.
  bool registered = false;
  int32_t ids[kFlexStyleKeyCount] = {};
  // Text of the latest unknown key. A later successful apply does not clear it, so it alone does
  // not tell whether the last call failed.
  std::string lastError;
  // Number of FlexNode_ApplyStruct calls now on the stack, counted across the recursion into child
  // nodes.
  int32_t applyDepth = 0;
};
// With the outermost struct as level 1, levels 1 to 256 are applied and level 257 is refused.
constexpr int32_t kFlexMaxApplyDepth = 256;
FlexStyleState g_FlexStyle;

// Members are matched by name: ids are the variable table's, which the name always finds.
bool FlexStyle_Is(const char* key, const char* name) { return strcmp(key, name) == 0; }

// Index of the key in its family's array, which is also its YGEdge number, or -1 when the key
// belongs to another family. "marginRight" in the margin array gives 2, YGEdgeRight.
int32_t FlexStyle_EdgeOf(const char* const (&keys)[kFlexEdgeCount], const char* key) {
  for (int32_t e = 0; e < kFlexEdgeCount; ++e) {
    if (strcmp(keys[e], key) == 0) return e;
  }
  return -1;
}

struct FlexLength {
  float value;
  int32_t unit;
};

// Numbers are points; texts are "auto" (where allowed) or a leading decimal number, percent when a
// "%" follows it directly.
FlexLength FlexStyle_ReadLength(RValue* v, bool allowAuto) {
  // Anything that is not a string goes through the real conversion and counts as points.
  if (RValue_Kind(v) != VALUE_STRING) return {static_cast<float>(RValue_ToReal(v)), YGUnitPoint};
  const char* text = QnGetString(v, 0);
  if (text == nullptr) text = "";
  // Only the first four characters are compared, so a longer text that begins with "auto" is taken
  // as auto too.
  if (allowAuto && strncmp(text, "auto", 4) == 0) return {0.0f, YGUnitAuto};
  char* end = nullptr;
  const double d = strtod(text, &end);
  // No number at the start gives 0 points. This is also where "auto" ends up when the caller does
  // not allow it.
  if (end == text) return {0.0f, YGUnitPoint};
  // strtod leaves end at the first character after the number. "50%" gives 50 percent; "50 %"
  // gives 50 points because a space follows the number, and "12px" gives 12 points.
  return {static_cast<float>(d), *end == '%' ? YGUnitPercent : YGUnitPoint};
}

// Family 0 is margin, 1 is padding and any other number is position. Every unit but percent is set
// as points, so callers read these lengths with auto disallowed.
void FlexStyle_SetEdgeLength(YGNodeRef node, int32_t family, YGEdge edge, FlexLength l) {
  const bool percent = l.unit == YGUnitPercent;
  switch (family) {
    case 0:
      percent ? YGNodeStyleSetMarginPercent(node, edge, l.value) : YGNodeStyleSetMargin(node, edge, l.value);
      break;
    case 1:
      percent ? YGNodeStyleSetPaddingPercent(node, edge, l.value) : YGNodeStyleSetPadding(node, edge, l.value);
      break;
    default:
      percent ? YGNodeStyleSetPositionPercent(node, edge, l.value) : YGNodeStyleSetPosition(node, edge, l.value);
      break;
  }
}

void FlexStyle_WriteLength(QnObjectBase* s, const char* key, YGValue v) {
  // An unset length adds no member, so the struct holds just the lengths the node really has.
  if (v.unit == YGUnitUndefined) return;
  if (v.unit == YGUnitPoint) {
    s->AddRealByName(key, v.value, 0);
  } else if (v.unit == YGUnitPercent) {
    char text[64];
    const double d = v.value;
    // Whole percentages are written without decimals: 50 becomes "50%", while 33.333 becomes
    // "33.33%" and so reads back as 33.33. The 1e15 bound keeps the cast to long long in range;
    // larger values take the other branch, and even the largest float fits the 64 characters
    // there.
    if (std::floor(d) == d && std::fabs(d) < 1e15) snprintf(text, sizeof text, "%lld%%", static_cast<long long>(d));
    else snprintf(text, sizeof text, "%.2f%%", d);
    s->AddStringByName(key, text, 0);
  } else {
    s->AddStringByName(key, "auto", 0);
  }
}

// Applies one member; answers false for an unknown key.
struct FlexApplyPending {
  // Both pointers borrow values still held by the struct being applied; they are not freed here
  // and are good only while that struct keeps those members.
  RValue* layerElements = nullptr;
  RValue* nodes = nullptr;
  // Kept until the end because a new panel takes it in its constructor, and the walk may meet
  // "layerElements" before "clipContent".
  bool clipContent = false;
  // Kept until the end because the container to hide may not exist until the layer elements are
  // handled.
  bool displayNone = false;
};

// Tries the keys in a fixed order, and the order matters where a key could match twice, as
// "position" does. The result speaks of the key alone: a known key with an unusable value still
// answers true. Parked members change nothing on the node until FlexNode_ApplyStruct finishes its
// walk.
bool FlexStyle_ApplyMember(YGNodeRef node, const char* id, RValue* v, FlexApplyPending* pending) {
  // Null text becomes an empty string, which matches no table row, so the style is left as it was.
  auto enumText = [&]() -> const char* {
    const char* t = QnGetString(v, 0);
    return t != nullptr ? t : "";
  };
  auto real = [&]() { return static_cast<float>(RValue_ToReal(v)); };
  // Set by each FlexStyle_EdgeOf call in the chain below; a branch may rely only on the value from
  // its own condition.
  int32_t e;
  if (FlexStyle_Is(id, "alignContent") || FlexStyle_Is(id, "alignItems") || FlexStyle_Is(id, "alignSelf")) {
    const int32_t a = FlexStyle_Lookup(kFlexAlignRows, enumText());
    // An unknown word leaves the current alignment alone and does not count as an unknown key.
    if (a < 0) return true;
    if (FlexStyle_Is(id, "alignContent")) YGNodeStyleSetAlignContent(node, static_cast<YGAlign>(a));
    else if (FlexStyle_Is(id, "alignItems")) YGNodeStyleSetAlignItems(node, static_cast<YGAlign>(a));
    else YGNodeStyleSetAlignSelf(node, static_cast<YGAlign>(a));
  } else if (FlexStyle_Is(id, "display")) {
    const int32_t d = FlexStyle_Lookup(kFlexDisplayRows, enumText());
    if (d >= 0) YGNodeStyleSetDisplay(node, static_cast<YGDisplay>(d));
    // The style is already set on the node; this flag is for the container, which has a visibility
    // of its own.
    if (d == YGDisplayNone) pending->displayNone = true;
  } else if (FlexStyle_Is(id, "flexDirection")) {
    const int32_t d = FlexStyle_Lookup(kFlexDirectionRows, enumText());
    if (d >= 0) YGNodeStyleSetFlexDirection(node, static_cast<YGFlexDirection>(d));
  } else if (FlexStyle_Is(id, "flexWrap")) {
    const int32_t w = FlexStyle_Lookup(kFlexWrapRows, enumText());
    if (w >= 0) YGNodeStyleSetFlexWrap(node, static_cast<YGWrap>(w));
  } else if (FlexStyle_Is(id, "justifyContent")) {
    const int32_t j = FlexStyle_Lookup(kFlexJustifyRows, enumText());
    if (j >= 0) YGNodeStyleSetJustifyContent(node, static_cast<YGJustify>(j));
  } else if (FlexStyle_Is(id, "direction")) {
    const int32_t d = FlexStyle_Lookup(kFlexLayoutDirectionRows, enumText());
    if (d >= 0) YGNodeStyleSetDirection(node, static_cast<YGDirection>(d));
  } else if (FlexStyle_Is(id, "position") || FlexStyle_Is(id, "positionType")) {
    const int32_t p = FlexStyle_Lookup(kFlexPositionTypeRows, enumText());
    // The row's number is the script's, so it is converted before the cast; casting p directly
    // would mix two numberings.
    if (p >= 0) YGNodeStyleSetPositionType(node, static_cast<YGPositionType>(FlexNode_PositionTypeToYoga(p)));
  } else if (FlexStyle_Is(id, "aspectRatio")) {
    YGNodeStyleSetAspectRatio(node, real());
  } else if (FlexStyle_Is(id, "flex")) {
    YGNodeStyleSetFlex(node, real());
  } else if (FlexStyle_Is(id, "flexGrow")) {
    YGNodeStyleSetFlexGrow(node, real());
  } else if (FlexStyle_Is(id, "flexShrink")) {
    YGNodeStyleSetFlexShrink(node, real());
  } else if (FlexStyle_Is(id, "flexBasis") || FlexStyle_Is(id, "width") || FlexStyle_Is(id, "height")) {
    const FlexLength l = FlexStyle_ReadLength(v, true);
    // These three targets are the ones that accept "auto", hence the true passed to the reader
    // above.
    const FlexLengthTarget t = FlexStyle_Is(id, "flexBasis") ? kFlexBasis
                               : FlexStyle_Is(id, "width")   ? kFlexWidth
                                                             : kFlexHeight;
    FlexNode_SetLengthStyle(node, t, l.value, l.unit);
  } else if (FlexStyle_Is(id, "minWidth") || FlexStyle_Is(id, "maxWidth") || FlexStyle_Is(id, "minHeight") ||
             FlexStyle_Is(id, "maxHeight")) {
    // "auto" has no meaning for a limit, so it is read like any other text without a number, as 0
    // points.
    const FlexLength l = FlexStyle_ReadLength(v, false);
    const FlexLengthTarget t = FlexStyle_Is(id, "minWidth")    ? kFlexMinWidth
                               : FlexStyle_Is(id, "maxWidth")  ? kFlexMaxWidth
                               : FlexStyle_Is(id, "minHeight") ? kFlexMinHeight
                                                               : kFlexMaxHeight;
    FlexNode_SetLengthStyle(node, t, l.value, l.unit);
  } else if (FlexStyle_Is(id, "gapColumn")) {
    YGNodeStyleSetGap(node, YGGutterColumn, real());
  } else if (FlexStyle_Is(id, "gapRow") || FlexStyle_Is(id, "rowGap")) {
    YGNodeStyleSetGap(node, YGGutterRow, real());
  } else if (FlexStyle_Is(id, "gap")) {
    YGNodeStyleSetGap(node, YGGutterAll, real());
  } else if ((e = FlexStyle_EdgeOf(kFlexMarginKeys, id)) >= 0) {
    FlexStyle_SetEdgeLength(node, 0, static_cast<YGEdge>(e), FlexStyle_ReadLength(v, false));
  } else if (FlexStyle_Is(id, "marginInline")) {
    const FlexLength l = FlexStyle_ReadLength(v, false);
    // Sets the left and right edges themselves, not YGEdgeHorizontal, so it writes the same two
    // styles as "marginLeft" and "marginRight".
    FlexStyle_SetEdgeLength(node, 0, YGEdgeLeft, l);
    FlexStyle_SetEdgeLength(node, 0, YGEdgeRight, l);
  } else if ((e = FlexStyle_EdgeOf(kFlexPaddingKeys, id)) >= 0) {
    FlexStyle_SetEdgeLength(node, 1, static_cast<YGEdge>(e), FlexStyle_ReadLength(v, false));
  } else if ((e = FlexStyle_EdgeOf(kFlexPositionKeys, id)) >= 0 && e < 8) {
    FlexStyle_SetEdgeLength(node, 2, static_cast<YGEdge>(e), FlexStyle_ReadLength(v, false));
  } else if ((e = FlexStyle_EdgeOf(kFlexBorderKeys, id)) >= 0 || FlexStyle_Is(id, "borderWidth")) {
    // Borders have no percent form, so the value is read as a plain number. e is -1 here only for
    // "borderWidth", which then means all edges.
    YGNodeStyleSetBorder(node, e >= 0 ? static_cast<YGEdge>(e) : YGEdgeAll, real());
  } else if (FlexStyle_Is(id, "name")) {
    const char* text = QnGetString(v, 0);
    FlexNode_SetName(node, text != nullptr ? text : "");
  } else if (FlexStyle_Is(id, "data")) {
    // Wrong data is reported and the node keeps what it had; the key is known, so the result stays
    // true.
    if (RValue_Kind(v) == VALUE_OBJECT && v->pObj != nullptr) FlexNode_SetData(node, v->pObj);
    else Error_Show("flexpanel data must be a struct");
  } else if (FlexStyle_Is(id, "layerElements")) {
    pending->layerElements = v;
  } else if (FlexStyle_Is(id, "nodes")) {
    pending->nodes = v;
  } else if (FlexStyle_Is(id, "clipContent")) {
    pending->clipContent = QnGetBool(v, 0);
  } else {
    // The message is kept for FlexPanel_LastError whether or not a debug console exists. The false
    // answer makes the whole apply report failure, but the remaining members are still applied.
    g_FlexStyle.lastError = std::string("unknown flexpanel style key ") + id;
    if (g_DebugConsole != nullptr) g_DebugConsole->Output("%s\n", g_FlexStyle.lastError.c_str());
    return false;
  }
  return true;
}

// Anything but an array with storage counts as empty, so loops over the result need no further
// check.
int32_t FlexStyle_ArrayLength(const RValue* v) {
  return (RValue_Kind(v) == VALUE_ARRAY && v->pRefArray != nullptr) ? v->pRefArray->length : 0;
}

}  // namespace

// Cheap to repeat: both entry points call it first, so nobody has to register the keys beforehand.
// After FlexPanel_ResetStyle the next call looks the ids up again.
void FlexPanel_InitStyleKeys() {
  if (g_FlexStyle.registered) return;
  for (int32_t i = 0; i < kFlexStyleKeyCount; ++i) g_FlexStyle.ids[i] = Variable_GetIdForName(kFlexStyleKeyNames[i]);
  g_FlexStyle.registered = true;
}

// A reference into the shared state, so its text changes with the next unknown key or reset; copy
// it to keep it.
const std::string& FlexPanel_LastError() { return g_FlexStyle.lastError; }
bool FlexPanel_StyleKeysRegistered() { return g_FlexStyle.registered; }
// Also sets the nesting depth to zero, so it must not run inside FlexNode_ApplyStruct: the scopes
// still open would then count it below zero.
void FlexPanel_ResetStyle() { g_FlexStyle = FlexStyleState(); }

// Sets one sized style from a value and a YGUnit number. A unit the target cannot take, the
// undefined unit included, is ignored, so this cannot be used to clear a length.
void FlexNode_SetLengthStyle(YGNodeRef node, FlexLengthTarget target, float value, int32_t unit) {
  const bool percent = unit == YGUnitPercent;
  // Auto is let through for width, height and basis. The comparison leans on the order of
  // FlexLengthTarget: a minimum or maximum placed at or before kFlexHeight would pass too, and its
  // case below would then set the auto value as points.
  if (unit != YGUnitPoint && unit != YGUnitPercent && !(unit == YGUnitAuto && target <= kFlexHeight) &&
      !(unit == YGUnitAuto && target == kFlexBasis)) {
    return;
  }
  switch (target) {
    case kFlexWidth:
      if (unit == YGUnitAuto) YGNodeStyleSetWidthAuto(node);
      else percent ? YGNodeStyleSetWidthPercent(node, value) : YGNodeStyleSetWidth(node, value);
      break;
    case kFlexHeight:
      if (unit == YGUnitAuto) YGNodeStyleSetHeightAuto(node);
      else percent ? YGNodeStyleSetHeightPercent(node, value) : YGNodeStyleSetHeight(node, value);
      break;
    case kFlexBasis:
      if (unit == YGUnitAuto) YGNodeStyleSetFlexBasisAuto(node);
      else percent ? YGNodeStyleSetFlexBasisPercent(node, value) : YGNodeStyleSetFlexBasis(node, value);
      break;
    case kFlexMinWidth:
      percent ? YGNodeStyleSetMinWidthPercent(node, value) : YGNodeStyleSetMinWidth(node, value);
      break;
    case kFlexMinHeight:
      percent ? YGNodeStyleSetMinHeightPercent(node, value) : YGNodeStyleSetMinHeight(node, value);
      break;
    case kFlexMaxWidth:
      percent ? YGNodeStyleSetMaxWidthPercent(node, value) : YGNodeStyleSetMaxWidth(node, value);
      break;
    case kFlexMaxHeight:
      percent ? YGNodeStyleSetMaxHeightPercent(node, value) : YGNodeStyleSetMaxHeight(node, value);
      break;
  }
}

// Applies a struct on top of the node's present state; styles the struct does not name stay as
// they are. False means an unknown key or too deep a nesting somewhere in the tree, and what could
// be applied has been. A value that is not a struct is no failure and leaves the node alone.
bool FlexNode_ApplyStruct(YGNodeRef node, RValue* value) {
  FlexPanel_InitStyleKeys();
  if (node == nullptr || RValue_Kind(value) != VALUE_OBJECT || value->pObj == nullptr) return true;
  // A struct can hold itself among its "nodes"; stop before the stack does.
  if (g_FlexStyle.applyDepth >= kFlexMaxApplyDepth) {
    Error_Show("flexpanel data is nested too deeply");
    return false;
  }
  // A scope object, because inserting a child can throw out of this function; the depth must come
  // down on that path too, or later calls would reach the limit early.
  struct DepthScope {
    DepthScope() { ++g_FlexStyle.applyDepth; }
    ~DepthScope() { --g_FlexStyle.applyDepth; }
  } depthScope;
  QnObjectBase* s = value->pObj;
  bool ok = true;
  FlexApplyPending pending;
  // Slot order, not the order the script wrote the members in. Where two keys set the same style,
  // such as "marginInline" and "marginLeft", the later slot wins. The map and its capacity are
  // read again on each pass, so the loop does not go on with an old pointer if they change.
  for (int32_t i = 0; s->members != nullptr && i < s->members->capacity; ++i) {
    const MemberMap::Entry entry = s->members->entries[i];
    // Slots without a value and members marked unset are not part of the struct's contents.
    if (entry.value == nullptr || RValue_Kind(entry.value) == VALUE_UNSET) continue;
    const char* key = Variable_GetName(0, static_cast<int32_t>(entry.key));
    if (!FlexStyle_ApplyMember(node, key != nullptr ? key : "", entry.value, &pending)) ok = false;
  }
  FlexNodeContext* context = FlexNode_Context(node);
  if (pending.layerElements != nullptr) {
    if (RValue_Kind(pending.layerElements) != VALUE_ARRAY) {
      Error_Show("'layerElements' property in flexpanel data must be an array");
    } else {
      // Only a panel is replaced. A UI layer's container belongs to the UI-layer list, so it
      // stays, and the elements in the struct are then not used.
      if (context->container != nullptr && !context->container->IsLayer()) {
        vl::uilayer::UILayerContainer* old = context->container;
        // Unlinked before the delete, so nothing that reaches the node's record during the
        // destructor finds a container half torn down.
        context->container = nullptr;
        delete old;
      }
      if (context->container == nullptr) {
        auto* panel = new vl::uilayer::UILayerFlexPanel(node, pending.clipContent);
        panel->ReadElementStructs(pending.layerElements);
        context->container = panel;
      }
    }
  } else if (pending.clipContent && context->container == nullptr) {
    // Clipping alone is enough to need a panel, even one without elements. A container that
    // already exists keeps its own clip setting.
    context->container = new vl::uilayer::UILayerFlexPanel(node, true);
  }
  // Comes after the container work so that a panel made just above is hidden as well.
  if (pending.displayNone && context->container != nullptr) context->container->SetVisible(false);
  // Without a "nodes" member the present children stay; an empty array removes them all.
  if (pending.nodes != nullptr) {
    if (RValue_Kind(pending.nodes) != VALUE_ARRAY) {
      Error_Show("'nodes' property in flexpanel data must be an array");
    } else {
      // Hold the array: a member write during the walk (a data struct shared with the value)
      // must not free it under us.
      RValue nodes;
      RValue_CopyConstruct(&nodes, pending.nodes);
      // This only detaches the old children. Yoga does not free them, so they live on as separate
      // nodes with their table entries.
      YGNodeRemoveAllChildren(node);
      // Yoga refuses children on a node that has a measure function, so it has to go before the
      // first insertion.
      YGNodeSetMeasureFunc(node, nullptr);
      const int32_t n = FlexStyle_ArrayLength(&nodes);
      for (int32_t i = 0; i < n; ++i) {
        YGNodeRef child = FlexNode_Create(nullptr);
        if (child == nullptr) break;
        // Below its parent, or gone: a refused insertion leaves no node outside the tree.
        try {
          YGNodeInsertChild(node, child, static_cast<uint32_t>(i));
        } catch (...) {
          // Not recursive: the child is filled only after it has been inserted, so it has nothing
          // below it yet.
          FlexNode_Delete(child, false);
          throw;
        }
        RValue* entry = Array_ElementForRead(&nodes, i);
        // A failing child does not stop its siblings. An entry that is not a struct still leaves a
        // child with default styles, so child positions match array positions.
        if (entry != nullptr && !FlexNode_ApplyStruct(child, entry)) ok = false;
      }
      RValue_Free(&nodes);
    }
  }
  return ok;
}

// Replaces out with a new struct describing the node and everything below it. The old value is
// freed first, so out must already hold a valid RValue, undefined at the least.
void FlexNode_ToStruct(YGNodeRef node, RValue* out) {
  FlexPanel_InitStyleKeys();
  RValue_Free(out);
  RValue_InitUndefined(out);
  JS_NewStructObject(out);
  QnObjectBase* s = out->pObj;
  const FlexNodeContext* context = FlexNode_Context(node);
  if (context != nullptr && context->name != nullptr) s->AddStringByName("name", context->name, 0);
  if (context != nullptr && context->data != nullptr) s->AddObjectByName("data", context->data, 0);
  const int32_t alignContent = YGNodeStyleGetAlignContent(node);
  // The numbers in these tests are the values left out of the struct: 1 is flex-start here, 4 is
  // stretch for alignItems and 0 is auto for alignSelf.
  if (alignContent != 1) s->AddStringByName("alignContent", FlexStyle_Text(kFlexAlignRows, alignContent), 0);
  const int32_t alignItems = YGNodeStyleGetAlignItems(node);
  if (alignItems != 4) s->AddStringByName("alignItems", FlexStyle_Text(kFlexAlignRows, alignItems), 0);
  const int32_t alignSelf = YGNodeStyleGetAlignSelf(node);
  if (alignSelf != 0) s->AddStringByName("alignSelf", FlexStyle_Text(kFlexAlignRows, alignSelf), 0);
  const float aspect = YGNodeStyleGetAspectRatio(node);
  // Yoga marks an unset number with NaN, which equals nothing, itself included, so it takes isnan
  // and not a comparison.
  if (!std::isnan(aspect)) s->AddRealByName("aspectRatio", aspect, 0);
  const int32_t display = YGNodeStyleGetDisplay(node);
  if (display != 0) s->AddStringByName("display", FlexStyle_Text(kFlexDisplayRows, display), 0);
  const float flex = YGNodeStyleGetFlex(node);
  if (!std::isnan(flex)) s->AddRealByName("flex", flex, 0);
  const float grow = YGNodeStyleGetFlexGrow(node);
  if (grow != 0) s->AddRealByName("flexGrow", grow, 0);
  const float shrink = YGNodeStyleGetFlexShrink(node);
  if (shrink != 0) s->AddRealByName("flexShrink", shrink, 0);
  FlexStyle_WriteLength(s, "flexBasis", YGNodeStyleGetFlexBasis(node));
  const int32_t direction = YGNodeStyleGetFlexDirection(node);
  if (direction != 0) s->AddStringByName("flexDirection", FlexStyle_Text(kFlexDirectionRows, direction), 0);
  const int32_t wrap = YGNodeStyleGetFlexWrap(node);
  if (wrap != 0) s->AddStringByName("flexWrap", FlexStyle_Text(kFlexWrapRows, wrap), 0);
  // Ordered by YGGutter number (column 0, row 1, all 2), because the loop counter is cast to a
  // gutter.
  const char* gapKeys[kFlexGutterCount] = {"gapColumn", "gapRow", "gap"};
  for (int32_t g = 0; g < kFlexGutterCount; ++g) {
    const float gap = YGNodeStyleGetGap(node, static_cast<YGGutter>(g));
    if (!std::isnan(gap)) s->AddRealByName(gapKeys[g], gap, 0);
  }
  const int32_t justify = YGNodeStyleGetJustifyContent(node);
  if (justify != 0) s->AddStringByName("justifyContent", FlexStyle_Text(kFlexJustifyRows, justify), 0);
  const int32_t layoutDirection = YGNodeStyleGetDirection(node);
  if (layoutDirection != 0) s->AddStringByName("direction", FlexStyle_Text(kFlexLayoutDirectionRows, layoutDirection), 0);
  // The edge selects both the key and the value, so the writing order can differ from the key
  // array's order: YGEdgeBottom is 3 and picks "marginBottom".
  for (YGEdge e : kFlexWriteEdges) FlexStyle_WriteLength(s, kFlexMarginKeys[e], YGNodeStyleGetMargin(node, e));
  for (YGEdge e : kFlexWriteEdges) FlexStyle_WriteLength(s, kFlexPaddingKeys[e], YGNodeStyleGetPadding(node, e));
  for (YGEdge e : kFlexWriteEdges) FlexStyle_WriteLength(s, kFlexPositionKeys[e], YGNodeStyleGetPosition(node, e));
  for (YGEdge e : kFlexWriteEdges) {
    // A plain number rather than a YGValue, so unset shows as NaN and FlexStyle_WriteLength cannot
    // be used.
    const float border = YGNodeStyleGetBorder(node, e);
    if (!std::isnan(border)) s->AddRealByName(kFlexBorderKeys[e], border, 0);
  }
  // Turned back into the script's numbering first, since both the constant and the text table
  // below use it.
  const int32_t positionType = FlexNode_PositionTypeFromYoga(YGNodeStyleGetPositionType(node));
  if (positionType != kFlexPositionRelative) {
    s->AddStringByName("positionType", FlexStyle_Text(kFlexPositionTypeRows, positionType), 0);
  }
  FlexStyle_WriteLength(s, "minWidth", YGNodeStyleGetMinWidth(node));
  FlexStyle_WriteLength(s, "maxWidth", YGNodeStyleGetMaxWidth(node));
  FlexStyle_WriteLength(s, "minHeight", YGNodeStyleGetMinHeight(node));
  FlexStyle_WriteLength(s, "maxHeight", YGNodeStyleGetMaxHeight(node));
  FlexStyle_WriteLength(s, "width", YGNodeStyleGetWidth(node));
  FlexStyle_WriteLength(s, "height", YGNodeStyleGetHeight(node));
  const uint32_t count = YGNodeGetChildCount(node);
  // A leaf gets no "nodes" member at all, so applying its struct to another node leaves that
  // node's children in place.
  if (count > 0) {
    RValue nodes;
    RValue_InitUndefined(&nodes);
    nodes.pRefArray = Array_Create();
    nodes.pRefArray->ownerStamp = g_ArrayOwnerStamp;
    nodes.flags = 0;
    nodes.kind = VALUE_ARRAY;
    for (uint32_t i = 0; i < count; ++i) {
      RValue child;
      RValue_InitUndefined(&child);
      // The child value is made undefined just above because this call frees whatever it is given
      // before filling it.
      FlexNode_ToStruct(YGNodeGetChild(node, i), &child);
      Array_SetElement(&nodes, &child, nullptr, static_cast<int32_t>(i));
      RValue_Free(&child);
    }
    s->AddRValueByName("nodes", &nodes, 0);
    RValue_Free(&nodes);
  }
  // Holds for panels and UI layers alike. clipContent is written even when false, unlike the
  // styles above, which are dropped at their defaults.
  if (context != nullptr && context->container != nullptr) {
    RValue elements;
    RValue_InitUndefined(&elements);
    context->container->ElementsToArray(&elements);
    s->AddRValueByName("layerElements", &elements, 0);
    RValue_Free(&elements);
    s->AddBoolByName("clipContent", context->container->clipContent ? 1 : 0, 0);
  }
}
