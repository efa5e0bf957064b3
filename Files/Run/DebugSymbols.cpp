// DebugSymbols: loading and lookups of the debug symbol file (see the header).
#include "Files/Run/DebugSymbols.h"

#include "Files/Code/Code_Console.h"
#include "Files/Run/GameFile.h"

namespace {

// The list pointers aim into the buffer of image, so the struct is moved and not copied: a copy
// would get its own buffer while its pointers still named the old one.
struct DebugTables {
  std::vector<uint8_t> image;
  // DBGI: map[i] is the debug-record index of code entry i; offsets[j] the record's offset.
  const uint8_t* map = nullptr;
  uint32_t mapCount = 0;
  const uint8_t* offsets = nullptr;
  uint32_t offsetCount = 0;
  // SCPT and INST: each offset leads to a word that holds the offset of a text (0: none).
  const uint8_t* scripts = nullptr;
  uint32_t scriptCount = 0;
  const uint8_t* insts = nullptr;
  uint32_t instCount = 0;
};

// In its default state every list is null and every count 0, which makes the lookups answer null
// when no file is loaded.
DebugTables g_debug;

// A u32 count at the payload's start followed by that many u32 words, inside the payload.
bool Debug_ListFits(const GameFileView& view, uint32_t at, uint32_t end, uint32_t* count) {
  // Holds goes first: it shows that at + 4 stays within the 32-bit image size, so the sum beside
  // it cannot wrap.
  if (!view.Holds(at, 4) || at + 4 > end) return false;
  *count = GameFile_U32(view.image + at);
  // Summed in 64 bits, because a count of 0x40000000 would make 4 * count wrap to 0 in 32 bits and
  // pass.
  return static_cast<uint64_t>(at) + 4 + 4ull * *count <= end;
}

// Every non-zero record offset leads to a word count and that many words.
bool Debug_RecordsFit(const GameFileView& view, const uint8_t* offsets, uint32_t count) {
  for (uint32_t j = 0; j < count; ++j) {
    const uint32_t at = GameFile_U32(offsets + 4 * j);
    if (at == 0) continue;
    // A record of 3 words takes 16 bytes, 4 for its count and 12 for the words. It may lie
    // anywhere in the image, not only inside its chunk.
    if (!view.Holds(at, 4) || !view.HoldsList(at + 4ull, GameFile_U32(view.image + at), 4)) return false;
  }
  return true;
}

// Every offset leads to a word inside the file, which is 0 or the offset of a terminated text.
bool Debug_TextLinksFit(const GameFileView& view, const uint8_t* offsets, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = GameFile_U32(offsets + 4 * i);
    if (!view.Holds(at, 4)) return false;
    const uint32_t text = GameFile_U32(view.image + at);
    if (text != 0 && !view.IsTerminatedText(text)) return false;
  }
  return true;
}

// Checks one chunk and points the tables at its lists. On false *t may be partly filled, so the
// caller must discard it; a repeated tag replaces the lists of the earlier chunk.
bool Debug_ReadChunk(const GameFileView& view, const GameFileChunk& chunk, DebugTables* t) {
  const uint32_t end = chunk.offset + chunk.size;
  uint32_t count = 0;
  if (chunk.tag == GameFile_Tag("DBGI")) {
    if (!Debug_ListFits(view, chunk.offset, end, &count)) return false;
    t->map = view.image + chunk.offset + 4;
    t->mapCount = count;
    // The second list follows the first directly: with the payload at 100 and 3 map entries, its
    // count stands at 116 and its offsets start at 120. The check above keeps this sum at or below
    // end.
    const uint32_t second = chunk.offset + 4 + 4 * count;
    if (!Debug_ListFits(view, second, end, &count)) return false;
    t->offsets = view.image + second + 4;
    t->offsetCount = count;
    // The map's own values are not compared with offsetCount here; DebugInfo_Get does that at each
    // lookup.
    return Debug_RecordsFit(view, t->offsets, t->offsetCount);
  }
  if (chunk.tag == GameFile_Tag("SCPT") || chunk.tag == GameFile_Tag("INST")) {
    if (!Debug_ListFits(view, chunk.offset, end, &count)) return false;
    const uint8_t* list = view.image + chunk.offset + 4;
    // Debug_TextAt follows these links without further bounds checks, so the list is recorded only
    // after all of them have passed.
    if (!Debug_TextLinksFit(view, list, count)) return false;
    if (chunk.tag == GameFile_Tag("SCPT")) {
      t->scripts = list;
      t->scriptCount = count;
    } else {
      t->insts = list;
      t->instCount = count;
    }
  }
  return true;
}

