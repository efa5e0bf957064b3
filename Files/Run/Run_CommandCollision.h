// Run_CommandCollision: the engine side of the collision and position queries: which instances
// meet a point, a rectangle, an ellipse, a segment, or self placed somewhere, and the nearest,
// furthest and count of a target's instances.
//
// Owns: the query context of a running tree search (a module record; queries do not nest, so a
// shape test must not start another query) and the lazy filling of the collision trees: objects
// whose instances need not be in the trees join them when a query first asks for them.
// During a rollback game managed instances are in no tree: targets that can take one in, and
// place_free, walk the lists instead, so queries still meet managed instances.
// Does not: read script arguments, handle arrays or tilemap targets, make references or sort
// lists (Function_Collision does), or test shapes (Instance_Collision does).
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <vector>

class CInstance;
class QnObjectBase;

// Hits of a list query, in the order found.
using CollisionHits = std::vector<CInstance*>;

// A query's target as instances match it: -3 all, an object index with its descendants, an id.
bool Collision_MatchesTarget(const CInstance* instance, int32_t target);

CInstance* Command_CollisionPoint(QnObjectBase* self, float x, float y, int32_t target, bool precise, bool notMe, CollisionHits* list);
CInstance* Command_CollisionRectangle(QnObjectBase* self, float x1, float y1, float x2, float y2, int32_t space, int32_t target,
                                      bool precise, bool notMe, CollisionHits* list);
CInstance* Command_CollisionCircle(QnObjectBase* self, float x1, float y1, float x2, float y2, int32_t target, bool precise, bool notMe,
                                   CollisionHits* list);
CInstance* Command_CollisionLine(QnObjectBase* self, float x1, float y1, float x2, float y2, int32_t space, int32_t target, bool precise,
                                 bool notMe, CollisionHits* list);
CInstance* Command_InstancePosition(float x, float y, int32_t space, int32_t target, CollisionHits* list);
bool Command_PositionOccupied(float x, float y, int32_t space, int32_t target);
// Self placed at (x, y) against the target; self is moved back and its box put back afterwards.
CInstance* Command_InstancePlace(QnObjectBase* self, float x, float y, int32_t target, CollisionHits* list);
bool Command_PlaceMeeting(QnObjectBase* self, int32_t target, float x, float y);
bool Instance_PlaceEmpty(QnObjectBase* self, float x, float y, int32_t target);
bool Instance_PlaceFree(QnObjectBase* self, float x, float y);
CInstance* Command_InstanceNearest(float x, float y, int32_t target);
CInstance* Command_InstanceFurthest(float x, float y, int32_t target);
int32_t Command_InstanceNumber(int32_t target);
// The collision space of self (0 when self is not an instance).
int32_t Instance_GetCollisionSpace(const QnObjectBase* self);
