// Language: the game's table of texts per language, from the "LANG" chunk: a list of keys, and per
// language its name, its region and one text for each key.
//
// Owns: the key array and the language records (the texts themselves stay in the game image) and
// the current-language index.
// Does not: look texts up for scripts; nothing else in the runtime reads the table yet.
// Threads: main thread, during start-up (pass 2).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Files/Run/ChunkDispatch.h"

struct LanguageRecord {
  const char* name;                    // null when the file gives none
  const char* region;
  std::vector<const char*> texts;      // one per key, in key order
};

struct LanguageTable {
  std::vector<const char*> keys;
  std::vector<LanguageRecord> languages;
  int32_t current = -1;                // 0 after a load with languages and keys, else -1
};

extern LanguageTable g_Languages;

bool Language_Check(const GameFileView& file, const GameFileChunk& chunk, std::string* why);
void Language_Load(uint8_t* payload, uint32_t size, uint8_t* image);
void Language_RegisterChunkReaders();
void Language_Reset();
