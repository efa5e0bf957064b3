// The test game of the access tests: its compiled functions, its link record and the fixture.
#include "AccessTestKit.h"

#include "Files/Object/Instance.h"
#include "Files/Run/LoadGame.h"
#include "tools/gamefile/Gen8Writer.h"
#include "tools/gamefile/ObjtWriter.h"

// The compiled game of this test program: it hands over whatever record the test prepared.
void CompiledGame_FillLinkRecord(CompiledLinkRecord* record) {
  // Without a prepared record the caller's record is left as it came. The copy is shallow: the
  // variable, function and script tables it points to stay shared with the fixture.
  if (access_test::g_testRecord != nullptr) *record = *access_test::g_testRecord;
}

namespace access_test {

CompiledLinkRecord* g_testRecord = nullptr;
LinkScriptRow g_rows[kRowCount];
LinkNameRecord g_rowNames[kRowCount];

GameNames& Names() {
  // One set of records serves the whole program, so ids written during one test are still there
  // for the next until SetUp resets them.
  static GameNames names;
  return names;
}

namespace {

// A compiled function's frame on the compiled code's chain.
class Frame {
 public:
  explicit Frame(const char* name) {
    // The new node links to the current head before becoming the head itself, so nested calls form
    // a chain with the innermost function first.
    node_ = StackTraceNode{*g_LinkStackTraceHead, name, 0};
    *g_LinkStackTraceHead = &node_;
  }
  // Restoring the previous head is right only if frames end in reverse order of creation, which
  // holds while each is a local of its function.
  ~Frame() { *g_LinkStackTraceHead = node_.previous; }

