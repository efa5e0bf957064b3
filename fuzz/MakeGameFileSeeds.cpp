// fuzz_gamefile_seeds: writes the seed corpus of the game-file fuzz target (GameFileSeeds) into a
// folder, one file per seed.
// Usage: fuzz_gamefile_seeds FOLDER
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/GameFileSeeds.h"

namespace {

bool Seed_Write(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  for (const auto& [name, bytes] : GameFileSeeds_All()) {
    if (Seed_Write(folder + "/" + name, bytes)) continue;
    fprintf(stderr, "%s: cannot write %s/%s\n", argv[0], folder.c_str(), name.c_str());
    return 1;
  }
  return 0;
}
