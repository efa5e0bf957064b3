// Code_Main: code objects, the engine's handle on every script, event, global-initialisation block
// and room or layer creation code, and the code table that holds creation code by index.
//
// A code object points at its row of the compiled game's script table (Code_Link). This program
// runs compiled code: every code object the engine makes takes the compiled branch, and bytecode
// reaches the interpreter only from the development tool's debugger, which builds its own
// buffers; the game file's code entries are not made into code objects.
//
// Owns: the global list of every code object (newest first, with its count), the code table (a
// growable array of code-object pointers, entries may be null), and the shared prototype of the
// static-variable objects of functions.
// Does not: run code itself (Code_RunCode does), own the link rows (the compiled game does) or the
// line-table buffer (the debug symbols do).
// Threads: main thread only.
//
// Invariant: a code object with a link row names a row inside the loaded script table; a code id
// outside it is refused when the object is made, and the object then runs nothing.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Link.h"
#include "Files/Code/RValue.h"

class VMBuffer;

// Code object kinds: 1 and 2 run code, 3 is a constant.
constexpr int32_t kCodeKindEvent = 1;
constexpr int32_t kCodeKindScript = 2;
constexpr int32_t kCodeKindConstant = 3;

// Code ids with bit 31 set name constructors; the index is the id with the bit cleared.
constexpr uint32_t kCodeIdConstructorBit = 0x80000000u;
constexpr int32_t kCodeFlagConstructor = static_cast<int32_t>(0x80000000u);

// Compiled entry points: scripts take arguments and give a result, events take self and other.
using EventFunction = void (*)(QnObjectBase* self, QnObjectBase* other);

class CCode {
 public:
  // A code object with no code (its fields are set by the caller).
  CCode();
  // The code object of a code id: for compiled code its row of the script table. Kind becomes
  // flag + 1; the object joins the global list.
  CCode(int32_t codeId, int32_t flag);
  CCode(const CCode&) = delete;
  CCode& operator=(const CCode&) = delete;
  // Leaves the global list unless keepLinked is set.
  virtual ~CCode();

  CCode* next = nullptr;             // global list of every code object
  int32_t kind = kCodeKindEvent;
  uint8_t ready = 0;
  const char* sourceText = nullptr;  // the debug symbols' source text, else the empty text
  RValue constantValue;              // what a constant code object gives
  VMBuffer* bytecode = nullptr;      // interpreter code; null for compiled code
  VMBuffer* lineTable = nullptr;     // debug symbols' line words; not owned
  const char* displayText = nullptr;
  const char* name = nullptr;
  int32_t index = 0;                 // code id with bit 31 cleared; compiled: the script table row
  LinkScriptRow* linkRow = nullptr;  // compiled code only
  uint8_t keepLinked = 0;
  int32_t scriptFlag = 0;            // compiled code: 1 when the entry has the script signature
  int32_t localsCount = 0;           // interpreter code only
  int32_t argCount = 0;              // interpreter code only
  int32_t codeFlags = 0;             // bit 31: a constructor; bits 0-2: the entry's code flags
  QnObjectBase* staticObject = nullptr;  // the function's static variables, made on first use

 private:
  void JoinList();
};

// Head and member count of the global list of code objects.
extern CCode* g_CodeList;
extern int32_t g_CodeListCount;

// Whether a code id names a row of the loaded script table.
bool Code_IdInLinkRecord(int32_t codeId);

// Appends a code object for the id to the code table and returns its index. A code id of -1, or
// one outside the compiled game's script table (reported), gives a null entry. Grows the table to
// (3 x capacity + 1) / 2, or to the script count when that gives 0; with no room at all it adds
// nothing and returns 0.
int32_t Code_Add(int32_t codeId, int32_t flag);
// The code object at a code-table index, null out of range.
CCode* Code_Get(int32_t index);
int32_t Code_TableCount();
// Deletes every code object of the code table and empties it.
void Code_FreeTable();

// A new object for a function's static variables: an empty, extensible struct of class
// "[[Method]]" on the shared struct prototype, a collector root for the rest of the run.
QnObjectBase* Code_NewMethodObject();

// Runs a code object through Code_RunCode and answers its result: global initialisation, room
// and instance creation code and events use the first, script calls of interpreter code the
// second.
bool Code_ExecuteOrReport(QnObjectBase* self, QnObjectBase* other, CCode* code, RValue* result, int flag);
bool Code_ExecuteOrError(QnObjectBase* self, QnObjectBase* other, CCode* code, RValue* result, int flag, int argc,
                         RValue* args);
