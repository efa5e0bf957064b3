// Function_DebugOverlay: the debug-overlay built-ins (see the header).
#include "Files/Function/Function_DebugOverlay.h"

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <string>
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Code_VariableAccess.h"
#include "Files/Code/ObjectModel.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/RValue_Text.h"
#include "Files/Debug/DebugOverlay.h"
#include "Files/Debug/DebugOverlay_Ref.h"
#include "Files/Debug/DebugOverlay_Views.h"
#include "Files/Function/Function_Misc.h"
#include "Files/IO/Win32/LoadSave.h"

namespace {

// Turns script calls into debug-overlay objects, handling the arguments here and leaving the
// building to the DebugOverlay_* calls. A built-in reads its arguments with the DbgFn_ helpers,
// which fill in defaults for missing ones and turn dbgref values into table indices, with -1 for
// none. Controls that show or edit a variable go through DbgFn_EachRef, so one call with an array
// of references makes a control for each usable one. Views, sections and controls travel back to
// scripts as raw pointers, references as packed ref values. The only state kept here is the
// counter that names the globals holding button functions.
constexpr double kDbgSliderMinimum = 2.2250738585072014e-308;  // the smallest positive double
constexpr double kDbgSliderMaximum = 1.7976931348623157e308;
constexpr int32_t kDbgButtonWidth = 150, kDbgButtonHeight = 25;
constexpr int32_t kDbgViewWidth = 500, kDbgViewHeight = 400;
constexpr int32_t kDbgFontSize = 8;
constexpr uint32_t kDbgSpriteBackground = 0xFF000000u;

// Kept as a struct so that a reset can replace the whole state with a freshly constructed one.
struct DbgFunctionState {
  int32_t globalCounter = 0;  // "@@DbgRef%d@@" numbers; only grows
};
DbgFunctionState g_DbgFunctions;

// Tells whether argument n was really given. The range test must come first, as args[n] may not be
// read at or past argc. An undefined argument counts as left out, so a script can skip a middle
// argument and still pass a later one.
bool DbgFn_Has(int argc, RValue* args, int n) { return n < argc && RValue_Kind(&args[n]) != VALUE_UNDEFINED; }

// The kind is tested first because v64 holds a packed type and index only in a ref value; in a
// number the same bits would mean something else.
bool DbgFn_IsRefOfType(const RValue* v, int32_t type) {
  return RValue_Kind(v) == VALUE_REF && RefValue_TypeOf(v->v64) == type;
}

// A dbgref inside the table, or -1. Array elements and unchecked places take this quiet form.
int32_t DbgFn_ValidRef(const RValue* v) {
  // A quiet -1 lets callers that walk an array drop a bad element and go on with the rest.
  if (!DbgFn_IsRefOfType(v, kRefTypeDbgRef)) return -1;
  const int32_t index = RefValue_IndexOf(v->v64);
  return DebugOverlay_GetRef(index) != nullptr ? index : -1;
}

// Argument n as a dbgref of the table; anything else is reported as the reference getter does.
int32_t DbgFn_Ref(RValue* args, int n) {
  // The getter is given the table size as its limit, and the lookup afterwards turns an index with
  // no entry behind it into -1. Callers therefore need to test only for a negative result.
  const int32_t index = QnGetRef(args, n, kRefTypeDbgRef, DebugOverlay_RefCount(), nullptr, false, false);
  return DebugOverlay_GetRef(index) != nullptr ? index : -1;
}

// The references an argument names: each valid dbgref of an array, or the one reference.
std::vector<int32_t> DbgFn_Refs(RValue* args, int n) {
  // Order and duplicates are kept: an array of dbgref 4, the number 7 and dbgref 4 again gives {4,
  // 4}. A null or empty array gives an empty list without a report, while a single bad argument is
  // reported by DbgFn_Ref.
  std::vector<int32_t> refs;
  if (RValue_Kind(&args[n]) == VALUE_ARRAY) {
    const RefArray* a = args[n].pRefArray;
    for (int32_t i = 0; a != nullptr && i < a->length; ++i) {
      const int32_t r = DbgFn_ValidRef(&a->items[i]);
      if (r >= 0) refs.push_back(r);
    }
    return refs;
  }
  const int32_t r = DbgFn_Ref(args, n);
  if (r >= 0) refs.push_back(r);
  return refs;
}

// Hands a pointer to the script as a VALUE_PTR, the kind that DbgFn_Pointer accepts when the
// script passes it back. The old content of result is released before it is overwritten. A null
// pointer is still returned as a pointer value.
void DbgFn_ReturnPointer(RValue& result, void* pointer) {
  RValue_Free(&result);
  result.v64 = 0;
  result.ptr = pointer;
  result.kind = VALUE_PTR;
  result.flags = 0;
}

// Unlike DbgFn_ReturnPointer, a null control leaves result as the caller set it up.
void DbgFn_ReturnControl(RValue& result, DBGControl* control) {
  if (control != nullptr) DbgFn_ReturnPointer(result, control);
}

void DbgFn_ReturnBool(RValue& result, bool value) {
  RValue_Free(&result);
  RValue_InitBool(&result, value ? 1 : 0);
}

// Gives null for a missing argument or one of another kind; the delete, exists and set built-ins
// pass that null on to the overlay call like any other pointer. A handle is checked here for its
// kind only, and the caller casts it to the type it expects.
void* DbgFn_Pointer(RValue* args, int argc) {
  return argc > 0 && RValue_Kind(&args[0]) == VALUE_PTR ? args[0].ptr : nullptr;
}

// Null means that no label was given, which the overlay calls receive as such. The text is not
// copied here, so the pointer is for use within the running built-in only.
const char* DbgFn_OptionalText(int argc, RValue* args, int n) { return DbgFn_Has(argc, args, n) ? QnGetString(args, n) : nullptr; }

// The callable argument of the button built-ins as a dbgref (-1 for none).
int32_t DbgFn_FunctionRef(RValue* arg, const char* notCallable) {
  // Three outcomes: a number, object or script reference is stored in a new hidden global and a
  // reference to that global is returned; another ref value must already be a dbgref; any
  // remaining kind, such as a string, gives -1 without a report.
  const uint32_t kind = RValue_Kind(arg);
  const bool number = kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64;
  if (number || kind == VALUE_OBJECT || DbgFn_IsRefOfType(arg, kRefTypeScript)) {
    if (g_GlobalObject == nullptr) return -1;  // no game loaded: nowhere to keep the function
    // Checked before the counter moves, so a rejected value uses up no number and creates no
    // global.
    if (!RValue_IsCallable(arg)) {
      Error_Show("%s", notCallable);
      return -1;
    }
    char name[32];
    // The first function goes to "@@DbgRef0@@", the next to "@@DbgRef1@@", and passing the same
    // function twice makes two globals. A fresh name keeps an earlier button's function from being
    // overwritten. The longest result is 21 characters (8 before the number, at most 11 for an
    // int32, 2 after), so it fits in the 32 bytes.
    snprintf(name, sizeof name, "@@DbgRef%d@@", g_DbgFunctions.globalCounter++);
    const int32_t id = Variable_GetIdForName(name);
    // The value has to be in the global before the reference to it is made and handed to a button,
    // because the reference names the variable and not the function itself.
    Variable_SetValue(g_GlobalObject, id, kWholeValueIndex, arg);
    return DebugOverlay_CreateRef(name, g_GlobalObject, id, kDbgRefNoIndex);
  }
  if (kind == VALUE_REF) return DbgFn_Ref(arg, 0);
  return -1;
}

// A negative index leaves result untouched, so callers can pass on the answer of a failed creation
// without testing it.
void DbgFn_ReturnRef(RValue& result, int32_t index) {
  if (index < 0) return;
  RValue_Free(&result);
  result.v64 = RefValue_Make(kRefTypeDbgRef, index);
  result.kind = VALUE_REF;
  result.flags = 0;
}

// Derives a reference from an existing one. The second argument decides how: none repeats the base
// without an index, a dbgref supplies the index through another reference, a string names a
// member, and a number is an element index. With a string, a third argument is the index inside
// that member: (base, "pos", 2) asks for element 2 of member pos.
int32_t DbgFn_RefFromBase(int argc, RValue* args, int32_t base) {
  if (argc == 1) return DebugOverlay_CreateElementRef(base, kDbgRefNoIndex);
  RValue* a1 = &args[1];
  // Must come before the general VALUE_REF test below, which rejects every ref value that reaches
  // it.
  if (DbgFn_IsRefOfType(a1, kRefTypeDbgRef)) {
    const int32_t index = DbgFn_Ref(args, 1);
    return index >= 0 ? DebugOverlay_CreateElementRefByIndexRef(base, index) : -1;
  }
  if (RValue_Kind(a1) == VALUE_REF) {
    Error_Show("argument 1 invalid handle, expecting dbgref got %s", RefType_Name(RefValue_TypeOf(a1->v64)));
    return -1;
  }
  if (RValue_Kind(a1) == VALUE_STRING) {
    const int32_t member = Variable_GetIdForName(QnGetString(args, 1));
    return DebugOverlay_CreateMemberRef(base, member, argc > 2 ? QnGetInt32(args, 2) : kDbgRefNoIndex);
  }
  int32_t index = QnGetInt32(args, 1);
  if (argc >= 3) {
    index = QnGetInt32(args, 2);
    if (index < 0) index = kDbgRefNoIndex;
  }
  return DebugOverlay_CreateElementRef(base, index);
}

}  // namespace

