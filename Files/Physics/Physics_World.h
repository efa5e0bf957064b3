// Physics_World: the physics world a room owns when it uses physics.
//
// LEAST FORM that later work extends. A world holds what the room gives it (its pixels-to-metres
// scale, its update rate and its gravity), so that rooms read from the game file, their live
// copies and saved games keep those settings. Bodies, stepping, contacts and the physics built-ins
// extend this header.
// Threads: main thread only.
#pragma once

#include <cstdint>

class CPhysicsWorld {
 public:
  float pixelToMetreScale;
  int32_t updateSpeed;
  float gravityX = 0.0f;
  float gravityY = 0.0f;

  CPhysicsWorld(float pixelsToMetres, int32_t updatesPerSecond)
      : pixelToMetreScale(pixelsToMetres), updateSpeed(updatesPerSecond) {}
  CPhysicsWorld(const CPhysicsWorld&) = default;
  CPhysicsWorld& operator=(const CPhysicsWorld&) = delete;

  void SetGravity(float x, float y) {
    gravityX = x;
    gravityY = y;
  }
};
