// Function_Random: random built-ins (see the header).
//
// The integer draws take the range as an unsigned 64-bit count of values, so every int64
// argument, the extremes included, gives a result inside its range without signed overflow.
#include "Files/Function/Function_Random.h"

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_ArgPad.h"
#include "Files/Networking/Rollback.h"
#include "Platform/Random.h"
#include "Platform/Timing.h"

// ---- Constants -------------------------------------------------------------------------------

namespace {

constexpr uint64_t kRandomLow63Mask = 0x7FFFFFFFFFFFFFFFull;
constexpr uint64_t kRandomTwoPow63 = 0x8000000000000000ull;
const char kSeedLockedMessage[] = "The random number seed is set to be read-only";

}  // namespace

// ---- File-local helpers ----------------------------------------------------------------------

namespace {

uint64_t RandomMagnitude(int64_t n) { return n < 0 ? 0ull - static_cast<uint64_t>(n) : static_cast<uint64_t>(n); }

// irandom: [0, n] or [n, 0], |n| + 1 values; at n = INT64_MIN that is 2^63 + 1 values.
double RandomUpTo(int64_t n) {
  const uint64_t value = Random_Uint64Below(RandomMagnitude(n) + 1);
  const int64_t signedValue = n < 0 ? static_cast<int64_t>(0ull - value) : static_cast<int64_t>(value);
  return static_cast<double>(signedValue);
}

// irandom_range: [lo, hi], hi - lo + 1 values counted in unsigned arithmetic (2^64 wraps to 0,
// which Random_Uint64Below reads as the whole 64-bit range).
double RandomBetween(int64_t a, int64_t b) {
  const int64_t lo = a < b ? a : b;
  const int64_t hi = a < b ? b : a;
  const uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);
  const uint64_t value = Random_Uint64Below(span + 1);
  return static_cast<double>(static_cast<int64_t>(static_cast<uint64_t>(lo) + value));
}

double RandomRange(double a, double b) {
  const double lo = b > a ? a : b;
  const double span = b > a ? b - a : a - b;
  return lo + Random_Real(1.0) * span;
}

// Seeding by scripts is reported while the rollback layer holds the seed, and happens all the same.
void RandomCheckSeedLock() {
  if (Rollback_SeedLock) Error_Show("%s", kSeedLockedMessage);
}

}  // namespace

// ---- Draws -----------------------------------------------------------------------------------

uint64_t Random_Uint64Below(uint64_t range) {
  const uint64_t low = Random_Next32();
  const uint64_t high = Random_Next32();
  const uint64_t bits = (high << 32) | low;
  if (range == 0) return bits;
  if (range <= kRandomTwoPow63) return (bits & kRandomLow63Mask) % range;
  return bits % range;
}

int64_t Random_Int64Below(int64_t m) {
  const uint64_t value = Random_Uint64Below(RandomMagnitude(m));
  return m < 0 ? static_cast<int64_t>(0ull - value) : static_cast<int64_t>(value);
}

// ---- Built-ins -------------------------------------------------------------------------------

void F_random(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  RValue_SetReal(&result, FastMath_random(QnGetReal(Function_ArgsAtLeast(args, argc, 1, &pad), 0)));
}

void F_random_range(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  RValue* a = Function_ArgsAtLeast(args, argc, 2, &pad);
  const double lo = QnGetReal(a, 0);
  const double hi = QnGetReal(a, 1);
  RValue_SetReal(&result, RandomRange(lo, hi));
}

void F_irandom(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  RValue_SetReal(&result, RandomUpTo(QnGetInt64(Function_ArgsAtLeast(args, argc, 1, &pad), 0)));
}

void F_irandom_range(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  RValue* a = Function_ArgsAtLeast(args, argc, 2, &pad);
  const int64_t from = QnGetInt64(a, 0);
  const int64_t to = QnGetInt64(a, 1);
  RValue_SetReal(&result, RandomBetween(from, to));
}

void F_random_set_seed(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  RandomCheckSeedLock();
  ArgPad pad;
  const uint32_t seed = QnGetUint32(Function_ArgsAtLeast(args, argc, 1, &pad), 0);
  // A second argument selects the 31-bit seeding scheme.
  if (argc >= 2) {
    Random_SetSeed31(seed);
  } else {
    Random_SetSeed(seed);
  }
}

void F_random_get_seed(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  RValue_SetReal(&result, static_cast<double>(Random_GetSeed()));
}

void F_randomize(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  RandomCheckSeedLock();
  const uint64_t x = static_cast<uint64_t>(Timing_Time()) + static_cast<uint64_t>(Timing_StartCount());
  const uint32_t high = static_cast<uint32_t>(x >> 32);
  const uint32_t low = static_cast<uint32_t>(x);
  const uint32_t seed = (high + low) ^ static_cast<uint32_t>((x >> 16) & 0xFFFF) ^ static_cast<uint32_t>(x << 16);
  Random_SetSeed31(seed);
  RValue_SetReal(&result, static_cast<double>(seed));
}

// ---- Direct-call forms -----------------------------------------------------------------------

double FastMath_random(double x) { return Random_Real(1.0) * x; }
double FastMath_random_range(double a, double b) { return RandomRange(a, b); }
double FastMath_irandom_range(int64_t a, int64_t b) { return RandomBetween(a, b); }
