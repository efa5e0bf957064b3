// Flex-panel nodes, their struct and JSON forms, layout through the patched layout library, and
// the built-ins' refusals, as scripts see them through the registered built-ins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "Files/Code/Code_Args.h"
#include "Files/Code/ObjectModel.h"
#include "Files/UI/FlexNode.h"
#include "misc/MiscTestKit.h"

namespace {

using misc_test::MiscTest;

// Node arguments go in as flex-panel references.
struct FlexCall : BuiltinCall {
  FlexCall& Value(int32_t node) { Ref(kRefTypeFlexPanel, node); return *this; }
  FlexCall& Value(const RValue& v) { BuiltinCall::Value(v); return *this; }
  FlexCall& Real(double d) { BuiltinCall::Real(d); return *this; }
  FlexCall& Bool(bool b) { BuiltinCall::Bool(b); return *this; }
  FlexCall& Text(const char* t) { BuiltinCall::Text(t); return *this; }
};

class FlexPanelTest : public MiscTest {
 protected:
  // A new node from an optional JSON text; its reference is kept as a plain value.
  using Node = int32_t;  // a node's index; -1 for undefined
  Node Create(const char* json = nullptr) {
    FlexCall c;
    if (json != nullptr) c.Text(json);
    return IndexOf(Call(c, "flexpanel_create_node"));
  }
  static Node IndexOf(const RValue& value) {
    return RValue_Kind(&value) == VALUE_REF ? RefValue_IndexOf(value.v64) : -1;
  }
  static Node IndexOf(Node node) { return node; }
  // The node's computed layout member ("left", "top", "width", ...), relative to its owner.
  double Layout(Node node, const char* member) {
    FlexCall c;
    c.Value(node);
    RValue& r = Call(c, "flexpanel_node_layout_get_position");
    return StructReal(r, member);
  }
  Node ChildAt(Node node, int index) {
    FlexCall c;
    c.Value(node).Real(index);
    return IndexOf(Call(c, "flexpanel_node_get_child"));
  }
  void Lay(Node node, double w, double h) {
    FlexCall c;
    c.Value(node).Real(w).Real(h).Real(0);
    Call(c, "flexpanel_calculate_layout");
  }
  // The struct form's member as text ("<absent>" when missing, "<number>" for numbers).
  std::string StructMember(Node node, const char* member) {
    FlexCall c;
    c.Value(node);
    RValue& s = Call(c, "flexpanel_node_get_struct");
    RValue* m = Member(s.pObj, member);
    if (m == nullptr) return "<absent>";
    if (RValue_Kind(m) == VALUE_STRING) return ResultText(*m);
    return std::to_string(RValue_ToReal(m));
  }
  void ExpectLength(Node node, const char* getter, double value, int unit) {
    FlexCall c;
    c.Value(node);
    RValue& r = Call(c, getter);
    if (std::isnan(value)) EXPECT_TRUE(std::isnan(StructReal(r, "value"))) << getter;
    else EXPECT_EQ(StructReal(r, "value"), value) << getter;
    EXPECT_EQ(StructReal(r, "unit"), unit) << getter;
  }
};

TEST_F(FlexPanelTest, DeletedIndicesAreNeverReusedAndStaleReferencesAreRefused) {
  Node first = Create();
  FlexCall del;
  del.Value(first);
  Call(del, "flexpanel_delete_node");
  Node second = Create();
  EXPECT_EQ(IndexOf(second), IndexOf(first) + 1);

  FlexCall name;
  name.Value(first);
  Call(name, "flexpanel_node_get_name");
  EXPECT_EQ(LastReport(), "invalid flexpanel node at argument 0");
  // A deleted node, and an index no node ever had, get the one report of their own.
  for (Node stale : {first, 1000}) {
    release_.Take();
    FlexCall again;
    again.Value(stale);
    Call(again, "flexpanel_delete_node");
    const std::string reports = release_.Take();
    size_t count = 0;
    for (size_t at = reports.find("ERROR!!!"); at != std::string::npos; at = reports.find("ERROR!!!", at + 1)) ++count;
    EXPECT_EQ(count, 1u) << reports;
    EXPECT_EQ(LastReport(), "Flexpanel node has already been deleted");
  }
}

TEST_F(FlexPanelTest, NodeTableGrowsByHalfAndDebuggerReadsOnlyLiveNodes) {
  Create();
  for (int round = 0; round < 2; ++round) {
    const int32_t capacity = g_FlexNodes.capacity;
    while (g_FlexNodes.next <= capacity) Create();
    EXPECT_EQ(g_FlexNodes.capacity, std::max(10, capacity * 3 / 2));
  }
  Node live = Create(R"({"name":"seen"})");
  RValue out;
  RValue_InitUndefined(&out);
  FlexNode_ReadForDebugger(live, &out);
  ASSERT_EQ(RValue_Kind(&out), VALUE_OBJECT);
  EXPECT_EQ(ResultText(*Member(out.pObj, "name")), "seen");
  FlexNode_ReadForDebugger(g_FlexNodes.next, &out);
  EXPECT_EQ(RValue_Kind(&out), VALUE_UNSET);
  FlexNode_ReadForDebugger(-1, &out);
  EXPECT_EQ(RValue_Kind(&out), VALUE_UNSET);
}

TEST_F(FlexPanelTest, JsonTextBuildsStylesAndWritesThemBack) {
  Node node = Create(R"({"width":"50%","minWidth":"auto","flexWrap":"initial","height":"33.5%",
                          "alignItems":"initial","alignContent":"stretch","marginInline":5})");
  ExpectLength(node, "flexpanel_node_style_get_width", 50, 2);
  ExpectLength(node, "flexpanel_node_style_get_min_width", 0, 1);
  EXPECT_EQ(StructMember(node, "width"), "50%");
  EXPECT_EQ(StructMember(node, "height"), "33.50%");
  EXPECT_EQ(StructMember(node, "flexWrap"), "<absent>");
  EXPECT_EQ(StructMember(node, "alignItems"), "<absent>");
  EXPECT_EQ(StructMember(node, "alignContent"), "stretch");
  EXPECT_EQ(StructMember(node, "marginLeft"), std::to_string(5.0));
  EXPECT_EQ(StructMember(node, "marginRight"), std::to_string(5.0));
  EXPECT_EQ(StructMember(node, "marginStart"), "<absent>");
}

