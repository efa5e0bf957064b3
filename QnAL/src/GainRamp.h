// GainRamp: a gain that moves in a straight line to a target over milliseconds, and the
// library's list of ramps under way.
//
// Owns: the active ramp list (new entries in front). A ramp is on it at most once, and only
// while a timed move is under way; an owner tears a moving ramp down only after taking it off.
// Threads: main thread only (setters in library calls, updates in the library tick).
#pragma once

#include <cstdint>

struct GainRamp {
  float current = 1.0f;
  float start = 1.0f;
  float target = 1.0f;
  float delta = 0.0f;
  int64_t startTime = 0;
  int64_t endTime = 0;
  float rate = 0.0f;

  void Init(float value);
  float Get() const { return current; }
  void Set(float target, int64_t milliseconds);
  // True while the move is still under way.
  bool Update();
};

// Every entry of the ramp is taken off the active list.
void GainRamp_RemoveActive(GainRamp* ramp);
// Updates every ramp on the list in order and drops those that arrived.
void GainRamp_UpdateActive();
bool GainRamp_IsActive(const GainRamp* ramp);
void GainRamp_ClearActive();
