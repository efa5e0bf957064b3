// Function_Data_Structures: the built-ins of the data structures (maps, lists, grids, stacks,
// queues, priority queues): each reads its handle against the kind's table, checks it, and runs the
// container operation; plus `ds_exists`, `ds_set_precision`, the switch between the checked and
// unchecked grid accessors, and the native grid and list services of engine code.
//
// Owns: the registration of the 137 ds built-ins in their fixed order, and which not-yet-built
// built-ins have said so.
// Does not: hold container state (DS_Tables and the containers do).
// Threads: the map built-ins, ds_exists, ds_list_create and ds_list_clear hold "DsMutex"; the
// others run on the main thread only.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"

// Data-structure kind numbers of `ds_exists`' second argument.
constexpr int32_t kDsKindMap = 1;
constexpr int32_t kDsKindList = 2;
constexpr int32_t kDsKindStack = 3;
constexpr int32_t kDsKindQueue = 4;
constexpr int32_t kDsKindGrid = 5;
constexpr int32_t kDsKindPriority = 6;

constexpr int32_t kDsBuiltinCount = 137;

// ds_exists(reference or index, kind): bool, true when that structure exists.
void F_ds_exists(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);

// Registers every ds built-in, in order ("DS.." of the start-up registration).
void DS_InitFunctions();
// Puts the checked (true) or unchecked forms of ds_grid_get and ds_grid_set in place.
void DS_SetGridAccessChecks(bool checked);

// Native services of engine code.
// A new grid as ds_grid_create makes it: the grid reference, index -1 after a size report.
void DsGridCreate(RValue* result, int32_t width, int32_t height);
int32_t DsListCreate();
void DsListAddInt64(int32_t list, int64_t value);
void DsListAddMap(int32_t list, int32_t map);
void DsListClear(int32_t list);
void DsMapAddList(int32_t map, const char* key, int32_t list);
void DsMapClear(int32_t map);

// Tests: every container destroyed, the precision and the not-available notes back to the start.
void DS_ResetForTests();
