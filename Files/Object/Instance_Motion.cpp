// Instance_Motion: speed and direction of instances, friction and gravity, and path stepping.
//
// Owns: the coupling of direction and speed with hspeed and vspeed (one pair set, the other
// recomputed, snapped so that axis-aligned motion stays exact), the friction and gravity step,
// starting paths and one path step per game step with the end actions.
// Does not: apply hspeed and vspeed to the position (the motion stage of the step does), or make
// physics bodies (the physics subsystem builds them from the object's settings).
// Threads: main thread only.
#include <cmath>

#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Path/Path_Main.h"
#include "Files/Physics/Physics_Instance.h"

namespace {

constexpr double kMotionSnap = 0.0001;
constexpr float kMotionPi = 3.1415927f;

// The nearest integer (ties to even) when within the snap distance, else the value.
double Motion_Snap(double v) {
  const double r = std::nearbyint(v);
  return std::fabs(v - r) < kMotionSnap ? r : v;
}

}  // namespace

void CInstance::ComputeSpeedFromHV() {
  if (hspeed == 0.0f) {
    if (vspeed > 0.0f) direction = 270.0f;
    else if (vspeed < 0.0f) direction = 90.0f;
  } else {
    const double e = std::atan2(static_cast<double>(vspeed), static_cast<double>(hspeed)) * 180.0 / kMotionPi;
    const double d = e <= 0.0 ? -e : 360.0 - e;
    direction = static_cast<float>(std::fmod(Motion_Snap(d), 360.0));
  }
  speed = static_cast<float>(Motion_Snap(std::sqrt(static_cast<double>(hspeed) * hspeed + static_cast<double>(vspeed) * vspeed)));
  instFlags |= kInstanceBoxDirty;
  UpdateInCollisionTree();
}

void CInstance::ComputeHVFromSpeed() {
  const double a = static_cast<double>(direction) * kMotionPi / 180.0;
  hspeed = static_cast<float>(Motion_Snap(std::cos(a) * speed));
  vspeed = static_cast<float>(Motion_Snap(-std::sin(a) * speed));
  instFlags |= kInstanceBoxDirty;
  UpdateInCollisionTree();
}

void CInstance::ApplyFrictionAndGravity() {
  const float f = friction;
  if (f != 0.0f || std::isnan(f)) {
    const float s = speed;
    const float c = s > 0.0f ? s - f : s + f;
    // Friction brings the speed to rest; it never turns it round.
    if ((s > 0.0f && c < 0.0f) || (s < 0.0f && c > 0.0f)) {
      speed = 0.0f;
      ComputeHVFromSpeed();
    } else if (s != 0.0f && c != s) {
      speed = c;
      ComputeHVFromSpeed();
    }
  }
  if (gravity != 0.0f) {
    const float a = gravity_direction * kMotionPi / 180.0f;
    hspeed += std::cos(a) * gravity;
    vspeed -= std::sin(a) * gravity;
    ComputeSpeedFromHV();
  }
}

void CInstance::AddMotion(float dir, float b) {
  const float a = dir * kMotionPi / 180.0f;
  hspeed += std::cos(a) * b;
  vspeed -= std::sin(a) * b;
  ComputeSpeedFromHV();
}

void CInstance::StartPath(int32_t p, float pathSpeed, float scale, float orientation, bool relative, int32_t endAction) {
  PathTimelineState* s = PathState();
  s->path_index = p;
  if (p < 0) return;
  const CPath* path = Path_Get(p);
  if (path == nullptr || path->GetLength() <= 0.0f) {
    s->path_index = -1;
    return;
  }
  s->path_speed = pathSpeed;
  s->path_position = pathSpeed >= 0.0f ? 0.0f : 1.0f;
  s->path_positionprevious = s->path_position;
  s->path_scale = scale;
  if (scale < 0.0f) {
    s->path_index = -1;
    return;
  }
  s->path_orientation = orientation;
  s->path_endaction = endAction;
  if (relative) {
    s->path_origin_x = x;
    s->path_origin_y = y;
    return;
  }
  const float t = s->path_speed < 0.0f ? 1.0f : 0.0f;
  SetPosition(Path_GetX(path, t), Path_GetY(path, t));
  s->path_origin_x = Path_GetX(path, 0.0f);
  s->path_origin_y = Path_GetY(path, 0.0f);
}

