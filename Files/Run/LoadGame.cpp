// LoadGame: reading the game file and the two passes over its chunks (see the header).
#include "Files/UI/UILayer_List.h"
#include "Files/Background/Background_Main.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Load.h"
#include "Files/Particle/Effect_Manager.h"
#include "Files/Run/LoadGame.h"
#include "Files/Code/GC.h"
#include "Files/Run/Run_MessageBox.h"
#include "Files/Run/Run_Dialogs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_set>

#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Link.h"
#include "Files/Graphics_API/DirectX11/ShaderM.h"
#include "Files/Extension/Extension_Class.h"
#include "Files/Graphics/Graphics_Font.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/IO/Win32/LoadSave.h"
#include "Files/Language/Language.h"
#include "Files/Object/Object.h"
#include "Files/Option/Option.h"
#include "Files/Path/Path_Main.h"
#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Physics/PhysicsJoint.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Load.h"
#include "Files/Run/ChunkDispatch.h"
#include "Files/Sequence/AnimCurve.h"
#include "Files/Sequence/SequenceManager.h"
#include "Files/Sound/Audio_Chunks.h"
#include "Files/Run/DebugSymbols.h"
#include "Files/Run/GameFolders.h"
#include "Files/Run/GameHeader.h"
#include "Files/Run/NameChunks.h"
#include "Files/Run/TexturePages.h"
#include "Files/Script/Script_Table.h"
#include "Files/Particle/Particle_Asset.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Sprite/Asset_Tags.h"
#include "Files/Time/TimeLine.h"

namespace {

constexpr size_t kUnableToFindBytes = 1024;
constexpr size_t kGamePathBytes = 4096;
constexpr uint32_t kOldCodeEntryBytes = 8;    // name offset and bytecode length
constexpr uint32_t kCodeEntryBytes = 20;      // name, length, locals, arguments, bytecode offset, start
constexpr uint32_t kCodeBytecodeField = 12;   // the bytecode offset counts from this field's own place
constexpr uint32_t kOperandFlag = 0x40;        // in an instruction's top byte
constexpr uint32_t kCompareOpcode = 0x15;

// New opcodes of the older instruction set, indexed by the low five bits of the old top byte.
constexpr uint8_t kOldOpcodeMap[32] = {
    0x00, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13,
    0x14, 0x15, 0x15, 0x15, 0x15, 0x15, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1F,
};

LoadGameState g_load;
bool g_readersRegistered = false;

// ---- checks of the loader's own chunks ------------------------------------------------------

bool Check_Fail(std::string* why, const char* format, uint32_t a, uint32_t b = 0) {
  char text[160];
  snprintf(text, sizeof text, format, a, b);
  *why = text;
  return false;
}

std::string Code_ChunkFault(const GameFileChunk& chunk, const std::string& detail) {
  char text[512];
  snprintf(text, sizeof text, "Error attempting to load wad file: chunk CODE at offset %u: %s\n",
           chunk.offset - kGameFileChunkBytes, detail.c_str());
  return text;
}

// A u32 count followed by count u32 words, inside the payload.
bool Check_CountedList(const GameFileChunk& chunk, const uint8_t* image, uint32_t* count, std::string* why) {
  if (chunk.size < 4) return Check_Fail(why, "payload of %u bytes holds no count", chunk.size);
  *count = GameFile_U32(image + chunk.offset);
  if (*count > (chunk.size - 4) / 4) return Check_Fail(why, "list of %u entries runs past the chunk's %u bytes", *count, chunk.size);
  return true;
}

bool Check_STRG(const GameFileView& file, const GameFileChunk& chunk, std::string* why) {
  uint32_t count = 0;
  if (!Check_CountedList(chunk, file.image, &count, why)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = GameFile_U32(file.image + chunk.offset + 4 + 4 * i);
    if (at > file.size - 4 || !file.IsString(at + 4)) return Check_Fail(why, "string %u at offset %u is out of range", i, at);
  }
  return true;
}

// Where one code entry's bytecode starts: right after an older entry's header, at a distance
// counted from its own field in a newer one. 64 bits: the distance may point before the image.
int64_t Code_EntryBytecode(const uint8_t* image, uint32_t at, bool newer) {
  if (!newer) return static_cast<int64_t>(at) + kOldCodeEntryBytes;
  return static_cast<int64_t>(at) + kCodeBytecodeField + GameFile_I32(image + at + kCodeBytecodeField);
}

// A code list or entry header, and the chunk it belongs to.
struct CodeHeader {
  GameFileSpan bytes;
  const GameFileChunk* chunk;
};

// One CODE chunk: every entry header after the list and every entry's bytecode inside the chunk.
// Appends the bytecode spans (unsorted) and the places of the list and the headers.
bool Code_ChunkBytecode(const GameFileView& file, const GameFileChunk& chunk, std::vector<GameFileSpan>* spans,
                        std::vector<CodeHeader>* headers, std::string* why) {
  uint32_t count = 0;
  if (!Check_CountedList(chunk, file.image, &count, why)) return false;
  const bool newer = file.version >= kFormat15Version;
  const uint64_t listEnd = static_cast<uint64_t>(chunk.offset) + 4 + 4ull * count;
  const uint64_t chunkEnd = static_cast<uint64_t>(chunk.offset) + chunk.size;
  const uint32_t headerBytes = newer ? kCodeEntryBytes : kOldCodeEntryBytes;
  headers->push_back({{chunk.offset, static_cast<uint32_t>(listEnd)}, &chunk});
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = GameFile_U32(file.image + chunk.offset + 4 + 4 * i);
    if (at == 0) continue;
    if (at < listEnd || at + static_cast<uint64_t>(headerBytes) > chunkEnd)
      return Check_Fail(why, "code entry %u at offset %u lies outside the chunk's entries", i, at);
    const int64_t begin = Code_EntryBytecode(file.image, at, newer);
    const uint32_t length = GameFile_U32(file.image + at + 4);
    if (begin < static_cast<int64_t>(listEnd) || static_cast<uint64_t>(begin) + length > chunkEnd)
      return Check_Fail(why, "bytecode of code entry %u at offset %u runs outside the chunk", i, at);
    headers->push_back({{at, at + headerBytes}, &chunk});
    if (length != 0) spans->push_back({static_cast<uint32_t>(begin), static_cast<uint32_t>(begin + length)});
  }
  return true;
}

