// Gamepad_Mapping: the gamepad mapping database. Mapping strings in the game-controller mapping
// format ("guid,name,a:b0,dpup:h0.1,leftx:a0,platform:Windows") turn a device's raw buttons, axes
// and hats into a standard pad of 28 buttons and 4 axes.
//
// Owns: the mapping list (newest first, only ever grows) and the records in it. A record made by
// gamepad_test_mapping belongs to its pad instead (inDatabase clear).
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <string>

class CGamepad;

constexpr int32_t kMappingInputCount = 40;
constexpr int32_t kStandardButtons = 28;
constexpr int32_t kStandardAxes = 4;
constexpr int32_t kMappingPlatformOwn = 0;

enum GamepadMappingKind : int32_t { kMappingNone = 0, kMappingAxis = 1, kMappingButton = 2, kMappingHat = 3 };
constexpr int32_t kMappingFlagPlus = 1;
constexpr int32_t kMappingFlagMinus = 2;
constexpr int32_t kMappingFlagInvert = 4;

struct GamepadMappingEntry {
  int32_t kind = kMappingNone;
  int32_t index = -1;
  int32_t hatMask = -1;
  int32_t flags = 0;
};

struct GamepadMapping {
  GamepadMapping* next = nullptr;
  std::string guid;
  std::string name;
  int32_t platform = kMappingPlatformOwn;
  bool inDatabase = false;
  GamepadMappingEntry bindings[kMappingInputCount];

  // The mapping as a string that parses back to the same bindings.
  std::string ToString() const;
};

// A new record (not in the list), or null when the string lacks its GUID and name fields.
GamepadMapping* GamepadMapping_Parse(const char* text);
// Parses lines of mapping strings and adds each to the front of the list; the number added.
int32_t GamepadMapping_AddFromText(const char* text, size_t length);
// From the save area, else the bundle; 0 for a missing file.
int32_t GamepadMapping_AddFromFile(const char* fileName);
// Adds a parsed record to the front of the list (marks it as the database's).
void GamepadMapping_Add(GamepadMapping* mapping);
// The start-up load: the built-in rows, "gamecontrollerdb.txt", then SDL_GAMECONTROLLERCONFIG.
void GamepadMapping_LoadDatabase();
// The newest record of this platform for the 16 GUID bytes; else the Linux row (such as SDL's
// built-in ones) for the same bus, vendor and product of the highest driver version; null when
// none.
GamepadMapping* GamepadMapping_Find(const uint8_t guid[16]);
const GamepadMapping* GamepadMapping_First();
// Frees the whole list (tests and the end of a run).
void GamepadMapping_FreeAll();
// The 16 bytes as 32 lower-case hex digits.
std::string GamepadMapping_GuidText(const uint8_t guid[16]);

// The value of one standard input from the raw arrays.
float getMappedPadValueForMappingInput(const GamepadMapping* mapping, int32_t input, const float* axes, int32_t axisCount,
                                       const float* buttons, int32_t buttonCount, const int32_t* hats,
                                       int32_t hatCount);
// The standard layout from the raw arrays, with unused raw buttons and axes appended, into the pad.
void Gamepad_ApplyMapping(const float* axes, int32_t axisCount, const float* buttons, int32_t buttonCount,
                          const int32_t* hats, int32_t hatCount, CGamepad* pad);
