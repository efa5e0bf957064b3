// Particle_Update: the particle simulation: the step's particle pass, one system's update (its
// transform, then each emitter's ageing, motion, appearance and timers), creation of particles at
// a point or over an emitter's region, the random distributions, and the emitter timers.
//
// Owns: nothing beyond the records of Particle_System.
// Does not: draw (Particle_Draw) or read script arguments (Function_Particle).
// Threads: main thread only, inside the step or a built-in.
//
// All randomness comes from the engine's one generator, so the order of the draws below is part
// of the behaviour. Empty ranges are never handed to it: a chance of one in 0 emits nothing and a
// frame delay or interval range below one step draws 0.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "Files/Animation/Skeleton.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Debug/Profiler.h"
#include "Files/Graphics/Graphics_DrawColour.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Particle/Particle_Asset.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Sprite/Sprite.h"
#include "Platform/Random.h"

namespace {

constexpr float kPartPi = 3.1415927f;
constexpr float kPartRadToDeg = 57.295776f;
constexpr double kPartSixth = 0.16666667;
constexpr double kPartRelativeScale = 0.00003;
constexpr int32_t kPartSeedRange = 100000;
constexpr int32_t kPartRandomFrameRange = 10000;
constexpr int32_t kPartProfileKind = 6;
constexpr int32_t kPartProfileIndex = 11;

inline double PartR(double x) { return Random_Real(x); }
// A draw from [0, |n|); an empty range answers 0 without touching the generator.
inline int32_t PartRI(int64_t n) {
  if (n == 0) return 0;
  if (n > INT32_MAX || n < -INT32_MAX) n = INT32_MAX;
  return static_cast<int32_t>(Random_Int(static_cast<int32_t>(n)));
}

inline float PartU(float a, float b) {
  const double r = static_cast<double>(b) - a;
  return r > 0 ? static_cast<float>(a + PartR(1.0) * r) : a;
}

inline float PartTri(float t) { return (t > 2.0f ? 4.0f - t : t) - 1.0f; }

// The two motion wiggles for every phase: tri(k / 6) over 24 phases and tri(k / 5) over 20,
// worked out once instead of divided for every particle every step.
struct PartWiggleTables {
  float direction[24];
  float speed[20];
  PartWiggleTables() {
    for (int k = 0; k < 24; ++k) direction[k] = PartTri(static_cast<float>(k) / 6.0f);
    for (int k = 0; k < 20; ++k) speed[k] = PartTri(static_cast<float>(k) / 5.0f);
  }
};
const PartWiggleTables kPartWiggles;

// Round to nearest, ties to even (the default rounding mode), without a library call per channel.
inline uint32_t PartRoundEven(float v) {
#if defined(__SSE__)
  return static_cast<uint32_t>(_mm_cvtss_si32(_mm_set_ss(v)));
#else
  return static_cast<uint32_t>(std::nearbyint(v));
#endif
}

// MergeColour's blend of two colours, per 8-bit channel (1 - t) a + t b rounded: the colour of
// every fading particle is mixed every step. The vector form does the three channels in lanes with
// the same single-precision operations and rounding as the channel loop, so both give the same
// colour; the fourth lane (the top byte) is dropped.
inline uint32_t PartMix(uint32_t a, uint32_t b, float t) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i ia = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(a)), zero), zero);
  const __m128i ib = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(b)), zero), zero);
  const __m128 mixed = _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(ia), _mm_set1_ps(1.0f - t)),
                                  _mm_mul_ps(_mm_cvtepi32_ps(ib), _mm_set1_ps(t)));
  // Each lane's low byte, as the channel loop keeps it; the packs cannot saturate after the mask.
  const __m128i lanes = _mm_and_si128(_mm_cvtps_epi32(mixed), _mm_set1_epi32(0xFF));
  const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(lanes, zero), zero);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(bytes)) & 0xFFFFFFu;
#else
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const auto ca = static_cast<float>((a >> shift) & 0xFF), cb = static_cast<float>((b >> shift) & 0xFF);
    out |= (PartRoundEven(ca * (1.0f - t) + cb * t) & 0xFFu) << shift;
  }
  return out;
