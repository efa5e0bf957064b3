// SequenceManager: the sequence table (sequences by index, each a collector root while it stands
// in its slot), the SEQN chunk that fills it, the lookups the asset built-ins use, and the hooks
// the step and the rooms call.
//
// Does not: play sequences; the hooks hand the room's playing instances to SequenceInstance.
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CRoom;
class CSequence;
struct GameFileView;
struct GameFileChunk;

class CSequenceManager {
 public:
  // Runs the sequences' script method for the event (type, subtype) on the room's sequences.
  static void PerformEvent(CRoom* room, int32_t type, int32_t subtype);
  // Places the sequences of a room's sequence list ({int32 n, then n sequence indexes}, vouched
  // for by the room checker) on a new layer "Sequence" at depth 0; no list or n <= 0: no layer.
  static void AddRoomSequences(CRoom* room, const uint8_t* list);
  // The sequence of an index, null when none.
  static CSequence* GetSequence(int32_t index);
  static bool Contains(const CSequence* sequence);
  // A new empty sequence in the first free slot (the table doubles when full).
  static CSequence* CreateSequence();
  // Empties the sequence's slot and drops its root; the collector frees it once unreferenced.
  static void DestroySequence(CSequence* sequence);
  static int32_t SlotCount();
  static int32_t LiveCount();
};

bool Sequence_Exists(int32_t index);
// The sequence's name; null outside the table, for an empty slot or an unnamed sequence.
const char* Sequence_GetName(int32_t index);
int32_t Sequence_Find(const char* name);
void Sequence_GetIds(std::vector<int32_t>* list);

bool Sequence_CheckSEQN(const GameFileView& file, const GameFileChunk& chunk, std::string* why);
void Sequence_LoadSEQN(uint8_t* payload, uint32_t size, uint8_t* image);
void Sequence_RegisterChunkReaders();
// Binds the function names stored with the table's sequences: their event members and their
// moment keys' methods. Sequences held only by sprites stay unbound.
bool Sequence_Prepare();
// Empties the sequence and curve tables (end of the run).
void Sequence_Shutdown();
