// Function_Object: the object, path, timeline and script built-ins (see the header).
#include "Files/Function/Function_Object.h"

#include <memory>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_CallFrame.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/ObjectModel.h"
#include "Files/Function/Function_Method.h"
#include "Files/Function/Function_ResourceResult.h"
#include "Files/Object/Object.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"
#include "Files/Script/Script_Table.h"
#include "Files/Sprite/Asset_Lookup.h"
#include "Files/Time/TimeLine.h"

// ---- Constants -------------------------------------------------------------------------------

namespace {

// script_execute_ext keeps this many argument copies on the stack before it allocates.
constexpr int32_t kScriptExecuteStackArgs = 128;
// Shared fallback text: F_ObjectGetName answers it for a missing object, F_ScriptGetName for a
// negative id.
constexpr const char* kObjectUndefinedName = "<undefined>";

// ---- File-local helpers ----------------------------------------------------------------------

// The three reading modes of an asset argument.
enum class AssetRead { kChecked, kRangeSilent, kSilent };

// The one place where an AssetRead mode becomes the two trailing flags of QnGetRef. A null or
// existence test is still up to the caller, since only an index comes back.
int32_t ObjectFn_ReadRef(RValue* args, int n, int32_t type, int32_t count, AssetRead mode) {
  // kChecked passes false, false; kRangeSilent passes true, false; kSilent passes true, true. The
  // first flag is therefore set for both silent modes and the second for kSilent alone.
  return QnGetRef(args, n, type, count, nullptr, mode != AssetRead::kChecked, mode == AssetRead::kSilent);
}

// Turns args[0] into an object definition. The callers below test the pointer for null before they
// use it.
CObject* ObjectFn_Object(RValue* args, AssetRead mode = AssetRead::kChecked) {
  return Object_Find(ObjectFn_ReadRef(args, 0, kRefTypeObject, g_ObjectCount, mode));
}

CPath* ObjectFn_Path(RValue* args, int n = 0) {
  return Path_Get(ObjectFn_ReadRef(args, n, kRefTypePath, Path_GetCount(), AssetRead::kChecked));
}

CTimeLine* ObjectFn_TimeLine(RValue* args) {
  return TimeLine_Get(ObjectFn_ReadRef(args, 0, kRefTypeTimeline, TimeLine_GetCount(), AssetRead::kChecked));
}

// Shared body of the solid, visible and persistent setters. args[1] is read only once the object
// is found, and only the bits in flag change, so the other flags keep their values.
void ObjectFn_SetFlag(RValue* args, uint32_t flag) {
  CObject* object = ObjectFn_Object(args);
  if (object == nullptr) return;
  if (QnGetBool(args, 1))
    object->flags |= flag;
  else
    object->flags &= ~flag;
}

// A missing object answers 0, the same as an object whose flag is clear, so a script that must
// tell them apart has to ask F_ObjectExists first.
void ObjectFn_GetFlag(RValue& result, RValue* args, uint32_t flag) {
  const CObject* object = ObjectFn_Object(args);
  RValue_SetReal(&result, object != nullptr && (object->flags & flag) != 0 ? 1.0 : 0.0);
}

// The function id of the first argument of the execute built-ins: a method gives its function,
// anything else is a script id or reference (range-silent).
int32_t ScriptFn_FunctionId(RValue* args) {
  if (RValue_Kind(&args[0]) == VALUE_OBJECT) return Method_GetFunctionIndex(&args[0]);
  return QnGetRef(args, 0, kRefTypeScript, Script_GetCount(), nullptr, true, false);
}

// Calls a built-in or a script by id with the arguments, the pending-new counter at 1 so that the
// function may be a constructor; the counter is put back on every way out.
void ScriptFn_Call(RValue& result, QnObjectBase* self, QnObjectBase* other, int32_t id, int argc, RValue* args) {
  // Put back also when the call ends by a script exception: a counter left raised would let the
  // next direct constructor call pass unreported.
  ScopedRestore<int32_t> pendingNew(g_PendingNewCount, 1);
  // The unsigned casts send negative ids past this branch: -1 becomes 4294967295, which is not
  // below the base, and then the next test reports it. An id from Function_GetCount() up to the
  // script base is reported there too.
  if (static_cast<uint32_t>(id) < static_cast<uint32_t>(kAssetScriptIdBase) && id < Function_GetCount()) {
    // A built-in writes straight into the caller's result, while the script branch below goes
    // through a temporary.
    Script_Call(id, self, other, argc, &result, args);
  } else if (id < kAssetScriptIdBase || !Script_Exists(id)) {
    Error_Show("Trying to execute non-existing script.");
  } else {
    // Holds the script's return value until the call is over. The destructor releases it on a
    // normal return and also when an exception unwinds through the call.
    struct Answer {
      RValue value{};
      Answer() { RValue_InitUndefined(&value); }
      ~Answer() { RValue_FreeNoExcept(&value); }
    } answer;
    Script_Call(id, self, other, argc, &answer.value, args);
    // Reached only when the call returns normally, so an exception leaves the caller's result as
    // it was. The assignment must come before answer goes out of scope, because its destructor
    // frees the value.
    RValue_Assign(&result, &answer.value);
  }
}

}  // namespace