// Numbering starts over at 0, so the next stored function is written to "@@DbgRef0@@" again and
// replaces whatever that global still holds.
void DebugOverlay_ResetFunctionCounter() { g_DbgFunctions = DbgFunctionState(); }

// ---- References ------------------------------------------------------------------------------------

VL_DBG_BUILTIN(F_RefCreate) {
  if (argc < 1) {
    Error_Show("Unable to create a ref");
    return;
  }
  // Handled ahead of the test for two arguments, since a dbgref alone is a complete request, while
  // an object or instance also needs a variable.
  if (DbgFn_IsRefOfType(&args[0], kRefTypeDbgRef)) {
    const int32_t base = DbgFn_Ref(args, 0);
    if (base >= 0) DbgFn_ReturnRef(result, DbgFn_RefFromBase(argc, args, base));
    return;
  }
  QnObjectBase* target = nullptr;
  // A struct or instance value is used directly as the target; a number or an object or instance
  // reference is first resolved to an instance, with self and other as the context of the lookup.
  if (RValue_Kind(&args[0]) == VALUE_OBJECT) {
    target = args[0].pObj;
  } else {
    int32_t number = 0;
    if (RValue_Kind(&args[0]) == VALUE_REF) {
      const int32_t type = RefValue_TypeOf(args[0].v64);
      if (type != kRefTypeObject && type != kRefTypeInstance) {
        Error_Show("argument 0 invalid handle, expecting dbgref got %s", RefType_Name(type));
      }
      number = RefValue_IndexOf(args[0].v64);
    } else {
      number = QnGetInt32(args, 0);
    }
    target = Instance_FindFirst(self, other, number);
  }
  if (argc < 2) {
    Error_Show("Unable to create a ref");
    return;
  }
  int32_t variable = -1;
  std::string name;
  // Both the name and the variable id are needed to create the reference, so whichever one the
  // script gives is used to look up the other.
  if (RValue_Kind(&args[1]) == VALUE_STRING) {
    name = QnGetString(args, 1);
    variable = Variable_GetIdForName(name.c_str());
  } else {
    variable = QnGetInt32(args, 1);
    name = Variable_GetName(0, variable);
  }
  if (argc == 2) {
    if (target == nullptr) {
      Error_Show("Unable to create a ref");
      return;
    }
    DbgFn_ReturnRef(result, DebugOverlay_CreateRef(name.c_str(), target, variable, kDbgRefNoIndex));
    return;
  }
  // With a dbgref as third argument the index is named by a reference, not given as a number:
  // DebugOverlay_CreateRefByIndexRef receives that reference's table index. The last line of the
  // function takes a plain number as the index itself.
  if (RValue_Kind(&args[2]) == VALUE_REF) {
    const int32_t index = DbgFn_Ref(args, 2);
    if (index >= 0) DbgFn_ReturnRef(result, DebugOverlay_CreateRefByIndexRef(name.c_str(), target, variable, index));
    return;
  }
  DbgFn_ReturnRef(result, DebugOverlay_CreateRef(name.c_str(), target, variable, QnGetInt32(args, 2)));
}