namespace {

// The end actions of a path that was reached at one of its ends.
constexpr int32_t kPathEndStop = 0;
constexpr int32_t kPathEndRestart = 1;
constexpr int32_t kPathEndContinue = 2;
constexpr int32_t kPathEndReverse = 3;

void Path_ApplyEndAction(PathTimelineState* s, const CPath* path, float b, bool backEnd) {
  switch (s->path_endaction) {
    case kPathEndStop:
      s->path_position = backEnd ? 0.0f : 1.0f;
      s->path_index = -1;
      break;
    case kPathEndRestart:
      s->path_position += backEnd ? 1.0f : -1.0f;
      break;
    case kPathEndContinue: {
      const float dx = Path_GetX(path, 1.0f) - Path_GetX(path, 0.0f);
      const float dy = Path_GetY(path, 1.0f) - Path_GetY(path, 0.0f);
      const float ox = (dy * std::sin(b) + dx * std::cos(b)) * s->path_scale;
      const float oy = (dy * std::cos(b) - dx * std::sin(b)) * s->path_scale;
      const float sign = backEnd ? -1.0f : 1.0f;
      s->path_origin_x += sign * ox;
      s->path_origin_y += sign * oy;
      s->path_position += backEnd ? 1.0f : -1.0f;
      break;
    }
    case kPathEndReverse:
      if (backEnd) {
        s->path_speed = std::fabs(s->path_speed);
        s->path_position = -s->path_position;
      } else {
        s->path_speed = -std::fabs(s->path_speed);
        s->path_position = 2.0f - s->path_position;
      }
      break;
    default:
      s->path_position = 1.0f;
      s->path_index = -1;
      break;
  }
}

}  // namespace

bool CInstance::AdvancePath() {
  PathTimelineState* s = path_state;
  if (s == nullptr) return false;
  const CPath* path = Path_Get(s->path_index);
  if (path == nullptr) return false;
  const float length = path->GetLength();
  if (length <= 0.0f) return false;
  const float b = s->path_orientation * kMotionPi / 180.0f;
  const float f = path->GetSpeed(s->path_position);
  SetPathPosition(f / (s->path_scale * 100.0f) * s->path_speed / length + s->path_position);

  bool ended = false;
  const float pos = s->path_position;
  if (pos >= 1.0f || pos <= 0.0f) {
    ended = s->path_speed != 0.0f;
    const bool back = pos < 0.0f || (pos == 0.0f && s->path_speed < 0.0f);
    const bool front = pos > 1.0f || (pos == 1.0f && s->path_speed > 0.0f);
    if (back || front) Path_ApplyEndAction(s, path, b, back);
  }

  float px, py, ps;
  path->GetPosition(s->path_position, &px, &py, &ps);
  const float dx = px - Path_GetX(path, 0.0f);
  const float dy = py - Path_GetY(path, 0.0f);
  const float newX = (dy * std::sin(b) + dx * std::cos(b)) * s->path_scale + s->path_origin_x;
  const float newY = (dy * std::cos(b) - dx * std::sin(b)) * s->path_scale + s->path_origin_y;
  // The direction follows the motion along the path; the speeds end at 0 so that the motion
  // stage adds nothing of its own.
  if (hspeed != newX - x) {
    hspeed = newX - x;
    ComputeSpeedFromHV();
  }
  if (vspeed != newY - y) {
    vspeed = newY - y;
    ComputeSpeedFromHV();
  }
  if (speed != 0.0f) {
    speed = 0.0f;
    ComputeHVFromSpeed();
  }
  SetPosition(newX, newY);
  return ended;
}

void CInstance::CreatePhysicsFixture(CRoom* room) { Physics_CreateInstanceBody(this, room); }

void CInstance::RebuildPhysicsBody(CRoom* room) {
  if (physics_body != nullptr) {
    Physics_DestroyBody(room, physics_body);
    physics_body = nullptr;
  }
  if (object != nullptr && object->usesPhysics) CreatePhysicsFixture(room);
}
