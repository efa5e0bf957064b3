// fuzz_gamefile: the libFuzzer target of the game-file loader. Each input is taken as a whole game
// data file and run through both passes, as start-up runs them, on a fresh loader.
//
// A refused file is an expected outcome; a crash, a sanitizer report, a leak, a hang or memory
// beyond the fuzzer's limit is a finding. The loader ends the process with exit code 1 when a
// name of the bytecode is unknown (a refusal too): the link step turns that exit into an
// exception that ends only the current input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Run/GameHeader.h"
#include "Files/Run/LoadGame.h"
#include "Files/Script/Script_Table.h"
#include "Files/Sound/Audio_Chunks.h"
#include "Platform/MemoryManager.h"
#include "QnAL/QnAL.h"

namespace {

// What exit becomes while an input loads: the load of this input is over.
struct LoaderExit {
  int code;
};

bool g_loading = false;   // an input is being loaded; the fuzzer's own exits stay exits

void Fuzz_Reset() {
  RunnerUnloadGame();
  // The script table is the runner's to free at its shutdown, which no input reaches.
  Script_Free();
  // Sounds a file registered are the audio library's until it quits, which no input reaches
  // either; so are the group images it holds.
  QnAL_Quit();
  for (void* data = nullptr; QnAL_GroupPopReleasedData(&data) == QnAL_Ok;) MemoryManager_Free(data);
  Audio_ResetChunks();
  // Names in a fuzzed extension chunk must not leave libraries loaded for the next input.
  Extension_ResetLibraries();
  GameHeader_SetInAWindow(false);
  Variable_InitNameTables(0, 0);
  Error_ClearLast();
}

}  // namespace

// The link step (--wrap=exit) sends every exit here, the fuzzer's own included.
extern "C" [[noreturn]] void __real_exit(int code);
extern "C" [[noreturn]] void __wrap_exit(int code) {
  if (g_loading) throw LoaderExit{code};
  __real_exit(code);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The release console would print every load's messages; the fuzzer's own output is enough.
  if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return -1;
  std::vector<uint8_t> image(data, data + size);
  Fuzz_Reset();
  g_loading = true;
  try {
    Code_Load(image.data(), static_cast<uint32_t>(image.size()));
    ProcessChunks(image.data(), static_cast<uint32_t>(image.size()));
  } catch (const LoaderExit&) {
  }
  g_loading = false;
  Fuzz_Reset();
  return 0;
}
