// HighScore: the ten-place high-score table and its file "hiscore.dat" in the save area.
//
// Owns: the table, its changed flag. Loaded lazily by the built-ins, saved at the end of a run
// when it changed. Threads: main thread only.
#pragma once

#include <cstdint>

constexpr int32_t kHighScorePlaces = 10;

void HighScore_Init();
void HighScore_Clear();
// Replaces the entries from the file when it is valid; a missing, short or foreign file leaves
// the table as it is.
void HighScore_Load();
void HighScore_Add(const char* name, int32_t score);
// Places 1 to 10; outside them "" and 0 (the table has no entries there).
const char* HighScore_GetName(int32_t place);
int32_t HighScore_GetScore(int32_t place);
void HighScore_Save();
bool HighScore_Changed();
