// Path_Main: the path table and the PATH chunk (see the header).
#include "Files/Path/Path_Main.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "Files/Code/Code_Error.h"
#include "Files/Run/ChunkDispatch.h"
#include "Files/Run/GameFile.h"

namespace {

constexpr const char* kNewPathPrefix = "__newpath";
constexpr uint64_t kEntryBytes = 20;       // name, kind, closed, precision, point count
constexpr uint64_t kPathChunkPointBytes = 12;       // x, y, speed
constexpr uint32_t kPathChunkEntryCount = 16;
constexpr int32_t kGrowthFloor = 11;

struct PathTable {
  std::vector<CPath*> paths;   // the capacity is the vector's size; slots past count are null
  std::vector<char*> names;
  int32_t count = 0;
};

PathTable g_paths;

char* Path_CopyName(const char* text) {
  const size_t n = strlen(text);
  char* copy = new char[n + 1];
  memcpy(copy, text, n + 1);
  return copy;
}

void Path_Grow(int32_t newCount) {
  int32_t capacity = static_cast<int32_t>(g_paths.paths.size());
  if (capacity < newCount) {
    capacity = capacity * 3 / 2;
    if (capacity < newCount) capacity = g_paths.count + kGrowthFloor;
    // Both lists have their room before either grows: a refusal leaves them one length.
    g_paths.paths.reserve(static_cast<size_t>(capacity));
    g_paths.names.reserve(static_cast<size_t>(capacity));
    g_paths.paths.resize(capacity, nullptr);
    g_paths.names.resize(capacity, nullptr);
  }
}

// The record (a copy of `source` when given) and its name are made before the slot is listed: a
// refusal part-way lists nothing and keeps nothing.
int32_t Path_AppendNamed(const CPath* source) {
  const int32_t index = g_paths.count;
  auto path = std::make_unique<CPath>();
  if (source != nullptr) path->Assign(*source);
  std::unique_ptr<char[]> name(Path_CopyName((kNewPathPrefix + std::to_string(index)).c_str()));
  Path_Grow(index + 1);
  g_paths.paths[index] = path.release();
  g_paths.names[index] = name.release();
  g_paths.count = index + 1;
  return index;
}

bool PathCheck_Fail(std::string* why, const char* what, uint64_t a) {
  char text[128];
  snprintf(text, sizeof text, what, static_cast<unsigned long long>(a));
  *why = std::string("PATH: ") + text;
  return false;
}

// Every offset, string and point list a PATH reader follows lies inside the image.
bool Path_CheckChunk(const GameFileView& file, const GameFileChunk& chunk, std::string* why) {
  if (chunk.size < 4) return PathCheck_Fail(why, "payload of %llu bytes holds no count", chunk.size);
  const uint32_t count = GameFile_U32(file.image + chunk.offset);
  if (count > (chunk.size - 4) / 4) return PathCheck_Fail(why, "list of %llu paths runs past the chunk", count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = GameFile_U32(file.image + chunk.offset + 4 + 4 * static_cast<uint64_t>(i));
    if (at == 0) continue;
    if (!file.Holds(at, kEntryBytes)) return PathCheck_Fail(why, "entry %llu lies outside the file", i);
    if (!file.IsStringOrNone(GameFile_U32(file.image + at))) return PathCheck_Fail(why, "entry %llu has a bad name", i);
    const uint32_t points = GameFile_U32(file.image + at + kPathChunkEntryCount);
    if (points > static_cast<uint32_t>(INT32_MAX) || !file.HoldsList(at + kEntryBytes, points, kPathChunkPointBytes))
      return PathCheck_Fail(why, "entry %llu has more points than the file holds", i);
  }
  return true;
}

void Path_ChunkReader(uint8_t* payload, uint32_t, uint8_t* image) { Path_Load(payload, image); }

}  // namespace

void Path_RegisterChunkReaders() {
  ChunkDispatch_AddChecker(GameFile_Tag("PATH"), Path_CheckChunk);
  ChunkDispatch_AddReader(GameFile_Tag("PATH"), kChunkPass2, Path_ChunkReader);
}

bool Path_Load(const uint8_t* payload, const uint8_t* image) {
  Path_FreeAll();
  const int32_t count = static_cast<int32_t>(GameFile_U32(payload));
  g_paths.paths.assign(count, nullptr);
  g_paths.names.assign(count, nullptr);
  g_paths.count = count;
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t at = GameFile_U32(payload + 4 + 4 * static_cast<size_t>(i));
    if (at == 0) continue;
    auto* path = new CPath;
    path->LoadFromChunk(image + at);
    g_paths.paths[i] = path;
    // A path without a name offset gets an empty name rather than a read at offset 0.
    const uint32_t nameAt = GameFile_U32(image + at);
    g_paths.names[i] = Path_CopyName(nameAt != 0 ? reinterpret_cast<const char*>(image + nameAt) : "");
  }
  return true;
}

int32_t Path_Add() { return Path_AppendNamed(nullptr); }

int32_t Path_Duplicate(int32_t index) {
  CPath* source = Path_Get(index);
  if (source == nullptr) return -1;
  return Path_AppendNamed(source);
}

bool Path_Assign(int32_t target, int32_t source) {
  CPath* from = Path_Get(source);
  if (from == nullptr || target < 0 || target >= g_paths.count) return false;
  if (target == source) {
    Error_Show("ERROR: Can not assign a path to itself!");
    return false;
  }
  if (g_paths.paths[target] == nullptr) g_paths.paths[target] = new CPath;
  g_paths.paths[target]->Assign(*from);
  return true;
}

bool Path_Delete(int32_t index) {
  if (Path_Get(index) == nullptr) return false;
  delete g_paths.paths[index];
  delete[] g_paths.names[index];
  g_paths.paths[index] = nullptr;
  g_paths.names[index] = nullptr;
  return true;
}

CPath* Path_Get(int32_t index) {
  if (index < 0 || index >= g_paths.count) return nullptr;
  return g_paths.paths[index];
}

bool Path_Exists(int32_t index) { return Path_Get(index) != nullptr; }

int32_t Path_GetCount() { return g_paths.count; }

const char* Path_GetName(int32_t index) {
  if (Path_Get(index) == nullptr || g_paths.names[index] == nullptr) return "<undefined>";
  return g_paths.names[index];
}

int32_t Path_FindByName(const char* name) {
  for (int32_t i = 0; i < g_paths.count; ++i)
    if (g_paths.names[i] != nullptr && strcmp(g_paths.names[i], name) == 0) return i;
  return -1;
}

void Path_CollectIds(std::vector<int32_t>& ids) {
  for (int32_t i = 0; i < g_paths.count; ++i)
    if (g_paths.paths[i] != nullptr) ids.push_back(i);
}

void Path_FreeAll() {
  for (CPath* p : g_paths.paths) delete p;
  for (char* n : g_paths.names) delete[] n;
  g_paths.paths.clear();
  g_paths.names.clear();
  g_paths.count = 0;
}

int32_t Path_CountUsed() {
  int32_t used = 0;
  for (int32_t i = 0; i < g_paths.count; ++i)
    if (g_paths.paths[i] != nullptr) ++used;
  return used;
}

void Path_ResetTable() {
  // Nothing has been allocated at the early start this runs at; the vectors start empty.
  g_paths.paths.clear();
  g_paths.names.clear();
}
