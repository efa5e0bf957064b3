// rollback_diff: the sync test's comparison of two saved states of one frame (the state saved
// the first time and the one saved after simulating the frame again). Both are read into
// detached instances and every built-in field, member and value that differs is printed on the
// debug console with a label naming where it sits. Changes nothing in the game.
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>

#include "Files/Code/QnObject.h"
#include "Files/Code/RValue.h"

class CInstance;

class RollbackStateDiff {
 public:
  void Diff(const uint8_t* base, int32_t baseLength, const uint8_t* rollback, int32_t rollbackLength);

 private:
  void DiffInstance(int32_t n, CInstance* a, CInstance* b);
  void DiffInt(int32_t n, const std::string& label, int64_t a, int64_t b);
  void DiffFlags(int32_t n, const std::string& label, uint32_t a, uint32_t b);
  void DiffFloat(int32_t n, const std::string& label, float a, float b);
  void DiffUInt64(int32_t n, const std::string& label, uint64_t a, uint64_t b);
  void DiffString(int32_t n, const std::string& label, const char* a, const char* b);
  void DiffValue(int32_t n, const std::string& label, const RValue* a, const RValue* b);
  void DiffArray(int32_t n, const std::string& label, const RValue* a, const RValue* b);
  void DiffObject(int32_t n, const std::string& label, const RValue* a, const RValue* b);
  void DiffMemberTable(int32_t n, const std::string& label, MemberMap* a, MemberMap* b);

  std::unordered_set<const void*> m_visited;
  const char* m_objectName = "";
};