#endif
}

// Frames count one per step; any other unit counts the last frame's seconds.
double PartStepAmount(int32_t unit) {
  if (unit == 1) return 1.0;
  return static_cast<float>(static_cast<double>(g_FrameState.deltaTime) * 0.000001);
}

// How many particles a spawn rule gives: a negative n is a chance of one in -n.
int32_t PartSpawnCount(int32_t n) {
  if (n > 0) return n;
  if (n == 0) return 0;
  const double chance = -static_cast<double>(n);
  return static_cast<int32_t>(PartR(1.0) * chance) == 0 ? 1 : 0;
}

// A frame range drawn in whole steps, else in seconds; a range below one step draws 0.
double PartDrawTimer(double min, double max, int32_t unit) {
  const double lo = std::min(min, max), hi = std::max(min, max);
  if (hi - lo == 0) return lo;
  if (unit == 1) return lo + PartRI(Particle_ToInt32(hi - lo));
  return lo + PartR(hi - lo);
}

void PartBuildTransform(CParticleSystem* s) {
  float t1[16], t2[16], r[16], a[16], b[16];
  Matrix_Identity(t1);
  t1[12] = -s->originX, t1[13] = -s->originY;
  Matrix_Identity(t2);
  t2[12] = -s->x, t2[13] = -s->y;
  CLayerParticleElement* e = nullptr;
  if (CurrentRoom != nullptr && s->elementId != -1) {
    CLayerElement* found = CLayerManager::GetElementFromID(CurrentRoom, s->elementId);
    if (found != nullptr && found->type == kLayerElementParticle) e = static_cast<CLayerParticleElement*>(found);
  }
  if (e != nullptr) {
    float sc[16];
    Matrix_Identity(sc);
    sc[0] = e->xscale, sc[5] = e->yscale;
    Matrix_BuildRotationZ(r, e->angle + s->angle);
    Matrix_Multiply(a, t2, t1);
    Matrix_Multiply(b, a, sc);
    Matrix_Multiply(s->matrix, b, r);
    s->matrix[12] += e->x + s->x;
    s->matrix[13] += e->y + s->y;
  } else {
    Matrix_BuildRotationZ(r, s->angle);
    Matrix_Multiply(a, t1, t2);
    Matrix_Multiply(s->matrix, a, r);
    s->matrix[12] += s->x;
    s->matrix[13] += s->y;
  }
}

void PartSpawnFrom(CParticleSystem* s, CParticleEmitter* e, float x, float y, int32_t type, int32_t n,
                   int64_t* spawned) {
  if (n <= 0) return;
  if (*spawned + n > kParticleMaxSpawnsPerPass) {
    if (!g_Particles.spawnLimitReported) {
      g_Particles.spawnLimitReported = true;
      g_DebugConsole->Output("Particles: too many particles spawned in one step; further spawns this step are dropped\n");
    }
    n = static_cast<int32_t>(std::max<int64_t>(0, kParticleMaxSpawnsPerPass - *spawned));
    if (n == 0) return;
  }
  *spawned += n;
  ParticleSystem_CreateParticles(s, e, x, y, type, n, false, 0);
}

// The type of a particle, remembering the last one looked up: an emitter's particles mostly share it.
struct PartTypeCache {
  int32_t id = -1;
  const CParticleType* type = nullptr;
  const CParticleType* Get(int32_t wanted) {
    if (wanted != id) id = wanted, type = ParticleType_Get(wanted);
    return type;
  }
};

// The colour of a particle past its creation, f being age / life: one, two or three colours over
// its life.
inline void PartFadeColourAt(CParticle* p, float f) {
  switch (p->colourMode) {
    case 0: p->colour = p->c1; break;
    case 1: p->colour = PartMix(p->c1, p->c2, std::min(1.0f, f)); break;
    case 2: {
      const float s = std::min(2.0f, 2.0f * f);
      p->colour = s < 1.0f ? PartMix(p->c1, p->c2, s) : PartMix(p->c2, p->c3, s - 1.0f);
      break;
    }
    default: break;
  }
}

inline void PartFadeColour(CParticle* p) {
  PartFadeColourAt(p, static_cast<float>(p->age) / static_cast<float>(p->life));
}

