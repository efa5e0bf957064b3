// Code_With: the environment of a compiled `with` block.
//
// LEAST FORM. Only the environment record that the operators' exception-path clean-up touches.
// Beginning, stepping and ending a `with` block over its target's instances extend this header.
// Threads: main thread only; an environment lives in one compiled function's frame.
#pragma once

class QnObjectBase;
class CInstance;

struct VMWithEnvironment {
  QnObjectBase* savedSelf;   // self outside the block
  QnObjectBase* savedOther;  // other outside the block
  // Instances to visit, owned by the environment (engine allocator): a leading null entry, then the
  // unvisited instances with the next one last; null when there is nothing to visit.
  CInstance** instances;
  CInstance** end;  // one past the last unvisited entry
};
