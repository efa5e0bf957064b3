// Function_InstanceActivation: instance_copy and the built-ins that activate and deactivate
// instances by target, by region or all at once, each within a collision space (self's by
// default, 3 for all).
//
// Owns nothing: the live and deactivated lists of a space are gathered afresh at every call, so
// a call always sees what earlier calls of the same step did. Activation itself is the instance
// record's (CInstance::Activate, Deactivate, SetDeactivated); the pending flush moves instances
// between the room's lists. Threads: main thread only.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Function.h"

// The body of instance_activate_object: -1 self, -2 other, -3 all, an object, an instance id.
void Instance_ActivateTarget(QnObjectBase* self, QnObjectBase* other, int32_t target, int32_t space);

void F_InstanceCopy(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_InstanceActivateAll(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_InstanceActivateObject(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_InstanceActivateRegion(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_InstanceDeactivateAll(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_InstanceDeactivateObject(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_InstanceDeactivateRegion(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
