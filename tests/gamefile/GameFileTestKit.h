// Shared fixture of the game-file tests: a clean loader before and after every test, and a record
// of which chunk readers ran.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Run/ChunkDispatch.h"
#include "Files/Run/GameHeader.h"
#include "Files/Run/LoadGame.h"
#include "tools/gamefile/Gen8Writer.h"

namespace gamefile_test {

// Every spy reader appends "<pass>:<tag>" here.
inline std::vector<std::string>& Calls() {
  static std::vector<std::string> calls;
  return calls;
}

template <int Pass>
void SpyReader(uint8_t* payload, uint32_t, uint8_t*) {
  // The chunk's tag stands in the 8 bytes before its payload.
  Calls().push_back(std::to_string(Pass) + ":" + GameFile_TagText(GameFile_U32(payload - 8)).text);
}

template <int Pass>
void SecondSpyReader(uint8_t* payload, uint32_t, uint8_t*) {
  Calls().push_back(std::to_string(Pass) + ":" + GameFile_TagText(GameFile_U32(payload - 8)).text + "#2");
}

class GameFileTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override {
    for (const auto& [tag, pass] : spies_)
      ChunkDispatch_RemoveReader(gamefile::Tag(tag), pass, pass == 1 ? SpyReader<1> : SpyReader<2>);
    spies_.clear();
    Reset();
  }

  void Spy(const std::string& tag, int pass) {
    ChunkDispatch_AddReader(gamefile::Tag(tag), pass, pass == 1 ? SpyReader<1> : SpyReader<2>);
    spies_.push_back({tag, pass});
  }

  // Both passes over an image, as start-up runs them.
  bool Load(std::vector<uint8_t>& image) {
    Code_Load(image.data(), static_cast<uint32_t>(image.size()));
    return ProcessChunks(image.data(), static_cast<uint32_t>(image.size()));
  }

  static void Reset() {
    RunnerUnloadGame();
    GameHeader_SetInAWindow(false);
    Error_ClearLast();
    Calls().clear();
  }

  std::vector<std::pair<std::string, int>> spies_;
};

}  // namespace gamefile_test
