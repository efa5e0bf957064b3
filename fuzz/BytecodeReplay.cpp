// fuzz_bytecode_replay: the bytecode fuzz target as a plain program, for the normal toolchain and
// the unit-test run. It runs the seed programs, then a fixed set of mutations of them (bits
// flipped, words replaced, type fields changed, words inserted, removed and spliced between
// seeds, always from the same generator state), then any files named on the command line. Any
// crash ends it with a signal; otherwise it exits 0.
// Usage: fuzz_bytecode_replay [FILE...] | --write-seeds FOLDER (the seed corpus for fuzz_bytecode)
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BytecodeSeeds.h"
#include "ReplayRandom.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

constexpr int32_t kMutationsPerSeed = 200;

std::vector<uint32_t> Replay_Words(const std::vector<uint8_t>& bytes) {
  std::vector<uint32_t> words(bytes.size() / 4);
  if (!words.empty()) memcpy(words.data(), bytes.data(), words.size() * 4);
  return words;
}

// One to three edits of a seed, with another seed at hand for splicing.
std::vector<uint32_t> Replay_Mutate(std::vector<uint32_t> w, const std::vector<uint32_t>& other, Replay_Random& r) {
  const int32_t edits = 1 + static_cast<int32_t>(r.Below(3));
  for (int32_t e = 0; e < edits && !w.empty(); ++e) {
    const size_t at = r.Below(w.size());
    switch (r.Below(6)) {
      case 0: w[at] ^= 1u << r.Below(32); break;
      case 1: w[at] = r.Next(); break;
      case 2: w[at] = (w[at] & ~0x00FF0000u) | (r.Below(256) << 16); break;
      case 3: w.insert(w.begin() + static_cast<ptrdiff_t>(at), r.Next()); break;
      case 4: w.erase(w.begin() + static_cast<ptrdiff_t>(at)); break;
      default:
        if (!other.empty()) {
          const size_t from = r.Below(other.size());
          const size_t count = 1 + r.Below(other.size() - from);
          w.insert(w.begin() + static_cast<ptrdiff_t>(at), other.begin() + static_cast<ptrdiff_t>(from),
                   other.begin() + static_cast<ptrdiff_t>(from + count));
        }
        break;
    }
  }
  return w;
}

void Replay_Run(const std::vector<uint32_t>& words) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(words.data()), words.size() * 4);
}

int Replay_WriteSeeds(const char* folder) {
  const auto seeds = bytecode_fuzz::BytecodeSeeds();
  for (size_t i = 0; i < seeds.size(); ++i) {
    const std::string path = std::string(folder) + "/seed_" + std::to_string(i);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(seeds[i].data()), static_cast<std::streamsize>(seeds[i].size()));
    if (!out) {
      fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "--write-seeds") == 0) return Replay_WriteSeeds(argv[2]);
  LLVMFuzzerInitialize(&argc, &argv);
  std::vector<std::vector<uint32_t>> seeds;
  for (const auto& bytes : bytecode_fuzz::BytecodeSeeds()) seeds.push_back(Replay_Words(bytes));
  Replay_Random random;
  int32_t runs = 0;
  for (size_t i = 0; i < seeds.size(); ++i) {
    Replay_Run(seeds[i]);
    ++runs;
    for (int32_t k = 0; k < kMutationsPerSeed; ++k) {
      Replay_Run(Replay_Mutate(seeds[i], seeds[(i + 1 + random.Below(seeds.size() - 1)) % seeds.size()], random));
      ++runs;
    }
  }
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    ++runs;
  }
  printf("%d programs ran\n", runs);
  return 0;
}
