// Particle_Asset: particle system assets, their chunks, instancing and built-ins (see the header).
#include "Files/Particle/Particle_Asset.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/QnObject.h"
#include "Files/Code/RValue.h"
#include "Files/Code/Struct.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/ChunkDispatch.h"
#include "Files/Run/GameFile.h"
#include "Files/Sprite/Asset_Lookup.h"
#include "Platform/ListGrowth.h"
#include "Platform/MemoryManager.h"

namespace {

// Holds the particle system assets and emitter assets in two tables addressed by index. Both are
// filled from the PSEM and PSYS chunks or by particle_add. A destroyed or empty entry stays in its
// table as null, so the indices that scripts, layers and other assets hold keep their meaning. A
// system asset refers to its emitters by index, and an emitter refers to its particle type by id;
// both are looked up again on use, when a live system is instanced or an info struct is built. The
// names only borrow each asset's text, so they must be published again whenever an asset is added
// or freed.
struct ParticleAssetState {
  std::vector<CParticleSystemAsset*> assets;
  std::vector<CParticleEmitter*> emitters;
  std::vector<const char*> names;  // what the asset name lookups see, one per asset entry
};
ParticleAssetState g_PartAssets;

// Hands the asset names to the name lookups again after the table changed.
void PAsset_PublishNames() {
  auto& st = g_PartAssets;
  // Rebuilt from nothing, so that name n belongs to asset n and destroyed assets show up as null
  // names. The array is kept in the shared state and not in a local, because its address is what
  // gets handed over below.
  st.names.assign(st.assets.size(), nullptr);
  for (size_t i = 0; i < st.assets.size(); ++i)
    if (st.assets[i] != nullptr) st.names[i] = st.assets[i]->name;
  Asset_SetNames(kAssetKindParticleSystem, st.names.empty() ? nullptr : st.names.data(),
                 static_cast<int32_t>(st.names.size()));
}

// Copies the bytes instead of casting the pointer, because a record may sit at an address that is
// not aligned for a 32-bit read. The value is taken in the machine's own byte order.
inline uint32_t PAsset_U32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline int32_t PAsset_I32(const uint8_t* p) { return static_cast<int32_t>(PAsset_U32(p)); }
inline float PAsset_F32(const uint8_t* p) {
  float v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Passes null through, so a nameless source gives a nameless copy. The copy comes from strdup and
// has to be released with std::free, not delete.
char* PAsset_CopyText(const char* text) { return text == nullptr ? nullptr : strdup(text); }

// ---- Chunk checks -------------------------------------------------------------------------------

// The three-field header and the record list of a PSEM or PSYS payload.
bool PAsset_CheckHeader(const GameFileView& file, const GameFileChunk& chunk, uint32_t* count, std::string* why) {
  // The size test comes first because the subtraction below is unsigned: a size under 8 would wrap
  // to a huge limit.
  if (chunk.size < 8 || !file.Holds(chunk.offset, 8)) {
    *why = "particle chunk too short";
    return false;
  }
  // The count is the second word of the payload. Dividing the space left, instead of multiplying
  // the count, avoids overflow: a 20-byte chunk has room for (20 - 8) / 4 = 3 offsets, so a count
  // of 4 is refused.
  const int32_t n = PAsset_I32(file.image + chunk.offset + 4);
  if (n < 0 || static_cast<uint64_t>(n) > (chunk.size - 8) / 4) {
    *why = "particle chunk count out of range";
    return false;
  }
  *count = static_cast<uint32_t>(n);
  return true;
}

// ParticleSystem_LoadPSEM follows the count, offsets and names without any bounds test of its own,
// so what it relies on has to be refused here.
bool PAsset_CheckPSEM(const GameFileView& file, const GameFileChunk& chunk, std::string* why) {
  uint32_t n = 0;
  if (!PAsset_CheckHeader(file, chunk, &n, why)) return false;
  for (uint32_t i = 0; i < n; ++i) {
    // Offsets count from the start of the image, not from the chunk. Zero marks an empty entry,
    // which is valid and becomes a null in the emitter table.
    const uint32_t at = PAsset_U32(file.image + chunk.offset + 8 + 4 * i);
    if (at == 0) continue;
    if (!file.Holds(at, kPsemRecordBytes)) {
      *why = "particle emitter record out of range";
      return false;
    }
    const uint32_t name = PAsset_U32(file.image + at);
    if (name != 0 && !file.IsTerminatedText(name)) {
      *why = "particle emitter name out of range";
      return false;
    }
  }
  return true;
}

// Beyond the record and its name, this also bounds the list of emitter indices that follows the
// record header. The indices themselves are not tested here; CreateInstance skips those that lead
// to no emitter.
bool PAsset_CheckPSYS(const GameFileView& file, const GameFileChunk& chunk, std::string* why) {
  uint32_t n = 0;
  if (!PAsset_CheckHeader(file, chunk, &n, why)) return false;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t at = PAsset_U32(file.image + chunk.offset + 8 + 4 * i);
    if (at == 0) continue;
    if (!file.Holds(at, kPsysRecordHeaderBytes)) {
      *why = "particle system record out of range";
      return false;
    }
    const uint32_t name = PAsset_U32(file.image + at);
    const int32_t m = PAsset_I32(file.image + at + 20);
    // A negative m is refused before it is cast, since as an unsigned number it would be enormous.
    // The list start is added up in 64 bits so that an offset near 4 GB cannot wrap round.
    if ((name != 0 && !file.IsTerminatedText(name)) || m < 0 ||
        !file.HoldsList(static_cast<uint64_t>(at) + kPsysRecordHeaderBytes, static_cast<uint64_t>(m), 4)) {
      *why = "particle system record out of range";
      return false;
    }
  }
  return true;
}

// These three adapt the loaders to the reader signature, which returns nothing; the loaders'
// result is dropped.
void PAsset_ReadPSEM(uint8_t* payload, uint32_t size, uint8_t* image) { ParticleSystem_LoadPSEM(payload, size, image); }
void PAsset_ReadPSYS(uint8_t* payload, uint32_t size, uint8_t* image) { ParticleSystem_LoadPSYS(payload, size, image); }
void PAsset_BindShapes(uint8_t*, uint32_t, uint8_t*) { Particle_BindShapeImages(); }

// Fills the type made for a PSEM record.
void PAsset_ReadType(CParticleType* t, const uint8_t* r) {
  // The emitter and its particle type share one record: ParticleSystem_LoadPSEM reads the fields
  // up to byte 67, and the type's fields start at byte 72.
  t->sprite = PAsset_I32(r + 72);
  t->shape = PAsset_I32(r + 76);
  t->subimage = Particle_ToInt32(PAsset_F32(r + 80));
  t->animate = PAsset_U32(r + 84) != 0;
  t->stretch = PAsset_U32(r + 88) != 0;
  t->random = PAsset_U32(r + 92) != 0;
  // Alpha comes from the top byte of each colour, scaled to 0..1: a top byte of 0x80 gives 128 /
  // 255, about 0.502. The colour word itself keeps that byte.
  t->c1 = PAsset_U32(r + 96), t->alpha1 = static_cast<float>((t->c1 >> 24) / 255.0);
  t->c2 = PAsset_U32(r + 100), t->alpha2 = static_cast<float>((t->c2 >> 24) / 255.0);
  t->c3 = PAsset_U32(r + 104), t->alpha3 = static_cast<float>((t->c3 >> 24) / 255.0);
  t->additive = PAsset_U32(r + 108) != 0;
  t->lifeMin = Particle_ToInt32(PAsset_F32(r + 112));
  t->lifeMax = Particle_ToInt32(PAsset_F32(r + 116));
  // The order of this list is the file layout: 24 consecutive floats from byte 120, which end at
  // 120 + 24 * 4 = 216, where orientRelative follows. Moving, adding or dropping an entry shifts
  // every field after it.
  float* floats[] = {&t->xscale,      &t->yscale,      &t->xsizeMin,    &t->xsizeMax,      &t->ysizeMin,
                     &t->ysizeMax,    &t->xsizeIncr,   &t->ysizeIncr,   &t->xsizeWiggle,   &t->ysizeWiggle,
                     &t->speedMin,    &t->speedMax,    &t->speedIncr,   &t->speedWiggle,   &t->gravityAmount,
                     &t->gravityDir,  &t->dirMin,      &t->dirMax,      &t->dirIncr,       &t->dirWiggle,
                     &t->orientMin,   &t->orientMax,   &t->orientIncr,  &t->orientWiggle};
  for (size_t i = 0; i < sizeof floats / sizeof floats[0]; ++i) *floats[i] = PAsset_F32(r + 120 + 4 * i);
  t->orientRelative = PAsset_U32(r + 216) != 0;
  t->deathType = PAsset_I32(r + 220);
  t->deathNumber = PAsset_I32(r + 224);
  t->stepType = PAsset_I32(r + 228);
  t->stepNumber = PAsset_I32(r + 232);
  // Set here and not read from the record; PAdd_ReadType ends with the same value.
  t->colourMode = 2;
}

}  // namespace

