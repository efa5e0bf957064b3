// Instance_Place: whether an instance placed somewhere would meet others, for the motion
// commands and the motion planners. The answer is the collision queries' own (tree, rotated
// boxes, precise masks and the integer-box option), so a motion command and a script's
// place_free never disagree.
// Threads: main thread only.
#include "Files/Object/Instance.h"
#include "Files/Run/Run_CommandCollision.h"

bool CInstance::PlaceFree(float px, float py) { return Instance_PlaceFree(this, px, py); }

bool CInstance::PlaceEmpty(float px, float py, int32_t target) { return Instance_PlaceEmpty(this, px, py, target); }