// ---- Objects ---------------------------------------------------------------------------------

void F_ObjectExists(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  const int32_t index = ObjectFn_ReadRef(args, 0, kRefTypeObject, g_ObjectCount, AssetRead::kSilent);
  // Answers a boolean value, while the path, timeline and script existence checks answer the reals
  // 1 and 0.
  RValue_SetBool(&result, Object_Exists(index));
}

void F_ObjectGetName(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  const int32_t index = ObjectFn_ReadRef(args, 0, kRefTypeObject, g_ObjectCount, AssetRead::kRangeSilent);
  // The name is asked for only when the object exists, and a null name is replaced as well, so the
  // string built below never starts from a null pointer.
  const char* name = Object_Exists(index) ? Object_GetName(index) : nullptr;
  ResourceResult_MakeString(result, name != nullptr ? name : kObjectUndefinedName);
}

void F_ObjectGetSprite(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  const CObject* object = ObjectFn_Object(args);
  // A missing object still yields a sprite reference, with index -1, so the kind of the result
  // does not depend on the lookup.
  ResourceResult_MakeRef(result, kRefTypeSprite, object != nullptr ? object->spriteIndex : -1);
}

void F_ObjectGetMask(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  const CObject* object = ObjectFn_Object(args);
  ResourceResult_MakeRef(result, kRefTypeSprite, object != nullptr ? object->maskIndex : -1);
}

void F_ObjectGetParent(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  const CObject* object = ObjectFn_Object(args);
  ResourceResult_MakeRef(result, kRefTypeObject, object != nullptr ? object->parentIndex : -1);
}

void F_ObjectGetSolid(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  ObjectFn_GetFlag(result, args, kObjectFlagSolid);
}

void F_ObjectGetVisible(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  ObjectFn_GetFlag(result, args, kObjectFlagVisible);
}

void F_ObjectGetPersistent(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  ObjectFn_GetFlag(result, args, kObjectFlagPersistent);
}

void F_ObjectGetPhysics(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  const CObject* object = ObjectFn_Object(args);
  // Physics use is a field of its own and not a bit in flags, which is why this does not go
  // through ObjectFn_GetFlag.
  RValue_SetReal(&result, object != nullptr && object->usesPhysics ? 1.0 : 0.0);
}

// Walks up the parent chain comparing indexes. With 5 a child of 3 and 3 a child of 1, asking for
// 5 and 1 first compares 3, moves to object 3, then matches 1 and answers 1. The walk starts at
// the parent, so an object does not count as its own ancestor merely by being named twice.
void F_ObjectIsAncestor(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  // Set before anything can return, so a missing object, the end of the chain and a looping chain
  // all answer 0.
  RValue_SetReal(&result, 0);
  const CObject* object = ObjectFn_Object(args);
  if (object == nullptr) return;
  const int32_t wanted = ObjectFn_ReadRef(args, 1, kRefTypeObject, g_ObjectCount, AssetRead::kChecked);
  // Each step moves to a parent; a chain longer than the table has a loop and ends the walk.
  for (int32_t steps = 0; steps <= g_ObjectCount; ++steps) {
    const int32_t parent = object->parentIndex;
    if (parent == wanted) {
      RValue_SetReal(&result, 1);
      return;
    }
    // A parent index without a definition gives null here, which is the normal end of the chain.
    object = Object_Find(parent);
    if (object == nullptr) return;
  }
}

