// Random: the one generator behind every script-visible random draw (random built-ins, array
// and data-structure shuffles, random motion, particle emission).
//
// Owns: the WELL512a state (16 words and an index) and the last seed given. The state can be
// copied out whole and put back, so rollback play and saved games replay the same draws.
// Does not: serve the job manager (it uses the C library's rand) or make seeds from the clock
// (`randomize` does, with Timing_StartCount).
// Threads: main thread only; nothing locks the state.
#pragma once

#include <cstdint>

constexpr int kRandomStateWords = 16;

struct RandomState {
  uint32_t s[kRandomStateWords];
  int32_t index;
  uint32_t seed;
};

// Seeds through the linear congruential steps x * 214013 + 2531011, keeping bits 16 and up of
// each step. Answers the seed.
// The generator as at program start (the end of a run: the next game draws a fresh sequence).
void Random_Reset();
bool Random_AtFirstState();
uint32_t Random_SetSeed(uint32_t seed);
// As Random_SetSeed, keeping the low 31 bits of each step instead.
uint32_t Random_SetSeed31(uint32_t seed);
uint32_t Random_GetSeed();
uint32_t Random_Next32();
// Uniform in [0, |n|). n == 0 has no such range: it answers 0 and draws nothing.
uint32_t Random_Int(int32_t n);
// Uniform in [0, x).
double Random_Real(double x);
void Random_GetState(RandomState* snapshot);
void Random_SetState(const RandomState* snapshot);
