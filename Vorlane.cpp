// The runner's entry. Start-up, the game data file and the main loop are not built yet: the runner
// prints its version banner and says so.
#include <cstdio>

namespace {
constexpr int kVersionMajor = 0;
constexpr int kVersionMinor = 1;
constexpr int kVersionBuild = 0;
constexpr int kVersionRevision = 0;
}  // namespace

int main(int, char**) {
  printf("\n***************************************\n *     Vorlane v%d.%d.%d.%d    *\n***************************************\n",
         kVersionMajor, kVersionMinor, kVersionBuild, kVersionRevision);
  printf("vorlane: this build has the script value core only; it cannot load or run a game yet.\n");
  return 0;
}