void F_ObjectSetSprite(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  CObject* object = ObjectFn_Object(args);
  // The number is stored as read, without a lookup in the sprite table, so -1 can be written and
  // F_ObjectGetSprite then gives it back.
  if (object != nullptr) object->spriteIndex = QnGetInt32(args, 1);
}

void F_ObjectSetMask(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  CObject* object = ObjectFn_Object(args);
  if (object != nullptr) object->maskIndex = QnGetInt32(args, 1);
}

void F_ObjectSetSolid(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  ObjectFn_SetFlag(args, kObjectFlagSolid);
}

void F_ObjectSetVisible(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  ObjectFn_SetFlag(args, kObjectFlagVisible);
}

void F_ObjectSetPersistent(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  ObjectFn_SetFlag(args, kObjectFlagPersistent);
}

// ---- Paths -----------------------------------------------------------------------------------

void F_PathExists(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  const int32_t index = ObjectFn_ReadRef(args, 0, kRefTypePath, Path_GetCount(), AssetRead::kSilent);
  RValue_SetReal(&result, Path_Exists(index) ? 1.0 : 0.0);
}

void F_PathGetName(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  const int32_t index = ObjectFn_ReadRef(args, 0, kRefTypePath, Path_GetCount(), AssetRead::kRangeSilent);
  // The index goes straight to Path_GetName, so the text for a missing path is that function's
  // choice; kObjectUndefinedName is not used here.
  ResourceResult_MakeString(result, Path_GetName(index));
}

