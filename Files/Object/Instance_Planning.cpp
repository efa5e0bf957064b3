// Instance_Planning: the local motion planners: straight-line stepping and potential-field
// stepping towards a goal, each as one step of the instance and as a path builder that simulates
// the steps and records them, and the potential field's global settings.
//
// Owns: the potential-field settings.
// Does not: search grids (MPGrid) or test places itself (Instance_Place).
// Threads: main thread only.
#include "Files/Object/Instance_Planning.h"

#include <algorithm>
#include <cmath>

#include "Files/Object/Instance.h"
#include "Files/Path/Path_Class.h"

namespace {

constexpr float kPlanPi = 3.1415927f;
constexpr float kPointSpeed = 100.0f;
constexpr int32_t kMaxStalls = 100;
constexpr float kHalfTurn = 180.0f;
constexpr float kFullTurn = 360.0f;

// One set of values shared by every instance; the potential step and path builder read it afresh
// for each direction they try.
PotentialFieldSettings g_potential;

// For a particular obj, checkAll has no effect; it chooses between PlaceEmpty and PlaceFree only
// when obj is kTargetAll.
bool Plan_Free(CInstance* self, float x, float y, int32_t obj, bool checkAll) {
  if (obj == kTargetAll) return checkAll ? self->PlaceEmpty(x, y, kTargetAll) : self->PlaceFree(x, y);
  return self->PlaceEmpty(x, y, obj);
}

// The direction is set first because it is measured from the old position; after the move both
// points would coincide and give 0.
void Plan_MoveTo(CInstance* self, float x, float y) {
  self->SetDirection(MotionDirection(self->x, self->y, x, y));
  self->SetPosition(x, y);
}

float Plan_Distance(const CInstance* self, float tx, float ty) {
  const float dx = tx - self->x;
  const float dy = ty - self->y;
  return std::sqrt(dx * dx + dy * dy);
}

// Brings an angle into 0 up to but not including 360: -30 becomes 330, and 0 goes up to 360 and
// back to 0.
float Plan_Wrap(float a) {
  while (a <= 0.0f) a += kFullTurn;
  while (a >= kFullTurn) a -= kFullTurn;
  return a;
}

bool PotentialTryDirection(float dir, CInstance* self, float step, int32_t obj, bool checkAll) {
  // The turn is measured the short way round: from 350 to 10 the difference is 340, which becomes
  // 20 and passes a limit of 30.
  float diff = std::fabs(Plan_Wrap(dir) - Plan_Wrap(self->direction));
  if (diff > kHalfTurn) diff = kFullTurn - diff;
  if (diff > g_potential.maxRotation) return false;
  const float r = dir * kPlanPi / 180.0f;
  // Only two places are tested, not those between: with step 4 and lookAhead 3, the ones 12 and 4
  // away. The move itself covers just the 4.
  const float ahead = step * g_potential.lookAhead;
  if (!Plan_Free(self, self->x + std::cos(r) * ahead, self->y - std::sin(r) * ahead, obj, checkAll)) return false;
  const float sx = self->x + std::cos(r) * step;
  const float sy = self->y - std::sin(r) * step;
  if (!Plan_Free(self, sx, sy, obj, checkAll)) return false;
  self->SetDirection(dir);
  self->SetPosition(sx, sy);
  return true;
}

// Step 3 of the potential step: directions fanning out from the goal's, then the turn on the spot.
void Plan_PotentialFan(CInstance* self, float tx, float ty, float step, int32_t obj, bool checkAll) {
  const float d0 = MotionDirection(self->x, self->y, tx, ty);
  // With a rotationStep of 10 the offsets run 0, 10, up to 170, the clockwise side first at each,
  // so the free direction nearest the goal's wins.
  for (float m = 0.0f; m < kHalfTurn; m += g_potential.rotationStep) {
    if (PotentialTryDirection(d0 - m, self, step, obj, checkAll)) return;
    if (PotentialTryDirection(d0 + m, self, step, obj, checkAll)) return;
  }
  // Directions beyond maxRotation were refused, so turning here brings others within range for the
  // next step. The position stays as it was.
  if (g_potential.turnOnSpot) self->SetDirection(self->direction + g_potential.maxRotation);
}

// Remembers position and direction and puts them back at the end of a path builder.
struct PlanRestore {
  CInstance* self;
  float x, y, direction;
  explicit PlanRestore(CInstance* i) : self(i), x(i->x), y(i->y), direction(i->direction) {}
  // The builders really move the instance so that each collision test sees the simulated place;
  // this undoes it on every return.
  ~PlanRestore() {
    self->SetPosition(x, y);
    self->SetDirection(direction);
  }
};

void Plan_StartPath(CPath* path, const CInstance* self) {
  path->ClearPoints();
  path->SetKind(0);
  path->SetClosed(false);
  path->AddPoint(self->x, self->y, kPointSpeed);
}

}  // namespace