// ---- Views and sections ----------------------------------------------------------------------------

VL_DBG_BUILTIN(F_DbgView) {
  if (argc < 1) return;
  const bool visible = argc > 1 ? QnGetBool(args, 1) : true;
  // An omitted position is passed as -1, an omitted size as 500 by 400. With the arguments ("a",
  // true, undefined, undefined, 200) the call gets x -1, y -1, width 200 and height 400.
  const int32_t x = DbgFn_Has(argc, args, 2) ? QnGetInt32(args, 2) : -1;
  const int32_t y = DbgFn_Has(argc, args, 3) ? QnGetInt32(args, 3) : -1;
  const int32_t w = DbgFn_Has(argc, args, 4) ? QnGetInt32(args, 4) : kDbgViewWidth;
  const int32_t h = DbgFn_Has(argc, args, 5) ? QnGetInt32(args, 5) : kDbgViewHeight;
  DbgFn_ReturnPointer(result, DebugOverlay_AddView(QnGetString(args, 0), visible, x, y, w, h));
}

VL_DBG_BUILTIN(F_DbgSection) {
  if (argc < 1) return;
  const bool open = DbgFn_Has(argc, args, 1) ? QnGetBool(args, 1) : true;
  DbgFn_ReturnPointer(result, DebugOverlay_AddSection(QnGetString(args, 0), open));
}

