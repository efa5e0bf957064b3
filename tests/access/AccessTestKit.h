// Shared fixture of the variable-access, with, script-table and call-frame tests: a small
// compiled game (link record with variable, function and script-row names; compiled functions
// written in the tests) loaded with a game file holding objects, scripts and global
// initialisation, a room with instances, built-in variables x (settable) and id (read-only), and
// the global object.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Code_CallFrame.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Link.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Operators.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Code_VariableAccess.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/QnObject.h"
#include "Files/Script/Script_Table.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "instances/InstanceTestKit.h"
#include "tools/gamefile/ScptWriter.h"

namespace access_test {

// The record the test program's compiled game hands over (null: an empty record).
extern CompiledLinkRecord* g_testRecord;

// A value that releases itself.
struct Val {
  RValue v;
  Val() {
    RValue_InitUnset(&v);
    v.flags = 0;
  }
  explicit Val(double d) {
    RValue_InitReal(&v, d);
    v.flags = 0;
  }
  explicit Val(QnObjectBase* o) {
    RValue_InitObject(&v, o);
    v.flags = 0;
  }
  explicit Val(const char* text) {
    RValue_InitStringCopy(&v, text);
    v.flags = 0;
  }
  ~Val() { RValue_Free(&v); }
  Val(const Val&) = delete;
  Val& operator=(const Val&) = delete;
  uint32_t Kind() const { return RValue_Kind(&v); }
  double Real() const { return v.val; }
};

// Name records of the test game, read by the compiled functions of the tests at every use.
struct GameNames {
  LinkNameRecord hp{"hp", -1, 0};
  LinkNameRecord score{"score", -1, 0};
  LinkNameRecord items{"items", -1, 0};
  LinkNameRecord x{"x", -1, 0};
  LinkNameRecord id{"id", -1, 0};
  LinkNameRecord* variables[6] = {&hp, &score, &items, &x, &id, nullptr};
  LinkNameRecord plus{"test_plus", 0, 0};
  LinkNameRecord* functions[2] = {&plus, nullptr};
};
GameNames& Names();

// The compiled functions of the test game, in script-row order.
RValue* vls_Script_add_hp(QnObjectBase* self, QnObjectBase* other, RValue* result, int argc, RValue** args);
RValue* vls_Script_call_add_hp(QnObjectBase* self, QnObjectBase* other, RValue* result, int argc, RValue** args);
RValue* vls_GlobalScript_init(QnObjectBase* self, QnObjectBase* other, RValue* result, int argc, RValue** args);
void vls_Object_obj_a_Step_0(QnObjectBase* self, QnObjectBase* other);
RValue* vls_Script_Point(QnObjectBase* self, QnObjectBase* other, RValue* result, int argc, RValue** args);

// Rows: 0 add_hp, 1 call_add_hp, 2 the global initialisation, 3 an event, 4 a constructor.
constexpr int32_t kRowAddHp = 0;
constexpr int32_t kRowCallAddHp = 1;
constexpr int32_t kRowGlobalInit = 2;
constexpr int32_t kRowEvent = 3;
constexpr int32_t kRowPoint = 4;
constexpr int32_t kRowCount = 5;
// Point's index in the default script list (which leaves index 3 empty).
constexpr int32_t kScriptPoint = 5;

// The script table of the compiled game and the name records through which its code calls rows.
extern LinkScriptRow g_rows[kRowCount];
extern LinkNameRecord g_rowNames[kRowCount];

class AccessTest : public instances_test::InstancesTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Loads the test game: objects obj_a (0), obj_b (1, child of obj_a), obj_c (2); the script
  // table (one empty entry at index 3); the global initialisation block. Then the global object.
  // With prepare, the scripts are bound and the global initialisation has run.
  void LoadGame(std::vector<std::optional<gamefile::ScptScript>> scripts = DefaultScripts(),
                std::vector<int32_t> globalInit = {kRowGlobalInit}, bool prepare = true);
  static std::vector<std::optional<gamefile::ScptScript>> DefaultScripts();

  int32_t Id(const char* name) { return Variable_GetIdForName(name); }
  // The whole-variable read of an object's own member, unset when absent.
  double MemberReal(QnObjectBase* object, int32_t id);

  StackTraceNode* compiledHead_ = nullptr;
  CompiledLinkRecord record_{};
  std::vector<QnObjectBase*> structs_;
  QnObjectBase* NewStruct();
};

}  // namespace access_test
