// Function_Motion: motion, path and motion-planning built-ins (see the header).
#include "Files/Function/Function_Motion.h"

#include <cmath>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_ArgPad.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Instance_Planning.h"
#include "Files/Object/MPGrid.h"
#include "Files/Object/ObjectInstanceList.h"
#include "Files/Path/Path_Main.h"
#include "Files/Run/Run_Command.h"

namespace {

// Reported by Motion_PathArg, which the four mp_*_path bodies share, so a bad path index gives the
// same text whichever of them was called.
constexpr const char* kMissingPath = "Trying to assign to a non-existing path.";

// The kind is tested before the cast because self can be null or an object that is not an
// instance, and a static_cast would not notice. Callers choose what null means: the motion_* and
// path_* bodies report it and stop, while the planners answer false without a message.
CInstance* Motion_Instance(QnObjectBase* self) {
  return self != nullptr && self->objectKind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(self) : nullptr;
}

// Releases what the result held before writing the number over it; a string or array left there
// would otherwise lose its holder. The flags are cleared last, so none of an earlier value's flags
// stay on the new number.
void Motion_SetReal(RValue& result, double v) {
  RValue_Free(&result);
  RValue_InitReal(&result, v);
  result.flags = 0;
}

// Truth goes back to the script as the real 1.0 or 0.0, not as a value of a boolean kind.
void Motion_SetBool(RValue& result, bool truth) { Motion_SetReal(result, truth ? 1.0 : 0.0); }

// The path argument of a path builder; null after the report when it names no path.
CPath* Motion_PathArg(RValue* args) {
  // Reads argument 0 only, so it fits just those built-ins whose first argument is the path. A
  // caller that gets null returns at once without writing its result, and must not report again.
  CPath* path = Path_Get(QnGetInt32(args, 0));
  if (path == nullptr) Error_Show("%s", kMissingPath);
  return path;
}

}  // namespace

// ---- Motion ----------------------------------------------------------------------------------------

void F_MoveSnap(RValue&, QnObjectBase* self, QnObjectBase*, int argc, RValue* args) {
  // The pad is declared in the body's own scope because args may point into it after the next
  // line. It has to outlive the last read of args, so moving it into a smaller block would leave
  // args dangling. The same pair of lines opens nearly every body here.
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 2, &pad);
  Command_MoveSnap(self, QnGetFloat(args, 0), QnGetFloat(args, 1));
}

// Two switches come first and a distance last, so the third argument is read as a float while the
// others are read as truth values.
void F_MoveWrap(RValue&, QnObjectBase* self, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 3, &pad);
  Command_MoveWrap(self, QnGetBool(args, 0), QnGetBool(args, 1), QnGetFloat(args, 2));
}

void F_MoveTowardsPoint(RValue&, QnObjectBase* self, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 3, &pad);
  Command_MoveTowardsPoint(self, QnGetFloat(args, 0), QnGetFloat(args, 1), QnGetFloat(args, 2));
}

// Four built-ins read the same two floats and differ only in the command they call and in the
// fixed last flag. That flag is false for the "solid" names and true for the "all" names, so a
// script never passes it itself.
#define MOTION_PROBE(fn, command, all)                                                        \
  void fn(RValue&, QnObjectBase* self, QnObjectBase*, int argc, RValue* args) {               \
    ArgPad pad;                                                                               \
    args = Function_ArgsAtLeast(args, argc, 2, &pad);                                         \
    command(self, QnGetFloat(args, 0), QnGetFloat(args, 1), all);                             \
  }
MOTION_PROBE(F_MoveContactSolid, Command_MoveContact, false)
MOTION_PROBE(F_MoveContactAll, Command_MoveContact, true)
MOTION_PROBE(F_MoveOutsideSolid, Command_MoveOutside, false)
MOTION_PROBE(F_MoveOutsideAll, Command_MoveOutside, true)
#undef MOTION_PROBE

void F_MoveBounceSolid(RValue&, QnObjectBase* self, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  Command_MoveBounce(self, QnGetBool(args, 0), false);
}