VL_DBG_BUILTIN(F_DbgViewDelete) {
  DbgFn_ReturnBool(result, DebugOverlay_DeleteView(static_cast<DBGView*>(DbgFn_Pointer(args, argc))));
}
VL_DBG_BUILTIN(F_DbgViewExists) {
  DbgFn_ReturnBool(result, DebugOverlay_ViewExists(static_cast<DBGView*>(DbgFn_Pointer(args, argc))));
}
VL_DBG_BUILTIN(F_DbgSetView) {
  DbgFn_ReturnBool(result, DebugOverlay_SetView(static_cast<DBGView*>(DbgFn_Pointer(args, argc))));
}
VL_DBG_BUILTIN(F_DbgSectionDelete) {
  DbgFn_ReturnBool(result, DebugOverlay_DeleteSection(static_cast<DBGSection*>(DbgFn_Pointer(args, argc))));
}
VL_DBG_BUILTIN(F_DbgSectionExists) {
  DbgFn_ReturnBool(result, DebugOverlay_SectionExists(static_cast<DBGSection*>(DbgFn_Pointer(args, argc))));
}
VL_DBG_BUILTIN(F_DbgSetSection) {
  DbgFn_ReturnBool(result, DebugOverlay_SetSection(static_cast<DBGSection*>(DbgFn_Pointer(args, argc))));
}
VL_DBG_BUILTIN(F_DbgControlDelete) {
  // Answers false even when the control was removed: scripts have always seen false here.
  DebugOverlay_DeleteControl(static_cast<DBGControl*>(DbgFn_Pointer(args, argc)));
  DbgFn_ReturnBool(result, false);
}
VL_DBG_BUILTIN(F_DbgControlExists) {
  DbgFn_ReturnBool(result, DebugOverlay_ControlExists(static_cast<DBGControl*>(DbgFn_Pointer(args, argc))));
}

// ---- Controls --------------------------------------------------------------------------------------

VL_DBG_BUILTIN(F_DbgSameLine) { DbgFn_ReturnControl(result, DebugOverlay_AddSameLine()); }