// ---- Tables -----------------------------------------------------------------------------------------

std::vector<CParticleSystemAsset*>& ParticleSystemAssetTable() { return g_PartAssets.assets; }
std::vector<CParticleEmitter*>& ParticleEmitterAssetTable() { return g_PartAssets.emitters; }

// A negative index, one past the end and a destroyed asset all answer null, so callers have a
// single case to test.
CParticleSystemAsset* ParticleSystemAsset_Get(int32_t index) {
  const auto& t = g_PartAssets.assets;
  return index >= 0 && index < static_cast<int32_t>(t.size()) ? t[static_cast<size_t>(index)] : nullptr;
}

// Has the shape of a callback, so that QnGetRefChecked can use it to test a script's reference.
bool ParticleSystemAsset_Exists(int32_t index) { return ParticleSystemAsset_Get(index) != nullptr; }

// Follows the same rule as ParticleSystemAsset_Get. Instancing depends on it, because indices from
// a PSYS record arrive here unchecked.
CParticleEmitter* ParticleEmitterAsset_Get(int32_t index) {
  const auto& t = g_PartAssets.emitters;
  return index >= 0 && index < static_cast<int32_t>(t.size()) ? t[static_cast<size_t>(index)] : nullptr;
}

void ParticleSystemAsset_Destroy(int32_t index) {
  CParticleSystemAsset* a = ParticleSystemAsset_Get(index);
  if (a == nullptr) return;
  // The entry is cleared, not erased, so the assets after it keep their indices.
  g_PartAssets.assets[static_cast<size_t>(index)] = nullptr;
  // Only emitters that particle_add made for this asset are deleted. Assets from a PSYS chunk have
  // an empty owned list, so their emitters stay in the table after the asset is gone.
  for (int32_t e : a->ownedEmitters) {
    if (CParticleEmitter* ea = ParticleEmitterAsset_Get(e)) {
      delete ea;
      g_PartAssets.emitters[static_cast<size_t>(e)] = nullptr;
    }
  }
  // Types that a script passed in by reference are not in this list and survive the asset.
  for (int32_t t : a->ownedTypes) {
    ParticleType_Reset(t);
    ParticleType_Destroy(t);
  }
  std::free(a->name);
  delete a;
  // Has to come after the name is freed, because the published list points at that text until it
  // is rebuilt.
  PAsset_PublishNames();
}

void ParticleAssets_Reset() {
  // The particle types the assets made go with them: PSEM made one per emitter asset, particle_add
  // the ones its asset owns. A type already destroyed (the whole engine shut down first) is skipped.
  for (CParticleSystemAsset* a : g_PartAssets.assets) {
    if (a == nullptr) continue;
    // A type built from a "parttype" struct is reached twice: here through its asset, and below
    // through the type id of its emitter.
    for (int32_t t : a->ownedTypes) ParticleType_Destroy(t);
    std::free(a->name);
    delete a;
  }
  for (CParticleEmitter* e : g_PartAssets.emitters) {
    if (e != nullptr) ParticleType_Destroy(e->type);
    delete e;
  }
  // Drops the storage of all three vectors, the published name array included, so the name lookups
  // are given an empty list straight afterwards.
  g_PartAssets = ParticleAssetState();
  Asset_SetNames(kAssetKindParticleSystem, nullptr, 0);
}

// ---- Chunks -----------------------------------------------------------------------------------------

