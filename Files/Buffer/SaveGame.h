// SaveGame: the saved-game format and the queued load. game_save writes the running state of the
// game into a buffer and stores it as a file, game_save_buffer writes the same into a script's
// buffer; game_load and game_load_buffer queue such a buffer, and the next frame applies it
// before input and the step.
//
// Owns: the frame of the format (a table of sections written and read in order, each a sequence
// of typed buffer items), the game header section, the pending load, and the objects of the
// saved games written at the start of script buffers (held until the buffer leaves the table or
// the run ends; a load of such a buffer in this run gives its globals' and instances' objects
// back, binding a kept method to the instance that replaced the one it was bound to, where a
// file's object values mean nothing and leave the globals as they are).
// Does not: write the records of other subsystems itself: the script globals come from the
// variable code; rooms, cameras and virtual keys have their sections in the table, whose records
// are written by those subsystems as they are built (until virtual keys exist their section
// carries no records and a load leaves the keys as they are).
// Threads: main thread only.
//
// Invariants: a queued load is checked whole before anything is restored: a bad or short saved
// game changes nothing. A queued load leaves the queue before it is read, whatever the read
// reports. No load writes the engine's own globals.
#pragma once

#include <cstdint>

class IBuffer;
class ValueStreamObjects;

// The version tag that opens a saved game (and its virtual-key section).
constexpr int32_t kSaveGameTag = 854;

bool SaveGameHeader(IBuffer* buffer);
bool LoadGameHeader(IBuffer* buffer);
// Writes every section at the buffer's position; with a keeper, the saved values' objects are kept
// in it.
void SaveGame_WriteSections(IBuffer* buffer, ValueStreamObjects* objects);
bool SaveGame(const char* name);
bool SaveGameToBuffer(int32_t bufferIndex);
bool QueueLoadGame(const char* name);
bool QueueLoadGameBuffer(int32_t bufferIndex);
// Applies the queued load, if any; true when one was applied completely.
bool ApplyPendingLoad();
// Drops a queued load and every kept save's objects (between runs and tests).
void SaveGame_Reset();
// Queued loads and kept saves (0 once a run has ended).
int32_t SaveGame_HeldCount();

// The built-ins of the game family.
struct RValue;
class QnObjectBase;
void F_GameSave(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_GameSaveBuffer(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_GameLoad(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_GameLoadBuffer(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
