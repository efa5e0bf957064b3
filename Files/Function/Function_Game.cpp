// Function_Game: the game family of built-ins and its registration (see the header).
#include "Files/Function/Function_Game.h"

#include "Files/Run/GameProcess.h"

#include "Files/Buffer/SaveGame.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_Collision.h"
#include "Files/Function/Function_InstanceActivation.h"
#include "Files/Function/Function_Motion.h"
#include "Files/Room/Room.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner.h"
#include "Platform/Timing.h"

namespace {

// Registers the game family of built-ins from one ordered table and implements those that end,
// restart or switch the game, change rooms, sleep and handle the timer resolution. Registration
// walks the table once and gives each row either its function or a not-available entry. The bodies
// here are thin: they read the script's arguments, hand over to a command, the room order or the
// timing layer, and write a result only where there is something to answer. The two built-ins that
// answer a room share one helper, so a script sees either a room reference or the number -1.
constexpr int64_t kMicrosPerMilli = 1000;

// Registration order of the family.
const GameFunctionRow kGameFunctionRows[] = {
    {"move_random", F_MoveRandom, 2},
    {"place_free", F_PlaceFree, 2},
    {"place_empty", F_PlaceEmpty, -1},
    {"place_meeting", F_PlaceMeeting, 3},
    {"place_snapped", F_PlaceSnapped, 2},
    {"move_snap", F_MoveSnap, 2},
    {"move_towards_point", F_MoveTowardsPoint, 3},
    {"move_contact_solid", F_MoveContactSolid, 2},
    {"move_contact_all", F_MoveContactAll, 2},
    {"move_outside_solid", F_MoveOutsideSolid, 2},
    {"move_outside_all", F_MoveOutsideAll, 2},
    {"move_and_collide", F_MoveAndCollide, -1},
    {"move_bounce_solid", F_MoveBounceSolid, 1},
    {"move_bounce_all", F_MoveBounceAll, 1},
    {"move_wrap", F_MoveWrap, 3},
    {"motion_set", F_MotionSet, 2},
    {"motion_add", F_MotionAdd, 2},
    {"distance_to_point", F_DistanceToPoint, 2},
    {"distance_to_object", F_DistanceToObject, 1},
    {"sphere_is_visible", F_SphereIsVisible, 4},
    {"path_start", F_PathStart, 4},
    {"path_end", F_PathEnd, 0},
    {"mp_linear_step", F_MpLinearStep, 4},
    {"mp_linear_path", F_MpLinearPath, 5},
    {"mp_linear_step_object", F_MpLinearStepObject, 4},
    {"mp_linear_path_object", F_MpLinearPathObject, 5},
    {"mp_potential_settings", F_MpPotentialSettings, 4},
    {"mp_potential_step", F_MpPotentialStep, 4},
    {"mp_potential_path", F_MpPotentialPath, 6},
    {"mp_potential_step_object", F_MpPotentialStepObject, 4},
    {"mp_potential_path_object", F_MpPotentialPathObject, 6},
    {"mp_grid_create", F_MpGridCreate, 6},
    {"mp_grid_destroy", F_MpGridDestroy, 1},
    {"mp_grid_clear_all", F_MpGridClearAll, 1},
    {"mp_grid_clear_cell", F_MpGridClearCell, 3},
    {"mp_grid_clear_rectangle", F_MpGridClearRectangle, 5},
    {"mp_grid_add_cell", F_MpGridAddCell, 3},
    {"mp_grid_get_cell", F_MpGridGetCell, 3},
    {"mp_grid_add_rectangle", F_MpGridAddRectangle, 5},
    {"mp_grid_add_instances", F_MpGridAddInstances, 3},
    {"mp_grid_path", F_MpGridPath, 7},
    {"mp_grid_draw", F_MpGridDraw, 1},
    {"mp_grid_to_ds_grid", F_MpGridToDsGrid, 1},
    {"collision_point", F_CollisionPoint, 5},
    {"collision_point_list", F_CollisionPointList, 7},
    {"collision_rectangle", F_CollisionRectangle, 7},
    {"collision_rectangle_list", F_CollisionRectangleList, 9},
    {"collision_circle", F_CollisionCircle, 6},
    {"collision_circle_list", F_CollisionCircleList, 8},
    {"collision_ellipse", F_CollisionEllipse, 7},
    {"collision_ellipse_list", F_CollisionEllipseList, 9},
    {"collision_line", F_CollisionLine, 7},
    {"collision_line_list", F_CollisionLineList, 9},
    {"instance_find", F_InstanceFind, 2},
    {"instance_exists", F_InstanceExists, 1},
    {"instance_number", F_InstanceNumber, 1},
    {"instance_position", F_InstancePosition, 3},
    {"instance_position_list", F_InstancePositionList, 4},
    {"instance_nearest", F_InstanceNearest, 3},
    {"instance_furthest", F_InstanceFurthest, 3},
    {"instance_place", F_InstancePlace, 3},
    {"instance_place_list", F_InstancePlaceList, 5},
    {"instance_create_depth", nullptr, -1},
    {"instance_create_layer", nullptr, -1},
    {"instance_copy", F_InstanceCopy, 1},
    {"instance_change", nullptr, 2},
    {"instance_destroy", nullptr, -1},
    {"position_empty", F_PositionEmpty, 2},
    {"position_meeting", F_PositionMeeting, 3},
    {"position_destroy", nullptr, 2},
    {"position_change", nullptr, 4},
    {"instance_id_get", F_InstanceIdGet, 1},
    {"instance_deactivate_all", F_InstanceDeactivateAll, 1},
    {"instance_deactivate_object", F_InstanceDeactivateObject, 1},
    {"instance_deactivate_region", F_InstanceDeactivateRegion, 6},
    {"instance_activate_all", F_InstanceActivateAll, 0},
    {"instance_activate_object", F_InstanceActivateObject, 1},
    {"instance_activate_region", F_InstanceActivateRegion, 5},
    {"room_goto", F_RoomGoto, 1},
    {"room_goto_previous", F_RoomGotoPrevious, 0},
    {"room_goto_next", F_RoomGotoNext, 0},
    {"room_previous", F_RoomPrevious, 1},
    {"room_next", F_RoomNext, 1},
    {"room_restart", F_RoomRestart, 0},
    {"game_end", F_GameEnd, -1},
    {"game_restart", F_GameRestart, 0},
    {"game_load", F_GameLoad, 1},
    {"game_save", F_GameSave, 1},
    {"game_save_buffer", F_GameSaveBuffer, 1},
    {"game_load_buffer", F_GameLoadBuffer, 1},
    {"game_change", F_GameChange, 2},
    {"sleep", F_Sleep, 1},
    {"scheduler_resolution_set", F_SchedulerResolutionSet, 1},
    {"scheduler_resolution_get", F_SchedulerResolutionGet, 0},
    {"point_in_rectangle", F_PointInRectangle, 6},
    {"point_in_triangle", F_PointInTriangle, 8},
    {"point_in_circle", F_PointInCircle, 5},
    {"rectangle_in_rectangle", F_RectangleInRectangle, 8},
    {"rectangle_in_triangle", F_RectangleInTriangle, 10},
    {"rectangle_in_circle", F_RectangleInCircle, 7},
};
// The pointer from Game_FunctionRows carries no length, so a caller has to read exactly
// kGameFunctionRowCount rows. Adding or removing a row without changing the header's constant
// stops the build here, instead of letting such a reader stop short or run past the end.
static_assert(sizeof(kGameFunctionRows) / sizeof(kGameFunctionRows[0]) == kGameFunctionRowCount,
              "the game family has one row per built-in");

// A room argument: a room reference or a room index. The index is not checked here: a room that
// does not exist is each built-in's own answer (room_goto's report and abort, room_next's -1).
int32_t Game_RoomArg(RValue* args, int n) { return QnGetRef(args, n, kRefTypeRoom, Room_Count(), nullptr, true, false); }

// Turns a room index into a script value. A negative index becomes the real number -1 and any
// other index becomes a room reference, so 4 gives a reference to room 4 while -1 and -100 both
// give -1. Existence is not tested here; the callers do that first.
void Game_SetRoomResult(RValue& result, int32_t room) {
  // This has to come before the writes below: they overwrite the fields directly, so a value the
  // result still held would be lost without being released.
  RValue_Free(&result);
  if (room < 0) {
    RValue_SetReal(&result, -1.0);
    return;
  }
  // The payload alone does not say what it is. The kind set below marks these 64 bits as a
  // reference rather than a number.
  result.v64 = RefValue_Make(kRefTypeRoom, room);
  result.flags = 0;
  result.kind = VALUE_REF;
}

}  // namespace

