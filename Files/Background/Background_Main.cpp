// Background_Main: the background table (see the header).
#include "Files/Background/Background_Main.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <iterator>
#include <memory>
#include <vector>

#include "Files/Run/ChunkDispatch.h"
#include "Files/Run/GameFile.h"
#include "Files/Run/TexturePages.h"

namespace {

// A borrowed view of an array of records; nothing here frees them. It starts empty, so lookups
// before any load give null.
struct BackgroundTable {
  CBackground* const* records = nullptr;
  int32_t count = 0;
};

BackgroundTable g_Backgrounds;

}  // namespace

// The single checked way into the table. Null covers both an index out of range and an emptied
// slot, and Background_Exists rests on it.
CBackground* Background_Data(int32_t index) {
  if (index < 0 || index >= g_Backgrounds.count || g_Backgrounds.records == nullptr) return nullptr;
  return g_Backgrounds.records[index];
}

bool Background_Exists(int32_t index) { return Background_Data(index) != nullptr; }

// Counts slots, including emptied ones, so an index below it can still have no record.
int32_t Background_Count() { return g_Backgrounds.records != nullptr ? g_Backgrounds.count : 0; }

// Keeps the pointer itself, so the array must outlive its use here. A count of 0 or less, say -3,
// stores null and 0 together.
void Background_SetTable(CBackground* const* records, int32_t count) {
  g_Backgrounds.records = count > 0 ? records : nullptr;
  g_Backgrounds.count = std::max(0, count);
}

// ---- The BGND chunk -----------------------------------------------------------------------------

namespace {

// The records as read (kept, so that an emptied slot can get its record back) and the table and
// names the rest of the engine sees; a slot of the table is empty or its file record.
struct BackgroundFileTable {
  // Owns the records. The vector below holds plain pointers to them, which is why a slot can be
  // emptied without destroying anything.
  std::vector<std::unique_ptr<CBackground>> records;
  std::vector<CBackground*> pointers;
  std::vector<const char*> names;
  // Untouched copy of the names, from which Background_Restore puts one back.
  std::vector<const char*> fileNames;
};

BackgroundFileTable g_BackgroundFile;

bool Bgnd_Refuse(std::string* why, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Returns false in every case, so a check can report and fail in one return statement. Text beyond
// 255 characters is cut; a null why skips the formatting.
bool Bgnd_Refuse(std::string* why, const char* format, ...) {
  if (why != nullptr) {
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    *why = text;
  }
  return false;
}

// Proves that what Bgnd_ReadEntry will read lies inside the file, since the reader itself checks
// nothing. Each range is confirmed before a field in it is used.
bool Bgnd_CheckEntry(const GameFileView& file, uint32_t i, uint32_t at, std::string* why) {
  if (!file.Holds(at, kBgndEntryBaseBytes)) return Bgnd_Refuse(why, "background %u at offset %u is out of range", i, at);
  if (!file.IsString(GameFile_U32(file.image + at))) return Bgnd_Refuse(why, "background %u has no name", i);
  const uint32_t entry = GameFile_U32(file.image + at + 16);
  // An offset of 0 means the background has no texture entry, which is allowed.
  if (entry != 0 && !file.Holds(entry, kTexturePageEntryBytes)) {
    return Bgnd_Refuse(why, "texture page entry of background %u at offset %u is out of range", i, entry);
  }
  // Entries below the tiled version end here; the tile fields exist only from that version on.
  if (GameFile_I32(file.image + at + 20) < kBgndTiledVersion) return true;
  if (!file.Holds(at, kBgndEntryTiledBytes)) return Bgnd_Refuse(why, "tile layout of background %u is cut short", i);
  const int32_t tiles = GameFile_I32(file.image + at + 56), frames = GameFile_I32(file.image + at + 52);
  if (tiles < 0 || frames < 0) return Bgnd_Refuse(why, "background %u has %d tiles of %d frames", i, tiles, frames);
  // Multiplied in 64 bits: 70000 tiles of 70000 frames are 4.9 billion words, which would wrap in
  // 32 bits and slip past the range check.
  const uint64_t words = static_cast<uint64_t>(tiles) * static_cast<uint64_t>(frames);
  if (!file.HoldsList(static_cast<uint64_t>(at) + kBgndEntryTiledBytes, words, 4)) {
    return Bgnd_Refuse(why, "tile frames of background %u run past the end of the file", i);
  }
  return true;
}

// Fills a record from its entry. textureEntry and tileFrames point into the file image instead of
// copying, so the image must stay in memory as long as the records do.
void Bgnd_ReadEntry(CBackground* b, uint8_t* image, uint32_t at) {
  const uint8_t* e = image + at;
  const uint32_t entry = GameFile_U32(e + 16);
  if (entry != 0) {
    b->textureEntry = image + entry;
    const TexturePageEntry tpe = TexturePageEntry_Read(image, entry);
    // The size is that of the full picture, not of the part stored on the page.
    b->width = tpe.fullWidth;
    b->height = tpe.fullHeight;
  }
  if (GameFile_I32(e + 20) < kBgndTiledVersion) return;
  int32_t* layout[] = {&b->tileWidth, &b->tileHeight, &b->hSeparator, &b->vSeparator, &b->borderX,
                       &b->borderY,   &b->tileColumns, &b->framesPerTile, &b->tileCount, &b->spriteIndex};
  // The order of the list is the file's order: ten 32-bit fields from offset 24 to 60.
  // framesPerTile (k = 7) is at 52 and tileCount (k = 8) at 56, the same places Bgnd_CheckEntry
  // reads. Reordering the list breaks the reading.
  for (size_t k = 0; k < std::size(layout); ++k) *layout[k] = GameFile_I32(e + 24 + 4 * k);
  b->frameLength = static_cast<int64_t>(GameFile_U64(e + 64));
  b->tileFrames = e + kBgndEntryTiledBytes;
}

}  // namespace

bool Background_CheckChunk(const GameFileView& file, const GameFileChunk& chunk, std::string* why) {
  if (chunk.size < 4) return Bgnd_Refuse(why, "payload of %u bytes holds no count", chunk.size);
  const uint32_t count = GameFile_U32(file.image + chunk.offset);
  // Dividing the space avoids overflow in 4 * count. A payload of 12 bytes has room for (12 - 4) /
  // 4 = 2 offsets.
  if (count > (chunk.size - 4) / 4) return Bgnd_Refuse(why, "list of %u backgrounds runs past the chunk", count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = GameFile_U32(file.image + chunk.offset + 4 + 4 * i);
    // A zero offset is an empty slot and passes; Background_Load leaves it null.
    if (at != 0 && !Bgnd_CheckEntry(file, i, at, why)) return false;
  }
  return true;
}

// Replaces the table with the chunk's records. It trusts count and offsets, so the chunk has to
// pass Background_CheckChunk first.
void Background_Load(uint8_t* payload, uint32_t size, uint8_t* image) {
  Background_Clear();
  const uint32_t count = size >= 4 ? GameFile_U32(payload) : 0;
  BackgroundFileTable& t = g_BackgroundFile;
  // All lists get their final size before the table is published, as growing pointers later could
  // move the array the table points at.
  t.records.resize(count);
  t.pointers.assign(count, nullptr);
  t.names.assign(count, nullptr);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = GameFile_U32(payload + 4 + 4 * static_cast<size_t>(i));
    if (at == 0) continue;
    t.records[i] = std::make_unique<CBackground>();
    Bgnd_ReadEntry(t.records[i].get(), image, at);
    t.pointers[i] = t.records[i].get();
    t.names[i] = reinterpret_cast<const char*>(image + GameFile_U32(image + at));
  }
  t.fileNames = t.names;
  Background_SetTable(t.pointers.data(), static_cast<int32_t>(count));
}