VL_DBG_BUILTIN(F_DbgButton) {
  if (argc < 2) return;
  const std::string label = QnGetString(args, 0);
  // Resolved before the size is read. If it gives -1, no button is made and result stays
  // untouched.
  const int32_t function = DbgFn_FunctionRef(&args[1], "argument 1 needs to be function");
  const int32_t w = DbgFn_Has(argc, args, 2) ? QnGetInt32(args, 2) : kDbgButtonWidth;
  const int32_t h = DbgFn_Has(argc, args, 3) ? QnGetInt32(args, 3) : kDbgButtonHeight;
  if (function >= 0) DbgFn_ReturnControl(result, DebugOverlay_AddButton(label.c_str(), function, w, h));
}

VL_DBG_BUILTIN(F_DbgSpriteButton) {
  if (argc < 3) return;
  const int32_t function = DbgFn_FunctionRef(&args[0], "argument 0 needs to be function");
  if (function < 0) return;
  // Reads the optional numbers. The two last ones are 32-bit masks carried through int32_t, and
  // the casts keep their bits: the fallback 0xFF000000 passes through as -16777216 and comes back
  // unchanged, and -1 becomes 0xFFFFFFFF.
  auto number = [&](int n, int32_t fallback) { return DbgFn_Has(argc, args, n) ? QnGetInt32(args, n) : fallback; };
  const int32_t sprite = DbgFn_Ref(args, 1);
  const int32_t frame = DbgFn_Ref(args, 2);
  DBGControl* c = DebugOverlay_AddSpriteButton(nullptr, function, sprite, frame, number(3, 0), number(4, 0), number(5, 0),
                                               number(6, 0), number(7, 0), number(8, 0),
                                               static_cast<uint32_t>(number(9, static_cast<int32_t>(kDbgSpriteBackground))),
                                               static_cast<uint32_t>(number(10, -1)));
  DbgFn_ReturnPointer(result, c);
}

// Calls make once for each reference named by argument 0, in array order, and returns the last
// control that was made. If references 3 and 5 are given and make answers null for 5, the script
// gets the control of 3; if nothing is made, result stays untouched. The script cannot reach the
// earlier controls through this result.
template <typename Make>
void DbgFn_EachRef(RValue& result, RValue* args, int argc, Make make) {
  if (argc < 1) return;
  DBGControl* last = nullptr;
  for (int32_t r : DbgFn_Refs(args, 0)) {
    if (DBGControl* c = make(r)) last = c;
  }
  DbgFn_ReturnControl(result, last);
}

VL_DBG_BUILTIN(F_DbgCheckbox) {
  const char* label = DbgFn_OptionalText(argc, args, 1);
  DbgFn_EachRef(result, args, argc, [&](int32_t r) { return DebugOverlay_AddCheckBox(label, r); });
}

VL_DBG_BUILTIN(F_DbgColour) {
  const char* label = DbgFn_OptionalText(argc, args, 1);
  DbgFn_EachRef(result, args, argc, [&](int32_t r) { return DebugOverlay_AddColour(label, r); });
}

VL_DBG_BUILTIN(F_DbgWatch) {
  const char* label = DbgFn_OptionalText(argc, args, 1);
  DbgFn_EachRef(result, args, argc, [&](int32_t r) { return DebugOverlay_AddWatch(label, r); });
}

VL_DBG_BUILTIN(F_DbgTextInput) {
  const char* label = DbgFn_OptionalText(argc, args, 1);
  const std::string kind = DbgFn_Has(argc, args, 2) ? QnGetString(args, 2) : "s";
  DbgFn_EachRef(result, args, argc, [&](int32_t r) { return DebugOverlay_AddTextInput(label, r, kind.c_str()); });
}

