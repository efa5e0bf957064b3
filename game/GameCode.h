// GameCode: the small toolkit that the game's compiled scripts are written on: an owning script
// value, variable and built-in access through the link record's name records, element access into
// the arrays that variables hold, and calls of function values.
//
// Owns: nothing but the helpers; every name record belongs to the compiled script file that names
// it. A record the loader has not patched (id below 0) is resolved by name at its first use, so the
// scripts also run where no link pass ran over them (the engine's tests load games without one).
// Does not: keep state between calls, or check what the game's own scripts do not check: wrong
// kinds reach the built-ins and the variable access, which report them as script errors.
// Threads: main thread only, inside the frame, like all script code.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "Files/Code/Code_Link.h"
#include "Files/Code/Code_Operators.h"
#include "Files/Code/RValue.h"

class QnObjectBase;
class CInstance;

// A script value that owns what it holds (strings, arrays, structs keep their counts).
class GValue {
 public:
  GValue() {
    RValue_InitUndefined(&v);
    v.flags = 0;
  }
  GValue(double d) {  // NOLINT(google-explicit-constructor): numbers read as script numbers
    RValue_InitReal(&v, d);
    v.flags = 0;
  }
  GValue(int d) : GValue(static_cast<double>(d)) {}  // NOLINT(google-explicit-constructor)
  static GValue Int64(int64_t i);
  static GValue Bool(bool b);
  static GValue Text(const char* text);
  static GValue Ref(int32_t typeId, int32_t index);
  GValue(const GValue& o) { RValue_CopyConstruct(&v, &o.v); }
  GValue(GValue&& o) noexcept {
    RValue_CopyBits(&v, &o.v);
    RValue_InitUndefined(&o.v);
  }
  GValue& operator=(const GValue& o) {
    if (this != &o) RValue_Assign(&v, &o.v);
    return *this;
  }
  GValue& operator=(GValue&& o) noexcept {
    if (this != &o) {
      RValue_FreeNoExcept(&v);
      RValue_CopyBits(&v, &o.v);
      RValue_InitUndefined(&o.v);
    }
    return *this;
  }
  ~GValue() { RValue_FreeNoExcept(&v); }
  // Takes over a value that a call produced (the source becomes undefined).
  static GValue Take(RValue* source);

  uint32_t Kind() const { return RValue_Kind(&v); }
  double Real() const { return RValue_RealOf(&v); }
  bool Truth() const { return RValue_TruthOf(&v); }
  int32_t Int() const { return RValue_Int32Of(&v); }
  bool IsUndefined() const { return Kind() == VALUE_UNDEFINED || Kind() == VALUE_UNSET; }
  // The script comparisons: numbers within 1e-05 are equal; orderings with undefined are false.
  bool Eq(const GValue& o) const;
  bool Eq(double d) const { return Eq(GValue(d)); }
  bool Ne(double d) const { return !Eq(d); }

  RValue v;
};

// ---- Names ---------------------------------------------------------------------------------------

// The id of a variable record (a built-in slot or a user id), resolved on first use when unpatched.
int32_t GameCode_VariableId(LinkNameRecord& record);
// The built-in table index of a function record, resolved on first use when unpatched.
int32_t GameCode_FunctionIndex(LinkNameRecord& record);
// Forgets every resolution made on first use (the name tables were made again).
void GameCode_ForgetResolutions();

// ---- Variables -----------------------------------------------------------------------------------

// self.name (a built-in variable through its getter, else the member or a prototype's).
GValue GameCode_Get(QnObjectBase* self, LinkNameRecord& name);
double GameCode_GetReal(QnObjectBase* self, LinkNameRecord& name);
void GameCode_Set(QnObjectBase* self, LinkNameRecord& name, const GValue& value);
// self.name[index] for the built-in arrays (alarm).
GValue GameCode_GetIndexed(QnObjectBase* self, LinkNameRecord& name, int32_t index);
void GameCode_SetIndexed(QnObjectBase* self, LinkNameRecord& name, int32_t index, const GValue& value);
// target.name for an object index, instance or other target value (the engine picks the instance).
GValue GameCode_GetOn(const GValue& target, LinkNameRecord& name, QnObjectBase* self);
GValue GameCode_GetGlobal(LinkNameRecord& name);
void GameCode_SetGlobal(LinkNameRecord& name, const GValue& value);
// Whether self has its own member of that name.
bool GameCode_Has(QnObjectBase* self, LinkNameRecord& name);

// self.name[row][column] = value, making the outer array and the row as needed. Each record made,
// un-shared or written is reported to the collector against the object that holds it (self, the
// outer array, the row), as every store must be.
void GameCode_SetElement2(QnObjectBase* self, LinkNameRecord& name, int32_t row, int32_t column, const GValue& value);
// value[index]: reports "trying to index variable that is not an array" or the bounds error and
// answers undefined (false in ok) when the report does not throw.
GValue GameCode_Element(const GValue& array, int32_t index, bool* ok = nullptr);

// ---- Calls ---------------------------------------------------------------------------------------

// A built-in through its name record.
GValue GameCode_Call(QnObjectBase* self, QnObjectBase* other, LinkNameRecord& function,
                     std::initializer_list<GValue> args);
// A function value (method, script reference or function index) with self and other.
GValue GameCode_CallValue(QnObjectBase* self, QnObjectBase* other, const GValue& function,
                          std::initializer_list<GValue> args);
// Argument n of a compiled script, undefined when not passed.
GValue GameCode_Arg(int argc, RValue** args, int n);

// The instance a value names (an instance reference or id, or the first instance of an object
// index), null when none.
CInstance* GameCode_Instance(const GValue& value);
// A value that names the instance.
GValue GameCode_InstanceValue(CInstance* instance);

// Makes an object the collector's top root for the life of the guard: stores made meanwhile are
// reported against it. A write through a slot pointer (GetArrayForWrite) must name the object
// that holds the slot; a young collection nested in an old cycle finds what was stored only
// through that object, and frees it while held when another one was named.
class GameCodeRoot {
 public:
  explicit GameCodeRoot(QnObjectBase* holder);
  ~GameCodeRoot();
  GameCodeRoot(const GameCodeRoot&) = delete;
  GameCodeRoot& operator=(const GameCodeRoot&) = delete;
};

// A compiled function's frame on the compiled code's call-frame chain, for error reports.
class GameCodeFrame {
 public:
  explicit GameCodeFrame(const char* name);
  ~GameCodeFrame();
  GameCodeFrame(const GameCodeFrame&) = delete;
  GameCodeFrame& operator=(const GameCodeFrame&) = delete;

 private:
  StackTraceNode node_;
};
