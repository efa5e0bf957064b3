// HighScore: the high-score table and "hiscore.dat" (see the header).
//
// File (little-endian): "HISC", u32 length of the whole file, then ten entries in place order,
// each u32 name length n, n name bytes, padding to a multiple of 4 with 0xF0 bytes, i32 score.
// An entry without a name is two zero words.
#include "Files/Run/HighScore.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "Files/Code/Code_Args.h"
#include "Files/Code/RValue.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/IO/Win32/LoadSave.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr const char* kNobody = "<nobody>";
constexpr char kMagic[4] = {'H', 'I', 'S', 'C'};
constexpr uint8_t kNamePadding = 0xF0;
constexpr size_t kHeaderBytes = 8;

struct HighScoreEntry {
  std::optional<std::string> name;
  int32_t score = 0;
};

struct HighScoreState {
  HighScoreEntry entries[kHighScorePlaces];
  bool changed = false;
  bool loaded = false;
  int32_t lastInserted = -1;
};

HighScoreState g_HighScores;

void HighScore_PutU32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Reads a u32 at *at when it lies before end; false otherwise.
bool HighScore_GetU32(const uint8_t* bytes, size_t end, size_t* at, uint32_t* v) {
  if (*at > end || end - *at < 4) return false;
  const uint8_t* p = bytes + *at;
  *v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
       (static_cast<uint32_t>(p[3]) << 24);
  *at += 4;
  return true;
}

size_t HighScore_PaddingFor(size_t n) { return (4 - n % 4) % 4; }

// Reads the entries within the recorded length; an entry that would run past it, or a name
// longer than the limit, ends the reading (that entry keeps no name).
void HighScore_ReadEntries(const uint8_t* bytes, size_t end) {
  size_t at = kHeaderBytes;
  for (HighScoreEntry& entry : g_HighScores.entries) {
    entry.name.reset();
    uint32_t length = 0;
    if (!HighScore_GetU32(bytes, end, &at, &length) || length > kHighScoreMaxNameBytes) return;
    if (length > 0) {
      const size_t padded = length + HighScore_PaddingFor(length);
      if (end - at < padded) return;
      entry.name = std::string(reinterpret_cast<const char*>(bytes + at), length);
      at += padded;
    }
    uint32_t score = 0;
    if (!HighScore_GetU32(bytes, end, &at, &score)) return;
    entry.score = static_cast<int32_t>(score);
  }
}

// Marked loaded once the file is read whole: a refused allocation part-way leaves it to be read
// again by the next call.
void HighScore_EnsureLoaded() {
  if (g_HighScores.loaded) return;
  HighScore_Load();
  g_HighScores.loaded = true;
}

bool HighScore_ValidPlace(int32_t place) { return place >= 1 && place <= kHighScorePlaces; }

}  // namespace

void HighScore_Init() {
  HighScore_Clear();
  g_HighScores.loaded = false;
  g_HighScores.changed = false;
}

void HighScore_Clear() {
  for (HighScoreEntry& entry : g_HighScores.entries) {
    entry.name = std::string(kNobody);
    entry.score = 0;
  }
}

void HighScore_Load() {
  uint32_t size = 0;
  uint8_t* bytes = LoadSave_ReadSaveFile(kHighScoreFile, &size);
  // The file's bytes go on every way out, a refused name among the entries too.
  const std::unique_ptr<uint8_t, void (*)(uint8_t*)> held(bytes, [](uint8_t* p) { VL_FREE(p); });
  if (bytes != nullptr && size >= kHeaderBytes && memcmp(bytes, kMagic, sizeof kMagic) == 0) {
    size_t at = 4;
    uint32_t recorded = 0;
    HighScore_GetU32(bytes, size, &at, &recorded);
    if (recorded <= size && recorded >= kHeaderBytes) HighScore_ReadEntries(bytes, recorded);
  }
  g_HighScores.changed = false;
}

