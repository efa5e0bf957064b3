// obj_player Draw and Outside Room: the dash trail, the player with its hurt flash, the health bar
// and dash-ready icon above it and, in debug mode, the attack's hit box; and the walk out of the
// room into the neighbouring room of the grid, saving the room left.
//
// Does not: leave the hurt flash in the instance (the blend is put back before the event ends).
// Threads: main thread only, inside the frame.
#include <string>

#include "game/Enemy.h"
#include "game/World.h"

using namespace world_code;

namespace {

// Draws the player back to front and handles the walk off the room's edge. The Draw event lays the
// dash ghosts under the sprite, then puts the bars, the icon and the debug box over it, reading
// the player's variables and the global hp. The exit event works through the controller's grid
// coordinates: it saves, records the cell being left, shifts a coordinate, and builds the target
// room's name from the result. That order matters, because each stage reads what the one before it
// left in the controller.
constexpr int64_t kDrawStateLight = 2;
constexpr int64_t kDrawStateHeavy = 3;
constexpr int64_t kDrawStateDash = 4;
constexpr int64_t kDrawStateDead = 7;
constexpr int32_t kDrawDashDelaySlot = 3;
constexpr double kDrawWhite = 16777215;
constexpr double kDrawSilver = 12632256;
constexpr double kDrawShadowAlpha = 0.35;
constexpr double kDrawBarAbove = 14;
constexpr double kDrawBarHeightScale = 0.3;
constexpr int32_t kDrawFacingLeft = 2;
constexpr int32_t kDrawFacingRight = 4;

// Each entry of dashShadows holds a frame, an x and a y. Sprite, scale and angle come from the
// player as it is now, so older ghosts change with it.
void Draw_Shadows(QnObjectBase* self) {
  const GValue shadows = WGet(self, WV.dashShadows);
  const int32_t n = WFn(self, WF.array_length, {shadows}).Int();
  // Halfway between white (255 per channel) and silver (192) is a light grey of about 223.
  const GValue tint = WFn(self, WF.merge_colour, {kDrawWhite, kDrawSilver, 0.5});
  for (int32_t i = 0; i < n; ++i) {
    const GValue shadow = GameCode_Element(shadows, i);
    WFn(self, WF.draw_sprite_ext,
        {WGet(self, WV.sprite_index), GameCode_Element(shadow, 0), GameCode_Element(shadow, 1),
         GameCode_Element(shadow, 2), WGet(self, WV.image_xscale), WGet(self, WV.image_yscale),
         WGet(self, WV.image_angle), tint, kDrawShadowAlpha});
  }
}

// Picks the box and angle by the same rules as StepAttackHits; change both together or the drawn
// box no longer matches the tested one.
void Draw_DebugHitBox(QnObjectBase* self) {
  const GValue state = WGet(self, WV.state);
  if (!WGlob(WV.debug).Truth() || !(state.Eq(kDrawStateLight) || state.Eq(kDrawStateHeavy))) return;
  int32_t d = kDrawFacingRight;
  if (WGet(self, WV.isLeftRight).Truth()) {
    if (WGet(self, WV.spriteDir).Eq(kDrawFacingLeft) || WGet(self, WV.image_xscale).Eq(-1)) d = kDrawFacingLeft;
  } else {
    d = WGet(self, WV.spriteDir).Int();
  }
  const GValue box = GameCode_Element(WGet(self, WV.attacks), state.Int());
  World_Run(vls_Script_draw_rectangle_rotated, self,
            {WGet(self, WV.x), WGet(self, WV.y), GameCode_Element(box, 0), GameCode_Element(box, 1),
             GameCode_Element(box, 2), GameCode_Element(box, 3), GameCode_Element(WGet(self, WV.attackDir), d),
             GValue::Bool(true)});
}

// The row comes first in the name: roomY 2 and roomX 3 give "roo_23".
void Exit_GoToGridRoom(QnObjectBase* self) {
  const GValue control = World_Object(kWorldObjectControl);
  const GValue name = GameCode_GetOn(control, WV.roomY, self);
  const GValue column = GameCode_GetOn(control, WV.roomX, self);
  const GValue rowText = WFn(self, WF.string, {name});
  const GValue columnText = WFn(self, WF.string, {column});
  const std::string roomName =
      std::string("roo_") + RValue_StringOrEmpty(&rowText.v) + RValue_StringOrEmpty(&columnText.v);
  WFn(self, WF.room_goto, {WFn(self, WF.asset_get_index, {GValue::Text(roomName.c_str())})});
}

// The new coordinate is stored before the jump because Exit_GoToGridRoom reads it back from the
// controller.
void Exit_Step(QnObjectBase* self, LinkNameRecord& axis, double by) {
  const double at = GameCode_GetOn(World_Object(kWorldObjectControl), axis, self).Real();
  World_SetOn(self, kWorldObjectControl, axis, at + by);
  Exit_GoToGridRoom(self);
}

}  // namespace