// The bytecode of every CODE chunk, sorted and merged: the only bytes that loading patches (the
// occurrence chains, the renumbering of older code). No code list or entry header may lie in it,
// so that patching never changes what the checks vouched for.
bool Code_FindBytecode(const GameFileView& file, const std::vector<GameFileChunk>& chunks,
                       std::vector<GameFileSpan>* bytecode, std::string* why) {
  std::vector<GameFileSpan> spans;
  std::vector<CodeHeader> headers;
  std::string detail;
  for (const GameFileChunk& chunk : chunks) {
    if (chunk.tag != GameFile_Tag("CODE") || chunk.size == 0) continue;
    if (Code_ChunkBytecode(file, chunk, &spans, &headers, &detail)) continue;
    *why = Code_ChunkFault(chunk, detail);
    return false;
  }
  std::sort(spans.begin(), spans.end(), [](const GameFileSpan& a, const GameFileSpan& b) { return a.begin < b.begin; });
  bytecode->clear();
  for (const GameFileSpan& span : spans) {
    if (!bytecode->empty() && span.begin <= bytecode->back().end) bytecode->back().end = std::max(bytecode->back().end, span.end);
    else bytecode->push_back(span);
  }
  const GameFileView coded{file.image, file.size, file.version, bytecode};
  for (const CodeHeader& header : headers) {
    if (!coded.TouchesBytecode(header.bytes.begin, header.bytes.end - header.bytes.begin)) continue;
    Check_Fail(&detail, "code list or entry at offset %u lies inside bytecode", header.bytes.begin);
    *why = Code_ChunkFault(*header.chunk, detail);
    return false;
  }
  return true;
}

// The entries' names; their extents were checked with the bytecode.
bool Check_CODE(const GameFileView& file, const GameFileChunk& chunk, std::string* why) {
  uint32_t count = 0;
  if (!Check_CountedList(chunk, file.image, &count, why)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = GameFile_U32(file.image + chunk.offset + 4 + 4 * i);
    if (at == 0) continue;
    if (!file.IsStringOrNone(GameFile_U32(file.image + at)))
      return Check_Fail(why, "name of code entry %u at offset %u is out of range", i, at);
  }
  return true;
}