// The most survivors moved and changed together: a run's working values stay in a few small
// arrays on the stack, and its records are still in the cache when the run is done.
constexpr int32_t kPartRunMax = 256;
// How many records ahead of the walk the pool is fetched.
constexpr int32_t kPartPrefetchAhead = 16;

// A type's motion settings, copied out of the type for a run: the particle records written in the
// loop could otherwise alias the type's floats, and every setting would be read again per particle.
struct PartSteering {
  float speedIncr, dirIncr, orientIncr;
  float gravityAmount, gravityDir;
  float dirWiggle, speedWiggle;
  explicit PartSteering(const CParticleType* t)
      : speedIncr(t->speedIncr), dirIncr(t->dirIncr), orientIncr(t->orientIncr), gravityAmount(t->gravityAmount),
        gravityDir(t->gravityDir), dirWiggle(t->dirWiggle), speedWiggle(t->speedWiggle) {}
};

// The stored motion of one particle (speed, direction and angle changes, gravity); answers the
// wiggled direction in radians and speed that this step moves it by.
inline void PartSteerOne(CParticle* p, const PartSteering& m, float* moveDir, float* moveSpeed) {
  p->xprev = p->x, p->yprev = p->y;
  float speed = p->speed + m.speedIncr;
  if (speed < 0) speed = 0;
  float direction = p->direction + m.dirIncr;
  p->angle += m.orientIncr;
  if (m.gravityAmount != 0) {
    const float d = direction * kPartPi / 180.0f, g = m.gravityDir * kPartPi / 180.0f;
    const float vx = std::cos(d) * speed + std::cos(g) * m.gravityAmount;
    const float vy = -std::sin(d) * speed - std::sin(g) * m.gravityAmount;
    if (vx == 0) {
      if (vy > 0) direction = 270.0f;
      else if (vy < 0) direction = 90.0f;
    } else {
      const float a = std::atan2(vy, vx) * 180.0f / kPartPi;
      direction = a <= 0 ? -a : 360.0f - a;
    }
    direction -= 360.0f * std::floor(direction / 360.0f);
    speed = std::sqrt(vx * vx + vy * vy);
  }
  p->speed = speed;
  p->direction = direction;
  const float w1 = kPartWiggles.direction[(static_cast<uint32_t>(p->age) + 3u * static_cast<uint32_t>(p->seed)) % 24u];
  const float w2 = kPartWiggles.speed[(static_cast<uint32_t>(p->age) + 4u * static_cast<uint32_t>(p->seed)) % 20u];
  *moveDir = (w1 * m.dirWiggle + direction) * kPartPi / 180.0f;
  *moveSpeed = w2 * m.speedWiggle + speed;
}

// Motion of a run of n particles of type t. The sines and cosines are taken in a loop of their
// own, apart from the branches of the steering, so the calls follow each other without waiting
// on the records.
void PartMoveRun(CParticle* ps, int32_t n, const CParticleType* t) {
  float dir[kPartRunMax], speed[kPartRunMax], sn[kPartRunMax], cs[kPartRunMax];
  const PartSteering steering(t);
  for (int32_t k = 0; k < n; ++k) PartSteerOne(&ps[k], steering, &dir[k], &speed[k]);
  for (int32_t k = 0; k < n; ++k) sincosf(dir[k], &sn[k], &cs[k]);
  for (int32_t k = 0; k < n; ++k) {
    ps[k].x += cs[k] * speed[k];
    ps[k].y -= sn[k] * speed[k];
  }
}

