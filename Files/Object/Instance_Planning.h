// Instance_Planning: the local motion planners' shared pieces: the potential-field settings and
// the direction between two points. The planners themselves are CInstance members.
// Threads: main thread only.
#pragma once

struct PotentialFieldSettings {
  float maxRotation = 30.0f;   // largest turn away from the current direction, degrees
  float rotationStep = 10.0f;  // between tried directions, degrees
  float lookAhead = 3.0f;      // step lengths ahead that must also be free
  bool turnOnSpot = true;      // turn by the maximum rotation when no direction works
};

const PotentialFieldSettings& PotentialSettings_Get();
// Each value below 1 becomes 1.
void PotentialSettings(float maxRotation, float rotationStep, float lookAhead, bool turnOnSpot);
void PotentialSettings_Reset();
// Degrees counter-clockwise from (x1, y1) to (x2, y2), room y growing downwards; 0 for one point.
float MotionDirection(float x1, float y1, float x2, float y2);
