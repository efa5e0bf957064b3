// obj_control: the game controller, one persistent instance for the whole run. It creates the
// player's shared health, block and coin values, holds the room grid position, places the player
// on the spawn marker of the side it came in from at each room start, shakes the view on hits and
// on death, and draws the heads-up display.
//
// Owns: the globals `playerHp`, `playerHpMax`, `playerBlock`, `playerBlockMax`, `coins`; the
// instance's shake, HUD animation and grid position values.
// Does not: keep room state itself (save_details and load_details do, on its maps).
// Threads: main thread only, inside the frame.
#include "Files/Object/Instance.h"
#include "game/World.h"

using namespace world_code;

namespace {

constexpr double kControlHpMax = 4;
constexpr double kControlBlockMax = 2;
constexpr double kControlShakeTime = 6;
constexpr int64_t kControlShakeAlarm = 1;
constexpr double kControlHudFrameStep = 0.2;
constexpr double kControlHeartsRest = 60;
constexpr double kControlBlockBarSize = 22;
constexpr double kControlYellow = 65535;
constexpr double kControlWhite = 16777215;

GValue Control_Camera(QnObjectBase* self) { return GameCode_GetIndexed(self, WV.view_camera, 0); }

// The view's top-left corner centred on the player and kept inside the room (x2 and y2 are not
// clamped themselves, so a room smaller than the view may give a negative corner).
void Control_CentredView(QnObjectBase* self, double* x1, double* y1) {
  const GValue player = World_Object(kWorldObjectPlayer);
  const GValue camera = Control_Camera(self);
  const double w = WFn(self, WF.camera_get_view_width, {camera}).Real();
  const double h = WFn(self, WF.camera_get_view_height, {camera}).Real();
  const double px = GameCode_GetOn(player, WV.x, self).Real();
  const double py = GameCode_GetOn(player, WV.y, self).Real();
  const double roomW = GameCode_GetReal(self, WV.room_width);
  const double roomH = GameCode_GetReal(self, WV.room_height);
  *x1 = px - w / 2;
  *y1 = py - h / 2;
  const double x2 = px + w / 2;
  const double y2 = py + h / 2;
  if (x2 > roomW) {
    *x1 -= x2 - roomW;
  } else if (*x1 < 0) {
    *x1 = 0;
  }
  if (y2 > roomH) {
    *y1 -= y2 - roomH;
  } else if (*y1 < 0) {
    *y1 = 0;
  }
}

double Control_Num(QnObjectBase* self, LinkNameRecord& name) { return GameCode_GetReal(self, name); }

}  // namespace

void vls_Object_obj_control_Create_0(QnObjectBase* self, QnObjectBase* other) {
  GameCodeFrame frame("vls_Object_obj_control_Create_0");
  RValue ignored;
  RValue_InitUndefined(&ignored);
  vls_Script_setup_rooms(self, other, &ignored, 0, nullptr);
  RValue_Free(&ignored);
  vls_Script_setup_saving(self, other, &ignored, 0, nullptr);
  RValue_Free(&ignored);
  GameCode_SetGlobal(WV.playerHpMax, kControlHpMax);
  GameCode_SetGlobal(WV.playerHp, WGlob(WV.playerHpMax));
  GameCode_SetGlobal(WV.playerBlockMax, kControlBlockMax);
  GameCode_SetGlobal(WV.playerBlock, kControlBlockMax);
  GameCode_SetGlobal(WV.coins, 0);
  WPut(self, WV.checkpointHp, WGlob(WV.playerHp));
  WPut(self, WV.checkpointCoins, WGlob(WV.coins));
  WPut(self, WV.coinIndex, 0);
  WPut(self, WV.animateHearts, GValue::Bool(true));
  WPut(self, WV.heartIndex, 0);
  WPut(self, WV.shake, 0);
  WPut(self, WV.shakeTime, kControlShakeTime);
  WPut(self, WV.shakeAlarm, GValue::Int64(kControlShakeAlarm));
  WPut(self, WV.roomY, 0);
  WPut(self, WV.roomX, 0);
  WPut(self, WV.roomYPrev, WGet(self, WV.roomY));
  WPut(self, WV.roomXPrev, WGet(self, WV.roomX));
}

void vls_Object_obj_control_Alarm_0(QnObjectBase* self, QnObjectBase*) {
  GameCodeFrame frame("vls_Object_obj_control_Alarm_0");
  WPut(self, WV.animateHearts, GValue::Bool(true));
}

// End of a shake: the view follows the player again, unless the player is dead (the shake then
// goes on until the game restarts).
void vls_Object_obj_control_Alarm_1(QnObjectBase* self, QnObjectBase*) {
  GameCodeFrame frame("vls_Object_obj_control_Alarm_1");
  const GValue player = World_Object(kWorldObjectPlayer);
  if (!WFn(self, WF.instance_exists, {player}).Truth()) return;
  if (GameCode_GetOn(player, WV.state, self).Eq(kWorldPlayerStateDead)) return;
  WPut(self, WV.shake, 0);
  const GValue camera = Control_Camera(self);
  WFn(self, WF.camera_set_view_target, {camera, player});
  double x1 = 0, y1 = 0;
  Control_CentredView(self, &x1, &y1);
  WFn(self, WF.camera_set_view_pos, {camera, x1, y1});
}