// Defines one getter per use. The expression is pasted in after the null test and relies on the
// names path and args from this body, so further arguments are read only when the path exists.
// Renaming either one breaks the uses below.
#define VL_PATH_GETTER(fn, expr, missing)                                      \
  void fn(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {   \
    const CPath* path = ObjectFn_Path(args);                                   \
    RValue_SetReal(&result, path != nullptr ? static_cast<double>(expr) : missing); \
  }

// The last argument is the answer for a missing path: -1, except for F_PathGetClosed, which gives
// 0 as for an open path. For coordinates, -1 can also be a real value, so it does not prove that
// the path is missing.
VL_PATH_GETTER(F_PathGetLength, path->GetLength(), -1.0)
VL_PATH_GETTER(F_PathGetKind, path->GetKind(), -1.0)
VL_PATH_GETTER(F_PathGetClosed, path->IsClosed() ? 1 : 0, 0.0)
VL_PATH_GETTER(F_PathGetPrecision, path->GetPrecision(), -1.0)
VL_PATH_GETTER(F_PathGetNumber, path->GetCount(), -1.0)
VL_PATH_GETTER(F_PathGetPointX, path->GetPoint(QnGetInt32(args, 1)).x, -1.0)
VL_PATH_GETTER(F_PathGetPointY, path->GetPoint(QnGetInt32(args, 1)).y, -1.0)
VL_PATH_GETTER(F_PathGetPointSpeed, path->GetPoint(QnGetInt32(args, 1)).speed, -1.0)
VL_PATH_GETTER(F_PathGetX, Path_GetX(path, QnGetFloat(args, 1)), -1.0)
VL_PATH_GETTER(F_PathGetY, Path_GetY(path, QnGetFloat(args, 1)), -1.0)
VL_PATH_GETTER(F_PathGetSpeed, path->GetSpeed(QnGetFloat(args, 1)), -1.0)

#undef VL_PATH_GETTER

#define VL_PATH_EDITOR(fn, call)                                             \
  void fn(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) {        \
    CPath* path = ObjectFn_Path(args);                                       \
    if (path != nullptr) path->call;                                         \
  }

VL_PATH_EDITOR(F_PathSetKind, SetKind(QnGetInt32(args, 1)))
VL_PATH_EDITOR(F_PathSetClosed, SetClosed(QnGetBool(args, 1)))
VL_PATH_EDITOR(F_PathSetPrecision, SetPrecision(QnGetInt32(args, 1)))
VL_PATH_EDITOR(F_PathAddPoint, AddPoint(QnGetFloat(args, 1), QnGetFloat(args, 2), QnGetFloat(args, 3)))
VL_PATH_EDITOR(F_PathInsertPoint,
               InsertPoint(QnGetInt32(args, 1), QnGetFloat(args, 2), QnGetFloat(args, 3), QnGetFloat(args, 4)))
VL_PATH_EDITOR(F_PathChangePoint,
               ChangePoint(QnGetInt32(args, 1), QnGetFloat(args, 2), QnGetFloat(args, 3), QnGetFloat(args, 4)))
VL_PATH_EDITOR(F_PathDeletePoint, DeletePoint(QnGetInt32(args, 1)))
VL_PATH_EDITOR(F_PathClearPoints, ClearPoints())
VL_PATH_EDITOR(F_PathReverse, Reverse())
VL_PATH_EDITOR(F_PathMirror, Mirror())
VL_PATH_EDITOR(F_PathFlip, Flip())
VL_PATH_EDITOR(F_PathRotate, Rotate(QnGetFloat(args, 1)))
VL_PATH_EDITOR(F_PathRescale, Scale(QnGetFloat(args, 1), QnGetFloat(args, 2)))
VL_PATH_EDITOR(F_PathShift, Shift(QnGetFloat(args, 1), QnGetFloat(args, 2)))

#undef VL_PATH_EDITOR

void F_PathAdd(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  ResourceResult_MakeRef(result, kRefTypePath, Path_Add());
}

void F_PathDuplicate(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  const int32_t index = ObjectFn_ReadRef(args, 0, kRefTypePath, Path_GetCount(), AssetRead::kChecked);
  // The result is 0 unless the path exists; it is set first so that the error return below leaves
  // a defined value.
  RValue_SetReal(&result, 0);
  if (!Path_Exists(index)) {
    Error_Show("Trying to duplicate non-existing path.");
    return;
  }
  // Answers the index as a plain real, whereas F_PathAdd wraps its index in a path reference.
  RValue_SetReal(&result, Path_Duplicate(index));
}

void F_PathAssign(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  const int32_t target = ObjectFn_ReadRef(args, 0, kRefTypePath, Path_GetCount(), AssetRead::kChecked);
  const int32_t source = ObjectFn_ReadRef(args, 1, kRefTypePath, Path_GetCount(), AssetRead::kChecked);
  // Neither index is tested here: Path_Assign decides whether the copy can be made, and one
  // message covers each way it can fail.
  if (!Path_Assign(target, source)) Error_Show("Error assigning a path.");
}

void F_PathAppend(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  CPath* target = ObjectFn_Path(args, 0);
  CPath* source = ObjectFn_Path(args, 1);
  // Both paths are looked up before this test, and when both are missing only the target is
  // reported.
  if (target == nullptr) {
    Error_Show("Appending to non-existing path.");
  } else if (source == nullptr) {
    Error_Show("Appending a non-existing path.");
  } else {
    // Both arguments may name the same path, in which case Append is handed the very object it is
    // called on.
    target->Append(*source);
  }
}

void F_PathDelete(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  const int32_t index = ObjectFn_ReadRef(args, 0, kRefTypePath, Path_GetCount(), AssetRead::kChecked);
  RValue_SetReal(&result, 0);
  if (!Path_Exists(index)) {
    Error_Show("Trying to delete non-existing path.");
    return;
  }
  // A 0 can mean that the path was missing or that Path_Delete refused, but only the first case
  // shows a message.
  RValue_SetReal(&result, Path_Delete(index) ? 1.0 : 0.0);
}

// ---- Timelines -------------------------------------------------------------------------------

void F_TimelineExists(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  const int32_t index = ObjectFn_ReadRef(args, 0, kRefTypeTimeline, TimeLine_GetCount(), AssetRead::kSilent);
  RValue_SetReal(&result, TimeLine_Exists(index) ? 1.0 : 0.0);
}

void F_TimelineGetName(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  const int32_t index = ObjectFn_ReadRef(args, 0, kRefTypeTimeline, TimeLine_GetCount(), AssetRead::kRangeSilent);
  ResourceResult_MakeString(result, TimeLine_GetName(index));
}

void F_TimelineAdd(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  ResourceResult_MakeRef(result, kRefTypeTimeline, TimeLine_Add());
}

void F_TimelineDelete(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  const int32_t index = ObjectFn_ReadRef(args, 0, kRefTypeTimeline, TimeLine_GetCount(), AssetRead::kChecked);
  RValue_SetReal(&result, 0);
  if (!TimeLine_Exists(index)) {
    Error_Show("Trying to delete non-existing timeline.");
    return;
  }
  RValue_SetReal(&result, TimeLine_Delete(index) ? 1.0 : 0.0);
}

void F_TimelineMomentClear(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  CTimeLine* timeline = ObjectFn_TimeLine(args);
  if (timeline != nullptr) timeline->DeleteMoment(QnGetInt32(args, 1));
}

void F_TimelineClear(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  CTimeLine* timeline = ObjectFn_TimeLine(args);
  if (timeline != nullptr) timeline->Clear();
}

void F_TimelineMomentAddScript(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  CTimeLine* timeline = ObjectFn_TimeLine(args);
  if (timeline == nullptr) return;
  const int32_t step = QnGetInt32(args, 1);
  // A callable object gives its function index; anything else, a non-callable object included, is
  // read as a number.
  const int32_t script =
      RValue_Kind(&args[2]) == VALUE_OBJECT && JS_IsCallable(&args[2]) ? Method_GetFunctionIndex(&args[2]) : QnGetInt32(args, 2);
  // A negative find result means that no moment sits at this step. Once one does, a further call
  // for the same step replaces its script instead of inserting a second moment.
  if (timeline->FindMoment(step) < 0)
    timeline->InsertMomentScript(step, script);
  else
    timeline->SetMomentScript(step, script);
}

void F_TimelineSize(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  const CTimeLine* timeline = ObjectFn_TimeLine(args);
  // -1 marks a missing timeline, which keeps it apart from an empty one with 0 moments.
  RValue_SetReal(&result, timeline != nullptr ? timeline->GetMomentCount() : -1);
}

void F_TimelineMaxMoment(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  const CTimeLine* timeline = ObjectFn_TimeLine(args);
  if (timeline == nullptr) {
    RValue_SetReal(&result, -1);
    return;
  }
  const int32_t n = timeline->GetMomentCount();
  // Takes the step of the last entry as the highest, which holds only while the moments are kept
  // in ascending step order. With steps 0, 10 and 45, n is 3 and entry 2 gives 45. An empty
  // timeline answers 0, the same as one whose only moment is at step 0.
  RValue_SetReal(&result, n > 0 ? timeline->GetMomentStep(n - 1) : 0);
}

// ---- Scripts ---------------------------------------------------------------------------------

void F_ScriptExists(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  // The flags true, true are those of AssetRead::kSilent, so asking about an unknown script is not
  // treated as an error.
  const int32_t id = QnGetRef(args, 0, kRefTypeScript, Script_GetCount(), nullptr, true, true);
  RValue_SetReal(&result, id >= 0 && Script_Exists(id) ? 1.0 : 0.0);
}

void F_ScriptGetName(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  if (RValue_Kind(&args[0]) == VALUE_OBJECT && JS_IsCallable(&args[0])) {
    const char* name = Asset_GetName(Method_GetFunctionIndex(&args[0]), kAssetKindScript);
    // When the function has no asset name, result is left untouched and the return below still
    // ends the call.
    if (name != nullptr) ResourceResult_MakeString(result, name);
    return;
  }
  const int32_t id = QnGetRef(args, 0, kRefTypeScript, Script_GetCount(), nullptr, true, false);
  const char* name = kObjectUndefinedName;
  // The number alone picks the source of the name: ids from the base upward are scripts, 0 up to
  // the base are built-ins, and negative ids keep the undefined text.
  if (id >= kAssetScriptIdBase) {
    name = Script_GetName(id);
  } else if (id >= 0) {
    const BuiltinFunctionEntry* entry = Function_GetEntry(id);
    name = entry != nullptr ? entry->name : "<unknown>";
  }
  ResourceResult_MakeString(result, name);
}

void F_ScriptExecute(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  if (argc < 1) {
    Error_Show("Trying to execute non-existing script.");
    return;
  }
  // The callee is dropped from the argument list: with a function, 10 and 20, argc is 3 and the
  // call receives 2 arguments, starting at 10.
  ScriptFn_Call(result, self, other, ScriptFn_FunctionId(args), argc - 1, args + 1);
}

void F_ScriptExecuteExt(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  const RefArray* array = argc >= 2 && RValue_Kind(&args[1]) == VALUE_ARRAY ? args[1].pRefArray : nullptr;
  // A missing or empty array counts as length 0, so the range checks below need no null test of
  // their own.
  const int32_t length = array != nullptr && array->items != nullptr ? array->length : 0;
  int64_t first = 0;
  int64_t count = length;
  if (argc >= 3) {
    const int32_t offset = QnGetInt32(args, 2);
    // An offset equal to the length is allowed and passes no arguments.
    if (offset < 0 || offset > length) {
      Error_Show("array base offset %d is out of range 0..%d", offset, length);
      return;
    }
    first = offset;
    count = length - offset;
  }
  if (argc >= 4) {
    const int32_t limit = QnGetInt32(args, 3);
    // The limit can only shorten the range, and a negative one passes nothing. For 5 items and
    // offset 2, count is 3; a limit of 2 passes items 2 and 3, while a limit of 10 leaves count at
    // 3.
    if (limit < count) count = limit < 0 ? 0 : limit;
  }
  // This comes after the offset check, so a non-array with offset 1 is reported as out of range
  // 0..0. With only the function given, the call goes ahead without arguments.
  if (argc >= 2 && RValue_Kind(&args[1]) != VALUE_ARRAY) {
    Error_Show("script_execute_ext : argument 2 is not an array");
    return;
  }
  // Must stay ahead of ScriptFn_FunctionId, which reads args[0] without looking at argc.
  if (argc < 1) {
    Error_Show("Trying to execute non-existing script.");
    return;
  }
  const int32_t id = ScriptFn_FunctionId(args);
  // Counted copies: the callee may change the array while it runs. Released on every way out,
  // a script exception out of the call included.
  struct Copies {
    RValue onStack[kScriptExecuteStackArgs];
    std::unique_ptr<RValue[]> onHeap;
    RValue* values = onStack;
    int64_t made = 0;
    // Frees only the first made entries, as later slots were never set up. The body runs before
    // onHeap is destroyed, so values still points at live storage.
    ~Copies() {
      for (int64_t i = 0; i < made; ++i) RValue_FreeNoExcept(&values[i]);
    }
  } copies;
  // Exactly 128 arguments still fit on the stack; 129 move all of them to the heap, never a split
  // between the two.
  if (count > kScriptExecuteStackArgs) {
    copies.onHeap = std::make_unique<RValue[]>(static_cast<size_t>(count));
    copies.values = copies.onHeap.get();
  }
  for (int64_t i = 0; i < count; ++i) {
    RValue_InitUndefined(&copies.values[i]);
    // A null array gives a count of 0, so this line is never reached without items.
    RValue_CopyConstruct(&copies.values[i], &array->items[first + i]);
    // Raised only after the copy is complete, so the destructor never frees a half-made entry.
    copies.made = i + 1;
  }
  // count never exceeds the array's int32 length, so the narrowing cast loses nothing. The copies
  // stay alive until the call has returned.
  ScriptFn_Call(result, self, other, id, static_cast<int>(count), copies.values);
}