bool ParticleSystem_LoadPSEM(const uint8_t* payload, uint32_t size, const uint8_t* image) {
  // A payload too short for a count holds no emitters, which is not a failure.
  if (size < 8) return true;
  const uint32_t n = PAsset_U32(payload + 4);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t at = PAsset_U32(payload + 8 + 4 * i);
    if (at == 0) {
      // Empty entries still take a place, because PSYS records name emitters by position. Offsets
      // {A, 0, B} loaded into an empty table put B at index 2, not 1.
      g_PartAssets.emitters.push_back(nullptr);
      continue;
    }
    const uint8_t* r = image + at;
    // Each emitter record gets a particle type of its own, which is destroyed only in
    // ParticleAssets_Reset.
    const int32_t typeId = ParticleType_Create();
    PAsset_ReadType(ParticleType_Get(typeId), r);
    auto* e = new CParticleEmitter;
    // An emitter asset starts zeroed, not with a running emitter's defaults.
    e->exists = false;
    e->enabled = false;
    e->mode = 0;
    e->delayUnit = 0;
    e->intervalUnit = 0;
    // A missing name becomes an empty string here, so a loaded emitter has text to show, whereas a
    // nameless system asset keeps a null name.
    const uint32_t name = PAsset_U32(r);
    e->name = MemoryManager_Required(strdup(name != 0 ? reinterpret_cast<const char*>(image + name) : ""));
    e->enabled = PAsset_U32(r + 4) != 0;
    e->mode = PAsset_I32(r + 8);
    e->number = PAsset_F32(r + 12);
    e->relative = PAsset_U32(r + 16) != 0;
    e->delayMin = PAsset_F32(r + 20);
    e->delayMax = PAsset_F32(r + 24);
    e->delayUnit = PAsset_I32(r + 28);
    e->intervalMin = PAsset_F32(r + 32);
    e->intervalMax = PAsset_F32(r + 36);
    e->intervalUnit = PAsset_I32(r + 40);
    e->distribution = PAsset_I32(r + 44);
    e->shape = PAsset_I32(r + 48);
    // The file stores a centre and a size, the emitter its edges: cx = 100 and w = 40 give xmin =
    // 80 and xmax = 120.
    const float cx = PAsset_F32(r + 52), cy = PAsset_F32(r + 56), w = PAsset_F32(r + 60), h = PAsset_F32(r + 64);
    e->xmin = cx - w * 0.5f, e->xmax = cx + w * 0.5f;
    e->ymin = cy - h * 0.5f, e->ymax = cy + h * 0.5f;
    e->type = typeId;
    g_PartAssets.emitters.push_back(e);
  }
  return true;
}

bool ParticleSystem_LoadPSYS(const uint8_t* payload, uint32_t size, const uint8_t* image) {
  // As with PSEM, a payload without a count loads nothing and still succeeds. The count and
  // offsets are used as they stand, on the strength of PAsset_CheckPSYS.
  if (size < 8) return true;
  const uint32_t n = PAsset_U32(payload + 4);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t at = PAsset_U32(payload + 8 + 4 * i);
    if (at == 0) {
      g_PartAssets.assets.push_back(nullptr);
      continue;
    }
    const uint8_t* r = image + at;
    auto* a = new CParticleSystemAsset;
    // Taken before the push, so it equals the place the asset is about to get. Instances and
    // script references carry this number back to ParticleSystemAsset_Get.
    a->index = static_cast<int32_t>(g_PartAssets.assets.size());
    const uint32_t name = PAsset_U32(r);
    // alloc-checked: a nameless asset is one the file gave no name.
    a->name = name != 0 ? strdup(reinterpret_cast<const char*>(image + name)) : nullptr;
    a->xorigin = PAsset_I32(r + 4);
    a->yorigin = PAsset_I32(r + 8);
    a->drawOrder = PAsset_I32(r + 12);
    a->globalSpace = PAsset_U32(r + 16) != 0;
    const int32_t m = PAsset_I32(r + 20);
    // The indices are copied without being resolved, so this chunk does not need the emitter table
    // to be filled yet.
    for (int32_t k = 0; k < m; ++k) a->emitters.push_back(PAsset_I32(r + 24 + 4 * k));
    g_PartAssets.assets.push_back(a);
  }
  // Done once after the loop, since each call rebuilds the whole name list.
  PAsset_PublishNames();
  return true;
}

void Particle_RegisterChunkReaders() {
  // Each checker goes with the reader of the same tag below. The readers trust counts and offsets,
  // so a change to a record's layout has to be made in both.
  ChunkDispatch_AddChecker(GameFile_Tag("PSEM"), PAsset_CheckPSEM);
  ChunkDispatch_AddChecker(GameFile_Tag("PSYS"), PAsset_CheckPSYS);
  ChunkDispatch_AddReader(GameFile_Tag("PSEM"), kChunkPass2, PAsset_ReadPSEM);
  ChunkDispatch_AddReader(GameFile_Tag("PSYS"), kChunkPass2, PAsset_ReadPSYS);
  // After the embedded-image reader of the same chunk: the shape images are found by name.
  ChunkDispatch_AddReader(GameFile_Tag("EMBI"), kChunkPass2, PAsset_BindShapes);
}

// ---- Instancing -------------------------------------------------------------------------------------

int32_t CParticleSystemAsset::CreateInstance(int32_t layerId, bool persistent, CLayerParticleElement* element,
                                             int32_t id) const {
  // With an element, the system is created for that element and layerId is ignored; without one,
  // it is created on the given layer. An id of -1 is what Particle_ActivateElement passes when it
  // wants no particular id.
  const int32_t sid = element != nullptr ? ParticleSystem_Create(-1, persistent, element, id)
                                         : ParticleSystem_CreateOnLayer(layerId, persistent, id);
  if (sid == -1) return -1;
  CParticleSystem* s = ParticleSystem_Get(sid);
  s->assetIndex = index;
  s->originX = static_cast<float>(xorigin);
  s->originY = static_cast<float>(yorigin);
  // A draw order of 0 means old to new; every other value means the reverse. PAdd_ReadTop and
  // ParticleInfo_Build use the same mapping.
  s->oldToNew = drawOrder == 0;
  s->globalSpace = globalSpace;
  // Walks backwards: an asset listing A, B, C creates C, then B, then A. ParticleInfo_Build lists
  // an asset's emitters in the same reversed order, so a change here has to be made there too.
  for (size_t k = emitters.size(); k-- > 0;) {
    // An index outside the emitter table is treated like a null entry.
    const CParticleEmitter* ea = ParticleEmitterAsset_Get(emitters[k]);
    if (ea == nullptr) continue;
    const int32_t i = ParticleEmitter_Create(sid);
    if (i < 0) continue;
    CParticleEmitter* e = s->emitters[static_cast<size_t>(i)];
    // The new emitter's own name is released and replaced by a copy, so the instance does not
    // depend on the asset's text, which can be freed while the system is still running.
    std::free(e->name);
    e->name = PAsset_CopyText(ea->name);
    e->enabled = ea->enabled;
    e->mode = ea->mode;
    e->number = ea->number;
    e->relative = ea->relative;
    e->distribution = ea->distribution;
    e->shape = ea->shape;
    e->xmin = ea->xmin, e->xmax = ea->xmax, e->ymin = ea->ymin, e->ymax = ea->ymax;
    // The type is shared, not copied: all instances of the asset use the same particle type id.
    e->type = ea->type;
    if (e->exists) {
      e->delayMin = static_cast<float>(ea->delayMin);
      e->delayMax = static_cast<float>(ea->delayMax);
      e->delayUnit = ea->delayUnit;
      // The random delay is drawn only after its range and unit are in place, and before the burst
      // test below, which looks at delayLeft.
      ParticleEmitter_RandomiseDelay(e);
      e->intervalMin = static_cast<float>(ea->intervalMin);
      e->intervalMax = static_cast<float>(ea->intervalMax);
      e->intervalUnit = ea->intervalUnit;
      ParticleEmitter_RandomiseInterval(e);
    }
    // A disabled emitter is fully set up but neither streams nor bursts.
    if (!e->enabled) continue;
    // Mode 0 starts a stream. Any other mode fires one burst at once, but only if no delay is
    // left; with a delay still to run, nothing is emitted from here.
    if (ea->mode == 0) {
      ParticleEmitter_SetStream(sid, i, ea->type, ea->number);
    } else if (e->delayLeft <= 0) {
      ParticleEmitter_Burst(sid, i, ea->type, ea->number);
    }
  }
  return sid;
}

