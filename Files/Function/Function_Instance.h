// Function_Instance: the built-ins that make, re-type and remove instances: instance_create_depth,
// instance_create_layer, instance_change, position_change, instance_destroy and position_destroy.
// They read their arguments, call the instance commands and turn a new instance into an instance
// reference.
//
// Owns: nothing beyond the registration of these six names.
// Does not: create, change or destroy anything itself (Run_CommandInstance does).
// Threads: main thread only.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Function.h"

// Gives each of the six names its body: a name the registry holds as not available yet (the
// game family's rows name them too) takes the body in its entry, an unknown name is added; answers
// the number given a body.
int32_t Instance_RegisterFunctions();

void F_InstanceCreateDepth(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_InstanceCreateLayer(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_InstanceChange(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_PositionChange(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_InstanceDestroy(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_PositionDestroy(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
