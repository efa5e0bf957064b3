// Function_AnimCurve: the animcurve_* built-ins (curves, channels and points as script structs).
// Threads: main thread only.
#pragma once

#include "Files/Code/RValue.h"

// The built-ins share one signature: args holds argc values, the answer goes into result, and the
// implementations ignore self and other. A typical script creates or looks up a curve, picks one
// of its channels by name or index, then passes that channel, not the curve, to
// F_AnimCurveChannelEvaluate with a position.
void F_AnimCurveGet(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_AnimCurveGetChannel(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_AnimCurveGetChannelIndex(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_AnimCurveChannelEvaluate(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_AnimCurveCreate(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_AnimCurveDestroy(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_AnimCurveExists(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_AnimCurveChannelNew(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_AnimCurvePointNew(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