TEST_F(FlexPanelTest, TextThatIsNotJsonReportsAndStillGivesAnEmptyNode) {
  Node node = Create("{width: ");
  EXPECT_EQ(LastReport().rfind("json parsing error - ", 0), 0u) << LastReport();
  FlexCall c;
  c.Value(node);
  EXPECT_EQ(Real(Call(c, "flexpanel_node_get_num_children")), 0);
}

TEST_F(FlexPanelTest, UnknownKeyInALaterChildStillBuildsEveryChild) {
  Node node = Create(R"({"nodes":[{"name":"a"},{"name":"b","colour":3}]})");
  EXPECT_EQ(LastReport(), "unknown flexpanel style key colour");
  EXPECT_NE(debug_.Take().find("unknown flexpanel style key colour\n"), std::string::npos);
  FlexCall c;
  c.Value(node);
  EXPECT_EQ(Real(Call(c, "flexpanel_node_get_num_children")), 2);
}

// Row, gap, wrapping and static cases: what the layout library (with our patch) places.
TEST_F(FlexPanelTest, LayoutPlacesChildrenByGrowGapWrapAndPositionType) {
  struct Case {
    const char* json;
    const char* member;
    double expected[3];
  };
  const Case cases[] = {
      {R"({"width":300,"height":50,"flexDirection":"row","nodes":[{"flexGrow":1},{"flexGrow":2}]})",
       "width", {100, 200, -1}},
      {R"({"width":300,"height":50,"flexDirection":"row","gap":10,
           "nodes":[{"width":50},{"width":50},{"width":50}]})", "left", {0, 60, 120}},
      {R"({"width":300,"height":200,"gapRow":10,"nodes":[{"height":50},{"height":50}]})", "top", {0, 60, -1}},
      {R"({"width":100,"height":100,"flexDirection":"row","flexWrap":"wrap","alignContent":"space-evenly",
           "nodes":[{"width":100,"height":20},{"width":100,"height":20}]})", "top", {20, 60, -1}},
      {R"({"width":100,"height":100,"padding":5,"nodes":[{"positionType":"static","left":40,"top":40,"height":10}]})",
       "left", {5, -1, -1}},
      {R"({"width":100,"height":100,"padding":5,"nodes":[{"position":"relative","left":40,"height":10}]})",
       "left", {45, -1, -1}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.json);
    Node root = Create(k.json);
    Lay(root, 300, 300);
    for (int i = 0; i < 3 && k.expected[i] >= 0; ++i) {
      EXPECT_EQ(Layout(ChildAt(root, i), k.member), k.expected[i]) << "child " << i;
    }
  }
}

