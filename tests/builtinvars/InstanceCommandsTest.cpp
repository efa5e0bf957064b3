// Instance creation, change and destruction through the built-ins and commands: Create runs with
// the new instance as self after the creation struct's members are written, Destroy and Clean Up
// run once and the room removes the instance at its sweep, instance_change runs the old object's
// Destroy and Clean Up and the new object's Pre Create and Create.
#include <string>

#include "BuiltinVarsTestKit.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Function/Function_Game.h"
#include "Files/Function/Function_Instance.h"
#include "Files/Run/Run_PendingChanges.h"

namespace {

using builtinvars_test::BuiltinVarsTest;
using instances_test::Obj;

// The result of a built-in call: an instance id, or a value of another kind.
struct CallResult {
  uint32_t kind;
  int32_t id;
};

// A built-in called with real arguments (and one object argument when given).
CallResult Call(BuiltinFunction f, QnObjectBase* self, std::vector<double> reals, QnObjectBase* object = nullptr) {
  std::vector<RValue> args(reals.size() + (object != nullptr ? 1 : 0));
  for (size_t n = 0; n < reals.size(); ++n) RValue_InitReal(&args[n], reals[n]);
  if (object != nullptr) RValue_InitObject(&args.back(), object);
  RValue result;
  RValue_InitUndefined(&result);
  f(result, self, self, static_cast<int>(args.size()), args.data());
  const CallResult r{RValue_Kind(&result), static_cast<int32_t>(static_cast<uint32_t>(result.v64))};
  RValue_Free(&result);
  return r;
}

int32_t IdOf(const CallResult& result) { return result.id; }

TEST_F(BuiltinVarsTest, CreateDepthRunsPreCreateThenCreateOnTheNewInstanceAfterTheStruct) {
  std::vector<std::string> order;
  CInstance* createSelf = nullptr;
  double xInCreate = 0.0;
  const int32_t preCreate = Code([&](CInstance*, QnObjectBase*) { order.push_back("pre create"); });
  const int32_t create = Code([&](CInstance* self, QnObjectBase*) {
    order.push_back("create");
    createSelf = self;
    xInCreate = Read(self, "x");
  });
  StartGame({Obj("obj_a", -1, {{kEventPreCreate, 0, preCreate}, {kEventCreate, 0, create}})});
  Room();
  QnObjectBase* vars = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  vars->AddReal(Slot("x"), 50.0, 7);
  const int32_t hp = Variable_FindOrAddByName("hp");
  vars->AddReal(hp, 3.0, 7);
  CallResult result = Call(F_InstanceCreateDepth, nullptr, {5, 6, -10, 0}, vars);
  ASSERT_EQ(result.kind, VALUE_REF);
  CInstance* made = InstanceIdMap_Find(IdOf(result));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(createSelf, made);
  EXPECT_EQ(order, (std::vector<std::string>{"pre create", "create"}));
  EXPECT_EQ(xInCreate, 50.0);  // the struct's x went through the setter before Create
  EXPECT_FLOAT_EQ(made->y, 6.0f);
  EXPECT_FLOAT_EQ(made->depth, -10.0f);
  EXPECT_NE(made->instFlags & kInstanceCreated, 0u);
  ASSERT_NE(made->FindOwnMember(hp), nullptr);
  EXPECT_EQ(made->FindOwnMember(hp)->val, 3.0);
  EXPECT_EQ(room_->activeLast, made);
  vars->FreeObject(false);
}

TEST_F(BuiltinVarsTest, CreationStructMethodsEndUpBoundToTheNewInstance) {
  StartGame({Obj("obj_a")});
  Room();
  QnObjectBase* vars = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  auto* method = new CScriptRef();
  CScriptRef_SetBoundSelf(method, vars);
  const int32_t greet = Variable_FindOrAddByName("greet");
  vars->AddObject(greet, method, 7);
  CInstance* made = Command_CreateInstanceDepth(0, 0, 0, 0, nullptr, vars);
  ASSERT_NE(made, nullptr);
  CScriptRef* own = RValue_GetFunctionObject(made->FindOwnMember(greet));
  ASSERT_NE(own, nullptr);
  EXPECT_NE(own, method);  // a method of its own, made from the same function
  EXPECT_EQ(own->boundSelf.pObj, made);
  EXPECT_EQ(method->boundSelf.pObj, made);  // the struct's method follows as well
  vars->FreeObject(false);
}

// While a room change is pending the depth form still writes the struct and marks the instance
// created though its Create is refused: destroying it runs the Clean Up that frees what it holds.
TEST_F(BuiltinVarsTest, WhileARoomChangeIsPendingTheDepthFormCopiesAndMarksAndOwesCleanUp) {
  StartGame({Obj("obj_a", -1, {{kEventCreate, 0, Logs("create")}, {kEventCleanUp, 0, Logs("clean up")}})});
  Room();
  QnObjectBase* vars = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  const int32_t hp = Variable_FindOrAddByName("hp");
  vars->AddReal(hp, 9.0, 7);
  Call(F_RoomGoto, nullptr, {0});
  ASSERT_TRUE(Run_RoomChangePending());
  const CallResult result = Call(F_InstanceCreateDepth, nullptr, {0, 0, 0, 0}, vars);
  CInstance* made = InstanceIdMap_Find(IdOf(result));
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(log_.empty());
  ASSERT_NE(made->FindOwnMember(hp), nullptr);
  Call(F_InstanceDestroy, nullptr, {static_cast<double>(made->id)});
  EXPECT_EQ(log_, (std::vector<std::string>{"clean up"}));
  Run_PendingRoom = kPendingRoomNone;
  vars->FreeObject(false);
}

// The layer forms put the instance on the named or numbered layer at the layer's depth; while a
// room change is pending, Pre Create is refused and so are the struct, the created mark and Create.
TEST_F(BuiltinVarsTest, CreateLayerPlacesOnTheLayerAndStopsWhenPreCreateIsRefused) {
  StartGame({Obj("obj_a", -1, {{kEventCreate, 0, Logs("create")}})});
  Room();
  CLayer* layer = CLayerManager::AddLayer(room_, 250, "Things", kLayerTypeRoom);
  QnObjectBase* vars = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  const int32_t hp = Variable_FindOrAddByName("hp");
  vars->AddReal(hp, 4.0, 7);
  CInstance* byName = Command_CreateInstanceLayerName(0, 1, 2, "THINGS", nullptr, vars);
  ASSERT_NE(byName, nullptr);
  CInstance* byId = Command_CreateInstanceLayer(0, 3, 4, layer->id, nullptr, nullptr);
  ASSERT_NE(byId, nullptr);
  for (CInstance* made : {byName, byId}) {
    EXPECT_EQ(made->layer, layer->id);
    EXPECT_NE(made->instFlags & kInstanceOnLayer, 0u);
    EXPECT_FLOAT_EQ(made->depth, 250.0f);
    EXPECT_NE(made->instFlags & kInstanceCreated, 0u);
  }
  EXPECT_EQ(log_, (std::vector<std::string>{"create", "create"}));
  ASSERT_NE(byName->FindOwnMember(hp), nullptr);
  EXPECT_EQ(CLayerManager::GetLayerIDOfInstance(room_, byId->id), layer->id);

  Run_PendingRoom = 0;
  CInstance* refused = Command_CreateInstanceLayer(0, 0, 0, layer->id, nullptr, vars);
  Run_PendingRoom = kPendingRoomNone;
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->layer, layer->id);
  EXPECT_EQ(refused->instFlags & kInstanceCreated, 0u);
  EXPECT_EQ(refused->FindOwnMember(hp), nullptr);
  EXPECT_EQ(log_.size(), 2u);
  vars->FreeObject(false);
}

