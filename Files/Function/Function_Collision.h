// Function_Collision: the built-ins that ask where instances and tiles are (collision queries
// with shapes and their list forms, place and position tests, distances, geometry predicates),
// move_and_collide, and the instance look-ups (exists, find, number, nearest, furthest, id_get).
//
// Owns: argument handling, arrays of targets, tilemap targets, instance references as results and
// the ds_list results (ordered by distance when asked).
// Does not: search for instances (Run_CommandCollision) or test shapes (Instance_Collision,
// Tilemap_Collision). Threads: main thread only.
#pragma once

#include "Files/Code/Code_Function.h"

#define COLLISION_BUILTIN(name) void name(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args)

COLLISION_BUILTIN(F_CollisionPoint);
COLLISION_BUILTIN(F_CollisionPointList);
COLLISION_BUILTIN(F_CollisionRectangle);
COLLISION_BUILTIN(F_CollisionRectangleList);
COLLISION_BUILTIN(F_CollisionCircle);
COLLISION_BUILTIN(F_CollisionCircleList);
COLLISION_BUILTIN(F_CollisionEllipse);
COLLISION_BUILTIN(F_CollisionEllipseList);
COLLISION_BUILTIN(F_CollisionLine);
COLLISION_BUILTIN(F_CollisionLineList);
COLLISION_BUILTIN(F_PlaceFree);
COLLISION_BUILTIN(F_PlaceEmpty);
COLLISION_BUILTIN(F_PlaceMeeting);
COLLISION_BUILTIN(F_PlaceSnapped);
COLLISION_BUILTIN(F_InstancePlace);
COLLISION_BUILTIN(F_InstancePlaceList);
COLLISION_BUILTIN(F_InstancePosition);
COLLISION_BUILTIN(F_InstancePositionList);
COLLISION_BUILTIN(F_PositionEmpty);
COLLISION_BUILTIN(F_PositionMeeting);
COLLISION_BUILTIN(F_MoveAndCollide);
COLLISION_BUILTIN(F_MoveRandom);
COLLISION_BUILTIN(F_DistanceToPoint);
COLLISION_BUILTIN(F_DistanceToObject);
COLLISION_BUILTIN(F_SphereIsVisible);
COLLISION_BUILTIN(F_PointInRectangle);
COLLISION_BUILTIN(F_PointInCircle);
COLLISION_BUILTIN(F_PointInTriangle);
COLLISION_BUILTIN(F_RectangleInRectangle);
COLLISION_BUILTIN(F_RectangleInCircle);
COLLISION_BUILTIN(F_RectangleInTriangle);
COLLISION_BUILTIN(F_InstanceNearest);
COLLISION_BUILTIN(F_InstanceFurthest);
COLLISION_BUILTIN(F_InstanceNumber);
COLLISION_BUILTIN(F_InstanceFind);
COLLISION_BUILTIN(F_InstanceExists);
COLLISION_BUILTIN(F_InstanceIdGet);

#undef COLLISION_BUILTIN