// Shared by the real and the integer slider, which differ only in the make function. Bounds and
// step are read once and apply to every slider that an array of references produces; an omitted
// step is passed as -1.
template <typename Make>
void DbgFn_Slider(RValue& result, RValue* args, int argc, Make make) {
  const double lo = DbgFn_Has(argc, args, 1) ? QnGetReal(args, 1) : kDbgSliderMinimum;
  const double hi = DbgFn_Has(argc, args, 2) ? QnGetReal(args, 2) : kDbgSliderMaximum;
  const std::string label = DbgFn_Has(argc, args, 3) ? QnGetString(args, 3) : "";
  const double step = DbgFn_Has(argc, args, 4) ? QnGetReal(args, 4) : -1.0;
  // Points into the local copy, which outlives the loop in DbgFn_EachRef. Null keeps an omitted
  // label apart from one the script did pass.
  const char* l = DbgFn_Has(argc, args, 3) ? label.c_str() : nullptr;
  DbgFn_EachRef(result, args, argc, [&](int32_t r) { return make(l, r, lo, hi, step); });
}

VL_DBG_BUILTIN(F_DbgSlider) { DbgFn_Slider(result, args, argc, DebugOverlay_AddSlider); }
VL_DBG_BUILTIN(F_DbgSliderInt) { DbgFn_Slider(result, args, argc, DebugOverlay_AddSliderInt); }

// Makes either live or fixed text. For an array or a dbgref, make gets a null label and a
// reference; for any other value it gets that value's text and reference -1, so "hp" becomes the
// label "hp". Any make passed here has to accept both forms.
template <typename Make>
void DbgFn_TextLike(RValue& result, RValue* args, int argc, Make make) {
  if (argc < 1) return;
  const uint32_t kind = RValue_Kind(&args[0]);
  if (kind == VALUE_ARRAY || DbgFn_IsRefOfType(&args[0], kRefTypeDbgRef)) {
    DbgFn_EachRef(result, args, argc, [&](int32_t r) { return make(nullptr, r); });
    return;
  }
  TextBuilderBlock text;
  text.AppendValue(&args[0]);
  DbgFn_ReturnControl(result, make(text.Text(), -1));
}

VL_DBG_BUILTIN(F_DbgText) { DbgFn_TextLike(result, args, argc, DebugOverlay_AddText); }

VL_DBG_BUILTIN(F_DbgTextSeparator) {
  const int32_t alignment = DbgFn_Has(argc, args, 1) ? QnGetInt32(args, 1) : 0;
  DbgFn_TextLike(result, args, argc,
                 [&](const char* label, int32_t r) { return DebugOverlay_AddTextSeparator(label, r, alignment); });
}

VL_DBG_BUILTIN(F_DbgSprite) {
  if (argc < 2) return;
  const char* label = DbgFn_OptionalText(argc, args, 2);
  const int32_t w = DbgFn_Has(argc, args, 3) ? QnGetInt32(args, 3) : -1;
  const int32_t h = DbgFn_Has(argc, args, 4) ? QnGetInt32(args, 4) : -1;
  // Two arrays are paired by position up to the shorter length: 3 sprites and 2 frames give at
  // most 2 controls. A pair with one bad half is skipped whole, so later pairs stay aligned. If
  // only one argument is an array, both are read as single references below.
  if (RValue_Kind(&args[0]) == VALUE_ARRAY && RValue_Kind(&args[1]) == VALUE_ARRAY) {
    const RefArray* sprites = args[0].pRefArray;
    const RefArray* frames = args[1].pRefArray;
    const int32_t n = sprites && frames ? std::min(sprites->length, frames->length) : 0;
    DBGControl* last = nullptr;
    for (int32_t i = 0; i < n; ++i) {
      const int32_t s = DbgFn_ValidRef(&sprites->items[i]), f = DbgFn_ValidRef(&frames->items[i]);
      if (s < 0 || f < 0) continue;
      if (DBGControl* c = DebugOverlay_AddSprite(label, s, f, w, h)) last = c;
    }
    DbgFn_ReturnControl(result, last);
    return;
  }
  const int32_t s = DbgFn_Ref(args, 0), f = DbgFn_Ref(args, 1);
  if (s >= 0 && f >= 0) DbgFn_ReturnControl(result, DebugOverlay_AddSprite(label, s, f, w, h));
}