TEST_F(BuiltinVarsTest, CreationReportsMissingObjectsAndLayers) {
  StartGame({Obj("obj_a")});
  Room();
  CallResult result = Call(F_InstanceCreateDepth, nullptr, {0, 0, 0, 7});
  EXPECT_EQ(Error_LastMessage(), "Creating instance for non-existing object: 7");
  EXPECT_EQ(IdOf(result), -1);  // the depth form's failure is -1, the layer form's noone
  result = Call(F_InstanceCreateLayer, nullptr, {0, 0, 3, 0});
  EXPECT_EQ(Error_LastMessage(), "instance_create_layer :: specified layer (3) does not exist");
  EXPECT_EQ(IdOf(result), kNoOneInstance);
  EXPECT_EQ(room_->activeCount, 0);
}

// A short call names the built-in and answers the reference with id -1; a fifth argument that is
// no struct is reported, passes nothing, and the instance is made all the same.
TEST_F(BuiltinVarsTest, CreationReportsShortCallsByNameAndAFifthArgumentThatIsNoStruct) {
  StartGame({Obj("obj_a")});
  Room();
  CLayer* layer = CLayerManager::AddLayer(room_, 0, "Things", kLayerTypeRoom);
  const struct {
    BuiltinFunction f;
    const char* name;
  } forms[] = {{F_InstanceCreateDepth, "instance_create_depth"}, {F_InstanceCreateLayer, "instance_create_layer"}};
  for (const auto& form : forms) {
    Error_ClearLast();
    const CallResult result = Call(form.f, nullptr, {0, 0, 0});
    EXPECT_EQ(Error_LastMessage(), std::string("Insufficient arguments for ") + form.name);
    EXPECT_EQ(result.kind, VALUE_REF) << form.name;
    EXPECT_EQ(IdOf(result), -1) << form.name;
  }
  EXPECT_EQ(room_->activeCount, 0);

  const struct {
    const char* what;
    void (*init)(RValue*);
    const char* message;
  } fifths[] = {
      {"a number", [](RValue* v) { RValue_InitReal(v, 3); }, "argument 5 needs to be a struct"},
      {"a text", [](RValue* v) { RValue_InitStringCopy(v, "hp"); }, "argument 5 needs to be a struct"},
      {"undefined", [](RValue* v) { RValue_InitUndefined(v); }, ""},
  };
  int32_t made = 0;
  for (const auto& fifth : fifths) {
    for (const auto& form : forms) {
      RValue args[5];
      RValue_InitReal(&args[0], 1);
      RValue_InitReal(&args[1], 2);
      if (form.f == F_InstanceCreateLayer) RValue_InitStringCopy(&args[2], layer->name);
      else RValue_InitReal(&args[2], 0);
      RValue_InitReal(&args[3], 0);
      fifth.init(&args[4]);
      RValue result;
      RValue_InitUndefined(&result);
      Error_ClearLast();
      form.f(result, nullptr, nullptr, 5, args);
      EXPECT_EQ(Error_LastMessage(), fifth.message) << form.name << " with " << fifth.what;
      CInstance* instance = InstanceIdMap_Find(static_cast<int32_t>(static_cast<uint32_t>(result.v64)));
      ASSERT_NE(instance, nullptr) << form.name << " with " << fifth.what;
      EXPECT_EQ(++made, room_->activeCount);
      RValue_Free(&result);
      for (RValue& a : args) RValue_Free(&a);
    }
  }
}

