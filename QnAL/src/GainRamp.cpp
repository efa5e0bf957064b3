// GainRamp: timed gain moves and the active ramp list (see the header).
#include "QnAL/src/GainRamp.h"

#include <algorithm>
#include <vector>

#include "QnAL/src/Audio_Platform.h"

namespace {

constexpr int64_t kNsPerMs = 1000000;
// Front of the list is the back of the vector: new entries go in front.
std::vector<GainRamp*> g_ActiveRamps;

}  // namespace

void GainRamp::Init(float value) {
  current = start = target = value;
  delta = 0.0f;
  startTime = endTime = 0;
  rate = 0.0f;
}

void GainRamp::Set(float newTarget, int64_t milliseconds) {
  GainRamp_RemoveActive(this);
  target = newTarget;
  const int64_t now = Audio_NowNs();
  if (milliseconds <= 0) {
    current = target;
    endTime = now;
    return;
  }
  start = current;
  delta = target - current;
  startTime = now;
  endTime = now + milliseconds * kNsPerMs;
  rate = 1.0f / static_cast<float>(milliseconds * kNsPerMs);
  g_ActiveRamps.push_back(this);
}

bool GainRamp::Update() {
  const int64_t now = Audio_NowNs();
  if (now >= endTime) {
    current = target;
    return false;
  }
  const float t = std::clamp(static_cast<float>(now - startTime) * rate, 0.0f, 1.0f);
  current = t * delta + start;
  return true;
}

void GainRamp_RemoveActive(GainRamp* ramp) {
  g_ActiveRamps.erase(std::remove(g_ActiveRamps.begin(), g_ActiveRamps.end(), ramp), g_ActiveRamps.end());
}

void GainRamp_UpdateActive() {
  std::vector<GainRamp*> keep;
  keep.reserve(g_ActiveRamps.size());
  // List order is front first, the reverse of the vector.
  for (auto it = g_ActiveRamps.rbegin(); it != g_ActiveRamps.rend(); ++it)
    if ((*it)->Update()) keep.push_back(*it);
  g_ActiveRamps.assign(keep.rbegin(), keep.rend());
}

bool GainRamp_IsActive(const GainRamp* ramp) {
  return std::find(g_ActiveRamps.begin(), g_ActiveRamps.end(), ramp) != g_ActiveRamps.end();
}

void GainRamp_ClearActive() { g_ActiveRamps.clear(); }
