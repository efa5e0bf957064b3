// Audio_Chunks: the readers of the game file's sound chunks (SOND sounds, AUDO sound data of
// group 0, AGRP audio groups) and the loading of each further audio group's data file.
//
// Owns: the list of group files read but not yet handed to the library, and the extent of the
// image the checker vouched for. Group file images belong to the library once handed over and
// come back through the tick (Audio_Interface), which frees them.
// Does not: decode or prepare sounds (the library does when a group loads).
// Threads: main thread (start-up and the audio built-ins).
#pragma once

#include <cstdint>

bool Audio_LoadSOND(const uint8_t* payload, uint32_t size, const uint8_t* image);
bool Audio_LoadAUDO(const uint8_t* payload, uint32_t size, const uint8_t* image, int32_t groupId);
bool Audio_LoadAGRP(const uint8_t* payload, uint32_t size, const uint8_t* image);
bool Audio_GroupLoad(int32_t groupId);
void Audio_ProcessLoadedGroups();

// Registers the three chunk readers and their checker with the chunk dispatcher.
void Audio_RegisterChunkReaders();
// The image extent the readers bound every offset by; the checker sets it before any reader runs
// (tests that call a reader directly set it themselves).
void Audio_SetChunkImage(const uint8_t* image, uint32_t size);
// Drops pending group files (tests, the end of a run: their group ids are that game's).
void Audio_ResetChunks();
// Group files loaded and waiting to be read.
int32_t Audio_PendingGroupFiles();
