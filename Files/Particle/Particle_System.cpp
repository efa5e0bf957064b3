// Particle_System: least form of the particle counts (see the header).
#include "Files/Particle/Particle_System.h"

int32_t g_ParticleSystemCount = 0;
int32_t g_ParticleTypeCount = 0;