void Particle_ActivateElement(CLayerParticleElement* element) {
  // An element whose system already exists is left alone, so calling this again does not make a
  // second system.
  if (element == nullptr || ParticleSystem_Exists(element->ps_instance)) return;
  const CParticleSystemAsset* a = ParticleSystemAsset_Get(element->ps);
  if (a == nullptr) return;
  // An instance id at or above kParticleSortedIdBase is asked for again, so that holders of that
  // id find the new system under it. A lower value is replaced by -1.
  const int32_t wanted = element->ps_instance >= kParticleSortedIdBase ? element->ps_instance : -1;
  a->CreateInstance(-1, false, element, wanted);
}

// ---- particle_add -----------------------------------------------------------------------------------

namespace {

// Longer messages are cut to 511 characters and a terminator by vsnprintf.
constexpr int kPAddMessageBytes = 512;

// Takes the name from the built-in that is running, so the refusals carry the name the script
// called.
const char* PAdd_Name() { return FunctionRecord_GetName(g_CurrentFunction); }

// What particle_add is building; a refusal undoes it before the report, which may not return.
struct PAddBuild {
  // Already listed in the asset table while it is being filled, so it has to be undone by index
  // and not with a plain delete.
  CParticleSystemAsset* asset = nullptr;
  // Held here only until the emitter table takes it over, then null again. The type id below works
  // the same way, with -1 for none.
  CParticleEmitter* emitter = nullptr;
  int32_t type = -1;
  char message[kPAddMessageBytes] = {};

  // Only stores the text; nothing is shown until Refuse has cleaned up. The attribute counts from
  // 2 because the hidden this pointer is argument 1.
  void Fail(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(message, sizeof message, format, ap);
    va_end(ap);
  }
  // Destroys what was made: the call keeps nothing, however it fails.
  void Undo() {
    // The loose emitter and type are destroyed first, as the asset does not own them yet.
    // Destroying the asset then takes whatever was already handed to it. Each field is cleared, so
    // a second call does nothing.
    delete emitter;
    emitter = nullptr;
    if (type >= 0) ParticleType_Destroy(type);
    type = -1;
    if (asset != nullptr) ParticleSystemAsset_Destroy(asset->index);
    asset = nullptr;
  }
  // Destroys what was made and reports the refusal.
  void Refuse() {
    Undo();
    // Passed through "%s" so that a percent sign inside the finished message is not read as a
    // format.
    Error_Show("%s", message);
  }
};

// NaN counts as true.
bool PAdd_IsTrue(const RValue* v) { return v->val != 0 || std::isnan(v->val); }

enum class PAddNeed { kNumber, kBool, kString };

const char* PAdd_NeedText(PAddNeed need) {
  switch (need) {
    case PAddNeed::kNumber: return "a number";
    case PAddNeed::kBool: return "a bool";
    default: return "a string";
  }
}

// Nothing is converted: a number has to be exactly VALUE_REAL, so a bool is refused where a number
// is needed, while a bool key also takes a real.
bool PAdd_KindFits(const RValue* v, PAddNeed need) {
  switch (need) {
    case PAddNeed::kNumber: return v->kind == VALUE_REAL;
    case PAddNeed::kBool: return v->kind == VALUE_REAL || v->kind == VALUE_BOOL;
    default: return v->kind == VALUE_STRING;
  }
}

// The member of that name, null when absent; a wrong kind fills the refusal and sets *bad.
const RValue* PAdd_Key(QnObjectBase* obj, const char* key, PAddNeed need, const std::string& path, PAddBuild& b,
                       bool* bad) {
  const RValue* v = QnObjectBase_FindMemberByName(obj, key);
  // An unset member is treated like a missing one, and the field keeps its default. As null is
  // also the answer for a wrong kind, callers have to look at *bad to tell the two apart.
  if (v == nullptr || v->kind == VALUE_UNSET) return nullptr;
  if (!PAdd_KindFits(v, need)) {
    b.Fail("%s %s%s invalid type (%s) needs to be %s", PAdd_Name(), path.c_str(), key, RValue_KindName(v),
           PAdd_NeedText(need));
    *bad = true;
    return nullptr;
  }
  return v;
}

// Only the low 24 bits of the kind are compared, so flags in the top byte do not hide a reference.
// The 64-bit value holds both the type of the reference and its index.
bool PAdd_IsRefOf(const RValue* v, int32_t type) {
  return (v->kind & 0xFFFFFF) == VALUE_REF && RefValue_TypeOf(v->v64) == type;
}

// The "parttype" struct: a new type owned by the asset. False on a refusal.
bool PAdd_ReadType(QnObjectBase* obj, int32_t i, PAddBuild& b) {
  // Stored in the build at once, so that a refusal or an exception further down still destroys the
  // type.
  b.type = ParticleType_Create();
  CParticleType* t = ParticleType_Get(b.type);
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "emitters[%d].parttype.", i);
  const std::string path = prefix;
  // The readers below all stop working once this is set, so the long list of keys needs no test
  // after each line and the message of the first bad key is the one kept.
  bool bad = false;
  auto refKey = [&](const char* key, int32_t refType, const char* need, int32_t* out) {
    if (bad) return;
    const RValue* v = QnObjectBase_FindMemberByName(obj, key);
    if (v == nullptr || v->kind == VALUE_UNSET) return;
    if (!PAdd_IsRefOf(v, refType)) {
      b.Fail("%s %s%s invalid type (%s) needs to be %s", PAdd_Name(), path.c_str(), key, RValue_KindName(v), need);
      bad = true;
      return;
    }
    *out = RefValue_IndexOf(v->v64);
  };
  // Hands the number to the given action only when the key is present and of the right kind;
  // otherwise the type keeps the value it was created with.
  auto num = [&](const char* key, auto apply) {
    if (bad) return;
    if (const RValue* v = PAdd_Key(obj, key, PAddNeed::kNumber, path, b, &bad)) apply(v->val);
  };
  auto flag = [&](const char* key, bool* out) {
    if (bad) return;
    if (const RValue* v = PAdd_Key(obj, key, PAddNeed::kBool, path, b, &bad)) *out = PAdd_IsTrue(v);
  };
  auto real = [&](const char* key, float* out) { num(key, [out](double d) { *out = static_cast<float>(d); }); };
  auto whole = [&](const char* key, int32_t* out) { num(key, [out](double d) { *out = Particle_ToInt32(d); }); };
  auto colour = [&](const char* key, uint32_t* out) {
    // Truncated to a 64-bit integer (saturating), the low 32 bits kept.
    num(key, [out](double d) {
      // NaN becomes 0. The limits lie just inside the 64-bit range because converting a double
      // outside it is undefined. Examples: -1 gives 0xFFFFFFFF, 4294967296 gives 0, and 1e19
      // saturates and gives 0xFFFFFFFF.
      const double whole = d == d ? std::trunc(d) : 0.0;
      const int64_t v = whole >= 9.2e18 ? INT64_MAX : (whole <= -9.2e18 ? INT64_MIN : static_cast<int64_t>(whole));
      *out = static_cast<uint32_t>(v);
    });
  };
  refKey("sprite", kRefTypeSprite, "a sprite ref", &t->sprite);
  whole("frame", &t->subimage);
  flag("animate", &t->animate);
  flag("stretch", &t->stretch);
  flag("random", &t->random);
  num("shape", [&](double d) {
    // The number is converted before the range test, so a fraction is not refused as such, unlike
    // the emitter constants that go through PAdd_InRange.
    const int32_t shape = Particle_ToInt32(d);
    if (shape < 0 || shape >= kParticleShapeCount) {
      b.Fail("%s emitters[%d].parttype.shape invalid value (%d) needs to be a valid particle shape constant",
             PAdd_Name(), i, shape);
      bad = true;
      return;
    }
    t->shape = shape;
  });
  real("size_xmin", &t->xsizeMin);
  real("size_xmax", &t->xsizeMax);
  real("size_ymin", &t->ysizeMin);
  real("size_ymax", &t->ysizeMax);
  real("size_xincr", &t->xsizeIncr);
  real("size_yincr", &t->ysizeIncr);
  real("size_xwiggle", &t->xsizeWiggle);
  real("size_ywiggle", &t->ysizeWiggle);
  real("xscale", &t->xscale);
  real("yscale", &t->yscale);
  whole("life_min", &t->lifeMin);
  whole("life_max", &t->lifeMax);
  refKey("death_type", kRefTypeParticleType, "a particle type ref", &t->deathType);
  whole("death_number", &t->deathNumber);
  refKey("step_type", kRefTypeParticleType, "a particle type ref", &t->stepType);
  whole("step_number", &t->stepNumber);
  real("speed_min", &t->speedMin);
  real("speed_max", &t->speedMax);
  real("speed_incr", &t->speedIncr);
  real("speed_wiggle", &t->speedWiggle);
  real("dir_min", &t->dirMin);
  real("dir_max", &t->dirMax);
  real("dir_incr", &t->dirIncr);
  real("dir_wiggle", &t->dirWiggle);
  real("grav_amount", &t->gravityAmount);
  real("grav_dir", &t->gravityDir);
  real("ang_min", &t->orientMin);
  real("ang_max", &t->orientMax);
  real("ang_incr", &t->orientIncr);
  real("ang_wiggle", &t->orientWiggle);
  flag("ang_relative", &t->orientRelative);
  // Colours and alphas are separate keys here. The top byte of a colour does not set its alpha, as
  // it does for a PSEM record.
  colour("color1", &t->c1);
  colour("color2", &t->c2);
  colour("color3", &t->c3);
  real("alpha1", &t->alpha1);
  real("alpha2", &t->alpha2);
  real("alpha3", &t->alpha3);
  flag("additive", &t->additive);
  if (bad) return false;
  t->colourMode = 2;
  // Ownership passes to the asset. The build lets go of the type only after the push has
  // succeeded, so at each point exactly one of the two will destroy it.
  b.asset->ownedTypes.push_back(b.type);
  b.emitter->type = b.type;
  b.type = -1;
  return true;
}

