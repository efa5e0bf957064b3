// DebugOverlay_Ref: debug references: records that name a storage place in the running game (a
// variable of an object, an element of an array held somewhere, a member of a struct held
// somewhere) so that the overlay's controls can read and write it every frame without holding the
// value. Scripts hold them as "dbgref" handles whose index is the record's slot in the table.
//
// Owns: the reference table (one heap record per reference; the table only grows) and the weak
// references of root records, which stay in the collector's root set.
// Does not: check script arguments (the built-ins do, and every index they pass is in the table).
// Threads: main thread only.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"

class CWeakRef;
class QnObjectBase;

constexpr int32_t kDbgRefNoIndex = static_cast<int32_t>(0x80000000u);

struct DbgRef {
  DbgRef* parent = nullptr;
  DbgRef* indexRef = nullptr;
  CWeakRef* target = nullptr;
  int32_t variableId = -1;
  int32_t arrayIndex = kDbgRefNoIndex;
  char* name = nullptr;
  // The key of the place in a section's Copy and Paste when the name alone does not tell it (a
  // member of a struct, and what is reached through one); null: the name.
  char* key = nullptr;

  const char* SaveKey() const { return key != nullptr ? key : name; }

  // True with the value filled when the place could be read; the caller frees the value.
  bool Get(RValue* out) const;
  // True when the place was written.
  bool Set(const RValue* value) const;
};

int32_t DebugOverlay_CreateRef(const char* name, QnObjectBase* target, int32_t variableId, int32_t arrayIndex);
int32_t DebugOverlay_CreateRefByIndexRef(const char* name, QnObjectBase* target, int32_t variableId, int32_t indexRef);
int32_t DebugOverlay_CreateElementRef(int32_t parent, int32_t arrayIndex);
int32_t DebugOverlay_CreateMemberRef(int32_t parent, int32_t variableId, int32_t arrayIndex);
int32_t DebugOverlay_CreateElementRefByIndexRef(int32_t parent, int32_t indexRef);
int32_t DebugOverlay_RegisterRef(DbgRef* ref);

// The record at a table index; null outside the table.
DbgRef* DebugOverlay_GetRef(int32_t index);
int32_t DebugOverlay_RefCount();
int32_t DebugOverlay_RefCapacity();
// Frees every record (tests).
void DebugOverlay_RefReset();
