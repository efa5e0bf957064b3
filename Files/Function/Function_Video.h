// Function_Video: the video_* built-ins over the one video player, and video_draw's hand-over of
// the current frame through a surface and a byte buffer of the frame's size.
// Threads: main thread only.
#pragma once

#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"

void F_VideoOpen(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_VideoClose(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_VideoDraw(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_VideoSetVolume(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_VideoPause(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_VideoResume(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_VideoEnableLoop(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_VideoSeekTo(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_VideoGetDuration(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_VideoGetPosition(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_VideoGetStatus(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_VideoGetFormat(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_VideoIsLooping(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_VideoGetVolume(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
// Frees the hand-over surface and buffer and the player (end of the run, test fixtures).
void Video_ResetHandOver();