const char* Debug_TextAt(const uint8_t* list, uint32_t count, uint32_t i) {
  if (list == nullptr || i >= count) return nullptr;
  const uint32_t text = GameFile_U32(g_debug.image.data() + GameFile_U32(list + 4 * i));
  return text == 0 ? nullptr : reinterpret_cast<const char*>(g_debug.image.data() + text);
}

}  // namespace

std::string DebugSymbols_PathFor(const std::string& gamePath) {
  const size_t dot = gamePath.rfind('.');
  if (dot == std::string::npos) return gamePath;
  return gamePath.substr(0, dot) + ".qndebug";
}

bool DebugSymbols_Load(std::vector<uint8_t> image) {
  // The old tables go first, so a refused file leaves no symbols instead of those of the previous
  // one.
  DebugSymbols_Free();
  if (image.size() > UINT32_MAX) return false;
  const uint32_t size = static_cast<uint32_t>(image.size());
  const GameFileWalk walk = GameFile_Walk(image.data(), size);
  // These two faults are refused without a message; a damaged chunk is reported below.
  if (walk.fault == GameFileFault::kSizeMismatch || walk.fault == GameFileFault::kTooSmall) return false;
  if (walk.fault != GameFileFault::kNone) {
    g_DebugConsole->Output("%s", GameFile_FaultText(walk, size).c_str());
    return false;
  }
  g_debug.image = std::move(image);
  const GameFileView view{g_debug.image.data(), size, 0};
  // The lists are gathered in a local, so g_debug holds only the image until every chunk has
  // passed.
  DebugTables tables;
  for (const GameFileChunk& chunk : walk.chunks) {
    g_StartupConsole->Output("Process Chunk: %s   %d\n", GameFile_TagText(chunk.tag).text, static_cast<int>(chunk.size));
    if (!Debug_ReadChunk(view, chunk, &tables)) {
      g_DebugConsole->Output("Debug symbol chunk %s is damaged; debug symbols ignored\n", GameFile_TagText(chunk.tag).text);
      DebugSymbols_Free();
      return false;
    }
  }
  // Moving a vector hands over its buffer, so the pointers gathered above stay valid. The image
  // must leave g_debug before the next line, which replaces the image held there.
  tables.image = std::move(g_debug.image);
  g_debug = std::move(tables);
  return true;
}

const uint8_t* DebugInfo_Get(int32_t codeIndex) {
  // The sign test must come before the cast, which would turn -1 into 4294967295.
  if (g_debug.map == nullptr || codeIndex < 0 || static_cast<uint32_t>(codeIndex) >= g_debug.mapCount) return nullptr;
  const uint32_t record = GameFile_U32(g_debug.map + 4 * static_cast<size_t>(codeIndex));
  if (record >= g_debug.offsetCount) return nullptr;
  const uint32_t at = GameFile_U32(g_debug.offsets + 4 * static_cast<size_t>(record));
  return at == 0 ? nullptr : g_debug.image.data() + at;
}

const char* DebugSymbols_ScriptSource(uint32_t codeIndex) {
  return Debug_TextAt(g_debug.scripts, g_debug.scriptCount, codeIndex);
}

const char* DebugSymbols_InstText(uint32_t index) { return Debug_TextAt(g_debug.insts, g_debug.instCount, index); }

uint32_t DebugSymbols_InstCount() { return g_debug.instCount; }

void DebugSymbols_Free() { g_debug = DebugTables{}; }

const uint8_t* DebugSymbols_FileBytes(uint32_t* size) {
  *size = static_cast<uint32_t>(g_debug.image.size());
  return g_debug.image.empty() ? nullptr : g_debug.image.data();
}