// Appearance of a run of n particles of type t: size, colour, alpha and sprite frame. Every
// particle here has aged and lives on, so 0 < age < life.
void PartAnimateRun(CParticle* ps, int32_t n, const CParticleType* t, const CSprite* sprite, double fps) {
  const float xsizeIncr = t->xsizeIncr, ysizeIncr = t->ysizeIncr;
  const float alpha1 = t->alpha1, alpha2 = t->alpha2, alpha3 = t->alpha3;
  for (int32_t k = 0; k < n; ++k) {
    CParticle* p = &ps[k];
    p->xsize = std::max(0.0f, p->xsize + xsizeIncr);
    p->ysize = std::max(0.0f, p->ysize + ysizeIncr);
    // One division serves colour and alpha: 2 age / life is exactly twice age / life.
    const float f = static_cast<float>(p->age) / static_cast<float>(p->life);
    PartFadeColourAt(p, f);
    const float r = p->life > 0 ? 2.0f * f : 1.0f;
    p->alpha = r < 1.0f ? (1.0f - r) * alpha1 + r * alpha2 : (r - 1.0f) * alpha3 + (2.0f - r) * alpha2;
  }
  if (sprite == nullptr) return;
  if (!t->animate) {
    for (int32_t k = 0; k < n; ++k) ps[k].frame = static_cast<float>(ps[k].startFrame);
  } else if (t->stretch) {
    // A skeleton spans its default animation's seconds, as its animated frames count seconds.
    const float span = sprite->skeleton != nullptr ? sprite->skeleton->FirstAnimationDuration()
                                                   : static_cast<float>(sprite->frameCount);
    for (int32_t k = 0; k < n; ++k) {
      CParticle* p = &ps[k];
      p->frame = p->life > 0 ? static_cast<float>(p->age) * span / static_cast<float>(p->life) + p->startFrame
                             : static_cast<float>(p->startFrame);
    }
  } else if (sprite->skeleton != nullptr) {
    if (fps > 0)
      for (int32_t k = 0; k < n; ++k) ps[k].frame += static_cast<float>(1.0 / fps);
  } else {
    for (int32_t k = 0; k < n; ++k) ps[k].frame += 1.0f;
  }
}

// Survivors waiting for their motion and appearance: `count` records from index `first` of the
// pool (an index, as spawning may move the pool), all of one type.
struct PartRun {
  int32_t first = 0;
  int32_t count = 0;
  const CParticleType* type = nullptr;
  int32_t spriteOf = -2;
  const CSprite* sprite = nullptr;

  void Flush(CParticleEmitter* e, double fps) {
    if (count == 0) return;
    if (type->sprite != spriteOf) {
      spriteOf = type->sprite;
      sprite = Sprite_Exists(spriteOf) ? Sprite_Get(spriteOf) : nullptr;
      if (sprite != nullptr && sprite->frameCount < 1) sprite = nullptr;
    }
    CParticle* ps = e->particles + first;
    PartMoveRun(ps, count, type);
    PartAnimateRun(ps, count, type, sprite, fps);
    count = 0;
  }
};

// One emitter's particles for one update: ageing with death and step spawning, compaction of the
// pool, motion and appearance. Done as one walk over the pool: a particle is aged, and when it
// lives on it is copied down to its place; runs of survivors of one type are moved and changed
// together once the walk has passed them. Particles spawned during the walk are appended and
// reached later in it, and no step of a particle reads another, so the result is that of ageing
// every particle first and moving them all after. Same-type spawn errors are reported once the
// pool is whole again, as a report may leave the walk.
void PartAgeMoveAndAnimate(CParticleSystem* s, CParticleEmitter* e) {
  const double fps = GameSpeed_GetFPS();
  int64_t spawned = 0;
  int32_t sameTypeErrors = 0;
  PartTypeCache types;
  PartRun run;
  // Dead particles before the first survivor are dropped from the front at the end; survivors
  // after a gap are copied down to close it.
  int32_t front = 0, live = 0;
  for (int32_t i = 0; i <= e->count - 1; ++i) {
    CParticle* p = &e->particles[i];
    // The walk waits on memory more than on work: ask for the records a little ahead.
    if (i + kPartPrefetchAhead < e->count) __builtin_prefetch(p + kPartPrefetchAhead, 1);
    const CParticleType* t = types.Get(p->type);
    p->age += 1;
    if (p->age >= p->life) {
      p->alive = false;
      if (live == 0) ++front;
      if (t != nullptr) PartSpawnFrom(s, e, p->x, p->y, t->deathType, PartSpawnCount(t->deathNumber), &spawned);
      continue;
    }
    if (!p->alive) {
      if (live == 0) ++front;
      continue;
    }
    // No stepNumber draws nothing, so the common case skips the spawn rule.
    if (t != nullptr && t->stepNumber != 0) {
      const float px = p->x, py = p->y;
      const int32_t n = PartSpawnCount(t->stepNumber);
      if (n > 0) {
        if (t->stepType == p->type) ++sameTypeErrors;
        else PartSpawnFrom(s, e, px, py, t->stepType, n, &spawned);
      }
    }
    // Spawning may have moved the pool.
    const int32_t to = front + live++;
    if (i != to) e->particles[to] = e->particles[i];
    // A particle without a type is neither moved nor changed. Survivors stand at consecutive
    // places, so a run continues while the type does.
    if (t == nullptr) {
      run.Flush(e, fps);
      continue;
    }
    if (run.count == 0 || t != run.type || run.count == kPartRunMax || run.first + run.count != to) {
      run.Flush(e, fps);
      run.first = to;
      run.type = t;
    }
    ++run.count;
  }
  run.Flush(e, fps);
  e->DropFront(front);
  e->count = live;
  for (int32_t k = 0; k < sameTypeErrors; ++k) {
    Error_ShowFromFrame("Error: a particle cannot spawn another of the same type");
  }
}

