// Particle_Effect: the built-in effects (see the header).
#include "Files/Particle/Particle_Effect.h"

#include <cmath>

#include "Files/Particle/Particle_System.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/Run_Frame.h"
#include "Platform/Random.h"

// Turns an effect request into particles by writing settings into ready-made particle types and
// then spawning from them. The Above, Below, OnLayer and AtDepth entry points pick or make a
// system and pass it to Effect_Create, which makes sure the shared systems and types exist, works
// out time scale and size index, and calls the helper for the kind. A helper configures its type
// before it spawns, because the type still holds the settings of the last call that used it.
// Speeds and growth are multiplied by the time scale and lifetimes divided by it, so an effect
// covers a similar span at a higher step rate.
EffectState g_Effects;

namespace {

// The first type of each group in the type list; explosion holds two types per size.
enum EffectGroup : int32_t {
  // The values index EffectState::types. Explosion takes slots 0 to 5 as 2 * size and 2 * size +
  // 1, so a large one uses 4 and 5. The last slot, 34, must stay below kEffectTypeCount.
  kFxExplosion = 0,
  kFxRing = 6,
  kFxEllipse = 9,
  kFxFirework = 12,
  kFxSmoke = 15,
  kFxSmokeUp = 18,
  kFxStar = 21,
  kFxSpark = 24,
  kFxFlare = 27,
  kFxCloud = 30,
  kFxRain = 33,
  kFxSnow = 34,
};

// The speeds, growths and lifetimes in the helpers are written for this many steps a second.
constexpr double kFxBaseRate = 30.0;
constexpr double kFxRateRatio = 1.2;

// Size values of one setting for small, medium and large.
struct FxBySize {
  float v[3];
};

// Null when the type at that slot has been destroyed. The helpers then skip the configuration, so
// each use needs the null check.
CParticleType* Fx_Type(int32_t slot) { return ParticleType_Get(g_Effects.types[slot]); }

// Height gets the same values as width; an uneven shape such as the ellipse comes from xscale and
// yscale instead.
void Fx_Size(CParticleType* t, float min, float max, float incr) {
  t->xsizeMin = t->ysizeMin = min;
  t->xsizeMax = t->ysizeMax = max;
  t->xsizeIncr = t->ysizeIncr = incr;
  t->xsizeWiggle = t->ysizeWiggle = 0;
}
void Fx_Speed(CParticleType* t, float min, float max, float incr) {
  t->speedMin = min, t->speedMax = max, t->speedIncr = incr, t->speedWiggle = 0;
}
void Fx_Direction(CParticleType* t, float min, float max, float wiggle = 0) {
  t->dirMin = min, t->dirMax = max, t->dirIncr = 0, t->dirWiggle = wiggle;
}
void Fx_Orientation(CParticleType* t, float min, float max, bool relative = false) {
  t->orientMin = min, t->orientMax = max, t->orientIncr = 0, t->orientWiggle = 0, t->orientRelative = relative;
}
// The middle alpha is the average, which gives an even fade: 0.6 to 0 passes through 0.3.
void Fx_Alpha2(CParticleType* t, float a, float b) { t->alpha1 = a, t->alpha2 = (a + b) * 0.5f, t->alpha3 = b; }
void Fx_Life(CParticleType* t, int32_t min, int32_t max) { t->lifeMin = min, t->lifeMax = max; }

// k steps at 30 a second, in steps at the game's rate (ties to even).
int32_t Fx_L(double k, double f) { return static_cast<int32_t>(std::nearbyint(k / f)); }

// Maps 0 to small, 2 to large and any other value, negative ones included, to medium, so the
// result is a valid index into the three-entry tables.
int32_t Fx_SizeIndex(int32_t size) { return size == 0 ? 0 : (size == 2 ? 2 : 1); }

void Fx_Explosion(int32_t sys, float x, float y, int32_t si, uint32_t colour, double f) {
  const FxBySize size = {{0.1f, 0.3f, 0.4f}}, grow1 = {{0.05f, 0.1f, 0.2f}}, grow2 = {{0.1f, 0.2f, 0.4f}};
  const FxBySize speed = {{2.0f, 4.0f, 7.0f}}, slow = {{-0.1f, -0.18f, -0.2f}};
  const int32_t life1[3][2] = {{10, 15}, {12, 17}, {15, 20}};
  const int32_t life2[3] = {15, 17, 20};
  const auto ff = static_cast<float>(f);
  if (CParticleType* t = Fx_Type(kFxExplosion + 2 * si)) {
    t->shape = 10;
    Fx_Size(t, size.v[si], size.v[si], grow1.v[si] * ff);
    Fx_Orientation(t, 0, 360);
    Fx_Direction(t, 0, 360);
    Fx_Speed(t, speed.v[si] * ff, speed.v[si] * ff, slow.v[si] * ff);
    Fx_Alpha2(t, 0.6f, 0.0f);
    // At a scale of 0.5 the small burst's 10 to 15 steps become 20 to 30. At 0.4, 25 steps give
    // 62.5, which rounds to the even 62.
    Fx_Life(t, Fx_L(life1[si][0], f), Fx_L(life1[si][1], f));
  }
  // This second type gets no speed or direction here, so it keeps those it was created with: one
  // growing puff, spawned below in colour 0, among the 20 coloured ones.
  if (CParticleType* t = Fx_Type(kFxExplosion + 2 * si + 1)) {
    t->shape = 10;
    Fx_Size(t, size.v[si], size.v[si], grow2.v[si] * ff);
    Fx_Orientation(t, 0, 360);
    Fx_Alpha2(t, 0.8f, 0.0f);
    Fx_Life(t, Fx_L(life2[si], f), Fx_L(life2[si], f));
  }
  ParticleSystem_CreateParticlesColour(sys, x, y, g_Effects.types[kFxExplosion + 2 * si], colour, 20);
  ParticleSystem_CreateParticlesColour(sys, x, y, g_Effects.types[kFxExplosion + 2 * si + 1], 0, 1);
}

void Fx_RingLike(int32_t sys, float x, float y, int32_t si, uint32_t colour, double f, bool ellipse) {
  const FxBySize ring = {{0.15f, 0.25f, 0.4f}}, oval = {{0.2f, 0.35f, 0.6f}};
  const int32_t life[3][2] = {{10, 12}, {13, 15}, {18, 20}};
  const int32_t slot = (ellipse ? kFxEllipse : kFxRing) + si;
  if (CParticleType* t = Fx_Type(slot)) {
    t->shape = 6;
    Fx_Alpha2(t, 1.0f, 0.0f);
    // Starts at size 0 and grows to about the same size at different rates: a large ring gains 0.4
    // over 20 steps at scale 1, or 0.2 over 40 steps at scale 0.5, and reaches 8 both ways.
    Fx_Size(t, 0, 0, (ellipse ? oval : ring).v[si] * static_cast<float>(f));
    if (ellipse) t->xscale = 1.0f, t->yscale = 0.5f;
    Fx_Life(t, Fx_L(life[si][0], f), Fx_L(life[si][1], f));
  }
  ParticleSystem_CreateParticlesColour(sys, x, y, g_Effects.types[slot], colour, 1);
}

void Fx_Firework(int32_t sys, float x, float y, int32_t si, uint32_t colour, double f) {
  const FxBySize top = {{3.0f, 6.0f, 8.0f}}, gravity = {{0.1f, 0.15f, 0.17f}};
  const int32_t life[3][2] = {{15, 25}, {20, 30}, {30, 40}};
  const int32_t count[3] = {75, 150, 250};
  const auto ff = static_cast<float>(f);
  if (CParticleType* t = Fx_Type(kFxFirework + 1)) {
    t->shape = 8;
    Fx_Size(t, 0.1f, 0.2f, 0);
    Fx_Speed(t, 0.5f * ff, top.v[si] * ff, 0);
    Fx_Direction(t, 0, 360);
    Fx_Alpha2(t, 1.0f, 0.4f);
    Fx_Life(t, Fx_L(life[si][0], f), Fx_L(life[si][1], f));
    t->gravityAmount = gravity.v[si] * ff;
    t->gravityDir = 270.0f;
  }
  ParticleSystem_CreateParticlesColour(sys, x, y, g_Effects.types[kFxFirework + 1], colour, count[si]);
}

void Fx_Smoke(int32_t sys, float x, float y, int32_t si, uint32_t colour, double f, bool up) {
  const FxBySize smin = {{0.2f, 0.4f, 0.4f}}, smax = {{0.4f, 0.7f, 1.0f}};
  const FxBySize vmin = {{3.0f, 5.0f, 6.0f}}, vmax = {{4.0f, 6.0f, 7.0f}};
  const int32_t life[3] = {25, 30, 50};
  const int32_t count[3] = {6, 11, 16};
  const int32_t spread[3] = {5, 15, 30};
  const auto ff = static_cast<float>(f);
  const int32_t slot = (up ? kFxSmokeUp : kFxSmoke) + si;
  if (CParticleType* t = Fx_Type(slot)) {
    t->shape = 10;
    Fx_Size(t, smin.v[si], smax.v[si], -0.01f * ff);
    Fx_Alpha2(t, 0.4f, 0.0f);
    Fx_Life(t, Fx_L(life[si], f), Fx_L(life[si], f));
    if (up) {
      Fx_Speed(t, vmin.v[si] * ff, vmax.v[si] * ff, 0);
      Fx_Direction(t, 90, 90);
    }
  }
  const int32_t o = spread[si];
  // Puffs are spawned one at a time because each needs its own offset within the square of
  // half-width o around the point. dy is drawn before dx; swapping them would change the positions
  // a given random sequence produces.
  for (int32_t k = 0; k < count[si]; ++k) {
    const auto dy = static_cast<float>(Random_Int(2 * o));
    const auto dx = static_cast<float>(Random_Int(2 * o));
    ParticleSystem_CreateParticlesColour(sys, x - o + dx, y - o + dy, g_Effects.types[slot], colour, 1);
  }
}

// Star, spark and flare: one shrinking particle.
void Fx_Twinkle(int32_t sys, float x, float y, int32_t si, uint32_t colour, double f, int32_t group, int32_t shape) {
  const FxBySize smin = {{0.4f, 0.75f, 1.2f}}, shrink = {{-0.02f, -0.03f, -0.04f}};
  const int32_t life[3] = {20, 25, 30};
  if (CParticleType* t = Fx_Type(group + si)) {
    t->shape = shape;
    const float max = group == kFxStar && si == 0 ? 0.3f : smin.v[si];
    Fx_Size(t, smin.v[si], max, shrink.v[si] * static_cast<float>(f));
    Fx_Orientation(t, 0, 360);
    Fx_Life(t, Fx_L(life[si], f), Fx_L(life[si], f));
  }
  ParticleSystem_CreateParticlesColour(sys, x, y, g_Effects.types[group + si], colour, 1);
}

void Fx_Cloud(int32_t sys, float x, float y, int32_t si, uint32_t colour, double f) {
  const FxBySize size = {{2.0f, 4.0f, 8.0f}};
  if (CParticleType* t = Fx_Type(kFxCloud + si)) {
    t->shape = 10;
    Fx_Size(t, size.v[si], size.v[si], 0);
    t->xscale = 1.0f, t->yscale = 0.5f;
    // Set by hand because Fx_Alpha2 would put the middle at 0 too: the cloud fades in to 0.3 and
    // out again.
    t->alpha1 = 0.0f, t->alpha2 = 0.3f, t->alpha3 = 0.0f;
    Fx_Life(t, Fx_L(100, f), Fx_L(100, f));
  }
  ParticleSystem_CreateParticlesColour(sys, x, y, g_Effects.types[kFxCloud + si], colour, 1);
}

void Fx_Weather(int32_t sys, int32_t si, uint32_t colour, double f, bool snow) {
  // Weather fills the room and takes no position, so without a room there is no size to work from.
  if (CurrentRoom == nullptr) return;
  const auto ff = static_cast<float>(f);
  const auto w = static_cast<double>(CurrentRoom->width), h = static_cast<double>(CurrentRoom->height);
  const int32_t slot = snow ? kFxSnow : kFxRain;
  if (CParticleType* t = Fx_Type(slot)) {
    if (snow) {
      t->shape = 13;
      Fx_Size(t, 0.1f, 0.25f, 0);
      t->alpha1 = t->alpha2 = t->alpha3 = 0.6f;
      Fx_Orientation(t, 0, 360);
      Fx_Speed(t, 2.5f * ff, 3.0f * ff, 0);
      Fx_Direction(t, 240, 300, 20);
      Fx_Life(t, Fx_L(0.5 * h, f), Fx_L(0.5 * h, f));
    } else {
      t->shape = 3;
      Fx_Size(t, 0.2f, 0.3f, 0);
      Fx_Orientation(t, 0, 0, true);
      Fx_Speed(t, 7.0f * ff, 7.0f * ff, 0);
      Fx_Direction(t, 260, 260);
      t->alpha1 = t->alpha2 = t->alpha3 = 0.4f;
      // The lifetime follows the room height so that drops can cross it. With height 1000 and
      // scale 0.5, a drop moves 3.5 a step for 400 steps, a path of 1400, or 1.4 times the height
      // at any scale, apart from rounding.
      Fx_Life(t, Fx_L(0.2 * h, f), Fx_L(0.2 * h, f));
    }
  }
  const int32_t rain[3] = {2, 5, 9}, flakes[3] = {1, 3, 7};
  const int32_t count = snow ? flakes[si] : rain[si];
  for (int32_t k = 0; k < count; ++k) {
    // The factor 1.2 spreads the start points over more than the room's width, and snow is also
    // shifted 60 to the left, since its flakes drift to both sides. The start height is above the
    // top edge, so nothing pops up in view.
    const double px = w * Random_Real(1.0) * 1.2 - (snow ? 60.0 : 0.0);
    const double py = Random_Real(20.0) - 30.0;
    ParticleSystem_CreateParticlesColour(sys, static_cast<float>(px), static_cast<float>(py), g_Effects.types[slot],
                                         colour, 1);
  }
}

}  // namespace