TEST_F(BuiltinVarsTest, DestroyRunsDestroyAndCleanUpOnceAndTheSweepRemovesTheInstance) {
  const int32_t destroy = Logs("destroy");
  const int32_t cleanUp = Logs("clean up");
  StartGame({Obj("obj_a", -1, {{kEventDestroy, 0, destroy}, {kEventCleanUp, 0, cleanUp}})});
  CInstance* i = Create(0);
  Call(F_InstanceDestroy, i, {});
  Call(F_InstanceDestroy, i, {});
  EXPECT_EQ(log_, (std::vector<std::string>{"destroy", "clean up"}));
  EXPECT_NE(i->instFlags & kInstanceDestroyed, 0u);
  EXPECT_EQ(g_InstanceUnsweptDestructions, 1);
  EXPECT_EQ(room_->activeFirst, i);  // still listed until the sweep
  room_->RemoveDestroyedInstances();
  EXPECT_EQ(room_->activeCount, 0);
  EXPECT_EQ(InstanceIdMap_Find(i->id), nullptr);
}

TEST_F(BuiltinVarsTest, DestroyWithoutTheEventRunsOnlyCleanUp) {
  StartGame({Obj("obj_a", -1, {{kEventDestroy, 0, Logs("destroy")}, {kEventCleanUp, 0, Logs("clean up")}})});
  CInstance* a = Create(0);
  CInstance* b = Create(0);
  Call(F_InstanceDestroy, nullptr, {static_cast<double>(a->id), 0});
  EXPECT_EQ(log_, (std::vector<std::string>{"clean up"}));
  Call(F_InstanceDestroy, nullptr, {0});  // every instance of the object; a is already gone
  EXPECT_EQ(log_, (std::vector<std::string>{"clean up", "destroy", "clean up"}));
  EXPECT_NE(b->instFlags & kInstanceDestroyed, 0u);
}

