// Function_Particle: the particle family of built-ins (see the header).
#include "Files/Function/Function_Particle.h"

#include <cmath>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RValue.h"
#include "Files/Particle/Particle_Asset.h"
#include "Files/Particle/Particle_Effect.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Sprite/Sprite.h"

namespace {

// Turns script calls into reads and writes on particle types, systems, emitters and effects.
// Bodies that edit one of these first resolve the handle arguments through the small readers at
// the top, which end in a pointer or null, and a null makes the body skip its work. Plain
// properties are stored straight into the type or system fields, while creation, destruction,
// depth, layer and emitter changes go to the particle engine by id. An emitter handle is a slot
// within one system, so the system has to be resolved before the emitter. The table at the end
// ties script names to bodies and is registered in table order.
#define PART_BUILTIN(fn)                                                                         \
  void fn([[maybe_unused]] RValue& result, [[maybe_unused]] QnObjectBase* self,                  \
          [[maybe_unused]] QnObjectBase* other, [[maybe_unused]] int argc, [[maybe_unused]] RValue* args)

// These two values are what a script passes as the unit. PartFn_Timer uses them to test the
// argument and then hands the raw number to the engine, so changing them here alters the test and
// not the meaning of the number.
constexpr int32_t kPartFnTimeFrames = 1;
constexpr int32_t kPartFnTimeSeconds = 0;

// Read from g_CurrentFunction at the time of the call, so a report raised in a shared helper
// carries the name of the built-in the script called.
const char* PartFn_Name() { return FunctionRecord_GetName(g_CurrentFunction); }

// The old value is freed before its fields are overwritten, otherwise a string or array held in
// result would lose its reference. An index of -1 still makes a reference of the given type, which
// is how the create built-ins answer a failure.
void PartFn_SetRef(RValue& result, int32_t type, int32_t index) {
  RValue_Free(&result);
  result.v64 = RefValue_Make(type, index);
  result.flags = 0;
  result.kind = VALUE_REF;
}

// ---- Handle readers ---------------------------------------------------------------------------

CParticleSystem* PartFn_System(RValue* args, int n) {
  // ParticleSystem_Exists is the test the reader applies to the id. The destroy and exists
  // built-ins have to accept an id without a system, so they call the reader themselves with no
  // test function instead of coming through here.
  const int32_t id = QnGetRefChecked(args, n, kRefTypeParticleSystemInstance, ParticleSystem_Exists, false, false);
  return ParticleSystem_Get(id);
}

// The emitter of argument n of the system; null (reported) when the slot is out of range.
CParticleEmitter* PartFn_Emitter(CParticleSystem* s, RValue* args, int n, int32_t* index) {
  *index = QnGetRef(args, n, kRefTypeParticleEmitter, s->EmitterCount(),
                    reinterpret_cast<void* const*>(s->emitters.data()), false, false);
  // The index is tested as a signed number before the cast, since -1 cast to size_t would become a
  // huge offset. Being in range does not mean the emitter is in use: F_PartEmitterClear also tests
  // its exists flag.
  return *index >= 0 && *index < s->EmitterCount() ? s->emitters[static_cast<size_t>(*index)] : nullptr;
}

// The optional id is written even when no type is found, so callers must judge success by the
// returned pointer and not by the id.
CParticleType* PartFn_Type(RValue* args, int n, int32_t* id = nullptr) {
  const int32_t t = QnGetRef(args, n, kRefTypeParticleType, ParticleType_Count(),
                             reinterpret_cast<void* const*>(g_Particles.types.data()), false, false);
  if (id != nullptr) *id = t;
  return ParticleType_Get(t);
}

// Gets a type index without looking the type up, so the result need not name an existing type. The
// step and death setters store it as it comes.
int32_t PartFn_TypeUnchecked(RValue* args, int n) {
  return QnGetRef(args, n, kRefTypeParticleType, ParticleType_Count(), nullptr, true, false);
}

// ---- Types ------------------------------------------------------------------------------------

PART_BUILTIN(F_PartTypeCreate) { PartFn_SetRef(result, kRefTypeParticleType, ParticleType_Create()); }
// The id is passed on only after PartFn_Type found the type, so the starting -1 does not reach
// ParticleType_Destroy.
PART_BUILTIN(F_PartTypeDestroy) {
  int32_t id = -1;
  if (PartFn_Type(args, 0, &id) != nullptr) ParticleType_Destroy(id);
}
// Bypasses PartFn_Type, because asking about a missing type is an ordinary question here. The
// answer is the real 1 or 0 from ParticleType_Exists.
PART_BUILTIN(F_PartTypeExists) {
  const int32_t id = QnGetRef(args, 0, kRefTypeParticleType, ParticleType_Count(), nullptr, true, true);
  RValue_SetReal(&result, ParticleType_Exists(id) ? 1 : 0);
}
PART_BUILTIN(F_PartTypeClear) {
  int32_t id = -1;
  if (PartFn_Type(args, 0, &id) != nullptr) ParticleType_Reset(id);
}
PART_BUILTIN(F_PartTypeShape) {
  // Choosing a shape drops the sprite by setting it to -1. The reverse does not hold:
  // F_PartTypeSprite leaves the shape field as it was. The comma keeps both stores under the one
  // if, a pattern used by many setters below.
  if (CParticleType* t = PartFn_Type(args, 0)) t->shape = QnGetInt32(args, 1), t->sprite = -1;
}
PART_BUILTIN(F_PartTypeSprite) {
  CParticleType* t = PartFn_Type(args, 0);
  if (t == nullptr) return;
  // The type keeps the sprite's index and no pointer to it. Sprite_Count() is taken at the time of
  // the call, so sprites added later are in range for later calls.
  t->sprite = QnGetRef(args, 1, kRefTypeSprite, Sprite_Count(), nullptr, false, false);
  t->animate = QnGetBool(args, 2);
  t->stretch = QnGetBool(args, 3);
  t->random = QnGetBool(args, 4);
}
PART_BUILTIN(F_PartTypeSubimage) {
  if (CParticleType* t = PartFn_Type(args, 0)) t->subimage = QnGetInt32(args, 1);
}

// Shared by the three size built-ins; the flags choose which axes receive the same four numbers,
// and the other axis keeps its old ones. After size with 1, 2, 0, 0 and then size_x with 3, 4, 0,
// 0, x runs from 3 to 4 while y still runs from 1 to 2.
void PartFn_SetSize(RValue* args, bool x, bool y) {
  CParticleType* t = PartFn_Type(args, 0);
  if (t == nullptr) return;
  // Each argument is read once, in order, even when both axes are set. Min and max are stored as
  // given, with no swap when min is the larger.
  const float min = QnGetFloat(args, 1), max = QnGetFloat(args, 2), incr = QnGetFloat(args, 3),
              wiggle = QnGetFloat(args, 4);
  if (x) t->xsizeMin = min, t->xsizeMax = max, t->xsizeIncr = incr, t->xsizeWiggle = wiggle;
  if (y) t->ysizeMin = min, t->ysizeMax = max, t->ysizeIncr = incr, t->ysizeWiggle = wiggle;
}
PART_BUILTIN(F_PartTypeSize) { PartFn_SetSize(args, true, true); }
PART_BUILTIN(F_PartTypeSizeX) { PartFn_SetSize(args, true, false); }
PART_BUILTIN(F_PartTypeSizeY) { PartFn_SetSize(args, false, true); }
// Writes xscale and yscale, which are separate from the size ranges set by PartFn_SetSize, so
// neither call disturbs the other.
PART_BUILTIN(F_PartTypeScale) {
  if (CParticleType* t = PartFn_Type(args, 0)) t->xscale = QnGetFloat(args, 1), t->yscale = QnGetFloat(args, 2);
}
// Both limits are read as integers, unlike the float ranges of size and speed, and their order is
// not checked.
PART_BUILTIN(F_PartTypeLife) {
  if (CParticleType* t = PartFn_Type(args, 0)) t->lifeMin = QnGetInt32(args, 1), t->lifeMax = QnGetInt32(args, 2);
}
PART_BUILTIN(F_PartTypeStep) {
  // The type to emit goes through PartFn_TypeUnchecked, so this link may be set to an index whose
  // type is not there.
  if (CParticleType* t = PartFn_Type(args, 0)) t->stepNumber = QnGetInt32(args, 1), t->stepType = PartFn_TypeUnchecked(args, 2);
}
PART_BUILTIN(F_PartTypeDeath) {
  if (CParticleType* t = PartFn_Type(args, 0)) t->deathNumber = QnGetInt32(args, 1), t->deathType = PartFn_TypeUnchecked(args, 2);
}

// Four floats of a type from arguments 1 to 4.
void PartFn_Four(RValue* args, float CParticleType::*a, float CParticleType::*b, float CParticleType::*c,
                 float CParticleType::*d) {
  // Member pointers let speed and direction share one body. The pointers must be passed in
  // argument order, min, max, increment, wiggle; since all four are floats, a swapped pair would
  // still compile and store into the wrong fields.
  CParticleType* t = PartFn_Type(args, 0);
  if (t == nullptr) return;
  t->*a = QnGetFloat(args, 1), t->*b = QnGetFloat(args, 2), t->*c = QnGetFloat(args, 3), t->*d = QnGetFloat(args, 4);
}
PART_BUILTIN(F_PartTypeSpeed) {
  PartFn_Four(args, &CParticleType::speedMin, &CParticleType::speedMax, &CParticleType::speedIncr, &CParticleType::speedWiggle);
}
PART_BUILTIN(F_PartTypeDirection) {
  PartFn_Four(args, &CParticleType::dirMin, &CParticleType::dirMax, &CParticleType::dirIncr, &CParticleType::dirWiggle);
}
// Takes a fifth value, the relative flag, so it resolves the type itself; going through
// PartFn_Four would mean a second lookup to store the flag.
PART_BUILTIN(F_PartTypeOrientation) {
  CParticleType* t = PartFn_Type(args, 0);
  if (t == nullptr) return;
  t->orientMin = QnGetFloat(args, 1), t->orientMax = QnGetFloat(args, 2);
  t->orientIncr = QnGetFloat(args, 3), t->orientWiggle = QnGetFloat(args, 4);
  t->orientRelative = QnGetBool(args, 5);
}
PART_BUILTIN(F_PartTypeGravity) {
  if (CParticleType* t = PartFn_Type(args, 0)) t->gravityAmount = QnGetFloat(args, 1), t->gravityDir = QnGetFloat(args, 2);
}

// Colour mode and the first `count` colours from arguments 1 on.
void PartFn_Colours(RValue* args, int32_t mode, int count) {
  CParticleType* t = PartFn_Type(args, 0);
  if (t == nullptr) return;
  // The table maps argument order onto c1 to c6 and sets the upper limit of count at 6; the
  // callers below pass 1, 2, 3 or 6. Slots beyond count keep their old colours.
  uint32_t* slots[6] = {&t->c1, &t->c2, &t->c3, &t->c4, &t->c5, &t->c6};
  t->colourMode = mode;
  // Argument 0 is the type, so slot i comes from argument i + 1. The cast keeps the bits of a
  // negative number: -1 becomes 0xFFFFFFFF.
  for (int i = 0; i < count; ++i) *slots[i] = static_cast<uint32_t>(QnGetInt32(args, i + 1));
}
// Mixing fills two slots, just as F_PartTypeColour2 does, so colourMode alone, 5 against 1, tells
// the two apart.
PART_BUILTIN(F_PartTypeColourMix) { PartFn_Colours(args, 5, 2); }
// RGB and HSV fill the same six slots in the same order and differ only in the mode, 3 or 4.
// Whoever reads the slots must look at colourMode first.
PART_BUILTIN(F_PartTypeColourRGB) { PartFn_Colours(args, 3, 6); }
PART_BUILTIN(F_PartTypeColourHSV) { PartFn_Colours(args, 4, 6); }
PART_BUILTIN(F_PartTypeColour1) { PartFn_Colours(args, 0, 1); }
PART_BUILTIN(F_PartTypeColour2) { PartFn_Colours(args, 1, 2); }
PART_BUILTIN(F_PartTypeColour3) { PartFn_Colours(args, 2, 3); }
// Sets all three alpha points to the same value, so one left over from an earlier two or three
// point call cannot remain.
PART_BUILTIN(F_PartTypeAlpha1) {
  if (CParticleType* t = PartFn_Type(args, 0)) t->alpha1 = t->alpha2 = t->alpha3 = QnGetFloat(args, 1);
}
PART_BUILTIN(F_PartTypeAlpha2) {
  CParticleType* t = PartFn_Type(args, 0);
  if (t == nullptr) return;
  const float a1 = QnGetFloat(args, 1), a2 = QnGetFloat(args, 2);
  // The middle point is the mean of the two ends, which makes the three points lie on a straight
  // line: 1 and 0 give 1, 0.5, 0.
  t->alpha1 = a1, t->alpha2 = (a1 + a2) * 0.5f, t->alpha3 = a2;
}
PART_BUILTIN(F_PartTypeAlpha3) {
  if (CParticleType* t = PartFn_Type(args, 0)) t->alpha1 = QnGetFloat(args, 1), t->alpha2 = QnGetFloat(args, 2), t->alpha3 = QnGetFloat(args, 3);
}
PART_BUILTIN(F_PartTypeBlend) {
  if (CParticleType* t = PartFn_Type(args, 0)) t->additive = QnGetBool(args, 1);
}

// ---- Systems ----------------------------------------------------------------------------------

// An asset argument for a new system: the asset, or null after the reports.
const CParticleSystemAsset* PartFn_AssetForSystem(RValue* args, int n) {
  // Both system creators use this. The final report adds the running built-in's name and the index
  // that was asked for.
  const int32_t index = QnGetRefChecked(args, n, kRefTypeParticleSystemResource, ParticleSystemAsset_Exists, false, false);
  const CParticleSystemAsset* a = ParticleSystemAsset_Get(index);
  if (a == nullptr) Error_Show("%s particle system resource %d does not exist", PartFn_Name(), index);
  return a;
}

PART_BUILTIN(F_PartSystemCreate) {
  int32_t id = -1;
  // The row for this built-in has -1 as its argument count, so the body tests argc before it
  // touches args.
  if (argc < 1) {
    // Layer -1 means no layer was chosen. The true is the persistent flag, which
    // F_PartSystemCreateLayer takes from the script and defaults to false.
    id = ParticleSystem_CreateOnLayer(-1, true, -1);
  } else if (const CParticleSystemAsset* a = PartFn_AssetForSystem(args, 0)) {
    // When the asset is missing this branch is skipped, id stays -1 and the script gets a
    // reference with index -1.
    id = a->CreateInstance(-1, true, nullptr, -1);
  }
  PartFn_SetRef(result, kRefTypeParticleSystemInstance, id);
}
PART_BUILTIN(F_PartSystemCreateLayer) {
  int32_t id = -1;
  // The layer comes first and is required; without it nothing is created and the later arguments
  // are not read.
  CLayer* layer = argc >= 1 ? Particle_LayerArgument(args, 0) : nullptr;
  if (layer != nullptr) {
    // The count is tested before the read, so a call with only a layer does not touch args[1] and
    // gets a system that is not persistent.
    const bool persistent = argc >= 2 && QnGetBool(args, 1);
    if (argc < 3) {
      id = ParticleSystem_CreateOnLayer(layer->id, persistent, -1);
    } else if (const CParticleSystemAsset* a = PartFn_AssetForSystem(args, 2)) {
      id = a->CreateInstance(layer->id, persistent, nullptr, -1);
    }
  }
  PartFn_SetRef(result, kRefTypeParticleSystemInstance, id);
}
PART_BUILTIN(F_PartSystemDestroy) {
  // The id goes on without a lookup here, so an id that has no system is left to
  // ParticleSystem_Destroy to deal with.
  ParticleSystem_Destroy(QnGetRefChecked(args, 0, kRefTypeParticleSystemInstance, nullptr, true, false));
}
PART_BUILTIN(F_PartSystemExists) {
  const int32_t id = QnGetRefChecked(args, 0, kRefTypeParticleSystemInstance, nullptr, true, true);
  RValue_SetReal(&result, ParticleSystem_Exists(id) ? 1 : 0);
}
PART_BUILTIN(F_PartSystemClear) {
  if (CParticleSystem* s = PartFn_System(args, 0)) ParticleSystem_Clear(s->id, true);
}
PART_BUILTIN(F_PartSystemDrawOrder) {
  if (CParticleSystem* s = PartFn_System(args, 0)) s->oldToNew = QnGetBool(args, 1);
}
PART_BUILTIN(F_PartSystemDepth) {
  // Depth goes through the engine call and not into a field directly, unlike the position and
  // angle setters below.
  if (CParticleSystem* s = PartFn_System(args, 0)) ParticleSystem_SetDepth(s->id, QnGetFloat(args, 1));
}
PART_BUILTIN(F_PartSystemColour) {
  // Colour and alpha are set together; a script that wants to change one has to pass the other
  // again.
  if (CParticleSystem* s = PartFn_System(args, 0)) s->colour = static_cast<uint32_t>(QnGetInt32(args, 1)), s->alpha = QnGetFloat(args, 2);
}
PART_BUILTIN(F_PartSystemPosition) {
  if (CParticleSystem* s = PartFn_System(args, 0)) s->x = QnGetFloat(args, 1), s->y = QnGetFloat(args, 2);
}
PART_BUILTIN(F_PartSystemAngle) {
  if (CParticleSystem* s = PartFn_System(args, 0)) s->angle = QnGetFloat(args, 1);
}
// The update and draw flags are stored separately, so a system can have one on and the other off.
PART_BUILTIN(F_PartSystemAutomaticUpdate) {
  if (CParticleSystem* s = PartFn_System(args, 0)) s->automaticUpdate = QnGetBool(args, 1);
}
PART_BUILTIN(F_PartSystemAutomaticDraw) {
  if (CParticleSystem* s = PartFn_System(args, 0)) s->automaticDraw = QnGetBool(args, 1);
}
PART_BUILTIN(F_PartSystemUpdate) {
  if (CParticleSystem* s = PartFn_System(args, 0)) ParticleSystem_Update(s->id);
}
PART_BUILTIN(F_PartSystemDrawit) {
  if (CParticleSystem* s = PartFn_System(args, 0)) ParticleSystem_DrawIt(s->id);
}
PART_BUILTIN(F_PartSystemGetLayer) {
  CParticleSystem* s = PartFn_System(args, 0);
  // A missing system answers the plain real -1 and not a reference, because the result is a layer
  // id.
  RValue_SetReal(&result, s != nullptr ? ParticleSystem_GetLayer(s->id) : -1);
}
PART_BUILTIN(F_PartSystemLayer) {
  CParticleSystem* s = PartFn_System(args, 0);
  if (s == nullptr) return;
  // The layer may be given by name or by id. If it is not found, the system stays on the layer it
  // had.
  if (CLayer* layer = Particle_LayerArgument(args, 1)) ParticleSystem_SetLayer(s->id, layer->id);
}
PART_BUILTIN(F_PartSystemGlobalSpace) {
  if (CParticleSystem* s = PartFn_System(args, 0)) s->globalSpace = QnGetBool(args, 1);
}
// Reading the argument and filling the result both happen in ParticleInfo_Build, which is why
// result, self, other and args are all handed over.
PART_BUILTIN(F_PartSystemGetInfo) { ParticleInfo_Build(result, self, other, args, true); }

// ---- Particles --------------------------------------------------------------------------------

PART_BUILTIN(F_PartParticlesCreate) {
  CParticleSystem* s = PartFn_System(args, 0);
  if (s == nullptr) return;
  const float x = QnGetFloat(args, 1), y = QnGetFloat(args, 2);
  int32_t type = -1;
  // The type is checked before the count is read, so a missing type creates nothing and no report
  // about the count can appear.
  if (PartFn_Type(args, 3, &type) == nullptr) return;
  ParticleSystem_CreateParticlesAt(s->id, x, y, type, QnGetInt32(args, 4));
}
PART_BUILTIN(F_PartParticlesCreateColour) {
  CParticleSystem* s = PartFn_System(args, 0);
  if (s == nullptr) return;
  const float x = QnGetFloat(args, 1), y = QnGetFloat(args, 2);
  int32_t type = -1;
  if (PartFn_Type(args, 3, &type) == nullptr) return;
  // Here the colour is argument 4 and the count argument 5, while F_PartParticlesCreate has the
  // count at 4.
  const auto colour = static_cast<uint32_t>(QnGetInt32(args, 4));
  ParticleSystem_CreateParticlesColour(s->id, x, y, type, colour, QnGetInt32(args, 5));
}
PART_BUILTIN(F_PartParticlesBurst) {
  CParticleSystem* s = PartFn_System(args, 0);
  if (s == nullptr) return;
  const float x = QnGetFloat(args, 1), y = QnGetFloat(args, 2);
  const int32_t asset = QnGetRefChecked(args, 3, kRefTypeParticleSystemResource, ParticleSystemAsset_Exists, false, false);
  // The asset index is passed on as read, with no asset pointer fetched here, unlike the system
  // creators.
  ParticleSystem_BurstAsset(s->id, x, y, asset);
}
PART_BUILTIN(F_PartParticlesClear) {
  if (CParticleSystem* s = PartFn_System(args, 0)) ParticleSystem_ClearParticles(s->id);
}
PART_BUILTIN(F_PartParticlesCount) {
  CParticleSystem* s = PartFn_System(args, 0);
  // A missing system counts as 0, so the script cannot tell it from an empty one by this number.
  RValue_SetReal(&result, s != nullptr ? ParticleSystem_ParticleCount(s->id) : 0);
}

// ---- Emitters ---------------------------------------------------------------------------------

PART_BUILTIN(F_PartEmitterCreate) {
  CParticleSystem* s = PartFn_System(args, 0);
  // Without a system the answer is an emitter reference with index -1.
  PartFn_SetRef(result, kRefTypeParticleEmitter, s != nullptr ? ParticleEmitter_Create(s->id) : -1);
}
PART_BUILTIN(F_PartEmitterDestroy) {
  const int32_t sys = QnGetRefChecked(args, 0, kRefTypeParticleSystemInstance, nullptr, true, false);
  // Both handles are read without a table or a range, as PartFn_Emitter would need a living system
  // to check against. The pair is then judged by ParticleEmitter_Destroy.
  const int32_t index = QnGetRef(args, 1, kRefTypeParticleEmitter, 0, nullptr, true, false);
  ParticleEmitter_Destroy(sys, index);
}
PART_BUILTIN(F_PartEmitterDestroyAll) {
  if (CParticleSystem* s = PartFn_System(args, 0)) ParticleEmitter_DestroyAll(s->id);
}
PART_BUILTIN(F_PartEmitterEnable) {
  CParticleSystem* s = PartFn_System(args, 0);
  int32_t i = -1;
  // The script's handle becomes a slot index in this system, and the engine call takes the system
  // id and the slot together.
  if (s != nullptr && PartFn_Emitter(s, args, 1, &i) != nullptr) ParticleEmitter_SetEnabled(s->id, i, QnGetBool(args, 2));
}
PART_BUILTIN(F_PartEmitterExists) {
  const int32_t sys = QnGetRefChecked(args, 0, kRefTypeParticleSystemInstance, nullptr, true, true);
  const int32_t index = QnGetRef(args, 1, kRefTypeParticleEmitter, 0, nullptr, true, true);
  RValue_SetReal(&result, ParticleEmitter_Exists(sys, index) ? 1 : 0);
}
PART_BUILTIN(F_PartEmitterClear) {
  CParticleSystem* s = PartFn_System(args, 0);
  int32_t i = -1;
  CParticleEmitter* e = s != nullptr ? PartFn_Emitter(s, args, 1, &i) : nullptr;
  // A slot can be in range while its emitter is marked as not existing; such a slot is left alone.
  if (e != nullptr && e->exists) ParticleEmitter_Reset(e);
}
PART_BUILTIN(F_PartEmitterRegion) {
  CParticleSystem* s = PartFn_System(args, 0);
  int32_t i = -1;
  if (s == nullptr || PartFn_Emitter(s, args, 1, &i) == nullptr) return;
  // C++ does not fix the order in which these six arguments are read, so nothing may depend on
  // which bad argument is reported first.
  ParticleEmitter_SetRegion(s->id, i, QnGetFloat(args, 2), QnGetFloat(args, 3), QnGetFloat(args, 4),
                            QnGetFloat(args, 5), QnGetInt32(args, 6), QnGetInt32(args, 7));
}

// The system, emitter index, type and whole number of a burst or stream; false when one is missing.
bool PartFn_EmitArgs(RValue* args, int32_t* sys, int32_t* index, int32_t* type, float* number) {
  // On false the outputs are not to be used: index and type may already be written, while sys and
  // number are filled in only on success.
  CParticleSystem* s = PartFn_System(args, 0);
  if (s == nullptr || PartFn_Emitter(s, args, 1, index) == nullptr) return false;
  if (PartFn_Type(args, 2, type) == nullptr) return false;
  *sys = s->id;
  *number = static_cast<float>(static_cast<int32_t>(QnGetFloat(args, 3)));
  // The number has been cut to a whole one toward zero on its way to the float: 2.9 gives 2, 0.5
  // gives 0 and -2.9 gives -2.
  return true;
}
PART_BUILTIN(F_PartEmitterBurst) {
  int32_t sys = -1, i = -1, type = -1;
  float number = 0;
  if (PartFn_EmitArgs(args, &sys, &i, &type, &number)) ParticleEmitter_Burst(sys, i, type, number);
}
PART_BUILTIN(F_PartEmitterStream) {
  int32_t sys = -1, i = -1, type = -1;
  float number = 0;
  // Takes the same four arguments as the burst built-in, but sets the emitter's stream instead of
  // making particles at once.
  if (PartFn_EmitArgs(args, &sys, &i, &type, &number)) ParticleEmitter_SetStream(sys, i, type, number);
}

void PartFn_Timer(RValue* args, bool delay) {
  CParticleSystem* s = PartFn_System(args, 0);
  int32_t i = -1;
  if (s == nullptr || PartFn_Emitter(s, args, 1, &i) == nullptr) return;
  const float min = QnGetFloat(args, 2), max = QnGetFloat(args, 3);
  // Argument index 4 is the script's fifth argument, hence the 5 in the message. The report does
  // not end the call: a unit of 7 is reported and then passed on as 7.
  const int32_t unit = QnGetInt32(args, 4);
  // Any other unit still counts in seconds after the report.
  if (unit != kPartFnTimeSeconds && unit != kPartFnTimeFrames)
    Error_Show("%s invalid argument %d expecting a time source unit", PartFn_Name(), 5);
  if (delay) {
    ParticleEmitter_SetDelay(s->id, i, min, max, unit);
  } else {
    ParticleEmitter_SetInterval(s->id, i, min, max, unit);
  }
}
PART_BUILTIN(F_PartEmitterDelay) { PartFn_Timer(args, true); }
PART_BUILTIN(F_PartEmitterInterval) { PartFn_Timer(args, false); }
PART_BUILTIN(F_PartEmitterRelative) {
  CParticleSystem* s = PartFn_System(args, 0);
  int32_t i = -1;
  if (s != nullptr && PartFn_Emitter(s, args, 1, &i) != nullptr) ParticleEmitter_SetRelative(s->id, i, QnGetBool(args, 2));
}

// ---- Effects ----------------------------------------------------------------------------------

PART_BUILTIN(F_EffectCreateBelow) {
  Effect_CreateBelow(QnGetInt32(args, 0), QnGetFloat(args, 1), QnGetFloat(args, 2), QnGetInt32(args, 3),
                     static_cast<uint32_t>(QnGetInt32(args, 4)));
}
PART_BUILTIN(F_EffectCreateAbove) {
  Effect_CreateAbove(QnGetInt32(args, 0), QnGetFloat(args, 1), QnGetFloat(args, 2), QnGetInt32(args, 3),
                     static_cast<uint32_t>(QnGetInt32(args, 4)));
}
PART_BUILTIN(F_EffectCreateLayer) {
  CLayer* layer = Particle_LayerArgument(args, 0);
  if (layer == nullptr) {
    // Particle_LayerArgument has already reported the layer by name or id, so the script sees this
    // message after that one.
    Error_Show("Specified layer does not exist");
    return;
  }
  Effect_CreateOnLayer(layer, QnGetInt32(args, 1), QnGetFloat(args, 2), QnGetFloat(args, 3), QnGetInt32(args, 4),
                       static_cast<uint32_t>(QnGetInt32(args, 5)));
}
PART_BUILTIN(F_EffectCreateDepth) {
  // The first argument is read as an integer here, while part_system_depth reads its depth as a
  // float.
  Effect_CreateAtDepth(QnGetInt32(args, 0), QnGetInt32(args, 1), QnGetFloat(args, 2), QnGetFloat(args, 3),
                       QnGetInt32(args, 4), static_cast<uint32_t>(QnGetInt32(args, 5)));
}
PART_BUILTIN(F_EffectClear) { Effect_Clear(); }

// An argCount of -1 marks a built-in with a variable number of arguments. The bodies of those rows
// test argc themselves.
struct PartFnRow {
  const char* name;
  BuiltinFunction function;
  int32_t argCount;
};

// The color and colour spellings are separate rows that share one body, so a change to an argument
// count has to be made in both rows.
const PartFnRow kParticleFamily[] = {
    {"part_type_create", F_PartTypeCreate, 0},
    {"part_type_destroy", F_PartTypeDestroy, 1},
    {"part_type_exists", F_PartTypeExists, 1},
    {"part_type_clear", F_PartTypeClear, 1},
    {"part_type_shape", F_PartTypeShape, 2},
    {"part_type_sprite", F_PartTypeSprite, 5},
    {"part_type_subimage", F_PartTypeSubimage, 2},
    {"part_type_size", F_PartTypeSize, 5},
    {"part_type_size_x", F_PartTypeSizeX, 5},
    {"part_type_size_y", F_PartTypeSizeY, 5},
    {"part_type_scale", F_PartTypeScale, 3},
    {"part_type_life", F_PartTypeLife, 3},
    {"part_type_step", F_PartTypeStep, 3},
    {"part_type_death", F_PartTypeDeath, 3},
    {"part_type_speed", F_PartTypeSpeed, 5},
    {"part_type_direction", F_PartTypeDirection, 5},
    {"part_type_orientation", F_PartTypeOrientation, 6},
    {"part_type_gravity", F_PartTypeGravity, 3},
    {"part_type_color_mix", F_PartTypeColourMix, 3},
    {"part_type_color_rgb", F_PartTypeColourRGB, 7},
    {"part_type_color_hsv", F_PartTypeColourHSV, 7},
    {"part_type_color1", F_PartTypeColour1, 2},
    {"part_type_color2", F_PartTypeColour2, 3},
    {"part_type_color3", F_PartTypeColour3, 4},
    {"part_type_colour_mix", F_PartTypeColourMix, 3},
    {"part_type_colour_rgb", F_PartTypeColourRGB, 7},
    {"part_type_colour_hsv", F_PartTypeColourHSV, 7},
    {"part_type_colour1", F_PartTypeColour1, 2},
    {"part_type_colour2", F_PartTypeColour2, 3},
    {"part_type_colour3", F_PartTypeColour3, 4},
    {"part_type_alpha1", F_PartTypeAlpha1, 2},
    {"part_type_alpha2", F_PartTypeAlpha2, 3},
    {"part_type_alpha3", F_PartTypeAlpha3, 4},
    {"part_type_blend", F_PartTypeBlend, 2},
    {"particle_add", F_ParticleAdd, 1},
    {"particle_delete", F_ParticleDelete, 1},
    {"particle_exists", F_ParticleExists, 1},
    {"particle_get_info", F_ParticleGetInfo, 1},
    {"part_system_create", F_PartSystemCreate, -1},
    {"part_system_destroy", F_PartSystemDestroy, 1},
    {"part_system_exists", F_PartSystemExists, 1},
    {"part_system_clear", F_PartSystemClear, 1},
    {"part_system_draw_order", F_PartSystemDrawOrder, 2},
    {"part_system_depth", F_PartSystemDepth, 2},
    {"part_system_color", F_PartSystemColour, 3},
    {"part_system_colour", F_PartSystemColour, 3},
    {"part_system_position", F_PartSystemPosition, 3},
    {"part_system_angle", F_PartSystemAngle, 2},
    {"part_system_automatic_update", F_PartSystemAutomaticUpdate, 2},
    {"part_system_automatic_draw", F_PartSystemAutomaticDraw, 2},
    {"part_system_update", F_PartSystemUpdate, 1},
    {"part_system_drawit", F_PartSystemDrawit, 1},
    {"part_system_create_layer", F_PartSystemCreateLayer, -1},
    {"part_system_get_layer", F_PartSystemGetLayer, 1},
    {"part_system_layer", F_PartSystemLayer, 2},
    {"part_system_global_space", F_PartSystemGlobalSpace, 2},
    {"part_system_get_info", F_PartSystemGetInfo, 1},
    {"part_particles_create", F_PartParticlesCreate, 5},
    {"part_particles_create_color", F_PartParticlesCreateColour, 6},
    {"part_particles_create_colour", F_PartParticlesCreateColour, 6},
    {"part_particles_burst", F_PartParticlesBurst, 4},
    {"part_particles_clear", F_PartParticlesClear, 1},
    {"part_particles_count", F_PartParticlesCount, 1},
    {"part_emitter_create", F_PartEmitterCreate, 1},
    {"part_emitter_destroy", F_PartEmitterDestroy, 2},
    {"part_emitter_destroy_all", F_PartEmitterDestroyAll, 1},
    {"part_emitter_enable", F_PartEmitterEnable, 3},
    {"part_emitter_exists", F_PartEmitterExists, 2},
    {"part_emitter_clear", F_PartEmitterClear, 2},
    {"part_emitter_region", F_PartEmitterRegion, 8},
    {"part_emitter_burst", F_PartEmitterBurst, 4},
    {"part_emitter_stream", F_PartEmitterStream, 4},
    {"part_emitter_delay", F_PartEmitterDelay, 5},
    {"part_emitter_interval", F_PartEmitterInterval, 5},
    {"part_emitter_relative", F_PartEmitterRelative, 3},
    {"effect_create_below", F_EffectCreateBelow, 5},
    {"effect_create_above", F_EffectCreateAbove, 5},
    {"effect_create_layer", F_EffectCreateLayer, 6},
    {"effect_create_depth", F_EffectCreateDepth, 6},
    {"effect_clear", F_EffectClear, 0},
};
// Stops the build when a row is added or lost without this number being changed. Two rows that
// swap places still pass, so the order has to be kept by hand.
static_assert(sizeof kParticleFamily / sizeof kParticleFamily[0] == 80, "the particle family registers 80 names");

#undef PART_BUILTIN

}  // namespace

