// obj_ai_control: the AI controller object: builds the room's planning grid from the walls, sets
// the enemies' global switches at game start, draws the help line, toggles the debug view (T) and
// restarts the room (R).
#include <cmath>

#include "Files/Code/Code_Args.h"
#include "game/Enemy.h"

using namespace enemy_code;

namespace {

constexpr double kControlCellSize = 48;
constexpr double kControlAhead = 3;
constexpr double kControlMaxTurn = 30;
constexpr double kControlTurnStep = 10;
constexpr double kControlHelpX = 16;
constexpr double kControlHelpAbove = 32;
constexpr double kControlWhite = 16777215;

}  // namespace

ENEMY_EVENT(obj_ai_control_Create_0) {
  GameCodeFrame frame("vls_Object_obj_ai_control_Create_0");
  (void)other;
  GameCode_SetGlobal(V.cellSize, kControlCellSize);
  const double cell = Glob(V.cellSize).Real();
  // Only whole cells count: a room 1000 wide gives floor(1000 / 48) = 20 columns, and the last 40
  // pixels lie outside the grid.
  const double columns = std::floor(Num(self, V.room_width) / cell);
  const double rows = std::floor(Num(self, V.room_height) / cell);
  GameCode_SetGlobal(V.aiGrid, Fn(self, F.mp_grid_create, {0, 0, columns, rows, cell, cell}));
  // The false asks for bounding boxes instead of precise shapes. The walls are read once here, so
  // one that appears or moves later leaves the grid as it was.
  Fn(self, F.mp_grid_add_instances,
     {Glob(V.aiGrid), GValue::Ref(kRefTypeObject, kEnemyObjectWall), B(false)});
}

// Runs at game start, not at room start, so a restart with R keeps the debug view as it was.
ENEMY_EVENT(obj_ai_control_Other_2) {
  GameCodeFrame frame("vls_Object_obj_ai_control_Other_2");
  (void)other;
  Fn(self, F.randomise, {});
  GameCode_SetGlobal(V.debug, B(false));
  GameCode_SetGlobal(V.spritesType, I(1));
  GameCode_SetGlobal(V.aiAhead, kControlAhead);
  // Reads aiAhead back from the global, so that must be set first. A mover turns at most 30
  // degrees a step and tries directions 10 degrees apart.
  Fn(self, F.mp_potential_settings, {kControlMaxTurn, kControlTurnStep, Glob(V.aiAhead), B(false)});
  GameCode_SetGlobal(V.prunePaths, B(true));
}

ENEMY_EVENT(obj_ai_control_Draw_64) {
  GameCodeFrame frame("vls_Object_obj_ai_control_Draw_64");
  (void)other;
  Fn(self, F.draw_set_halign, {0});
  Fn(self, F.draw_set_colour, {kControlWhite});
  const GValue camera = GameCode_GetIndexed(self, V.view_camera, 0);
  const double y = FnNum(self, F.view_get_hport, {camera}) - kControlHelpAbove;
  Fn(self, F.draw_text, {kControlHelpX, y, GValue::Text("T = Toggle Debug | R = Room respawn")});
}

ENEMY_EVENT(obj_ai_control_KeyPress_84) {
  GameCodeFrame frame("vls_Object_obj_ai_control_KeyPress_84");
  (void)self, (void)other;
  GameCode_SetGlobal(V.debug, B(!Glob(V.debug).Truth()));
}

ENEMY_EVENT(obj_ai_control_KeyPress_82) {
  GameCodeFrame frame("vls_Object_obj_ai_control_KeyPress_82");
  (void)other;
  Fn(self, F.show_debug_message, {GValue::Text("restarted")});
  Fn(self, F.room_restart, {});
}

// The runtime does not free a planning grid with the room, and Create overwrites the global with a
// new one, so without this event each restart would leak a grid.
ENEMY_EVENT(obj_ai_control_CleanUp_0) {
  GameCodeFrame frame("vls_Object_obj_ai_control_CleanUp_0");
  (void)other;
  Fn(self, F.mp_grid_destroy, {Glob(V.aiGrid)});
}
