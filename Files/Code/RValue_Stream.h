// RValue_Stream: one script value as a sequence of typed items in a byte buffer, the form in
// which saved games keep global and instance variables. Arrays nest; structs, methods and other
// collected objects keep only their kind.
//
// Owns: nothing; the buffer belongs to the caller.
// Does not: store objects (an object value reads back with no object) or what a pointer points
// at (a pointer value keeps its 64 bits, owning nothing). A stream read back in the
// run that wrote it may give its object values their objects again through a ValueStreamObjects
// that the writer filled; its bytes are the same either way.
// Threads: the caller's; values are touched on the main thread only.
#pragma once

#include <unordered_map>

#include "Files/Code/RValue.h"

class IBuffer;

// The objects (structs, methods, accessors; not instances) of the values a stream holds by kind
// alone, each under the buffer offset at which its value was written. Every object kept is a
// collector root (a counted hold) until the keeper lets it go, so a value that nothing else holds
// any more is still there for the read.
class ValueStreamObjects {
 public:
  ValueStreamObjects() = default;
  ~ValueStreamObjects() { Clear(); }
  ValueStreamObjects(const ValueStreamObjects&) = delete;
  ValueStreamObjects& operator=(const ValueStreamObjects&) = delete;

  // A value written at the offset again replaces the one kept there.
  void Keep(int32_t offset, const RValue* value);
  // The value kept for the offset when it has the kind, else null.
  const RValue* Find(int32_t offset, uint32_t kind) const;
  // Calls fn with every kept value.
  template <class Fn>
  void ForEach(Fn fn) const {
    for (const auto& [offset, value] : kept_) fn(value);
  }
  void Clear();

 private:
  std::unordered_map<int32_t, RValue> kept_;
};

// Arrays nested deeper than this are neither written nor read (written as undefined, refused on
// reading): a saved game never needs them, and the limit keeps a damaged or cyclic value from
// exhausting the stack.
constexpr int32_t kValueStreamMaxDepth = 1024;

// Writes the kind item and the payload. An array that contains itself is written as undefined
// where it recurs; an array value without a record is written as an empty array. With a keeper,
// every object value written (array elements too) but an instance is kept under the offset it was
// written at.
void RValue_WriteToBuffer(const RValue* value, IBuffer* buffer, ValueStreamObjects* objects = nullptr);
// Fills fresh value memory from the buffer (the old content is not released). Answers false,
// leaving the value undefined and releasing anything it had begun to build, when the data is
// truncated or damaged: an unknown kind, a text without its end, a negative count, or more array
// elements than the remaining bytes could hold. With a keeper, an object value read at an offset
// the keeper holds a value of its kind for is that value; any other object value has no object.
bool RValue_ReadFromBuffer(RValue* value, IBuffer* buffer, const ValueStreamObjects* objects = nullptr);