// Without a target room the layer counts as missing and is reported like any other. Messages count
// arguments from one: for part_system_layer n is 1 and the message says argument 2.
CLayer* Particle_LayerArgument(RValue* args, int n) {
  CRoom* room = CLayerManager::GetTargetRoom();
  if (RValue_Kind(&args[n]) == VALUE_STRING) {
    const char* name = RValue_StringOrEmpty(&args[n]);
    CLayer* layer = room != nullptr ? CLayerManager::GetLayerFromName(room, name) : nullptr;
    if (layer == nullptr) Error_Show("%s invalid argument %d layer name (%s) does not exist", PartFn_Name(), n + 1, name);
    return layer;
  }
  // The reader gets no table and a count of 0, so the search in the room decides whether the id is
  // a real layer.
  const int32_t id = QnGetRef(args, n, kRefTypeLayer, 0, nullptr, true, false);
  CLayer* layer = room != nullptr ? CLayerManager::GetLayerFromID(room, id) : nullptr;
  if (layer == nullptr) Error_Show("%s invalid argument %d layer ID (%d) does not exist", PartFn_Name(), n + 1, id);
  return layer;
}

void Particle_RegisterBuiltins() {
  // The names are string literals, so the pointers handed over stay valid for the whole run.
  for (const PartFnRow& row : kParticleFamily) Function_Add(row.name, row.function, row.argCount, true);
}