TEST_F(FlexPanelTest, StaticPositionTypeReadsBackAsZeroAndWritesItsName) {
  Node node = Create(R"({"positionType":"static"})");
  FlexCall c;
  c.Value(node);
  EXPECT_EQ(Real(Call(c, "flexpanel_node_style_get_position_type")), 0);
  EXPECT_EQ(StructMember(node, "positionType"), "static");
  FlexCall set;
  set.Value(node).Real(2);
  Call(set, "flexpanel_node_style_set_position_type");
  EXPECT_EQ(StructMember(node, "positionType"), "absolute");
}

TEST_F(FlexPanelTest, MisuseIsRefusedWithItsMessageBeforeTheLayoutLibrarySeesIt) {
  Node parent = Create(R"({"nodes":[{},{}]})");
  Node loose = Create();
  Node child = ChildAt(parent, 0);
  struct Case {
    const char* builtin;
    std::vector<double> numbers;  // arguments after the first node (and the second, when given)
    const Node* second;
    const char* message;
  };
  const Case cases[] = {
      {"flexpanel_node_style_set_margin", {9, 5}, nullptr, "flexpanel_node_style_set_margin() - invalid edge parameter value"},
      {"flexpanel_node_style_set_margin", {0, 5, 0}, nullptr, "flexpanel_node_style_set_margin() - invalid unit parameter value"},
      {"flexpanel_node_style_set_padding", {1, 5, 3}, nullptr, "flexpanel_node_style_set_padding() - invalid unit parameter value"},
      {"flexpanel_node_style_set_border", {-1, 5}, nullptr, "flexpanel_node_style_set_border() - invalid edge parameter value"},
      {"flexpanel_node_style_get_position", {12}, nullptr, "flexpanel_node_style_get_position() - invalid edge parameter value"},
      {"flexpanel_node_style_set_gap", {3, 5}, nullptr, "flexpanel_node_style_set_gap() - invalid gutter parameter value"},
      {"flexpanel_node_insert_child", {5}, &loose, "cannot insert child at index 5, only 2 children in this node"},
      {"flexpanel_node_insert_child", {0}, &child, "cannot insert child that is already added to another flexpanel node"},
      {"flexpanel_node_remove_child", {}, &loose, "flexpanel_node_remove_child() called with child which is not a direct child of root"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.message);
    Error_ClearLast();
    FlexCall c;
    c.Value(parent);
    if (k.second != nullptr) c.Value(*k.second);
    for (double d : k.numbers) c.Real(d);
    Call(c, k.builtin);
    EXPECT_EQ(LastReport(), k.message);
  }
  FlexCall count;
  count.Value(parent);
  EXPECT_EQ(Real(Call(count, "flexpanel_node_get_num_children")), 2);
}

TEST_F(FlexPanelTest, NodeCannotBeInsertedUnderItselfOrItsDescendant) {
  Node root = Create(R"({"nodes":[{"nodes":[{}]}]})");
  Node grandchild = ChildAt(ChildAt(root, 0), 0);
  FlexCall detach;
  detach.Value(root);
  // Detach nothing: root has no owner, so inserting it below its own grandchild must be refused.
  FlexCall c;
  c.Value(grandchild).Value(root).Real(0);
  Call(c, "flexpanel_node_insert_child");
  EXPECT_EQ(LastReport(), "cannot insert a flexpanel node under itself or its own descendant");
  FlexCall self;
  self.Value(root).Value(root).Real(0);
  Call(self, "flexpanel_node_insert_child");
  EXPECT_EQ(LastReport(), "cannot insert a flexpanel node under itself or its own descendant");
}

// A script measure function: a built-in wrapped as a method value, answering a fixed size.
double g_FlexMeasureWidth = 40;
bool g_FlexMeasureGivesHeight = true;
int g_FlexMeasureCalls = 0;
void FlexTest_Measure(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  ++g_FlexMeasureCalls;
  RValue_Free(&result);
  RValue_InitUndefined(&result);
  JS_NewStructObject(&result);
  result.pObj->AddRealByName("width", g_FlexMeasureWidth, 0);
  if (g_FlexMeasureGivesHeight) result.pObj->AddRealByName("height", 30, 0);
}