void Background_Clear() {
  // Detaches the table before its array is freed, but only if it is the file's own; a table set
  // from elsewhere stays in place.
  if (g_Backgrounds.records == g_BackgroundFile.pointers.data()) Background_SetTable(nullptr, 0);
  g_BackgroundFile = BackgroundFileTable();
}

int32_t Background_FileCount() { return static_cast<int32_t>(g_BackgroundFile.records.size()); }

// Puts the file's record and name back into a slot. It does nothing for a bad index or while
// another table is in use.
void Background_Restore(int32_t index) {
  BackgroundFileTable& t = g_BackgroundFile;
  if (index < 0 || index >= Background_FileCount() || g_Backgrounds.records != t.pointers.data()) return;
  t.pointers[static_cast<size_t>(index)] = t.records[static_cast<size_t>(index)].get();
  t.names[static_cast<size_t>(index)] = t.fileNames[static_cast<size_t>(index)];
}

// Empties the slot without shifting others, so the remaining indexes stay valid. Returns false if
// the slot is already empty or the table is not the file's.
bool Background_Remove(int32_t index) {
  BackgroundFileTable& t = g_BackgroundFile;
  if (!Background_Exists(index) || g_Backgrounds.records != t.pointers.data()) return false;
  // The file record stays for Background_Restore; only the slot and its name are emptied.
  t.pointers[static_cast<size_t>(index)] = nullptr;
  t.names[static_cast<size_t>(index)] = nullptr;
  return true;
}

// Names are known only for the file's table; another table or an empty slot gives "<undefined>".
// The text lies in the file image.
const char* Background_Name(int32_t index) {
  if (!Background_Exists(index) || g_Backgrounds.records != g_BackgroundFile.pointers.data()) return "<undefined>";
  return g_BackgroundFile.names[static_cast<size_t>(index)];
}

// Ties checker and reader to the same chunk tag; the reader is entered for the second pass.
void Background_RegisterChunkReaders() {
  ChunkDispatch_AddChecker(GameFile_Tag("BGND"), Background_CheckChunk);
  ChunkDispatch_AddReader(GameFile_Tag("BGND"), kChunkPass2, Background_Load);
}
