// Instance_Motion: speed and direction of instances.
//
// LEAST FORM that later work extends. Only the two conversions between speed and direction and
// the speed components that the instance setters call, and the physics-fixture hook (no physics
// world exists yet). Friction, gravity, path stepping and physics bodies extend this file.
// Threads: main thread only.
#include <cmath>

#include "Files/Object/Instance.h"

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

void CInstance::CreatePhysicsFixture(CRoom*) {
  // No room has a physics world yet, so no instance gets a body.
}