TEST_F(FlexPanelTest, MeasureFunctionSizesLeavesAndIsRemeasuredUnlessAskedNotTo) {
  g_FlexMeasureWidth = 40;
  g_FlexMeasureGivesHeight = true;
  Node root = Create(R"({"flexDirection":"row","alignItems":"flex-start","nodes":[{}]})");
  Node leaf = ChildAt(root, 0);
  RValue method;
  RValue_InitObject(&method, JS_NewFunctionObject(FlexTest_Measure, 4, false));
  FlexCall set;
  set.Value(leaf).Value(method);
  Call(set, "flexpanel_node_set_measure_function");
  Lay(root, 100, 100);
  EXPECT_EQ(Layout(leaf, "width"), 40);
  EXPECT_EQ(Layout(leaf, "height"), 30);

  // Without the re-measure the cached size stays.
  g_FlexMeasureWidth = 70;
  FlexCall cached;
  cached.Value(root).Real(100).Real(100).Real(0).Bool(false);
  Call(cached, "flexpanel_calculate_layout");
  EXPECT_EQ(Layout(leaf, "width"), 40);
  // Only "width": the offered height stays.
  g_FlexMeasureGivesHeight = false;
  Lay(root, 100, 100);
  EXPECT_EQ(Layout(leaf, "width"), 70);
  EXPECT_EQ(Layout(leaf, "height"), 100);

  FlexCall refused;
  refused.Value(root).Value(method);
  Call(refused, "flexpanel_node_set_measure_function");
  EXPECT_EQ(LastReport(), "Unable to set measure function on flexpanel node");

  // Inserting under a measured node drops the callback but keeps the function.
  Node extra = Create();
  debug_.Take();
  FlexCall insert;
  insert.Value(leaf).Value(extra).Real(0);
  Call(insert, "flexpanel_node_insert_child");
  EXPECT_NE(debug_.Take().find("flexpanel_node_insert_child :: removing measure function from node"), std::string::npos);
  FlexCall get;
  get.Value(leaf);
  EXPECT_TRUE(RValue_IsCallable(&Call(get, "flexpanel_node_get_measure_function")));
  RValue_Free(&method);
}

// A measure function that tries to change the tree it is measured in.
int32_t g_FlexVictim = -1;
std::vector<std::string> g_FlexDuringLayoutReports;
void FlexTest_MeasureThatMeddles(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  for (const char* name : {"flexpanel_delete_node", "flexpanel_node_remove_all_children", "flexpanel_calculate_layout"}) {
    RValue arg;
    RValue_InitUndefined(&arg);
    arg.v64 = RefValue_Make(kRefTypeFlexPanel, g_FlexVictim);
    arg.kind = VALUE_REF;
    RValue* args[1] = {&arg};
    RValue r;
    RValue_InitUndefined(&r);
    Function_CallByIndex(nullptr, nullptr, r, 1, Function_FindBuiltIn(name), args);
    g_FlexDuringLayoutReports.push_back(Error_LastMessage());
  }
  RValue_Free(&result);
  RValue_InitUndefined(&result);
}

TEST_F(FlexPanelTest, TreesCannotBeChangedWhileTheirLayoutRuns) {
  Node root = Create(R"({"nodes":[{},{}]})");
  g_FlexVictim = root;
  g_FlexDuringLayoutReports.clear();
  RValue method;
  RValue_InitObject(&method, JS_NewFunctionObject(FlexTest_MeasureThatMeddles, 4, false));
  FlexCall set;
  set.Value(ChildAt(root, 1)).Value(method);
  Call(set, "flexpanel_node_set_measure_function");
  Lay(root, 100, 100);
  ASSERT_EQ(g_FlexDuringLayoutReports.size(), 3u);
  EXPECT_EQ(g_FlexDuringLayoutReports[0], "flexpanel_delete_node() cannot be called while a flexpanel layout is being calculated");
  EXPECT_EQ(g_FlexDuringLayoutReports[1],
            "flexpanel_node_remove_all_children() cannot be called while a flexpanel layout is being calculated");
  EXPECT_EQ(g_FlexDuringLayoutReports[2],
            "flexpanel_calculate_layout() cannot be called while a flexpanel layout is being calculated");
  FlexCall count;
  count.Value(root);
  EXPECT_EQ(Real(Call(count, "flexpanel_node_get_num_children")), 2);
  RValue_Free(&method);
}

