// Option: the OPTN chunk, options.ini and the option state (see the header).
#include "Files/Option/Option.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Files/Code/Code_Console.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/Win32/LoadSave.h"
#include "Files/Run/CommandLine.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Support/IniFile.h"
#include "Platform/Timing.h"

// Holds the game's option state and fills it from the OPTN chunk and options.ini. The chunk path
// first vouches for the payload in Option_Check; Option_Load then unpacks the bit word into
// g_Options, pushes the engine switches and sorts the named constants. The options.ini path looks
// keys up in the IniFile kept here and leaves a setting alone when its key is missing or the
// command line fixed it. Nothing here locks g_Options, so writes to it must not overlap reads on
// another thread. Option_Reset undoes both paths, except for array sharing, which waits for
// Option_RestoreArraySharing.
OptionState g_Options;

namespace {

// One constant is two 32-bit string offsets: the name, then the value 4 bytes later.
constexpr uint32_t kOptnConstantBytes = 8;

std::unique_ptr<IniFile> g_optionsIni;

bool Optn_Bit(uint64_t bits, int bit) { return ((bits >> bit) & 1u) != 0; }

// The C library's decimal conversion: leading digits, 0 for text without them, clamped to 32 bits.
int32_t Option_Int(const char* text) {
  // Null reads as 0, like text without digits. The conversion goes through 64 bits so that an
  // oversized number can be clamped instead of wrapping: "2147483648" gives 2147483647.
  if (text == nullptr) return 0;
  const long long value = strtoll(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// Offset 0 means no string and becomes empty text. Any other result points into the image itself,
// so it must be copied to outlive the image.
const char* Optn_Text(const uint8_t* image, uint32_t offset) {
  return offset == 0 ? "" : reinterpret_cast<const char*>(image + offset);
}

// The engine switches that stand for stored options: what the chunk says reaches the number
// conversions, the arrays, the audio reports, the sandbox and the input's use of the system
// cursor only through here, and Option_Reset puts each of them back to its start value through
// here too.
void Optn_ApplySwitches() {
  LoadSave_SetLiveWallpaper(g_CommandLine.wallpaper);
  LoadSave_SetSandboxOff(g_Options.sandboxOff);
  g_ArrayCopyOnWrite = g_Options.copyOnWriteArrays ? 1 : 0;
  g_StrictNumberParse = g_Options.strictNumberParsing ? 1 : 0;
  Audio_SetThrowOnError(g_Options.audioErrorsAreScriptErrors);
  IO_SetPollCursor(g_Options.mouseFromSystemCursor);
}

// Unpacks the chunk's bit word into g_Options. Bits not picked out here are ignored, and two of
// the settings yield to the command line: fullscreen and sandboxOff keep their present value in a
// window or as a wallpaper.
void Optn_ApplyBits(uint64_t bits) {
  if (!g_CommandLine.inAWindow) g_Options.fullscreen = Optn_Bit(bits, 0);
  g_Options.bit1 = Optn_Bit(bits, 1);
  g_Options.bit3 = Optn_Bit(bits, 3);
  g_Options.showCursor = Optn_Bit(bits, 4);
  g_Options.bit5 = Optn_Bit(bits, 5);
  g_Options.altEnterTogglesFullscreen = Optn_Bit(bits, 9);
  g_Options.pauseWhileInactive = Optn_Bit(bits, 15);
  g_Options.bit20 = Optn_Bit(bits, 20);
  g_Options.errorsAreFatal = Optn_Bit(bits, 21);
  g_Options.bit22 = Optn_Bit(bits, 22);
  g_Options.integerBoundingBoxes = Optn_Bit(bits, 27);
  // A live wallpaper never leaves the sandbox, whatever the game's settings allow.
  if (!g_CommandLine.wallpaper) g_Options.sandboxOff = Optn_Bit(bits, 28);
  g_Options.copyOnWriteArrays = Optn_Bit(bits, 29);
  // Bits 30 to 33 are stored inverted: a word with all four clear turns these four settings on,
  // which is also how OptionState starts.
  g_Options.strictJsonEnd = !Optn_Bit(bits, 30);
  g_Options.strictNumberParsing = !Optn_Bit(bits, 31);
  g_Options.boundMethodCallerAsOther = !Optn_Bit(bits, 32);
  g_Options.audioErrorsAreScriptErrors = !Optn_Bit(bits, 33);
  g_Options.deprecatedAllowed = Optn_Bit(bits, 34);
  // A set bit 35 keeps the offsets as they stand, 1.0 each from the start; a clear one zeroes
  // them. Either way the drawing code is told the result.
  if (!Optn_Bit(bits, 35)) {
    g_Options.primitiveOffsetX = 0.0;
    g_Options.primitiveOffsetY = 0.0;
  }
  Draw_SetPixelOffsets(static_cast<float>(g_Options.primitiveOffsetX), static_cast<float>(g_Options.primitiveOffsetY));
  g_Options.mouseFromSystemCursor = Optn_Bit(bits, 36);
  // Must come last, because it copies out the fields stored above.
  Optn_ApplySwitches();
}

// "True" and "False" exactly; any other text by its integer value.
void Options_ReadFlag(IniFile* options, const char* key, bool* setting) {
  // A missing key leaves the setting as it was, so the default survives. "1" gives true, while
  // lower-case "true" has no leading digits and gives false.
  IniKey* found = options->ReadString("DEFAULT", key);
  if (found == nullptr) return;
  if (found->value == "True") *setting = true;
  else if (found->value == "False") *setting = false;
  else *setting = Option_Int(found->value.c_str()) != 0;
}

}  // namespace

// Assigns field by field instead of replacing the whole state, so values outside this group, such
// as those read from options.ini, survive the call.
void Option_SetDefaults() {
  g_Options.fullscreen = false;
  g_Options.constantCount = 0;
  g_Options.constantNames.clear();
  g_Options.constantValues.clear();
  g_Options.bit1 = false;
  g_Options.bit3 = false;
  g_Options.showCursor = true;
  g_Options.bit5 = false;
  g_Options.windowColour = 0xFFFFFF;
  g_Options.pauseWhileInactive = false;
  g_Options.altEnterTogglesFullscreen = true;
  g_Options.errorDialogFlag = true;
  g_Options.bit20 = false;
  g_Options.errorsAreFatal = false;
  g_Options.bit22 = false;
}

// Each test proves the payload long enough for the next read, so their order matters. On failure
// why receives the reason; on success it is left untouched.
bool Option_Check(const GameFileView& file, const GameFileChunk& chunk, std::string* why) {
  char text[160];
  if (chunk.size < 4) {
    snprintf(text, sizeof text, "options payload of %u bytes holds no format marker", chunk.size);
    *why = text;
    return false;
  }
  const uint8_t* payload = file.image + chunk.offset;
  if (GameFile_I32(payload + kOptnMarker) >= 0) return true;
  // Two cases meet here. With a negative marker, a payload of 6 bytes cannot hold the version and
  // fails, while one of 8 bytes with version 3 passes and is later ignored by the reader.
  if (chunk.size < kOptnVersion + 4 || GameFile_I32(payload + kOptnVersion) != kOptnFormatVersion) {
    if (chunk.size >= kOptnVersion + 4) return true;   // another version: read as nothing
    *why = "options payload ends inside its header";
    return false;
  }
  if (chunk.size < kOptnConstants) {
    snprintf(text, sizeof text, "options payload of %u bytes is shorter than its fixed fields", chunk.size);
    *why = text;
    return false;
  }
  const uint32_t count = GameFile_U32(payload + kOptnConstantCount);
  // Dividing the room left, rather than multiplying the count, keeps a huge count from overflowing
  // 32 bits. A chunk of 88 bytes has 24 after the fixed 64, so at most 3 constants fit.
  if (count > (chunk.size - kOptnConstants) / kOptnConstantBytes) {
    snprintf(text, sizeof text, "options list of %u constants runs past the chunk's %u bytes", count, chunk.size);
    *why = text;
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* entry = payload + kOptnConstants + kOptnConstantBytes * i;
    // A constant must have a name, but its value may be absent; Optn_Text then supplies empty
    // text.
    if (!file.IsString(GameFile_U32(entry)) || !file.IsStringOrNone(GameFile_U32(entry + 4))) {
      snprintf(text, sizeof text, "options constant %u names a string out of range", i);
      *why = text;
      return false;
    }
  }
  return true;
}

// Trusts the count and string offsets as they are, so Option_Check must have passed the same
// payload first. An older layout leaves count at 0: both loops are skipped and the constant tables
// end up empty.
bool Option_Load(uint8_t* payload, uint32_t size, uint8_t* image) {
  uint32_t count = 0;
  if (size >= 4 && GameFile_I32(payload + kOptnMarker) < 0) {
    if (size < kOptnConstants || GameFile_I32(payload + kOptnVersion) != kOptnFormatVersion) return false;
    Optn_ApplyBits(GameFile_U64(payload + kOptnBits));
    Window_SetColour(GameFile_U32(payload + kOptnWindowColour));
    count = GameFile_U32(payload + kOptnConstantCount);
    g_Options.constantCount = static_cast<int32_t>(count);
  }
  const uint8_t* constants = payload + kOptnConstants;
  // The first pass takes out the two constants that act at once and lowers the count for each: 5
  // entries with one "@@SleepMargin" leave 4. If a name repeats, the later entry wins.
  for (uint32_t i = 0; i < count; ++i) {
    const char* name = Optn_Text(image, GameFile_U32(constants + kOptnConstantBytes * i));
    const char* value = Optn_Text(image, GameFile_U32(constants + kOptnConstantBytes * i + 4));
    if (strcmp(name, "@@SleepMargin") == 0) {
      SleepMargin = Option_Int(value);
      --g_Options.constantCount;
    } else if (strcmp(name, "@@DrawColour") == 0) {
      // Base 0 lets the text choose its radix: "0x10" and "16" both give 16, and "010" is octal 8.
      const uint32_t colour = static_cast<uint32_t>(strtoul(value, nullptr, 0));
      g_Options.drawColour = colour;
      g_Options.defaultDrawColour = colour;
      g_DrawState.startColour = colour;
      Draw_SetColour(colour);
      --g_Options.constantCount;
    }
  }
  g_Options.constantNames.clear();
  g_Options.constantValues.clear();
  g_Options.constantNames.reserve(g_Options.constantCount > 0 ? static_cast<size_t>(g_Options.constantCount) : 0);
  g_Options.constantValues.reserve(g_Options.constantNames.capacity());
  for (uint32_t i = 0; i < count; ++i) {
    const char* name = Optn_Text(image, GameFile_U32(constants + kOptnConstantBytes * i));
    const char* value = Optn_Text(image, GameFile_U32(constants + kOptnConstantBytes * i + 4));
    // Already applied by the first pass, so they stay out of the tables.
    if (strcmp(name, "@@SleepMargin") == 0 || strcmp(name, "@@DrawColour") == 0) continue;
    if (strcmp(name, "@@VersionMajor") == 0) g_Options.versionMajor = Option_Int(value);
    else if (strcmp(name, "@@VersionMinor") == 0) g_Options.versionMinor = Option_Int(value);
    else if (strcmp(name, "@@VersionBuild") == 0) g_Options.versionBuild = Option_Int(value);
    else if (strcmp(name, "@@VersionRevision") == 0) g_Options.versionRevision = Option_Int(value);
    else {
      // Both vectors grow together, so a name and its value share an index. Repeated names are all
      // kept.
      g_Options.constantNames.emplace_back(name);
      g_Options.constantValues.emplace_back(value);
    }
  }
  return true;
}

// Drops the result: a payload of an unknown version has changed nothing, and loading goes on.
void Option_LoadChunk(uint8_t* payload, uint32_t size, uint8_t* image) { Option_Load(payload, size, image); }

void Option_RegisterChunkReaders() {
  ChunkDispatch_AddChecker(GameFile_Tag("OPTN"), Option_Check);
  ChunkDispatch_AddReader(GameFile_Tag("OPTN"), kChunkPass2, Option_LoadChunk);
}

// Ownership stays here. The returned pointer dies with the next call or with Option_Reset, so
// callers must not delete it or keep it past either.
IniFile* Options_OpenIni(const char* path) {
  g_optionsIni = std::make_unique<IniFile>(path, true, true);
  return g_optionsIni.get();
}

// Null until a file object has been made, and again after Option_Reset.
IniFile* Options_Ini() { return g_optionsIni.get(); }

// Judges the text alone and never touches the disk. Both slash kinds separate parts, and a colon
// anywhere refuses the name, which covers drives such as "C:lib.dll".
bool Options_PreGraphicsLibraryAllowed(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\' || name.find(':') != std::string::npos) return false;
  size_t start = 0;
  // The bound includes the size itself, so a name ending in a slash has its empty last part
  // compared before start moves past the end.
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    // Compares a whole part, so "lib/../x.dll" is refused while "a..b.dll" passes.
    if (name.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

void Options_ReadWindowsKeys(IniFile* options) {
  if (options == nullptr) return;
  // options.ini comes with the game, but a library it names runs with the player's rights: only
  // one inside the game's folder is taken.
  for (const auto& [sectionName, section] : options->Sections()) {
    // Every section is searched, so several libraries may be started; a refused one does not stop
    // the rest.
    const auto file = section.keys.find("PreGraphicsInitFile");
    if (file == section.keys.end()) continue;
    if (!Options_PreGraphicsLibraryAllowed(file->second.value)) {
      g_ReleaseConsole->Output("PreGraphicsInitFile \"%s\" refused: only a library inside the game's folder is loaded\n",
                               file->second.value.c_str());
      continue;
    }
    const auto arg = section.keys.find("PreGraphicsInitArg");
    Extension_PreGraphicsInit(file->second.value.c_str(), "PreGraphicsInitialisation",
                              arg != section.keys.end() ? arg->second.value.c_str() : "");
  }
  if (!g_CommandLine.vertexBufferMethodGiven) {
    if (IniKey* key = options->ReadString("Windows", "VertexBufferMethod")) {
      const int32_t method = Option_Int(key->value.c_str());
      // A number outside 0 to 2 is ignored and the earlier method stays.
      if (method >= 0 && method <= 2) g_Options.vertexBufferMethod = method;
    }
  }
  if (!g_CommandLine.alternateSyncGiven) {
    if (IniKey* key = options->ReadString("Windows", "AlternateSyncMethod")) g_Options.manualVSync = Option_Int(key->value.c_str()) != 0;
  }
  if (!g_CommandLine.sleepMarginGiven) {
    if (IniKey* key = options->ReadString("Windows", "SleepMargin")) {
      const int32_t margin = Option_Int(key->value.c_str());
      // A negative margin is raised to 0.
      SleepMargin = margin < 0 ? 0 : margin;
    }
  }
}

void ReadOptionsIni(IniFile* options) {
  // -manualvsync takes the place of the file's AlternateSyncMethod, with or without a file.
  if (g_CommandLine.alternateSyncGiven) g_Options.manualVSync = true;
  if (options == nullptr) return;
  Options_ReadWindowsKeys(options);
  Options_ReadFlag(options, "OrientLandscape", &g_Options.orientLandscape);
  Options_ReadFlag(options, "OrientLandscapeFlipped", &g_Options.orientLandscapeFlipped);
  Options_ReadFlag(options, "OrientPortrait", &g_Options.orientPortrait);
  Options_ReadFlag(options, "OrientPortraitFlipped", &g_Options.orientPortraitFlipped);
  // The platform's orientation hook does nothing on this platform.
  if (IniKey* key = options->ReadString("DEFAULT", "Debug")) {
    g_Options.debugMode = Option_Int(key->value.c_str()) != 0;
    // The mask is only ever set here: "Debug" of 0 leaves it as it was.
    if (g_Options.debugMode) g_Options.audioDebugMask = kAudioDebugMaskDebug;
  }
  if (IniKey* key = options->ReadString("DEFAULT", "Trace")) g_Options.traceCalls = Option_Int(key->value.c_str()) != 0;
}

// 0x112233 is stored as 0xFF112233; whatever top byte the caller passed is lost.
void Window_SetColour(uint32_t colour) { g_Options.windowColour = colour | 0xFF000000u; }

void Option_Reset() {
  g_Options = OptionState{};
  g_optionsIni.reset();
  // The ending game's arrays are freed after this, by the last collections, and must be uncounted
  // under the sharing rule they were counted under: Option_RestoreArraySharing follows them.
  const uint8_t arraySharing = g_ArrayCopyOnWrite;
  // Runs after the state is replaced, so the engine receives the start values. It also overwrites
  // the array switch, which is why that one is saved before and put back after.
  Optn_ApplySwitches();
  g_ArrayCopyOnWrite = arraySharing;
}

void Option_RestoreArraySharing() { g_ArrayCopyOnWrite = g_Options.copyOnWriteArrays ? 1 : 0; }
