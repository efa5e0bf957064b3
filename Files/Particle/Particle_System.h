// Particle_System: the particle engine's records and tables: running particle systems, their
// emitters with the particle pools the emitters own, and particle types; how systems get ids, are
// found, created, cleared, destroyed, tied to a particle element of a room layer, moved between
// layers and depths, and carried over room changes. Also declares the simulation
// (Particle_Update.cpp) and the drawing (Particle_Draw.cpp) that work on these records.
//
// Owns: every record reachable from g_Particles (systems, emitters, particle pools, types, the
// pending depth list, the names remembered over a room change, the shape textures).
// Does not: read script arguments (Function_Particle), keep particle system assets
// (Particle_Asset) or make the built-in effects (Particle_Effect).
// Threads: main thread only; nothing here is locked.
//
// Invariants: the slot part holds ids below kParticleSortedIdBase at their own index; the sorted
// part holds larger ids in ascending order; an emitter's live particles are the first `count`
// records of its pool, records past the count are spares kept for reuse.
#pragma once

#include <climits>
#include <cstdint>
#include <vector>

struct CLayerElement;
struct CLayerParticleElement;
struct D3DTexture;

constexpr int32_t kParticleSortedIdBase = 0x800000;
constexpr int32_t kParticleShapeCount = 14;
constexpr int32_t kParticleSortedMinCapacity = 2;
constexpr int32_t kParticleDepthListFirstCapacity = 32;
// The most particles one emitter holds: script and asset counts beyond it are cut, so one call
// cannot take all memory.
constexpr int64_t kParticleMaxPerEmitter = 1 << 22;
// The most particles one ageing pass of an emitter may spawn: a type that spawns itself at death
// with a life of 1 would otherwise feed the pass for ever.
constexpr int64_t kParticleMaxSpawnsPerPass = 1 << 20;

