// NameChunks: FUNC and VARI occurrence patching (see the header).
#include "Files/Run/NameChunks.h"

#include <cstdio>
#include <cstdlib>

#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Link.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Run/GameHeader.h"
#include "Files/Run/LoadGame.h"
#include "Files/Support/Support_FunctionFind.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr size_t kLoadMessageBytes = 1024;
constexpr uint32_t kVariKeptBits = 0xF8000000u;    // bits 27-31 of an occurrence word
constexpr uint32_t kVariIdBits = 0x07FFFFFFu;      // bits 0-26

enum class ChainKind : uint8_t { kFuncNew, kFuncOld, kVariNew, kVariOld };

// Where the patched word of an occurrence stands.
uint64_t Chain_WordAt(ChainKind kind, uint64_t occurrence) { return kind == ChainKind::kFuncNew ? occurrence : occurrence + 4; }

// The distance to the next occurrence, read from the unpatched word.
int64_t Chain_Distance(ChainKind kind, uint32_t word) {
  switch (kind) {
    case ChainKind::kFuncNew:
    case ChainKind::kFuncOld:
      return static_cast<int32_t>(word);
    case ChainKind::kVariNew:
      return static_cast<int32_t>(word << 4) >> 4;   // bits 0-27, sign-extended
    case ChainKind::kVariOld:
      return static_cast<int32_t>(word << 3) >> 3;   // bits 0-28, sign-extended
  }
  return 0;
}

// An occurrence's instruction word and the word patched lie in the bytecode (a newer call's
// operand is itself the occurrence, with its instruction word before it). Nothing else may be
// patched: every other record of the image was vouched for before loading started.
bool Chain_StepInside(const GameFileView& file, ChainKind kind, int64_t occurrence) {
  const int64_t instruction = kind == ChainKind::kFuncNew ? occurrence - 4 : occurrence;
  return instruction >= 0 && file.InBytecode(static_cast<uint64_t>(instruction), 8);
}

// Walks a chain of k links without writing; false when a link leaves the bytecode.
bool Chain_Check(const GameFileView& file, ChainKind kind, uint32_t first, uint32_t count) {
  int64_t occurrence = first;
  for (uint32_t i = 0; i < count; ++i) {
    if (!Chain_StepInside(file, kind, occurrence)) return false;
    if (i + 1 == count) break;
    occurrence += Chain_Distance(kind, GameFile_U32(file.image + Chain_WordAt(kind, static_cast<uint64_t>(occurrence))));
  }
  return true;
}

[[noreturn]] void NameChunks_FailLoad(const char* format, const char* name) {
  char text[kLoadMessageBytes];
  snprintf(text, sizeof text, format, name);
  Error_ShowText(text);
  exit(1);
}

// The image as loading patches it, with the bytecode its checks found.
GameFileView Chain_LoadedView(uint8_t* image) {
  const LoadGameState& load = LoadGame_State();
  return GameFileView{image, load.imageSize, load.version, &load.bytecode};
}

// Patches a chain of k links with id. The whole chain is walked over the image as it stands now
// before the first word is written: an earlier chain's patches, or the renumbering of older
// code, may have rewritten a word this chain reads a distance from. Each step is checked again
// while patching, as a chain that runs through its own words reads its patched values.
void Chain_Patch(uint8_t* image, ChainKind kind, uint32_t first, uint32_t count, int32_t id, const char* name) {
  const GameFileView file = Chain_LoadedView(image);
  if (!Chain_Check(file, kind, first, count))
    NameChunks_FailLoad("Error on load\nOccurrence chain of %s leaves the bytecode\n", name);
  int64_t occurrence = first;
  for (uint32_t i = 0; i < count; ++i) {
    if (!Chain_StepInside(file, kind, occurrence))
      NameChunks_FailLoad("Error on load\nOccurrence chain of %s leaves the bytecode\n", name);
    uint8_t* word = image + Chain_WordAt(kind, static_cast<uint64_t>(occurrence));
    const uint32_t old = GameFile_U32(word);
    uint32_t patched = static_cast<uint32_t>(id);
    if (kind == ChainKind::kFuncNew) {
      if ((GameFile_U32(word - 4) & 0xFFFFu) == kFuncSpecialCallMark) patched |= kFuncSpecialCallBits;
    } else if (kind == ChainKind::kVariNew || kind == ChainKind::kVariOld) {
      patched = (old & kVariKeptBits) | (static_cast<uint32_t>(id) & kVariIdBits);
    }
    GameFile_PutU32(word, patched);
    occurrence += Chain_Distance(kind, old);
  }
}

