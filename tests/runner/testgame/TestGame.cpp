// The test game: a small game compiled ahead of time, linked with the engine and the runner's
// entry into the program vorlane_testgame, so that the runner's process tests can play a real game
// file from start to end. Its events are C++ functions in the link record's script table (the code
// id of each is its row); the built-ins they call are named in the record's function list, whose
// ids the loader fills. Each event first writes a "testgame: " trace line to standard output, so a
// test can tell whether any code ran.
//
// Code ids:
//   0  obj_end Create: traces its position, scale, alpha, blend and angle, then game_end(3)
//   1  obj_timer Create: alarm 0 set to 2 steps
//   2  obj_timer Alarm 0: an obj_end (object index 0) at (0, 0) depth 0, whose Create ends the game
//   3  room creation code: the trace only
//   4  instance creation code, 5 instance pre-creation code: the trace only
//   6  obj_goto Alarm 0: room_goto(1)
//   7  room creation code that fails: room_goto of a room that does not exist
//   8  obj_fault Create: on the script frame chain as compiled code is, calls the test built-in
//      testgame_fault, which reads through a null pointer (the crash handler's case)
//   9  obj_change Alarm 0: game_change("", "-game second.win"), which on success ends this process
//  10  obj_leak Create: leaves a block allocated that nothing names, then game_end(1): a game that
//      fails and leaks, for the sanitizer build's leak check
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <thread>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Link.h"
#include "Files/Code/Code_Operators.h"
#include "Files/Code/RValue.h"
#include "Files/Object/Instance.h"

