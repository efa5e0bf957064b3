// Instance_Collision: the instances' side of collisions: bounding boxes, the shape tests against
// points, rectangles, segments, ellipses and other instances, the per-pixel mask tests, the
// collision R-trees (one per collision space) with the dirty-box and candidate lists, and the
// per-step collision pass.
//
// Owns: the three trees, the dirty and candidate lists, the pair array, the pass counter, the
// exclusion mask (all in one record, the collision state) and the every-object switch.
// While a rollback game runs, managed instances have no tree entries: the pass tests the object
// pairs with collision events that involve a managed object by walking their instances.
// Does not: answer script queries (Run_CommandCollision), or pose skeletons: a skeleton collision
// kind hands its shape tests to the skeleton record (Animation/SkeletonCollision).
// Invariant: instances on the dirty list have stale tree entries; flush before any tree search.
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Object/Instance.h"

class CSprite;

// Set once a query has targeted all instances: every object's instances then stay in the trees.
extern bool g_CollisionEveryObject;

// ---- Boxes and the integer-collision option --------------------------------------------------------

struct CollisionBox {
  float left, top, right, bottom;
};

// Whether the integer-collision option (whole-pixel, inclusive boxes) is on.
bool Collision_IntegerBoxes();
// The sprite whose box and masks the instance collides with: its mask, else its sprite.
CSprite* Instance_CollisionSprite(const CInstance* instance);

// Four corners in boundary order (L,T), (R,T), (R,B), (L,B).
struct OrientedBox {
  float x[4];
  float y[4];
  bool Overlaps(const OrientedBox& other) const;
  bool ContainsPoint(float px, float py) const;
  bool OverlapsSegment(float x1, float y1, float x2, float y2) const;
  bool OverlapsEllipse(float cx, float cy, float rx, float ry) const;
};
OrientedBox OrientedBox_FromRect(float x1, float y1, float x2, float y2);

// ---- Precise masks (Collision_Mask.cpp) ------------------------------------------------------------

struct MaskPlacement {
  const CSprite* sprite;
  int32_t frame;
  CollisionBox box;
  float x, y, xscale, yscale, angle;
};
bool Mask_CollidePoint(const MaskPlacement& p, float px, float py, bool integer);
bool Mask_CollideRect(const MaskPlacement& p, float x1, float y1, float x2, float y2, bool integer);
bool Mask_CollideLine(const MaskPlacement& p, float x1, float y1, float x2, float y2, bool integer);
bool Mask_CollideEllipse(const MaskPlacement& p, float x1, float y1, float x2, float y2);
bool Mask_CollideMask(const MaskPlacement& a, const MaskPlacement& b, bool integer);

// ---- The trees (Collision_Tree.cpp) -----------------------------------------------------------------

class RTree;
constexpr int32_t kCollisionSpaceCount = 3;
// The tree of a collision space, made on first use.
RTree* InstanceRTree_Get(int32_t space);
// Visits every entry whose box meets the query box, edges included; false from the visitor stops.
using RTreeVisitor = bool (*)(CInstance* instance, void* context);
int32_t InstanceRTree_Search(int32_t space, float minX, float minY, float maxX, float maxY, RTreeVisitor visitor, void* context);
// The squared distance from (x, y) to the instance's position, in single precision: the measure of
// instance_nearest and instance_furthest, by whichever way they search.
float Collision_SquaredDistance(const CInstance* instance, float x, float y);
// The live instance of the object (or of its descendants) with an entry in any tree whose position
// is nearest to (x, y) (furthest from it when `nearest` is false); among equal distances the one
// standing first in the object lists. Null when there is none.
CInstance* InstanceRTree_Extreme(float x, float y, bool nearest, int32_t object);
// The height of a space's tree (0 for a lone leaf root, absent tree too).
int32_t InstanceRTree_RootLevel(int32_t space);
// The entries the space's tree holds (0 before it is made).
int32_t InstanceRTree_Entries(int32_t space);
// Instances whose boxes changed since the last flush; flush before any collision query.
InstanceLinkList& InstanceRTree_DirtyList();
// Instances whose objects have collision events, for the collision pass.
InstanceLinkList& InstanceRTree_CandidateList();
// Brings every dirty instance's tree entry up to date and empties the dirty list.
void InstanceRTree_FlushDirty();
// Drops every tree (the instances' in-tree bits are the caller's).
void InstanceRTree_Clear();
// Drops every tree (each is made again on first use) and queues the current room's instances
// to fill them again.
void InstanceRTree_Rebuild(bool clearQueryTargets);
// Whether the instance belongs in its space's tree (object flags, solidity, every-object switch;
// never a managed instance while a rollback game runs).
bool Instance_TakesPartInCollisions(const CInstance* instance);
// Instance flags that keep an instance out of a rebuild and out of the queries' tree insertions:
// not live or already in a tree, plus managed while a rollback game runs.
constexpr uint32_t kCollisionExcludedAlways = kInstanceDestroyed | kInstanceDeactivated | kInstanceInTree | kInstanceDestroyDeferred;
uint32_t InstanceRTree_ExclusionMask();
// Adds managed instances to the exclusion mask (a rollback game starts) or takes them out again (it
// ends), then rebuilds the trees with the query targets cleared.
void InstanceRTree_ExcludeManaged(bool exclude);
// Puts a live instance into its space's tree now (box computed when dirty); queries fill lazily.
void InstanceRTree_InsertNow(CInstance* instance);
// The collision pass of one step: pairs of meeting candidates and their Collision events.
void HandleCollision();
// The pass counter (tests and the save code read it).
int32_t Collision_PassCounter();
// Back to no trees, empty lists, counter 0 and the every-object switch off.
void Collision_Reset();