// A value limited to the whole numbers lo..hi; false with the refusal filled.
bool PAdd_InRange(double d, int32_t lo, int32_t hi, const char* key, const char* what, int32_t i, PAddBuild& b) {
  // NaN fails the comparisons and is refused, as is a fraction. For a range of -1 to 1, only -1, 0
  // and 1 pass.
  if (d >= lo && d <= hi && d == std::trunc(d)) return true;
  b.Fail("%s emitters[%d].%s invalid value (%d) needs to be a valid %s constant", PAdd_Name(), i, key,
         Particle_ToInt32(d), what);
  return false;
}

// Builds one emitter from a struct, then moves it from the build into the emitter table and the
// asset's lists. Until that move, each early return leaves the emitter with the build, for Undo to
// delete.
bool PAdd_ReadEmitter(const RValue* item, int32_t i, PAddBuild& b) {
  if (item->kind != VALUE_OBJECT) {
    b.Fail("%s emitters[%d] invalid type (%s) needs to be a struct", PAdd_Name(), i, RValue_KindName(item));
    return false;
  }
  QnObjectBase* obj = item->pObj;
  b.emitter = new CParticleEmitter;
  CParticleEmitter* e = b.emitter;
  // Keys that the struct leaves out keep these defaults, whereas an emitter loaded from a PSEM
  // record gets its values from the file.
  ParticleEmitter_Reset(e);
  e->exists = false;
  char prefix[48];
  std::snprintf(prefix, sizeof prefix, "emitters[%d].", i);
  const std::string path = prefix;
  bool bad = false;
  if (const RValue* v = PAdd_Key(obj, "name", PAddNeed::kString, path, b, &bad)) {
    // The copy is made before the old name is freed, so the emitter still has a valid name if the
    // allocation fails.
    char* copy = MemoryManager_Required(strdup(RValue_StringOrEmpty(v)));
    std::free(e->name);
    e->name = copy;
  }
  // One row for each key. The limits count only when "what" is set, and a null "apply" marks a
  // bool key, which the loop handles itself.
  struct NumKey {
    const char* key;
    int32_t lo, hi;
    const char* what;
    void (*apply)(CParticleEmitter*, double);
  };
  const NumKey keys[] = {
      {"mode", -1, 1, "particle emitter mode", [](CParticleEmitter* x, double d) { x->mode = static_cast<int32_t>(d); }},
      {"number", 0, 0, nullptr, [](CParticleEmitter* x, double d) { x->number = static_cast<float>(d); }},
      {"relative", 0, 0, nullptr, nullptr},
      {"delay_min", 0, 0, nullptr, [](CParticleEmitter* x, double d) { x->delayMin = d; }},
      {"delay_max", 0, 0, nullptr, [](CParticleEmitter* x, double d) { x->delayMax = d; }},
      {"delay_unit", 0, 1, "time source unit", [](CParticleEmitter* x, double d) { x->delayUnit = static_cast<int32_t>(d); }},
      {"interval_min", 0, 0, nullptr, [](CParticleEmitter* x, double d) { x->intervalMin = d; }},
      {"interval_max", 0, 0, nullptr, [](CParticleEmitter* x, double d) { x->intervalMax = d; }},
      {"interval_unit", 0, 1, "time source unit", [](CParticleEmitter* x, double d) { x->intervalUnit = static_cast<int32_t>(d); }},
      {"xmin", 0, 0, nullptr, [](CParticleEmitter* x, double d) { x->xmin = static_cast<float>(d); }},
      {"xmax", 0, 0, nullptr, [](CParticleEmitter* x, double d) { x->xmax = static_cast<float>(d); }},
      {"ymin", 0, 0, nullptr, [](CParticleEmitter* x, double d) { x->ymin = static_cast<float>(d); }},
      {"ymax", 0, 0, nullptr, [](CParticleEmitter* x, double d) { x->ymax = static_cast<float>(d); }},
      {"distribution", 0, 2, "particle emitter distribution", [](CParticleEmitter* x, double d) { x->distribution = static_cast<int32_t>(d); }},
      {"shape", 0, 3, "particle emitter shape", [](CParticleEmitter* x, double d) { x->shape = static_cast<int32_t>(d); }},
      {"enabled", 0, 0, nullptr, nullptr},
  };
  // Keys are read in table order, not in the order of the script's struct, so with several bad
  // keys the earliest row is the one reported.
  for (const NumKey& k : keys) {
    if (bad) return false;
    if (k.apply == nullptr) {
      const RValue* v = PAdd_Key(obj, k.key, PAddNeed::kBool, path, b, &bad);
      if (v == nullptr) continue;
      // Tells the two bool rows apart by name. A third bool key needs its own branch, or it would
      // write to enabled.
      if (std::strcmp(k.key, "relative") == 0) e->relative = PAdd_IsTrue(v);
      else e->enabled = PAdd_IsTrue(v);
      continue;
    }
    const RValue* v = PAdd_Key(obj, k.key, PAddNeed::kNumber, path, b, &bad);
    if (v == nullptr) continue;
    // Tested before the value is stored, so the integer casts in the table only ever see whole
    // numbers within their limits.
    if (k.what != nullptr && !PAdd_InRange(v->val, k.lo, k.hi, k.key, k.what, i, b)) return false;
    k.apply(e, v->val);
  }
  // Catches a wrong kind in the last row, which the test at the top of the loop no longer reaches.
  if (bad) return false;
  const RValue* pt = QnObjectBase_FindMemberByName(obj, "parttype");
  // Three cases: a reference shares an existing type, a struct makes a new one, and a missing key
  // keeps the type set by ParticleEmitter_Reset.
  if (pt != nullptr && pt->kind != VALUE_UNSET) {
    if (PAdd_IsRefOf(pt, kRefTypeParticleType)) {
      // The shared type is not added to ownedTypes, so deleting the asset leaves it in place.
      e->type = RefValue_IndexOf(pt->v64);
    } else if (pt->kind == VALUE_OBJECT) {
      if (!PAdd_ReadType(pt->pObj, i, b)) return false;
    } else {
      b.Fail("%s emitters[%d].parttype invalid type (%s) needs to be a particle type ref or a struct", PAdd_Name(),
             i, RValue_KindName(pt));
      return false;
    }
  }
  auto& table = g_PartAssets.emitters;
  // Takes the first free place, so deleted emitters do not make the table grow: with {E0, null,
  // E2} the new emitter gets index 1. Only a full table is extended.
  size_t slot = 0;
  while (slot < table.size() && table[slot] != nullptr) ++slot;
  if (slot == table.size()) table.push_back(nullptr);
  // Room in the asset's lists before the table holds the emitter: once listed, the asset owns it.
  List_RoomForOneMore(b.asset->emitters);
  List_RoomForOneMore(b.asset->ownedEmitters);
  table[slot] = e;
  // The table owns the emitter from here on. The pushes below have their room reserved, so nothing
  // can fail between this line and the asset recording the index.
  b.emitter = nullptr;
  // The index goes into two lists: emitters is what instancing walks, ownedEmitters is what
  // destruction deletes.
  b.asset->emitters.push_back(static_cast<int32_t>(slot));
  b.asset->ownedEmitters.push_back(static_cast<int32_t>(slot));
  return true;
}

