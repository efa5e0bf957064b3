// draw_rectangle_rotated: draws a turned rectangle in the current draw colour and alpha, as four
// lines or as two filled triangles; the drawing state is left as it was.
#include "game/Enemy.h"
#include "game/RotatedRect.h"

using namespace enemy_code;

ENEMY_SCRIPT(draw_rectangle_rotated) {
  GameCodeFrame frame("vls_Script_draw_rectangle_rotated");
  (void)other;
  double a[7];
  for (int i = 0; i < 7; ++i) a[i] = GameCode_Arg(argc, args, i).Real();
  const bool outline = GameCode_Arg(argc, args, 7).Truth();
  const RotatedRect r = RotatedRect_Make(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
  if (outline) {
    Fn(self, g_EnemyFns.draw_line, {r.px[0], r.py[0], r.px[3], r.py[3]});
    Fn(self, g_EnemyFns.draw_line, {r.px[1], r.py[1], r.px[0], r.py[0]});
    Fn(self, g_EnemyFns.draw_line, {r.px[2], r.py[2], r.px[1], r.py[1]});
    Fn(self, g_EnemyFns.draw_line, {r.px[3], r.py[3], r.px[2], r.py[2]});
  } else {
    Fn(self, g_EnemyFns.draw_triangle, {r.px[0], r.py[0], r.px[1], r.py[1], r.px[2], r.py[2], GValue::Bool(false)});
    Fn(self, g_EnemyFns.draw_triangle, {r.px[0], r.py[0], r.px[2], r.py[2], r.px[3], r.py[3], GValue::Bool(false)});
  }
  return result;
}