// The table has static storage, so the pointer stays valid for the whole run and is not the
// caller's to free.
const GameFunctionRow* Game_FunctionRows() { return kGameFunctionRows; }

// Registers the rows strictly in table order, so moving a row changes the order of registration.
// The answer counts both kinds of row and therefore equals kGameFunctionRowCount.
int32_t Game_RegisterFunctions() {
  int32_t registered = 0;
  for (const GameFunctionRow& row : kGameFunctionRows) {
    // A row without a body is not skipped. It is registered under its name and argument count, so
    // its place in the order is kept and there is an entry for the instance family to take over.
    if (row.function == nullptr) {
      Function_AddNotAvailable(row.name, row.argCount);
    } else {
      Function_Add(row.name, row.function, row.argCount);
    }
    ++registered;
  }
  return registered;
}

// ---- Game ------------------------------------------------------------------------------------------

void Fast_game_end(int argc, RValue* args) {
  // The exit code is stored before the test below, so a call made while the game is already ending
  // can still change it. Without an argument the code keeps the value it had.
  if (argc > 0) g_ExitCode = QnGetInt32(args, 0);
  // A repeated call stops here, so the end command is not issued again and the marker line is not
  // printed a second time for the same ending.
  if (Command_InGameEnd()) return;
  Command_GameEnd();
  g_ReleaseConsole->Output("###game_end###%d\n", g_ExitCode);
}

