// Function_Motion: the motion, path and motion-planning built-ins of the game family: motion_set
// and motion_add, the move_* commands' built-ins, path_start and path_end, and the mp_* planners
// and grids. The game family's rows (Function_Game) name these bodies.
//
// Owns nothing: each body reads its arguments and calls the instance, command, path or grid
// routine that does the work.
// Threads: main thread only.
#pragma once

#include "Files/Code/Code_Function.h"

#define MOTION_BUILTIN(fn) void fn(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args)

MOTION_BUILTIN(F_MoveSnap);
MOTION_BUILTIN(F_MoveWrap);
MOTION_BUILTIN(F_MoveTowardsPoint);
MOTION_BUILTIN(F_MoveContactSolid);
MOTION_BUILTIN(F_MoveContactAll);
MOTION_BUILTIN(F_MoveOutsideSolid);
MOTION_BUILTIN(F_MoveOutsideAll);
MOTION_BUILTIN(F_MoveBounceSolid);
MOTION_BUILTIN(F_MoveBounceAll);
MOTION_BUILTIN(F_MotionSet);
MOTION_BUILTIN(F_MotionAdd);
MOTION_BUILTIN(F_PathStart);
MOTION_BUILTIN(F_PathEnd);
MOTION_BUILTIN(F_MpLinearStep);
MOTION_BUILTIN(F_MpLinearPath);
MOTION_BUILTIN(F_MpLinearStepObject);
MOTION_BUILTIN(F_MpLinearPathObject);
MOTION_BUILTIN(F_MpPotentialSettings);
MOTION_BUILTIN(F_MpPotentialStep);
MOTION_BUILTIN(F_MpPotentialPath);
MOTION_BUILTIN(F_MpPotentialStepObject);
MOTION_BUILTIN(F_MpPotentialPathObject);
MOTION_BUILTIN(F_MpGridCreate);
MOTION_BUILTIN(F_MpGridDestroy);
MOTION_BUILTIN(F_MpGridClearAll);
MOTION_BUILTIN(F_MpGridClearCell);
MOTION_BUILTIN(F_MpGridClearRectangle);
MOTION_BUILTIN(F_MpGridAddCell);
MOTION_BUILTIN(F_MpGridGetCell);
MOTION_BUILTIN(F_MpGridAddRectangle);
MOTION_BUILTIN(F_MpGridAddInstances);
MOTION_BUILTIN(F_MpGridPath);
MOTION_BUILTIN(F_MpGridDraw);
MOTION_BUILTIN(F_MpGridToDsGrid);

#undef MOTION_BUILTIN