TEST_F(FlexPanelTest, NamesAreFoundSelfFirstThenInPreOrder) {
  Node root = Create(R"({"name":"x","nodes":[{"name":"a","nodes":[{"name":"b"}]},{"name":"b"},{"name":"x"}]})");
  auto find = [&](const char* name) {
    FlexCall c;
    c.Value(root).Text(name);
    return IndexOf(Call(c, "flexpanel_node_get_child"));
  };
  EXPECT_EQ(IndexOf(find("x")), IndexOf(root));
  EXPECT_EQ(IndexOf(find("b")), IndexOf(ChildAt(ChildAt(root, 0), 0)));
  EXPECT_EQ(find("nobody"), -1);
  EXPECT_EQ(ChildAt(root, 3), -1);

  FlexCall hash;
  hash.Value(root).Real(Variable_GetIdForName("b"));
  EXPECT_EQ(IndexOf(Call(hash, "flexpanel_node_get_child_hash")), IndexOf(ChildAt(ChildAt(root, 0), 0)));
  FlexCall parent;
  parent.Value(ChildAt(root, 1));
  EXPECT_EQ(IndexOf(Call(parent, "flexpanel_node_get_parent")), IndexOf(root));
}

TEST_F(FlexPanelTest, DeletionKeepsOrRemovesTheSubtree) {
  Node flat = Create(R"({"nodes":[{},{}]})");
  Node kept = ChildAt(flat, 1);
  FlexCall del;
  del.Value(flat);
  Call(del, "flexpanel_delete_node");
  FlexCall orphan;
  orphan.Value(kept);
  EXPECT_TRUE(IsUndefined(Call(orphan, "flexpanel_node_get_parent")));
  EXPECT_NE(LastReport(), "invalid flexpanel node at argument 0");

  Node deep = Create(R"({"nodes":[{"nodes":[{}]}]})");
  Node grandchild = ChildAt(ChildAt(deep, 0), 0);
  FlexCall all;
  all.Value(deep).Bool(true);
  Call(all, "flexpanel_delete_node");
  EXPECT_EQ(FlexNode_FromIndex(IndexOf(grandchild)), nullptr);
}

TEST_F(FlexPanelTest, AbsolutePositionAddsEveryAncestorsOffset) {
  Node root = Create(R"({"padding":10,"nodes":[{"margin":5,"padding":3,"nodes":[{"height":4}]}]})");
  Lay(root, 200, 200);
  Node grandchild = ChildAt(ChildAt(root, 0), 0);
  FlexCall c;
  c.Value(grandchild).Bool(false);
  RValue& r = Call(c, "flexpanel_node_layout_get_position");
  EXPECT_EQ(StructReal(r, "left"), 18);
  EXPECT_EQ(StructReal(r, "top"), 18);
}

TEST_F(FlexPanelTest, UnitRulesOfTheLengthSetters) {
  Node node = Create(R"({"maxHeight":50,"height":20})");
  FlexCall height;
  height.Value(node).Real(30).Real(0);
  Call(height, "flexpanel_node_style_set_height");
  ExpectLength(node, "flexpanel_node_style_get_height", std::nan(""), 3);
  FlexCall max;
  max.Value(node).Real(30).Real(0);
  Call(max, "flexpanel_node_style_set_max_height");
  FlexCall get;
  get.Value(node);
  EXPECT_EQ(StructReal(Call(get, "flexpanel_node_style_get_max_height"), "unit"), 0);
  FlexCall margin;
  margin.Value(node).Real(3).Real(7);
  Call(margin, "flexpanel_node_style_set_margin");
  FlexCall m;
  m.Value(node).Real(3);
  RValue& r = Call(m, "flexpanel_node_style_get_margin");
  EXPECT_EQ(StructReal(r, "value"), 7);
  EXPECT_EQ(StructReal(r, "unit"), 1);
}

TEST_F(FlexPanelTest, RoundingScaleRefusesNegativeAndNonFiniteValues) {
  FlexCall bad;
  bad.Real(-1);
  Call(bad, "flexpanel_set_rounding_scale");
  EXPECT_EQ(LastReport(), "rounding scale factor must be a finite non-negative number");
  FlexCall get;
  EXPECT_EQ(Real(Call(get, "flexpanel_get_rounding_scale")), 1.0);
}

}  // namespace
