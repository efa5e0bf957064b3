// Code_InternalFunctions: registration of the internal built-ins (see the header).
//
// The order is part of the interface: the table below is registered top to bottom.
#include "Files/Code/Code_InternalFunctions.h"

#include <cstdint>

#include "Files/Code/Code_Constructor.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/ObjectModel.h"

namespace {

// Appends one registry entry per table row through Function_Add. Entries are numbered in the order
// they are added, so a row's place in the table decides its index relative to the other rows.
struct InternalFunctionRow {
  const char* name;
  BuiltinFunction function;
  int32_t argCount;
};

// Inserting, removing or moving a row shifts the index of each row after it. Rows may share a
// body: "$FAIL", "$ERROR", "ERROR" and "testFailed" all run F_JS_Fail, yet each has its own index.
const InternalFunctionRow kInternalFunctions[] = {
    {"@@NewVLSObject@@", F_NewVLSObject, 0},
    {"@@NewVLSArray@@", F_NewVLSArray, 0},
    {"@@This@@", F_JS_This, 0},
    {"@@Global@@", F_JS_Global, 0},
    {"@@try_hook@@", F_TryHook, 2},
    {"@@try_unhook@@", F_TryUnhook, 0},
    {"@@throw@@", F_Throw, 1},
    {"@@finish_catch@@", F_FinishCatch, 0},
    {"@@finish_finally@@", F_FinishFinally, 0},
    {"$PRINT", F_JS_Print, 1},
    {"$FAIL", F_JS_Fail, 1},
    {"$ERROR", F_JS_Fail, 1},
    {"ERROR", F_JS_Fail, 1},
    {"testFailed", F_JS_Fail, 1},
    {"@@typeof@@", F_TypeOf, 1},
    {"@@new@@", F_New, 1},
    {"@@delete@@", F_JS_Delete, 1},
    {"exception_unhandled_handler", F_ExceptionUnhandledHandler, 1},
    {"@@instanceof@@", F_InstanceOf, 2},
    {"@@Null@@", F_JS_Null, 0},
    {"@@NullObject@@", F_JS_NullObject, 0},
    {"@@Other@@", F_JS_Other, 0},
    {"@@GetInstance@@", F_JS_GetInstance, 1},
    {"@@GlobalScope@@", F_JS_Global, 0},
    {"@@NewObject@@", F_JS_NewObject, 0},
    {"@@NewProperty@@", F_JS_NewProperty, 0},
    {"@@CopyStatic@@", F_CopyStatic, 1},
    {"@@SetStatic@@", F_SetStatic, 1},
};

}  // namespace

// A second run without Function_FreeTable in between would append the whole table again, report
// each name as a duplicate and map the names to the later entries.
void Code_RegisterInternalFunctions() {
  for (const InternalFunctionRow& row : kInternalFunctions) Function_Add(row.name, row.function, row.argCount);
}