namespace {

constexpr int32_t kEndObjectIndex = 0;
constexpr int32_t kAlarmSteps = 2;
constexpr int32_t kExitCode = 3;
constexpr int32_t kNextRoom = 1;
constexpr int32_t kMissingRoom = 99;
constexpr int32_t kFailureExitCode = 1;
constexpr size_t kLeakedBytes = 48;
constexpr uintptr_t kLeakMask = 0x5a5a5a5a5a5a5a5aull;

LinkNameRecord g_gameEnd = {"game_end", 0, 0};
LinkNameRecord g_instanceCreateDepth = {"instance_create_depth", 0, 0};
LinkNameRecord g_roomGoto = {"room_goto", 0, 0};
LinkNameRecord g_gameChange = {"game_change", 0, 0};
LinkNameRecord* g_functions[] = {&g_gameEnd, &g_instanceCreateDepth, &g_roomGoto, &g_gameChange, nullptr};
LinkNameRecord* g_variables[] = {nullptr};

void TestGame_Trace(const char* text) {
  printf("testgame: %s\n", text);
  fflush(stdout);
}

// Calls a built-in through its name record with number arguments, as compiled code does.
void TestGame_Call(QnObjectBase* self, QnObjectBase* other, const LinkNameRecord& function,
                   std::initializer_list<double> numbers) {
  constexpr size_t kMaxArgs = 4;
  RValue args[kMaxArgs];
  RValue* pointers[kMaxArgs];
  size_t n = 0;
  for (double d : numbers) {
    if (n == kMaxArgs) break;
    RValue_InitReal(&args[n], d);
    pointers[n] = &args[n];
    ++n;
  }
  RValue result;
  RValue_InitUndefined(&result);
  Function_CallByIndex(self, other, result, static_cast<int>(n), function.id, pointers);
  RValue_Free(&result);
}

void TestGame_EndCreate(QnObjectBase* self, QnObjectBase* other) {
  // What the room's record gave the instance, for the tests to compare.
  const CInstance* i = static_cast<const CInstance*>(self);
  char text[160];
  snprintf(text, sizeof text, "obj_end Create at %g,%g xscale %g yscale %g alpha %.3f blend %06x angle %g", i->x, i->y,
           i->image_xscale, i->image_yscale, i->image_alpha, static_cast<unsigned>(i->image_blend), i->image_angle);
  TestGame_Trace(text);
  TestGame_Call(self, other, g_gameEnd, {kExitCode});
}

void TestGame_TimerCreate(QnObjectBase* self, QnObjectBase*) {
  TestGame_Trace("obj_timer Create");
  static_cast<CInstance*>(self)->SetAlarm(0, kAlarmSteps);
}

void TestGame_TimerAlarm(QnObjectBase* self, QnObjectBase* other) {
  TestGame_Trace("obj_timer Alarm 0");
  TestGame_Call(self, other, g_instanceCreateDepth, {0, 0, 0, kEndObjectIndex});
}

void TestGame_GotoAlarm(QnObjectBase* self, QnObjectBase* other) {
  TestGame_Trace("obj_goto Alarm 0");
  TestGame_Call(self, other, g_roomGoto, {kNextRoom});
}

void TestGame_ChangeAlarm(QnObjectBase* self, QnObjectBase* other) {
  TestGame_Trace("obj_change Alarm 0");
  RValue args[2];
  RValue_InitStringCopy(&args[0], "");
  RValue_InitStringCopy(&args[1], "-game second.win");
  RValue* pointers[2] = {&args[0], &args[1]};
  RValue result;
  RValue_InitUndefined(&result);
  Function_CallByIndex(self, other, result, 2, g_gameChange.id, pointers);
  // Reached only when the new game could not be started.
  TestGame_Trace("game_change returned");
  RValue_Free(&result);
  RValue_Free(&args[0]);
  RValue_Free(&args[1]);
}

void TestGame_RoomCreation(QnObjectBase*, QnObjectBase*) { TestGame_Trace("room creation code"); }

void TestGame_FailingRoomCreation(QnObjectBase* self, QnObjectBase* other) {
  TestGame_Trace("failing room creation code");
  TestGame_Call(self, other, g_roomGoto, {kMissingRoom});
  TestGame_Trace("after the failure");
}
void TestGame_InstanceCreation(QnObjectBase*, QnObjectBase*) { TestGame_Trace("instance creation code"); }
void TestGame_InstancePreCreation(QnObjectBase*, QnObjectBase*) { TestGame_Trace("instance pre-creation code"); }

// Opaque to the compiler, so the read below is a real read of address 0.
int* volatile g_TestGameNowhere = nullptr;

// The undefined-behaviour checker must let the read fault, as a game's faulting built-in would.
__attribute__((no_sanitize("undefined"))) void TestGame_FaultBuiltin(RValue& result, QnObjectBase*, QnObjectBase*,
                                                                      int, RValue*) {
  RValue_InitReal(&result, *g_TestGameNowhere);
}

void TestGame_FaultCreate(QnObjectBase* self, QnObjectBase* other) {
  StackTraceNode frame{};
  StackTrace_Push(&frame, "vls_Object_obj_fault_Create_0");
  frame.line = 6;
  TestGame_Trace("obj_fault Create");
  // A built-in of the test game alone, added when first needed (compiled games name built-ins by
  // name, so an extra one at the end disturbs none).
  if (Function_FindBuiltIn("testgame_fault") < 0) Function_Add("testgame_fault", TestGame_FaultBuiltin, 0);
  RValue result;
  RValue_InitUndefined(&result);
  Function_CallByIndex(self, other, result, 0, Function_FindBuiltIn("testgame_fault"), nullptr);
  TestGame_Trace("after the fault");
  StackTrace_Pop(&frame);
}

// The leaked block's address, kept only scrambled. It is made on a thread that has ended before
// the leak check runs, so no stack or register still names it either.
volatile uintptr_t g_TestGameLeaked = 0;

void TestGame_LeakCreate(QnObjectBase* self, QnObjectBase* other) {
  TestGame_Trace("obj_leak Create");
  std::thread([] { g_TestGameLeaked = reinterpret_cast<uintptr_t>(malloc(kLeakedBytes)) ^ kLeakMask; }).join();
  TestGame_Call(self, other, g_gameEnd, {kFailureExitCode});
}

LinkScriptRow g_scripts[] = {
    {"vls_Object_obj_end_Create_0", reinterpret_cast<void*>(&TestGame_EndCreate), nullptr},
    {"vls_Object_obj_timer_Create_0", reinterpret_cast<void*>(&TestGame_TimerCreate), nullptr},
    {"vls_Object_obj_timer_Alarm_0", reinterpret_cast<void*>(&TestGame_TimerAlarm), nullptr},
    {"vls_Room_room_first_Create", reinterpret_cast<void*>(&TestGame_RoomCreation), nullptr},
    {"vls_RoomCC_room_first_inst_1", reinterpret_cast<void*>(&TestGame_InstanceCreation), nullptr},
    {"vls_RoomPreCC_room_first_inst_1", reinterpret_cast<void*>(&TestGame_InstancePreCreation), nullptr},
    {"vls_Object_obj_goto_Alarm_0", reinterpret_cast<void*>(&TestGame_GotoAlarm), nullptr},
    {"vls_Room_room_second_Create", reinterpret_cast<void*>(&TestGame_FailingRoomCreation), nullptr},
    {"vls_Object_obj_fault_Create_0", reinterpret_cast<void*>(&TestGame_FaultCreate), nullptr},
    {"vls_Object_obj_change_Alarm_0", reinterpret_cast<void*>(&TestGame_ChangeAlarm), nullptr},
    {"vls_Object_obj_leak_Create_0", reinterpret_cast<void*>(&TestGame_LeakCreate), nullptr},
};

}  // namespace

void CompiledGame_FillLinkRecord(CompiledLinkRecord* record) {
  *record = CompiledLinkRecord{};
  record->scriptRowCount = static_cast<int32_t>(sizeof g_scripts / sizeof g_scripts[0]);
  record->scripts = g_scripts;
  record->functions = g_functions;
  record->variables = g_variables;
}