void vls_Object_obj_control_Step_0(QnObjectBase* self, QnObjectBase*) {
  GameCodeFrame frame("vls_Object_obj_control_Step_0");
  const double shake = Control_Num(self, WV.shake);
  if (!(shake > 0)) return;
  const GValue camera = Control_Camera(self);
  WFn(self, WF.camera_set_view_target, {camera, -1});
  double x1 = 0, y1 = 0;
  Control_CentredView(self, &x1, &y1);
  const double dx = WFn(self, WF.random_range, {-shake, shake}).Real();
  const double dy = WFn(self, WF.random_range, {-shake, shake}).Real();
  WFn(self, WF.camera_set_view_pos, {camera, x1 + dx, y1 + dy});
}

void vls_Object_obj_control_Other_4(QnObjectBase* self, QnObjectBase* other) {
  GameCodeFrame frame("vls_Object_obj_control_Other_4");
  RValue ignored;
  RValue_InitUndefined(&ignored);
  vls_Script_load_details(self, other, &ignored, 0, nullptr);
  RValue_Free(&ignored);
  const GValue markers = World_Object(kWorldObjectPlayerSpawn);
  const double roomW = Control_Num(self, WV.room_width);
  const double roomH = Control_Num(self, WV.room_height);
  GValue spawn = WFn(self, WF.instance_nearest, {0, roomH / 2, markers});
  if (Control_Num(self, WV.roomX) < Control_Num(self, WV.roomXPrev))
    spawn = WFn(self, WF.instance_nearest, {roomW, roomH / 2, markers});
  if (Control_Num(self, WV.roomY) < Control_Num(self, WV.roomYPrev))
    spawn = WFn(self, WF.instance_nearest, {roomW / 2, roomH, markers});
  if (Control_Num(self, WV.roomY) > Control_Num(self, WV.roomYPrev))
    spawn = WFn(self, WF.instance_nearest, {roomW / 2, 0, markers});
  const GValue x = GameCode_GetOn(spawn, WV.x, self);
  const GValue y = GameCode_GetOn(spawn, WV.y, self);
  CInstance* player = GameCode_Instance(World_Object(kWorldObjectPlayer));
  // A missing player reads as a script error, as the field write on a missing instance does.
  if (player == nullptr) {
    GameCode_GetOn(World_Object(kWorldObjectPlayer), WV.x, self);
  } else {
    WPut(player, WV.x, x);
    WPut(player, WV.y, y);
  }
  WFn(self, WF.instance_destroy, {markers});
}

// The HUD: bar background, health bar with its hearts animation, block bar, coin icon and count.
void vls_Object_obj_control_Draw_64(QnObjectBase* self, QnObjectBase*) {
  GameCodeFrame frame("vls_Object_obj_control_Draw_64");
  WFn(self, WF.draw_sprite, {kWorldSpriteBarBackground, 0, 16, 16});
  if (WGet(self, WV.animateHearts).Truth()) {
    WPut(self, WV.heartIndex, Control_Num(self, WV.heartIndex) + kControlHudFrameStep);
    if (Control_Num(self, WV.heartIndex) >= WFn(self, WF.sprite_get_number, {kWorldSpriteBarFill}).Real()) {
      WPut(self, WV.heartIndex, 0);
      WPut(self, WV.animateHearts, GValue::Bool(false));
      GameCode_SetIndexed(self, WV.alarm, 0, kControlHeartsRest);
    }
  }
  RValue args[11];
  RValue* argp[11];
  const GValue values[11] = {kWorldSpriteBarFill, WGet(self, WV.heartIndex), WGlob(WV.playerHp), WGlob(WV.playerHpMax),
                             17, 17, 1, 1, kControlWhite, 1, 0};
  for (int i = 0; i < 11; ++i) {
    RValue_CopyBits(&args[i], &values[i].v);
    argp[i] = &args[i];
  }
  RValue ignored;
  RValue_InitUndefined(&ignored);
  vls_Script_draw_gui_bar(self, self, &ignored, 11, argp);
  RValue_Free(&ignored);
  const double blockWidth = WGlob(WV.playerBlock).Real() / WGlob(WV.playerBlockMax).Real() * kControlBlockBarSize;
  WFn(self, WF.draw_sprite_part, {kWorldSpriteBlockBar, 0, 0, 0, blockWidth, kControlBlockBarSize, 144, 16});
  WFn(self, WF.draw_set_font, {kWorldFontGame});
  WPut(self, WV.coinIndex, Control_Num(self, WV.coinIndex) + kControlHudFrameStep);
  if (Control_Num(self, WV.coinIndex) >= WFn(self, WF.sprite_get_number, {kWorldSpriteCoinIcon}).Real())
    WPut(self, WV.coinIndex, 0);
  WFn(self, WF.draw_sprite, {kWorldSpriteCoinIcon, WGet(self, WV.coinIndex), 26, 69});
  WFn(self, WF.draw_set_colour, {kControlYellow});
  WFn(self, WF.draw_set_halign, {1});
  WFn(self, WF.draw_text, {54, 61, WFn(self, WF.string, {WGlob(WV.coins)})});
}
