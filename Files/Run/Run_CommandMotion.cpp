// Run_CommandMotion: the motion commands behind move_bounce_*, move_contact_*, move_outside_*,
// move_towards_point and move_snap. Free means no solid instance would be met (the solid forms)
// or no live instance at all (the all forms). Coordinates and angles are 32-bit floats.
// Threads: main thread only.
#include <cmath>

#include "Files/Code/Code_Error.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room.h"
#include "Files/Run/Run_Command.h"

namespace {

// Moves or turns one instance for a script command. Apart from the one that heads for a point,
// each command gets its instance from Motion_Self, which reports a wrong self and makes the
// command do nothing. Bounce, contact and outside ask Motion_Free about spots in the room and then
// act through the instance's setters. Angles are in degrees, and the sine is subtracted from y.
constexpr float kCmdPi = 3.1415927f;
constexpr int32_t kDefaultStepLimit = 1000;
constexpr int32_t kBounceSearchSteps = 35;
constexpr float kBounceAngleStep = 10.0f;

CInstance* Motion_Self(QnObjectBase* self) {
  if (self == nullptr || self->objectKind != OBJECT_KIND_INSTANCE) {
    Error_Show("current self is not an instance");
    return nullptr;
  }
  return static_cast<CInstance*>(self);
}

bool Motion_Free(CInstance* self, float x, float y, bool all) {
  return all ? self->PlaceEmpty(x, y, kTargetAll) : self->PlaceFree(x, y);
}

// Zero or less gives 1000 unit steps; 0.4 rounds to 0 and allows none.
int32_t Motion_StepLimit(float maxDistance) {
  return maxDistance <= 0.0f ? kDefaultStepLimit : static_cast<int32_t>(std::nearbyint(maxDistance));
}

bool Motion_FreeAt(CInstance* self, float angle, bool all) {
  const float a = angle * kCmdPi / 180.0f;
  return Motion_Free(self, self->x + std::cos(a) * self->speed, self->y - std::sin(a) * self->speed, all);
}

// Each axis is tested alone to tell which side was hit. The speeds are copied first, so every test
// and sign change uses the old values.
void Motion_BounceSimple(CInstance* self, bool all) {
  const float x = self->x, y = self->y, h = self->hspeed, v = self->vspeed;
  const bool a = Motion_Free(self, x + h, y, all);
  const bool b = Motion_Free(self, x, y + v, all);
  if (!a) {
    self->SetHSpeed(-h);
    if (!b) self->SetVSpeed(-v);
    return;
  }
  // Both axes are free alone, so only the diagonal step can hit, as on an outer corner.
  if (b) {
    if (Motion_Free(self, x + h, y + v, all)) return;
    self->SetHSpeed(-h);
    self->SetVSpeed(-v);
    return;
  }
  self->SetVSpeed(-v);
}

// Searches both sides of the heading for the first free angle and mirrors the heading about the
// two. With heading 30 and free angles -90 and 90 it gives 90 - 90 + 180 - 30 = 150.
void Motion_BounceAdvanced(CInstance* self, bool all, bool blocked) {
  const float d = std::nearbyint(self->direction / kBounceAngleStep) * kBounceAngleStep;
  float a1 = d;
  int32_t i = 0;
  for (; i < kBounceSearchSteps; ++i) {
    a1 -= kBounceAngleStep;
    if (Motion_FreeAt(self, a1, all)) break;
    blocked = true;
  }
  float a2 = d;
  for (i = 0; i < kBounceSearchSteps; ++i) {
    a2 += kBounceAngleStep;
    if (Motion_FreeAt(self, a2, all)) {
      if (!blocked) return;
      break;
    }
    blocked = true;
  }
  // If neither search found a free angle, a1 is d - 350 and a2 is d + 350, so the result is d +
  // 180, straight back.
  self->SetDirection(a2 + a1 + 180.0f - d);
}

}  // namespace