// Takes no arguments into account; the registered built-in forwards here, so both ways of calling
// behave alike.
void Fast_game_restart(int, RValue*) { Command_GameRestart(); }

void F_GameEnd(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) { Fast_game_end(argc, args); }

// game_change(working folder, parameters): on success this process ends inside the call.
void F_GameChange(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  // A missing argument becomes an empty string. The two locals own the text, which keeps the c_str
  // pointers valid during the call below. Note the order: the script gives the folder first, while
  // StartGameProcess takes the parameters before the folder.
  const std::string folder = argc > 0 ? QnGetString(args, 0) : "";
  const std::string parameters = argc > 1 ? QnGetString(args, 1) : "";
  StartGameProcess("", parameters.c_str(), folder.c_str());
}

void F_GameRestart(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) { Fast_game_restart(argc, args); }

// ---- Rooms -----------------------------------------------------------------------------------------

void F_RoomGoto(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) { Command_RoomGoto(Game_RoomArg(args, 0)); }

void F_RoomGotoNext(RValue&, QnObjectBase*, QnObjectBase*, int, RValue*) { Command_RoomGotoNext(); }

void F_RoomGotoPrevious(RValue&, QnObjectBase*, QnObjectBase*, int, RValue*) { Command_RoomGotoPrevious(); }

// A restart is an ordinary change to the room that is already current, sent through the same
// command as room_goto.
void F_RoomRestart(RValue&, QnObjectBase*, QnObjectBase*, int, RValue*) { Command_RoomGoto(Run_CurrentRoomIndex); }

void F_RoomNext(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  const int32_t room = Game_RoomArg(args, 0);
  // Game_RoomArg lets an unknown index through, so existence is tested before the room order is
  // asked. A negative answer from RoomOrder_Next ends as -1 in the same way as a missing room.
  Game_SetRoomResult(result, Room_Exists(room) ? RoomOrder_Next(room) : -1);
}

void F_RoomPrevious(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  const int32_t room = Game_RoomArg(args, 0);
  // Mirrors room_next with the order walked backwards, including the -1 for a room that does not
  // exist.
  Game_SetRoomResult(result, Room_Exists(room) ? RoomOrder_Previous(room) : -1);
}

// ---- Timing ----------------------------------------------------------------------------------------

void F_Sleep(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  // The argument is in milliseconds and is widened before the multiplication. In 32 bits, 3000000
  // ms (50 minutes) times 1000 would overflow; in 64 bits it gives 3000000000 microseconds.
  Timing_Sleep(static_cast<int64_t>(QnGetInt32(args, 0)) * kMicrosPerMilli, false);
}

void F_SchedulerResolutionSet(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  // The number is passed on as read, with no range check at this level.
  Timer_SetResolution(QnGetInt32(args, 0));
}

void F_SchedulerResolutionGet(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  RValue_SetReal(&result, Timer_GetResolution());
}
