// Function_Random: the random built-ins of scripts (reals and integers from the one engine
// generator, seeding and reading the seed) and their direct-call forms.
//
// Owns: nothing; the generator state and the seed belong to Platform/Random, the seed lock to the
// rollback layer. Every draw here, like `choose` and the array shuffles, advances that one shared
// sequence, so rollback peers and replays see the same numbers.
// Threads: main thread only.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"

// An integer in [0, range - 1] from two generator steps, the first in the low half; range 0
// stands for 2^64. Ranges up to 2^63 use the 63-bit draw (bit 63 cleared) that seeded sequences
// depend on; only wider ranges, which the extreme int64 arguments give, use all 64 bits.
uint64_t Random_Uint64Below(uint64_t range);
// A uniform integer in [m + 1, 0] for negative m, [0, m - 1] for positive m; m must not be 0.
int64_t Random_Int64Below(int64_t m);

void F_random(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_random_range(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_irandom(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_irandom_range(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_random_set_seed(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_random_get_seed(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_randomize(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);

// Direct-call forms: no argument checks, no reports; the same draws as the built-ins.
double FastMath_random(double x);
double FastMath_random_range(double a, double b);
double FastMath_irandom_range(int64_t a, int64_t b);
