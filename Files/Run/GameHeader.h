// GameHeader: the game file's header chunk ("GEN8"; older files "GEN7" or "GENL"), read once before
// the window exists (pass 1) and again with the other chunks (pass 2, "GEN8" only).
//
// Owns: the values kept from the header (identity, names, window size and flags, function-family
// mask, room order, frame rate), the header checker and the two readers.
// Does not: create the window, register built-ins, fill the room order table or set the game
// speed; those belong to other subsystems and are reached through the marked seams in the source.
// Threads: main thread, during start-up.
//
// The payload stays in the game image and is used in place: the header pointer and the room order
// list point into it, and they are valid while the image is held.
#pragma once

#include <cstdint>
#include <string>

#include "Files/Run/ChunkDispatch.h"

// Header layout: offsets from the payload's start.
constexpr uint32_t kHeaderDebuggerOff = 0x00;
constexpr uint32_t kHeaderVersion = 0x01;
constexpr uint32_t kHeaderFileName = 0x04;
constexpr uint32_t kHeaderConfigName = 0x08;
constexpr uint32_t kHeaderFirstInstanceId = 0x0C;
constexpr uint32_t kHeaderSecondIdCounter = 0x10;
constexpr uint32_t kHeaderGameId = 0x14;
constexpr uint32_t kHeaderProjectName = 0x28;
constexpr uint32_t kHeaderOldRoomOrder = 0x2C;   // versions below 8
constexpr uint32_t kHeaderWindowWidth = 0x3C;
constexpr uint32_t kHeaderWindowHeight = 0x40;
constexpr uint32_t kHeaderInfoFlags = 0x44;
constexpr uint32_t kHeaderWord48 = 0x48;
constexpr uint32_t kHeaderBytes4C = 0x4C;
constexpr uint32_t kHeaderWord5C = 0x5C;
constexpr uint32_t kHeaderDisplayName = 0x64;     // version 10 and up
constexpr uint32_t kHeaderUnused68 = 0x68;        // version 11 and up
constexpr uint32_t kHeaderFunctionMask = 0x70;    // version 12 and up
constexpr uint32_t kHeaderUnused78 = 0x78;        // version 13 and up
constexpr uint32_t kHeaderUnused7C = 0x7C;        // version 14 and up

constexpr uint32_t kInfoFlagFullscreen = 1u << 0;
constexpr uint32_t kInfoFlagSteam = 1u << 12;
constexpr uint32_t kInfoFlagExtension = 1u << 16;

constexpr uint32_t kFormat15Version = 15;
constexpr const char* kDefaultConfigName = "Default";
constexpr const char* kDefaultCaption = "Made with Vorlane";

struct GameHeader {
  const uint8_t* header = nullptr;     // the payload, in place
  uint32_t headerSize = 0;
  bool debuggerOff = false;
  uint32_t bytecodeVersion = 0;
  bool format15 = false;               // selects the newer CODE, VARI and FUNC layouts
  std::string fileName;                // shown by the debug overlay
  std::string configName = kDefaultConfigName;
  std::string projectName;
  std::string displayName;
  bool hasDisplayName = false;
  int32_t gameId = 0;
  uint32_t idWords[5] = {};            // 0x14..0x27: the game id and four kept words
  int32_t firstFreeInstanceId = 0;
  int32_t secondIdCounter = 0;
  int32_t windowWidth = 0;
  int32_t windowHeight = 0;
  uint32_t infoFlags = 0;
  bool steam = false;
  bool extensionFlag = false;
  uint64_t functionMask = ~0ull;
  uint64_t unused68 = 0;
  uint32_t unused78 = 0;
  uint32_t unused7C = 0;
  uint32_t word48 = 0;
  uint8_t bytes4C[16] = {};
  uint64_t word5C = 0;
  uint32_t roomCount = 0;
  const uint8_t* roomOrder = nullptr;  // roomCount little-endian i32 room indices, in place
  uint64_t identity = 0;               // 0 below version 14
  bool identityMatches = false;
  bool hasFrameRate = false;
  uint32_t frameRateOffset = 0;        // of the f32 in the payload, from version 14
  double frameRate = 0.0;
  uint32_t headerChunksRead = 0;       // pass-1 header chunks met (each registers the built-ins)
};

extern GameHeader g_GameHeader;

// `-inawindow`: set by the command line before the game file is read; the fullscreen bit of the
// header's info flags is then cleared in both passes.
void GameHeader_SetInAWindow(bool inAWindow);

// The window caption text: the display name once a header carrying one has been read.
const char* GameHeader_Caption();

// Bit 2 of the function-family mask: the game uses the gamepads, which are then polled. Files that
// carry no mask (below version 12) use every family.
constexpr uint64_t kFunctionFamilyGamepads = uint64_t{1} << 2;
bool GameHeader_UsesGamepads();

// Where the room order (an int32 count, then the room indexes) stands in the header payload of a
// bytecode version.
uint32_t GameHeader_RoomOrderOffset(uint32_t version);

// The room at position i of the room order (i below roomCount).
int32_t GameHeader_Room(uint32_t i);

// Vouches for the header's strings and for every field its readers take at its version.
bool GameHeader_Check(const GameFileView& file, const GameFileChunk& chunk, std::string* why);

// Pass-1 form, for "GEN7", "GEN8" and "GENL".
void GameHeader_LoadPass1(uint8_t* payload, uint32_t size, uint8_t* image);

// Pass 2, "GEN8" only. Always true.
bool Game_LoadHeader(uint8_t* payload, uint32_t size, uint8_t* image);

// Registers the checker and both readers with the chunk dispatch.
void GameHeader_RegisterChunkReaders();

// Forgets every value kept from the header (at unload, before the next run reads it again).
void GameHeader_Reset();