bool PAdd_ReadTop(QnObjectBase* obj, PAddBuild& b) {
  CParticleSystemAsset* a = b.asset;
  bool bad = false;
  // Left empty, so messages at this level name the bare key, such as "xorigin".
  const std::string path;
  if (const RValue* v = PAdd_Key(obj, "xorigin", PAddNeed::kNumber, path, b, &bad)) a->xorigin = Particle_ToInt32(v->val);
  if (bad) return false;
  if (const RValue* v = PAdd_Key(obj, "yorigin", PAddNeed::kNumber, path, b, &bad)) a->yorigin = Particle_ToInt32(v->val);
  if (bad) return false;
  // The key and the field run opposite ways: true stores 0 and false stores 1.
  if (const RValue* v = PAdd_Key(obj, "oldtonew", PAddNeed::kBool, path, b, &bad)) a->drawOrder = v->val == 0 ? 1 : 0;
  if (bad) return false;
  if (const RValue* v = PAdd_Key(obj, "global_space", PAddNeed::kBool, path, b, &bad)) a->globalSpace = PAdd_IsTrue(v);
  if (bad) return false;
  const RValue* list = QnObjectBase_FindMemberByName(obj, "emitters");
  // An asset without emitters is valid.
  if (list == nullptr || list->kind == VALUE_UNSET) return true;
  if (list->kind != VALUE_ARRAY) {
    b.Fail("%s emitters invalid type (%s) needs to be an array", PAdd_Name(), RValue_KindName(list));
    return false;
  }
  const RefArray* arr = list->pRefArray;
  const int32_t n = arr == nullptr ? 0 : arr->length;
  // Each emitter is listed as soon as it is read. If emitters[2] is refused, the first two are
  // already in the asset's owned list and go when Undo destroys the asset.
  for (int32_t i = 0; i < n; ++i)
    if (!PAdd_ReadEmitter(&arr->items[i], i, b)) return false;
  return true;
}

}  // namespace