double Effect_TimeScale() {
  const auto g = static_cast<double>(static_cast<int32_t>(GameSpeed_GetFPS()));
  const auto m = static_cast<double>(g_FrameState.fps);
  if (g <= kFxBaseRate || m <= kFxBaseRate) return 1.0;
  return g / m < kFxRateRatio ? kFxBaseRate / g : kFxBaseRate / m;
}

// Can be called at any time, as it makes just what is missing. The typesMade flag is needed
// because the ids start as 0, which could name a type that belongs to someone else.
void Effect_EnsureSystems() {
  if (!ParticleSystem_Exists(g_Effects.belowSystem)) {
    g_Effects.belowSystem = ParticleSystem_CreateOnLayer(-1, true, -1);
    ParticleSystem_SetDepth(g_Effects.belowSystem, kEffectBelowDepth);
  }
  if (!ParticleSystem_Exists(g_Effects.aboveSystem)) {
    g_Effects.aboveSystem = ParticleSystem_CreateOnLayer(-1, true, -1);
    ParticleSystem_SetDepth(g_Effects.aboveSystem, kEffectAboveDepth);
  }
  if (!g_Effects.typesMade) {
    for (int32_t& t : g_Effects.types) t = ParticleType_Create();
    g_Effects.typesMade = true;
  }
}

