// scr_custom_gui_bars: draw_gui_bar, a bar (health, block points) drawn as the filled fraction of a
// sprite's frame, filling from one of four sides; the player's bar and the controller's HUD use it.
//
// Does not: draw the empty part or a background (the caller's), or clamp the fraction: the runtime
// clips a part rectangle at the frame's edge.
// Threads: main thread only, inside the frame.
#include "game/World.h"

using namespace world_code;

RValue* vls_GlobalScript_scr_custom_gui_bars(QnObjectBase*, QnObjectBase*, RValue* result, int, RValue**) {
  GameCodeFrame frame("vls_GlobalScript_scr_custom_gui_bars");
  World_BindGlobal(WV.draw_gui_bar, vls_Script_draw_gui_bar);
  return result;
}

// draw_gui_bar(sprite, subimg, value, max, x, y, xscale, yscale, colour, alpha, direction)
RValue* vls_Script_draw_gui_bar(QnObjectBase* self, QnObjectBase*, RValue* result, int argc, RValue** args) {
  GameCodeFrame frame("vls_Script_draw_gui_bar");
  RValue_InitUndefined(result);
  const GValue sprite = GameCode_Arg(argc, args, 0);
  const GValue subimg = GameCode_Arg(argc, args, 1);
  const double x = GameCode_Arg(argc, args, 4).Real();
  const double y = GameCode_Arg(argc, args, 5).Real();
  const GValue xscale = GameCode_Arg(argc, args, 6);
  const GValue yscale = GameCode_Arg(argc, args, 7);
  const GValue colour = GameCode_Arg(argc, args, 8);
  const GValue alpha = GameCode_Arg(argc, args, 9);
  const GValue direction = GameCode_Arg(argc, args, 10);
  const double w = WFn(self, WF.sprite_get_width, {sprite}).Real();
  const double h = WFn(self, WF.sprite_get_height, {sprite}).Real();
  const double f = GameCode_Arg(argc, args, 2).Real() / GameCode_Arg(argc, args, 3).Real();
  auto part = [&](double left, double top, double width, double height, double px, double py) {
    WFn(self, WF.draw_sprite_part_ext,
        {sprite, subimg, left, top, width, height, px, py, xscale, yscale, colour, alpha});
  };
  if (direction.IsUndefined()) return result;
  if (direction.Eq(0)) {
    part(0, 0, w * f, h, x, y);
  } else if (direction.Eq(1)) {
    part(0, h - h * f, w, h * f, x, y + (h - h * f) * yscale.Real());
  } else if (direction.Eq(2)) {
    part(w - w * f, 0, w, h, x + (w - w * f) * xscale.Real(), y);
  } else if (direction.Eq(3)) {
    part(0, 0, w, h * f, x, y);
  }
  return result;
}
