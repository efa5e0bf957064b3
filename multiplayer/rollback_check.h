// rollback_check: warns, before a saved state would lose them, about reference values that
// persistent managed instances hold to instances the state will not contain (a reference to an
// unsaved instance is stored as undefined). Walks members, structs and arrays once each; changes
// nothing.
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "Files/Code/QnObject.h"
#include "Files/Code/RValue.h"

class CInstance;

class RollbackReferenceCheck {
 public:
  explicit RollbackReferenceCheck(const std::vector<CInstance*>& managed);

  void CheckInstance(CInstance* instance);
  void CheckMembers(MemberMap* members);
  void CheckValue(int32_t variableId, const RValue* value);
  // True when the identity was walked before; marks it walked either way.
  bool IsVisited(const void* identity);

 private:
  std::unordered_set<int32_t> m_managedIds;
  std::unordered_set<const void*> m_visited;
};

// The check the frame driver runs at game start and after each room change: every persistent
// instance among the managed ones of the room.
void Rollback_CheckReferences();
