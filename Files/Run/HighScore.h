// HighScore: the table of the ten best scores with the players' names, kept in "hiscore.dat" in
// the save folder: loaded when a high-score built-in first needs it, written at the end of a run
// when it changed.
//
// Owns: the table, its changed flag and its loaded flag.
// Does not: register the built-ins (the interaction family does, with the bodies below).
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <string>

class QnObjectBase;
struct RValue;

constexpr int32_t kHighScorePlaces = 10;
constexpr int32_t kHighScoreMaxNameBytes = 256;
constexpr const char* kHighScoreFile = "hiscore.dat";

// Fills the table with "<nobody>" and 0 (early start-up of every run; also forgets that it was
// loaded).
void HighScore_Init();
void HighScore_Clear();
// Replaces entries from the file when it is there and valid; clears the changed flag.
void HighScore_Load();
// Inserts before the first place with a lower score (after equal ones); nothing without one.
void HighScore_Add(const char* name, int32_t score);
// Place 1 to 10; null for no name (or another place).
const char* HighScore_GetName(int32_t place);
int32_t HighScore_GetScore(int32_t place);
// Writes the file when the table changed (end of run).
void HighScore_Save();
// The file's bytes for the table as it is now.
std::string HighScore_Serialise();

// Bodies of highscore_clear, highscore_add, highscore_value, highscore_name and draw_highscore.
void F_HighscoreClear(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_HighscoreAdd(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_HighscoreValue(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_HighscoreName(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_DrawHighscore(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
