// Particle_Asset: particle system assets, the named descriptions that running systems are made
// from: the asset table and the emitter-asset table, the PSEM and PSYS chunk readers with their
// checkers, instancing an asset as a running system, the built-ins particle_add, particle_delete,
// particle_exists and particle_get_info, and the info struct that part_system_get_info shares.
//
// Owns: both asset tables and every record in them (emitter assets are CParticleEmitter records
// that never run). Types made for emitter assets live in the particle type table.
// Does not: update or draw anything.
// Threads: main thread only (chunk reading at start-up, built-ins in scripts).
//
// Invariant: the chunk checkers have vouched for every offset and count before the readers run;
// entries of the asset table are never reused, a deleted asset leaves a null entry.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Code/Code_Function.h"

struct CLayerParticleElement;
struct CParticleEmitter;
struct RValue;

constexpr uint32_t kPsemRecordBytes = 236;
constexpr uint32_t kPsysRecordHeaderBytes = 24;

struct CParticleSystemAsset {
  char* name = nullptr;  // owned; null for assets of particle_add
  int32_t xorigin = 0;
  int32_t yorigin = 0;
  int32_t drawOrder = 0;  // 0 old to new
  bool globalSpace = false;
  std::vector<int32_t> ownedEmitters;
  std::vector<int32_t> ownedTypes;
  int32_t index = -1;
  std::vector<int32_t> emitters;

  // Places a new system for this asset (on the element when given, else on layer L or at depth
  // 0 of the current room) and fills it with emitters; the system's id or -1.
  int32_t CreateInstance(int32_t layerId, bool persistent, CLayerParticleElement* element, int32_t id) const;
};

std::vector<CParticleSystemAsset*>& ParticleSystemAssetTable();
std::vector<CParticleEmitter*>& ParticleEmitterAssetTable();
CParticleSystemAsset* ParticleSystemAsset_Get(int32_t index);
bool ParticleSystemAsset_Exists(int32_t index);
// Null for an index outside the table or a null entry.
CParticleEmitter* ParticleEmitterAsset_Get(int32_t index);
// Frees the asset, what it owns, and nulls its table entry.
void ParticleSystemAsset_Destroy(int32_t index);
// Both tables emptied, with the particle types the assets own (test fixtures, the game's unload).
void ParticleAssets_Reset();

bool ParticleSystem_LoadPSEM(const uint8_t* payload, uint32_t size, const uint8_t* image);
bool ParticleSystem_LoadPSYS(const uint8_t* payload, uint32_t size, const uint8_t* image);
// Registers the chunk checkers and readers, and the shape-image binding after the EMBI chunk.
void Particle_RegisterChunkReaders();

// The room's particle element came up with no running system: instance its asset onto it.
void Particle_ActivateElement(CLayerParticleElement* element);

void ParticleInfo_Build(RValue& result, QnObjectBase* self, QnObjectBase* other, RValue* arg, bool instance);

void F_ParticleAdd(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_ParticleDelete(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_ParticleExists(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_ParticleGetInfo(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
