// Language: the LANG chunk's checker and reader (see the header).
#include "Files/Language/Language.h"

#include <cstdio>

// The pointers in this table lead into the game image, so they hold only as long as that image
// stays in memory.
LanguageTable g_Languages;

namespace {

constexpr uint32_t kLangHeaderBytes = 12;       // unused word, language count, entry count
constexpr uint32_t kLangRecordFixedBytes = 8;   // language name and region offsets

// Offsets count from the start of the image, not of the chunk; 0 stands for no text and gives
// null.
const char* Language_Text(const uint8_t* image, uint32_t offset) {
  return offset == 0 ? nullptr : reinterpret_cast<const char*>(image + offset);
}

}  // namespace

// Tests the size before the header is read and the whole table's size before its offsets are; why
// is written only on a refusal.
bool Language_Check(const GameFileView& file, const GameFileChunk& chunk, std::string* why) {
  char text[160];
  if (chunk.size < kLangHeaderBytes) {
    snprintf(text, sizeof text, "language payload of %u bytes is shorter than its header", chunk.size);
    *why = text;
    return false;
  }
  const uint8_t* payload = file.image + chunk.offset;
  const int32_t languages = GameFile_I32(payload + 4);
  const int32_t entries = GameFile_I32(payload + 8);
  if (languages <= 0 || entries <= 0) return true;   // read as an empty table
  // With 2 languages and 3 keys, a record takes 8 + 12 = 20 bytes and the table needs 12 + 12 + 2
  // * 20 = 64.
  const uint64_t record = kLangRecordFixedBytes + 4ull * static_cast<uint64_t>(entries);
  const uint64_t need = kLangHeaderBytes + 4ull * static_cast<uint64_t>(entries) + record * static_cast<uint64_t>(languages);
  if (need > chunk.size) {
    snprintf(text, sizeof text, "language table of %d languages and %d keys runs past the chunk's %u bytes", languages,
             entries, chunk.size);
    *why = text;
    return false;
  }
  // Past the header everything is a 4-byte text offset, so one loop covers keys, names, regions
  // and texts. The 64-byte example has 13 words; word 3 is the first language's name.
  const uint64_t words = (need - kLangHeaderBytes) / 4;
  for (uint64_t i = 0; i < words; ++i) {
    if (!file.IsStringOrNone(GameFile_U32(payload + kLangHeaderBytes + 4 * i))) {
      snprintf(text, sizeof text, "language text %u is out of range", static_cast<unsigned>(i));
      *why = text;
      return false;
    }
  }
  return true;
}

// Resetting first means an early return leaves an empty table with current at -1, and a second
// load replaces the first instead of adding to it.
void Language_Load(uint8_t* payload, uint32_t size, uint8_t* image) {
  Language_Reset();
  if (size < kLangHeaderBytes) return;
  const int32_t languages = GameFile_I32(payload + 4);
  const int32_t entries = GameFile_I32(payload + 8);
  if (languages <= 0 || entries <= 0) return;
  const uint32_t count = static_cast<uint32_t>(entries);
  const uint64_t need = kLangHeaderBytes + 4ull * count + (kLangRecordFixedBytes + 4ull * count) * static_cast<uint64_t>(languages);
  if (need > size) return;   // the checker refuses such a chunk; never read past it
  g_Languages.keys.reserve(count);
  for (uint32_t i = 0; i < count; ++i) g_Languages.keys.push_back(Language_Text(image, GameFile_U32(payload + kLangHeaderBytes + 4 * i)));
  // The records follow the key offsets directly: at byte 24 with 3 keys, the next one 20 bytes on.
  const uint8_t* record = payload + kLangHeaderBytes + 4 * static_cast<size_t>(count);
  g_Languages.languages.resize(static_cast<size_t>(languages));
  for (LanguageRecord& language : g_Languages.languages) {
    language.name = Language_Text(image, GameFile_U32(record));
    language.region = Language_Text(image, GameFile_U32(record + 4));
    language.texts.reserve(count);
    for (uint32_t i = 0; i < count; ++i) language.texts.push_back(Language_Text(image, GameFile_U32(record + kLangRecordFixedBytes + 4 * i)));
    record += kLangRecordFixedBytes + 4 * static_cast<size_t>(count);
  }
  g_Languages.current = 0;
}

void Language_RegisterChunkReaders() {
  ChunkDispatch_AddChecker(GameFile_Tag("LANG"), Language_Check);
  ChunkDispatch_AddReader(GameFile_Tag("LANG"), kChunkPass2, Language_Load);
}

// Clearing drops only the pointers; the texts belong to the image and are not freed.
void Language_Reset() {
  g_Languages.keys.clear();
  g_Languages.languages.clear();
  g_Languages.current = -1;
}
