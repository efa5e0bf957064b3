// collision_rectangle_rotated_list: the player's attack hit test: every instance of an object whose
// bounding box touches a rectangle given in a frame rotated about a point, appended to a list.
//
// Candidates come from the square of half-side r (the largest coordinate) around the point, which
// holds every corner at right angles (the only turns the player uses).
// Threads: main thread only, inside the frame.
#include <algorithm>
#include <cmath>

#include "game/World.h"

using namespace world_code;

namespace {

struct RotatedListCorner {
  double x, y;
};

}  // namespace

// collision_rectangle_rotated_list(x, y, x1, y1, x2, y2, angle, object, list) -> count added
RValue* vls_Script_collision_rectangle_rotated_list(QnObjectBase* self, QnObjectBase*, RValue* result, int argc,
                                                     RValue** args) {
  GameCodeFrame frame("vls_Script_collision_rectangle_rotated_list");
  const double x = GameCode_Arg(argc, args, 0).Real();
  const double y = GameCode_Arg(argc, args, 1).Real();
  const double x1 = GameCode_Arg(argc, args, 2).Real();
  const double y1 = GameCode_Arg(argc, args, 3).Real();
  const double x2 = GameCode_Arg(argc, args, 4).Real();
  const double y2 = GameCode_Arg(argc, args, 5).Real();
  const double a = GameCode_Arg(argc, args, 6).Real() * M_PI / 180.0;
  const GValue object = GameCode_Arg(argc, args, 7);
  const GValue list = GameCode_Arg(argc, args, 8);
  const double c = std::cos(a), s = std::sin(a);
  auto corner = [&](double lx, double ly) { return RotatedListCorner{x + lx * c + ly * s, y - lx * s + ly * c}; };
  const RotatedListCorner A = corner(x1, y1), B = corner(x2, y1), C = corner(x2, y2), D = corner(x1, y2);
  const double r = std::max({std::fabs(x1), std::fabs(y1), std::fabs(x2), std::fabs(y2)});
  const GValue tmp = WFn(self, WF.ds_list_create, {});
  const int32_t k = WFn(self, WF.collision_rectangle_list,
                        {x - r, y - r, x + r, y + r, object, GValue::Bool(false), GValue::Bool(true), tmp,
                         GValue::Bool(false)})
                        .Int();
  double count = 0;
  for (int32_t i = 0; i < k; ++i) {
    const GValue inst = WFn(self, WF.ds_list_find_value, {tmp, i});
    const GValue l = GameCode_GetOn(inst, WV.bbox_left, self), t = GameCode_GetOn(inst, WV.bbox_top, self);
    const GValue rt = GameCode_GetOn(inst, WV.bbox_right, self), b = GameCode_GetOn(inst, WV.bbox_bottom, self);
    const bool inFirst = WFn(self, WF.rectangle_in_triangle, {l, t, rt, b, A.x, A.y, B.x, B.y, C.x, C.y}).Real() != 0;
    const bool inSecond =
        inFirst || WFn(self, WF.rectangle_in_triangle, {l, t, rt, b, A.x, A.y, C.x, C.y, D.x, D.y}).Real() != 0;
    if (inFirst || inSecond) {
      WFn(self, WF.ds_list_add, {list, GameCode_GetOn(inst, WV.id, self)});
      count += 1;
    }
  }
  WFn(self, WF.ds_list_destroy, {tmp});
  RValue_InitReal(result, count);
  return result;
}
