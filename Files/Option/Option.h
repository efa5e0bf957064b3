// Option: the game's options: the "OPTN" chunk of the game file (a 64-bit word of option bits,
// the window colour and a list of named constants) and the optional options.ini beside the game
// file, with their defaults and the order in which the sources override each other (program
// defaults, command line, options.ini skipping what the command line fixed, the OPTN chunk).
//
// Owns: the option state below, the named-constant tables, the options.ini IniFile, and the
// OPTN checker and reader.
// Does not: act on the settings (the window, frame pacing, drawing, JSON, audio and the file
// sandbox read them), except for the engine switches that the chunk's bits stand for: the reader
// sets the primitive offsets, and the number-parsing, array-sharing, audio-error, sandbox and
// system-cursor switches, which Option_Reset restores (array sharing once the ended game's arrays
// are freed). Nor does it parse the command line: the flags that fix settings are read from
// g_CommandLine.
// Threads: main thread, during start-up; read-only afterwards.
//
// LEAST FORMS kept here until their subsystems own them: the draw colours, the debug and trace
// switches, the audio debug mask, the vertex-buffer method and the manual vertical sync switch,
// and Options_ReadWindowsKeys of the graphics layer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Files/Run/ChunkDispatch.h"

class IniFile;

// OPTN payload layout (offsets from the payload start).
constexpr uint32_t kOptnMarker = 0x00;
constexpr uint32_t kOptnVersion = 0x04;
constexpr uint32_t kOptnBits = 0x08;
constexpr uint32_t kOptnWindowColour = 0x14;
constexpr uint32_t kOptnConstantCount = 0x3C;
constexpr uint32_t kOptnConstants = 0x40;
constexpr int32_t kOptnFormatVersion = 2;

constexpr uint32_t kAudioDebugMaskDebug = 0x40000002u;

struct OptionState {
  // The group that Option_SetDefaults restores before pass 2.
  bool fullscreen = false;
  bool bit1 = false;
  bool bit3 = false;
  bool showCursor = true;
  bool bit5 = false;
  uint32_t windowColour = 0xFFFFFF;
  bool altEnterTogglesFullscreen = true;
  bool pauseWhileInactive = false;
  bool errorDialogFlag = true;
  bool bit20 = false;
  bool errorsAreFatal = false;
  bool bit22 = false;
  // Program defaults kept until an OPTN chunk sets them.
  bool sandboxOff = false;
  bool integerBoundingBoxes = false;
  bool copyOnWriteArrays = true;
  bool strictJsonEnd = true;
  bool strictNumberParsing = true;
  bool boundMethodCallerAsOther = true;
  bool audioErrorsAreScriptErrors = true;
  bool deprecatedAllowed = true;
  double primitiveOffsetX = 1.0;
  double primitiveOffsetY = 1.0;
  bool mouseFromSystemCursor = false;
  uint32_t drawColour = 0xFFFFFFFF;
  uint32_t defaultDrawColour = 0xFFFFFFFF;
  int32_t versionMajor = 0;
  int32_t versionMinor = 0;
  int32_t versionBuild = 0;
  int32_t versionRevision = 0;
  // Named constants other than the recognised ones: copies, in file order.
  int32_t constantCount = 0;
  std::vector<std::string> constantNames;
  std::vector<std::string> constantValues;
  // options.ini
  bool orientLandscape = false;
  bool orientLandscapeFlipped = false;
  bool orientPortrait = false;
  bool orientPortraitFlipped = false;
  bool debugMode = false;
  bool traceCalls = false;
  uint32_t audioDebugMask = 0;
  int32_t vertexBufferMethod = 0;   // 0 one shared buffer, 1 several, 2 none
  bool manualVSync = false;
};

extern OptionState g_Options;

// Restores the first group of the option state and empties the constant tables (before pass 2).
void Option_SetDefaults();

// Vouches for the OPTN layout that the reader follows: the fixed fields and every constant's two
// strings. Older layouts (marker 0 or more) and unknown versions are read as nothing and pass.
bool Option_Check(const GameFileView& file, const GameFileChunk& chunk, std::string* why);
// Pass-2 reader. False for a new-layout payload whose version is not 2 (nothing is set then).
bool Option_Load(uint8_t* payload, uint32_t size, uint8_t* image);
void Option_LoadChunk(uint8_t* payload, uint32_t size, uint8_t* image);
void Option_RegisterChunkReaders();

// Opens options.ini (from the bundle) and keeps it for the run, replacing an earlier one.
IniFile* Options_OpenIni(const char* path);
IniFile* Options_Ini();
// Reads options.ini's keys into the option state (nothing without a file), skipping those that
// the command line fixed; -manualvsync itself turns manual vertical sync on.
void ReadOptionsIni(IniFile* options);
void Options_ReadWindowsKeys(IniFile* options);
// A library that options.ini's "PreGraphicsInitFile" names is taken only from inside the game's
// folder: a relative path without a ".." part or a drive.
bool Options_PreGraphicsLibraryAllowed(const std::string& name);

// Stores the window colour with 0xFF in the top byte.
void Window_SetColour(uint32_t colour);

// Back to the program defaults and no options file (between runs, and tests).
void Option_Reset();
// Puts the array-sharing switch back to the option state's; once no array of the ended game is left.
void Option_RestoreArraySharing();
