// Function_Object: the object, path, timeline and script built-ins: queries and edits of object
// definitions, paths and timelines, and indirect calls of scripts and built-ins (script_execute,
// script_execute_ext).
//
// Does not: own the tables (Object, Path_Main, TimeLine, Script_Table) or run events.
// Threads: main thread only; the execute built-ins re-enter script code.
#pragma once

#include "Files/Code/Code_Function.h"

// Entry points that let script code query and edit objects, paths and timelines and call functions
// indirectly, all with one signature so that they can be registered alike. Arguments arrive in
// args, with the asset first, and answers go into result. Only the two execute built-ins look at
// argc, self and other; the rest read fixed positions, so the caller must supply as many arguments
// as each one reads. Functions that merely edit leave result untouched.
void F_ObjectExists(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_ObjectGetName(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_ObjectGetSprite(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_ObjectGetMask(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_ObjectGetParent(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_ObjectGetSolid(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_ObjectGetVisible(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_ObjectGetPersistent(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_ObjectGetPhysics(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
// args[0] is the possible descendant and args[1] the possible ancestor, at any depth; swapping
// them asks the opposite question.
void F_ObjectIsAncestor(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
// Changes the object definition itself, found through args[0]; self and other play no part, so no
// instance is addressed here.
void F_ObjectSetSprite(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_ObjectSetMask(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_ObjectSetSolid(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_ObjectSetVisible(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_ObjectSetPersistent(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_PathExists(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_PathGetName(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
// Reads no arguments and answers a reference to the new path.
void F_PathAdd(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_PathDuplicate(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
// The target comes first and the source second, as in F_PathAppend.
void F_PathAssign(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_PathAppend(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_PathDelete(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_TimelineExists(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_TimelineGetName(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_TimelineAdd(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_TimelineDelete(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
// args[1] is a step of the timeline, not a position in its list of moments.
void F_TimelineMomentClear(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_TimelineClear(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
// Takes the timeline, the step and then the script, which may be a method or a number.
void F_TimelineMomentAddScript(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_TimelineSize(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_TimelineMaxMoment(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_ScriptExists(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_ScriptGetName(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
// args[0] is the function and everything after it is passed on; without any argument an error is
// shown.
void F_ScriptExecute(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
// Takes the function, then optionally an array of arguments, an offset into it and a maximum
// count. The callee works on copies of the array's items, so replacing items in the array during
// the call does not change its arguments.
void F_ScriptExecuteExt(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_PathGetLength(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_PathGetKind(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_PathGetClosed(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_PathGetPrecision(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_PathGetNumber(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
// args[1] is the number of a point, read as an integer, and the answer is that stored point's own
// value.
void F_PathGetPointX(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_PathGetPointY(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_PathGetPointSpeed(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
// Unlike F_PathGetPointX, args[1] is a float position along the path and not a point number, so
// the two are not interchangeable.
void F_PathGetX(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_PathGetY(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_PathGetSpeed(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
// From here on the functions edit the path in place. A missing path skips the edit, and the
// remaining arguments are then not read.
void F_PathSetKind(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_PathSetClosed(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_PathSetPrecision(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
// Three floats follow the path; no index is taken, unlike the insert and change functions.
void F_PathAddPoint(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
// args[1] is the integer point index, which moves the three floats to args[2] through args[4];
// F_PathChangePoint uses the same layout.
void F_PathInsertPoint(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_PathChangePoint(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_PathDeletePoint(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
// This and the reverse, mirror and flip functions read nothing beyond the path in args[0].
void F_PathClearPoints(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_PathReverse(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_PathMirror(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_PathFlip(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_PathRotate(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
// Takes two separate factors, args[1] and args[2], so both must be given even for an even scaling.
void F_PathRescale(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_PathShift(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
