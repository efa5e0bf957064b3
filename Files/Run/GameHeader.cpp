// GameHeader: reading the header chunk in its two passes (see the header file).
#include "Files/Run/GameHeader.h"

#include <algorithm>
#include <cstdio>

#include "Files/Code/Code_Console.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_InitFunctions.h"

GameHeader g_GameHeader;

namespace {

constexpr uint32_t kHeaderFixedBytes = 0x2C;      // every version: through the project name
constexpr uint32_t kHeaderV8FixedBytes = 0x64;    // version 8 and up: through the word at 0x5C
constexpr uint32_t kIdentityCandidates = 4;
constexpr uint64_t kFnvOffset = 0xCBF29CE484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;

bool g_inAWindow = false;

const char* Header_Text(const uint8_t* image, uint32_t offset) {
  return offset == 0 ? "" : reinterpret_cast<const char*>(image + offset);
}

uint32_t Header_Word(const uint8_t* payload, uint32_t at) { return GameFile_U32(payload + at); }

void Header_Mix(uint64_t* h, uint64_t value) {
  for (int i = 0; i < 8; ++i) {
    *h ^= (value >> (8 * i)) & 0xFF;
    *h *= kFnvPrime;
  }
}

// The identity value: a digest of the fields that make the game what it is, compared with the
// candidates the file carries. Nothing in the engine acts on the outcome.
void Header_ComputeIdentity(const uint8_t* payload, uint32_t roomsEnd) {
  uint64_t h = kFnvOffset;
  Header_Mix(&h, static_cast<uint32_t>(g_GameHeader.gameId));
  Header_Mix(&h, static_cast<uint32_t>(g_GameHeader.windowWidth));
  Header_Mix(&h, static_cast<uint32_t>(g_GameHeader.windowHeight));
  Header_Mix(&h, g_GameHeader.infoFlags);
  Header_Mix(&h, g_GameHeader.bytecodeVersion);
  Header_Mix(&h, g_GameHeader.word5C);
  Header_Mix(&h, GameFile_U64(payload + roomsEnd));
  g_GameHeader.identity = h;
  g_GameHeader.identityMatches = false;
  for (uint32_t i = 0; i < kIdentityCandidates; ++i) {
    if (GameFile_U64(payload + roomsEnd + 8 + 8 * i) == h) g_GameHeader.identityMatches = true;
  }
}

void Header_ReadWindow(const uint8_t* payload) {
  g_GameHeader.windowWidth = GameFile_I32(payload + kHeaderWindowWidth);
  g_GameHeader.windowHeight = GameFile_I32(payload + kHeaderWindowHeight);
  g_GameHeader.infoFlags = Header_Word(payload, kHeaderInfoFlags);
  if (g_inAWindow) g_GameHeader.infoFlags &= ~kInfoFlagFullscreen;
}

void Header_ReaderPass2(uint8_t* payload, uint32_t size, uint8_t* image) { Game_LoadHeader(payload, size, image); }

}  // namespace

uint32_t GameHeader_RoomOrderOffset(uint32_t version) {
  if (version < 8) return kHeaderOldRoomOrder;
  if (version < 10) return 0x64;
  if (version == 10) return 0x68;
  if (version == 11) return 0x70;
  if (version == 12) return 0x78;
  if (version == 13) return 0x7C;
  return 0x80;
}

void GameHeader_SetInAWindow(bool inAWindow) { g_inAWindow = inAWindow; }

bool GameHeader_UsesGamepads() { return (g_GameHeader.functionMask & kFunctionFamilyGamepads) != 0; }

const char* GameHeader_Caption() {
  return g_GameHeader.hasDisplayName ? g_GameHeader.displayName.c_str() : kDefaultCaption;
}

int32_t GameHeader_Room(uint32_t i) { return GameFile_I32(g_GameHeader.roomOrder + 4 * static_cast<size_t>(i)); }

bool GameHeader_Check(const GameFileView& file, const GameFileChunk& chunk, std::string* why) {
  char text[160];
  const uint8_t* payload = file.image + chunk.offset;
  const uint32_t size = chunk.size;
  const uint32_t version = size >= 2 ? payload[kHeaderVersion] : 0;
  const uint32_t fixed = version >= 8 ? kHeaderV8FixedBytes : kHeaderFixedBytes;
  const uint32_t countAt = GameHeader_RoomOrderOffset(version);
  if (size < fixed || size < countAt + 4 || (version >= 10 && size < kHeaderDisplayName + 4)) {
    snprintf(text, sizeof text, "header of %u bytes is too short for bytecode version %u", size, version);
    *why = text;
    return false;
  }
  struct {
    uint32_t at;
    bool present;
  } strings[] = {{kHeaderFileName, true},
                 {kHeaderConfigName, true},
                 {kHeaderProjectName, true},
                 {kHeaderDisplayName, version >= 10}};
  for (const auto& s : strings) {
    if (!s.present) continue;
    const uint32_t offset = Header_Word(payload, s.at);
    if (!file.IsStringOrNone(offset)) {
      snprintf(text, sizeof text, "string offset %u at 0x%02X of the header is out of range", offset, s.at);
      *why = text;
      return false;
    }
  }
  const uint64_t rooms = Header_Word(payload, countAt);
  uint64_t end = countAt + 4 + 4 * rooms;
  if (version >= 14) end += 8 + 8 * kIdentityCandidates + 4;  // identity words and frame rate
  if (end > size) {
    snprintf(text, sizeof text, "room order of %llu rooms runs past the end of the header (%u bytes)",
             static_cast<unsigned long long>(rooms), size);
    *why = text;
    return false;
  }
  return true;
}