// Twin of F_MoveBounceSolid: argument 0 has the same meaning in both, and only the fixed flag
// differs.
void F_MoveBounceAll(RValue&, QnObjectBase* self, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  Command_MoveBounce(self, QnGetBool(args, 0), true);
}

void F_MotionSet(RValue&, QnObjectBase* self, QnObjectBase*, int argc, RValue* args) {
  // The caller is checked before any argument is read, so a call from a struct reports its error
  // and changes nothing.
  CInstance* i = Motion_Instance(self);
  if (i == nullptr) {
    Error_Show("motion_set() can only be called from an instance\n");
    return;
  }
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 2, &pad);
  // The speed field is written directly, which leaves the horizontal and vertical parts as they
  // were. ComputeHVFromSpeed must therefore come last, once both direction and speed hold their
  // new values; called earlier, it would work from the old speed.
  i->SetDirection(QnGetFloat(args, 0));
  i->speed = QnGetFloat(args, 1);
  i->ComputeHVFromSpeed();
}

void F_MotionAdd(RValue&, QnObjectBase* self, QnObjectBase*, int argc, RValue* args) {
  CInstance* i = Motion_Instance(self);
  if (i == nullptr) {
    Error_Show("motion_add() can only be called from an instance\n");
    return;
  }
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 2, &pad);
  // Combines with the motion the instance already has, where motion_set replaces it. No field is
  // written here, so AddMotion has to leave speed, direction and their parts in agreement.
  i->AddMotion(QnGetFloat(args, 0), QnGetFloat(args, 1));
}

// ---- Paths -----------------------------------------------------------------------------------------

void F_PathStart(RValue&, QnObjectBase* self, QnObjectBase*, int argc, RValue* args) {
  CInstance* i = Motion_Instance(self);
  if (i == nullptr) {
    Error_Show("path_start :: function cannot be called from outside the scope of an instance");
    return;
  }
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 4, &pad);
  // The index is read as a path reference and checked against the current path count, unlike the
  // planners below, which take a plain integer and look the path up themselves.
  const int32_t path = QnGetRef(args, 0, kRefTypePath, Path_GetCount(), nullptr, false, false);
  const float speed = QnGetFloat(args, 1);
  const int32_t endAction = QnGetInt32(args, 2);
  const bool absolute = QnGetBool(args, 3);
  // StartPath takes its fifth argument in the opposite sense to the script's: it wants "relative".
  // A script passing absolute = true sends false here, and absolute = false sends true. The end
  // action is the script's third argument but goes last.
  i->StartPath(path, speed, 1.0f, 0.0f, !absolute, endAction);
}

void F_PathEnd(RValue&, QnObjectBase* self, QnObjectBase*, int, RValue*) {
  CInstance* i = Motion_Instance(self);
  if (i == nullptr) {
    Error_Show("path_end :: function cannot be called from outside the scope of an instance");
    return;
  }
  // Ending a path is starting path -1 at speed 0, so both built-ins go through StartPath and the
  // instance's path state is changed in one place.
  i->StartPath(-1, 0.0f, 1.0f, 0.0f, false, 0);
}

// ---- Local planners ----------------------------------------------------------------------------------

void F_MpLinearStep(RValue& result, QnObjectBase* self, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 4, &pad);
  CInstance* i = Motion_Instance(self);
  // With no instance the && stops before LinearStep, so the remaining arguments are not read and
  // the answer is 0. This form looks at kTargetAll and lets argument 3 choose the last flag.
  const bool reached = i != nullptr && i->LinearStep(QnGetFloat(args, 0), QnGetFloat(args, 1), QnGetFloat(args, 2),
                                                     kTargetAll, QnGetBool(args, 3));
  Motion_SetBool(result, reached);
}