bool Check_IdList(const GameFileView& file, const GameFileChunk& chunk, std::string* why) {
  uint32_t count = 0;
  return Check_CountedList(chunk, file.image, &count, why);
}

bool Check_FEAT(const GameFileView& file, const GameFileChunk& chunk, std::string* why) {
  uint32_t count = 0;
  if (!Check_CountedList(chunk, file.image, &count, why)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = GameFile_U32(file.image + chunk.offset + 4 + 4 * i);
    if (!file.IsString(at)) return Check_Fail(why, "feature name %u at offset %u is out of range", i, at);
  }
  return true;
}

// ---- inline handlers of pass 1 --------------------------------------------------------------

void Pass1_STRG(uint8_t* payload, uint32_t, uint8_t*) {
  g_StartupConsole->Output("ID_STRG\n");
  g_load.stringCount = GameFile_U32(payload);
  g_load.strings = payload + 4;
}

void Pass1_CODE(uint8_t* payload, uint32_t, uint8_t*) {
  g_StartupConsole->Output("Code_Load()\n");
  g_load.hasCode = true;
  // Code compiled ahead of time runs from the link record's script table; the entries' bytecode
  // is kept only for a game that has none.
  if (CompiledLink_ScriptRowCount() > 0) return;
  g_load.codeCount = GameFile_U32(payload);
  g_load.codeEntries = payload + 4;
}

void Pass1_VARI(uint8_t* payload, uint32_t size, uint8_t*) {
  g_StartupConsole->Output("VARI_Load()\n");
  g_load.variChunk = payload;
  g_load.variWords = size / 4;
}

// ---- inline handlers of pass 2 --------------------------------------------------------------

// Rewrites one entry's older instruction words into the current numbering, in place.
void Code_ConvertOldEntry(uint8_t* image, uint32_t entry) {
  const uint32_t length = GameFile_U32(image + entry + 4);
  uint8_t* code = image + entry + kOldCodeEntryBytes;
  uint32_t at = 0;
  while (length - at >= 4) {
    uint32_t word = GameFile_U32(code + at);
    const uint32_t old = word >> 24;
    const uint32_t opcode = kOldOpcodeMap[old & 31];
    word = (word & ~(0x1Fu << 24)) | (opcode << 24);
    if (opcode == kCompareOpcode) word = (word & ~0xFF00u) | (((old - 16) & 0xFF) << 8);
    GameFile_PutU32(code + at, word);
    at += 4;
    if (old & kOperandFlag) {
      const uint32_t type = (word >> 16) & 0xF;
      const uint32_t operand = (type == 0 || type == 3) ? 8 : (type == 1 || type == 2 || (type >= 4 && type <= 6)) ? 4 : 0;
      if (length - at < operand) break;
      at += operand;
    }
  }
}

void Pass2_CODE(uint8_t* payload, uint32_t, uint8_t* image) {
  if (g_GameHeader.format15) return;
  const uint32_t count = GameFile_U32(payload);
  // An entry listed twice is converted once: converting again would scramble its opcodes.
  std::unordered_set<uint32_t> done;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t entry = GameFile_U32(payload + 4 + 4 * i);
    if (entry == 0 || !done.insert(entry).second) continue;
    Code_ConvertOldEntry(image, entry);
  }
}

void Pass2_FEAT(uint8_t* payload, uint32_t, uint8_t* image) {
  const uint32_t count = GameFile_U32(payload);
  g_load.featureNames.clear();
  g_load.featureNames.reserve(count);
  for (uint32_t i = 0; i < count; ++i)
    g_load.featureNames.push_back(reinterpret_cast<const char*>(image + GameFile_U32(payload + 4 + 4 * i)));
}

void Pass2_GLOB(uint8_t* payload, uint32_t, uint8_t*) {
  g_load.globalInitCount = GameFile_U32(payload);
  g_load.globalInitIds = payload + 4;
}

void Pass2_GMEN(uint8_t* payload, uint32_t, uint8_t*) {
  g_load.gameEndCount = GameFile_U32(payload);
  g_load.gameEndIds = payload + 4;
}

void Pass2_TPAG(uint8_t* payload, uint32_t, uint8_t*) { g_load.texturePages = payload; }

void Pass2_NINE(uint8_t*, uint32_t, uint8_t*) {
  g_DebugConsole->Output("Nine-slice resource type not handled yet\n");
}