// Lists an empty asset first and fills it from the struct afterwards, so that one undo path serves
// both a refusal and an exception. The result is written only on success.
void F_ParticleAdd(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  if (argc != 1) {
    Error_Show("%s: Illegal argument count expected 1 got %d", PAdd_Name(), argc);
    return;
  }
  if (args[0].kind != VALUE_OBJECT) {
    Error_Show("%s argument 0 invalid type (%s) needs to be a struct", PAdd_Name(), RValue_KindName(&args[0]));
    return;
  }
  PAddBuild b;
  // Room is made before the asset exists, so the push below cannot fail and leave the asset
  // outside the table.
  List_RoomForOneMore(g_PartAssets.assets);
  b.asset = new CParticleSystemAsset;
  // A new asset goes at the end and never into a cleared place, unlike emitters, so a reference to
  // a deleted asset does not come to mean a newer one.
  b.asset->index = static_cast<int32_t>(g_PartAssets.assets.size());
  g_PartAssets.assets.push_back(b.asset);
  bool read = false;
  try {
    // Inside the try block because it allocates. It also brings the name list to the table's new
    // length.
    PAsset_PublishNames();
    read = PAdd_ReadTop(args[0].pObj, b);
  } catch (...) {
    // A refused allocation part-way leaves no half-built asset, emitter or type behind.
    b.Undo();
    // The same exception goes on to the caller. The cleared table entry remains, so the failed
    // call has used up an index.
    throw;
  }
  if (!read) {
    b.Refuse();
    return;
  }
  // The old value is released before its fields are overwritten. The reference then packs the
  // asset type and the table index into one 64-bit value.
  RValue_Free(&result);
  result.v64 = RefValue_Make(kRefTypeParticleSystemResource, b.asset->index);
  result.flags = 0;
  result.kind = VALUE_REF;
}

void F_ParticleDelete(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  // Set before the argument is checked, so the result is undefined on every way out.
  RValue_Free(&result);
  RValue_InitUndefined(&result);
  const int32_t index = QnGetRefChecked(args, 0, kRefTypeParticleSystemResource, ParticleSystemAsset_Exists, false, false);
  if (index < 0) return;
  ParticleSystemAsset_Destroy(index);
}

// No existence callback is passed; the existence test is made on the last line instead, where an
// index without an asset gives false.
void F_ParticleExists(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  const int32_t index = QnGetRefChecked(args, 0, kRefTypeParticleSystemResource, nullptr, true, true);
  RValue_Free(&result);
  RValue_InitBool(&result, ParticleSystemAsset_Exists(index) ? 1 : 0);
}

// ---- Info struct ------------------------------------------------------------------------------------

namespace {

// The new object belongs to the value it is stored in; the returned pointer only serves to add
// members.
QnObjectBase* PInfo_NewStruct(RValue* into) {
  QnObjectBase* object = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  Struct_InitPlain(object);
  RValue_InitObject(into, object);
  into->flags = 0;
  return object;
}

// An int32 member (AddIntByName stores a real).
void PInfo_AddInt32(QnObjectBase* m, const char* key, int32_t value) {
  RValue v;
  // All 64 bits are cleared first, because the 32-bit write below covers only half of them.
  v.v64 = 0;
  v.v32 = value;
  v.flags = 0;
  v.kind = VALUE_INT32;
  m->AddRValueByName(key, &v, 0);
}

// Writes more than particle_add reads: "ind", "color_mode" and "color4" to "color6" are reported
// only.
void PInfo_AddType(QnObjectBase* m, const CParticleType* t, int32_t id) {
  m->AddRefByName("ind", RefValue_Make(kRefTypeParticleType, id), 0);
  m->AddRefByName("sprite", RefValue_Make(kRefTypeSprite, t->sprite), 0);
  PInfo_AddInt32(m, "frame", t->subimage);
  m->AddBoolByName("animate", t->animate, 0);
  m->AddBoolByName("stretch", t->stretch, 0);
  m->AddBoolByName("random", t->random, 0);
  PInfo_AddInt32(m, "shape", t->shape);
  const std::pair<const char*, float> reals1[] = {
      {"size_xmin", t->xsizeMin}, {"size_xmax", t->xsizeMax},     {"size_ymin", t->ysizeMin},
      {"size_ymax", t->ysizeMax}, {"size_xincr", t->xsizeIncr},   {"size_yincr", t->ysizeIncr},
      {"size_xwiggle", t->xsizeWiggle}, {"size_ywiggle", t->ysizeWiggle}, {"xscale", t->xscale},
      {"yscale", t->yscale}};
  for (const auto& [k, v] : reals1) m->AddRealByName(k, v, 0);
  PInfo_AddInt32(m, "life_min", t->lifeMin);
  PInfo_AddInt32(m, "life_max", t->lifeMax);
  m->AddRefByName("death_type", RefValue_Make(kRefTypeParticleType, t->deathType), 0);
  PInfo_AddInt32(m, "death_number", t->deathNumber);
  m->AddRefByName("step_type", RefValue_Make(kRefTypeParticleType, t->stepType), 0);
  PInfo_AddInt32(m, "step_number", t->stepNumber);
  const std::pair<const char*, float> reals2[] = {
      {"speed_min", t->speedMin},     {"speed_max", t->speedMax}, {"speed_incr", t->speedIncr},
      {"speed_wiggle", t->speedWiggle}, {"dir_min", t->dirMin},   {"dir_max", t->dirMax},
      {"dir_incr", t->dirIncr},       {"dir_wiggle", t->dirWiggle}, {"grav_amount", t->gravityAmount},
      {"grav_dir", t->gravityDir},    {"ang_min", t->orientMin},  {"ang_max", t->orientMax},
      {"ang_incr", t->orientIncr},    {"ang_wiggle", t->orientWiggle}};
  for (const auto& [k, v] : reals2) m->AddRealByName(k, v, 0);
  m->AddBoolByName("ang_relative", t->orientRelative, 0);
  PInfo_AddInt32(m, "color_mode", t->colourMode);
  const std::pair<const char*, uint32_t> colours[] = {{"color1", t->c1}, {"color2", t->c2}, {"color3", t->c3},
                                                      {"color4", t->c4}, {"color5", t->c5}, {"color6", t->c6}};
  // A double holds each 32-bit value exactly, so 0xFFFFFFFF is reported as 4294967295 and not as
  // -1.
  for (const auto& [k, v] : colours) m->AddRealByName(k, static_cast<double>(v), 0);
  m->AddRealByName("alpha1", t->alpha1, 0);
  m->AddRealByName("alpha2", t->alpha2, 0);
  m->AddRealByName("alpha3", t->alpha3, 0);
  m->AddBoolByName("additive", t->additive, 0);
}

void PInfo_AddEmitter(RValue* into, const CParticleEmitter* e, int32_t i, bool instance) {
  QnObjectBase* m = PInfo_NewStruct(into);
  // The reference holds the place in the list being reported, not the index in the emitter asset
  // table.
  m->AddRefByName("ind", RefValue_Make(kRefTypeParticleEmitter, i), 0);
  m->AddStringByName("name", e->name != nullptr ? e->name : "", 0);
  PInfo_AddInt32(m, "mode", e->mode);
  m->AddRealByName("number", e->number, 0);
  m->AddBoolByName("relative", e->relative, 0);
  m->AddRealByName("delay_min", e->delayMin, 0);
  m->AddRealByName("delay_max", e->delayMax, 0);
  PInfo_AddInt32(m, "delay_unit", e->delayUnit);
  m->AddRealByName("interval_min", e->intervalMin, 0);
  m->AddRealByName("interval_max", e->intervalMax, 0);
  PInfo_AddInt32(m, "interval_unit", e->intervalUnit);
  m->AddRealByName("xmin", e->xmin, 0);
  m->AddRealByName("xmax", e->xmax, 0);
  m->AddRealByName("ymin", e->ymin, 0);
  m->AddRealByName("ymax", e->ymax, 0);
  PInfo_AddInt32(m, "distribution", e->distribution);
  PInfo_AddInt32(m, "shape", e->shape);
  m->AddBoolByName("enabled", e->enabled, 0);
  const CParticleType* t = ParticleType_Get(e->type);
  // For a live system, an emitter whose number is 0 or NaN reports no type. A negative number does
  // report one: -5 has the absolute value 5, which is above 0. Assets skip this test and depend
  // only on the type id being in range.
  const bool none = (instance && !(std::fabs(e->number) > 0)) || e->type < 0 || e->type >= ParticleType_Count();
  RValue pt;
  RValue_InitUndefined(&pt);
  pt.flags = 0;
  if (!none && t != nullptr) PInfo_AddType(PInfo_NewStruct(&pt), t, e->type);
  // Added in either case, so the member exists and is undefined when there is no type.
  m->AddRValueByName("parttype", &pt, 0);
}

void PInfo_SetEmitters(QnObjectBase* info, const std::vector<const CParticleEmitter*>& list, bool instance) {
  // Without emitters the member is the number 0 and not an empty array, so a reader has to check
  // its kind before indexing it.
  if (list.empty()) {
    info->AddRealByName("emitters", 0, 0);
    return;
  }
  RValue arr;
  RValue_InitUndefined(&arr);
  arr.pRefArray = Array_Create();
  arr.pRefArray->ownerStamp = g_ArrayOwnerStamp;
  arr.flags = 0;
  arr.kind = VALUE_ARRAY;
  // Fills from the last place down, so the first write already asks for the full length. The
  // finished array still has the same order as the list.
  for (size_t i = list.size(); i-- > 0;) {
    RValue item;
    PInfo_AddEmitter(&item, list[i], static_cast<int32_t>(i), instance);
    Array_SetElement(&arr, &item, nullptr, static_cast<int32_t>(i));
  }
  info->AddRValueByName("emitters", &arr, 0);
  // Gives up this function's own hold on the array once the info struct has it.
  RValue_Free(&arr);
}

}  // namespace

