// Function_VariableClone: deep copies of script values to a given depth (`variable_clone`) and the
// copy of an instance's variables. Arrays and plain structs are duplicated level by level; an
// array or struct reached twice in the copied graph is copied once, so shared references and
// cycles stay shared in the copy; methods that the copy holds and that were bound to a copied
// struct are rebound to its copy.
//
// Owns: VariableCloneMap, the process-wide map from source array or object to its copy, empty
// outside a copy.
// Does not: copy instances or engine objects (they stay shared, with a console line), or copy
// static structs (reported; the place that held one is left unset).
// Threads: main thread only; the process-wide map makes copies non-reentrant.
//
// Limits: the depth is script input, so the map is reserved for at most kCloneReserveMax entries
// whatever the depth; nesting deeper than kCloneNestingLimit is reported and shared from there
// on instead of exhausting the stack.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "Files/Code/QnObject.h"
#include "Files/Code/RValue.h"

constexpr int32_t kCloneDefaultDepth = 128;
constexpr size_t kCloneReserveMax = 1024;
constexpr int32_t kCloneNestingLimit = 2000;

class VariableCloneMap {
 public:
  // Room for n entries, capped at kCloneReserveMax.
  void Reserve(int64_t n);
  // The copy made of the array or object that the source value holds; null when none.
  const RValue* Find(const RValue* source) const;
  // Enters the copy (a counted reference is kept) of the source value's array or object.
  void Emplace(const RValue* source, const RValue* copy);
  // Releases every entry.
  void Clear();
  size_t Size() const { return entries_.size(); }

 private:
  std::unordered_map<const void*, RValue*> entries_;  // heap copies holding a counted reference
};
extern VariableCloneMap g_VariableCloneMap;

// The copies made by one copy: source object (an array by its holder) -> copy.
struct CloneObjectMap {
  ObjectSet* copies;   // source -> copy
  ObjectSet* made;     // copy -> copy: the objects this copy made, the only ones fixed up
  int32_t nesting;     // current recursion depth
  bool tooDeep;        // the nesting limit was reported
};

// Writes the clone of the source into the destination (a fresh value that holds nothing).
void VariableClone(RValue* destination, QnObjectBase* self, QnObjectBase* other, const RValue* source,
                   int32_t depth, CloneObjectMap* objects);
// Rebinds methods of the copied graph that are bound to a copied object.
void Fixup_Scriptrefs(const RValue* value, int32_t depth, CloneObjectMap* objects, ObjectSet* visited);
// Copies every variable of the old instance into the new one's member table at the depth.
void Instance_CopyVariables(QnObjectBase* newInstance, QnObjectBase* oldInstance, int32_t depth,
                            RValue* (*allocSlot)());

// variable_clone(value, [depth]).
void F_VariableClone(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