// A number from a script, a file or float arithmetic as a whole int32, truncated toward zero;
// beyond the range it saturates and NaN gives 0 (a plain cast would be undefined there).
inline int32_t Particle_ToInt32(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

struct CParticle {
  bool alive;
  int32_t type;
  int32_t age;
  int32_t life;
  float x, y;
  float xprev, yprev;
  float speed;
  float direction;
  float angle;
  int32_t colourMode;
  // The type's first three colours; the rgb and hsv modes' further bounds are read from the type
  // at creation only, so a particle does not carry them.
  uint32_t c1, c2, c3;
  uint32_t colour;
  float alpha;
  float xsize, ysize;
  int32_t startFrame;
  float frame;
  int32_t seed;
};

struct CParticleType {
  int32_t sprite;
  int32_t subimage;
  bool animate;
  bool stretch;
  bool random;
  int32_t shape;
  float xsizeMin, xsizeMax, ysizeMin, ysizeMax;
  float xsizeIncr, ysizeIncr;
  float xsizeWiggle, ysizeWiggle;
  float xscale, yscale;
  int32_t lifeMin, lifeMax;
  int32_t deathType, deathNumber;
  int32_t stepType, stepNumber;
  float speedMin, speedMax, speedIncr, speedWiggle;
  float dirMin, dirMax, dirIncr, dirWiggle;
  float gravityAmount, gravityDir;
  float orientMin, orientMax, orientIncr, orientWiggle;
  bool orientRelative;
  int32_t colourMode;
  uint32_t c1, c2, c3, c4, c5, c6;
  float alpha1, alpha2, alpha3;
  bool additive;
};

// One emitter of a system; the emitter assets of the asset tables use the same record.
struct CParticleEmitter {
  // The pool: `capacity` records from `particles`, the first `count` live. The records sit in one
  // block of `poolSize` from `pool`; particles that die at the front of the pool are dropped by
  // moving `particles` on instead of copying every survivor down, and the survivors go back to
  // the block's start only when the end is reached.
  CParticle* particles = nullptr;
  int32_t capacity = 0;
  int32_t count = 0;
  CParticle* pool = nullptr;
  int32_t poolSize = 0;
  bool exists = true;
  bool draining = false;
  char* name = nullptr;  // owned
  bool enabled = true;
  int32_t mode = -1;
  float number = 0.0f;
  bool relative = false;
  double delayMin = 0, delayMax = 0, delayLeft = 0;
  int32_t delayUnit = 1;
  double intervalMin = 0, intervalMax = 0, intervalLeft = 0;
  int32_t intervalUnit = 1;
  float xmin = 0, xmax = 0, ymin = 0, ymax = 0;
  int32_t distribution = 0;
  int32_t shape = 0;
  int32_t type = 0;

  CParticleEmitter() = default;
  CParticleEmitter(const CParticleEmitter&) = delete;
  CParticleEmitter& operator=(const CParticleEmitter&) = delete;
  ~CParticleEmitter();
  void FreeParticles();
  // Drops the first n records (dead particles at the front of the pool).
  void DropFront(int32_t n) {
    particles += n;
    capacity -= n;
  }
  // Room for `count + n` records (grown to count + n + 100, within the per-emitter cap); the
  // number of particles that may still be added, at most n.
  int64_t Reserve(int64_t n);
};

struct CParticleSystem {
  int32_t id = -1;
  int32_t assetIndex = -1;
  std::vector<CParticleEmitter*> emitters;  // owned; capacity and count are its size
  bool oldToNew = true;
  float depth = 0.0f;
  float originX = 0.0f, originY = 0.0f;
  float x = 0.0f, y = 0.0f;
  bool automaticUpdate = true;
  bool automaticDraw = true;
  uint32_t colour = 0xFFFFFF;
  float alpha = 1.0f;
  float angle = 0.0f;
  bool globalSpace = false;
  float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  int32_t elementId = -1;
  bool destroyAtRoomEnd = false;

  int32_t EmitterCount() const { return static_cast<int32_t>(emitters.size()); }
};

// A layer name a persistent system left at the room end.
struct ParticleRoomName {
  int32_t systemId;
  char* name;  // owned copy
};

// The whole particle engine state; Particle_Reset empties it.
struct ParticleState {
  std::vector<CParticleSystem*> slots;   // ids below kParticleSortedIdBase
  std::vector<CParticleSystem*> sorted;  // larger ids, ascending
  int32_t sortedCapacity = kParticleSortedMinCapacity;
  CParticleSystem* cache = nullptr;
  std::vector<CParticleType*> types;
  int32_t liveEmitters = 0;
  std::vector<int32_t> pendingDepth;
  // Layer names that persistent systems leave at the room end, kept by system id: a system that
  // ends with the room shifts no other system's position, so no name can pass to another system.
  std::vector<ParticleRoomName> roomNames;
  D3DTexture* shapeTextures[kParticleShapeCount] = {};
  uint8_t* shapeImages[kParticleShapeCount] = {};  // texture-page entries of embedded images
  bool spawnLimitReported = false;
};
extern ParticleState g_Particles;

// ---- Systems ---------------------------------------------------------------------------------------

CParticleSystem* ParticleSystem_Get(int32_t id);
bool ParticleSystem_Exists(int32_t id);
// Every system in the combined order (slot part by index, then the sorted part by id).
std::vector<CParticleSystem*> ParticleSystem_All();
int32_t ParticleSystem_Create(int32_t layerId, bool persistent, CLayerParticleElement* element, int32_t id);
int32_t ParticleSystem_CreateOnLayer(int32_t layerId, bool persistent, int32_t id);
void ParticleSystem_Clear(int32_t id, bool relayer);
void ParticleSystem_Destroy(int32_t id);
void ParticleSystem_DestroyAll();
void ParticleSystem_SetDepth(int32_t id, float depth);
void ParticleSystem_ApplyDepth(int32_t id);
// The pending-change flush: applies and empties the pending depth list.
void ParticleSystem_FlushDepths();
void ParticleSystem_SetLayer(int32_t id, int32_t layerId);
int32_t ParticleSystem_GetLayer(int32_t id);
void ParticleSystem_SetMatrix(int32_t id, const float matrix[16]);
void ParticleSystem_RoomEnd();
void ParticleSystem_RoomStart();
int32_t ParticleSystem_SlotCount();
int32_t ParticleSystem_Stats(int32_t* highest, int32_t* total);
// The handle check's bound for particle_system_instance indices.
int32_t ParticleSystem_Count();

void Particle_Reset();
void Particle_Shutdown();

// ---- Emitters --------------------------------------------------------------------------------------

int32_t ParticleEmitter_Create(int32_t systemId);
void ParticleEmitter_Reset(CParticleEmitter* emitter);
void ParticleEmitter_Destroy(int32_t systemId, int32_t index);
void ParticleEmitter_DestroyAll(int32_t systemId);
void ParticleEmitter_DeleteAll(int32_t systemId);
bool ParticleEmitter_Exists(int32_t systemId, int32_t index);
// The emitter at the index when 0 <= index < count (existing or not), else null.
CParticleEmitter* ParticleEmitter_Get(int32_t systemId, int32_t index);

// ---- Types -----------------------------------------------------------------------------------------

int32_t ParticleType_Create();
CParticleType* ParticleType_Get(int32_t id);
void ParticleType_Reset(int32_t id);
void ParticleType_Destroy(int32_t id);
void ParticleType_DestroyAll();
bool ParticleType_Exists(int32_t id);
int32_t ParticleType_Count();
int32_t ParticleType_Stats(int32_t* highest, int32_t* length);

// ---- Update and emission (Particle_Update.cpp) -----------------------------------------------------

void ParticleSystem_UpdateAll();
void ParticleSystem_Update(int32_t id);
void ParticleSystem_CreateParticles(CParticleSystem* system, CParticleEmitter* emitter, float x, float y,
                                    int32_t type, int64_t count, bool useColour, uint32_t colour);
void ParticleSystem_EmitRegion(CParticleSystem* system, CParticleEmitter* emitter, float x, float y, float width,
                               float height, int32_t shape, int32_t distribution, int32_t type, float number);
void ParticleEmitter_Burst(int32_t systemId, int32_t index, int32_t type, float number);
void ParticleEmitter_SetStream(int32_t systemId, int32_t index, int32_t type, float number);
void ParticleEmitter_SetRegion(int32_t systemId, int32_t index, float xmin, float xmax, float ymin, float ymax,
                               int32_t shape, int32_t distribution);
void ParticleEmitter_SetDelay(int32_t systemId, int32_t index, float min, float max, int32_t unit);
void ParticleEmitter_SetInterval(int32_t systemId, int32_t index, float min, float max, int32_t unit);
void ParticleEmitter_RandomiseDelay(CParticleEmitter* emitter);
void ParticleEmitter_RandomiseInterval(CParticleEmitter* emitter);
void ParticleEmitter_SetEnabled(int32_t systemId, int32_t index, bool enabled);
void ParticleEmitter_SetRelative(int32_t systemId, int32_t index, bool relative);
void ParticleSystem_CreateParticlesAt(int32_t systemId, float x, float y, int32_t type, int64_t count);
void ParticleSystem_CreateParticlesColour(int32_t systemId, float x, float y, int32_t type, uint32_t colour,
                                          int64_t count);
void ParticleSystem_BurstAsset(int32_t systemId, float x, float y, int32_t assetIndex);
void ParticleSystem_ClearParticles(int32_t systemId);
int32_t ParticleSystem_ParticleCount(int32_t systemId);
float Particle_Distribute(float min, float max, int32_t distribution);
// The colour over the particle's life; at creation (age 0) the start colour, drawn from the type's
// ranges in the rgb and hsv modes.
void Particle_UpdateColour(CParticle* particle, const CParticleType* type);

// ---- Drawing (Particle_Draw.cpp) -------------------------------------------------------------------

void ParticleSystem_Draw(int32_t id, uint32_t colour, float alpha);
void ParticleSystem_DrawEmitter(CParticleSystem* system, CParticleEmitter* emitter, int32_t first, int32_t end,
                                int32_t step, uint32_t colour, float alpha);
// The layer walk's kind-6 element: the system under its own matrix with the element's blend.
void ParticleSystem_DrawElement(CLayerElement* element);
// part_system_drawit: the system under its matrix times the current world matrix.
void ParticleSystem_DrawIt(int32_t id);
void Particle_InitShapeTextures();
void Particle_BindShapeImages();
void Particle_FreeShapeTextures();
