// Shared pieces of the sequence tests: calling registered built-ins by name and reading and
// writing native struct properties as compiled scripts do (through the class prototype's slot).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/QnObject.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Run/Run_InitFunctions.h"
#include "tools/gamefile/Gen8Writer.h"
#include "tools/gamefile/SeqnWriter.h"

namespace seq_test {

// Asks the registry each time rather than remembering an earlier call: another fixture of the
// same binary may have emptied it since (the file tests' reset does), and a remembered "done" would
// then leave every name unresolved. A full registry makes this a single lookup.
inline void EnsureBuiltins() { InitVLSFunctions(); }

// One call of a registered built-in; the result stays for inspection.
class Call {
 public:
  explicit Call(const char* name) : name_(name) { EnsureBuiltins(); }
  ~Call() {
    for (int i = 0; i < count_; ++i) RValue_Free(&args_[i]);
    RValue_Free(&result);
  }
  Call& Real(double d) {
    RValue_InitReal(Next(), d);
    return *this;
  }
  Call& Str(const char* text) {
    RValue_InitStringCopy(Next(), text);
    return *this;
  }
  Call& Object(QnObjectBase* o) {
    RValue_InitObject(Next(), o);
    return *this;
  }
  Call& Value(const RValue& v) {
    RValue_CopyConstruct(Next(), &v);
    return *this;
  }
  RValue& Run() {
    const int32_t index = Function_FindBuiltIn(name_);
    EXPECT_GE(index, 0) << name_;
    std::vector<RValue*> pointers;
    for (int i = 0; i < count_; ++i) pointers.push_back(&args_[i]);
    RValue_Free(&result);
    RValue_InitUndefined(&result);
    result.flags = 0;
    return Function_CallByIndex(nullptr, nullptr, result, count_, index, pointers.data());
  }
  double RunReal() { return RValue_ToReal(&Run()); }

  RValue result{};
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

 private:
  RValue* Next() {
    RValue* v = &args_[static_cast<size_t>(count_++)];
    v->flags = 0;
    return v;
  }
  const char* name_;
  std::array<RValue, 12> args_{};
  int count_ = 0;
};

inline RValue* Slot(QnObjectBase* o, const char* name) {
  for (; o != nullptr; o = o->prototype) {
    if (RValue* slot = QnObjectBase_FindMemberByName(o, name)) return slot;
  }
  return nullptr;
}

inline void Set(QnObjectBase* o, const char* name, const RValue& v, int32_t index) {
  RValue* slot = Slot(o, name);
  ASSERT_NE(slot, nullptr) << name;
  Property_Set(slot, &v, o, index);
}

inline void SetReal(QnObjectBase* o, const char* name, double d, int32_t index = kWholeValueIndex) {
  RValue v;
  RValue_InitReal(&v, d);
  Set(o, name, v, index);
}

inline void SetObject(QnObjectBase* o, const char* name, QnObjectBase* item, int32_t index = kWholeValueIndex) {
  RValue v;
  RValue_InitObject(&v, item);
  Set(o, name, v, index);
  RValue_Free(&v);
}

// Writes a fresh script array of the objects to the property.
inline void SetArray(QnObjectBase* o, const char* name, std::initializer_list<QnObjectBase*> items) {
  RValue v{};
  RValue_InitUndefined(&v);
  int32_t k = static_cast<int32_t>(items.size());
  for (auto it = std::rbegin(items); it != std::rend(items); ++it) {
    RValue item;
    RValue_InitObject(&item, *it);
    Array_SetElement(&v, &item, nullptr, --k);
  }
  Set(o, name, v, kWholeValueIndex);
  RValue_Free(&v);
}

// An object the property holds (at index, or whole for kWholeValueIndex), read as compiled code
// reads it; null when it holds none.
inline QnObjectBase* ObjectAt(QnObjectBase* o, const char* name, int32_t index) {
  RValue out;
  RValue_InitUndefined(&out);
  out.flags = 0;
  Property_Get(&out, Slot(o, name), o, index);
  QnObjectBase* got = RValue_Kind(&out) == VALUE_OBJECT ? out.pObj : nullptr;
  RValue_Free(&out);
  return got;
}

// A game file holding these sequences, named "seq0", "seq1", ...
inline std::vector<uint8_t> BuildSequenceGame(std::vector<gamefile::SeqnSequence> sequences) {
  gamefile::GameFileWriter w;
  gamefile::Gen8Header h;
  h.rooms = {0};
  gamefile::WriteGEN8(w, h);
  std::vector<std::optional<gamefile::SeqnSequence>> slots;
  for (size_t i = 0; i < sequences.size(); ++i) {
    sequences[i].name = "seq" + std::to_string(i);
    slots.emplace_back(std::move(sequences[i]));
  }
  gamefile::WriteSEQN(w, slots);
  w.AddStringChunk();
  w.AddChunk("OBJT").U32(0);
  return w.Build();
}

inline int32_t GetArrayLength(QnObjectBase* o, const char* name) {
  RValue out;
  RValue_InitUndefined(&out);
  out.flags = 0;
  RValue* slot = Slot(o, name);
  if (slot == nullptr) return -1;
  Property_Get(&out, slot, o, kWholeValueIndex);
  const int32_t n = RValue_Kind(&out) == VALUE_ARRAY && out.pRefArray != nullptr ? out.pRefArray->length : -1;
  RValue_Free(&out);
  return n;
}

}  // namespace seq_test
