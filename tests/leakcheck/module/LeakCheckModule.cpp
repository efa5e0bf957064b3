// A module for the leak check's tests, loaded under names of its own: it keeps a block in a global,
// as an extension keeps its state, so the block stays reachable exactly as long as the module stays
// mapped.
#include <cstdlib>

namespace {
void* g_kept = nullptr;
}  // namespace

extern "C" __attribute__((visibility("default"))) void* LeakCheckModule_Keep() {
  constexpr size_t kKeptBytes = 64;
  g_kept = malloc(kKeptBytes);
  return g_kept;
}