void Effect_Create(int32_t sys, int32_t kind, float x, float y, int32_t size, uint32_t colour) {
  // Needed even when sys is a layer's own system, because the helpers use the shared types.
  Effect_EnsureSystems();
  const double f = Effect_TimeScale();
  const int32_t si = Fx_SizeIndex(size);
  switch (kind) {
    case 0: Fx_Explosion(sys, x, y, si, colour, f); break;
    case 1: Fx_RingLike(sys, x, y, si, colour, f, false); break;
    case 2: Fx_RingLike(sys, x, y, si, colour, f, true); break;
    case 3: Fx_Firework(sys, x, y, si, colour, f); break;
    case 4: Fx_Smoke(sys, x, y, si, colour, f, false); break;
    case 5: Fx_Smoke(sys, x, y, si, colour, f, true); break;
    case 6: Fx_Twinkle(sys, x, y, si, colour, f, kFxStar, 4); break;
    case 7: Fx_Twinkle(sys, x, y, si, colour, f, kFxSpark, 9); break;
    case 8: Fx_Twinkle(sys, x, y, si, colour, f, kFxFlare, 8); break;
    case 9: Fx_Cloud(sys, x, y, si, colour, f); break;
    case 10: Fx_Weather(sys, si, colour, f, false); break;
    case 11: Fx_Weather(sys, si, colour, f, true); break;
    default: break;
  }
}