// ---- the image --------------------------------------------------------------------------------

// The version of the file's header chunks. Readers of either pass take the layout of their chunk
// from it, so the header must come before the chunks whose layout the first pass already reads,
// and all header chunks must agree.
bool Image_HeaderVersion(const uint8_t* image, const std::vector<GameFileChunk>& chunks, uint32_t* version,
                         std::string* why) {
  bool seen = false;
  char text[200];
  for (const GameFileChunk& chunk : chunks) {
    const uint32_t tag = chunk.tag;
    if (tag == GameFile_Tag("GEN7") || tag == GameFile_Tag("GEN8") || tag == GameFile_Tag("GENL")) {
      if (chunk.size < 2) continue;
      const uint32_t v = image[chunk.offset + 1];
      if (seen && v != *version) {
        snprintf(text, sizeof text, "Error attempting to load wad file: header chunks give bytecode versions %u and %u\n",
                 *version, v);
        *why = text;
        return false;
      }
      *version = v;
      seen = true;
    } else if (!seen && chunk.size != 0 && (tag == GameFile_Tag("VARI") || tag == GameFile_Tag("FUNC"))) {
      // Only a problem when a header follows: the first pass would read this chunk with the
      // wrong layout. Look ahead for one.
      for (const GameFileChunk& later : chunks) {
        if (later.offset > chunk.offset && later.size >= 2 &&
            (later.tag == GameFile_Tag("GEN7") || later.tag == GameFile_Tag("GEN8") || later.tag == GameFile_Tag("GENL"))) {
          snprintf(text, sizeof text, "Error attempting to load wad file: chunk %s comes before the header chunk\n",
                   GameFile_TagText(tag).text);
          *why = text;
          return false;
        }
      }
    }
  }
  if (!seen) *version = 0;
  return true;
}

// Walks and checks the image; on refusal `why` holds the report text.
bool Image_Check(uint8_t* image, uint32_t size, std::vector<GameFileChunk>* chunks, std::string* why) {
  GameFileWalk walk = GameFile_Walk(image, size);
  if (walk.fault != GameFileFault::kNone) {
    *why = GameFile_FaultText(walk, size);
    return false;
  }
  uint32_t version = 0;
  if (!Image_HeaderVersion(image, walk.chunks, &version, why)) return false;
  std::vector<GameFileSpan> bytecode;
  if (!Code_FindBytecode(GameFileView{image, size, version}, walk.chunks, &bytecode, why)) return false;
  const GameFileView view{image, size, version, &bytecode};
  if (!ChunkDispatch_Check(view, walk.chunks, why)) return false;
  *chunks = std::move(walk.chunks);
  g_load.bytecode = std::move(bytecode);
  g_load.version = version;
  return true;
}

void Image_Adopt(uint8_t* image, uint32_t size) {
  if (g_load.image == image && g_load.imageSize == size) return;
  g_load.image = image;
  g_load.imageSize = size;
  g_load.checked = false;
  g_load.refused = false;
  g_load.chunks.clear();
  g_load.bytecode.clear();
  g_load.version = 0;
}

bool File_ReadWhole(const std::string& path, std::vector<uint8_t>* out) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  bool ok = fseek(f, 0, SEEK_END) == 0;
  const long length = ok ? ftell(f) : -1;
  ok = ok && length >= 0 && static_cast<unsigned long>(length) <= UINT32_MAX && fseek(f, 0, SEEK_SET) == 0;
  if (ok) {
    // A file larger than memory allows is one that cannot be read (the allocator has said why).
    try {
      out->resize(static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
      ok = false;
    }
    ok = ok && fread(out->data(), 1, out->size(), f) == out->size();
  }
  fclose(f);
  return ok;
}

// Why a file that could not be read whole cannot be; empty when it does not exist at all.
std::string File_WhyUnreadable(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return errno == ENOENT || errno == ENOTDIR ? "" : strerror(errno);
  if (S_ISDIR(info.st_mode)) return "it is a folder";
  if (!S_ISREG(info.st_mode)) return "it is not a file";
  if (info.st_size == 0) return "it is empty";
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return strerror(errno);
  fclose(f);
  return "it could not be read whole";
}

// The part of a path before its last slash, else before its last backslash; empty without either.
size_t Path_LastSeparator(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash != std::string::npos ? slash : path.rfind('\\');
}

