// Code_Main: code objects and the code table (see the header).
#include "Files/Code/Code_Main.h"

#include <cstring>

#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Operators.h"
#include "Files/Code/Code_Utility.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectModel.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Script/Script_Table.h"
#include "Platform/MemoryManager.h"

namespace {

// Builds code objects from rows of the compiled game's script table and keeps them in two places:
// a growing array addressed by index and a linked list of live objects. Code_Add checks an id,
// constructs the object, which binds itself to its row and joins the list, and stores it in the
// next slot. CompiledLink_Load has to run first, because it supplies both the rows and the script
// count that sizes the array. Code_FreeTable deletes the objects, and each destructor takes its
// object off the list.
constexpr char kScriptPrefix[] = "vls_Script";
constexpr char kGlobalScriptPrefix[] = "vls_GlobalScript";

// A slot may hold null, so callers of Code_Get must check what they receive.
CCode** g_codeTable = nullptr;
int32_t g_codeTableCount = 0;
int32_t g_codeTableCapacity = 0;

bool Code_HasPrefix(const char* name, const char* prefix, size_t length) {
  return name != nullptr && strncmp(name, prefix, length) == 0;
}

}  // namespace

CCode* g_CodeList = nullptr;
int32_t g_CodeListCount = 0;

// Puts the object at the head, so the list runs from newest to oldest. Both constructors end here,
// which gives the destructor an initialised constantValue to release.
void CCode::JoinList() {
  RValue_InitUnset(&constantValue);
  constantValue.flags = 0;
  ready = 1;
  next = g_CodeList;
  g_CodeList = this;
  ++g_CodeListCount;
}

CCode::CCode() {
  sourceText = String_Empty();
  displayText = sourceText;
  JoinList();
}

CCode::CCode(int32_t codeId, int32_t flag) {
  const uint32_t id = static_cast<uint32_t>(codeId);
  // The constructor bit travels inside the id; it is stripped here so that the rest is the plain
  // row number.
  index = static_cast<int32_t>(id & ~kCodeIdConstructorBit);
  if (id & kCodeIdConstructorBit) codeFlags |= kCodeFlagConstructor;
  sourceText = String_Empty();
  displayText = sourceText;
  linkRow = CompiledLink_ScriptRow(index);
  if (linkRow != nullptr) {
    name = linkRow->name;
    // Subtracting 1 leaves out the terminator, so only the prefix is compared: a "vls_Object_..."
    // row gets 0.
    scriptFlag = (Code_HasPrefix(name, kScriptPrefix, sizeof kScriptPrefix - 1) ||
                  Code_HasPrefix(name, kGlobalScriptPrefix, sizeof kGlobalScriptPrefix - 1))
                     ? 1
                     : 0;
  } else if (CompiledLink_ScriptRowCount() > 0) {
    // Compiled code would read the row past the table's end; the object runs nothing instead.
    g_ReleaseConsole->Output("Code id %d is outside the compiled game's script table (%d rows)\n", index,
                             CompiledLink_ScriptRowCount());
  }
  kind = flag + 1;
  JoinList();
}

CCode::~CCode() {
  RValue_Free(&constantValue);
  if (!keepLinked) {
    // Walking the address of each link lets the head and a middle entry be unlinked by the same
    // assignment.
    for (CCode** link = &g_CodeList; *link != nullptr; link = &(*link)->next) {
      if (*link == this) {
        *link = next;
        break;
      }
    }
  }
  --g_CodeListCount;
  // Compiled code objects carry no bytecode; the interpreter's buffers are the debugger's own.
}

bool Code_IdInLinkRecord(int32_t codeId) {
  return CompiledLink_ScriptRow(static_cast<int32_t>(static_cast<uint32_t>(codeId) & ~kCodeIdConstructorBit)) != nullptr;
}

int32_t Code_Add(int32_t codeId, int32_t flag) {
  if (g_codeTableCount + 1 > g_codeTableCapacity) {
    // Grows by about half: 10 becomes 31 / 2 = 15, and 1 becomes 2. From 0 the formula gives 0, so
    // the first allocation takes the script count instead; if that is 0 too, nothing is stored.
    int32_t capacity = (3 * g_codeTableCapacity + 1) / 2;
    if (capacity == 0) capacity = g_ScriptCount;
    if (capacity > g_codeTableCapacity) {
      g_codeTable = static_cast<CCode**>(VL_REALLOC(g_codeTable, sizeof(CCode*) * static_cast<size_t>(capacity)));
      g_codeTableCapacity = capacity;
    }
  }
  if (g_codeTable == nullptr || g_codeTableCount >= g_codeTableCapacity) return 0;
  CCode* code = nullptr;
  // An id of -1 or one without a row still uses up a slot, left null, so later indices keep step
  // with the calls.
  if (codeId != -1) {
    if (Code_IdInLinkRecord(codeId)) {
      code = new CCode(codeId, flag);
    } else {
      g_ReleaseConsole->Output("Code id %d is outside the compiled game's script table (%d rows)\n", codeId,
                               CompiledLink_ScriptRowCount());
    }
  }
  g_codeTable[g_codeTableCount] = code;
  return g_codeTableCount++;
}

CCode* Code_Get(int32_t index) {
  if (index < 0 || index >= g_codeTableCount) return nullptr;
  return g_codeTable[index];
}

int32_t Code_TableCount() { return g_codeTableCount; }

void Code_FreeTable() {
  for (int32_t i = 0; i < g_codeTableCount; ++i) delete g_codeTable[i];
  VL_FREE(g_codeTable);
  g_codeTable = nullptr;
  g_codeTableCount = 0;
  g_codeTableCapacity = 0;
}

QnObjectBase* Code_NewMethodObject() {
  QnObjectBase* prototype = Struct_CreatePrototype();
  QnObjectBase* object = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  object->flags |= kObjectExtensible;
  object->className = "[[Method]]";
  object->getOwnProperty = JS_DefaultGetOwnProperty;
  object->prototype = prototype;
  // The barrier follows the store, telling the collector that object now refers to prototype.
  GC_WriteBarrier(object, prototype);
  GC_AddRoot(object);
  return object;
}

// Passes no arguments on; Code_ExecuteOrError differs only in forwarding argc and args.
bool Code_ExecuteOrReport(QnObjectBase* self, QnObjectBase* other, CCode* code, RValue* result, int flag) {
  return Code_RunCode(self, other, code, result, flag);
}

bool Code_ExecuteOrError(QnObjectBase* self, QnObjectBase* other, CCode* code, RValue* result, int flag, int argc,
                         RValue* args) {
  return Code_RunCode(self, other, code, result, flag, argc, args);
}