// The first enabled, existing emitter of the system; made when there is none.
CParticleEmitter* PartPointEmitter(int32_t systemId) {
  CParticleSystem* s = ParticleSystem_Get(systemId);
  for (CParticleEmitter* e : s->emitters)
    if (e->enabled && e->exists) return e;
  const int32_t i = ParticleEmitter_Create(systemId);
  return i < 0 ? nullptr : s->emitters[static_cast<size_t>(i)];
}

}  // namespace

// ---- Shared rules -----------------------------------------------------------------------------------

float Particle_Distribute(float min, float max, int32_t distribution) {
  const double range = static_cast<double>(max) - min;
  if (range <= 0) return min;
  if (distribution != 1 && distribution != 2) return static_cast<float>(min + PartR(1.0) * range);
  double g = 0;
  for (;;) {
    g = (PartR(1.0) - 0.5) * 6.0;
    const double test = PartR(1.0);
    if (std::exp(-g * g * 0.5) > test) break;
  }
  const double value = distribution == 1 ? g + 3.0 : (g >= 0 ? g : g + 6.0);
  return static_cast<float>(min + (value * kPartSixth) * range);
}

void Particle_UpdateColour(CParticle* p, const CParticleType* t) {
  if (p->age > 0 && p->life > 0) {
    PartFadeColour(p);
    return;
  }
  switch (p->colourMode) {
    case 0: case 1: case 2: p->colour = p->c1; break;
    case 3: {
      const auto r = Particle_ToInt32(Particle_Distribute(static_cast<float>(t->c1), static_cast<float>(t->c2), 0));
      const auto g = Particle_ToInt32(Particle_Distribute(static_cast<float>(t->c3), static_cast<float>(t->c4), 0));
      const auto b = Particle_ToInt32(Particle_Distribute(static_cast<float>(t->c5), static_cast<float>(t->c6), 0));
      p->colour = (static_cast<uint32_t>(r) & 0xFF) | (static_cast<uint32_t>(g) & 0xFF) << 8 |
                  (static_cast<uint32_t>(b) & 0xFF) << 16;
      break;
    }
    case 4: {
      const float h = Particle_Distribute(static_cast<float>(t->c1), static_cast<float>(t->c2), 0);
      const float s = Particle_Distribute(static_cast<float>(t->c3), static_cast<float>(t->c4), 0);
      const float v = Particle_Distribute(static_cast<float>(t->c5), static_cast<float>(t->c6), 0);
      p->colour = HSVToRGB(ClampHSV(h, s, v));
      break;
    }
    case 5: p->colour = MergeColour(p->c1, p->c2, static_cast<float>(PartR(1.0))); break;
    default: break;
  }
}

// ---- Update -----------------------------------------------------------------------------------------

