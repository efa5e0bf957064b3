// Instance_Collision: the collision trees' side of instances: the dirty-box list, the collision
// candidate list and the every-object switch.
//
// LEAST FORM that later work extends. Box changes are deferred as the trees expect: a changed
// instance goes to the head of the dirty list (a simple queue here), and joins the candidate list
// when its object has collision events. The R-trees themselves, box computation, the flush that
// brings tree entries up to date and the collision pass extend this header; until then the flush
// only empties the queue.
// Threads: main thread only.
#pragma once

#include "Files/Object/Instance.h"

// Set once a query has targeted all instances: every object's instances then stay in the trees.
extern bool g_CollisionEveryObject;

// Instances whose boxes changed since the last flush; flush before any collision query.
InstanceLinkList& InstanceRTree_DirtyList();
// Instances whose objects have collision events, for the collision pass.
InstanceLinkList& InstanceRTree_CandidateList();
// Brings every dirty instance's tree entry up to date and empties the dirty list.
void InstanceRTree_FlushDirty();
