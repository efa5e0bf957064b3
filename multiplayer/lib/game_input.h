// game_input: the players' inputs of a rollback session. Each frame the local devices are sampled
// into a compact bit record by the input definition (labels bound to keys, mouse buttons and
// positions, gamepad buttons, triggers and axes); the back end combines the records of all
// players; scripts read one player's synchronised input as a struct.
//
// Owns: the input definition (it survives a session), the sync test's mock definitions, and the
// input stores (local, synchronised, previous, and each player's current and previous block).
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Files/Code/RValue.h"

class QnObjectBase;

struct RollbackInputEntry {
  std::string label;
  int32_t key = 0;
};

// Key constants with a field wider than one bit, and the mouse and wheel entries.
constexpr int32_t kRollbackKeyTriggerFirst = 32775, kRollbackKeyTriggerLast = 32776;
constexpr int32_t kRollbackKeyAxisFirst = 32785, kRollbackKeyAxisLast = 32788;
constexpr int32_t kRollbackKeyGamepadFirst = 32769, kRollbackKeyGamepadLast = 32788;
constexpr int32_t kRollbackKeyMouseRoomX = 40960, kRollbackKeyMouseRoomY = 40961;
constexpr int32_t kRollbackKeyMouseWindowX = 40962, kRollbackKeyMouseWindowY = 40963;
constexpr int32_t kRollbackKeyWheelUp = 40964, kRollbackKeyWheelDown = 40965;

// Bits of an entry's field in the record.
int32_t RollbackInput_Width(int32_t key);

void RollbackInput_Define(QnObjectBase* definition);
void RollbackInput_DefineMock(int32_t player, QnObjectBase* definition);
void RollbackInput_MakeDefault();
int32_t RollbackInput_InputSize();
const std::vector<RollbackInputEntry>& RollbackInput_Definition();
void RollbackInput_Allocate(int32_t players);
int32_t RollbackInput_Players();
// Samples the local devices into the local store and answers it (input size bytes).
const uint8_t* RollbackInput_Sample();
void RollbackInput_Commit();
// A struct value of the player's input; an empty struct for a player out of range (reported).
void RollbackInput_GetStruct(int32_t player, bool useMocks, RValue* out);
void RollbackInput_Reset();
// The definition emptied as well (test fixtures; a run never forgets its definition).
void RollbackInput_ResetAll();

std::vector<uint8_t>& RollbackInput_Synced();
std::vector<uint8_t>& RollbackInput_Previous();

// Bit-record fields: bit n is bit (n mod 8) of byte (n div 8); a wide field goes most significant
// bit first at increasing bit numbers.
void RollbackInput_WriteField(uint8_t* record, int32_t bit, int32_t width, uint32_t value);
uint32_t RollbackInput_ReadField(const uint8_t* record, int32_t bit, int32_t width);
