// Function_Data_Structures: the built-ins of the data structures (maps, lists, grids, stacks,
// queues, priority queues).
//
// LEAST FORM that later work extends: only `ds_exists`, which the handle checks call directly.
// No data structure exists until the data structures are built, so it always answers false.
// Threads: main thread only.
#pragma once

#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"

// Data-structure kind numbers of `ds_exists`' second argument.
constexpr int32_t kDsKindMap = 1;
constexpr int32_t kDsKindList = 2;
constexpr int32_t kDsKindStack = 3;
constexpr int32_t kDsKindQueue = 4;
constexpr int32_t kDsKindGrid = 5;
constexpr int32_t kDsKindPriority = 6;

// ds_exists(reference or index, kind): bool, true when that structure exists.
void F_ds_exists(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
