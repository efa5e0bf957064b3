// Instance_Collision: least form of the instances' collision-tree hooks (see the header).
#include "Files/Object/Instance_Collision.h"

#include "Files/Object/Object.h"

bool g_CollisionEveryObject = false;

InstanceLinkList& InstanceRTree_DirtyList() {
  static InstanceLinkList list;
  return list;
}

InstanceLinkList& InstanceRTree_CandidateList() {
  static InstanceLinkList list;
  return list;
}

void InstanceRTree_FlushDirty() { InstanceRTree_DirtyList().Clear(); }

void CInstance::UpdateInCollisionTree() {
  const bool objectCollides =
      object != nullptr && (object->flags & (kObjectFlagHasCollision | kObjectFlagInCollisionTree)) != 0;
  if (!objectCollides && (instFlags & kInstanceSolid) == 0) return;
  InstanceRTree_DirtyList().MoveToHead(&dirty_link);
  AddCollisionCandidate();
}

void CInstance::AddCollisionCandidate() {
  if (object != nullptr && (object->flags & kObjectFlagHasCollision) != 0) InstanceRTree_CandidateList().MoveToHead(&candidate_link);
}

void CInstance::RemoveFromCollisionTree() {
  // Tests membership before touching a list, so a call for an instance already taken out (the
  // destructor on the collector's thread) changes nothing shared.
  if (dirty_link.Linked()) dirty_link.Unlink();
  if (candidate_link.Linked()) candidate_link.Unlink();
  instFlags &= ~kInstanceInTree;
}
