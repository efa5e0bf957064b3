// vorlane_datawin: writes the game's data file, the one `make run` starts the runner with.
// Usage: vorlane_datawin OUTPUT
#include <cstdio>
#include <exception>
#include <vector>

#include "tools/datawin/DataWinBuilder.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
    return 2;
  }
  std::vector<uint8_t> image;
  try {
    image = datawin::DataWin_Build();
  } catch (const std::exception& e) {
    fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  FILE* out = fopen(argv[1], "wb");
  if (out == nullptr) {
    perror(argv[1]);
    return 1;
  }
  const bool written = fwrite(image.data(), 1, image.size(), out) == image.size();
  if (fclose(out) != 0 || !written) {
    fprintf(stderr, "%s: write failed\n", argv[1]);
    return 1;
  }
  return 0;
}
