// Random: WELL512a (a 16-word generalised feedback shift register) seeded by a linear
// congruential generator. The step is fixed: saved games and rollback peers depend on every
// word of the sequence.
#include "Platform/Random.h"

#include <algorithm>
#include <iterator>

namespace {
// Keeps one shared state that the draw functions advance. Seeding fills its 16 words and sets the
// index to 0; a draw then rewrites two words and moves the index. Integer and real draws both go
// through Random_Next32, so either kind uses up one step of the same sequence.
constexpr uint32_t kLcgMultiplier = 214013;
constexpr uint32_t kLcgIncrement = 2531011;
constexpr uint32_t kWellMask = 0xDA442D24;
constexpr double kTwoToMinus32 = 1.0 / 4294967296.0;

// The state as at program start: seed 0 by the shifted scheme, index 0.
RandomState Random_InitialState() {
  RandomState state{};
  uint32_t x = 0;
  for (uint32_t& word : state.s) {
    // The shifted value feeds the next step, so words stay below 65536: from 0 come 38, then 162.
    x = (x * kLcgMultiplier + kLcgIncrement) >> 16;
    word = x;
  }
  return state;
}

RandomState g_random = Random_InitialState();
}  // namespace

void Random_Reset() { g_random = Random_InitialState(); }

bool Random_AtFirstState() {
  const RandomState first = Random_InitialState();
  // The index returns to 0 after 16 draws, so the words must match too. Random_SetSeed(0) also
  // satisfies this.
  return g_random.index == first.index && g_random.seed == first.seed &&
         std::equal(std::begin(first.s), std::end(first.s), std::begin(g_random.s));
}

uint32_t Random_SetSeed(uint32_t seed) {
  g_random.seed = seed;
  uint32_t x = seed;
  for (uint32_t& word : g_random.s) {
    x = (x * kLcgMultiplier + kLcgIncrement) >> 16;
    word = x;
  }
  g_random.index = 0;
  return seed;
}

uint32_t Random_SetSeed31(uint32_t seed) {
  g_random.seed = seed;
  uint32_t x = seed;
  for (uint32_t& word : g_random.s) {
    // The masked value feeds the next step; seed 0 gives 2531011 first.
    x = (x * kLcgMultiplier + kLcgIncrement) & 0x7FFFFFFF;
    word = x;
  }
  g_random.index = 0;
  return seed;
}

uint32_t Random_GetSeed() { return g_random.seed; }

uint32_t Random_Next32() {
  uint32_t* s = g_random.s;
  uint32_t i = uint32_t(g_random.index) & 15;
  uint32_t a = s[i];
  uint32_t c = s[(i + 13) & 15];
  const uint32_t b = a ^ c ^ (a << 16) ^ (c << 15);
  c = s[(i + 9) & 15];
  c ^= c >> 11;
  a = b ^ c;
  s[i] = a;
  const uint32_t d = a ^ ((a << 5) & kWellMask);
  // Steps back one slot, 0 wrapping to 15; the word stored there is both the result and the next
  // draw's s[i].
  i = (i + 15) & 15;
  g_random.index = int32_t(i);
  a = s[i];
  s[i] = a ^ b ^ d ^ (a << 2) ^ (b << 18) ^ (c << 28);
  return s[i];
}

uint32_t Random_Int(int32_t n) {
  if (n == 0) return 0;
  // Unsigned negation also handles INT32_MIN, giving 2147483648.
  const uint32_t range = n < 0 ? 0u - uint32_t(n) : uint32_t(n);
  return Random_Next32() % range;
}

double Random_Real(double x) {
  // The largest draw gives 1 - 2^-32, so unit never reaches 1.
  const double unit = Random_Next32() * kTwoToMinus32;
  return x == 1.0 ? unit : unit * x;
}

void Random_GetState(RandomState* snapshot) { *snapshot = g_random; }

void Random_SetState(const RandomState* snapshot) {
  g_random = *snapshot;
  // Brings a snapshot's index into the array's range; -1 becomes 15.
  g_random.index &= 15;
}