std::vector<uint8_t> g_imageStore;   // the image when the loader read it itself

}  // namespace

const LoadGameState& LoadGame_State() { return g_load; }

const char* LoadGame_String(uint32_t index) {
  if (g_load.strings == nullptr || index >= g_load.stringCount) return nullptr;
  return reinterpret_cast<const char*>(g_load.image + GameFile_U32(g_load.strings + 4 * static_cast<size_t>(index)) + 4);
}

uint32_t LoadGame_CodeEntry(uint32_t index) {
  if (g_load.codeEntries == nullptr || index >= g_load.codeCount) return 0;
  return GameFile_U32(g_load.codeEntries + 4 * static_cast<size_t>(index));
}

int32_t LoadGame_GlobalInitId(uint32_t index) {
  if (g_load.globalInitIds == nullptr || index >= g_load.globalInitCount) return -1;
  return GameFile_I32(g_load.globalInitIds + 4 * static_cast<size_t>(index));
}

int32_t LoadGame_GameEndId(uint32_t index) {
  if (g_load.gameEndIds == nullptr || index >= g_load.gameEndCount) return -1;
  return GameFile_I32(g_load.gameEndIds + 4 * static_cast<size_t>(index));
}

void LoadGame_RegisterChunkReaders() {
  if (g_readersRegistered) return;
  g_readersRegistered = true;
  ChunkDispatch_AddChecker(GameFile_Tag("STRG"), Check_STRG);
  ChunkDispatch_AddChecker(GameFile_Tag("CODE"), Check_CODE);
  ChunkDispatch_AddChecker(GameFile_Tag("FEAT"), Check_FEAT);
  ChunkDispatch_AddChecker(GameFile_Tag("GLOB"), Check_IdList);
  ChunkDispatch_AddChecker(GameFile_Tag("GMEN"), Check_IdList);
  ChunkDispatch_AddReader(GameFile_Tag("STRG"), kChunkPass1, Pass1_STRG);
  ChunkDispatch_AddReader(GameFile_Tag("CODE"), kChunkPass1, Pass1_CODE);
  ChunkDispatch_AddReader(GameFile_Tag("VARI"), kChunkPass1, Pass1_VARI);
  ChunkDispatch_AddReader(GameFile_Tag("CODE"), kChunkPass2, Pass2_CODE);
  ChunkDispatch_AddReader(GameFile_Tag("FEAT"), kChunkPass2, Pass2_FEAT);
  ChunkDispatch_AddReader(GameFile_Tag("GLOB"), kChunkPass2, Pass2_GLOB);
  ChunkDispatch_AddReader(GameFile_Tag("GMEN"), kChunkPass2, Pass2_GMEN);
  ChunkDispatch_AddReader(GameFile_Tag("TPAG"), kChunkPass2, Pass2_TPAG);
  ChunkDispatch_AddReader(GameFile_Tag("NINE"), kChunkPass2, Pass2_NINE);
  GameHeader_RegisterChunkReaders();
  Object_RegisterChunkReaders();
  Script_RegisterChunkReaders();
  Option_RegisterChunkReaders();
  NameChunks_RegisterChunkReaders();
  Language_RegisterChunkReaders();
  TexturePages_RegisterChunkReaders();
  Room_RegisterChunkReaders();
  Background_RegisterChunkReaders();
  Shader_RegisterChunkReaders();
  Effects_RegisterChunkReaders();
  Sprite_RegisterChunkReaders();
  Path_RegisterChunkReaders();
  TimeLine_RegisterChunkReaders();
  Extension_RegisterChunkReaders();
  Audio_RegisterChunkReaders();
  Font_RegisterChunkReaders();
  TagManager_RegisterChunkReaders();
  Particle_RegisterChunkReaders();
  UILayer_RegisterChunkReaders();
  AnimCurve_RegisterChunkReaders();
  Sequence_RegisterChunkReaders();
  // Each subsystem's chunk readers register here as they are built (variables and functions,
  // options, language, textures, timelines, scripts, objects, rooms, sprites, sounds, ...).
}