void ParticleSystem_UpdateAll() {
  if (g_ProfilerActive) g_Profiler.Push(kPartProfileKind, kPartProfileIndex);
  // The walk goes by index over both parts without a copy of the list: an update makes and ends
  // no systems, and the step's pass allocates nothing.
  const ParticleState& st = g_Particles;
  for (size_t i = 0; i < st.slots.size(); ++i)
    if (st.slots[i] != nullptr && st.slots[i]->automaticUpdate) ParticleSystem_Update(st.slots[i]->id);
  for (size_t i = 0; i < st.sorted.size(); ++i)
    if (st.sorted[i]->automaticUpdate) ParticleSystem_Update(st.sorted[i]->id);
  if (g_ProfilerActive) g_Profiler.Pop();
}

void ParticleSystem_Update(int32_t id) {
  CParticleSystem* s = ParticleSystem_Get(id);
  if (s == nullptr) return;
  PartBuildTransform(s);
  for (int32_t i = 0; i < s->EmitterCount(); ++i) {
    CParticleEmitter* e = s->emitters[static_cast<size_t>(i)];
    if (!e->enabled || (!e->exists && !e->draining)) continue;
    PartAgeMoveAndAnimate(s, e);
    if (e->delayLeft > 0) {
      e->delayLeft -= PartStepAmount(e->delayUnit);
      if (e->delayLeft <= 0) ParticleEmitter_Burst(id, i, e->type, e->number);
      continue;
    }
    if (e->mode != 1) {
      e->intervalLeft -= PartStepAmount(e->intervalUnit);
      if (e->intervalLeft <= 0) {
        ParticleEmitter_Burst(id, i, e->type, e->number);
        ParticleEmitter_RandomiseInterval(e);
      }
    }
    if (e->count == 0) e->draining = false;
  }
}

// ---- Creation ---------------------------------------------------------------------------------------

void ParticleSystem_CreateParticles(CParticleSystem* s, CParticleEmitter* e, float x, float y, int32_t type,
                                    int64_t count, bool useColour, uint32_t colour) {
  count = e->Reserve(count);
  if (count <= 0) return;
  const CParticleType* t = ParticleType_Get(type);
  if (t == nullptr) return;
  for (int64_t k = 0; k < count; ++k) {
    CParticle* p = &e->particles[e->count];
    p->x = p->xprev = x;
    p->y = p->yprev = y;
    p->alive = true;
    p->type = type;
    p->speed = PartU(t->speedMin, t->speedMax);
    p->direction = PartU(t->dirMin, t->dirMax);
    p->angle = PartU(t->orientMin, t->orientMax);
    p->life = Particle_ToInt32(PartU(static_cast<float>(t->lifeMin), static_cast<float>(t->lifeMax)));
    p->age = 0;
    p->colourMode = t->colourMode;
    p->c1 = t->c1, p->c2 = t->c2, p->c3 = t->c3;
    Particle_UpdateColour(p, t);
    p->alpha = t->alpha1;
    const auto k1 = static_cast<float>(PartR(1.0));
    p->xsize = t->xsizeMin + (t->xsizeMax - t->xsizeMin) * k1;
    p->ysize = t->ysizeMin + (t->ysizeMax - t->ysizeMin) * k1;
    p->startFrame = t->random ? PartRI(kPartRandomFrameRange) : t->subimage;
    p->frame = static_cast<float>(p->startFrame);
    if (s->globalSpace) p->direction += std::atan2(s->matrix[4], s->matrix[0]) * kPartRadToDeg;
    p->seed = PartRI(kPartSeedRange);
    if (useColour) {
      p->colourMode = 0;
      p->c1 = colour;
      p->colour = colour;
    }
    ++e->count;
  }
}

