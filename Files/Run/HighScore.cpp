// HighScore: the high-score table (see the header).
#include "Files/Run/HighScore.h"

#include <cstring>
#include <string>
#include <vector>

#include "Files/IO/Win32/LoadSave.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr const char* kHighScoreFile = "hiscore.dat";
constexpr const char* kHighScoreDefaultName = "<nobody>";
constexpr char kHighScoreMagic[4] = {'H', 'I', 'S', 'C'};
constexpr uint32_t kHighScoreNameMax = 256;
constexpr uint8_t kHighScorePadding = 0xF0;
constexpr size_t kHighScoreHeaderBytes = 8;

struct HighScoreEntry {
  bool hasName = true;
  std::string name = kHighScoreDefaultName;
  int32_t score = 0;
};

struct HighScoreState {
  HighScoreEntry entries[kHighScorePlaces];
  bool changed = false;
  int32_t lastInserted = -1;
};
HighScoreState g_highScores;

void HS_Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int32_t i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t HS_Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Reads the entries from the file's bytes, bounded by the recorded length.
void HS_ReadEntries(const uint8_t* bytes, size_t length) {
  size_t at = kHighScoreHeaderBytes;
  for (HighScoreEntry& e : g_highScores.entries) {
    e.hasName = false;
    e.name.clear();
    if (length - at < 4) return;
    const uint32_t n = HS_Get32(bytes + at);
    at += 4;
    if (n > kHighScoreNameMax) return;
    const size_t padded = (n + 3u) & ~3u;
    if (length - at < padded + 4) return;
    if (n > 0) {
      e.hasName = true;
      e.name.assign(reinterpret_cast<const char*>(bytes + at), n);
    }
    at += padded;
    e.score = static_cast<int32_t>(HS_Get32(bytes + at));
    at += 4;
  }
}

}  // namespace

void HighScore_Init() { HighScore_Clear(); }

void HighScore_Clear() {
  for (HighScoreEntry& e : g_highScores.entries) e = HighScoreEntry{};
}

void HighScore_Load() {
  uint32_t length = 0;
  uint8_t* bytes = LoadSave_ReadSaveFile(kHighScoreFile, &length);
  g_highScores.changed = false;
  if (bytes == nullptr) return;
  if (length >= kHighScoreHeaderBytes && memcmp(bytes, kHighScoreMagic, 4) == 0) {
    const uint32_t recorded = HS_Get32(bytes + 4);
    if (recorded >= kHighScoreHeaderBytes && length >= recorded) HS_ReadEntries(bytes, recorded);
  }
  MemoryManager_Free(bytes);
}

void HighScore_Add(const char* name, int32_t score) {
  int32_t place = 0;
  while (place < kHighScorePlaces && g_highScores.entries[place].score >= score) ++place;
  if (place == kHighScorePlaces) return;
  for (int32_t i = kHighScorePlaces - 1; i > place; --i) g_highScores.entries[i] = g_highScores.entries[i - 1];
  g_highScores.entries[place] = HighScoreEntry{true, name != nullptr ? name : "", score};
  g_highScores.changed = true;
  g_highScores.lastInserted = place;
}

const char* HighScore_GetName(int32_t place) {
  if (place < 1 || place > kHighScorePlaces) return "";
  return g_highScores.entries[place - 1].name.c_str();
}

int32_t HighScore_GetScore(int32_t place) {
  if (place < 1 || place > kHighScorePlaces) return 0;
  return g_highScores.entries[place - 1].score;
}

void HighScore_Save() {
  if (!g_highScores.changed) return;
  std::vector<uint8_t> out(kHighScoreMagic, kHighScoreMagic + 4);
  HS_Put32(out, 0);
  for (const HighScoreEntry& e : g_highScores.entries) {
    if (!e.hasName) {
      HS_Put32(out, 0);
      HS_Put32(out, 0);
      continue;
    }
    const uint32_t n = static_cast<uint32_t>(e.name.size() > kHighScoreNameMax ? kHighScoreNameMax : e.name.size());
    HS_Put32(out, n);
    out.insert(out.end(), e.name.begin(), e.name.begin() + n);
    while (out.size() % 4 != 0) out.push_back(kHighScorePadding);
    HS_Put32(out, static_cast<uint32_t>(e.score));
  }
  const uint32_t total = static_cast<uint32_t>(out.size());
  for (int32_t i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(total >> (8 * i));
  if (LoadSave_WriteSaveFile(kHighScoreFile, out.data(), static_cast<int32_t>(out.size()))) g_highScores.changed = false;
}

bool HighScore_Changed() { return g_highScores.changed; }