void vls_Object_obj_player_Draw_0(QnObjectBase* self, QnObjectBase*) {
  GameCodeFrame frame("vls_Object_obj_player_Draw_0");
  if (WGet(self, WV.state).Eq(kDrawStateDash)) Draw_Shadows(self);
  const GValue blend = WGet(self, WV.image_blend);
  const GValue flash = WGet(self, WV.hurtFlashCol);
  // The flash shows only while the alarm slot named by hurtAlarm is running; -1 as the colour
  // means no flash.
  if (GameCode_GetIndexed(self, WV.alarm, WGet(self, WV.hurtAlarm).Int()).Real() > 0 && !flash.Eq(-1) &&
      !WGet(self, WV.state).Eq(kDrawStateDead))
    WPut(self, WV.image_blend, flash);
  WFn(self, WF.draw_self, {});
  if (!WGet(self, WV.image_blend).Eq(blend)) WPut(self, WV.image_blend, blend);
  // Frame 1 shows while the dash delay alarm runs, frame 0 once it has run out.
  const double dashFrame = GameCode_GetIndexed(self, WV.alarm, kDrawDashDelaySlot).Real() > 0 ? 1 : 0;
  const GValue mask = WGet(self, WV.mask_index);
  const double xo = WFn(self, WF.sprite_get_xoffset, {mask}).Real();
  const double yo = WFn(self, WF.sprite_get_yoffset, {mask}).Real();
  const double bw = WFn(self, WF.sprite_get_width, {kWorldSpriteBarFill}).Real();
  const double x = WGet(self, WV.x).Real(), y = WGet(self, WV.y).Real();
  // The bar spans twice the mask's x offset: an offset of 8 with a 32-pixel fill sprite gives
  // scale 0.5, so 16 pixels.
  const double barX = x - xo - 2, barY = y - yo - kDrawBarAbove, barScale = xo * 2 / bw;
  WFn(self, WF.draw_sprite_ext,
      {kWorldSpriteBarBackground, 0, barX, barY, barScale, kDrawBarHeightScale, 0, kDrawWhite, 1});
  World_Run(vls_Script_draw_gui_bar, self,
            {kWorldSpriteBarFill, 0, WGlob(WV.playerHp), WGlob(WV.playerHpMax), barX, barY, barScale,
             kDrawBarHeightScale, kDrawWhite, 1, 0});
  WFn(self, WF.draw_sprite, {kWorldSpriteDashIcon, dashFrame, x + xo + 8, y - yo - 11});
  Draw_DebugHitBox(self);
}

// The four edges are tested independently: at a corner both axes move and the later room request
// replaces the earlier one.
void vls_Object_obj_player_Other_0(QnObjectBase* self, QnObjectBase*) {
  GameCodeFrame frame("vls_Object_obj_player_Other_0");
  // Saving comes first, while the controller still holds the coordinates of the room being left.
  World_Run(vls_Script_save_details, self, {});
  const GValue control = World_Object(kWorldObjectControl);
  World_SetOn(self, kWorldObjectControl, WV.roomYPrev, GameCode_GetOn(control, WV.roomY, self));
  World_SetOn(self, kWorldObjectControl, WV.roomXPrev, GameCode_GetOn(control, WV.roomX, self));
  const double x = WGet(self, WV.x).Real(), y = WGet(self, WV.y).Real();
  // Leaving cell row 1, column 1 past the right and bottom edges requests roo_12, then roo_22.
  if (x > WGet(self, WV.room_width).Real()) Exit_Step(self, WV.roomX, 1);
  if (x < 0) Exit_Step(self, WV.roomX, -1);
  if (y > WGet(self, WV.room_height).Real()) Exit_Step(self, WV.roomY, 1);
  if (y < 0) Exit_Step(self, WV.roomY, -1);
}