void Effect_CreateAbove(int32_t kind, float x, float y, int32_t size, uint32_t colour) {
  // The id is read as an argument before Effect_Create runs its own check, so the system has to
  // exist by now or -1 would be passed on. Testing for -1 is enough because Effect_SystemDestroyed
  // clears a dead id.
  if (g_Effects.aboveSystem == -1) Effect_EnsureSystems();
  Effect_Create(g_Effects.aboveSystem, kind, x, y, size, colour);
}

void Effect_CreateBelow(int32_t kind, float x, float y, int32_t size, uint32_t colour) {
  if (g_Effects.belowSystem == -1) Effect_EnsureSystems();
  Effect_Create(g_Effects.belowSystem, kind, x, y, size, colour);
}

void Effect_CreateOnLayer(CLayer* layer, int32_t kind, float x, float y, int32_t size, uint32_t colour) {
  if (layer == nullptr) return;
  // A script may have destroyed the layer's system and another taken its id: only a system on
  // this very layer serves it.
  if (!ParticleSystem_Exists(layer->effectSystemId) || ParticleSystem_GetLayer(layer->effectSystemId) != layer->id)
    layer->effectSystemId = ParticleSystem_CreateOnLayer(layer->id, false, -1);
  Effect_Create(layer->effectSystemId, kind, x, y, size, colour);
}

