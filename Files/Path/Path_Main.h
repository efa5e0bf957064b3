// Path_Main: the table of paths: records and their names by path index, filled from the game
// file's PATH chunk and by scripts.
//
// Owns: the path records and their name copies. Indexes are never reused while the game runs;
// deleting a path empties its slot.
// Does not: compute or sample paths (Path_Class), move instances (Instance_Motion).
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Path/Path_Class.h"

// Registers the PATH chunk's checker and reader.
void Path_RegisterChunkReaders();
// Reads a vouched PATH payload into the table.
bool Path_Load(const uint8_t* payload, const uint8_t* image);

int32_t Path_Add();
int32_t Path_Duplicate(int32_t index);
bool Path_Assign(int32_t target, int32_t source);
bool Path_Delete(int32_t index);
CPath* Path_Get(int32_t index);
bool Path_Exists(int32_t index);
int32_t Path_GetCount();
const char* Path_GetName(int32_t index);
int32_t Path_FindByName(const char* name);
void Path_CollectIds(std::vector<int32_t>& ids);
void Path_FreeAll();
int32_t Path_CountUsed();
void Path_ResetTable();
