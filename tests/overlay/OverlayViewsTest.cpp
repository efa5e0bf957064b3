// Debug references, the dbg_* built-ins and the views, sections and controls they build.
#include <imgui.h>
#include <imgui_internal.h>
#include <json-c/json.h>

#include <cfloat>
#include <fstream>

#include "Files/Graphics/Graphics_DrawResult.h"
#include "Files/IO/Win32/LoadSave.h"
#include "OverlayTestKit.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Method.h"
#include "Files/Object/EventPass.h"

namespace {

// Calls the debug-reference and dbg_* built-ins as a script would and checks what they leave
// behind. A typical test makes a struct, takes a reference to one of its variables with RefOn,
// passes it to a control built-in, and then walks the view, section and control lists or reads the
// struct again. Tests that need drawing set the shown flag and run whole frames. Views,
// references, settings and the last error are global state, which the base fixture puts back
// around each test, so the order of calls matters only within a test.
class OverlayViews : public OverlayTest {
 protected:
  // ref_create (target, variable [, index]) as a script calls it.
  int32_t RefOn(QnObjectBase* target, const char* variable) {
    BuiltinCall call;
    RValue& r = call.Object(target).Text(variable).Run(F_RefCreate);
    EXPECT_EQ(RValue_Kind(&r), VALUE_REF);
    // Only the table index is returned; callers pair it with kRefTypeDbgRef again when they pass
    // it on.
    return RefValue_IndexOf(r.v64);
  }
  static VLDebugViewControl* Views() { return DebugOverlay_ViewControl(); }
  static int ControlCount(const DBGSection* s) {
    int n = 0;
    for (DBGControl* c = s->controlsFirst; c != nullptr; c = c->next) ++n;
    return n;
  }
};

TEST_F(OverlayViews, FirstControlMakesTheDefaultViewAndShowsTheOverlay) {
  QnObjectBase* s = NewStructWith("hp", 3);
  const int32_t ref = RefOn(s, "hp");
  BuiltinCall call;
  RValue& r = call.Ref(kRefTypeDbgRef, ref).Run(F_DbgCheckbox);
  EXPECT_EQ(RValue_Kind(&r), VALUE_PTR);
  // Comparing with the full mask demands both bits; a plain truth test would pass with just one.
  EXPECT_EQ(g_Misc.debugOverlayFlags & 0x40000100u, 0x40000100u);
  ASSERT_NE(Views()->viewsFirst, nullptr);
  EXPECT_EQ(Views()->viewsFirst->name, "Default");
  EXPECT_TRUE(Views()->viewsFirst->visible);
  ASSERT_NE(Views()->viewsFirst->sectionsFirst, nullptr);
  EXPECT_EQ(Views()->viewsFirst->sectionsFirst->name, "Default");
  // The value a control built-in returns is the address of the control itself, which is why
  // scripts can hand it back later.
  EXPECT_EQ(Views()->viewsFirst->sectionsFirst->controlsFirst, r.ptr);
}

TEST_F(OverlayViews, ArrayWithAnInvalidReferenceMakesAControlPerValidOne) {
  QnObjectBase* s = NewStructWith("a", 1);
  SetReal(s, "b", 0);
  const int32_t a = RefOn(s, "a"), b = RefOn(s, "b");
  RValue array;
  RValue_InitUndefined(&array);
  Array_CreateReals(&array, 0);
  // The table holds just the two references made above, so 99 names no entry; it sits in the
  // middle to show that the elements after it are still used.
  for (int32_t index : {a, 99, b}) {
    RValue item;
    SetDbgRef(&item, index);
    Array_PushRValue(&array, &item);
  }
  BuiltinCall call;
  RValue& r = call.Value(array).Run(F_DbgCheckbox);
  const DBGSection* section = Views()->viewsCurrent->sectionsCurrent;
  EXPECT_EQ(ControlCount(section), 2);
  // One call made two controls but can return only one pointer, the last.
  EXPECT_EQ(r.ptr, section->controlsLast);
  EXPECT_EQ(Error_LastMessage(), "");  // array elements are skipped quietly
  RValue_Free(&array);
}

TEST_F(OverlayViews, ReferenceOutsideTheTableIsRefused) {
  BuiltinCall call;
  RValue& r = call.Ref(kRefTypeDbgRef, 7).Run(F_DbgWatch);
  EXPECT_EQ(RValue_Kind(&r), VALUE_UNDEFINED);
  // The refusal comes before any default view is made, so a failed call leaves no empty view
  // behind.
  EXPECT_EQ(Views()->viewsFirst, nullptr);
  // A reference of another type as the base of a new reference is named in the report.
  BuiltinCall other;
  // Two reports come from this one call: the type mismatch goes to the release console, and the
  // failure to create the reference becomes the last error.
  other.Ref(kRefTypeBuffer, 0).Real(1).Run(F_RefCreate);
  EXPECT_NE(release.text.find("argument 0 invalid handle, expecting dbgref got buffer"), std::string::npos) << release.text;
  EXPECT_EQ(Error_LastMessage(), "Unable to create a ref");  // no instance 0 either
}

// A choice without a number takes the previous value plus one, and the first one takes 0. In
// "Low:1,Mid,High:10,Top" Mid becomes 2 and Top becomes 11; after "x:-3" the next is -2.
TEST_F(OverlayViews, DropDownChoicesCountOnFromTheLastValue) {
  struct Case {
    const char* choices;
    std::vector<std::string> names;
    std::vector<int64_t> values;
  } cases[] = {
      {"Low:1,Mid,High:10,Top", {"Low", "Mid", "High", "Top"}, {1, 2, 10, 11}},
      {"a,b:5,c", {"a", "b", "c"}, {0, 5, 6}},
      {"only", {"only"}, {0}},
      {"x:-3,y", {"x", "y"}, {-3, -2}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names;
    std::vector<int64_t> values;
    DropDown_ParseChoices(c.choices, &names, &values);
    EXPECT_EQ(names, c.names) << c.choices;
    EXPECT_EQ(values, c.values) << c.choices;
  }
}

// The built-in's answer can't tell success from failure, so removal is checked through the exists
// call and the section's empty list.
TEST_F(OverlayViews, ControlDeleteAnswersFalseEvenWhenItRemoved) {
  QnObjectBase* s = NewStructWith("v", 1);
  BuiltinCall make;
  void* control = make.Ref(kRefTypeDbgRef, RefOn(s, "v")).Run(F_DbgWatch).ptr;
  BuiltinCall exists;
  EXPECT_TRUE(RValue_TruthOf(&exists.Ptr(control).Run(F_DbgControlExists)));
  BuiltinCall del;
  EXPECT_FALSE(RValue_TruthOf(&del.Ptr(control).Run(F_DbgControlDelete)));
  BuiltinCall again;
  EXPECT_FALSE(RValue_TruthOf(&again.Ptr(control).Run(F_DbgControlExists)));
  EXPECT_EQ(Views()->viewsFirst->sectionsFirst->controlsFirst, nullptr);
  // The address is no longer in any section, so a second delete finds nothing and reports false.
  EXPECT_FALSE(DebugOverlay_DeleteControl(static_cast<DBGControl*>(control)));
}

TEST_F(OverlayViews, ButtonFunctionsGoToNumberedGlobals) {
  QnObjectBase* s = NewStructWith("frame", 0);
  SetReal(s, "sprite", 0);
  const int32_t sprite = RefOn(s, "sprite"), frame = RefOn(s, "frame");
  // Any registered function would do here; the buttons store it but are never pressed.
  const int32_t function = Function_FindBuiltIn("dbg_view");
  ASSERT_GE(function, 0);
  BuiltinCall button;
  RValue& b = button.Text("Go").Real(function).Run(F_DbgButton);
  EXPECT_EQ(RValue_Kind(&b), VALUE_PTR);
  BuiltinCall spriteButton;
  spriteButton.Real(function).Ref(kRefTypeDbgRef, sprite).Ref(kRefTypeDbgRef, frame).Run(F_DbgSpriteButton);
  // Each button adds one reference for its function after those made above, so the last two
  // entries belong to the plain button and the sprite button, in that order.
  const int32_t refs = DebugOverlay_RefCount();
  EXPECT_STREQ(DebugOverlay_GetRef(refs - 2)->name, "@@DbgRef0@@");
  EXPECT_STREQ(DebugOverlay_GetRef(refs - 1)->name, "@@DbgRef1@@");
  for (const char* name : {"@@DbgRef0@@", "@@DbgRef1@@"}) {
    RValue v;
    RValue_InitUnset(&v);
    EXPECT_TRUE(Variable_GetValue(g_GlobalObject, Variable_GetIdForName(name), kWholeValueIndex, &v, false, false));
    // The global holds the function's index as a number.
    EXPECT_EQ(RValue_RealOf(&v), function) << name;
    RValue_Free(&v);
  }
}

// Counts the presses that reached the function; the test sets it to 0 for each of its two rounds.
int g_bumps = 0;
void TestBump(RValue&, QnObjectBase*, QnObjectBase*, int, RValue*) { ++g_bumps; }

// A button on a function given by its index or as a script reference, pressed with the mouse,
// calls the function in the next asynchronous pass.
TEST_F(OverlayViews, PressedButtonsCallAFunctionGivenByIndexOrScriptReference) {
  Method_InstallServices();
  // The lookup first keeps a repeated run in the same process from adding the name twice.
  if (Function_FindBuiltIn("test_bump") < 0) Function_Add("test_bump", TestBump, 0);
  const int32_t bump = Function_FindBuiltIn("test_bump");
  ASSERT_GE(bump, 0);
  for (const bool asScriptRef : {false, true}) {
    // The second round needs an empty overlay, or the first round's view and button would still be
    // there to be hit.
    Overlay_ResetAll();
    g_bumps = 0;
    BuiltinCall view;
    view.Text("Pads").Real(1).Real(0).Real(0).Real(300).Real(200).Run(F_DbgView);
    BuiltinCall button;
    if (asScriptRef) button.Text("Bump").Ref(kRefTypeScript, bump).Run(F_DbgButton);
    else button.Text("Bump").Real(bump).Run(F_DbgButton);
    ASSERT_EQ(Error_LastMessage(), "");
    ShowOverlay(kOverlayBitDebugView);
    // ImGui settles a new window's size over its first frames, and the scan below relies on that
    // rectangle.
    for (int i = 0; i < 3; ++i) Frame();
    char title[256];
    // ImGui finds a window by a hash of its whole name, including the part after "##" that it
    // doesn't display. This text must therefore match the view's own title exactly, pointer
    // included.
    snprintf(title, sizeof title, "Pads##%p", static_cast<void*>(Views()->viewsCurrent));
    ImGuiWindow* window = ImGui::FindWindowByName(title);
    ASSERT_NE(window, nullptr);
    // From the bottom up, so the button is met before the section's header above it.
    for (float y = window->Pos.y + window->Size.y - 4; y > window->Pos.y && g_bumps == 0; y -= 3) {
      // The scan keeps one column, 24 pixels in from the left edge, and climbs 3 pixels a step
      // until the function has run.
      g_Input.mouseX = static_cast<int32_t>(window->Pos.x + 24);
      g_Input.mouseY = static_cast<int32_t>(y);
      // Move, press and release each get a frame of their own, because an ImGui button must be
      // hovered before the press and fires on the release.
      Frame();
      g_Input.buttonDown[0][0] = 1;
      Frame();
      g_Input.buttonDown[0][0] = 0;
      Frame();
      // The press only queues the call; without this pass the counter would stay at 0 and the scan
      // would go on to the header.
      PerformAsyncEvents();
    }
    // The loop stops at the first step that counts anything, so a 2 here would mean one click
    // called the function twice.
    EXPECT_EQ(g_bumps, 1) << (asScriptRef ? "script reference" : "function index");
    EXPECT_EQ(Error_LastMessage(), "");
  }
}

TEST_F(OverlayViews, ButtonFunctionMustBeCallable) {
  BuiltinCall text;
  EXPECT_EQ(RValue_Kind(&text.Text("Go").Text("not a function").Run(F_DbgButton)), VALUE_UNDEFINED);
  EXPECT_EQ(Error_LastMessage(), "");  // a string is quietly no function
  BuiltinCall number;
  number.Text("Go").Real(-5).Run(F_DbgButton);
  EXPECT_EQ(Error_LastMessage(), "argument 1 needs to be function");
  // Neither refused call left a reference for its function in the table.
  EXPECT_EQ(DebugOverlay_RefCount(), 0);
}

TEST_F(OverlayViews, IndexReferenceFollowsItsVariable) {
  QnObjectBase* s = NewStructWith("i", 2);
  RValue list;
  RValue_InitUndefined(&list);
  // Element k holds 10 + k, so the text read back tells which index was used: 12 for index 2, 15
  // for index 5.
  Array_CreateReals(&list, 6, 10.0, 11.0, 12.0, 13.0, 14.0, 15.0);
  Variable_SetValue(s, Variable_GetIdForName("list"), kWholeValueIndex, &list);
  RValue_Free(&list);
  const int32_t index = RefOn(s, "i");
  const int32_t whole = RefOn(s, "list");
  BuiltinCall make;
  // Here the base is itself a reference to the whole array; further down the same element is
  // reached from the struct and the variable's name. Both must get the same name and follow the
  // index alike.
  const int32_t element = RefValue_IndexOf(make.Ref(kRefTypeDbgRef, whole).Ref(kRefTypeDbgRef, index).Run(F_RefCreate).v64);
  const DbgRef* ref = DebugOverlay_GetRef(element);
  ASSERT_NE(ref, nullptr);
  EXPECT_STREQ(ref->name, "list@i");
  BuiltinCall makeRoot;  // ref_create (target, variable, index reference)
  const int32_t rootIndex =
      RefValue_IndexOf(makeRoot.Object(s).Text("list").Ref(kRefTypeDbgRef, index).Run(F_RefCreate).v64);
  const DbgRef* root = DebugOverlay_GetRef(rootIndex);
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(root->name, "list@i");
  EXPECT_EQ(DebugOverlay_RefText(ref), "12");
  EXPECT_EQ(DebugOverlay_RefText(root), "12");
  SetReal(s, "i", 5);
  // Neither reference was made again: the index variable is read each time the text is asked for.
  EXPECT_EQ(DebugOverlay_RefText(ref), "15");
  EXPECT_EQ(DebugOverlay_RefText(root), "15");
  SetReal(s, "i", 9);  // past the end: nothing to read
  EXPECT_EQ(DebugOverlay_RefText(ref), "Unable to evaluate");
  // Element 3 of the parent is named after it with "@3".
  EXPECT_STREQ(DebugOverlay_GetRef(DebugOverlay_CreateElementRef(whole, 3))->name, "list@3");
}

TEST_F(OverlayViews, ReferenceToADeadTargetCannotBeRead) {
  QnObjectBase* s = NewStructWith("hp", 7);
  const int32_t ref = RefOn(s, "hp");
  // The watch control keeps the reference in a view, so the frame at the end has a dead reference
  // to draw.
  BuiltinCall watch;
  watch.Ref(kRefTypeDbgRef, ref).Run(F_DbgWatch);
  EXPECT_EQ(DebugOverlay_RefText(DebugOverlay_GetRef(ref)), "7");
  // What the target's death does to its weak references.
  DebugOverlay_GetRef(ref)->target->Unregister(nullptr);
  EXPECT_EQ(DebugOverlay_RefText(DebugOverlay_GetRef(ref)), "Unable to evaluate");
  RValue one;
  RValue_InitReal(&one, 1);
  // Writing fails with a plain false, just as reading gives a fixed text.
  EXPECT_FALSE(DebugOverlay_GetRef(ref)->Set(&one));
  ShowOverlay(kOverlayBitDebugView);
  Frame();  // drawn disabled, no crash
}

// The capacity grows by half, rounded down: 10 to 15, 15 to 22, 22 to 33. The first reference
// already sees 15, and 23 references are the fewest that can't fit in 22. Repeated references to
// one variable each take an entry of their own.
TEST_F(OverlayViews, TableGrowsByHalfFromTen) {
  QnObjectBase* s = NewStructWith("x", 0);
  std::vector<int32_t> capacities;
  for (int i = 0; i < 23; ++i) {
    RefOn(s, "x");
    if (capacities.empty() || capacities.back() != DebugOverlay_RefCapacity()) capacities.push_back(DebugOverlay_RefCapacity());
  }
  EXPECT_EQ(capacities, (std::vector<int32_t>{15, 22, 33}));
}

TEST_F(OverlayViews, CopyThenPasteRestoresTheSection) {
  QnObjectBase* s = NewStructWith("on", 1);
  SetReal(s, "speed", 0.25);
  BuiltinCall check, slide;
  check.Ref(kRefTypeDbgRef, RefOn(s, "on")).Run(F_DbgCheckbox);
  slide.Ref(kRefTypeDbgRef, RefOn(s, "speed")).Real(0).Real(1).Run(F_DbgSlider);
  DBGSection* section = Views()->viewsCurrent->sectionsCurrent;
  // The text holds the values of this moment, 1 and 0.25, so the changes below don't reach it.
  const std::string copied = section->CopyText();
  SetReal(s, "on", 0);
  SetReal(s, "speed", 0.75);
  // This is valid JSON, but an array has no keys to match with the controls.
  section->PasteText("[1, 2]");  // not an object: nothing changes
  EXPECT_EQ(GetReal(s, "speed"), 0.75);
  section->PasteText(copied.c_str());
  EXPECT_EQ(GetReal(s, "on"), 1.0);
  // 0.25 and 0.75 are exact in binary, so they can be compared for equality after the trip through
  // text.
  EXPECT_EQ(GetReal(s, "speed"), 0.25);
}

// Controls on two members of one struct copy under keys of their own and paste back alone; their
// labels stay the struct's name.
TEST_F(OverlayViews, MembersOfOneStructCopyAndPasteUnderTheirOwnKeys) {
  QnObjectBase* cfg = NewStructWith("rate", 3);
  SetReal(cfg, "burst", 1);
  // The holder is needed so that the struct is reached through a reference of its own, "cfg", and
  // its members through that.
  QnObjectBase* holder = NewStructWith("x", 0);
  RValue cfgValue;
  RValue_InitObject(&cfgValue, cfg);
  Variable_SetValue(holder, Variable_GetIdForName("cfg"), kWholeValueIndex, &cfgValue);
  const int32_t cfgRef = RefOn(holder, "cfg");
  auto member = [&](const char* name) {
    BuiltinCall make;
    return RefValue_IndexOf(make.Ref(kRefTypeDbgRef, cfgRef).Text(name).Run(F_RefCreate).v64);
  };
  const int32_t rate = member("rate"), burst = member("burst");
  // Both member references carry the struct's name. Used as a key it would make the two controls
  // collide, hence the longer "cfg.rate" and "cfg.burst" in the copied text.
  EXPECT_STREQ(DebugOverlay_GetRef(rate)->name, "cfg");
  BuiltinCall slide, check;
  slide.Ref(kRefTypeDbgRef, rate).Real(0).Real(10).Run(F_DbgSlider);
  check.Ref(kRefTypeDbgRef, burst).Run(F_DbgCheckbox);
  DBGSection* section = Views()->viewsCurrent->sectionsCurrent;
  const std::string copied = section->CopyText();
  EXPECT_NE(copied.find("\"cfg.rate\""), std::string::npos) << copied;
  EXPECT_NE(copied.find("\"cfg.burst\""), std::string::npos) << copied;
  SetReal(cfg, "rate", 9);
  SetReal(cfg, "burst", 0);
  section->PasteText(copied.c_str());
  EXPECT_EQ(GetReal(cfg, "rate"), 3.0);
  EXPECT_EQ(GetReal(cfg, "burst"), 1.0);
  // Only one key is given: a control whose key is absent keeps its value, so burst stays 1.
  section->PasteText("{\"cfg.rate\": 7}");
  EXPECT_EQ(GetReal(cfg, "rate"), 7.0);
  EXPECT_EQ(GetReal(cfg, "burst"), 1.0);
}

TEST_F(OverlayViews, SetSectionFindsTheSectionBeforeTouchingIt) {
  BuiltinCall a, b;
  void* first = a.Text("one").Run(F_DbgSection).ptr;
  void* second = b.Text("two").Run(F_DbgSection).ptr;
  // A new section becomes the current one, which is where later controls go.
  EXPECT_EQ(Views()->viewsCurrent->sectionsCurrent, second);
  BuiltinCall set;
  EXPECT_TRUE(RValue_TruthOf(&set.Ptr(first).Run(F_DbgSetSection)));
  EXPECT_EQ(Views()->viewsCurrent->sectionsCurrent, first);
  BuiltinCall del;
  EXPECT_TRUE(RValue_TruthOf(&del.Ptr(first).Run(F_DbgSectionDelete)));
  EXPECT_EQ(Views()->viewsCurrent->sectionsCurrent, second);  // the next one, or the previous
  BuiltinCall stale, made, real;
  // The section was deleted above, so its old address must be refused by a search of the lists,
  // without being read as a section.
  EXPECT_FALSE(RValue_TruthOf(&stale.Ptr(first).Run(F_DbgSetSection)));
  int local = 0;
  // A pointer that never was a section gets the same answer.
  EXPECT_FALSE(RValue_TruthOf(&made.Ptr(&local).Run(F_DbgSetSection)));
  EXPECT_FALSE(RValue_TruthOf(&real.Real(3).Run(F_DbgSectionExists)));  // only pointer values count
}

TEST_F(OverlayViews, DeletingTheCurrentViewMovesToItsNeighbour) {
  BuiltinCall a, b, c;
  void* v1 = a.Text("A").Bool(true).Run(F_DbgView).ptr;
  void* v2 = b.Text("B").Bool(true).Run(F_DbgView).ptr;
  EXPECT_EQ(Views()->viewsCurrent, v2);
  BuiltinCall del;
  EXPECT_TRUE(RValue_TruthOf(&del.Ptr(v2).Run(F_DbgViewDelete)));
  // B was the last view and has no next one, so the previous one becomes current.
  EXPECT_EQ(Views()->viewsCurrent, v1);
  BuiltinCall exists;
  EXPECT_FALSE(RValue_TruthOf(&exists.Ptr(v2).Run(F_DbgViewExists)));
  BuiltinCall set;
  EXPECT_TRUE(RValue_TruthOf(&set.Ptr(v1).Run(F_DbgSetView)));
  (void)c;
}

// Puts every kind of control in one section with awkward values and draws it. The value 3 is off
// the integer slider's step of 2 and is none of the drop-down's values 1, 2, 10 and 11, so a
// control that snapped its value while drawing would be caught by the last check.
TEST_F(OverlayViews, EveryControlKindDrawsIncludingTheEdgeCases) {
  QnObjectBase* s = NewStructWith("n", 3);
  RValue unset;
  RValue_InitUnset(&unset);
  Variable_SetValue(s, Variable_GetIdForName("u"), kWholeValueIndex, &unset);
  RValue text;
  // The two-byte letter takes bytes 1022 and 1023. A 1024-byte buffer, whose last byte is the
  // ending zero, would cut it in half.
  RValue_InitStringCopy(&text, (std::string(1022, 'a') + "\xC3\xA9" + "tail").c_str());
  Variable_SetValue(s, Variable_GetIdForName("t"), kWholeValueIndex, &text);
  RValue_Free(&text);
  const int32_t n = RefOn(s, "n"), u = RefOn(s, "u"), t = RefOn(s, "t");
  BuiltinCall c1, c2, c3, c4, c5, c6, c7, c8, c9, c10, c11, c12;
  // A step of 0 gives no grid to round to, so the slider has to cope without dividing by it.
  c1.Ref(kRefTypeDbgRef, n).Real(0).Real(10).Text("zero step").Real(0).Run(F_DbgSlider);
  c2.Ref(kRefTypeDbgRef, n).Real(0).Real(10).Text("int").Real(2).Run(F_DbgSliderInt);
  c3.Ref(kRefTypeDbgRef, n).Text("Low:1,Mid,High:10,Top").Run(F_DbgDropDown);
  c4.Ref(kRefTypeDbgRef, n).Run(F_DbgColour);
  c5.Ref(kRefTypeDbgRef, u).Text("unset").Text("i").Run(F_DbgTextInput);
  c6.Ref(kRefTypeDbgRef, t).Run(F_DbgTextInput);
  c7.Text("plain text").Run(F_DbgText);
  c8.Ref(kRefTypeDbgRef, n).Real(1).Run(F_DbgTextSeparator);
  c9.Run(F_DbgSameLine);
  c10.Ref(kRefTypeDbgRef, n).Ref(kRefTypeDbgRef, n).Run(F_DbgSprite);  // no sprites loaded: drawn disabled
  c11.Ref(kRefTypeDbgRef, n).Run(F_DbgWatch);
  c12.Ref(kRefTypeDbgRef, n).Run(F_DbgCheckbox);
  BuiltinCall c13, c14, c15;
  c13.Ref(kRefTypeDbgRef, n).Run(F_DbgSlider);  // the default range: the whole double range
  c14.Ref(kRefTypeDbgRef, n).Run(F_DbgSliderInt);
  // Undefined stands for an argument left out, which lets the step be given while range and label
  // keep their defaults.
  c15.Ref(kRefTypeDbgRef, n).Undefined().Undefined().Undefined().Real(0.5).Run(F_DbgSlider);
  ShowOverlay(kOverlayBitDebugView);
  for (int i = 0; i < 3; ++i) Frame();
  // Each call above adds exactly one control, and the same-line mark counts as one too.
  EXPECT_EQ(ControlCount(Views()->viewsFirst->sectionsFirst), 15);
  EXPECT_EQ(GetReal(s, "n"), 3.0);  // drawing alone writes nothing
}

TEST_F(OverlayViews, LongTextIsCutOnACharacterBoundary) {
  struct Case {
    std::string text;
    // The size of the output with its ending zero: "hello" in 4 bytes leaves room for "hel". The
    // three-byte sign after "a" fits in 5 bytes but not in 4, where only "a" remains.
    int32_t bytes;
    std::string expected;
  } cases[] = {
      {"hello", 16, "hello"},
      {"hello", 4, "hel"},
      {"ab\xC3\xA9", 4, "ab"},       // the two-byte letter does not fit whole
      {"ab\xC3\xA9", 5, "ab\xC3\xA9"},
      {"a\xE2\x82\xAC" "b", 5, "a\xE2\x82\xAC"},
      {"a\xE2\x82\xAC" "b", 4, "a"},
  };
  for (const Case& c : cases) {
    char out[32];
    DebugOverlay_CopyTextCut(out, c.bytes, c.text.c_str());
    EXPECT_EQ(std::string(out), c.expected) << c.text << " in " << c.bytes;
  }
}

TEST_F(OverlayViews, FontThatIsNoFaceIsIgnored) {
  auto* garbage = static_cast<uint8_t*>(MemoryManager_Alloc(64, __FILE__, __LINE__, true));
  memset(garbage, 0x5A, 64);
  DebugOverlay_AddFontGlyphs(garbage, 64, 13, 0);
  // Data that is no font is refused at once and never waits for a frame.
  EXPECT_EQ(g_DebugOverlay.fontMerges, nullptr);
  // Real faces merge at the next shown frame; each later merge builds the atlas again with the
  // earlier fonts' data.
  ShowOverlay(kOverlayBitLog);
  const struct {
    const char* path;
    int32_t glyphRange;  // Greek (ours), then Cyrillic (the library's)
  } fonts[] = {{"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0},
               {"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", 5}};
  for (const auto& f : fonts) {
    const char* path = f.path;
    std::ifstream file(path, std::ios::binary);
    // The test needs these two font files on the machine; it fails, and isn't skipped, when one is
    // missing.
    ASSERT_TRUE(file.good()) << path;
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The buffer is handed to the overlay and not freed here, since a later merge reads it again.
    auto* font = static_cast<uint8_t*>(MemoryManager_Alloc(bytes.size(), __FILE__, __LINE__, false));
    memcpy(font, bytes.data(), bytes.size());
    DebugOverlay_AddFontGlyphs(font, static_cast<int32_t>(bytes.size()), 13, f.glyphRange);
    ASSERT_NE(g_DebugOverlay.fontMerges, nullptr);
    Frame();
    // The waiting merge is taken up by the frame, which leaves the list empty for the next font.
    EXPECT_EQ(g_DebugOverlay.fontMerges, nullptr);
  }
  EXPECT_EQ(ImGui::GetIO().Fonts->ConfigData.Size, 3);  // the default font and the two merged
  // One more frame draws with the finished atlas after the last merge.
  Frame();
}

TEST_F(OverlayViews, GamepadQueryFollowsTheOverlaySettings) {
  struct Case {
    bool gamepad;
    int32_t index;
    double expected;
  } cases[] = {{true, -1, -3}, {true, 2, 2}, {false, 2, -1}};
  // With the gamepad switched on, the index is returned as set, except that -1 is answered with
  // -3. Switched off, the answer is -1 even though the index is 2.
  for (const Case& c : cases) {
    g_Misc.overlayGamepad = c.gamepad;
    g_Misc.overlayGamepadIndex = c.index;
    BuiltinCall call;
    EXPECT_EQ(RValue_RealOf(&call.Run(F_DbgGetGamepadInput)), c.expected);
  }
}

}  // namespace
