// Particle_Effect: the built-in effects: ready-made particle bursts (explosion, ring, ellipse,
// firework, smoke, smoke-up, star, spark, flare, cloud, rain, snow) asked for by kind, position,
// size and colour. They run on two shared persistent systems (above at depth -15000, below at
// depth 50) or on one system per layer, with 35 particle types configured anew on every call.
//
// Owns: the two shared system ids and the effect type ids (EffectState).
// Does not: read script arguments (Function_Particle) or keep systems (Particle_System).
// Threads: main thread only.
#pragma once

#include <cstdint>

struct CLayer;

constexpr int32_t kEffectTypeCount = 35;
constexpr float kEffectBelowDepth = 50.0f;
constexpr float kEffectAboveDepth = -15000.0f;

struct EffectState {
  int32_t belowSystem = -1;
  int32_t aboveSystem = -1;
  bool typesMade = false;
  int32_t types[kEffectTypeCount] = {};
};
extern EffectState g_Effects;

// The effect time scale: 1 at 30 steps a second or slower, less when the game runs faster.
double Effect_TimeScale();
void Effect_EnsureSystems();
void Effect_Create(int32_t systemId, int32_t kind, float x, float y, int32_t size, uint32_t colour);
void Effect_CreateAbove(int32_t kind, float x, float y, int32_t size, uint32_t colour);
void Effect_CreateBelow(int32_t kind, float x, float y, int32_t size, uint32_t colour);
// On the layer's own effect system, made (not persistent) when the layer has no running one.
void Effect_CreateOnLayer(CLayer* layer, int32_t kind, float x, float y, int32_t size, uint32_t colour);
void Effect_CreateAtDepth(int32_t depth, int32_t kind, float x, float y, int32_t size, uint32_t colour);
// Clears the particles of the below and the above system (effect_clear and every room start).
void Effect_Clear();
// A system was destroyed: a shared id naming it is forgotten, so a later system that takes the id
// is never mistaken for it.
void Effect_SystemDestroyed(int32_t id);
// The types were freed with every other type: they are made again at the next effect.
void Effect_TypesForgotten();
// Back to the start: no shared systems, no types.
void Effect_Reset();