void Command_MoveBounce(QnObjectBase* s, bool advanced, bool all) {
  CInstance* self = Motion_Self(s);
  if (self == nullptr) return;
  bool blocked = false;
  // The tests ahead start from where the instance stands, so an overlapping one is first put back.
  // blocked then makes the advanced bounce turn even if both nearest angles are free.
  if (!Motion_Free(self, self->x, self->y, all)) {
    self->SetPosition(self->xprevious, self->yprevious);
    blocked = true;
  }
  if (advanced) Motion_BounceAdvanced(self, all, blocked);
  else Motion_BounceSimple(self, all);
}

void Command_MoveContact(QnObjectBase* s, float direction, float maxDistance, bool all) {
  CInstance* self = Motion_Self(s);
  if (self == nullptr) return;
  const float a = direction * kCmdPi / 180.0f;
  const float ux = std::cos(a), uy = -std::sin(a);
  if (!Motion_Free(self, self->x, self->y, all)) return;
  const int32_t limit = Motion_StepLimit(maxDistance);
  for (int32_t i = 1; i <= limit; ++i) {
    const float nx = self->x + ux, ny = self->y + uy;
    // Tested before the move, so the instance stops on the last free spot.
    if (!Motion_Free(self, nx, ny, all)) return;
    self->SetPosition(nx, ny);
  }
}

void Command_MoveOutside(QnObjectBase* s, float direction, float maxDistance, bool all) {
  CInstance* self = Motion_Self(s);
  if (self == nullptr) return;
  const float a = direction * kCmdPi / 180.0f;
  const float ux = std::cos(a), uy = -std::sin(a);
  if (Motion_Free(self, self->x, self->y, all)) return;
  const int32_t limit = Motion_StepLimit(maxDistance);
  for (int32_t i = 1; i <= limit; ++i) {
    // Moved before the test: when the steps run out, the instance stays where it got to.
    self->SetPosition(self->x + ux, self->y + uy);
    if (Motion_Free(self, self->x, self->y, all)) return;
  }
}

void Command_MoveTowardsPoint(QnObjectBase* s, float x, float y, float speed) {
  if (s == nullptr || s->objectKind != OBJECT_KIND_INSTANCE) return;
  auto* self = static_cast<CInstance*>(s);
  self->SetHSpeed(x - self->x);
  self->SetVSpeed(y - self->y);
  self->SetSpeed(speed);
}

void Command_MoveWrap(QnObjectBase* s, bool horizontal, bool vertical, float margin) {
  CInstance* self = Motion_Self(s);
  if (self == nullptr || CurrentRoom == nullptr) return;
  float nx = self->x;
  float ny = self->y;
  if (horizontal) {
    // With width 640 and margin 16 the span is 672: x = -20 becomes 652 and x = 660 becomes -12.
    const float span = static_cast<float>(CurrentRoom->width) + 2.0f * margin;
    if (nx < -margin) nx += span;
    if (nx > static_cast<float>(CurrentRoom->width) + margin) nx -= span;
  }
  if (vertical) {
    const float span = static_cast<float>(CurrentRoom->height) + 2.0f * margin;
    if (ny < -margin) ny += span;
    if (ny > static_cast<float>(CurrentRoom->height) + margin) ny -= span;
  }
  if (nx != self->x || ny != self->y) self->SetPosition(nx, ny);
}

void Command_MoveSnap(QnObjectBase* s, float hsnap, float vsnap) {
  CInstance* self = Motion_Self(s);
  if (self == nullptr) return;
  // With hsnap 16, x = 25 goes to 32. A snap of zero or less leaves its axis alone and is never
  // divided by.
  const float nx = hsnap > 0.0f ? std::nearbyint(self->x / hsnap) * hsnap : self->x;
  const float ny = vsnap > 0.0f ? std::nearbyint(self->y / vsnap) * vsnap : self->y;
  self->SetPosition(nx, ny);
}