TEST_F(BuiltinVarsTest, InstanceChangeRunsTheOldEndAndTheNewStart) {
  StartGame({Obj("obj_a", -1, {{kEventDestroy, 0, Logs("a destroy")}, {kEventCleanUp, 0, Logs("a clean up")}}),
             Obj("obj_b", -1, {{kEventPreCreate, 0, Logs("b pre create")}, {kEventCreate, 0, Logs("b create")}})});
  CInstance* i = Create(0);
  const int32_t id = i->id;
  Call(F_InstanceChange, i, {0, 1});  // its own object: nothing
  EXPECT_TRUE(log_.empty());
  Call(F_InstanceChange, i, {1, 1});
  EXPECT_EQ(log_, (std::vector<std::string>{"a destroy", "a clean up", "b pre create", "b create"}));
  EXPECT_EQ(i->object_index, 1);
  EXPECT_EQ(i->id, id);
  FlushPendingChanges();
  EXPECT_EQ(Object_Find(1)->ownInstances.count, 1);
  EXPECT_EQ(Object_Find(0)->ownInstances.count, 0);
}

TEST_F(BuiltinVarsTest, InstanceChangeAfterDestroyStartedSkipsTheOldEnd) {
  StartGame({Obj("obj_a", -1, {{kEventDestroy, 0, Logs("a destroy")}}),
             Obj("obj_b", -1, {{kEventCreate, 0, Logs("b create")}})});
  CInstance* i = Create(0);
  i->instFlags |= kInstanceDestroyStarted;
  Command_InstanceChange(i, 1, true);
  EXPECT_EQ(log_, (std::vector<std::string>{"b create"}));
  log_.clear();
  Command_InstanceChange(i, 0, false);  // without events nothing runs
  EXPECT_TRUE(log_.empty());
  Command_InstanceChange(i, 9, true);
  EXPECT_EQ(Error_LastMessage(), "Asking to change into non-existing object: 9");
  EXPECT_EQ(i->object_index, 0);
}

TEST_F(BuiltinVarsTest, PositionDestroyTakesOnlyInstancesAtThePoint) {
  CSprite box;
  box.width = 10;
  box.height = 10;
  box.bbox = {0.0f, 0.0f, 9.0f, 9.0f};
  CSprite* table[] = {&box};
  Sprite_SetTable(table, 1);
  gamefile::ObjtObject o = Obj("obj_a", -1, {{kEventDestroy, 0, Logs("destroy")}});
  o.spriteWord = 0;
  StartGame({o});
  CInstance* near = Create(0, 0, 0);
  CInstance* far = Create(0, 100, 100);
  Command_PositionDestroy(50, 50);
  EXPECT_TRUE(log_.empty());
  Command_PositionDestroy(5, 5);
  EXPECT_EQ(log_, (std::vector<std::string>{"destroy"}));
  EXPECT_NE(near->instFlags & kInstanceDestroyed, 0u);
  EXPECT_EQ(far->instFlags & kInstanceDestroyed, 0u);
}

}  // namespace
