// Function_Skeleton: the skeleton built-ins (skeleton_*, draw_skeleton*, the skeleton blend
// switches), registered by the graphics family's table.
// Threads: main thread only.
#pragma once

#include "Files/Code/Code_Function.h"

// Declares a family of script-callable handlers that share one signature, so pointers to them fit
// the same table column. The caller passes the return slot by reference as result, the two objects
// self and other, and the script's arguments as the argc count with the args array. Each handler
// returns void, so an answer for the script has to travel through result. The signature doesn't
// say how many arguments a handler expects or of which kinds, so those checks belong to the
// definitions. Adding a parameter to one of them would stop it fitting beside the others.
void F_SkeletonAnimationSet(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SkeletonAnimationSetExt(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SkeletonAnimationGet(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SkeletonAnimationMix(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SkeletonAnimationClear(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SkeletonAnimationGetDuration(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SkeletonAnimationGetFrames(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SkeletonAnimationGetFrame(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
// Setter and getter differ only by name here. A value to set comes in through args, while a value
// to return goes out through result, so both keep the same parameter list.
void F_SkeletonAnimationSetFrame(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SkeletonAnimationGetPosition(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SkeletonAnimationSetPosition(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SkeletonAnimationIsLooping(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SkeletonAnimationIsFinished(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SkeletonAnimationGetEventFrames(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SkeletonSkinSet(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SkeletonSkinGet(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SkeletonSkinCreate(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SkeletonAttachmentSet(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SkeletonAttachmentGet(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SkeletonAttachmentCreate(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
// A separate name rather than an overload: the parameter list matches the plain form's, so the
// compiler couldn't tell the two apart. Additional script values can only arrive as further
// entries in args, counted by argc.
void F_SkeletonAttachmentCreateColour(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SkeletonAttachmentReplace(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SkeletonAttachmentReplaceColour(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SkeletonAttachmentDestroy(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SkeletonAttachmentExists(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SkeletonCollisionDrawSet(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SkeletonBoneDataGet(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SkeletonBoneDataSet(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SkeletonBoneStateGet(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SkeletonBoneStateSet(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SkeletonSlotColourSet(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SkeletonSlotColourGet(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SkeletonSlotAlphaGet(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
// To the compiler this handler and F_SkeletonSlotData are interchangeable, as are the rest.
// Swapping two of them in a table row still builds, so the pairing of script name and handler has
// to be checked by eye.
void F_SkeletonSlotDataInstance(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SkeletonGetMinMax(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SkeletonGetNumBounds(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SkeletonGetBounds(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SkeletonFindSlot(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SkeletonAnimationList(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SkeletonSkinList(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SkeletonBoneList(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SkeletonSlotList(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SkeletonSlotData(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_DrawSkeleton(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_DrawSkeletonTime(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_DrawSkeletonInstance(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_DrawSkeletonCollision(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
// This header declares no variable behind these switches. Code that includes only this header can
// reach them just through the two setters and two getters, called with script-style arguments.
void F_DrawEnableSkeletonBlendmodes(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_DrawGetEnableSkeletonBlendmodes(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_DrawEnableSkeletonBlendOverride(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
// A definition must repeat these parameter types exactly. With a different type it would become
// another overload, and the function declared here would stay undefined at link time. The names
// have external linkage, so they must also be unique in the whole program.
void F_DrawGetEnableSkeletonBlendOverride(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