void GameHeader_LoadPass1(uint8_t* payload, uint32_t size, uint8_t* image) {
  g_StartupConsole->Output("Get Header Information\n");
  g_GameHeader.header = payload;
  g_GameHeader.headerSize = size;
  g_GameHeader.debuggerOff = payload[kHeaderDebuggerOff] != 0;
  // Pass 1 also keeps the version, so that the readers of both passes see the file's version even
  // when the header is an older tag that pass 2 does not read.
  g_GameHeader.bytecodeVersion = payload[kHeaderVersion];
  const uint32_t version = g_GameHeader.bytecodeVersion;

  g_GameHeader.fileName = Header_Text(image, Header_Word(payload, kHeaderFileName));
  const uint32_t config = Header_Word(payload, kHeaderConfigName);
  g_GameHeader.configName = config == 0 ? kDefaultConfigName : Header_Text(image, config);
  g_GameHeader.projectName = Header_Text(image, Header_Word(payload, kHeaderProjectName));
  g_GameHeader.gameId = GameFile_I32(payload + kHeaderGameId);

  // Headers older than version 8 may end before the flags word; they carry no flags then.
  const uint32_t rawFlags = size >= kHeaderInfoFlags + 4 ? Header_Word(payload, kHeaderInfoFlags) : 0;
  if (rawFlags & kInfoFlagSteam) g_GameHeader.steam = true;
  if (rawFlags & kInfoFlagExtension) g_GameHeader.extensionFlag = true;

  if (version >= 10) {
    const uint32_t display = Header_Word(payload, kHeaderDisplayName);
    if (display != 0) {
      g_GameHeader.displayName = Header_Text(image, display);
      g_GameHeader.hasDisplayName = true;
    }
  }
  if (version >= 11) g_GameHeader.unused68 = GameFile_U64(payload + kHeaderUnused68);
  g_GameHeader.functionMask = version >= 12 ? GameFile_U64(payload + kHeaderFunctionMask) : ~0ull;
  if (version >= 13) g_GameHeader.unused78 = Header_Word(payload, kHeaderUnused78);
  if (version >= 14) g_GameHeader.unused7C = Header_Word(payload, kHeaderUnused7C);

  if (version >= 8) {
    Header_ReadWindow(payload);
    // The application surface is first made at the game's window size, whatever size the back
    // buffer comes to have (a fullscreen start).
    g_ApplicationSurface.width = g_GameHeader.windowWidth;
    g_ApplicationSurface.height = g_GameHeader.windowHeight;
  }

  if (version >= kFormat15Version) g_GameHeader.format15 = true;
  ++g_GameHeader.headerChunksRead;
  g_StartupConsole->Output("InitVLSFunctions\n");
  InitVLSFunctions();
}

bool Game_LoadHeader(uint8_t* payload, uint32_t size, uint8_t* /*image*/) {
  g_GameHeader.header = payload;
  g_GameHeader.headerSize = size;
  g_GameHeader.bytecodeVersion = payload[kHeaderVersion];
  const uint32_t version = g_GameHeader.bytecodeVersion;
  for (uint32_t i = 0; i < 5; ++i) g_GameHeader.idWords[i] = Header_Word(payload, kHeaderGameId + 4 * i);
  g_GameHeader.gameId = static_cast<int32_t>(g_GameHeader.idWords[0]);
  g_GameHeader.firstFreeInstanceId = GameFile_I32(payload + kHeaderFirstInstanceId);
  // Ids made at run time start at the first free one (the room chunk, read later, raises the
  // counter past its instances should the header count fewer).
  g_InstanceIdCounter = std::max(g_GameHeader.firstFreeInstanceId, kFirstInstanceId) - 1;
  g_GameHeader.secondIdCounter = GameFile_I32(payload + kHeaderSecondIdCounter);

  if (version >= 8) {
    Header_ReadWindow(payload);
    g_GameHeader.word48 = Header_Word(payload, kHeaderWord48);
    memcpy(g_GameHeader.bytes4C, payload + kHeaderBytes4C, sizeof g_GameHeader.bytes4C);
    g_GameHeader.word5C = GameFile_U64(payload + kHeaderWord5C);
  }

  // The header checker vouched for the count and the list at this version's offset.
  RoomOrder_Load(payload, version);
  const uint32_t countAt = GameHeader_RoomOrderOffset(version);
  g_GameHeader.roomCount = Header_Word(payload, countAt);
  g_GameHeader.roomOrder = payload + countAt + 4;

  if (version < 14) {
    g_GameHeader.identity = 0;
    g_GameHeader.identityMatches = false;
    return true;
  }
  const uint32_t roomsEnd = countAt + 4 + 4 * g_GameHeader.roomCount;
  Header_ComputeIdentity(payload, roomsEnd);
  g_GameHeader.frameRateOffset = roomsEnd + 8 + 8 * kIdentityCandidates;
  g_GameHeader.frameRate = GameFile_F32(payload + g_GameHeader.frameRateOffset);
  g_GameHeader.hasFrameRate = true;
  GameSpeed_SetFPS(g_GameHeader.frameRate);
  return true;
}

void GameHeader_RegisterChunkReaders() {
  for (uint32_t tag : {GameFile_Tag("GEN7"), GameFile_Tag("GEN8"), GameFile_Tag("GENL")}) {
    ChunkDispatch_AddChecker(tag, GameHeader_Check);
    ChunkDispatch_AddReader(tag, kChunkPass1, GameHeader_LoadPass1);
  }
  ChunkDispatch_AddReader(GameFile_Tag("GEN8"), kChunkPass2, Header_ReaderPass2);
}

void GameHeader_Reset() { g_GameHeader = GameHeader{}; }