void Effect_CreateAtDepth(int32_t depth, int32_t kind, float x, float y, int32_t size, uint32_t colour) {
  CRoom* room = CLayerManager::GetTargetRoom();
  if (room == nullptr) return;
  // An existing layer at this depth is used first, so repeated effects at one depth share a layer
  // and its effect system.
  CLayer* layer = CLayerManager::GetLayerAtDepth(room, depth, true);
  if (layer == nullptr) layer = CLayerManager::AddDynamicLayer(room, depth);
  Effect_CreateOnLayer(layer, kind, x, y, size, colour);
}

void Effect_Clear() {
  ParticleSystem_ClearParticles(g_Effects.belowSystem);
  ParticleSystem_ClearParticles(g_Effects.aboveSystem);
}

// The old ids stay in the array, but the cleared flag makes Effect_EnsureSystems overwrite them
// before a helper reads them.
void Effect_TypesForgotten() { g_Effects.typesMade = false; }

void Effect_SystemDestroyed(int32_t id) {
  if (id == g_Effects.belowSystem) g_Effects.belowSystem = -1;
  if (id == g_Effects.aboveSystem) g_Effects.aboveSystem = -1;
}

// Forgets the ids without destroying what they name, so systems and types must be freed
// beforehand, as Particle_Reset does.
void Effect_Reset() { g_Effects = EffectState(); }
