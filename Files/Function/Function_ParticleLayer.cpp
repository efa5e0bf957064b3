// Function_ParticleLayer: the layer family's particle-element built-ins (layer_particle_*): read
// and change the position, scale, angle, blend and alpha of a particle element, find one by name,
// and hand out its running system and the asset that system came from. The system reads the
// element's fields at its next update and draw; nothing here touches the system itself.
#include <cstring>
#include <strings.h>

#include "Files/Code/Code_Args.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Function/Function_Particle.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Room/Room_Layers.h"

namespace {

// Gives scripts access to the fields of a particle element placed on a room layer. Two templates
// carry the common steps of checking the count, finding the element and setting the result, and
// two macros make one built-in per field from them. The id, instance and system lookups are
// written out because their results are references or come from a shared layer helper. The rows at
// the end are handed to the layer family as a pointer and a count.
uint32_t PLayer_Colour(RValue* args, int n) { return static_cast<uint32_t>(QnGetInt32(args, n)); }

// The downcast is sound because LayerFn_Element is asked for the particle kind. A null passes
// through the cast unchanged, and every caller tests for it.
CLayerParticleElement* PLayer_Element(RValue* args) {
  return static_cast<CLayerParticleElement*>(LayerFn_Element(args, kLayerElementParticle));
}

// A setter: result -1, count 2, then the field from argument 1 when the element is a particle one.
template <typename Store>
void PLayer_Set(RValue& result, int argc, RValue* args, const char* name, Store store) {
  // A setter answers -1 whether or not it stored anything, so the script cannot read success from
  // the result.
  RValue_SetReal(&result, -1);
  if (!LayerFn_CountIs(argc, 2, name)) return;
  if (CLayerParticleElement* e = PLayer_Element(args)) store(e, args);
}

// A getter: result -1, count 1, then the default, then the field as a real.
template <typename Read>
void PLayer_Get(RValue& result, int argc, RValue* args, const char* name, double fallback, Read read) {
  RValue_SetReal(&result, -1);
  if (!LayerFn_CountIs(argc, 1, name)) return;
  // Three outcomes are possible. For layer_particle_get_xscale a wrong count gives -1, a missing
  // element gives the fallback 1, and an element scaled to 2.5 gives 2.5.
  RValue_SetReal(&result, fallback);
  if (CLayerParticleElement* e = PLayer_Element(args)) RValue_SetReal(&result, read(e));
}

// Argument 0 is the element and argument 1 the new value. The lambda captures nothing and gets its
// field and reader by text substitution, so field must be a member name and getter a function
// taking args and an index.
#define PLAYER_SETTER(fn, text, field, getter)                                                              \
  LAYER_BUILTIN(fn) {                                                                                         \
    PLayer_Set(result, argc, args, text, [](CLayerParticleElement* e, RValue* a) { e->field = getter(a, 1); }); \
  }
// The expression is written in terms of e, the lambda's own parameter. The blend colour is a
// 32-bit value, which a double holds exactly.
#define PLAYER_GETTER(fn, text, fallback, expr) \
  LAYER_BUILTIN(fn) { PLayer_Get(result, argc, args, text, fallback, [](const CLayerParticleElement* e) { return static_cast<double>(expr); }); }

PLAYER_SETTER(F_LayerParticleX, "layer_particle_x", x, QnGetFloat)
PLAYER_SETTER(F_LayerParticleY, "layer_particle_y", y, QnGetFloat)
PLAYER_SETTER(F_LayerParticleXScale, "layer_particle_xscale", xscale, QnGetFloat)
PLAYER_SETTER(F_LayerParticleYScale, "layer_particle_yscale", yscale, QnGetFloat)
PLAYER_SETTER(F_LayerParticleAngle, "layer_particle_angle", angle, QnGetFloat)
PLAYER_SETTER(F_LayerParticleBlend, "layer_particle_blend", blend, PLayer_Colour)
PLAYER_SETTER(F_LayerParticleAlpha, "layer_particle_alpha", alpha, QnGetFloat)
PLAYER_GETTER(F_LayerParticleGetX, "layer_particle_get_x", 0, e->x)
PLAYER_GETTER(F_LayerParticleGetY, "layer_particle_get_y", 0, e->y)
PLAYER_GETTER(F_LayerParticleGetXScale, "layer_particle_get_xscale", 1, e->xscale)
PLAYER_GETTER(F_LayerParticleGetYScale, "layer_particle_get_yscale", 1, e->yscale)
PLAYER_GETTER(F_LayerParticleGetAngle, "layer_particle_get_angle", 0, e->angle)
PLAYER_GETTER(F_LayerParticleGetBlend, "layer_particle_get_blend", 0, e->blend)
PLAYER_GETTER(F_LayerParticleGetAlpha, "layer_particle_get_alpha", 0, e->alpha)

LAYER_BUILTIN(F_LayerParticleGetId) {
  LayerFn_GetIdByName(result, argc, args, "layer_particle_get_id", kLayerElementParticle);
}

LAYER_BUILTIN(F_LayerParticleGetInstance) {
  RValue_SetReal(&result, -1);
  if (!LayerFn_CountIs(argc, 1, "layer_particle_get_instance")) return;
  // From here on a missing element answers a reference with index -1, while a wrong count has
  // already left the plain real -1.
  LayerFn_SetRef(result, kRefTypeParticleSystemInstance, -1);
  if (CLayerParticleElement* e = PLayer_Element(args)) LayerFn_SetRef(result, kRefTypeParticleSystemInstance, e->ps_instance);
}

LAYER_BUILTIN(F_LayerParticleGetSystem) {
  RValue_SetReal(&result, -1);
  if (!LayerFn_CountIs(argc, 1, "layer_particle_get_system")) return;
  LayerFn_SetRef(result, kRefTypeParticleSystemResource, -1);
  CLayerParticleElement* e = PLayer_Element(args);
  // The asset is reached through the running system: element, ps_instance, system, assetIndex. An
  // element whose system cannot be found therefore answers -1 even though the element itself
  // exists.
  const CParticleSystem* s = e != nullptr ? ParticleSystem_Get(e->ps_instance) : nullptr;
  if (s != nullptr) LayerFn_SetRef(result, kRefTypeParticleSystemResource, s->assetIndex);
}

#undef PLAYER_SETTER
#undef PLAYER_GETTER

// These rows carry no argument count, as each body checks its own and passes its name along for
// that. The text in the macro or body must therefore match the name in the row.
const LayerBuiltinRow kParticleElementRows[] = {
    {"layer_particle_x", F_LayerParticleX},
    {"layer_particle_y", F_LayerParticleY},
    {"layer_particle_xscale", F_LayerParticleXScale},
    {"layer_particle_yscale", F_LayerParticleYScale},
    {"layer_particle_angle", F_LayerParticleAngle},
    {"layer_particle_blend", F_LayerParticleBlend},
    {"layer_particle_alpha", F_LayerParticleAlpha},
    {"layer_particle_get_x", F_LayerParticleGetX},
    {"layer_particle_get_y", F_LayerParticleGetY},
    {"layer_particle_get_xscale", F_LayerParticleGetXScale},
    {"layer_particle_get_yscale", F_LayerParticleGetYScale},
    {"layer_particle_get_angle", F_LayerParticleGetAngle},
    {"layer_particle_get_blend", F_LayerParticleGetBlend},
    {"layer_particle_get_alpha", F_LayerParticleGetAlpha},
    {"layer_particle_get_id", F_LayerParticleGetId},
    {"layer_particle_get_instance", F_LayerParticleGetInstance},
    {"layer_particle_get_system", F_LayerParticleGetSystem},
};

}  // namespace

// The count follows the table's size, so a new row needs no other change here. The pointer refers
// to a constant table that lives for the whole run, and count must not be null.
const LayerBuiltinRow* ParticleElementFunctions_Rows(int32_t* count) {
  *count = static_cast<int32_t>(sizeof kParticleElementRows / sizeof kParticleElementRows[0]);
  return kParticleElementRows;
}