bool RunnerLoadGame(const char* gamePath, bool headless) {
  g_StartupConsole->Output("RunnerLoadGame: %s\n", gamePath ? gamePath : "(null)");
  CompiledLink_Load();
  std::string path;
  std::string readPath;   // where the image is read from: the bundle, else the save area
  if (gamePath != nullptr && gamePath[0] != '\0') {
    path = gamePath;
    // The game's folder and the working directory come from the path as given; the file itself
    // is read from the bundle when it is there, else from the save area.
    GameFolders_SetGamePath(gamePath);
    if (LoadSave_WorkingDirectory().empty()) LoadSave_SetWorkingDirectory(gamePath);
    char resolved[kGamePathBytes];
    g_load.inBundle = LoadSave_FileExists(gamePath);
    if (g_load.inBundle) {
      LoadSave_BundlePath(resolved, sizeof resolved, gamePath);
    } else {
      g_StartupConsole->Output("not in bundle\n");
      LoadSave_SavePath(resolved, sizeof resolved, gamePath);
    }
    // A path the sandbox gives no place for is still the one the user named on the command line.
    if (resolved[0] != '\0') readPath = resolved;
  } else {
    // Without a game named, the user is asked for one; a cancelled dialog ends the run.
    std::string chosen;
    if (headless || !ChooseGameFile(&chosen)) return false;
    return RunnerLoadGame(chosen.c_str(), headless);
  }
  g_StartupConsole->Output("RunnerLoadGame() - %s\n", path.c_str());
  g_load.gamePath = path;
  const size_t separator = Path_LastSeparator(path);
  if (g_load.workingFolder.empty()) g_load.workingFolder = separator == std::string::npos ? "" : path.substr(0, separator);

  g_StartupConsole->Output("QnQ Game launching. Game file: %s\n", path.c_str());
  IniFile* options = nullptr;
  if (separator != std::string::npos) {
    const std::string ini = path.substr(0, separator) + "/options.ini";
    g_StartupConsole->Output("Checking if INIFile exists at %s\n", ini.c_str());
    if (LoadSave_FileExists(ini.c_str())) {
      g_StartupConsole->Output("INIFile %s Exists, loading....\n", ini.c_str());
      options = Options_OpenIni(ini.c_str());
      LoadSave_OptionsLoaded(options);
    }
  }
  ReadOptionsIni(options);

  const std::string debugPath = DebugSymbols_PathFor(path);
  std::vector<uint8_t> debugImage;
  if (debugPath != path && File_ReadWhole(debugPath, &debugImage)) DebugSymbols_Load(std::move(debugImage));

  uint32_t embeddedSize = 0;
  const uint8_t* embedded = CompiledLink_EmbeddedData(&embeddedSize);
  if (g_load.image == nullptr && embedded != nullptr) {
    // Readers patch records in place, and the program's own data is read-only: take a copy.
    g_imageStore.assign(embedded, embedded + embeddedSize);
    Image_Adopt(g_imageStore.data(), embeddedSize);
  }
  if (g_load.image == nullptr) {
    const auto start = std::chrono::steady_clock::now();
    const std::string& from = readPath.empty() ? path : readPath;
    if (File_ReadWhole(from, &g_imageStore) && !g_imageStore.empty()) {
      g_StartupConsole->Output("Loaded File %s(%d)\n", path.c_str(), static_cast<int>(g_imageStore.size()));
      Image_Adopt(g_imageStore.data(), static_cast<uint32_t>(g_imageStore.size()));
    } else {
      g_imageStore.clear();
      // A folder or other non-file at the path is not "in the bundle": look at the path named too.
      g_load.unreadable = File_WhyUnreadable(from);
      if (g_load.unreadable.empty() && from != path) g_load.unreadable = File_WhyUnreadable(path);
      g_ReleaseConsole->Output("FAILED to load File %s\n", path.c_str());
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    g_ReleaseConsole->Output("Reading File %s took %d ms\n", path.c_str(), static_cast<int>(ms.count()));
  }
  if (g_load.image == nullptr) {
    char text[kUnableToFindBytes];
    // A file that is there but cannot be played is named as found, with what is wrong with it.
    if (g_load.unreadable.empty()) snprintf(text, sizeof text, "Unable to find game!!: %s", path.c_str());
    else snprintf(text, sizeof text, "Unable to read game!!: %s: %s", path.c_str(), g_load.unreadable.c_str());
    g_ReleaseConsole->Output("%s\n", text);
    ShowErrorMessageBox(text);
    return false;
  }
  return true;
}

void Code_Load(uint8_t* image, uint32_t size) {
  LoadGame_RegisterChunkReaders();
  Image_Adopt(image, size);
  if (!g_load.checked && !g_load.refused) {
    std::string why;
    if (!Image_Check(image, size, &g_load.chunks, &why)) {
      g_load.refused = true;
      Error_Show("%s", why.c_str());
      return;
    }
    g_load.checked = true;
  }
  if (g_load.refused) return;
  if (!ChunkDispatch_Pass1(image, g_load.chunks)) g_load.refused = true;
}

bool ProcessChunks(uint8_t* image, uint32_t size) {
  LoadGame_RegisterChunkReaders();
  g_StartupConsole->Output("initialise everything! %p, %u\n", static_cast<void*>(image), size);
  // The asset tables start empty: sprites, backgrounds, rooms, cameras and the room drawing state
  // were emptied when the run before ended (and are at a first start); these are made ready here.
  Path_FreeAll();
  TimeLine_Init();
  Object_InitTable();
  Script_Init();
  Option_SetDefaults();
  Font_Init();
  // What the readers make lives as long as the game: it is registered in the oldest generation,
  // so that young collections never walk it. Every way out of the pass, a refused image's too,
  // gives new objects generation 0 again. (The global object is made by start-up before the
  // pass, in the oldest generation as well.)
  struct LoadGenerationScope {
    LoadGenerationScope() { g_GCCurrentGeneration = kGCOldestGeneration; }
    ~LoadGenerationScope() { g_GCCurrentGeneration = 0; }
    LoadGenerationScope(const LoadGenerationScope&) = delete;
    LoadGenerationScope& operator=(const LoadGenerationScope&) = delete;
  } generation;
  if (image == nullptr) return false;
  Image_Adopt(image, size);
  if (!g_load.checked && !g_load.refused) {
    std::string why;
    if (!Image_Check(image, size, &g_load.chunks, &why)) {
      g_load.refused = true;
      Error_Show("%s", why.c_str());
    } else {
      g_load.checked = true;
    }
  }
  // A refused image has been reported; the game must not start with nothing loaded.
  if (g_load.refused) return false;
  CompiledLink_BeforeChunks();
  const bool result = ChunkDispatch_Pass2(image, g_load.chunks);
  // (The fallback texture was found by the embedded-image reader during the walk.)
  Font_InitSDFShaders();
  CompiledLink_AfterChunks();
  return result;
}

bool LoadGame_HasHeader() {
  for (const GameFileChunk& chunk : g_load.chunks) {
    const uint32_t tag = chunk.tag;
    if (chunk.size != 0 && (tag == GameFile_Tag("GEN7") || tag == GameFile_Tag("GEN8") || tag == GameFile_Tag("GENL")))
      return true;
  }
  return false;
}

bool LoadGameData() {
  g_StartupConsole->Output("LoadGameData()\n");
  return ProcessChunks(g_load.image, g_load.imageSize);
}

void RunnerUnloadGame() {
  Sprite_FreeAll();
  Path_FreeAll();
  TimeLine_Free();
  // File tags are texts of the image that goes next.
  TagManager_Reset();
  Sequence_Shutdown();
  // The other tables the chunks filled, which hold texts of the image or pile up load after load.
  // UI layers hold room layers: they go before the rooms.
  UILayer_Reset();
  ParticleAssets_Reset();
  g_EffectsManager.Reset();
  Background_Clear();
  Shader_FreeAll();
  Extension_ResetStore();
  g_load = LoadGameState{};
  g_imageStore.clear();
  g_imageStore.shrink_to_fit();
  GameHeader_Reset();
  Language_Reset();
  // Fonts point into the image and own textures: they go before the image and the texture table.
  Font_Shutdown();
  GR_Text_Shutdown();
  TexturePages_Reset();
  // The particle shapes' images were entries of the embedded-image table that went with the pages.
  Particle_BindShapeImages();
  Room_Init();
  // Texts and cells at the freed image's addresses are heap data from here on.
  Room_SetFileImage(nullptr, 0);
  // Joints went with the rooms' worlds; fixture definitions outlive rooms until the game goes.
  PhysicsJoint_ResetIds();
  PhysicsFixture_DeleteAll();
  DebugSymbols_Free();
  CompiledLink_Free();
}