const PotentialFieldSettings& PotentialSettings_Get() { return g_potential; }

void PotentialSettings(float maxRotation, float rotationStep, float lookAhead, bool turnOnSpot) {
  // A rotationStep of at least 1 keeps the fan's loop advancing, and a lookAhead of at least 1
  // never tests nearer than the step itself.
  g_potential.maxRotation = std::max(maxRotation, 1.0f);
  g_potential.rotationStep = std::max(rotationStep, 1.0f);
  g_potential.lookAhead = std::max(lookAhead, 1.0f);
  g_potential.turnOnSpot = turnOnSpot;
}

void PotentialSettings_Reset() { g_potential = PotentialFieldSettings{}; }

float MotionDirection(float x1, float y1, float x2, float y2) {
  const float dx = x2 - x1;
  const float dy = y2 - y1;
  if (dx != 0.0f) {
    const float a = std::atan2(dy, dx) * 180.0f / kPlanPi;
    // atan2 sees y growing downwards, so the sign is flipped: dx 1, dy 1 gives 45 and returns 315.
    return a <= 0.0f ? -a : kFullTurn - a;
  }
  if (dy > 0.0f) return 270.0f;
  if (dy < 0.0f) return 90.0f;
  return 0.0f;
}

// Returns true once the goal is within one step, even if the place there is taken and the instance
// stays put. Otherwise it covers step / d of the way: from (0, 0) to (3, 4) with step 4 it tries
// (2.4, 3.2).
bool CInstance::LinearStep(float tx, float ty, float step, int32_t obj, bool checkAll) {
  if (x == tx && y == ty) return true;
  const float d = Plan_Distance(this, tx, ty);
  const bool reach = d <= step;
  const float cx = reach ? tx : x + (tx - x) * step / d;
  const float cy = reach ? ty : y + (ty - y) * step / d;
  if (Plan_Free(this, cx, cy, obj, checkAll)) Plan_MoveTo(this, cx, cy);
  return reach;
}

bool CInstance::LinearPath(CPath* path, float tx, float ty, float step, int32_t obj, bool checkAll) {
  // Written as a negation so that a NaN step is refused too.
  if (path == nullptr || !(step > 0.0f)) return false;
  PlanRestore restore(this);
  Plan_StartPath(path, this);
  for (;;) {
    if (x == tx && y == ty) {
      path->AddPoint(tx, ty, kPointSpeed);
      return true;
    }
    const float bx = x, by = y;
    const bool reach = LinearStep(tx, ty, step, obj, checkAll);
    if (reach) {
      path->AddPoint(tx, ty, kPointSpeed);
      return true;
    }
    // No movement means the next round would repeat this one exactly, so the build ends; the
    // points recorded so far stay in the path.
    if (x == bx && y == by) return false;
    path->AddPoint(x, y, kPointSpeed);
  }
}

bool CInstance::PotentialStep(float tx, float ty, float step, int32_t obj, bool checkAll) {
  if (x == tx && y == ty) return true;
  // The last move onto the goal skips the fan, so maxRotation does not limit it, and a blocked
  // goal still returns true.
  if (Plan_Distance(this, tx, ty) <= step) {
    if (Plan_Free(this, tx, ty, obj, checkAll)) Plan_MoveTo(this, tx, ty);
    return true;
  }
  Plan_PotentialFan(this, tx, ty, step, obj, checkAll);
  return false;
}

bool CInstance::PotentialPath(CPath* path, float tx, float ty, float step, float factor, int32_t obj, bool checkAll) {
  if (path == nullptr || factor < 1.0f || !(step > 0.0f)) return false;
  // Taken before the simulation moves the instance: a goal 200 away with factor 3 allows a length
  // of 600.
  const float limit = Plan_Distance(this, tx, ty) * factor;
  PlanRestore restore(this);
  Plan_StartPath(path, this);
  float lastLength = path->GetLength();
  int32_t stalls = 0;
  for (;;) {
    if (x == tx && y == ty) {
      path->AddPoint(tx, ty, kPointSpeed);
      return true;
    }
    if (Plan_Distance(this, tx, ty) <= step) {
      if (Plan_Free(this, tx, ty, obj, checkAll)) Plan_MoveTo(this, tx, ty);
      path->AddPoint(tx, ty, kPointSpeed);
      return true;
    }
    Plan_PotentialFan(this, tx, ty, step, obj, checkAll);
    path->AddPoint(x, y, kPointSpeed);
    const float length = path->GetLength();
    if (length > limit) return false;
    if (length != lastLength) {
      lastLength = length;
      // Rounds that only turn on the spot leave the length unchanged. Up to 100 in a row are
      // allowed, so the instance can turn towards a way out; the next one ends the build.
      stalls = 0;
    } else if (++stalls > kMaxStalls) {
      return false;
    }
  }
}