VL_DBG_BUILTIN(F_DbgDropDown) {
  if (argc < 2) return;
  const bool valueArray = RValue_Kind(&args[1]) == VALUE_ARRAY && args[1].pRefArray != nullptr;
  std::string label;
  bool hasLabel = false;
  if (argc >= 4 && DbgFn_Has(argc, args, 3)) label = QnGetString(args, 3), hasLabel = true;
  const RefArray* labels = nullptr;
  // The third argument is either the label array or the control's own label. As text it wins over
  // a label in the fourth argument; when it is an array or undefined, the fourth argument's label
  // stands. A label array is accepted only together with a value array.
  if (argc >= 3) {
    if (RValue_Kind(&args[2]) == VALUE_ARRAY) {
      if (!valueArray) Error_Show("dbg_drop_down :: when value array is not provided, label array is not supported.");
      else labels = args[2].pRefArray;
    } else if (DbgFn_Has(argc, args, 2)) {
      label = QnGetString(args, 2);
      hasLabel = true;
    }
  }
  const char* l = hasLabel ? label.c_str() : nullptr;
  if (!valueArray) {
    // Without a value array the choices come as a single string, which is passed on unsplit.
    const std::string choices = QnGetString(args, 1);
    DbgFn_EachRef(result, args, argc, [&](int32_t r) { return DebugOverlay_AddDropDown(l, r, choices.c_str()); });
    return;
  }
  const RefArray* values = args[1].pRefArray;
  // Every choice needs a text: the ones the label array does not cover show their value's text.
  std::vector<std::string> names;
  // The value array sets the number of choices. With 3 values and 2 labels the names are both
  // labels and then the text of the third value; labels beyond the last value are ignored.
  for (int32_t i = 0; i < values->length; ++i) {
    TextBuilderBlock text;
    text.AppendValue(labels != nullptr && i < labels->length ? &labels->items[i] : &values->items[i]);
    names.emplace_back(text.Text());
  }
  std::vector<const char*> pointers;
  // Collected only after names is complete, because growing that vector can move its strings and
  // leave earlier c_str() pointers dangling. names must also stay unchanged until the calls below
  // are done.
  for (const std::string& n : names) pointers.push_back(n.c_str());
  DbgFn_EachRef(result, args, argc, [&](int32_t r) {
    return DebugOverlay_AddDropDownValues(l, r, values->length, pointers.data(), values->items);
  });
}

VL_DBG_BUILTIN(F_DbgAddFontGlyphs) {
  if (argc < 1) return;
  const std::string file = QnGetString(args, 0);
  const int32_t size = DbgFn_Has(argc, args, 1) ? QnGetInt32(args, 1) : kDbgFontSize;
  const int32_t range = DbgFn_Has(argc, args, 2) ? QnGetInt32(args, 2) : -1;
  uint32_t bytes = 0;
  uint8_t* data = nullptr;
  // The save area is asked first, so a file there takes precedence over a bundled one of the same
  // name. If neither has it, or reading gives null, the call ends without adding glyphs.
  if (LoadSave_SaveFileExists(file.c_str())) data = LoadSave_ReadSaveFile(file.c_str(), &bytes);
  else if (LoadSave_FileExists(file.c_str())) data = LoadSave_ReadBundleFile(file.c_str(), &bytes);
  if (data == nullptr) return;
  DebugOverlay_AddFontGlyphs(data, static_cast<int32_t>(bytes), size, range);
}

// ---- Queries ---------------------------------------------------------------------------------------

VL_DBG_BUILTIN(F_DbgGetGamepadInput) {
  RValue_Free(&result);
  double answer = -1.0;
  // Three answers: -1 when overlayGamepad is off, -3 when it is on but the index is -1, and
  // otherwise the index itself, so 0 or more means a particular gamepad.
  if (g_Misc.overlayGamepad) answer = g_Misc.overlayGamepadIndex == -1 ? -3.0 : g_Misc.overlayGamepadIndex;
  RValue_InitReal(&result, answer);
}

VL_DBG_BUILTIN(F_IsMouseOverDebugOverlay) { DbgFn_ReturnBool(result, DebugOverlay_WantsMouse()); }
VL_DBG_BUILTIN(F_IsKeyboardUsedDebugOverlay) { DbgFn_ReturnBool(result, DebugOverlay_WantsKeyboard()); }
