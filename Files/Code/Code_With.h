// Code_With: the environment of a compiled `with` block.
//
// Compiled code drives a block with begin (which sets self to the first instance and returns how
// many there are), next and end. The instances are collected before the body first runs, so the
// body creating or destroying instances does not change the set being walked; they are visited in
// the reverse of the order they were collected in.
// Threads: main thread only; an environment lives in one compiled function's frame, and the
// with-collection list is used only inside one call of VMWith_CollectObject.
#pragma once

#include <cstdint>

class QnObjectBase;
class CInstance;
struct RValue;

struct VMWithEnvironment {
  QnObjectBase* savedSelf;   // self outside the block
  QnObjectBase* savedOther;  // other outside the block
  // Instances to visit, owned by the environment (engine allocator): a leading null entry, then the
  // unvisited instances with the next one last; null when there is nothing to visit.
  CInstance** instances;
  CInstance** end;  // one past the last unvisited entry
};

// Fills the environment for a target value, sets self (and other) for the first pass of the body
// and returns the number of instances; 0 or less means the body does not run.
int32_t VMWith_Begin(VMWithEnvironment* environment, QnObjectBase** self, QnObjectBase** other, const RValue* target);
// Sets self to the next instance; false when none is left.
bool VMWith_Next(VMWithEnvironment* environment, QnObjectBase** self);
// Frees the instances and restores self and other.
void VMWith_End(VMWithEnvironment* environment, QnObjectBase** self, QnObjectBase** other);
// The object-index case of VMWith_Begin.
int32_t VMWith_CollectObject(VMWithEnvironment* environment, QnObjectBase** self, QnObjectBase** other, int32_t objectIndex);
// Moves the instance to the tail of the with-collection list; the checked form answers whether it
// was in that list before.
void Instance_ListMoveToTail(CInstance* instance);
bool Instance_ListMoveToTailChecked(CInstance* instance);
