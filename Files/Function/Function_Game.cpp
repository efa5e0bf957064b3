// Function_Game: the game family of built-ins and its registration (see the header).
#include "Files/Function/Function_Game.h"

#include "Files/Buffer/SaveGame.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/RValue.h"
#include "Files/Room/Room.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner.h"
#include "Platform/Timing.h"

namespace {

constexpr int64_t kMicrosPerMilli = 1000;

// Registration order of the family.
const GameFunctionRow kGameFunctionRows[] = {
    {"move_random", nullptr, 2},
    {"place_free", nullptr, 2},
    {"place_empty", nullptr, -1},
    {"place_meeting", nullptr, 3},
    {"place_snapped", nullptr, 2},
    {"move_snap", nullptr, 2},
    {"move_towards_point", nullptr, 3},
    {"move_contact_solid", nullptr, 2},
    {"move_contact_all", nullptr, 2},
    {"move_outside_solid", nullptr, 2},
    {"move_outside_all", nullptr, 2},
    {"move_and_collide", nullptr, -1},
    {"move_bounce_solid", nullptr, 1},
    {"move_bounce_all", nullptr, 1},
    {"move_wrap", nullptr, 3},
    {"motion_set", nullptr, 2},
    {"motion_add", nullptr, 2},
    {"distance_to_point", nullptr, 2},
    {"distance_to_object", nullptr, 1},
    {"sphere_is_visible", nullptr, 4},
    {"path_start", nullptr, 4},
    {"path_end", nullptr, 0},
    {"mp_linear_step", nullptr, 4},
    {"mp_linear_path", nullptr, 5},
    {"mp_linear_step_object", nullptr, 4},
    {"mp_linear_path_object", nullptr, 5},
    {"mp_potential_settings", nullptr, 4},
    {"mp_potential_step", nullptr, 4},
    {"mp_potential_path", nullptr, 6},
    {"mp_potential_step_object", nullptr, 4},
    {"mp_potential_path_object", nullptr, 6},
    {"mp_grid_create", nullptr, 6},
    {"mp_grid_destroy", nullptr, 1},
    {"mp_grid_clear_all", nullptr, 1},
    {"mp_grid_clear_cell", nullptr, 3},
    {"mp_grid_clear_rectangle", nullptr, 5},
    {"mp_grid_add_cell", nullptr, 3},
    {"mp_grid_get_cell", nullptr, 3},
    {"mp_grid_add_rectangle", nullptr, 5},
    {"mp_grid_add_instances", nullptr, 3},
    {"mp_grid_path", nullptr, 7},
    {"mp_grid_draw", nullptr, 1},
    {"mp_grid_to_ds_grid", nullptr, 1},
    {"collision_point", nullptr, 5},
    {"collision_point_list", nullptr, 7},
    {"collision_rectangle", nullptr, 7},
    {"collision_rectangle_list", nullptr, 9},
    {"collision_circle", nullptr, 6},
    {"collision_circle_list", nullptr, 8},
    {"collision_ellipse", nullptr, 7},
    {"collision_ellipse_list", nullptr, 9},
    {"collision_line", nullptr, 7},
    {"collision_line_list", nullptr, 9},
    {"instance_find", nullptr, 2},
    {"instance_exists", nullptr, 1},
    {"instance_number", nullptr, 1},
    {"instance_position", nullptr, 3},
    {"instance_position_list", nullptr, 4},
    {"instance_nearest", nullptr, 3},
    {"instance_furthest", nullptr, 3},
    {"instance_place", nullptr, 3},
    {"instance_place_list", nullptr, 5},
    {"instance_create_depth", nullptr, -1},
    {"instance_create_layer", nullptr, -1},
    {"instance_copy", nullptr, 1},
    {"instance_change", nullptr, 2},
    {"instance_destroy", nullptr, -1},
    {"position_empty", nullptr, 2},
    {"position_meeting", nullptr, 3},
    {"position_destroy", nullptr, 2},
    {"position_change", nullptr, 4},
    {"instance_id_get", nullptr, 1},
    {"instance_deactivate_all", nullptr, 1},
    {"instance_deactivate_object", nullptr, 1},
    {"instance_deactivate_region", nullptr, 6},
    {"instance_activate_all", nullptr, 0},
    {"instance_activate_object", nullptr, 1},
    {"instance_activate_region", nullptr, 5},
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
    // SEAM (game process): game_change gets its body with the game process start.
    {"game_change", nullptr, 2},
    {"sleep", F_Sleep, 1},
    {"scheduler_resolution_set", F_SchedulerResolutionSet, 1},
    {"scheduler_resolution_get", F_SchedulerResolutionGet, 0},
    {"point_in_rectangle", nullptr, 6},
    {"point_in_triangle", nullptr, 8},
    {"point_in_circle", nullptr, 5},
    {"rectangle_in_rectangle", nullptr, 8},
    {"rectangle_in_triangle", nullptr, 10},
    {"rectangle_in_circle", nullptr, 7},
};
static_assert(sizeof(kGameFunctionRows) / sizeof(kGameFunctionRows[0]) == kGameFunctionRowCount,
              "the game family has one row per built-in");

// A room argument: a room reference or a room index, range-checked against the room count.
int32_t Game_RoomArg(RValue* args, int n) { return QnGetRef(args, n, kRefTypeRoom, Room_Count(), nullptr, false, false); }

void Game_SetRoomResult(RValue& result, int32_t room) {
  RValue_Free(&result);
  if (room < 0) {
    RValue_SetReal(&result, -1.0);
    return;
  }
  result.v64 = RefValue_Make(kRefTypeRoom, room);
  result.flags = 0;
  result.kind = VALUE_REF;
}

}  // namespace

