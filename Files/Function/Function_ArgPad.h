// Function_ArgPad: fixed-arity built-ins read their arguments through this, so that a call with
// fewer arguments than the body reads (method_call, script_execute, a wrong-count compiled call)
// never reads past the caller's array: the missing arguments read as undefined, which the
// argument getters report as a wrong kind and turn into their default.
//
// Owns nothing; the padded copy borrows the caller's values bitwise and is never released.
// Threads: whatever thread runs the built-in.
#pragma once

#include "Files/Code/RValue.h"

// The widest fixed-arity reader is a joint builder of 13 arguments.
constexpr int kArgPadMax = 16;

struct ArgPad {
  RValue slots[kArgPadMax];
};

// args itself when it holds at least need values; otherwise pad, filled with the argc values
// given (borrowed, no reference taken) and undefined after them. need is at most kArgPadMax.
inline RValue* Function_ArgsAtLeast(RValue* args, int argc, int need, ArgPad* pad) {
  if (argc >= need) return args;
  for (int i = 0; i < need; ++i) {
    RValue& slot = pad->slots[i];
    if (i < argc) {
      RValue_CopyBits(&slot, &args[i]);
    } else {
      slot.v64 = 0;
      slot.flags = 0;
      slot.kind = VALUE_UNDEFINED;
    }
  }
  return pad->slots;
}