void F_MpLinearStepObject(RValue& result, QnObjectBase* self, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 4, &pad);
  CInstance* i = Motion_Instance(self);
  // Here argument 3 names the target, and the last flag is fixed to true. The same split holds for
  // each pair below: the plain form fixes the target, the object form fixes the flag.
  const bool reached = i != nullptr && i->LinearStep(QnGetFloat(args, 0), QnGetFloat(args, 1), QnGetFloat(args, 2),
                                                     QnGetInt32(args, 3), true);
  Motion_SetBool(result, reached);
}

void F_MpLinearPath(RValue& result, QnObjectBase* self, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 5, &pad);
  // The path is looked up before the instance is, so the two failures differ: a missing path is
  // reported and leaves the result as it came in, while a missing instance gives 0 silently.
  CPath* path = Motion_PathArg(args);
  if (path == nullptr) return;
  CInstance* i = Motion_Instance(self);
  Motion_SetBool(result, i != nullptr && i->LinearPath(path, QnGetFloat(args, 1), QnGetFloat(args, 2),
                                                       QnGetFloat(args, 3), kTargetAll, QnGetBool(args, 4)));
}

void F_MpLinearPathObject(RValue& result, QnObjectBase* self, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 5, &pad);
  CPath* path = Motion_PathArg(args);
  if (path == nullptr) return;
  CInstance* i = Motion_Instance(self);
  // Argument 4 moves from being the flag in mp_linear_path to being the target here; arguments 0
  // to 3 keep their places.
  Motion_SetBool(result, i != nullptr && i->LinearPath(path, QnGetFloat(args, 1), QnGetFloat(args, 2),
                                                       QnGetFloat(args, 3), QnGetInt32(args, 4), true));
}

void F_MpPotentialSettings(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 4, &pad);
  // Takes no instance, so the settings are not tied to the caller: whichever instance runs this
  // sets them for the potential planner as a whole.
  PotentialSettings(QnGetFloat(args, 0), QnGetFloat(args, 1), QnGetFloat(args, 2), QnGetBool(args, 3));
}

void F_MpPotentialStep(RValue& result, QnObjectBase* self, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 4, &pad);
  CInstance* i = Motion_Instance(self);
  // Reads its arguments in the same layout as mp_linear_step, so a script can swap one planner for
  // the other without reordering them.
  Motion_SetBool(result, i != nullptr && i->PotentialStep(QnGetFloat(args, 0), QnGetFloat(args, 1),
                                                          QnGetFloat(args, 2), kTargetAll, QnGetBool(args, 3)));
}

void F_MpPotentialStepObject(RValue& result, QnObjectBase* self, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 4, &pad);
  CInstance* i = Motion_Instance(self);
  Motion_SetBool(result, i != nullptr && i->PotentialStep(QnGetFloat(args, 0), QnGetFloat(args, 1),
                                                          QnGetFloat(args, 2), QnGetInt32(args, 3), true));
}

void F_MpPotentialPath(RValue& result, QnObjectBase* self, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 6, &pad);
  CPath* path = Motion_PathArg(args);
  if (path == nullptr) return;
  CInstance* i = Motion_Instance(self);
  // One float more than the linear path takes, at index 4, so the flag sits at index 5 and the
  // body asks for six arguments instead of five.
  Motion_SetBool(result, i != nullptr && i->PotentialPath(path, QnGetFloat(args, 1), QnGetFloat(args, 2),
                                                          QnGetFloat(args, 3), QnGetFloat(args, 4), kTargetAll,
                                                          QnGetBool(args, 5)));
}

void F_MpPotentialPathObject(RValue& result, QnObjectBase* self, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 6, &pad);
  CPath* path = Motion_PathArg(args);
  if (path == nullptr) return;
  CInstance* i = Motion_Instance(self);
  // Index 5 is the target in this form, again with true in place of the script's flag.
  Motion_SetBool(result, i != nullptr && i->PotentialPath(path, QnGetFloat(args, 1), QnGetFloat(args, 2),
                                                          QnGetFloat(args, 3), QnGetFloat(args, 4),
                                                          QnGetInt32(args, 5), true));
}

// ---- Grids -----------------------------------------------------------------------------------------