bool NameChunks_Refuse(std::string* why, const char* format, uint32_t a, uint32_t b = 0) {
  char text[160];
  snprintf(text, sizeof text, format, a, b);
  *why = text;
  return false;
}

// Total links walked per chunk: every occurrence is a distinct word of the image, so a chunk
// whose counts add up to more than the image has words is damaged (and would take long to walk).
bool NameChunks_Budget(uint64_t* left, uint32_t count) {
  if (count > *left) return false;
  *left -= count;
  return true;
}

void Variable_LoadNewLayout(uint8_t* payload, uint32_t size, uint8_t* image) {
  const int32_t globals = GameFile_I32(payload);
  const uint32_t entries = (size - kVariNewHeaderBytes + kVariNewEntryBytes - 1) / kVariNewEntryBytes;
  // The instance count (0 read as 2) and the largest local count size tables the compiled-code
  // runtime does not keep.
  const uint64_t failures = MemoryManager_FailureCount();
  Variable_InitNameTables(globals, static_cast<int32_t>(entries));
  // Reading on would write into a table that does not exist; the dispatcher sees the failure too
  // and refuses the file when this reader returns.
  if (MemoryManager_FailureCount() != failures) return;
  for (uint32_t at = kVariNewHeaderBytes; size - at >= kVariNewEntryBytes; at += kVariNewEntryBytes) {
    const uint8_t* entry = payload + at;
    const uint32_t nameOffset = GameFile_U32(entry);
    if (nameOffset == 0) return;
    const char* name = reinterpret_cast<const char*>(image + nameOffset);
    const int32_t entryId = GameFile_I32(entry + 8);
    const int32_t kind = entryId == kVariAnyKind ? kVariAnyKind : GameFile_I32(entry + 4);
    const int32_t id = Variable_FindOrAddByName(name, kind, entryId);
    if (id < 0) NameChunks_FailLoad("Error on load\nUnable to find variable %s\n", name);
    Chain_Patch(image, ChainKind::kVariNew, GameFile_U32(entry + 16), GameFile_U32(entry + 12), id, name);
  }
}

void Variable_LoadOldLayout(uint8_t* payload, uint32_t size, uint8_t* image) {
  for (uint32_t at = 0; size - at >= kVariOldEntryBytes; at += kVariOldEntryBytes) {
    const uint8_t* entry = payload + at;
    const char* name = reinterpret_cast<const char*>(image + GameFile_U32(entry));
    const int32_t id = Variable_LookupId(name);
    if (id < 0) NameChunks_FailLoad("Error on load\nUnable to find variable %s\n", name);
    Chain_Patch(image, ChainKind::kVariOld, GameFile_U32(entry + 8), GameFile_U32(entry + 4), id, name);
  }
}

void Function_LoadFUNCChunk(uint8_t* payload, uint32_t size, uint8_t* image) { Function_LoadFUNC(payload, size, image); }
void Variable_LoadVARIChunk(uint8_t* payload, uint32_t size, uint8_t* image) { Variable_LoadVARI(payload, size, image); }

}  // namespace

bool Function_CheckFUNC(const GameFileView& file, const GameFileChunk& chunk, std::string* why) {
  const uint8_t* payload = file.image + chunk.offset;
  const bool newer = file.version >= kFormat15Version;
  uint32_t first = 0;
  uint32_t count = 0;
  if (newer) {
    if (chunk.size < 4) return NameChunks_Refuse(why, "function list of %u bytes holds no count", chunk.size);
    count = GameFile_U32(payload);
    if (count > (chunk.size - 4) / kFuncEntryBytes)
      return NameChunks_Refuse(why, "function list of %u entries runs past the chunk's %u bytes", count, chunk.size);
    first = 4;
  } else {
    if (chunk.size % kFuncEntryBytes != 0)
      return NameChunks_Refuse(why, "function list of %u bytes is not a whole number of entries", chunk.size);
    count = chunk.size / kFuncEntryBytes;
  }
  uint64_t budget = file.size / 4;
  const ChainKind kind = newer ? ChainKind::kFuncNew : ChainKind::kFuncOld;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* entry = payload + first + kFuncEntryBytes * i;
    if (!file.IsString(GameFile_U32(entry))) return NameChunks_Refuse(why, "name of function %u is out of range", i);
    const uint32_t links = GameFile_U32(entry + 4);
    if (!NameChunks_Budget(&budget, links)) return NameChunks_Refuse(why, "function %u lists %u occurrences, more than the file holds", i, links);
    if (!Chain_Check(file, kind, GameFile_U32(entry + 8), links))
      return NameChunks_Refuse(why, "occurrence chain of function %u leaves the bytecode", i);
  }
  return true;
}