// Describes either a live system or an asset, with differences a reader has to expect: origins are
// reals for a system and int32 for an asset, and only a system has "angle" and "color". If the
// lookup gives null, the result is left untouched.
void ParticleInfo_Build(RValue& result, QnObjectBase*, QnObjectBase*, RValue* arg, bool instance) {
  std::vector<const CParticleEmitter*> list;
  if (instance) {
    const int32_t id = QnGetRefChecked(arg, 0, kRefTypeParticleSystemInstance, ParticleSystem_Exists, false, false);
    const CParticleSystem* s = ParticleSystem_Get(id);
    if (s == nullptr) return;
    // The asset may have been deleted since the system was made, and the name is then reported as
    // empty.
    const CParticleSystemAsset* a = ParticleSystemAsset_Get(s->assetIndex);
    RValue_Free(&result);
    QnObjectBase* info = PInfo_NewStruct(&result);
    info->AddStringByName("name", a != nullptr && a->name != nullptr ? a->name : "", 0);
    info->AddRealByName("xorigin", s->originX, 0);
    info->AddRealByName("yorigin", s->originY, 0);
    info->AddRealByName("xdraw", s->x, 0);
    info->AddRealByName("ydraw", s->y, 0);
    info->AddBoolByName("oldtonew", s->oldToNew, 0);
    info->AddBoolByName("global_space", s->globalSpace, 0);
    info->AddRealByName("angle", s->angle, 0);
    info->AddRealByName("color", static_cast<double>(s->colour), 0);
    for (const CParticleEmitter* e : s->emitters) list.push_back(e);
    PInfo_SetEmitters(info, list, true);
    return;
  }
  const int32_t index =
      QnGetRefChecked(arg, 0, kRefTypeParticleSystemResource, ParticleSystemAsset_Exists, false, false);
  const CParticleSystemAsset* a = ParticleSystemAsset_Get(index);
  if (a == nullptr) return;
  RValue_Free(&result);
  QnObjectBase* info = PInfo_NewStruct(&result);
  info->AddStringByName("name", a->name != nullptr ? a->name : "", 0);
  PInfo_AddInt32(info, "xorigin", a->xorigin);
  PInfo_AddInt32(info, "yorigin", a->yorigin);
  // An asset has no position of its own, so both draw coordinates are fixed at 0.
  PInfo_AddInt32(info, "xdraw", 0);
  PInfo_AddInt32(info, "ydraw", 0);
  info->AddBoolByName("oldtonew", a->drawOrder == 0, 0);
  info->AddBoolByName("global_space", a->globalSpace, 0);
  // Reversed to match the order in which CreateInstance makes the emitters. Missing ones are
  // skipped and the rest close up: indices {4, 7, 9} with 7 destroyed list 9 and then 4, numbered
  // 0 and 1.
  for (size_t k = a->emitters.size(); k-- > 0;)
    if (const CParticleEmitter* e = ParticleEmitterAsset_Get(a->emitters[k])) list.push_back(e);
  PInfo_SetEmitters(info, list, false);
}

void F_ParticleGetInfo(RValue& result, QnObjectBase* self, QnObjectBase* other, int, RValue* args) {
  // Only a reference to a live system takes the instance path. Every other value, a plain number
  // included, is looked up as an asset.
  const bool instance =
      (args[0].kind & 0xFFFFFF) == VALUE_REF && RefValue_TypeOf(args[0].v64) == kRefTypeParticleSystemInstance;
  ParticleInfo_Build(result, self, other, args, instance);
}
