// The replay programs' fixed generator: the same mutations on every run and every toolchain.
#pragma once

#include <cstddef>
#include <cstdint>

struct Replay_Random {
  uint64_t state = 0x9E3779B97F4A7C15ull;
  uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<uint32_t>(state >> 11);
  }
  uint32_t Below(size_t n) { return n == 0 ? 0 : Next() % static_cast<uint32_t>(n); }
};