bool Variable_CheckVARI(const GameFileView& file, const GameFileChunk& chunk, std::string* why) {
  if (chunk.size < kVariMinimumBytes) return true;   // read as "no variables"
  const uint8_t* payload = file.image + chunk.offset;
  const bool newer = file.version >= kFormat15Version;
  uint64_t budget = file.size / 4;
  const uint32_t start = newer ? kVariNewHeaderBytes : 0;
  const uint32_t step = newer ? kVariNewEntryBytes : kVariOldEntryBytes;
  if (!newer && chunk.size % kVariOldEntryBytes != 0)
    return NameChunks_Refuse(why, "variable list of %u bytes is not a whole number of entries", chunk.size);
  if (newer) {
    // The global count sizes a name table before any entry is read; every global is one of the
    // entries, so a count beyond what the chunk can list is damage (and would reserve gigabytes).
    const int32_t globals = GameFile_I32(payload);
    const uint32_t slots = (chunk.size - kVariNewHeaderBytes + kVariNewEntryBytes - 1) / kVariNewEntryBytes;
    if (globals > 0 && static_cast<uint32_t>(globals) > slots)
      return NameChunks_Refuse(why, "variable list declares %u globals but holds at most %u entries",
                               static_cast<uint32_t>(globals), slots);
  }
  uint32_t index = 0;
  for (uint32_t at = start; chunk.size - at >= step; at += step, ++index) {
    const uint8_t* entry = payload + at;
    const uint32_t nameOffset = GameFile_U32(entry);
    if (newer && nameOffset == 0) break;
    if (!file.IsString(nameOffset)) return NameChunks_Refuse(why, "name of variable %u is out of range", index);
    const uint32_t links = GameFile_U32(entry + (newer ? 12 : 4));
    const uint32_t firstAt = GameFile_U32(entry + (newer ? 16 : 8));
    if (!NameChunks_Budget(&budget, links)) return NameChunks_Refuse(why, "variable %u lists %u occurrences, more than the file holds", index, links);
    if (!Chain_Check(file, newer ? ChainKind::kVariNew : ChainKind::kVariOld, firstAt, links))
      return NameChunks_Refuse(why, "occurrence chain of variable %u leaves the bytecode", index);
  }
  return true;
}

bool Function_LoadFUNC(uint8_t* payload, uint32_t size, uint8_t* image) {
  // Code compiled ahead of time runs from the link record, which resolves its functions by name
  // and reports the unknown ones; the bytecode these occurrences lie in is never run then, so a
  // name only it uses must not end the game.
  if (CompiledLink_ScriptRowCount() > 0) return true;
  const bool newer = g_GameHeader.format15;
  uint32_t count = 0;
  uint32_t first = 0;
  if (newer) {
    if (size < 4) return true;
    count = GameFile_U32(payload);
    if (count > (size - 4) / kFuncEntryBytes) count = (size - 4) / kFuncEntryBytes;
    first = 4;
  } else {
    count = size / kFuncEntryBytes;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* entry = payload + first + kFuncEntryBytes * i;
    const char* name = reinterpret_cast<const char*>(image + GameFile_U32(entry));
    int32_t id = -1;
    Function_Find(name, &id);
    if (id < 0) NameChunks_FailLoad("Error on load\nUnable to find function %s\n", name);
    Chain_Patch(image, newer ? ChainKind::kFuncNew : ChainKind::kFuncOld, GameFile_U32(entry + 8), GameFile_U32(entry + 4), id, name);
  }
  return true;
}

bool Variable_LoadVARI(uint8_t* payload, uint32_t size, uint8_t* image) {
  if (size < kVariMinimumBytes) {
    Variable_InitNameTables(0, 0);
    return false;
  }
  if (g_GameHeader.format15) Variable_LoadNewLayout(payload, size, image);
  else Variable_LoadOldLayout(payload, size, image);
  return true;
}

void NameChunks_RegisterChunkReaders() {
  ChunkDispatch_AddChecker(GameFile_Tag("FUNC"), Function_CheckFUNC);
  ChunkDispatch_AddChecker(GameFile_Tag("VARI"), Variable_CheckVARI);
  ChunkDispatch_AddReader(GameFile_Tag("VARI"), kChunkPass1, Variable_LoadVARIChunk);
  ChunkDispatch_AddReader(GameFile_Tag("FUNC"), kChunkPass2, Function_LoadFUNCChunk);
}