void F_MpGridCreate(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 6, &pad);
  // The value MPGrid_Create returns is the handle that the other mp_grid_* bodies read back as
  // argument 0, as a plain integer.
  Motion_SetReal(result, MPGrid_Create(QnGetInt32(args, 0), QnGetInt32(args, 1), QnGetInt32(args, 2),
                                       QnGetInt32(args, 3), QnGetInt32(args, 4), QnGetInt32(args, 5)));
}

void F_MpGridDestroy(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  MPGrid_Destroy(QnGetInt32(args, 0));
}

void F_MpGridClearAll(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  MPGrid_ClearAll(QnGetInt32(args, 0));
}

void F_MpGridClearCell(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 3, &pad);
  MPGrid_ClearCell(QnGetInt32(args, 0), QnGetInt32(args, 1), QnGetInt32(args, 2));
}

void F_MpGridAddCell(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 3, &pad);
  MPGrid_AddCell(QnGetInt32(args, 0), QnGetInt32(args, 1), QnGetInt32(args, 2));
}

void F_MpGridGetCell(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 3, &pad);
  // The cell's value is handed back as a number, not squeezed to 0 or 1 as Motion_SetBool would
  // do.
  Motion_SetReal(result, MPGrid_GetCell(QnGetInt32(args, 0), QnGetInt32(args, 1), QnGetInt32(args, 2)));
}

void F_MpGridClearRectangle(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 5, &pad);
  MPGrid_ClearRectangle(QnGetInt32(args, 0), QnGetInt32(args, 1), QnGetInt32(args, 2), QnGetInt32(args, 3),
                        QnGetInt32(args, 4));
}

void F_MpGridAddRectangle(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 5, &pad);
  MPGrid_AddRectangle(QnGetInt32(args, 0), QnGetInt32(args, 1), QnGetInt32(args, 2), QnGetInt32(args, 3),
                      QnGetInt32(args, 4));
}

void F_MpGridAddInstances(RValue&, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 3, &pad);
  const int32_t grid = QnGetInt32(args, 0);
  const int32_t target = QnGetInt32(args, 1);
  const bool precise = QnGetBool(args, 2);
  // An unknown grid ends the call quietly before the walk, so no instances are visited for
  // nothing.
  if (MPGrid_Get(grid) == nullptr) return;
  // Self and other go into the iterator so that a target given relative to the caller can be
  // resolved, as in a with statement. One target may yield many instances, or none, in which case
  // the grid is unchanged.
  for (WithIterator it(target, self, other, false); QnObjectBase* o = it.Current(); it.Advance()) {
    // The walk can yield objects of other kinds; they are passed over because the cast below holds
    // only for instances.
    if (o->objectKind != OBJECT_KIND_INSTANCE) continue;
    auto* instance = static_cast<CInstance*>(o);
    // Either flag alone is enough to skip: the mask test is zero only when both bits are clear. An
    // instance whose destruction has begun therefore no longer blocks cells, even if the walk
    // still reaches it.
    if ((instance->instFlags & (kInstanceNotLive | kInstanceDestroyStarted)) == 0) MPGrid_AddInstance(grid, instance, precise);
  }
}

void F_MpGridPath(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 7, &pad);
  // The grid takes argument 0 here and the path argument 1, so Motion_PathArg, which reads
  // argument 0, does not fit.
  CPath* path = Path_Get(QnGetInt32(args, 1));
  Motion_SetBool(result, MPGrid_Path(QnGetInt32(args, 0), path, QnGetInt32(args, 2), QnGetInt32(args, 3),
                                     QnGetInt32(args, 4), QnGetInt32(args, 5), QnGetBool(args, 6)));
}

void F_MpGridDraw(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  MPGrid_Draw(QnGetInt32(args, 0));
}

void F_MpGridToDsGrid(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 2, &pad);
  // The source grid is a plain index, but the destination goes through the checked reference
  // getter, which expects a ds_grid reference.
  MPGrid_ToDsGrid(QnGetInt32(args, 0), QnGetRefChecked(args, 1, kRefTypeDsGrid, nullptr, false, false));
}
