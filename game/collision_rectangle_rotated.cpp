// collision_rectangle_rotated: whether the bounding box of any instance of an object overlaps a
// rectangle given in a local frame and turned about a pivot. A broad query over the square of the
// largest local offset finds the candidates; each is tested against the rectangle's two triangles.
#include <algorithm>
#include <cmath>

#include "game/Enemy.h"
#include "game/RotatedRect.h"

using namespace enemy_code;

RotatedRect RotatedRect_Make(double x, double y, double x1, double y1, double x2, double y2, double angle) {
  constexpr double kDegToRad = 3.14159265358979323846 / 180.0;
  const double c = std::cos(angle * kDegToRad);
  const double s = std::sin(angle * kDegToRad);
  RotatedRect r;
  const double local[4][2] = {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}};
  for (int i = 0; i < 4; ++i) {
    r.px[i] = x + c * local[i][0] + s * local[i][1];
    r.py[i] = y - s * local[i][0] + c * local[i][1];
  }
  return r;
}

ENEMY_SCRIPT(collision_rectangle_rotated) {
  GameCodeFrame frame("vls_Script_collision_rectangle_rotated");
  (void)other;
  double a[7];
  for (int i = 0; i < 7; ++i) a[i] = GameCode_Arg(argc, args, i).Real();
  const GValue object = GameCode_Arg(argc, args, 7);
  const RotatedRect r = RotatedRect_Make(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
  const double reach = std::max({std::fabs(a[2]), std::fabs(a[3]), std::fabs(a[4]), std::fabs(a[5])});

  const GValue list = Fn(self, g_EnemyFns.ds_list_create, {});
  const int32_t n = Fn(self, g_EnemyFns.collision_rectangle_list,
                       {a[0] - reach, a[1] - reach, a[0] + reach, a[1] + reach, object, GValue::Bool(false),
                        GValue::Bool(false), list, GValue::Bool(false)})
                        .Int();
  bool hit = false;
  for (int32_t i = 0; i < n && !hit; ++i) {
    const GValue candidate = Fn(self, g_EnemyFns.ds_list_find_value, {list, i});
    const double l = GameCode_GetOn(candidate, g_EnemyVars.bbox_left, self).Real();
    const double t = GameCode_GetOn(candidate, g_EnemyVars.bbox_top, self).Real();
    const double rr = GameCode_GetOn(candidate, g_EnemyVars.bbox_right, self).Real();
    const double b = GameCode_GetOn(candidate, g_EnemyVars.bbox_bottom, self).Real();
    hit = FnNum(self, g_EnemyFns.rectangle_in_triangle,
                {l, t, rr, b, r.px[0], r.py[0], r.px[1], r.py[1], r.px[2], r.py[2]}) != 0 ||
          FnNum(self, g_EnemyFns.rectangle_in_triangle,
                {l, t, rr, b, r.px[0], r.py[0], r.px[2], r.py[2], r.px[3], r.py[3]}) != 0;
  }
  Fn(self, g_EnemyFns.ds_list_destroy, {list});
  RValue_SetBool(result, hit ? 1 : 0);
  return result;
}