void HighScore_Add(const char* name, int32_t score) {
  int32_t place = 0;
  while (place < kHighScorePlaces && g_HighScores.entries[place].score >= score) ++place;
  if (place >= kHighScorePlaces) return;
  // The name is made before any entry moves, and the entries move without allocating: a refused
  // name leaves the table as it was.
  std::string made(name != nullptr ? name : "");
  for (int32_t i = kHighScorePlaces - 1; i > place; --i)
    g_HighScores.entries[i] = std::move(g_HighScores.entries[i - 1]);
  g_HighScores.entries[place].name = std::move(made);
  g_HighScores.entries[place].score = score;
  g_HighScores.changed = true;
  g_HighScores.lastInserted = place;
}

const char* HighScore_GetName(int32_t place) {
  if (!HighScore_ValidPlace(place)) return nullptr;
  const HighScoreEntry& entry = g_HighScores.entries[place - 1];
  return entry.name.has_value() ? entry.name->c_str() : nullptr;
}

int32_t HighScore_GetScore(int32_t place) {
  return HighScore_ValidPlace(place) ? g_HighScores.entries[place - 1].score : 0;
}

std::string HighScore_Serialise() {
  std::string out(kMagic, sizeof kMagic);
  HighScore_PutU32(&out, 0);
  for (const HighScoreEntry& entry : g_HighScores.entries) {
    const size_t length = entry.name.has_value() ? entry.name->size() : 0;
    HighScore_PutU32(&out, static_cast<uint32_t>(length));
    if (length > 0) {
      out += *entry.name;
      out.append(HighScore_PaddingFor(length), static_cast<char>(kNamePadding));
    }
    HighScore_PutU32(&out, static_cast<uint32_t>(length > 0 ? entry.score : 0));
  }
  std::string total;
  HighScore_PutU32(&total, static_cast<uint32_t>(out.size()));
  out.replace(4, 4, total);
  return out;
}

void HighScore_Save() {
  if (!g_HighScores.changed) return;
  const std::string bytes = HighScore_Serialise();
  LoadSave_WriteSaveFile(kHighScoreFile, bytes.data(), static_cast<int32_t>(bytes.size()));
  g_HighScores.changed = false;
}

void F_HighscoreClear(RValue&, QnObjectBase*, QnObjectBase*, int, RValue*) {
  g_HighScores.loaded = true;
  HighScore_Clear();
}

void F_HighscoreAdd(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  HighScore_EnsureLoaded();
  const char* name = argc > 0 ? QnGetString(args, 0) : "";
  HighScore_Add(name, argc > 1 ? QnGetInt32(args, 1) : 0);
}

void F_HighscoreValue(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  HighScore_EnsureLoaded();
  RValue_SetReal(&result, HighScore_GetScore(argc > 0 ? QnGetInt32(args, 0) : 0));
}

void F_HighscoreName(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  HighScore_EnsureLoaded();
  const char* name = HighScore_GetName(argc > 0 ? QnGetInt32(args, 0) : 0);
  RValue_SetStringCopy(&result, name != nullptr ? name : "");
}

// Rows are a tenth of the box apart (whole pixels); the name starts at the left edge and the score
// ends at the right one, both in the current font, colour and alignment.
void F_DrawHighscore(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  HighScore_EnsureLoaded();
  const int32_t x1 = argc > 0 ? QnGetInt32(args, 0) : 0;
  const int32_t y1 = argc > 1 ? QnGetInt32(args, 1) : 0;
  const int32_t x2 = argc > 2 ? QnGetInt32(args, 2) : 0;
  const int32_t y2 = argc > 3 ? QnGetInt32(args, 3) : 0;
  const int32_t step = static_cast<int32_t>((static_cast<int64_t>(y2) - y1) / kHighScorePlaces);
  for (int32_t place = 1; place <= kHighScorePlaces; ++place) {
    const float y = static_cast<float>(static_cast<int64_t>(y1) + static_cast<int64_t>(place - 1) * step);
    const char* name = HighScore_GetName(place);
    GR_Text_Draw(static_cast<float>(x1), y, name != nullptr ? name : "", -1, -1);
    char score[16];
    snprintf(score, sizeof score, "%d", HighScore_GetScore(place));
    const int32_t width = GR_Text_Width(score, -1, 0.0f);
    GR_Text_Draw(static_cast<float>(static_cast<int64_t>(x2) - width), y, score, -1, -1);
  }
}