void ParticleSystem_EmitRegion(CParticleSystem* s, CParticleEmitter* e, float x0, float y0, float w, float h,
                               int32_t shape, int32_t distribution, int32_t type, float number) {
  double n = number;
  if (e->relative) n = static_cast<double>(w) * h * number * kPartRelativeScale;
  if (n < 0) {
    const int64_t range = Particle_ToInt32(-n);
    // A chance of one in 0 is no chance at all.
    if (range == 0 || PartRI(range) != 0) return;
    n = 1;
  }
  double wholeD = std::trunc(n);
  const double fraction = n - wholeD;
  if (fraction > 0 && fraction >= PartR(1.0)) wholeD += 1;
  if (wholeD <= 0) return;
  const int64_t whole = static_cast<int64_t>(std::min<double>(wholeD, static_cast<double>(kParticleMaxPerEmitter)));
  const int64_t made = e->Reserve(whole);
  float cx = x0, cy = y0, ax = w, ay = 0, bx = 0, by = h;
  if (s->globalSpace) {
    const float* m = s->matrix;
    const float gx = x0 + s->x, gy = y0 + s->y;
    cx = gx * m[0] + gy * m[4] + m[12];
    cy = gx * m[1] + gy * m[5] + m[13];
    ax = w * m[0], ay = w * m[1];
    bx = h * m[4], by = h * m[5];
  }
  for (int64_t k = 0; k < made; ++k) {
    float u = 0, v = 0;
    for (;;) {
      u = Particle_Distribute(0, 1, distribution);
      v = Particle_Distribute(0, 1, distribution);
      if (distribution == 2 && shape != 3) {
        if (PartR(1.0) < 0.5) u = static_cast<float>(PartR(1.0));
        else v = static_cast<float>(PartR(1.0));
      }
      if (shape == 1 && (u - 0.5f) * (u - 0.5f) + (v - 0.5f) * (v - 0.5f) > 0.25f) continue;
      if (shape == 2 && std::fabs(u - 0.5f) + std::fabs(v - 0.5f) > 0.5f) continue;
      break;
    }
    if (shape == 3) v = u;
    ParticleSystem_CreateParticles(s, e, cx + u * ax + v * bx, cy + u * ay + v * by, type, 1, false, 0);
  }
}

// ---- Emitter settings -------------------------------------------------------------------------------

void ParticleEmitter_Burst(int32_t systemId, int32_t index, int32_t type, float number) {
  CParticleSystem* s = ParticleSystem_Get(systemId);
  CParticleEmitter* e = ParticleEmitter_Get(systemId, index);
  if (e == nullptr || !e->exists || !e->enabled) return;
  ParticleSystem_EmitRegion(s, e, e->xmin, e->ymin, e->xmax - e->xmin, e->ymax - e->ymin, e->shape, e->distribution,
                            type, number);
}

void ParticleEmitter_SetStream(int32_t systemId, int32_t index, int32_t type, float number) {
  CParticleSystem* s = ParticleSystem_Get(systemId);
  if (s == nullptr) {
    g_DebugConsole->Output("part_emitter_stream :: particle system does not exist!\n");
    return;
  }
  if (index < 0 || index >= s->EmitterCount()) {
    g_DebugConsole->Output("part_emitter_stream :: specified emitter does not exist\n");
    return;
  }
  CParticleEmitter* e = s->emitters[static_cast<size_t>(index)];
  e->number = number;
  e->type = type;
}

void ParticleEmitter_SetRegion(int32_t systemId, int32_t index, float xmin, float xmax, float ymin, float ymax,
                               int32_t shape, int32_t distribution) {
  if (!ParticleEmitter_Exists(systemId, index)) return;
  CParticleEmitter* e = ParticleEmitter_Get(systemId, index);
  e->xmin = xmin, e->xmax = xmax, e->ymin = ymin, e->ymax = ymax;
  e->shape = shape;
  e->distribution = distribution;
}

void ParticleEmitter_RandomiseDelay(CParticleEmitter* e) { e->delayLeft = PartDrawTimer(e->delayMin, e->delayMax, e->delayUnit); }

void ParticleEmitter_RandomiseInterval(CParticleEmitter* e) {
  e->intervalLeft = PartDrawTimer(e->intervalMin, e->intervalMax, e->intervalUnit);
}

void ParticleEmitter_SetDelay(int32_t systemId, int32_t index, float min, float max, int32_t unit) {
  if (!ParticleEmitter_Exists(systemId, index)) return;
  CParticleEmitter* e = ParticleEmitter_Get(systemId, index);
  e->delayMin = min, e->delayMax = max, e->delayUnit = unit;
  ParticleEmitter_RandomiseDelay(e);
}

