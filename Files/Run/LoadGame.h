// LoadGame: finding the game data file, reading it whole into memory, refusing a damaged one, and
// the two passes over its chunks (Code_Load before the window exists, ProcessChunks after).
//
// Owns: the game image (kept for the whole run: readers keep pointers into it), the loader's own
// tables (strings, code entries, variable chunk, global-init and game-end scripts, feature names,
// texture page list), and the inline handling of the chunks that have no reader of their own.
// Does not: read any other chunk's payload (the subsystems' readers do, through ChunkDispatch),
// create the window or the graphics device, or prepare the game.
// Threads: main thread, during start-up and at unload.
//
// Invariant: no reader of either pass sees an image that failed its checks. Code_Load checks the
// container, every chunk's extent and every registered checker before calling the first reader;
// a refused image is remembered and ProcessChunks then reads nothing and fails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Files/Run/GameFile.h"

struct LoadGameState {
  uint8_t* image = nullptr;            // the whole game file; base of every offset in it
  uint32_t imageSize = 0;
  bool checked = false;                // the image passed its checks
  bool refused = false;                // the image failed its checks; nothing was read
  std::vector<GameFileChunk> chunks;   // of the checked image, in file order
  std::vector<GameFileSpan> bytecode;  // of the checked image: the only bytes loading patches
  uint32_t version = 0;                // bytecode version the checks read the layouts with
  std::string unreadable;              // why a game file that is there could not be read; empty: none

  const uint8_t* strings = nullptr;    // STRG: offsets of the strings' length words
  uint32_t stringCount = 0;
  bool hasCode = false;                // the file carries a CODE chunk
  const uint8_t* codeEntries = nullptr;
  uint32_t codeCount = 0;
  const uint8_t* variChunk = nullptr;
  uint32_t variWords = 0;
  const uint8_t* globalInitIds = nullptr;   // GLOB
  uint32_t globalInitCount = 0;
  const uint8_t* gameEndIds = nullptr;      // GMEN
  uint32_t gameEndCount = 0;
  std::vector<const char*> featureNames;    // FEAT (kept; nothing reads them)
  const uint8_t* texturePages = nullptr;    // TPAG payload, for the texture reader

  std::string gamePath;
  std::string workingFolder;
  bool inBundle = false;
};

const LoadGameState& LoadGame_State();

// Whether the checked image holds a non-empty header chunk ("GEN7", "GEN8" or "GENL").
bool LoadGame_HasHeader();

// Text of string i of the STRG list, or null when i is out of range.
const char* LoadGame_String(uint32_t index);
// Offset of code entry i of the CODE list (0: none), or 0 when out of range.
uint32_t LoadGame_CodeEntry(uint32_t index);
int32_t LoadGame_GlobalInitId(uint32_t index);
int32_t LoadGame_GameEndId(uint32_t index);

// Finds and reads the game file, options.ini and the debug symbol file. Returns false when no game
// could be read; the caller then ends the process with exit code 1 (the message has been shown).
bool RunnerLoadGame(const char* gamePath, bool headless);

// Pass 1. Refuses a damaged image through Error_Show and then reads nothing. A reader that meets
// an allocation failure refuses the image too (the rest of pass 1 and all of pass 2 are skipped).
void Code_Load(uint8_t* image, uint32_t size);

// Pass 2. False when the image is null or was refused, when a chunk had an unknown tag, or when a
// reader met an allocation failure (the walk stops there).
bool ProcessChunks(uint8_t* image, uint32_t size);

// Logs and runs pass 2 over the loaded image.
bool LoadGameData();

// Releases the image, the loader's tables, the header values and the debug symbols; the next run
// reads the file again.
void RunnerUnloadGame();

// Registers the loader's inline chunk handlers and those of the chunk readers built so far. Runs
// once; Code_Load and ProcessChunks call it.
void LoadGame_RegisterChunkReaders();
