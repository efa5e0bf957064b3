// A value a test holds for as long as it needs it, released when it goes: what a built-in answers,
// or an argument made for one. Moves, never copies, so that each value is released once.
#pragma once

#include "Files/Code/RValue.h"

struct HeldValue {
  RValue r;
  HeldValue() {
    RValue_InitUndefined(&r);
    r.flags = 0;
  }
  HeldValue(HeldValue&& o) noexcept {
    RValue_CopyBits(&r, &o.r);
    RValue_InitUndefined(&o.r);
    o.r.flags = 0;
  }
  HeldValue(const HeldValue&) = delete;
  HeldValue& operator=(HeldValue&& o) noexcept {
    if (this != &o) {
      RValue_Free(&r);
      RValue_CopyBits(&r, &o.r);
      RValue_InitUndefined(&o.r);
      o.r.flags = 0;
    }
    return *this;
  }
  HeldValue& operator=(const HeldValue&) = delete;
  ~HeldValue() { RValue_Free(&r); }
};