void ParticleEmitter_SetInterval(int32_t systemId, int32_t index, float min, float max, int32_t unit) {
  if (!ParticleEmitter_Exists(systemId, index)) return;
  CParticleEmitter* e = ParticleEmitter_Get(systemId, index);
  e->intervalMin = min, e->intervalMax = max, e->intervalUnit = unit;
  ParticleEmitter_RandomiseInterval(e);
}

void ParticleEmitter_SetEnabled(int32_t systemId, int32_t index, bool enabled) {
  if (ParticleEmitter_Exists(systemId, index)) ParticleEmitter_Get(systemId, index)->enabled = enabled;
}

void ParticleEmitter_SetRelative(int32_t systemId, int32_t index, bool relative) {
  if (ParticleEmitter_Exists(systemId, index)) ParticleEmitter_Get(systemId, index)->relative = relative;
}

// ---- Particles at a point ---------------------------------------------------------------------------

namespace {

void PartCreateAtPoint(int32_t systemId, float x, float y, int32_t type, bool useColour, uint32_t colour,
                       int64_t count) {
  CParticleSystem* s = ParticleSystem_Get(systemId);
  if (s == nullptr) {
    g_DebugConsole->Output("part_particles_create :: particle system does not exist!\n");
    return;
  }
  if (!ParticleType_Exists(type)) {
    g_DebugConsole->Output("part_particles_create :: particle type does not exist!\n");
    return;
  }
  CParticleEmitter* e = PartPointEmitter(systemId);
  if (e != nullptr) ParticleSystem_CreateParticles(s, e, x, y, type, count, useColour, colour);
}

}  // namespace

void ParticleSystem_CreateParticlesAt(int32_t systemId, float x, float y, int32_t type, int64_t count) {
  PartCreateAtPoint(systemId, x, y, type, false, 0, count);
}

void ParticleSystem_CreateParticlesColour(int32_t systemId, float x, float y, int32_t type, uint32_t colour,
                                          int64_t count) {
  PartCreateAtPoint(systemId, x, y, type, true, colour, count);
}

void ParticleSystem_BurstAsset(int32_t systemId, float x, float y, int32_t assetIndex) {
  CParticleSystem* s = ParticleSystem_Get(systemId);
  if (s == nullptr) {
    g_DebugConsole->Output("part_particles_burst :: particle system does not exist!\n");
    return;
  }
  const CParticleSystemAsset* a = ParticleSystemAsset_Get(assetIndex);
  if (a == nullptr) {
    g_DebugConsole->Output("part_particles_burst :: particle system asset does not exist!\n");
    return;
  }
  const auto n = static_cast<int32_t>(a->emitters.size());
  std::vector<int32_t> picked;
  for (int32_t i = 0; i < s->EmitterCount(); ++i)
    if (s->emitters[static_cast<size_t>(i)]->enabled) picked.push_back(i);
  while (static_cast<int32_t>(picked.size()) < n) {
    const int32_t made = ParticleEmitter_Create(systemId);
    if (made < 0) return;
    picked.push_back(made);
  }
  for (int32_t k = 0; k < n; ++k) {
    const CParticleEmitter* ea = ParticleEmitterAsset_Get(a->emitters[static_cast<size_t>(n - 1 - k)]);
    if (ea == nullptr || !ea->enabled) continue;
    CParticleEmitter* e = s->emitters[static_cast<size_t>(picked[static_cast<size_t>(k)])];
    ParticleSystem_EmitRegion(s, e, x + ea->xmin, y + ea->ymin, ea->xmax - ea->xmin, ea->ymax - ea->ymin, ea->shape,
                              ea->distribution, ea->type, ea->number);
  }
}

void ParticleSystem_ClearParticles(int32_t systemId) {
  CParticleSystem* s = ParticleSystem_Get(systemId);
  if (s == nullptr) return;
  for (CParticleEmitter* e : s->emitters) e->FreeParticles();
}

int32_t ParticleSystem_ParticleCount(int32_t systemId) {
  CParticleSystem* s = ParticleSystem_Get(systemId);
  if (s == nullptr) return 0;
  int64_t total = 0;
  for (const CParticleEmitter* e : s->emitters) total += e->count;
  return static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
}