 private:
  StackTraceNode node_;
};

bool GetX(QnObjectBase* instance, int32_t, RValue* out) {
  // The cast is unchecked, so the object handed in must really be an instance and not a plain
  // struct.
  RValue_InitReal(out, static_cast<CInstance*>(instance)->x);
  out->flags = 0;
  return true;
}

bool SetX(QnObjectBase* instance, int32_t, RValue* value) {
  // The value is narrowed to float: 0.5 reads back exactly, 0.1 does not.
  static_cast<CInstance*>(instance)->x = static_cast<float>(RValue_RealOf(value));
  return true;
}

bool GetId(QnObjectBase* instance, int32_t, RValue* out) {
  RValue_InitReal(out, static_cast<CInstance*>(instance)->id);
  out->flags = 0;
  return true;
}

void PlusOne(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  RValue_SetReal(&result, 1.0 + (argc > 0 ? RValue_RealOf(&args[0]) : 0.0));
}

}  // namespace

// self.hp += argument0; return self.hp
RValue* vls_Script_add_hp(QnObjectBase* self, QnObjectBase*, RValue* result, int argc, RValue** args) {
  Frame frame("vls_Script_add_hp");
  Val hp;
  Variable_GetValue(self, Names().hp.id, kWholeValueIndex, &hp.v, false, false);
  // A missing hp, or one of another kind than real, counts as 0: the first call with 2 gives 2, a
  // second one 4.
  const double before = hp.Kind() == VALUE_REAL ? hp.Real() : 0.0;
  Val sum(before + (argc > 0 ? RValue_RealOf(args[0]) : 0.0));
  Variable_SetValue(self, Names().hp.id, kWholeValueIndex, &sum.v);
  RValue_SetReal(result, sum.Real());
  return result;
}

// return add_hp(argument0 * 2) through the script's id
RValue* vls_Script_call_add_hp(QnObjectBase* self, QnObjectBase* other, RValue* result, int argc, RValue** args) {
  Frame frame("vls_Script_call_add_hp");
  Val doubled(argc > 0 ? 2.0 * RValue_RealOf(args[0]) : 0.0);
  // The callee writes straight into this function's result. With hp unset and an argument of 3,
  // add_hp receives 6 and 6 is returned.
  Script_Call(g_rowNames[kRowAddHp].id, self, other, 1, result, &doubled.v);
  return result;
}

// global.score = 10; global.items[2] = 7
RValue* vls_GlobalScript_init(QnObjectBase*, QnObjectBase*, RValue* result, int, RValue**) {
  Frame frame("vls_GlobalScript_init");
  Val ten(10.0), seven(7.0);
  Variable_SetGlobal(Names().score.id, kWholeValueIndex, &ten.v);
  Variable_SetGlobal(Names().items.id, 2, &seven.v);
  return result;
}

// x += 1
void vls_Object_obj_a_Step_0(QnObjectBase* self, QnObjectBase*) {
  Frame frame("vls_Object_obj_a_Step_0");
  Val x;
  Variable_GetValue(self, Names().x.id, kWholeValueIndex, &x.v, false, false);
  Val moved(x.Real() + 1.0);
  Variable_SetValue(self, Names().x.id, kWholeValueIndex, &moved.v);
}

// function Point(h) constructor { hp = h }
RValue* vls_Script_Point(QnObjectBase* self, QnObjectBase*, RValue* result, int argc, RValue** args) {
  Frame frame("vls_Script_Point");
  // The static object is looked up by Point's script index, 5, not by its row, 4, because the
  // empty entry in the default list shifts the two apart.
  VM_CheckConstructorCall(self, Code_GetStaticObject(kScriptIdBase + kScriptPoint));
  if (argc > 0) Variable_SetValue(self, Names().hp.id, kWholeValueIndex, args[0]);
  return result;
}

std::vector<std::optional<gamefile::ScptScript>> AccessTest::DefaultScripts() {
  // Position in this list is the script index, and the number in each entry is the row. The empty
  // entry takes up index 3, so the event gets 4 and Point 5. Point's row also carries the top bit:
  // 0x80000004.
  return {
      gamefile::ScptScript{"vls_Script_add_hp", kRowAddHp},
      gamefile::ScptScript{"vls_Script_call_add_hp", kRowCallAddHp},
      gamefile::ScptScript{"vls_GlobalScript_init", kRowGlobalInit},
      std::nullopt,
      gamefile::ScptScript{"vls_Object_obj_a_Step_0", kRowEvent},
      gamefile::ScptScript{"vls_Script_Point", static_cast<int32_t>(0x80000000u | kRowPoint)},
  };
}

void AccessTest::SetUp() {
  InstancesTest::SetUp();
  Script_Free();
  Code_ResetStaticObjects();
  Function_FreeTable();
  Variable_BuiltIn_Free();
  Variable_InitNameTables(0, 0);
  Error_SetThrowEnabled(false);
  Variable_BuiltIn_Add("x", GetX, SetX);
  Variable_BuiltIn_Add("id", GetId, nullptr);
  // Taken after x and id are added, so both lie below the first global index.
  g_FirstGlobalBuiltInIndex = Variable_BuiltIn_Count();
  Function_Add("test_plus", PlusOne, 1);
  Variable_Global_Init();
  Script_RegisterChunkReaders();
  GameNames& n = Names();
  // The list ends in a null entry, hence the check. Going back to -1 drops ids left over from an
  // earlier test.
  for (LinkNameRecord* r : n.variables) {
    if (r != nullptr) r->id = -1;
  }
  // test_plus is the first function added to the emptied table; adding another before it would
  // break this id.
  n.plus.id = 0;
  const char* rowNames[kRowCount] = {"vls_Script_add_hp", "vls_Script_call_add_hp", "vls_GlobalScript_init",
                                     "vls_Object_obj_a_Step_0", "vls_Script_Point"};
  void* functions[kRowCount] = {reinterpret_cast<void*>(vls_Script_add_hp), reinterpret_cast<void*>(vls_Script_call_add_hp),
                                reinterpret_cast<void*>(vls_GlobalScript_init), reinterpret_cast<void*>(vls_Object_obj_a_Step_0),
                                reinterpret_cast<void*>(vls_Script_Point)};
  for (int32_t i = 0; i < kRowCount; ++i) {
    // Ids start out from the row number. For rows 0 to 2 that equals the default script index;
    // rows 3 and 4 sit one index higher in that list.
    g_rowNames[i] = LinkNameRecord{rowNames[i], kScriptIdBase + i, 0};
    g_rows[i] = LinkScriptRow{rowNames[i], functions[i], &g_rowNames[i]};
  }
  record_ = CompiledLinkRecord{};
  record_.userGlobalVariableCount = 3;
  record_.userInstanceVariableCount = 3;
  record_.scriptRowCount = kRowCount;
  record_.variables = n.variables;
  record_.functions = n.functions;
  record_.scripts = g_rows;
  record_.stackTraceHead = &compiledHead_;
}

void AccessTest::TearDown() {
  Error_SetThrowEnabled(false);
  Script_Free();
  Code_ResetStaticObjects();
  for (QnObjectBase* s : structs_) s->FreeObject(false);
  structs_.clear();
  // Null when the test never called LoadGame.
  if (g_GlobalObject != nullptr) g_GlobalObject->FreeObject(false);
  g_GlobalObject = nullptr;
  InstancesTest::TearDown();
  Function_FreeTable();
  Variable_BuiltIn_Free();
  Variable_Global_Free();
  // The record is a member of the fixture, so the pointer must not outlive it.
  g_testRecord = nullptr;
  g_FirstGlobalBuiltInIndex = 0;
}

void AccessTest::LoadGame(std::vector<std::optional<gamefile::ScptScript>> scripts, std::vector<int32_t> globalInit,
                          bool prepare) {
  // Must be set before the link step, which takes its record from here.
  g_testRecord = &record_;
  CompiledLink_Load();
  gamefile::GameFileWriter w;
  gamefile::Gen8Header h;
  h.version = 17;
  gamefile::WriteGEN8(w, h);
  w.AddChunk("CODE").U32(0);
  gamefile::WriteOBJT(w, {instances_test::Obj("obj_a"), instances_test::Obj("obj_b", 0), instances_test::Obj("obj_c")}, 17);
  gamefile::WriteSCPT(w, scripts);
  gamefile::WriteGLOB(w, globalInit);
  w.AddStringChunk();
  ASSERT_TRUE(LoadImage(w.Build()));
  // The global object has to exist before the scripts are prepared, since the global
  // initialisation writes score and items to it.
  g_GlobalObject = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  if (prepare) {
    ASSERT_TRUE(Script_Prepare());
  }
}

double AccessTest::MemberReal(QnObjectBase* object, int32_t id) {
  RValue* slot = object->FindOwnMember(id);
  // -12345 stands for both an absent member and one that is not a real.
  return slot != nullptr && RValue_Kind(slot) == VALUE_REAL ? slot->val : -12345.0;
}

QnObjectBase* AccessTest::NewStruct() {
  QnObjectBase* s = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  // TearDown frees what is listed here, so a test must not free the struct itself.
  structs_.push_back(s);
  return s;
}

}  // namespace access_test