const GameFunctionRow* Game_FunctionRows() { return kGameFunctionRows; }

int32_t Game_RegisterFunctions() {
  int32_t registered = 0;
  for (const GameFunctionRow& row : kGameFunctionRows) {
    if (row.function == nullptr) continue;
    Function_Add(row.name, row.function, row.argCount);
    ++registered;
  }
  return registered;
}

// ---- Game ------------------------------------------------------------------------------------------

void Fast_game_end(int argc, RValue* args) {
  if (argc > 0) g_ExitCode = QnGetInt32(args, 0);
  if (Command_InGameEnd()) return;
  Command_GameEnd();
  g_ReleaseConsole->Output("###game_end###%d\n", g_ExitCode);
}

void Fast_game_restart(int, RValue*) { Command_GameRestart(); }

void F_GameEnd(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) { Fast_game_end(argc, args); }

void F_GameRestart(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) { Fast_game_restart(argc, args); }

// ---- Rooms -----------------------------------------------------------------------------------------

void F_RoomGoto(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) { Command_RoomGoto(Game_RoomArg(args, 0)); }

void F_RoomGotoNext(RValue&, QnObjectBase*, QnObjectBase*, int, RValue*) { Command_RoomGotoNext(); }

void F_RoomGotoPrevious(RValue&, QnObjectBase*, QnObjectBase*, int, RValue*) { Command_RoomGotoPrevious(); }

void F_RoomRestart(RValue&, QnObjectBase*, QnObjectBase*, int, RValue*) { Command_RoomGoto(Run_CurrentRoomIndex); }

void F_RoomNext(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  const int32_t room = Game_RoomArg(args, 0);
  Game_SetRoomResult(result, Room_Exists(room) ? RoomOrder_Next(room) : -1);
}

void F_RoomPrevious(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  const int32_t room = Game_RoomArg(args, 0);
  Game_SetRoomResult(result, Room_Exists(room) ? RoomOrder_Previous(room) : -1);
}

// ---- Timing ----------------------------------------------------------------------------------------

void F_Sleep(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  Timing_Sleep(static_cast<int64_t>(QnGetInt32(args, 0)) * kMicrosPerMilli, false);
}

void F_SchedulerResolutionSet(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  Timer_SetResolution(QnGetInt32(args, 0));
}

void F_SchedulerResolutionGet(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  RValue_SetReal(&result, Timer_GetResolution());
}
