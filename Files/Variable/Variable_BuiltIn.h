// Variable_BuiltIn: the built-in variable registry: a fixed table of 500 slots, each a pair of
// native accessors registered under a script name (`x`, `speed`, `room`, `async_load`, ...). A
// built-in variable's id is its slot index; ids below 10000 name built-in variables.
//
// Owns: the slots and their name copies, the name map (MurmurHash3 of the name, texts compared on
// every hit so that two names with one hash keep their own slots), and the first global
// built-in index (instance variables are registered first, global variables from it on).
// Does not: register any variable (each family's registration routine does), or write variables
// on targets (variable access does, through the entries read here).
// Threads: main thread only; no lock. Filled at start-up, read-only afterwards until the free.
#pragma once

#include <cstdint>

struct RValue;
class QnObjectBase;

constexpr int32_t kBuiltInVariableSlots = 500;
constexpr int32_t kMaxBuiltInVariableId = 9999;

using BuiltInVariableGetter = bool (*)(QnObjectBase* instance, int32_t arrayIndex, RValue* out);
using BuiltInVariableSetter = bool (*)(QnObjectBase* instance, int32_t arrayIndex, RValue* value);

struct BuiltinVariableEntry {
  char* name;  // owned copy
  BuiltInVariableGetter getter;
  BuiltInVariableSetter setter;  // null for a read-only variable
  uint8_t canSet;
};

// Slots in use at the moment the global variables' registration began; slots below it are
// instance variables. Set by that registration routine.
extern int32_t g_FirstGlobalBuiltInIndex;

// Fills the next slot. The 501st registration shows "INTERNAL ERROR: Adding too many variables"
// and is dropped. The fourth argument of the registration routines is accepted and not used.
void Variable_BuiltIn_Add(const char* name, BuiltInVariableGetter getter, BuiltInVariableSetter setter,
                          bool registrationFlag = true);
// Slot index of a name, -1 when absent.
int32_t Variable_BuiltIn_Find(const char* name);
// The slot's name, "<unknown built-in variable>" for an index outside the slots in use.
const char* Variable_BuiltIn_GetName(int32_t index);
int32_t Variable_BuiltIn_Count();
// The slot at an index, null outside the slots in use.
const BuiltinVariableEntry* Variable_BuiltIn_GetEntry(int32_t index);

// The read of compiled code: the out value becomes unset, then the slot's getter runs and its
// answer is returned. An index that names no registered slot (negative, past the slots in use,
// or above 9999) answers false with the out value unset.
bool Variable_GetBuiltIn(QnObjectBase* instance, int32_t index, int32_t arrayIndex, RValue* out);

// Shutdown: frees the name copies, clears every slot and the name map, sets the count to 0.
void Variable_BuiltIn_Free();

// The phy_* instance variables (Variable_BuiltIn_Physics.cpp), registered inside the instance block.
void Variable_BuiltIn_RegisterPhysics();
