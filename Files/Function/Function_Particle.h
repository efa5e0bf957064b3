// Function_Particle: the particle family of built-ins: particle types (part_type_*), running
// systems (part_system_*), direct particle creation (part_particles_*), emitters (part_emitter_*),
// particle system assets (particle_*) and the built-in effects (effect_*), registered in their
// fixed order; and the bodies of the layer family's particle-element rows (layer_particle_*).
//
// Owns: nothing; the particle engine's state is Particle_System's.
// Does not: simulate or draw (Files/Particle).
// Threads: main thread only.
//
// Every body reads its handles first: a missing system, emitter or type is reported by the
// argument reader and the body then does nothing (or answers its failure result).
#pragma once

#include <cstdint>

#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Layer.h"

struct CLayer;

// Registers the 80 names of the family in order.
void Particle_RegisterBuiltins();

// A layer argument: a name looked up in the target room, else a layer id; a missing layer is
// reported with the running built-in's name and answers null.
CLayer* Particle_LayerArgument(RValue* args, int n);

// The 17 particle-element bodies of the layer family.
const LayerBuiltinRow* ParticleElementFunctions_Rows(int32_t* count);
